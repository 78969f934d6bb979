#pragma once
// A message bus of the test's own (dbus-daemon on a socket in a fresh folder, with no service
// files, so nothing is started on demand), and the desktop's keyring daemon serving the Secret
// Service on it, unlocked, with its keyrings in that folder too. Both are stopped by process id.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vl::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.empty(); }
  // The bus address for clients ("unix:path=...").
  const std::string& address() const { return address_; }
  const std::string& folder() const { return dir_; }

  // True once a client on the bus owns `name` (waits up to 10 s).
  bool wait_for_name(const std::string& name) const;

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

class Keyring {
 public:
  // Starts the keyring daemon on `bus` and waits until it serves the Secret Service.
  explicit Keyring(const PrivateBus& bus);
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  bool running() const { return serving_; }
  void stop();

 private:
  pid_t pid_ = -1;
  bool serving_ = false;
};

// What the program needs of a desktop session, for a benchmark that starts it in its own process: a
// private bus with an unlocked keyring on it (the pages read and write the secure store as they
// start; without one, GLib starts a bus on the display and the keyring waits on a prompt), and fresh
// runtime, data and configuration folders under `home()`. All of it is set in the environment; the
// folder is removed at the end.
class PrivateSession {
 public:
  explicit PrivateSession(const std::string& name);
  ~PrivateSession();
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  bool running() const { return keyring_ && keyring_->running() && !home_.empty(); }
  const std::filesystem::path& home() const { return home_; }

 private:
  PrivateBus bus_;
  std::optional<Keyring> keyring_;
  std::filesystem::path home_;
};

}  // namespace vl::testing
