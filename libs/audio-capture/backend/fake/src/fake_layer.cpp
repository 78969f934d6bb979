#include "vl/capture/fake/fake_layer.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <variant>

#include "vl/support/channel.hpp"

namespace vl::capture::fake {
namespace {

struct Buffer {
  SampleFormat format;
  std::vector<std::byte> bytes;
};
struct End {};
using Command = std::variant<Buffer, StreamError, End>;

}  // namespace

struct FakeDeviceLayer::State {
  explicit State(const Clock& c) : clock(c) {}

  const Clock& clock;
  mutable std::mutex mu;
  std::vector<DeviceSpec> devices;  // enumeration order
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::string> enumeration_error;
  std::map<std::string, std::deque<std::string>> build_failures;
  struct Running {
    std::string id;
    Sender<Command> commands;
  };
  std::map<std::uint64_t, Running> running;  // started streams by serial
  std::uint64_t next_serial = 0;
  std::vector<JournalEntry> journal;

  void note(JournalEntry::Kind kind, const std::string& id) { journal.push_back({kind, id, clock.now()}); }
  const DeviceSpec* find(const std::string& id) const {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceSpec& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
  void send_to(const std::string& id, const Command& command) {
    for (auto& [serial, stream] : running) {
      if (stream.id == id) stream.commands.send(command);
    }
  }
};

namespace {

class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<FakeDeviceLayer::State> state, DeviceSpec spec, DataCallback on_data,
             ErrorCallback on_error)
      : state_(std::move(state)), spec_(std::move(spec)) {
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

  ~FakeStream() override {
    {
      std::lock_guard g(state_->mu);
      state_->running.erase(serial_);
      state_->note(JournalEntry::Kind::Drop, spec_.id);
    }
    tx_.send(End{});
    thread_.join();
  }

  std::expected<void, std::string> start() override {
    std::lock_guard g(state_->mu);
    state_->note(JournalEntry::Kind::Start, spec_.id);
    if (spec_.start_error) return std::unexpected(*spec_.start_error);
    if (!state_->find(spec_.id)) return std::unexpected("Failed to start the stream: the device is gone");
    state_->running[serial_] = {spec_.id, tx_};
    return {};
  }

 private:
  std::shared_ptr<FakeDeviceLayer::State> state_;
  DeviceSpec spec_;
  std::uint64_t serial_ = 0;
  Sender<Command> tx_;
  std::thread thread_;
};

class FakeDevice final : public Device {
 public:
  FakeDevice(std::shared_ptr<FakeDeviceLayer::State> state, DeviceSpec spec)
      : state_(std::move(state)), spec_(std::move(spec)) {}

  DataFlow flow() const override { return spec_.flow; }
  std::string name() const override { return spec_.name; }
  std::optional<std::string> endpoint_id() const override {
    if (spec_.id_unreadable) return std::nullopt;
    return spec_.id;
  }
  std::expected<bool, std::string> on_hd_audio_bus() const override {
    if (!spec_.hd_audio) return std::unexpected("Failed to read the device description");
    return *spec_.hd_audio;
  }
  std::expected<DeviceFormat, std::string> default_format() const override { return spec_.format; }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(const DeviceFormat& format,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) override {
    {
      std::lock_guard g(state_->mu);
      state_->note(JournalEntry::Kind::Build, spec_.id);
      auto& failures = state_->build_failures[spec_.id];
      if (!failures.empty()) {
        std::string text = std::move(failures.front());
        failures.pop_front();
        return std::unexpected(std::move(text));
      }
      if (spec_.build_error) return std::unexpected(*spec_.build_error);
      if (!state_->find(spec_.id)) return std::unexpected("Failed to get audio client: the device is gone");
      if (!spec_.format || !(format == *spec_.format)) {
        return std::unexpected("Stream configuration could not be converted to a compatible format");
      }
    }
    return std::make_unique<FakeStream>(state_, spec_, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<FakeDeviceLayer::State> state_;
  DeviceSpec spec_;
};

}  // namespace

FakeDeviceLayer::FakeDeviceLayer(const Clock& clock) : state_(std::make_shared<State>(clock)) {}
FakeDeviceLayer::~FakeDeviceLayer() = default;

void FakeDeviceLayer::add(DeviceSpec spec) {
  std::lock_guard g(state_->mu);
  auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                         [&](const DeviceSpec& d) { return d.id == spec.id; });
  if (it != state_->devices.end()) {
    *it = std::move(spec);
  } else {
    state_->devices.push_back(std::move(spec));
  }
}

void FakeDeviceLayer::remove(const std::string& id) {
  std::lock_guard g(state_->mu);
  std::erase_if(state_->devices, [&](const DeviceSpec& d) { return d.id == id; });
  if (state_->default_input == id) state_->default_input.reset();
  if (state_->default_output == id) state_->default_output.reset();
  state_->send_to(id, StreamError{StreamCondition::DeviceNotAvailable, std::nullopt});
}

void FakeDeviceLayer::set_default_input(std::optional<std::string> id) {
  std::lock_guard g(state_->mu);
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

void FakeDeviceLayer::fail_next_builds(const std::string& id, int count, std::string text) {
  std::lock_guard g(state_->mu);
  for (int i = 0; i < count; ++i) state_->build_failures[id].push_back(text);
}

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

std::expected<std::vector<std::shared_ptr<Device>>, std::string> FakeDeviceLayer::input_devices() {
  std::lock_guard g(state_->mu);
  if (state_->enumeration_error) return std::unexpected(*state_->enumeration_error);
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& spec : state_->devices) {
    if (spec.flow == DataFlow::Capture) out.push_back(std::make_shared<FakeDevice>(state_, spec));
  }
  return out;
}

std::shared_ptr<Device> FakeDeviceLayer::default_input() {
  std::lock_guard g(state_->mu);
  if (!state_->default_input) return nullptr;
  const DeviceSpec* spec = state_->find(*state_->default_input);
  return spec ? std::make_shared<FakeDevice>(state_, *spec) : nullptr;
}

std::shared_ptr<Device> FakeDeviceLayer::default_output() {
  std::lock_guard g(state_->mu);
  if (!state_->default_output) return nullptr;
  const DeviceSpec* spec = state_->find(*state_->default_output);
  return spec ? std::make_shared<FakeDevice>(state_, *spec) : nullptr;
}

}  // namespace vl::capture::fake
