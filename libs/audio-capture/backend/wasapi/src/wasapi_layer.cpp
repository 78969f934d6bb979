#include "vl/capture/wasapi/wasapi_layer.hpp"

// The GUIDs of the interfaces and properties used here are defined in this file.
#include <initguid.h>

#include <windows.h>
#include <audioclient.h>
#include <devpkey.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "default_render_watch.hpp"
#include "vl/support/thread.hpp"
#include "wasapi_codes.hpp"

namespace vl::capture::wasapi {
namespace {

// An owned COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: releases what is held first.
  T** put() {
    *this = Com();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// Memory the COM allocator handed out.
template <class T>
struct CoFreed {
  T* p = nullptr;
  CoFreed() = default;
  CoFreed(const CoFreed&) = delete;
  CoFreed& operator=(const CoFreed&) = delete;
  ~CoFreed() { CoTaskMemFree(p); }
};

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

std::optional<std::string> utf8(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  if (*text == L'\0') return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

// One text property of the endpoint's store: nullopt when it is absent, the code when reading fails.
std::expected<std::optional<std::wstring>, HRESULT> text_property(IMMDevice& device, const PROPERTYKEY& key) {
  Com<IPropertyStore> store;
  HRESULT hr = device.OpenPropertyStore(STGM_READ, store.put());
  if (FAILED(hr)) return std::unexpected(hr);
  PROPVARIANT value;
  PropVariantInit(&value);
  hr = store->GetValue(key, &value);
  if (FAILED(hr)) return std::unexpected(hr);
  std::optional<std::wstring> out;
  if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) out = std::wstring(value.pwszVal);
  PropVariantClear(&value);
  return out;
}

constexpr REFERENCE_TIME kBuffer = 10'000'000;

const Clock& clock_of(const WasapiOptions& options) { return options.clock ? *options.clock : steady_clock(); }

// What the silent flag stands for in a buffer: zero, or the midpoint of an unsigned format.
std::byte silence_of(SampleFormat format) { return format == SampleFormat::U8 ? std::byte{0x80} : std::byte{0}; }

class WasapiStream final : public Stream {
 public:
  struct Parts {
    Com<IAudioClient> client;
    Com<IAudioCaptureClient> capture;
    Com<IAudioClock> clock;
    HANDLE buffer_event = nullptr;  // owned; null when polling
    SampleFormat format = SampleFormat::Other;
    UINT32 block_align = 0;
    DWORD poll_ms = 5;
    bool loopback = false;
    // Loopback only: the watch of the default render endpoint, registered with `enumerator`.
    Com<IMMDeviceEnumerator> enumerator;
    Com<DefaultRenderWatch> route_watch;
  };

  WasapiStream(Parts parts, const WasapiOptions& options, DataCallback on_data, ErrorCallback on_error)
      : parts_(std::move(parts)),
        buffer_event_(parts_.buffer_event),
        stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        clock_(clock_of(options)),
        silence_limit_(options.silence_limit),
        start_limit_(options.start_limit),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~WasapiStream() override {
    if (thread_.joinable()) {
      SetEvent(stop_event_.h);
      thread_.join();
    }
    if (started_) parts_.client->Stop();
    if (parts_.route_watch) parts_.enumerator->UnregisterEndpointNotificationCallback(parts_.route_watch.get());
  }

  bool ready() const { return stop_event_.h != nullptr; }

  std::expected<void, std::string> start() override {
    if (started_) return {};
    const HRESULT hr = parts_.client->Start();
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to start audio client", hr));
    started_ = true;
    last_data_ = clock_.now();  // the silence watch counts from the start, not from the thread's first turn
    try {
      thread_ = spawn_named("vl-wasapi-read", [this] { run(); });
    } catch (const std::system_error& e) {
      parts_.client->Stop();
      started_ = false;
      return std::unexpected("Failed to start the capture thread: " + e.code().message());
    }
    return {};
  }

 private:
  void run() {
    HANDLE waits[3] = {stop_event_.h};
    DWORD count = 1;
    if (buffer_event_.h) waits[count++] = buffer_event_.h;
    const DWORD route = parts_.route_watch ? count : MAXIMUM_WAIT_OBJECTS;
    if (parts_.route_watch) waits[count++] = parts_.route_watch->changed();
    for (;;) {
      // With events the wait still wakes now and then, so that a stream gone quiet is noticed.
      const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, buffer_event_.h ? 100 : parts_.poll_ms);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_FAILED) {
        on_error_({condition_of(HRESULT_FROM_WIN32(GetLastError())), std::nullopt});
        return;
      }
      if (woke == WAIT_OBJECT_0 + route) {
        on_error_({StreamCondition::RouteChanged, std::nullopt});
        return;
      }
      if (!drain()) return;
      // Until its first packet the stream is still starting (under load, or with some drivers'
      // polled streams, that takes well over the silence limit), not gone quiet.
      const Duration limit = first_packet_ ? start_limit_ : silence_limit_;
      if (!parts_.loopback && reported_ == S_OK && clock_.now() - last_data_ >= limit) {
        on_error_({StreamCondition::DeviceNotAvailable, std::nullopt});
        return;
      }
    }
  }

  // Delivers every packet the engine holds; false once the stream has ended.
  bool drain() {
    for (;;) {
      UINT32 waiting = 0;
      HRESULT hr = parts_.capture->GetNextPacketSize(&waiting);
      if (FAILED(hr)) return failed(hr);
      if (waiting == 0) return true;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = parts_.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return failed(hr);
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return true;
      reported_ = S_OK;
      if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && !first_packet_) {
        on_error_({StreamCondition::Gap, std::nullopt});
      }
      first_packet_ = false;
      const std::size_t bytes = std::size_t{frames} * parts_.block_align;
      if (bytes > 0) {
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
          silence_.assign(bytes, silence_of(parts_.format));
          on_data_({parts_.format, std::span<const std::byte>(silence_)});
        } else {
          on_data_({parts_.format, std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), bytes)});
        }
      }
      last_data_ = clock_.now();
      hr = parts_.capture->ReleaseBuffer(frames);
      if (FAILED(hr)) return failed(hr);
    }
  }

  // A capture call failed: the three conditions that end a stream are reported and end it; any
  // other is reported once until a packet comes again, and the stream goes on.
  bool failed(HRESULT hr) {
    if (ends_stream(hr)) {
      on_error_({condition_of(hr), std::nullopt});
      return false;
    }
    if (hr != reported_) on_error_({condition_of(hr), std::nullopt});
    reported_ = hr;
    return true;
  }

  Parts parts_;
  Handle buffer_event_;
  Handle stop_event_;
  const Clock& clock_;
  const Duration silence_limit_;
  const Duration start_limit_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  bool started_ = false;
  std::thread thread_;
  // The capture thread's own once it runs (the start time is set before).
  Instant last_data_{};
  HRESULT reported_ = S_OK;
  bool first_packet_ = true;
  std::vector<std::byte> silence_;
};

class WasapiDevice final : public Device {
 public:
  WasapiDevice(Com<IMMDevice> device, DataFlow flow, Com<IMMDeviceEnumerator> enumerator, const WasapiOptions& options)
      : device_(std::move(device)), flow_(flow), enumerator_(std::move(enumerator)), options_(options) {
    Com<IMMEndpoint> endpoint;
    EDataFlow reported = eAll;
    if (SUCCEEDED(device_->QueryInterface(IID_IMMEndpoint, endpoint.put_void())) &&
        SUCCEEDED(endpoint->GetDataFlow(&reported))) {
      flow_ = reported == eRender ? DataFlow::Render : DataFlow::Capture;
    }
  }

  DataFlow flow() const override { return flow_; }

  std::string name() const override {
    auto name = text_property(*device_.get(), PKEY_Device_FriendlyName);
    if (!name || !*name) return {};
    return utf8(name->value().c_str()).value_or(std::string());
  }

  std::optional<std::string> endpoint_id() const override {
    CoFreed<wchar_t> id;
    if (FAILED(device_->GetId(&id.p))) return std::nullopt;
    return utf8(id.p);
  }

  std::expected<bool, std::string> on_hd_audio_bus() const override {
    const PROPERTYKEY key{DEVPKEY_Device_EnumeratorName.fmtid, DEVPKEY_Device_EnumeratorName.pid};
    auto name = text_property(*device_.get(), key);
    if (!name) return std::unexpected(step_failed("Failed to read the device description", name.error()));
    return name->has_value() && **name == L"HDAUDIO";
  }

  std::expected<DeviceFormat, std::string> default_format() const override {
    Com<IAudioClient> client;
    HRESULT hr = device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get audio client", hr));
    CoFreed<WAVEFORMATEX> mix;
    hr = client->GetMixFormat(&mix.p);
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get mix format", hr));
    auto format = format_of(*mix.p);
    if (!format) return std::unexpected("Device audio format could not be mapped to a supported format");
    return *format;
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(const DeviceFormat& format,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) override {
    WasapiStream::Parts parts;
    HRESULT hr = device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, parts.client.put_void());
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to build audio client", hr));
    CoFreed<WAVEFORMATEX> mix;
    hr = parts.client->GetMixFormat(&mix.p);
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get mix format", hr));
    // The mix format itself when it is the one asked for (the engine takes it as it gave it), else
    // a format built from the request in the engine's default channel order.
    std::optional<WAVEFORMATEXTENSIBLE> built;
    const WAVEFORMATEX* wave = mix.p;
    if (format_of(*mix.p) != format) {
      built = wave_format_for(format, 0);
      if (!built) return std::unexpected("Stream configuration could not be converted to a compatible format");
      wave = &built->Format;
    }
    parts.format = format.format;
    parts.block_align = wave->nBlockAlign;
    parts.loopback = flow_ == DataFlow::Render;

    DWORD flags = 0;
    if (options_.delivery == Delivery::Event) flags |= AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    if (parts.loopback) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
    // The layer's buffer is a second (in units of 100 ns), woken or polled every period or so: it
    // only holds what the capture thread has not read yet, and on a busy machine that thread is
    // now and then held up for a few hundred milliseconds; a buffer of a few periods, or of 200 ms,
    // then overflows and the sound of that time is lost.
    hr = parts.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBuffer, 0, wave, nullptr);
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to initialize audio client", hr));
    UINT32 buffer_frames = 0;
    hr = parts.client->GetBufferSize(&buffer_frames);
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get buffer size", hr));
    REFERENCE_TIME period = 0;
    if (SUCCEEDED(parts.client->GetDevicePeriod(&period, nullptr)) && period > 0) {
      // Half a period in milliseconds (units of 100 ns), at least one.
      parts.poll_ms = static_cast<DWORD>(std::max<REFERENCE_TIME>(1, period / 20000));
    }

    Handle buffer_event;
    if (options_.delivery == Delivery::Event) {
      buffer_event.h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!buffer_event.h) return std::unexpected(step_failed("Failed to create event", HRESULT_FROM_WIN32(GetLastError())));
      hr = parts.client->SetEventHandle(buffer_event.h);
      if (FAILED(hr)) return std::unexpected(step_failed("Failed to set event handle", hr));
    }
    hr = parts.client->GetService(IID_IAudioCaptureClient, parts.capture.put_void());
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get capture client", hr));
    hr = parts.client->GetService(IID_IAudioClock, parts.clock.put_void());
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to get audio clock", hr));

    if (parts.loopback) {
      // Loopback follows the default render endpoint: when another becomes the default, the
      // stream reports a route change and is opened again there.
      CoFreed<wchar_t> id;
      hr = device_->GetId(&id.p);
      if (FAILED(hr)) return std::unexpected(step_failed("Failed to get the endpoint ID", hr));
      parts.route_watch = Com<DefaultRenderWatch>(new DefaultRenderWatch(id.p));
      if (!parts.route_watch->changed()) {
        return std::unexpected(step_failed("Failed to create event", HRESULT_FROM_WIN32(GetLastError())));
      }
      hr = enumerator_->RegisterEndpointNotificationCallback(parts.route_watch.get());
      if (FAILED(hr)) return std::unexpected(step_failed("Failed to register for device notifications", hr));
      parts.enumerator = enumerator_;
    }

    parts.buffer_event = std::exchange(buffer_event.h, nullptr);
    auto stream = std::make_unique<WasapiStream>(std::move(parts), options_, std::move(on_data), std::move(on_error));
    if (!stream->ready()) return std::unexpected(step_failed("Failed to create event", HRESULT_FROM_WIN32(GetLastError())));
    return stream;
  }

 private:
  Com<IMMDevice> device_;
  DataFlow flow_;
  Com<IMMDeviceEnumerator> enumerator_;
  WasapiOptions options_;
};

class WasapiLayer final : public DeviceLayer {
 public:
  explicit WasapiLayer(WasapiOptions options) : options_(options) {
    status_ = CoIncrementMTAUsage(&cookie_);
    if (SUCCEEDED(status_)) {
      apartment_ = true;
      status_ = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                 enumerator_.put_void());
    }
  }
  ~WasapiLayer() override {
    enumerator_ = Com<IMMDeviceEnumerator>();
    if (apartment_) CoDecrementMTAUsage(cookie_);
  }
  WasapiLayer(const WasapiLayer&) = delete;
  WasapiLayer& operator=(const WasapiLayer&) = delete;

  std::expected<std::vector<std::shared_ptr<Device>>, std::string> input_devices() override {
    auto devices = enumerator();
    if (!devices) return std::unexpected(step_failed("Failed to get the device enumerator", devices.error()));
    Com<IMMDeviceCollection> collection;
    HRESULT hr = (*devices)->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to enumerate capture endpoints", hr));
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return std::unexpected(step_failed("Failed to enumerate capture endpoints", hr));
    std::vector<std::shared_ptr<Device>> out;
    out.reserve(count);
    for (UINT i = 0; i < count; ++i) {
      Com<IMMDevice> device;
      hr = collection->Item(i, device.put());
      if (FAILED(hr)) return std::unexpected(step_failed("Failed to enumerate capture endpoints", hr));
      out.push_back(std::make_shared<WasapiDevice>(std::move(device), DataFlow::Capture, enumerator_, options_));
    }
    return out;
  }

  std::shared_ptr<Device> default_input() override { return default_endpoint(eCapture); }
  std::shared_ptr<Device> default_output() override { return default_endpoint(eRender); }

 private:
  std::expected<IMMDeviceEnumerator*, HRESULT> enumerator() const {
    if (!enumerator_) return std::unexpected(status_);
    return enumerator_.get();
  }

  std::shared_ptr<Device> default_endpoint(EDataFlow flow) {
    auto devices = enumerator();
    if (!devices) return nullptr;
    Com<IMMDevice> device;
    if (FAILED((*devices)->GetDefaultAudioEndpoint(flow, eConsole, device.put())) || !device) return nullptr;
    return std::make_shared<WasapiDevice>(std::move(device), flow == eRender ? DataFlow::Render : DataFlow::Capture,
                                          enumerator_, options_);
  }

  WasapiOptions options_;
  CO_MTA_USAGE_COOKIE cookie_{};
  bool apartment_ = false;
  HRESULT status_ = E_FAIL;  // why there is no enumerator
  // Made once: the enumerator is free-threaded, and holding it keeps the audio service's module
  // loaded while the layer lives.
  Com<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

std::unique_ptr<DeviceLayer> make_wasapi_layer(WasapiOptions options) { return std::make_unique<WasapiLayer>(options); }

}  // namespace vl::capture::wasapi
