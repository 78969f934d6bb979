#include "vl/app/single_instance.hpp"

#include <unistd.h>

#include <filesystem>

#include "vl/app/deep_links.hpp"
#include "vl/platform/linux/unix_instance.hpp"

namespace vl::app {

void SingleInstance::attach(shell::App app) {
  std::vector<platform::Handover> waiting;
  {
    std::lock_guard g(mu_);
    app_ = app;
    waiting.swap(waiting_);
  }
  for (auto& h : waiting) on_second_instance(app, h.args, h.cwd);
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

void SingleInstance::heard(platform::Handover handover) {
  shell::App app;
  {
    std::lock_guard g(mu_);
    if (!app_) {
      waiting_.push_back(std::move(handover));
      return;
    }
    app = app_;
  }
  on_second_instance(app, handover.args, handover.cwd);
}

void SingleInstance::hold(std::unique_ptr<platform::InstanceChannel> channel) {
  std::lock_guard g(mu_);
  channel_ = std::move(channel);
}

std::optional<std::shared_ptr<SingleInstance>> claim_single_instance(const std::string& identifier,
                                                                     const std::vector<std::string>& args) {
  auto instance = std::make_shared<SingleInstance>();
  auto folder = platform::runtime_folder(identifier);
  if (!folder) return instance;
  std::error_code ec;
  platform::UnixInstanceOptions options;
  options.folder = *folder;
  const auto cwd = std::filesystem::current_path(ec);
  auto claim = platform::claim_instance(options, {args, ec ? std::string() : cwd.string()},
                                        [weak = std::weak_ptr<SingleInstance>(instance)](platform::Handover h) {
                                          if (auto s = weak.lock()) s->heard(std::move(h));
                                        });
  if (!claim) return instance;
  if (std::holds_alternative<platform::HandedOver>(*claim)) return std::nullopt;
  instance->hold(std::move(std::get<std::unique_ptr<platform::UnixInstanceChannel>>(*claim)));
  return instance;
}

}  // namespace vl::app
