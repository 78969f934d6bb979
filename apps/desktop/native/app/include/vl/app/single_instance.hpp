#pragma once
// One program per user. The start claims the instance channel before anything else is built; a
// later start hands its arguments over and ends. The single-instance plugin attaches the program;
// hand-overs reach on_second_instance in order, on the event loop, those heard before it runs
// included.
//
// Threading: hand-overs arrive on the channel's thread; attach() and release() from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vl/platform/instance_channel.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

class SingleInstance {
 public:
  // Claims the channel once more, as the start did but without handing anything over: the channel,
  // or none when another start holds it by now.
  using Reclaim = std::function<std::unique_ptr<platform::InstanceChannel>()>;

  // From now on hand-overs go to `app`'s event loop; those that waited go first.
  void attach(shell::App app);
  // Gives the channel up (before a restart, or at the end).
  void release();
  // After a release whose restart did not happen: the channel claimed again and hand-overs going to
  // `app` again. Nothing when there is no way to reclaim it.
  void take_back(shell::App app);

  // The handler the channel calls.
  void heard(platform::Handover handover);
  void hold(std::unique_ptr<platform::InstanceChannel> channel, Reclaim reclaim = {});

 private:
  std::mutex mu_;
  shell::App app_;
  std::vector<platform::Handover> waiting_;
  std::unique_ptr<platform::InstanceChannel> channel_;
  Reclaim reclaim_;
};

// Claims the channel of `identifier` in the user's runtime folder. None: another instance has our
// arguments now and this start ends with status 0. Where no channel can be made (no runtime
// folder, a folder that is not private), the program runs without one.
std::optional<std::shared_ptr<SingleInstance>> claim_single_instance(const std::string& identifier,
                                                                     const std::vector<std::string>& args);

}  // namespace vl::app
