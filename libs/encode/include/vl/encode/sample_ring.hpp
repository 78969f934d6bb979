#pragma once
// A bounded first-in first-out queue of 16 kHz mono samples, one per capture source. Appending
// never fails: beyond the limit the oldest samples are dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vl::encode {

class SampleRing {
 public:
  // 2 s at 16 kHz: the most a source may run ahead of the chunks.
  static constexpr std::size_t kDefaultMax = 32000;

  explicit SampleRing(std::size_t max = kDefaultMax);

  // Appends the whole batch, then drops the oldest samples until at most max() remain.
  void push(std::span<const std::int16_t> batch);
  // Moves the oldest min(out.size(), size()) samples into the front of `out`; returns how many.
  std::size_t take(std::span<std::int16_t> out);
  void clear() { size_ = 0; head_ = 0; }

  std::size_t size() const { return size_; }
  std::size_t max() const { return storage_.size(); }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<std::int16_t> storage_;  // fixed at max(); the queue wraps around inside it
  std::size_t head_ = 0;               // index of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace vl::encode
