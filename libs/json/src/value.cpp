#include "vl/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vl::json {
namespace {

// A node takes at least one byte of text, so the text's size bounds the number of nodes; chunks
// of about a quarter of that bound keep a small message to a few small allocations while a big
// frame gets chunks large enough that their count stays small.
unsigned node_chunk_shift(std::size_t text_size) {
  const std::size_t want = std::max<std::size_t>(text_size / 4, 1);
  return std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(want)), 5, 13);
}

// Decoded strings are never longer than their text, so a small text needs only a small block.
std::size_t char_block_size(std::size_t text_size) {
  return std::clamp<std::size_t>(std::bit_ceil(std::max<std::size_t>(text_size, 1)), 256, 16 * 1024);
}

}  // namespace

Document::Document(std::size_t text_size)
    : char_block_(char_block_size(text_size)),
      nodes_(node_chunk_shift(text_size)),
      wide_(node_chunk_shift(text_size) - 2),
      strings_(node_chunk_shift(text_size) - 1),
      extents_(node_chunk_shift(text_size) - 2) {}

std::size_t Document::footprint() const {
  return nodes_.bytes() + wide_.bytes() + strings_.bytes() + extents_.bytes() + char_block_bytes_;
}

double Value::as_number() const { return std::bit_cast<double>(doc_->wide_[doc_->nodes_[index_].data]); }

std::uint32_t Document::add_null() { return nodes_.push({Kind::null, 0, 0, 0}); }

std::uint32_t Document::add_bool(bool value) {
  return nodes_.push({Kind::boolean, value ? std::uint8_t{1} : std::uint8_t{0}, 0, 0});
}

std::uint32_t Document::add_uint(std::uint64_t value) {
  if (value <= UINT32_MAX) return nodes_.push({Kind::uint, 0, 0, static_cast<std::uint32_t>(value)});
  return nodes_.push({Kind::uint, 1, 0, wide_.push(value)});
}

std::uint32_t Document::add_sint(std::int64_t value) {
  return nodes_.push({Kind::sint, 0, 0, wide_.push(static_cast<std::uint64_t>(value))});
}

std::uint32_t Document::add_number(double value) {
  return nodes_.push({Kind::number, 0, 0, wide_.push(std::bit_cast<std::uint64_t>(value))});
}

std::uint32_t Document::add_string(std::string_view text) {
  return nodes_.push({Kind::string, 0, 0, strings_.push(text)});
}

std::uint32_t Document::open(Kind kind) { return nodes_.push({kind, 0, 0, extents_.push({0, 0})}); }

void Document::close(std::uint32_t node, std::uint32_t count) {
  extents_[nodes_[node].data] = {static_cast<std::uint32_t>(nodes_.size()), count};
}

char* Document::reserve_chars(std::size_t bound) {
  reserved_shared_ = bound <= char_left_ || bound <= char_block_ / 4;
  if (!reserved_shared_) {
    // A large string gets its own block so that the shared block keeps its room.
    char_blocks_.push_back(std::make_unique_for_overwrite<char[]>(bound));
    char_block_bytes_ += bound;
    return char_blocks_.back().get();
  }
  if (bound > char_left_) {
    char_blocks_.push_back(std::make_unique_for_overwrite<char[]>(char_block_));
    char_block_bytes_ += char_block_;
    char_next_ = char_blocks_.back().get();
    char_left_ = char_block_;
  }
  return char_next_;
}

void Document::commit_chars(std::size_t used) {
  if (!reserved_shared_) return;
  char_next_ += used;
  char_left_ -= used;
}

}  // namespace vl::json
