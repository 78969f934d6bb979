#pragma once
// Links of the program's scheme ("velmora://auth/callback?...", "velmora://canvas/done") and later
// starts of the program. A later start's arguments reach on_second_instance; a link among them
// becomes the deep-link plugin's current link and the app event "deep-link://new-url"; the listener
// on_deep_link brings the main window forward and hands each link of the program's own scheme to the
// main page as "link://opened". A link is text all the way: never a path, never a command.
//
// Threading: on_second_instance may be called from any thread (the instance channel's); the window
// work goes through the main thread. on_deep_link runs where native listeners run, the main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl/shell/shell.hpp"

namespace vl::app {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
inline constexpr std::string_view kLinkOpenedEvent = "link://opened";
inline constexpr std::string_view kProgramScheme = "velmora";

// The deep-link plugin's state: the configured link schemes and the link it was last given.
struct DeepLinkState {
  std::vector<std::string> schemes;
  std::optional<std::string> current;
  bool listening = false;
};

// The URL reader: the link as it writes it back (scheme in lower case, leading and trailing blanks
// and controls dropped, tabs and newlines inside removed, "." and ".." path segments resolved, and
// in each part the characters that part may not hold as they stand percent-encoded), or none when
// `text` is no absolute URL (a bad scheme, host or port).
std::optional<std::string> read_link(std::string_view text);

// The plugin's reading of a start's arguments: args[1] as a link of a configured scheme, or none.
std::optional<std::string> link_in_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

// A later start: records its link as current and announces it, then shows the main window.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, std::string_view cwd);

// The listener of "deep-link://new-url": the payload must be an array of URL texts, else nothing.
void on_deep_link(shell::App& app, const std::string& payload_json);

// Installs on_deep_link as the listener of "deep-link://new-url", once however often it is called
// (main thread, during setup). Without the deep-link plugin's state the program ends.
void listen_for_deep_links(shell::App& app);

// A cold start with a link: the link becomes current, so that the page's get_current finds it.
void record_launch_link(shell::App& app, const std::vector<std::string>& args);

// "plugin:deep-link|get_current": the current link as a one-element array, or null.
std::string current_links_json(shell::App& app);

}  // namespace vl::app
