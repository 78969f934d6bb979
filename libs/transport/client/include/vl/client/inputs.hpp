#pragma once
// The encoder's items as the session client takes them.

#include "vl/encode/encoded_item.hpp"

namespace vl::client {

using encode::Audio;
using encode::EncodedItem;
using encode::SpeechEnd;
using encode::SpeechStart;

}  // namespace vl::client
