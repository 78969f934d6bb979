/*
 * Keeps the scripted devices, defaults, failures and journal in one State behind one mutex, shared
 * by the layer and the devices and streams it hands out. The layer's queries give out devices
 * holding a snapshot of their description; building on one makes a stream with its own thread and
 * command channel. Starting the stream registers its sender under a serial, and from then on feed,
 * raise and remove queue commands that the thread turns into callbacks. Destroying the stream
 * unregisters it, then ends and joins the thread. Callbacks run without the mutex, so they may
 * call back into the layer.
 */
#include "vl/capture/fake/fake_layer.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <variant>

#include "vl/support/channel.hpp"

namespace vl::capture::fake {
namespace {

// Owns its bytes, because the caller's span may be gone by the time the capture thread gets to
// them.
struct Buffer {
  SampleFormat format;
  std::vector<std::byte> bytes;
};
// Tells the capture thread to return. It is queued behind earlier commands, so those are still
// delivered first.
struct End {};
using Command = std::variant<Buffer, StreamError, End>;

}  // namespace

// Held by shared_ptr, so devices and streams may outlive the layer. The clock is only referenced
// and must outlive them all. The helpers note, find and send_to do not lock: the caller holds mu.
struct FakeDeviceLayer::State {
  State(const Clock& c, ManualClock* m) : clock(c), manual(m) {}

  const Clock& clock;
  ManualClock* manual;  // moved on by slow builds; null on another clock
  mutable std::mutex mu;
  std::vector<DeviceDescription> devices;  // enumeration order
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::string> enumeration_error;
  std::optional<std::shared_future<void>> stall;
  // Texts for coming builds by device id, used up from the front. Removing a device leaves its
  // queue in place.
  std::map<std::string, std::deque<std::string>> build_failures;
  struct Running {
    std::string id;
    Sender<Command> commands;
  };
  std::map<std::uint64_t, Running> running;  // started streams by serial
  // Serials keep two streams on the same device apart.
  std::uint64_t next_serial = 0;
  std::vector<JournalEntry> journal;

  void note(JournalEntry::Kind kind, const std::string& id) { journal.push_back({kind, id, clock.now()}); }
  // The pointer goes into the devices vector, so it is good only while mu stays held.
  const DeviceDescription* find(const std::string& id) const {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceDescription& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
  // Each matching stream gets its own copy; with no started stream on the id, the command is
  // dropped.
  void send_to(const std::string& id, const Command& command) {
    for (auto& [serial, stream] : running) {
      if (stream.id == id) stream.commands.send(command);
    }
  }
};

namespace {

class FakeStream final : public Stream {
 public:
  // The thread runs from construction but stays idle until start() registers the sender. It owns
  // the receiver and the callbacks and does not touch the stream object.
  FakeStream(std::shared_ptr<FakeDeviceLayer::State> state, DeviceDescription desc, DataCallback on_data,
             ErrorCallback on_error)
      : state_(std::move(state)), desc_(std::move(desc)) {
    {
      std::lock_guard g(state_->mu);
      serial_ = state_->next_serial++;
    }
    auto [tx, rx] = make_channel<Command>();
    tx_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), on_data = std::move(on_data), on_error = std::move(on_error)]() mutable {
      while (auto command = rx.recv()) {
        if (std::holds_alternative<End>(*command)) return;
        if (auto* buffer = std::get_if<Buffer>(&*command)) {
          on_data(BufferView{buffer->format, buffer->bytes});
        } else {
          on_error(std::get<StreamError>(*command));
        }
      }
    });
  }

  // Must not run on the stream's own capture thread, which cannot join itself. Once it returns, no
  // callback runs any more.
  ~FakeStream() override {
    {
      std::lock_guard g(state_->mu);
      // Unregistering first means no feed can queue a command behind End. The lock is released
      // before the join, since a callback still running may need mu and would otherwise deadlock.
      state_->running.erase(serial_);
      state_->note(JournalEntry::Kind::Drop, desc_.id);
    }
    tx_.send(End{});
    thread_.join();
  }

  std::expected<void, std::string> start() override {
    std::lock_guard g(state_->mu);
    // Noted before the checks, so the journal also shows starts that fail.
    state_->note(JournalEntry::Kind::Start, desc_.id);
    if (desc_.start_error) return std::unexpected(*desc_.start_error);
    if (!state_->find(desc_.id)) return std::unexpected("Failed to start the stream: the device is gone");
    // The device check and the registration share one lock: a concurrent remove either makes this
    // start fail or finds the stream registered and sends it DeviceNotAvailable.
    state_->running[serial_] = {desc_.id, tx_};
    return {};
  }

 private:
  std::shared_ptr<FakeDeviceLayer::State> state_;
  DeviceDescription desc_;
  std::uint64_t serial_ = 0;
  Sender<Command> tx_;
  std::thread thread_;
};

class FakeDevice final : public Device {
 public:
  // The description is a copy, so a later add() with the same id does not change devices already
  // handed out; only the device's presence is looked up live.
  FakeDevice(std::shared_ptr<FakeDeviceLayer::State> state, DeviceDescription desc)
      : state_(std::move(state)), desc_(std::move(desc)) {}

  DataFlow flow() const override { return desc_.flow; }
  std::string name() const override { return desc_.name; }
  std::optional<std::string> endpoint_id() const override {
    if (desc_.id_unreadable) return std::nullopt;
    return desc_.id;
  }
  std::expected<bool, std::string> on_hd_audio_bus() const override {
    if (!desc_.hd_audio) return std::unexpected("Failed to read the device description");
    return *desc_.hd_audio;
  }
  std::expected<DeviceFormat, std::string> default_format() const override { return desc_.format; }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(const DeviceFormat& format,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) override {
    {
      std::lock_guard g(state_->mu);
      // Noted before the clock moves: with an open_time of 300 ms, a build begun at 0 is journaled
      // at 0 and a start right after it at 300.
      state_->note(JournalEntry::Kind::Build, desc_.id);
    }
    // Runs without mu, so other threads can use the layer meanwhile. Builds that go on to fail
    // take this time too.
    if (state_->manual && desc_.open_time > Duration::zero()) state_->manual->advance(desc_.open_time);
    {
      std::lock_guard g(state_->mu);
      auto& failures = state_->build_failures[desc_.id];
      // Queued failures come before the lasting build_error, one per build: after fail_next_builds
      // with a count of 2, the third build reaches the checks below.
      if (!failures.empty()) {
        std::string text = std::move(failures.front());
        failures.pop_front();
        return std::unexpected(std::move(text));
      }
      if (desc_.build_error) return std::unexpected(*desc_.build_error);
      if (!state_->find(desc_.id)) return std::unexpected("Failed to get audio client: the device is gone");
      // Nothing is converted: the requested format has to equal the device's own, and a device
      // whose format is an error cannot be built on.
      if (!desc_.format || !(format == *desc_.format)) {
        return std::unexpected("Stream configuration could not be converted to a compatible format");
      }
    }
    // The lock has to be released by here, because the stream's constructor takes mu itself.
    return std::make_unique<FakeStream>(state_, desc_, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<FakeDeviceLayer::State> state_;
  DeviceDescription desc_;
};

}  // namespace

FakeDeviceLayer::FakeDeviceLayer(const Clock& clock) : state_(std::make_shared<State>(clock, nullptr)) {}
// The same clock serves for reading and advancing, so journal times include the slow builds.
FakeDeviceLayer::FakeDeviceLayer(ManualClock& clock) : state_(std::make_shared<State>(clock, &clock)) {}
FakeDeviceLayer::~FakeDeviceLayer() = default;

void FakeDeviceLayer::add(DeviceDescription desc) {
  std::lock_guard g(state_->mu);
  auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                         [&](const DeviceDescription& d) { return d.id == desc.id; });
  // Replacing in place keeps the device's position in the enumeration order.
  if (it != state_->devices.end()) {
    *it = std::move(desc);
  } else {
    state_->devices.push_back(std::move(desc));
  }
}

void FakeDeviceLayer::remove(const std::string& id) {
  std::lock_guard g(state_->mu);
  std::erase_if(state_->devices, [&](const DeviceDescription& d) { return d.id == id; });
  if (state_->default_input == id) state_->default_input.reset();
  if (state_->default_output == id) state_->default_output.reset();
  // The streams stay registered until they are destroyed, so running_streams() still counts them.
  // Buffers queued earlier arrive before this error.
  state_->send_to(id, StreamError{StreamCondition::DeviceNotAvailable, std::nullopt});
}

void FakeDeviceLayer::set_default_input(std::optional<std::string> id) {
  std::lock_guard g(state_->mu);
  // The id is not checked here but on each default_input() call, so it may be set before its
  // device is added.
  state_->default_input = std::move(id);
}

void FakeDeviceLayer::set_default_output(std::optional<std::string> id) {
  std::lock_guard g(state_->mu);
  state_->default_output = std::move(id);
}

void FakeDeviceLayer::fail_enumeration(std::optional<std::string> text) {
  std::lock_guard g(state_->mu);
  state_->enumeration_error = std::move(text);
}

void FakeDeviceLayer::stall_listings(std::shared_future<void> until) {
  std::lock_guard g(state_->mu);
  state_->stall = std::move(until);
}

// Adds to failures already queued, and works for an id that has no device yet.
void FakeDeviceLayer::fail_next_builds(const std::string& id, int count, std::string text) {
  std::lock_guard g(state_->mu);
  for (int i = 0; i < count; ++i) state_->build_failures[id].push_back(text);
}

// Returns once the buffer is queued, without waiting for the callbacks.
void FakeDeviceLayer::feed(const std::string& id, SampleFormat format, std::span<const std::byte> bytes) {
  std::lock_guard g(state_->mu);
  state_->send_to(id, Buffer{format, {bytes.begin(), bytes.end()}});
}

void FakeDeviceLayer::raise(const std::string& id, StreamError error) {
  std::lock_guard g(state_->mu);
  state_->send_to(id, std::move(error));
}

std::size_t FakeDeviceLayer::running_streams(const std::string& id) const {
  std::lock_guard g(state_->mu);
  return static_cast<std::size_t>(std::count_if(state_->running.begin(), state_->running.end(),
                                                [&](const auto& entry) { return entry.second.id == id; }));
}

std::vector<JournalEntry> FakeDeviceLayer::journal() const {
  std::lock_guard g(state_->mu);
  return state_->journal;
}

namespace {

// Waits out a stall, without the layer's lock.
void wait_out_stall(FakeDeviceLayer::State& state) {
  // Waiting on a copy leaves mu free for feed and raise, and a later stall_listings() does not
  // affect a call already waiting.
  std::optional<std::shared_future<void>> stall;
  {
    std::lock_guard g(state.mu);
    stall = state.stall;
  }
  if (stall) stall->wait();
}

}  // namespace

std::expected<std::vector<std::shared_ptr<Device>>, std::string> FakeDeviceLayer::input_devices() {
  wait_out_stall(*state_);
  std::lock_guard g(state_->mu);
  // Read after the stall, so the answer reflects the state at release, not at the call.
  if (state_->enumeration_error) return std::unexpected(*state_->enumeration_error);
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& desc : state_->devices) {
    if (desc.flow == DataFlow::Capture) out.push_back(std::make_shared<FakeDevice>(state_, desc));
  }
  return out;
}

// Null when no default is set or its id has no device. A failing enumeration does not affect it.
std::shared_ptr<Device> FakeDeviceLayer::default_input() {
  wait_out_stall(*state_);
  std::lock_guard g(state_->mu);
  if (!state_->default_input) return nullptr;
  const DeviceDescription* desc = state_->find(*state_->default_input);
  return desc ? std::make_shared<FakeDevice>(state_, *desc) : nullptr;
}

std::shared_ptr<Device> FakeDeviceLayer::default_output() {
  wait_out_stall(*state_);
  std::lock_guard g(state_->mu);
  if (!state_->default_output) return nullptr;
  // The device copies the description while mu is held, so the pointer does not outlive the lock.
  const DeviceDescription* desc = state_->find(*state_->default_output);
  return desc ? std::make_shared<FakeDevice>(state_, *desc) : nullptr;
}

}  // namespace vl::capture::fake
