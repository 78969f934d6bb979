#pragma once
// Keeps the computer from sleeping on idle while a recording runs (the display may still sleep).
//
// Threading: acquire() and the destruction of the hold it gives run on the same thread, the
// recording's "vl-keep-awake" thread: on some systems the requirement belongs to the thread that
// asked for it. Nothing is reported: where the system offers no way to stay awake, the hold is
// simply empty.

#include <memory>

namespace vl::platform {

class KeepAwakeHold {
 public:
  virtual ~KeepAwakeHold() = default;  // releases the requirement
};

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // May block briefly (a call to the system). Never fails; may give an empty hold.
  virtual std::unique_ptr<KeepAwakeHold> acquire() = 0;
};

}  // namespace vl::platform
