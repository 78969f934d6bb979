/*
 * Runs each delayed task on a thread of its own, which sleeps until the deadline and then hands
 * the task to the post function. Finished threads are joined by a later call or by the destructor.
 * Destruction wakes the sleepers still waiting, and they end without posting.
 */
#include "vl/mascot/delays.hpp"

#include <utility>
#include <vector>

namespace vl::mascot {
namespace {

// The sleepers only wait and post: a small stack is plenty.
constexpr std::size_t kSleeperStack = 128 * 1024;

}  // namespace

ThreadDelays::ThreadDelays(const Clock& clock, Post post) : clock_(clock), post_(std::move(post)) {}

ThreadDelays::~ThreadDelays() {
  std::list<Sleeper> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    all.splice(all.end(), sleepers_);
  }
  // Joined with mu_ released, since a woken sleeper must retake it to leave its wait.
  for (auto& s : all) s.thread->join();
}

std::expected<void, std::string> ThreadDelays::after(std::string name, Duration delay, Task task) {
  std::list<Sleeper> ended;
  std::unique_lock lock(mu_);
  for (auto it = sleepers_.begin(); it != sleepers_.end();) {
    auto next = std::next(it);
    if (it->done) ended.splice(ended.end(), sleepers_, it);
    it = next;
  }
  sleepers_.emplace_back();
  Sleeper* self = &sleepers_.back();
  const Instant deadline = clock_.now() + delay;
  // mu_ stays held until the handle is stored, so the thread cannot set done before there is
  // something to join.
  auto thread = spawn_named(std::move(name), kSleeperStack, [this, self, deadline, t = std::make_shared<Task>(std::move(task))] {
    std::unique_lock l(mu_);
    while (!stopping_ && clock_.now() < deadline) clock_.wait_until(l, cv_, deadline);
    if (stopping_) return;
    l.unlock();
    (void)post_(std::move(*t));
    l.lock();
    self->done = true;
  });
  if (!thread) {
    sleepers_.pop_back();
    return std::unexpected(std::move(thread.error()));
  }
  self->thread.emplace(std::move(*thread));
  lock.unlock();
  for (auto& s : ended) s.thread->join();
  return {};
}

}  // namespace vl::mascot
