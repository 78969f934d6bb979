/*
 * Translates between WASAPI's vocabulary and the capture side's: failure codes become stream
 * conditions or readable text, and wave formats become device formats and back. The functions keep
 * no state. The capture thread classifies a failed call with condition_of, and ends_stream builds
 * on that mapping to decide whether the thread goes on. When a stream is built, format_of reads
 * the mix format, and wave_format_for is needed when the request differs from it.
 */
#include "wasapi_codes.hpp"

#include <audioclient.h>
#include <ks.h>
#include <ksmedia.h>

#include <cstdio>
#include <cstring>

namespace vl::capture::wasapi {
namespace {

// The wave format subtypes: the format tag in the first field of the base GUID
// {xxxxxxxx-0000-0010-8000-00aa00389b71}.
constexpr GUID subtype(unsigned short tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr GUID kSubtypePcm = subtype(WAVE_FORMAT_PCM);
constexpr GUID kSubtypeFloat = subtype(WAVE_FORMAT_IEEE_FLOAT);

// A bytewise compare is enough because a GUID's 4 + 2 + 2 + 8 bytes leave no padding.
bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum class Kind { Pcm, Float, Unknown };

}  // namespace

// Meant for failure codes: S_OK is not singled out and would come back as Other.
StreamCondition condition_of(HRESULT code) {
  switch (code) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
      return StreamCondition::DeviceNotAvailable;
    case AUDCLNT_E_RESOURCES_INVALIDATED:
      return StreamCondition::ConfigInvalidated;
    case AUDCLNT_E_DEVICE_IN_USE:
      return StreamCondition::DeviceBusy;
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return StreamCondition::HostUnavailable;
    case E_INVALIDARG:
    case E_POINTER:
      return StreamCondition::InvalidArgument;
    case E_ACCESSDENIED:
      return StreamCondition::PermissionDenied;
    case E_OUTOFMEMORY:
      return StreamCondition::ResourceLimit;
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      return StreamCondition::ConfigNotSupported;
    case E_NOTIMPL:
      return StreamCondition::OperationNotSupported;
    default:
      break;
  }
  // Reached by codes the switch doesn't list: AUDCLNT_E_NOT_INITIALIZED has the audio client
  // facility and becomes BackendUnclassified, while E_FAIL becomes Other.
  if (HRESULT_FACILITY(code) == FACILITY_AUDCLNT) return StreamCondition::BackendUnclassified;
  return StreamCondition::Other;
}

// Decides on the condition, not the code, so mapping another code to either of these conditions in
// condition_of also makes it end the stream.
bool ends_stream(HRESULT code) {
  switch (condition_of(code)) {
    case StreamCondition::DeviceNotAvailable:
    case StreamCondition::ConfigInvalidated:
      return true;
    default:
      return false;
  }
}

// For an extensible format, `wave` must be the head of the whole larger structure, since the cast
// below reads past WAVEFORMATEX.
std::optional<DeviceFormat> format_of(const WAVEFORMATEX& wave) {
  Kind kind = Kind::Unknown;
  unsigned valid = wave.wBitsPerSample;
  if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    kind = Kind::Pcm;
  } else if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    kind = Kind::Float;
  } else if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave);
    if (same(ext.SubFormat, kSubtypePcm)) kind = Kind::Pcm;
    if (same(ext.SubFormat, kSubtypeFloat)) kind = Kind::Float;
    // Zero valid bits leaves the container width in place, so a 32-bit PCM container with none
    // stated maps to I32. With 20 stated it maps to nothing.
    if (ext.Samples.wValidBitsPerSample != 0) valid = ext.Samples.wValidBitsPerSample;
  }
  SampleFormat format = SampleFormat::Other;
  if (kind == Kind::Pcm) {
    switch (wave.wBitsPerSample) {
      case 8:
        format = SampleFormat::U8;  // 8-bit PCM is unsigned
        break;
      case 16:
        format = SampleFormat::I16;
        break;
      case 32:
        // A 24-bit value carried in the upper bits of a 32-bit container, or a full 32-bit one.
        format = valid == 24 ? SampleFormat::I24 : valid == 32 ? SampleFormat::I32 : SampleFormat::Other;
        break;
      default:
        break;  // packed 24-bit has no sample format of ours
    }
  } else if (kind == Kind::Float) {
    format = wave.wBitsPerSample == 32 ? SampleFormat::F32 : wave.wBitsPerSample == 64 ? SampleFormat::F64 : SampleFormat::Other;
  }
  if (format == SampleFormat::Other) return std::nullopt;
  return DeviceFormat{static_cast<std::uint32_t>(wave.nSamplesPerSec), wave.nChannels, format};
}

// I24 becomes 24 valid bits in a 32-bit container, the same layout format_of reads back as I24.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_for(const DeviceFormat& format, DWORD channel_mask) {
  GUID sub = kSubtypePcm;
  WORD bits = 0, valid = 0;
  switch (format.format) {
    case SampleFormat::U8:
      bits = valid = 8;
      break;
    case SampleFormat::I16:
      bits = valid = 16;
      break;
    case SampleFormat::I24:
      bits = 32;
      valid = 24;
      break;
    case SampleFormat::I32:
      bits = valid = 32;
      break;
    case SampleFormat::F32:
      sub = kSubtypeFloat;
      bits = valid = 32;
      break;
    case SampleFormat::F64:
      sub = kSubtypeFloat;
      bits = valid = 64;
      break;
    default:
      return std::nullopt;
  }
  // Without this check a zero rate or channel count would give a format with a zero byte rate.
  if (format.rate == 0 || format.channels == 0) return std::nullopt;
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = format.channels;
  wave.Format.nSamplesPerSec = format.rate;
  wave.Format.wBitsPerSample = bits;
  // Sized by the container, not the valid bits: stereo I24 at 48000 Hz gives 2 * 32 / 8 = 8 bytes
  // a frame and 384000 bytes a second. The stream multiplies packet frames by this value to get
  // their byte length.
  wave.Format.nBlockAlign = static_cast<WORD>(format.channels * bits / 8);
  wave.Format.nAvgBytesPerSec = format.rate * wave.Format.nBlockAlign;
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.Samples.wValidBitsPerSample = valid;
  wave.dwChannelMask = channel_mask;
  wave.SubFormat = sub;
  return wave;
}

std::string system_text(HRESULT code) {
  wchar_t* words = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `words`, hence the cast
  // of its address; LocalFree releases it below. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text;
  if (n > 0 && words != nullptr) {
    // `n` leaves out the terminator, so the converted size does too and the string gets no
    // trailing null.
    const int size = WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(n), text.data(), size, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (words != nullptr) LocalFree(words);
  // Also covers a failed conversion and a message that was nothing but line breaks and spaces.
  // E_FAIL would read 0x80004005, which with its terminator takes 11 of the 16 characters.
  if (text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    text = hex;
  }
  return text;
}

// `step` must not be null, as a std::string is built from it.
std::string step_failed(const char* step, HRESULT code) { return std::string(step) + ": " + system_text(code); }

}  // namespace vl::capture::wasapi
