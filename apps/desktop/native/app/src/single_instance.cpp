#include "vl/app/single_instance.hpp"

#include <utility>

#include "vl/app/deep_links.hpp"

namespace vl::app {

namespace {

// On the event loop, which runs only once the program is built: the deep-link plugin's state and
// the main window exist by then.
void hand_on(shell::App app, std::vector<platform::Handover> handovers) {
  (void)app.run_on_main([app, handovers = std::move(handovers)]() mutable {
    for (auto& h : handovers) on_second_instance(app, h.args, h.cwd);
  });
}

}  // namespace

// Posted under the lock, so that the hand-overs reach the loop in the order they were heard.
void SingleInstance::attach(shell::App app) {
  std::lock_guard g(mu_);
  app_ = app;
  if (!waiting_.empty()) hand_on(app_, std::exchange(waiting_, {}));
}

void SingleInstance::release() {
  std::unique_ptr<platform::InstanceChannel> channel;
  {
    std::lock_guard g(mu_);
    channel = std::move(channel_);
    app_ = shell::App();
  }
  // Stops the channel's thread, which may be inside heard(): outside the lock.
  channel.reset();
}

void SingleInstance::take_back(shell::App app) {
  Reclaim reclaim;
  {
    std::lock_guard g(mu_);
    if (channel_ || !reclaim_) return;
    reclaim = reclaim_;
  }
  // Claiming starts the channel's thread, which calls heard(): outside the lock.
  auto channel = reclaim();
  std::lock_guard g(mu_);
  channel_ = std::move(channel);
  app_ = std::move(app);
  if (!waiting_.empty()) hand_on(app_, std::exchange(waiting_, {}));
}

void SingleInstance::heard(platform::Handover handover) {
  std::lock_guard g(mu_);
  if (!app_) {
    waiting_.push_back(std::move(handover));
    return;
  }
  std::vector<platform::Handover> one;
  one.push_back(std::move(handover));
  hand_on(app_, std::move(one));
}

void SingleInstance::hold(std::unique_ptr<platform::InstanceChannel> channel, Reclaim reclaim) {
  std::lock_guard g(mu_);
  channel_ = std::move(channel);
  reclaim_ = std::move(reclaim);
}

}  // namespace vl::app
