#pragma once
// The instance channel on a Unix stream socket in a folder of the user's runtime directory
// ($XDG_RUNTIME_DIR/<identifier>/instance), the folder private to the user (mode 0700, refused
// when it is anyone else's or open to others). Only a peer of the same user id (SO_PEERCRED) is
// heard. The instance is the start that holds an exclusive lock on "instance.lock" in the folder,
// taken before it decides between handing over and listening and kept for its life; only the
// holder removes a socket an ended instance left. A hand-over is one JSON object {"args":
// [text...], "cwd": text} of at most 64 KiB, read within a deadline, each connection beside the
// others; anything else is dropped unanswered. A heard hand-over is acknowledged with one byte,
// after which the later start ends.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vl/platform/handover.hpp"
#include "vl/platform/instance_channel.hpp"

namespace vl::platform {

struct UnixInstanceOptions {
  std::filesystem::path folder;                         // where the socket lives
  std::chrono::milliseconds read_deadline{2000};        // for one whole hand-over
  std::chrono::milliseconds handover_deadline{5000};    // a later start waits this long for the ack
};

// $XDG_RUNTIME_DIR/<identifier>; none when the variable is not set to an absolute path.
std::optional<std::filesystem::path> runtime_folder(const std::string& identifier);

// Gives `mine` to an instance already listening in the options' folder, and never listens itself
// (the launcher's half). False when nobody took it: the folder or the socket missing, the folder
// not private, or the instance not answering in time; the caller then starts the program, which
// claims the channel or hands over as it starts.
bool hand_to_running_instance(const UnixInstanceOptions& options, const Handover& mine);

// The channel this start listens on.
class UnixInstanceChannel;

struct HandedOver {};  // another instance has our arguments: end with status 0
using Claim = std::variant<std::unique_ptr<UnixInstanceChannel>, HandedOver>;

// Hands `mine` to a running instance, or claims the channel and calls `handler` for each later
// start. While another start holds the lock and is not yet listening, the hand-over is tried again
// until the hand-over deadline. The error is the reason neither happened (the folder not private,
// the holder never listening).
std::expected<Claim, std::string> claim_instance(const UnixInstanceOptions& options, const Handover& mine,
                                                 HandoverHandler handler);

class UnixInstanceChannel final : public InstanceChannel {
 public:
  ~UnixInstanceChannel() override;
  UnixInstanceChannel(const UnixInstanceChannel&) = delete;
  UnixInstanceChannel& operator=(const UnixInstanceChannel&) = delete;

  const std::filesystem::path& socket_path() const;

 private:
  friend std::expected<Claim, std::string> claim_instance(const UnixInstanceOptions&, const Handover&, HandoverHandler);
  struct Impl;
  explicit UnixInstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::platform
