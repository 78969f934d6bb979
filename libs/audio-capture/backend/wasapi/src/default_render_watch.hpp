#pragma once
// Tells a loopback stream that the default render endpoint has changed: the stream keeps capturing
// the endpoint it was opened on, so the computer's sound now plays elsewhere and the stream must
// be opened again on the new default. Registered with the enumerator for the stream's life; the
// system calls it on a thread of its own, where it only sets an event that the capture thread
// waits on.

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <string>

namespace vl::capture::wasapi {

// COM interfaces have no virtual destructor: an object ends in its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class DefaultRenderWatch final : public IMMNotificationClient {
 public:
  // Watches for the console role's render endpoint becoming another than `endpoint_id` (or there
  // being none any more). Made with one reference, which the caller owns.
  explicit DefaultRenderWatch(std::wstring endpoint_id)
      : changed_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), endpoint_id_(std::move(endpoint_id)) {}

  // Set once the default has changed; null when the event could not be made. Lives as long as the
  // watch, so a late call from the system never meets a closed handle.
  HANDLE changed() const { return changed_; }

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
    if (changed_ && flow == eRender && role == eConsole && (id == nullptr || endpoint_id_ != id)) SetEvent(changed_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~DefaultRenderWatch() {  // through Release only
    if (changed_) CloseHandle(changed_);
  }

  HANDLE changed_;
  const std::wstring endpoint_id_;
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace vl::capture::wasapi
