/*
 * A fixed-size queue of samples that overwrites its oldest content when full. Samples sit in order
 * from head_, wrapping at the end of the storage.
 */
#include "vl/encode/sample_ring.hpp"

#include <algorithm>
#include <cassert>

namespace vl::encode {

SampleRing::SampleRing(std::size_t max) : storage_(max) { assert(max > 0); }

void SampleRing::push(std::span<const std::int16_t> batch) {
  const std::size_t cap = storage_.size();
  if (batch.size() >= cap) {
    // Only the newest `cap` samples of the batch survive; everything queued before is dropped.
    std::copy(batch.end() - static_cast<std::ptrdiff_t>(cap), batch.end(), storage_.begin());
    head_ = 0;
    size_ = cap;
    return;
  }
  std::size_t tail = (head_ + size_) % cap;
  const std::size_t first = std::min(batch.size(), cap - tail);
  std::copy_n(batch.begin(), first, storage_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(batch.begin() + static_cast<std::ptrdiff_t>(first), batch.end(), storage_.begin());
  const std::size_t total = size_ + batch.size();
  // With capacity 5, head_ 1 and size_ 3, a batch of 3 fills slots 4, 0 and 1. The total of 6 is
  // one too many, so head_ moves to 2.
  if (total > cap) {
    head_ = (head_ + (total - cap)) % cap;
    size_ = cap;
  } else {
    size_ = total;
  }
}

std::size_t SampleRing::take(std::span<std::int16_t> out) {
  const std::size_t cap = storage_.size();
  // A short queue gives fewer samples than asked, and the rest of `out` is left untouched.
  const std::size_t n = std::min(out.size(), size_);
  const std::size_t first = std::min(n, cap - head_);
  std::copy_n(storage_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
  std::copy_n(storage_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  head_ = (head_ + n) % cap;
  size_ -= n;
  return n;
}

}  // namespace vl::encode
