/*
 * Builds the fixed table of plugin commands and decides, for each call, whether the calling window
 * may run one. A static module list is expanded into manifests of known commands and entries for
 * the allowed ones. A call is looked up among the known commands first, then among the entries,
 * and each entry that fits its origin may add a scope to the grant. A URL can then be tested
 * against the granted scopes, using the same glob matcher that compares window labels.
 */
#include <vl/config/allowlist.hpp>

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace vl::config {
namespace {

// Keep the two lists disjoint: a name in both would stand twice in the manifest and still be
// callable, since being in `allowed` is what creates an entry.
struct Module {
  std::string_view name;
  // Commands the pages may call.
  std::initializer_list<std::string_view> allowed;
  // Commands the module also offers that no page may call: every window or webview command that
  // changes something (but dragging and the maximise toggle), process exit, opening local paths,
  // and all of the login-item, global-shortcut and shell modules.
  std::initializer_list<std::string_view> withheld;
};

// Ties the extra open_url entry to its URL patterns. The number must be a key of command_scopes_,
// because check() fetches it with at(), which throws when it is absent.
constexpr std::uint32_t kPrivacyUrlScope = 1;

// In each row the first list is `allowed`, the second `withheld`. Names may stand in any order,
// and a command missing from both is reported as not found.
const std::initializer_list<Module> kModules = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"},
     {"app_hide", "app_show", "default_window_icon", "set_app_theme"}},
    {"deep-link", {"get_current"}, {"is_registered", "register", "unregister"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {}},
    {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {}},
    {"process", {"restart"}, {"exit"}},
    {"resources", {"close"}, {}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {}},
    {"updater", {"check", "download", "download_and_install", "install"}, {}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "reparent",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"},
     {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
      "request_user_attention", "set_always_on_bottom", "set_always_on_top", "set_closable",
      "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
      "set_maximizable", "set_min_size", "set_minimizable", "set_position", "set_resizable",
      "set_shadow", "set_size", "set_skip_taskbar", "set_title", "set_visible_on_all_workspaces",
      "show", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
    {"login-item", {}, {"disable", "enable", "is_enabled"}},
    {"global-shortcut", {},
     {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
    {"shell", {}, {"execute", "kill", "open", "spawn", "stdin_write"}},
};

// The patterns hold no wildcard, so a label must equal one of them: "main" passes, "main2" does
// not.
AllowEntry window_entry(std::optional<std::uint32_t> scope = std::nullopt) {
  return AllowEntry{true, {"freeze", "main", "mascot"}, {}, scope};
}

}  // namespace

CommandAllowList CommandAllowList::built_in() {
  CommandAllowList list;
  for (const Module& module : kModules) {
    std::vector<std::string>& offered = list.manifests_[std::string(module.name)];
    for (std::string_view command : module.allowed) {
      offered.emplace_back(command);
      // The entry key is the full text check() is given, for example "plugin:app|version", while
      // the manifest holds the bare "version".
      list.entries_["plugin:" + std::string(module.name) + "|" + std::string(command)].push_back(
          window_entry());
    }
    // Withheld names join the manifest without getting an entry, so "plugin:process|exit" is
    // refused as not allowed rather than not found.
    offered.insert(offered.end(), module.withheld.begin(), module.withheld.end());
    // check() uses a binary search on this list, which needs it in order; the rows are not, as
    // "shell_version" after "version" shows.
    std::sort(offered.begin(), offered.end());
  }
  // The setup screen opens the two systems' microphone privacy pages.
  list.entries_["plugin:opener|open_url"].push_back(window_entry(kPrivacyUrlScope));
  // open_url now has two entries, the plain one from the loop and this scoped one, so its calls
  // get these patterns on top of the global ones. "[?]" stands for a literal question mark; a bare
  // "?" would match any character.
  list.command_scopes_[kPrivacyUrlScope] = Scope{
      {"x-apple.systempreferences:com.apple.preference.security[?]Privacy_Microphone",
       "ms-settings:privacy-microphone"},
      {}};
  // Filed by module, so it reaches reveal_item_in_dir as well as open_url.
  list.global_scopes_["opener"] = Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return list;
}

std::expected<CommandScopes, CommandRefused> CommandAllowList::check(
    std::string_view key, const CallOrigin& origin) const {
  auto refuse = [&](Refusal reason) {
    const char* tail = reason == Refusal::not_found ? " not found" : " not allowed by ACL";
    return std::unexpected(CommandRefused{reason, "Command " + std::string(key) + tail});
  };
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return refuse(Refusal::not_found);
  const std::string_view rest = key.substr(kPrefix.size());
  // Splits at the first bar; a second one would stay in the command name, which then equals no
  // manifest name.
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return refuse(Refusal::not_found);
  const auto manifest = manifests_.find(rest.substr(0, bar));
  if (manifest == manifests_.end() ||
      !std::binary_search(manifest->second.begin(), manifest->second.end(), rest.substr(bar + 1))) {
    return refuse(Refusal::not_found);
  }

  const auto listed = entries_.find(key);
  if (listed == entries_.end()) return refuse(Refusal::not_allowed);
  CommandScopes granted;
  bool matched = false;
  // Entries are alternatives: one that fits is enough, but the loop goes on so that later ones can
  // add their scopes. For open_url from a local "main" page both entries fit and one command scope
  // results.
  for (const AllowEntry& entry : listed->second) {
    if (entry.local_only && !origin.local) continue;
    const bool window_matches =
        std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                    [&](const std::string& p) { return glob_match(p, origin.window); });
    if (!window_matches) continue;
    // Kept apart from granted.command, which stays empty when the fitting entries carry no scope.
    matched = true;
    if (entry.scope) granted.command.push_back(command_scopes_.at(*entry.scope));
  }
  if (!matched) return refuse(Refusal::not_allowed);
  if (const auto global = global_scopes_.find(manifest->first); global != global_scopes_.end()) {
    granted.global = global->second;
  }
  return granted;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-tracking point for the last "*" seen.
  std::size_t p = 0, t = 0;
  // Remembering the last star is enough: whatever an earlier star might still take, the later one
  // can absorb instead.
  std::size_t star = std::string_view::npos, star_text = 0;
  // A "]" directly after "[" or "[!" is a member of the set, not its end, so "[]a]" matches "]" or
  // "a".
  auto class_end = [&](std::size_t at) {  // index after "]", or npos when unterminated
    std::size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '!') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;
    const std::size_t close = pattern.find(']', i);
    return close == std::string_view::npos ? close : close + 1;
  };
  // `end` is one past the closing "]". A "-" forms a range only between two members: "[a-c]" spans
  // a to c, while in "[a-]" it is an ordinary character.
  auto in_class = [&](std::size_t at, std::size_t end, char c) {
    std::size_t i = at + 1;
    const bool negated = i < end && pattern[i] == '!';
    if (negated) ++i;
    bool found = false;
    for (; i < end - 1; ++i) {
      if (i + 2 < end - 1 && pattern[i + 1] == '-') {
        found |= pattern[i] <= c && c <= pattern[i + 2];
        i += 2;
      } else {
        found |= pattern[i] == c;
      }
    }
    return found != negated;
  };
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        // The star first matches nothing; both positions are saved so that a later mismatch can
        // resume from here.
        star = p++;
        star_text = t;
        continue;
      }
      if (pc == '[') {
        const std::size_t end = class_end(p);
        if (end != std::string_view::npos) {
          if (in_class(p, end, text[t])) {
            p = end;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {  // an unterminated "[" stands for itself
          ++p;
          ++t;
          continue;
        }
      } else if (pc == '?' || pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // Reached on a mismatch, or when the pattern runs out before the text. The last star then
    // takes one more character: "*a" against "aa" runs out after the first "a", resumes at the
    // second and matches.
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only stars can match the empty rest: "a*" matches "a", "a?" does not.
  return p == pattern.size();
}

bool url_permitted(const CommandScopes& scopes, std::string_view url) {
  std::string normal(url);
  const std::size_t colon = normal.find(':');
  if (colon != std::string::npos) {
    std::transform(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(colon),
                   normal.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  bool allowed = false;
  bool denied = false;
  // Both flags are gathered over all scopes before the decision, so a deny pattern in one scope
  // overrides an allow in another, whatever their order. Without any allow pattern the URL is
  // refused.
  auto visit = [&](const Scope& scope) {
    for (const std::string& p : scope.allow) allowed |= glob_match(p, normal);
    for (const std::string& p : scope.deny) denied |= glob_match(p, normal);
  };
  visit(scopes.global);
  for (const Scope& scope : scopes.command) visit(scope);
  return allowed && !denied;
}

}  // namespace vl::config
