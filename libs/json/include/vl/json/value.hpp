#pragma once
// The kept JSON values of one read: a compact, flat tree that a conversion walks afterwards.
//
// Nodes sit in pre-order in fixed-size chunks (no reallocation copies while a big frame is read):
// eight bytes a node, numbers wider than 32 bits, strings and containers point into side tables.
// Strings without escapes are views into the text that was read, so a Document must not outlive
// that text. Objects keep every member, repeated keys included, in the order of the text.
// Nothing here recurses: destruction is flat, whatever the nesting. Node indexes are 32-bit, which
// bounds a Document to texts of less than 4 GiB (session frames are far smaller).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vl::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  uint,    // an integer without a minus sign, up to 2^64 - 1
  sint,    // a negative integer from -2^63
  number,  // a double: a fraction or an exponent, -0, or an integer outside the two ranges above
  string,
  array,
  object,
};

namespace detail {

// A vector that grows by whole chunks and never moves what it holds. The first chunk is held
// apart so that a small message costs one allocation per table.
template <class T>
class ChunkedStore {
 public:
  explicit ChunkedStore(unsigned chunk_shift = 10) : shift_(chunk_shift) {}

  std::uint32_t push(const T& value) {
    const std::size_t slot = size_ & mask();
    if (slot == 0) {
      auto chunk = std::make_unique_for_overwrite<T[]>(std::size_t{1} << shift_);
      if (size_ == 0) {
        first_ = std::move(chunk);
      } else {
        more_.push_back(std::move(chunk));
      }
    }
    chunk(size_ >> shift_)[slot] = value;
    return static_cast<std::uint32_t>(size_++);
  }
  T& operator[](std::size_t i) { return chunk(i >> shift_)[i & mask()]; }
  const T& operator[](std::size_t i) const { return chunk(i >> shift_)[i & mask()]; }
  std::size_t size() const { return size_; }
  std::size_t bytes() const { return ((size_ + mask()) >> shift_) * (sizeof(T) << shift_); }

 private:
  std::size_t mask() const { return (std::size_t{1} << shift_) - 1; }
  T* chunk(std::size_t c) const { return c == 0 ? first_.get() : more_[c - 1].get(); }

  unsigned shift_;
  std::size_t size_ = 0;
  std::unique_ptr<T[]> first_;
  std::vector<std::unique_ptr<T[]>> more_;
};

struct Node {
  Kind kind;
  std::uint8_t flags;  // boolean: the value; uint: 1 when `data` indexes the wide table
  std::uint16_t unused;
  std::uint32_t data;  // small uint value, or an index into the table of the node's kind
};
static_assert(sizeof(Node) == 8);

struct Extent {
  std::uint32_t end;    // the node after the container's last descendant
  std::uint32_t count;  // elements, or members of an object
};

}  // namespace detail

class Document;
struct Member;
namespace detail {
template <class Item>
class Children;
}  // namespace detail

// A view of one kept value; valid while its Document lives.
class Value {
 public:
  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }

  bool as_bool() const;                // kind() == boolean
  std::uint64_t as_uint() const;       // kind() == uint
  std::int64_t as_sint() const;        // kind() == sint
  double as_number() const;            // kind() == number
  std::string_view as_string() const;  // kind() == string; may hold NUL bytes

  // Elements of an array or members of an object.
  std::size_t size() const;

  detail::Children<Value> elements() const;  // kind() == array
  detail::Children<Member> members() const;  // kind() == object

 private:
  friend class Document;
  template <class Item>
  friend class detail::Children;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  std::uint32_t next() const;  // the node after this value and its descendants

  const Document* doc_;
  std::uint32_t index_;
};

// One member of an object: its key (escapes resolved) and its value.
struct Member {
  std::string_view key;
  Value value;
};

namespace detail {

// The children of a container in text order: elements (Value) or members (Member, a key node
// followed by its value).
template <class Item>
class Children {
 public:
  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Item operator*() const {
      if constexpr (std::is_same_v<Item, Member>) {
        return {Value(doc_, index_).as_string(), Value(doc_, index_ + 1)};
      } else {
        return Value(doc_, index_);
      }
    }
    iterator& operator++() {
      index_ = Value(doc_, std::is_same_v<Item, Member> ? index_ + 1 : index_).next();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class Children;
    iterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    const Document* doc_ = nullptr;
    std::uint32_t index_ = 0;
  };
  Children(const Document* doc, std::uint32_t first, std::uint32_t end) : doc_(doc), first_(first), end_(end) {}
  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, end_}; }

 private:
  const Document* doc_;
  std::uint32_t first_;
  std::uint32_t end_;
};

}  // namespace detail

// Owns the kept values of one read. Built by the reader (reader.hpp); move-only.
class Document {
 public:
  // `text_size` sizes the chunks: a small message costs a few small allocations.
  explicit Document(std::size_t text_size = 0);
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const { return Value(this, 0); }
  Value at(std::uint32_t node) const { return Value(this, node); }

  // Bytes held by the tree (for tests and benchmarks of its footprint).
  std::size_t footprint() const;

  // ---- building, for the reader ----
  std::uint32_t add_null();
  std::uint32_t add_bool(bool value);
  std::uint32_t add_uint(std::uint64_t value);
  std::uint32_t add_sint(std::int64_t value);
  std::uint32_t add_number(double value);
  std::uint32_t add_string(std::string_view text);  // `text` must outlive the Document
  // A container is opened, its children added, then closed with its element (or member) count.
  std::uint32_t open(Kind kind);
  void close(std::uint32_t node, std::uint32_t count);
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

  // Room for a decoded string of at most `bound` bytes, owned by the Document; the reader writes
  // into it and then says with commit_chars how many bytes the string took.
  char* reserve_chars(std::size_t bound);
  void commit_chars(std::size_t used);

 private:
  friend class Value;

  std::size_t char_block_;
  detail::ChunkedStore<detail::Node> nodes_;
  detail::ChunkedStore<std::uint64_t> wide_;
  detail::ChunkedStore<std::string_view> strings_;
  detail::ChunkedStore<detail::Extent> extents_;

  // Decoded strings: small ones share blocks, a large one gets a block of its own.
  std::vector<std::unique_ptr<char[]>> char_blocks_;
  std::size_t char_block_bytes_ = 0;
  char* char_next_ = nullptr;
  std::size_t char_left_ = 0;
  // Whether the last reservation lies in the shared block (a block of its own is not carved up).
  // Kept as a flag: a block of its own may begin where the shared block's room ends.
  bool reserved_shared_ = false;
};

// ---- inline accessors ----

inline Kind Value::kind() const { return doc_->nodes_[index_].kind; }
inline bool Value::as_bool() const { return doc_->nodes_[index_].flags != 0; }
inline std::uint64_t Value::as_uint() const {
  const detail::Node& n = doc_->nodes_[index_];
  return n.flags != 0 ? doc_->wide_[n.data] : n.data;
}
inline std::int64_t Value::as_sint() const { return static_cast<std::int64_t>(doc_->wide_[doc_->nodes_[index_].data]); }
inline std::string_view Value::as_string() const { return doc_->strings_[doc_->nodes_[index_].data]; }
inline std::size_t Value::size() const { return doc_->extents_[doc_->nodes_[index_].data].count; }
inline std::uint32_t Value::next() const {
  const detail::Node& n = doc_->nodes_[index_];
  if (n.kind == Kind::array || n.kind == Kind::object) return doc_->extents_[n.data].end;
  return index_ + 1;
}
inline detail::Children<Value> Value::elements() const { return {doc_, index_ + 1, next()}; }
inline detail::Children<Member> Value::members() const { return {doc_, index_ + 1, next()}; }

}  // namespace vl::json
