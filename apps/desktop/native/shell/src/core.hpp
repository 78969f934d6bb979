#pragma once
// The shell's core: the state behind every App handle, and the Host the backend calls into.

#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "vl/shell/shell.hpp"

namespace vl::shell {

class Core final : public Host {
 public:
  Core(std::unique_ptr<Backend> backend, ShellContext context, std::shared_ptr<Runtime> runtime);
  ~Core() override;

  // Host
  void invoke(Invocation call) override;
  void window_event(const std::string& label, WindowEvent& event) override;
  bool allow_navigation(const std::string& label, std::string_view url) override;
  std::optional<PageResponse> serve(std::string_view path) override;
  void open_link(const std::string& label, std::string_view url) override;

  App app() { return App(self_.lock()); }

  Backend& backend() { return *backend_; }
  Runtime& runtime() { return *runtime_; }
  const ShellContext& context() const { return context_; }

  bool manage(std::type_index type, const std::function<std::shared_ptr<void>()>& make);
  void* state(std::type_index type);

  Result<void> emit(std::optional<std::string> target, std::string_view event, std::string payload);
  ListenerId listen(std::string event, EventListener fn);
  void unlisten(ListenerId id);
  // Main thread. Records the label so that events to every page reach the new window.
  Result<Window*> create_window(WindowSpec spec);
  // Closes the main-thread queue, then drops everything that may hold an App handle (listeners,
  // handlers, states), breaking cycles.
  void shutdown();

  std::weak_ptr<Core> self_;
  std::vector<std::string> plugins_;
  std::vector<NavigationHook> navigation_hooks_;  // main thread
  std::vector<std::string> window_labels_;        // main thread, in creation order
  WindowEventHandler window_events_;
  CommandHandler commands_;
  DeliveryRule delivery_;
  std::map<std::string, Builder::PluginCommand, std::less<>> plugin_commands_;  // main thread
  Builder::LinkOpener link_opener_;                                              // main thread
  std::vector<std::string> page_scripts_;                                        // main thread

 private:
  struct Pending {
    std::optional<std::string> target;
    std::string event;
    std::string payload;
  };
  void drain_events();
  // Main thread: to one window, after what it holds, unless this event may wait too.
  void deliver(const std::string& label, const Pending& p, Delivery how);
  void hand_over_held(const std::string& label);
  bool plugin_command(Invocation& call, const UrlScope& scope);

  std::unique_ptr<Backend> backend_;
  ShellContext context_;
  std::shared_ptr<Runtime> runtime_;

  std::mutex state_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  std::mutex events_mu_;
  std::deque<Pending> pending_;
  bool drain_posted_ = false;

  // Events held for each window (main thread), in the order they came, with their delivery.
  struct Held {
    Pending event;
    Delivery how;
  };
  std::map<std::string, std::deque<Held>, std::less<>> held_;

  std::mutex listeners_mu_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  std::uint64_t next_page_listener_ = 1;
};

// Event names are letters, digits and "-", "/", ":", "_", and not empty.
bool valid_event_name(std::string_view name);

}  // namespace vl::shell
