#pragma once
// The instance channel on Windows: the instance is the start that created the named mutex
// "Local\<identifier>.instance" (the Local namespace is the user's logon session); it listens on the
// named pipe "\\.\pipe\<identifier>.instance.<session>.<user SID>", which it created as the pipe's
// first instance (so no other program can have put a pipe of that name up first) and which takes no
// remote clients. The pipe keeps the system's default security, which lets only the user (and the
// system's administrators) write to it. A hand-over is one pipe message holding the JSON of
// vl/platform/handover.hpp, at most 64 KiB, read within a deadline; anything else is dropped
// unanswered. A heard hand-over is acknowledged with one byte, after which the later start ends.
// Connections are served side by side, each on an instance of the pipe of its own (up to eight at
// once), so a peer that never finishes holds only its own instance, for the read deadline at most.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "vl/platform/handover.hpp"
#include "vl/platform/instance_channel.hpp"

namespace vl::platform {

struct WindowsInstanceOptions {
  std::string identifier;                             // names the mutex and the pipe
  std::chrono::milliseconds read_deadline{2000};      // for one whole hand-over
  std::chrono::milliseconds handover_deadline{5000};  // a later start waits this long for the ack
};

class WindowsInstanceChannel;
struct HandedOverToInstance {};  // another instance has our arguments: end with status 0
using WindowsClaim = std::variant<std::unique_ptr<WindowsInstanceChannel>, HandedOverToInstance>;

// Gives `mine` to an instance already listening, and never listens itself. False when nobody took
// it in time.
bool hand_to_running_windows_instance(const WindowsInstanceOptions& options, const Handover& mine);

// Hands `mine` to a running instance, or claims the channel and calls `handler` (on the channel's
// thread) for each later start. While another start holds the mutex and is not yet listening, the
// hand-over is tried again until the hand-over deadline. The error is the reason neither happened.
std::expected<WindowsClaim, std::string> claim_windows_instance(const WindowsInstanceOptions& options,
                                                                const Handover& mine, HandoverHandler handler);

class WindowsInstanceChannel final : public InstanceChannel {
 public:
  ~WindowsInstanceChannel() override;
  WindowsInstanceChannel(const WindowsInstanceChannel&) = delete;
  WindowsInstanceChannel& operator=(const WindowsInstanceChannel&) = delete;

  const std::wstring& pipe_name() const;

  struct Impl;

 private:
  friend std::expected<WindowsClaim, std::string> claim_windows_instance(const WindowsInstanceOptions&,
                                                                         const Handover&, HandoverHandler);
  explicit WindowsInstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::platform
