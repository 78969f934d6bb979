#pragma once
// One running instance per user: the first start claims the channel and hears every later start;
// a later start hands its arguments and working folder over and ends.
//
// Threading: the handler is called on the channel's own thread, one hand-over at a time; it must
// not block for long (the shell posts the work to its main thread). Destroying the channel stops
// that thread and gives the channel up, so that a restarted program can claim it again.

#include <functional>
#include <string>
#include <vector>

namespace vl::platform {

struct Handover {
  std::vector<std::string> args;  // the later start's own arguments, its program path first
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

using HandoverHandler = std::function<void(Handover)>;

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
};

}  // namespace vl::platform
