#pragma once
// A scriptable device layer for tests. Devices are declared as data and can appear, vanish, fail
// their opens, open slowly and deliver any format. Each stream owns a real capture thread, so
// callbacks run off the test's thread exactly as with a real backend. Thread-safe.

#include <cstddef>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl/capture/device_layer.hpp"
#include "vl/support/clock.hpp"

namespace vl::capture::fake {

struct DeviceDescription {
  std::string id;  // the key the test uses; also the endpoint ID unless id_unreadable
  std::string name;
  DataFlow flow = DataFlow::Capture;
  bool id_unreadable = false;
  std::optional<bool> hd_audio = false;  // nullopt: the description cannot be read
  std::expected<DeviceFormat, std::string> format = DeviceFormat{48000, 2, SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  Duration open_time{};  // how long each build on it takes, on a layer made with a ManualClock
};

struct JournalEntry {
  enum class Kind { Build, Start, Drop };
  Kind kind;
  std::string id;
  Instant at;  // on the layer's clock
  bool operator==(const JournalEntry&) const = default;
};

class FakeDeviceLayer final : public DeviceLayer {
 public:
  explicit FakeDeviceLayer(const Clock& clock = steady_clock());
  // Builds move `clock` on by their device's open_time, so slow opens take virtual time.
  explicit FakeDeviceLayer(ManualClock& clock);
  ~FakeDeviceLayer() override;

  // Adds a device at the end of the enumeration order (or replaces the one with its id).
  void add(DeviceDescription desc);
  // The device vanishes: it leaves the enumeration and the defaults, its running streams report
  // DeviceNotAvailable on their capture threads, and later builds on it fail.
  void remove(const std::string& id);
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);
  // Makes the enumeration fail with `text` (nullopt: it works again).
  void fail_enumeration(std::optional<std::string> text);
  // The next `count` builds on `id` fail with `text`.
  void fail_next_builds(const std::string& id, int count, std::string text);
  // From now on the listing and the two defaults wait until `until` is ready (a driver that hangs
  // in its enumeration); streams already running keep delivering.
  void stall_listings(std::shared_future<void> until);

  // Delivers a buffer to every running stream of `id`, on their capture threads.
  void feed(const std::string& id, SampleFormat format, std::span<const std::byte> bytes);
  // Reports a stream error to every running stream of `id`.
  void raise(const std::string& id, StreamError error);

  std::size_t running_streams(const std::string& id) const;
  std::vector<JournalEntry> journal() const;

  std::expected<std::vector<std::shared_ptr<Device>>, std::string> input_devices() override;
  std::shared_ptr<Device> default_input() override;
  std::shared_ptr<Device> default_output() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A layer whose listing and default input wait until the test lets them go (a device driver that
// hangs); it has no devices once released.
class StalledLayer final : public DeviceLayer {
 public:
  explicit StalledLayer(std::shared_future<void> go) : go_(std::move(go)) {}
  std::expected<std::vector<std::shared_ptr<Device>>, std::string> input_devices() override {
    go_.wait();
    return std::vector<std::shared_ptr<Device>>{};
  }
  std::shared_ptr<Device> default_input() override {
    go_.wait();
    return nullptr;
  }
  std::shared_ptr<Device> default_output() override { return nullptr; }

 private:
  std::shared_future<void> go_;
};

// The bytes of `values`, as a device delivers them.
template <class T>
std::vector<std::byte> to_bytes(std::span<const T> values) {
  auto raw = std::as_bytes(values);
  return {raw.begin(), raw.end()};
}

}  // namespace vl::capture::fake
