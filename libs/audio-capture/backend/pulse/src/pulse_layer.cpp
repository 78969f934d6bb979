#include "vl/capture/pulse/pulse_layer.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "input_source.hpp"
#include "stream_probe.hpp"
#include "vl/support/thread.hpp"

namespace vl::capture::pulse {
namespace {

// Each fragment wakes the capture thread (and the server's source, whose latency follows it):
// the wake-up, not the samples, is most of what the read costs. The samples wait for 1024
// frames before conversion and for 100 ms before encoding anyway, so a fragment of one chunk
// delays nothing that the encoder would not wait for; at 40 ms the read took about half of what
// the pipeline thread's mixing and encoding take, at 100 ms under a third.
constexpr auto kFragment = std::chrono::milliseconds(100);
// A running stream that delivers nothing for this long has stopped, whatever its socket says.
constexpr auto kStallLimit = std::chrono::seconds(2);
// The longest a query's or a set-up's loop waits in one poll: how late its deadline on the injected
// clock is noticed.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr const char* kBusKey = "device.bus";

std::string context_error(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// A main loop with one context, driven by the calling thread until a condition holds or the
// deadline passes on the options' clock. Used for queries, and for setting up and starting a
// stream before its thread runs.
class Connection {
 public:
  explicit Connection(const Clock& clock) : clock_(&clock) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  // The error is "Failed to connect to the sound server: ..." with libpulse's text.
  std::expected<void, std::string> connect(const PulseOptions& options) {
    timeout_ = options.timeout;
    rearm();
    loop_ = pa_mainloop_new();
    if (!loop_) return std::unexpected("Failed to connect to the sound server: out of memory");
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), options.client_name.c_str());
    if (!ctx_) return std::unexpected("Failed to connect to the sound server: out of memory");
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(ctx_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected("Failed to connect to the sound server: " + context_error(ctx_));
    }
    const bool settled = run_until([&] {
      auto state = pa_context_get_state(ctx_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return std::unexpected("Failed to connect to the sound server: Timeout");
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
      return std::unexpected("Failed to connect to the sound server: " + context_error(ctx_));
    }
    return {};
  }

  // Gives the operations that follow a fresh timeout.
  void rearm() { deadline_ = clock_->now() + timeout_; }

  // Iterates the loop until `done` holds (true) or the deadline passes or the loop fails (false).
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - clock_->now());
      if (left.count() <= 0) return false;
      const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(kPollSlice).count();
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left.count(), slice))) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Waits for `op` to finish; false on timeout or a failed context.
  bool finish(pa_operation* op) {
    if (!op) return false;
    const bool ok = run_until([&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
    });
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok && done;
  }

  pa_context* context() const { return ctx_; }
  pa_mainloop* loop() const { return loop_; }

 private:
  const Clock* clock_;
  std::chrono::milliseconds timeout_{};
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  Instant deadline_{};
};

const Clock& clock_of(const PulseOptions& options) { return options.clock ? *options.clock : steady_clock(); }

// Our sample format for the server's. Formats we do not read are asked for in the nearest one
// we do (the server converts); only an invalid one maps to nothing.
std::optional<SampleFormat> map_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

std::optional<pa_sample_format_t> request_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24_32NE;  // the value sits in the low 24 bits: moved up when delivered
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return std::nullopt;
  }
}

// What a query learns of one source or sink.
struct DeviceInfo {
  DataFlow flow = DataFlow::Capture;
  std::string name;         // the description, shown to the student
  std::string id;           // the server's name of the source or sink
  std::string record_from;  // the source to record: itself, or the sink's monitor
  std::optional<std::string> bus;
  pa_sample_spec samples{};  // rate, channels and format
};

std::optional<std::string> bus_of(const pa_proplist* props) {
  const char* bus = props ? pa_proplist_gets(props, kBusKey) : nullptr;
  if (!bus) return std::nullopt;
  return std::string(bus);
}

DeviceInfo source_info(const pa_source_info& i) {
  return {DataFlow::Capture, i.description ? i.description : i.name, i.name, i.name, bus_of(i.proplist),
          i.sample_spec};
}

DeviceInfo sink_info(const pa_sink_info& i) {
  return {DataFlow::Render, i.description ? i.description : i.name, i.name,
          i.monitor_source_name ? i.monitor_source_name : "", bus_of(i.proplist), i.sample_spec};
}

struct ServerDefaults {
  std::string source;
  std::string sink;
};

std::optional<ServerDefaults> query_defaults(Connection& c) {
  ServerDefaults out;
  auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
    auto* d = static_cast<ServerDefaults*>(ud);
    if (!i) return;
    d->source = i->default_source_name ? i->default_source_name : "";
    d->sink = i->default_sink_name ? i->default_sink_name : "";
  };
  if (!c.finish(pa_context_get_server_info(c.context(), cb, &out))) return std::nullopt;
  return out;
}

// A source by its server name, with whether it is an input device (is_input_source).
std::optional<std::pair<DeviceInfo, bool>> query_source(Connection& c, const std::string& name) {
  std::optional<std::pair<DeviceInfo, bool>> out;
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* ud) {
    if (eol || !i) return;
    *static_cast<std::optional<std::pair<DeviceInfo, bool>>*>(ud) = std::pair{source_info(*i), is_input_source(*i)};
  };
  if (!c.finish(pa_context_get_source_info_by_name(c.context(), name.c_str(), cb, &out))) return std::nullopt;
  return out;
}

std::optional<DeviceInfo> query_sink(Connection& c, const std::string& name) {
  std::optional<DeviceInfo> out;
  auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (eol || !i) return;
    *static_cast<std::optional<DeviceInfo>*>(ud) = sink_info(*i);
  };
  if (!c.finish(pa_context_get_sink_info_by_name(c.context(), name.c_str(), cb, &out))) return std::nullopt;
  return out;
}

// One running record stream with its own loop and thread. It runs on its own connection, set up
// and started on the caller's thread, then driven by the capture thread alone.
class PulseStream final : public Stream {
 public:
  PulseStream(const PulseOptions& options, DataCallback on_data, ErrorCallback on_error, SampleFormat format,
              std::optional<std::string> sink)
      : conn_(clock_of(options)),
        clock_(clock_of(options)),
        start_limit_(options.start_limit),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        format_(format),
        sink_(std::move(sink)) {}

  ~PulseStream() override {
    if (thread_.joinable()) {
      quit_.store(true);
      pa_mainloop_wakeup(conn_.loop());
      thread_.join();
    }
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (pa_context* ctx = conn_.context()) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    }
  }

  // Connects a corked record stream on `source`; the error is the layer's text.
  std::expected<void, std::string> connect(const PulseOptions& options, const std::string& source,
                                           const pa_sample_spec& samples) {
    Connection& c = conn_;
    if (auto ok = c.connect(options); !ok) return ok;
    auto made = connect_on(c, source, samples);
    if (!made) {
      // The stream goes before the connection's loop does: it still refers to it.
      if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      stream_ = nullptr;
      return made;
    }
    // Installed last: a failed setup must not report errors to the owner.
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    pa_context_set_state_callback(c.context(), &PulseStream::on_context_state, this);
    if (sink_) pa_context_set_subscribe_callback(c.context(), &PulseStream::on_server_event, this);
    return {};
  }

  // Succeeds once the server has confirmed the uncork, so a stream that never runs is no success.
  std::expected<void, std::string> start() override {
    if (thread_.joinable()) return {};
    auto on_done = [](pa_stream*, int success, void* ud) { static_cast<PulseStream*>(ud)->uncorked_ = success != 0; };
    pa_operation* op = pa_stream_cork(stream_, 0, on_done, this);
    if (!op) return std::unexpected("Failed to start record stream: " + context_error(conn_.context()));
    conn_.rearm();
    if (!conn_.finish(op)) {
      const bool timed_out = PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_.context()));
      return std::unexpected("Failed to start record stream: " +
                             (timed_out ? std::string("Timeout") : context_error(conn_.context())));
    }
    if (!uncorked_) return std::unexpected("Failed to start record stream: " + context_error(conn_.context()));
    last_data_ = clock_.now();
    try {
      thread_ = spawn_named("vl-pulse-read", [this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected("Failed to start the capture thread: " + e.code().message());
    }
    return {};
  }

 // What the server granted: read before the stream starts.
  std::uint32_t fragment_bytes() const { return pa_stream_get_buffer_attr(stream_)->fragsize; }

 private:
  std::expected<void, std::string> connect_on(Connection& c, const std::string& source, const pa_sample_spec& samples) {
    stream_ = pa_stream_new(c.context(), "capture", &samples, nullptr);
    if (!stream_) return std::unexpected("Failed to create record stream: " + context_error(c.context()));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &samples));
    // Never moved: a vanished sink would otherwise move the loopback onto the microphone.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return std::unexpected("Failed to connect record stream: " + context_error(c.context()));
    }
    const bool settled = c.run_until([&] {
      auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected("Failed to connect record stream: Timeout");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected("Failed to connect record stream: " + context_error(c.context()));
    }
    if (sink_) {
      pa_operation* op = pa_context_subscribe(c.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
      if (!c.finish(op)) return std::unexpected("Failed to subscribe to the sound server: " + context_error(c.context()));
    }
    return {};
  }

  // Each poll waits for the server's next packet or for the moment the stream would count as
  // stalled, whichever comes first, rather than also waking on a fixed slice to look at the clock.
  // The moment is on the injected clock but waited for in real time, so a clock that jumps is
  // noticed once the poll ends, at most a stall limit later.
  void run() {
    pa_mainloop* loop = conn_.loop();
    while (!quit_.load()) {
      if (pa_mainloop_prepare(loop, poll_timeout_us()) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        // Nothing asks this loop to quit, so the loop itself failed: the stream no longer runs.
        lost();
        return;
      }
      if (clock_.now() - last_data_ >= stall_limit()) lost();
    }
  }

  // A source may take a while to deliver its first data (one that wakes from suspension, a headset
  // that changes its profile): until then the start limit applies, and a slow start is no lost
  // device. Reopening it would only start the wait again.
  Duration stall_limit() const { return delivered_ ? Duration(kStallLimit) : Duration(start_limit_); }

  // How long the next poll may wait: until the stall limit after the last data, or, once the
  // stream is reported lost, until the owner drops it (its wake-up ends the wait).
  int poll_timeout_us() const {
    if (lost_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(stall_limit() - (clock_.now() - last_data_));
    return static_cast<int>(std::clamp<std::chrono::microseconds::rep>(
        left.count(), 1000, std::chrono::duration_cast<std::chrono::microseconds>(kStallLimit).count()));
  }

  // The stream no longer runs: reported once, so that the owner re-opens.
  void lost() {
    if (lost_) return;
    lost_ = true;
    on_error_(StreamError{StreamCondition::DeviceNotAvailable, std::nullopt});
  }

  static void on_read(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) {
        self->last_data_ = self->clock_.now();
        self->delivered_ = true;
        self->deliver(static_cast<const std::byte*>(data), bytes);
      } else if (!self->lost_) {
        self->on_error_(StreamError{StreamCondition::Gap, std::nullopt});
      }
      pa_stream_drop(s);
    }
  }

  void deliver(const std::byte* data, std::size_t bytes) {
    if (format_ != SampleFormat::I24) {
      on_data_(BufferView{format_, {data, bytes}});
      return;
    }
    // The server puts a 24-bit value in the low bits of its container; ours sit in the high bits.
    shifted_.resize(bytes);
    for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
      std::uint32_t v;
      std::memcpy(&v, data + at, 4);
      v <<= 8;
      std::memcpy(shifted_.data() + at, &v, 4);
    }
    on_data_(BufferView{format_, shifted_});
  }

  static void on_stream_state(pa_stream* s, void* ud) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) static_cast<PulseStream*>(ud)->lost();
  }

  static void on_context_state(pa_context* c, void* ud) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<PulseStream*>(ud)->lost();
  }

  static void on_overflow(pa_stream*, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    if (!self->lost_) self->on_error_(StreamError{StreamCondition::Gap, std::nullopt});
  }

  // A server change may be a new default sink: then the loopback follows it.
  static void on_server_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* ud) {
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto cb = [](pa_context*, const pa_server_info* i, void* data) {
      auto* self = static_cast<PulseStream*>(data);
      if (!i || self->lost_ || self->rerouted_) return;
      const std::string now = i->default_sink_name ? i->default_sink_name : "";
      if (now == *self->sink_) return;
      self->rerouted_ = true;
      self->on_error_(StreamError{StreamCondition::RouteChanged, std::nullopt});
    };
    if (pa_operation* op = pa_context_get_server_info(c, cb, ud)) pa_operation_unref(op);
  }

  Connection conn_;
  const Clock& clock_;
  const std::chrono::milliseconds start_limit_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  SampleFormat format_;
  std::optional<std::string> sink_;  // loopback: the sink whose monitor is recorded
  pa_stream* stream_ = nullptr;
  bool uncorked_ = false;  // the server's answer to the uncork
  Instant last_data_{};   // when data last came (or the start); loop thread only once started
  bool delivered_ = false;  // loop thread only
  std::thread thread_;
  std::atomic<bool> quit_{false};
  bool lost_ = false;      // loop thread only
  bool rerouted_ = false;  // loop thread only
  std::vector<std::byte> shifted_;
};

class PulseDevice final : public Device {
 public:
  PulseDevice(PulseOptions options, DeviceInfo info) : options_(std::move(options)), info_(std::move(info)) {}

  DataFlow flow() const override { return info_.flow; }
  std::string name() const override { return info_.name; }
  std::optional<std::string> endpoint_id() const override { return info_.id; }
  std::expected<bool, std::string> on_hd_audio_bus() const override {
    if (!info_.bus) return std::unexpected("Failed to read the device description: no device.bus");
    return *info_.bus == "pci";
  }
  std::expected<DeviceFormat, std::string> default_format() const override {
    auto format = map_format(info_.samples.format);
    if (!format) return std::unexpected("Device audio format could not be mapped to a supported format");
    return DeviceFormat{info_.samples.rate, info_.samples.channels, *format};
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(const DeviceFormat& format,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) override {
    auto wanted = request_format(format.format);
    if (!wanted || format.channels == 0 || format.channels > PA_CHANNELS_MAX) {
      return std::unexpected("Stream configuration could not be converted to a compatible format");
    }
    const pa_sample_spec samples{*wanted, format.rate, static_cast<std::uint8_t>(format.channels)};
    if (!pa_sample_spec_valid(&samples)) {
      return std::unexpected("Stream configuration could not be converted to a compatible format");
    }
    std::optional<std::string> sink;
    if (info_.flow == DataFlow::Render) sink = info_.id;
    auto stream = std::make_unique<PulseStream>(options_, std::move(on_data), std::move(on_error), format.format, sink);
    if (auto ok = stream->connect(options_, info_.record_from, samples); !ok) return std::unexpected(ok.error());
    return stream;
  }

 private:
  PulseOptions options_;
  DeviceInfo info_;
};

class PulseLayer final : public DeviceLayer {
 public:
  explicit PulseLayer(PulseOptions options) : options_(std::move(options)) {}

  std::expected<std::vector<std::shared_ptr<Device>>, std::string> input_devices() override {
    Connection c(clock_of(options_));
    if (auto ok = c.connect(options_); !ok) return std::unexpected(ok.error());
    std::vector<DeviceInfo> found;
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* ud) {
      if (eol || !i || !is_input_source(*i)) return;
      static_cast<std::vector<DeviceInfo>*>(ud)->push_back(source_info(*i));
    };
    if (!c.finish(pa_context_get_source_info_list(c.context(), cb, &found))) {
      return std::unexpected("Failed to get source info: " + context_error(c.context()));
    }
    std::vector<std::shared_ptr<Device>> out;
    out.reserve(found.size());
    for (auto& info : found) out.push_back(std::make_shared<PulseDevice>(options_, std::move(info)));
    return out;
  }

  std::shared_ptr<Device> default_input() override {
    Connection c(clock_of(options_));
    if (!c.connect(options_)) return nullptr;
    auto defaults = query_defaults(c);
    if (!defaults || defaults->source.empty()) return nullptr;
    auto source = query_source(c, defaults->source);
    // A monitor as the default source would record the computer's sound as the microphone, and an
    // unplugged jack nothing at all.
    if (!source || !source->second) return nullptr;
    return std::make_shared<PulseDevice>(options_, std::move(source->first));
  }

  std::shared_ptr<Device> default_output() override {
    Connection c(clock_of(options_));
    if (!c.connect(options_)) return nullptr;
    auto defaults = query_defaults(c);
    if (!defaults || defaults->sink.empty()) return nullptr;
    auto sink = query_sink(c, defaults->sink);
    if (!sink || sink->record_from.empty()) return nullptr;
    return std::make_shared<PulseDevice>(options_, std::move(*sink));
  }

 private:
  PulseOptions options_;
};

}  // namespace

std::optional<std::uint32_t> granted_fragment_bytes(const Stream& stream) {
  const auto* pulse = dynamic_cast<const PulseStream*>(&stream);
  if (!pulse) return std::nullopt;
  return pulse->fragment_bytes();
}

std::unique_ptr<DeviceLayer> make_pulse_layer(PulseOptions options) {
  return std::make_unique<PulseLayer>(std::move(options));
}

}  // namespace vl::capture::pulse
