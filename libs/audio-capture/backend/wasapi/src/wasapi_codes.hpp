#pragma once
// The pure half of the WASAPI layer: what a failure code means to the capture side, how a wave
// format maps to a device format and back, and a code's words.

#include <windows.h>
#include <mmreg.h>

#include <optional>
#include <string>

#include "vl/capture/device_layer.hpp"

namespace vl::capture::wasapi {

// The stream condition a capture call's failure code stands for.
StreamCondition condition_of(HRESULT code);

// Whether a stream that reported `code` has stopped for good (the owner re-opens it).
bool ends_stream(HRESULT code);

// The device format of a mix format; nullopt when it maps to no sample format (packed 24-bit, an
// unknown subtype, a width the layer does not know).
std::optional<DeviceFormat> format_of(const WAVEFORMATEX& wave);

// The wave format that asks the engine for `format`, with `channel_mask` (0: the engine's
// default order); nullopt for a sample format the engine cannot deliver.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_for(const DeviceFormat& format, DWORD channel_mask);

// The system's description of `code`, without the line break it ends with; the code in hex when
// the system has none.
std::string system_text(HRESULT code);

// "<step>: <system text>".
std::string step_failed(const char* step, HRESULT code);

}  // namespace vl::capture::wasapi
