#pragma once
// How protocol enumerations and records convert from kept JSON values (the field tables live in
// read_records.cpp and read_messages.cpp).

#include "vl/json/convert.hpp"
#include "vl/protocol/enums.hpp"
#include "vl/protocol/messages.hpp"
#include "vl/protocol/read.hpp"

namespace vl::json {

// A protocol enumeration: one of its strings, or an object whose single key is one of them and
// whose value is null or an empty object.
template <protocol::ProtocolEnum E>
struct Convert<E> {
  static Status read(Value value, E& out) {
    return read_enum(value, out, protocol::enum_names<E>, UnitForm::null_or_empty_object);
  }
};

#define VL_PROTOCOL_RECORD(T)                          \
  template <>                                          \
  struct Convert<protocol::T> {                        \
    static Status read(Value value, protocol::T& out); \
  }

VL_PROTOCOL_RECORD(SttToken);
VL_PROTOCOL_RECORD(RosterEntry);
VL_PROTOCOL_RECORD(Fragment);
VL_PROTOCOL_RECORD(KeyedFragment);
VL_PROTOCOL_RECORD(CardAlso);
VL_PROTOCOL_RECORD(WebSource);
VL_PROTOCOL_RECORD(Suggestion);
VL_PROTOCOL_RECORD(SlideDeck);
VL_PROTOCOL_RECORD(DiscussionPoint);
VL_PROTOCOL_RECORD(Typed);

#undef VL_PROTOCOL_RECORD

}  // namespace vl::json
