/*
 * Turns the program's own configuration, assets and allow list into the one context the shell is
 * built with. The plain settings are copied field by field, and plugin settings are picked out of
 * their JSON text. The asset table and the allow list move into two adapters, which the shell then
 * asks for a page or for permission to run a command. Both adapters are read through const methods
 * and hold no state that changes after construction.
 */
#include <memory>
#include <string>
#include <vector>

#include "vl/app/assemble.hpp"
#include "vl/config/allowlist.hpp"
#include "vl/config/assets.hpp"
#include "vl/json/reader.hpp"

namespace vl::app {

namespace {

// The embedded pages, served by the configuration's rules: the fallbacks, the type by extension and
// the policy completed for each page.
class EmbeddedPages final : public shell::PageSource {
 public:
  EmbeddedPages(std::unique_ptr<config::AssetTable> table, std::string policy)
      : table_(std::move(table)), policy_(std::move(policy)) {}
  std::optional<shell::PageResponse> serve(std::string_view path) const override {
    auto served = config::serve(*table_, path, policy_);
    if (!served) return std::nullopt;
    // The type and the body are copied into strings of their own, so the response holds no view
    // into the table.
    return shell::PageResponse{std::string(served->mime), std::string(served->body.begin(), served->body.end()),
                               std::move(served->policy)};
  }

 private:
  std::unique_ptr<config::AssetTable> table_;
  std::string policy_;
};

// Every call comes from a page the program serves: the shell answers no other origin at all.
class AllowListGate final : public shell::CommandGate {
 public:
  explicit AllowListGate(config::CommandAllowList list) : list_(std::move(list)) {}
  // Flattens the scopes into one pair of lists: the global entries come first, then those of each
  // command scope in turn. A refusal leaves as its text alone.
  shell::Result<shell::UrlScope> check(std::string_view key, std::string_view window) const override {
    auto scopes = list_.check(key, config::CallOrigin{window, true});
    if (!scopes) return std::unexpected(scopes.error().text);
    shell::UrlScope out{scopes->global.allow, scopes->global.deny};
    for (const auto& s : scopes->command) {
      out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
      out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
    }
    return out;
  }

 private:
  config::CommandAllowList list_;
};

// A text list at `path` (member names) inside a plugin's JSON settings; empty when absent.
std::vector<std::string> text_list(std::string_view json, std::initializer_list<std::string_view> path) {
  std::vector<std::string> out;
  auto doc = json::read(json);
  if (!doc) return out;
  std::optional<json::Value> at = doc->root();
  // Goes one object deeper for each name. With {"desktop":{"schemes":["a",5]}} and the path
  // desktop, schemes, the result is just "a". A missing name, or a value on the way that is not an
  // object, ends in the empty list.
  for (std::string_view key : path) {
    std::optional<json::Value> next;
    if (at->kind() == json::Kind::object) {
      for (auto [k, v] : at->members()) {
        // The loop runs on after a match, so the last of several members with the same name
        // counts.
        if (k == key) next = v;
      }
    }
    if (!next) return out;
    at = next;
  }
  // A lone string counts as a list of one; the updater's `pubkey` is read this way.
  if (at->kind() == json::Kind::string) {
    out.emplace_back(at->as_string());
  } else if (at->kind() == json::Kind::array) {
    for (json::Value v : at->elements()) {
      if (v.kind() == json::Kind::string) out.emplace_back(v.as_string());
    }
  }
  return out;
}

shell::LogicalSize logical(const config::LogicalSize& size) {
  return {static_cast<double>(size.width), static_cast<double>(size.height)};
}

}  // namespace

shell::ShellContext shell_context(config::AppContext context) {
  shell::ShellContext out;
  const config::Config& c = context.config;
  out.config.product_name = c.product_name;
  out.config.version = c.version;
  out.config.identifier = c.identifier;
  for (const auto& w : c.windows) {
    shell::WindowSpec spec;
    spec.label = w.label;
    spec.page = w.page;
    spec.title = w.title;
    spec.inner_size = logical(w.inner_size);
    // One side other than zero is enough to set a minimum: 400 by 0 is passed on as it is, and
    // only 0 by 0 means no minimum.
    if (w.min_inner_size.width || w.min_inner_size.height) spec.min_inner_size = logical(w.min_inner_size);
    spec.visible = w.visible;
    out.config.windows.push_back(std::move(spec));
  }
  if (const auto* p = c.plugin("deep-link")) out.config.deep_link_schemes = text_list(p->json, {"desktop", "schemes"});
  if (const auto* p = c.plugin("updater")) {
    out.config.updater_endpoints = text_list(p->json, {"endpoints"});
    auto key = text_list(p->json, {"pubkey"});
    if (!key.empty()) out.config.updater_pubkey = key.front();
  }
  // `c` refers into `context`, so only the assets and the allow list may be moved out while it is
  // in use; the policy is copied from it.
  out.pages = std::make_shared<EmbeddedPages>(std::move(context.assets), c.csp);
  out.gate = std::make_shared<AllowListGate>(std::move(context.allow_list));
  return out;
}

}  // namespace vl::app
