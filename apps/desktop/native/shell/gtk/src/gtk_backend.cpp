#include "vl/shell/gtk.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "page_interface.hpp"
#include "vl/shell/guard.hpp"
#include "vl/shell/page_call.hpp"
#include "vl/support/rounding.hpp"

namespace vl::shell::gtk {
namespace {

// How often each web process checks its memory use against the engine's limits.
constexpr double kMemoryCheckSeconds = 300;

std::string error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

std::int32_t to_px(double v) { return round_to<std::int32_t>(v); }
std::uint32_t to_len(double v) { return round_to<std::uint32_t>(v); }

bool same(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The monitors' work areas as GDK gives them. GDK asks the server for a work area on every call
// (the current desktop, then that desktop's work area: two round trips before each placement of the
// island and each change of its panel). Its answer stays the same until a property of the root
// window changes (where the window manager publishes the work areas, the current desktop and
// itself), the window manager goes or comes, or the monitor's geometry, scale or primary role
// changes; and it differs while one of the program's windows is fullscreen, when nothing is kept.
class WorkAreas {
 public:
  // `geometry` and `scale` are the monitor's as just read.
  GdkRectangle of(GdkMonitor* m, const GdkRectangle& geometry, int scale) {
    GdkRectangle work;
    const bool primary = gdk_monitor_is_primary(m);
    const bool keep = !any_fullscreen();
    if (keep) {
      for (const Known& k : known_) {
        if (k.monitor == m && same(k.geometry, geometry) && k.scale == scale && k.primary == primary) return k.work;
      }
    }
    gdk_monitor_get_workarea(m, &work);
    if (keep) {
      std::erase_if(known_, [m](const Known& k) { return k.monitor == m; });
      known_.push_back({m, geometry, scale, primary, work});
    }
    return work;
  }
  void forget() { known_.clear(); }

  // Keeps the areas up to date from here on (main thread, once the display is open).
  void watch() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    root_ = gdk_get_default_root_window();
    gdk_window_set_events(root_, GdkEventMask(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root_, on_root, this);
    screen_ = gdk_display_get_default_screen(display);
    display_ = display;
    g_signal_connect_swapped(screen_, "window-manager-changed", G_CALLBACK(on_change), this);
    g_signal_connect_swapped(display_, "monitor-added", G_CALLBACK(on_change), this);
    g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(on_change), this);
  }
  ~WorkAreas() {
    if (!root_) return;
    gdk_window_remove_filter(root_, on_root, this);
    g_signal_handlers_disconnect_by_data(screen_, this);
    g_signal_handlers_disconnect_by_data(display_, this);
  }

 private:
  struct Known {
    GdkMonitor* monitor;
    GdkRectangle geometry;
    int scale;
    bool primary;
    GdkRectangle work;
  };

  static void on_change(WorkAreas* self) { self->forget(); }
  static GdkFilterReturn on_root(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    if (static_cast<XEvent*>(xevent)->type == PropertyNotify) static_cast<WorkAreas*>(self)->forget();
    return GDK_FILTER_CONTINUE;
  }
  static bool any_fullscreen() {
    GList* all = gdk_screen_get_toplevel_windows(gdk_screen_get_default());
    bool found = false;
    for (GList* l = all; l && !found; l = l->next) {
      found = (gdk_window_get_state(GDK_WINDOW(l->data)) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    g_list_free(all);
    return found;
  }

  std::vector<Known> known_;
  GdkWindow* root_ = nullptr;
  GdkScreen* screen_ = nullptr;
  GdkDisplay* display_ = nullptr;
};

Monitor monitor_of(GdkMonitor* m, WorkAreas& areas) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int scale = gdk_monitor_get_scale_factor(m);
  const GdkRectangle w = areas.of(m, g, scale);
  const double s = scale;
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "",
                 {to_px(g.x * s), to_px(g.y * s)},
                 {to_len(g.width * s), to_len(g.height * s)},
                 {to_px(w.x * s), to_px(w.y * s)},
                 {to_len(w.width * s), to_len(w.height * s)},
                 s};
}

}  // namespace

class GtkShellWindow;

struct GtkBackend::Impl {
  Host* host = nullptr;
  std::thread::id main = std::this_thread::get_id();
  WebKitWebContext* context = nullptr;
  // Whether pages are drawn through layers composited with GL (false where the CPU paints them).
  bool composited = true;

  std::mutex mu;
  std::deque<std::move_only_function<void()>> queue;
  bool wake_pending = false;
  bool closed = false;

  int exit_code = 0;
  bool quitting = false;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows;
  WorkAreas work_areas;

  static gboolean drain(gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
};

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkBackend::Impl& owner, WindowSpec spec) : owner_(owner), spec_(std::move(spec)) {}
  ~GtkShellWindow() override {
    if (reload_source_) g_source_remove(reload_source_);
    if (manager_) g_object_unref(manager_);
  }

  Result<void> build();

  const std::string& label() const override { return spec_.label; }
  const WindowSpec& spec() const override { return spec_; }

  Result<void> show() override {
    // A window shown again comes back where it was when it hid (where the student left it), unless
    // it was placed since: the window manager would otherwise place it afresh, as a new window.
    if (hidden_at_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_move(window_, hidden_at_->x, hidden_at_->y);
    hidden_at_.reset();
    about_to_show();
    gtk_widget_show(GTK_WIDGET(window_));
    // The map request waits in the client's output buffer until the main loop flushes it, which it
    // does only once no busier source is ready: after a webview's own work on being shown, that can
    // be many milliseconds later. Sent now, the window appears as soon as the server maps it.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    return {};
  }
  Result<void> hide() override {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
      GdkPoint at{};
      gtk_window_get_position(window_, &at.x, &at.y);
      hidden_at_ = at;
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Result<void> set_focus() override {
    about_to_show();
    gtk_window_present(window_);
    return {};
  }
  Result<bool> is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
  Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<void> unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  Result<bool> is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }
  Result<void> unmaximize() override {
    gtk_window_unmaximize(window_);
    return {};
  }
  Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<void> set_fullscreen(bool on) override {
    on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
    return {};
  }
  Result<void> set_always_on_top(bool on) override {
    gtk_window_set_keep_above(window_, on);
    return {};
  }
  Result<PhysicalPosition> outer_position() override {
    GdkRectangle r = frame();
    double s = scale();
    return PhysicalPosition{to_px(r.x * s), to_px(r.y * s)};
  }
  Result<PhysicalSize> outer_size() override {
    GdkRectangle r = frame();
    double s = scale();
    return PhysicalSize{to_len(r.width * s), to_len(r.height * s)};
  }
  Result<PhysicalSize> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    double s = scale();
    return PhysicalSize{to_len(w * s), to_len(h * s)};
  }
  Result<void> set_outer_position(PhysicalPosition at) override {
    hidden_at_.reset();
    double s = scale();
    gtk_window_move(window_, to_px(at.x / s), to_px(at.y / s));
    return {};
  }
  Result<void> set_position(LogicalPosition at) override {
    hidden_at_.reset();
    gtk_window_move(window_, to_px(at.x), to_px(at.y));
    return {};
  }
  Result<void> set_outer_size(PhysicalSize size) override {
    GdkRectangle r = frame();
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    double s = scale();
    int fw = std::max(0, r.width - w), fh = std::max(0, r.height - h);
    resize(std::max(1, to_px(size.width / s) - fw), std::max(1, to_px(size.height / s) - fh));
    return {};
  }
  Result<void> set_size(LogicalSize inner) override {
    resize(std::max(1, to_px(inner.width)), std::max(1, to_px(inner.height)));
    return {};
  }
  Result<void> set_min_size(std::optional<LogicalSize> inner) override {
    if (!spec_.resizable) return {};  // its size is pinned (see resize())
    GdkGeometry g{};
    if (inner) {
      g.min_width = to_px(inner->width);
      g.min_height = to_px(inner->height);
    }
    gtk_window_set_geometry_hints(window_, nullptr, &g, inner ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
    return {};
  }
  Result<void> center() override {
    hidden_at_.reset();
    auto m = current_monitor();
    if (!m || !*m) return {};
    GdkRectangle r = frame();
    double s = (*m)->scale;
    gtk_window_move(window_, to_px((*m)->work_position.x / s + ((*m)->work_size.width / s - r.width) / 2),
                    to_px((*m)->work_position.y / s + ((*m)->work_size.height / s - r.height) / 2));
    return {};
  }
  Result<double> scale_factor() override { return scale(); }
  Result<std::optional<Monitor>> current_monitor() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m, owner_.work_areas));
  }
  Result<NativeHandle> native_handle() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::unexpected(std::string("the window has no X11 handle"));
    return NativeHandle{static_cast<std::uint64_t>(gdk_x11_window_get_xid(gw))};
  }
  Result<std::string> url() override {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  }
  Result<void> destroy() override {
    gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  bool loaded = false;

  // Loads the window's own page afresh.
  void load_page() {
    loaded_at_ = std::chrono::steady_clock::now();
    webkit_web_view_load_uri(view_, page_url(spec_.page).c_str());
  }

 private:
  bool has_state(GdkWindowState state) const {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    return gw && (gdk_window_get_state(gw) & state) != 0;
  }
  double scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  // A window the student cannot resize keeps its size by the window manager's size hints, its least
  // and its greatest size both at that size, which follow every new size. GTK's own fixed size would
  // do the same, but it works the window's size out afresh from its monitor's work area on every
  // show, asking the server for the window's place and the work area each time before the map.
  void resize(int width, int height) {
    if (!spec_.resizable) pin_size(width, height);
    gtk_window_resize(window_, width, height);
  }
  void pin_size(int width, int height) {
    GdkGeometry g{};
    g.min_width = g.max_width = width;
    g.min_height = g.max_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  GdkRectangle frame() const {
    GdkRectangle r{};
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw) {
      gdk_window_get_frame_extents(gw, &r);
    } else {
      gtk_window_get_position(window_, &r.x, &r.y);
      gtk_window_get_size(window_, &r.width, &r.height);
    }
    return r;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<GtkShellWindow*>(self_ptr);
    self->loaded = true;
    if (!std::exchange(self->reloading_, false) || !self->owner_.host) return;
    WindowEvent reloaded{WindowEvent::Kind::Reloaded};
    self->owner_.host->window_event(self->spec_.label, reloaded);
  }
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_pointer_under_changed(WebKitUserContentManager*, JSCValue*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // Told before a hidden window is shown, so that its page has what it missed before it draws.
  void about_to_show() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) || !owner_.host) return;
    WindowEvent event{WindowEvent::Kind::Shown};
    owner_.host->window_event(spec_.label, event);
  }

  GtkBackend::Impl& owner_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  // Where the window was when it last hid, until it is shown or placed.
  std::optional<GdkPoint> hidden_at_;
  // When the page last began to load, how many of its web processes in a row ended soon after
  // that, the pending reload after the last end, and whether the page loads again after one.
  std::chrono::steady_clock::time_point loaded_at_{};
  int quick_ends_ = 0;
  guint reload_source_ = 0;
  bool reloading_ = false;
};

Result<void> GtkShellWindow::build() {
  manager_ = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "vl", nullptr)) {
    return std::unexpected(std::string("the page interface could not be registered"));
  }
  g_signal_connect(manager_, "script-message-with-reply-received::vl", G_CALLBACK(on_message), this);
  if (webkit_user_content_manager_register_script_message_handler(manager_, kPointerHandler.data())) {
    g_signal_connect(manager_, "script-message-received::vlPointer", G_CALLBACK(on_pointer_under_changed), this);
  }

  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
  };
  add_script(page_interface_script(json_string(spec_.label)));
  add_script(tooltip_watch_script());
  for (const auto& s : spec_.init_scripts) add_script(s);

  // A view related to another loads its pages in that view's web process.
  GtkShellWindow* host_window = nullptr;
  if (!spec_.joins_process_of.empty()) {
    if (auto it = owner_.windows.find(spec_.joins_process_of); it != owner_.windows.end()) host_window = it->second.get();
  }
  view_ = host_window ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host_window->view(),
                                                     "user-content-manager", manager_, nullptr))
                      : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", owner_.context,
                                                     "user-content-manager", manager_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A see-through window keeps its layers: drawn straight into it, the page left what it painted
  // before wherever it later turned clear (a box of old panel over the windows under the island).
  if (!owner_.composited && !spec_.transparent) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  const int width = std::max(1, to_px(spec_.inner_size.width)), height = std::max(1, to_px(spec_.inner_size.height));
  gtk_window_set_default_size(window_, width, height);
  if (!spec_.resizable) pin_size(width, height);
  gtk_window_set_decorated(window_, spec_.decorations);
  gtk_window_set_keep_above(window_, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, spec_.skip_taskbar);
  gtk_window_set_accept_focus(window_, spec_.focusable);
  gtk_window_set_focus_on_map(window_, spec_.focused && spec_.focusable);
  if (!spec_.focusable) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (spec_.min_inner_size) (void)set_min_size(spec_.min_inner_size);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(GTK_WIDGET(window_));
  load_page();
  if (spec_.visible) gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

gboolean GtkShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  Host* host = self->owner_.host;
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string text = raw ? raw : "";
  g_free(raw);

  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  GtkBackend::Impl* owner = &self->owner_;
  // WebKit objects are main-thread only: an answer from a task is carried there first.
  auto send = [reply, js](const Answer& a) {
    const std::string envelope = encode_page_answer(a);
    JSCValue* v = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  Responder responder([owner, send](Answer a) {
    if (std::this_thread::get_id() == owner->main) {
      send(a);
      return;
    }
    std::lock_guard g(owner->mu);
    if (owner->closed) return;
    owner->queue.push_back([send, a = std::move(a)] { send(a); });
    if (!owner->wake_pending) {
      owner->wake_pending = true;
      g_idle_add(GtkBackend::Impl::drain, owner);
    }
  });

  auto call = decode_page_call(text);
  if (!call || !host) {
    responder.fail(kMalformedCall);
    return TRUE;
  }
  auto origin = self->url();
  host->invoke(Invocation{std::move(call->name), std::move(call->args), self->spec_.label, self->spec_.label,
                          origin ? *origin : std::string(), std::move(responder)});
  return TRUE;
}

gboolean GtkShellWindow::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  Host* host = self->owner_.host;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page ever opens a webview: a clicked link with target "_blank" goes to the link opener.
    webkit_policy_decision_ignore(decision);
    if (host && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      host->open_link(self->spec_.label, target);
    }
    return TRUE;
  }
  if (!host || !host->allow_navigation(self->spec_.label, target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// What lay under the still pointer has gone: the view is handed a motion to where the pointer is,
// as if it had moved there, so the engine finds what is under it now and takes down a tooltip that
// named what went.
void GtkShellWindow::on_pointer_under_changed(WebKitUserContentManager*, JSCValue*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  GtkWidget* view = GTK_WIDGET(self->view_);
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!gw || !gtk_widget_get_mapped(view)) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  if (!pointer) return;
  double x = 0, y = 0;
  GdkModifierType mask{};
  // The page asks only while the pointer is on it, as far as it has been told.
  gdk_window_get_device_position_double(gw, pointer, &x, &y, &mask);
  if (x < 0 || y < 0 || x >= gdk_window_get_width(gw) || y >= gdk_window_get_height(gw)) return;
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(gw));
  motion->motion.send_event = TRUE;
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.state = mask;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(gw, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  motion->motion.x_root = root_x;
  motion->motion.y_root = root_y;
  gdk_event_set_device(motion, pointer);
  gtk_widget_event(view, motion);
  gdk_event_free(motion);
}

// The page's web process is gone, and with it everything the page held: the window would stay
// blank. Its page is loaded again (the window keeps its place, size and visibility), and the host
// hears once it has loaded, to hand it what the native side keeps. A page whose process keeps
// ending soon after each load waits longer each time.
void GtkShellWindow::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->loaded = false;
  {
    std::lock_guard g(self->owner_.mu);
    if (self->owner_.closed) return;
  }
  const auto now = std::chrono::steady_clock::now();
  self->quick_ends_ = now - self->loaded_at_ < kQuickEnd ? self->quick_ends_ + 1 : 0;
  const std::chrono::milliseconds delay = reload_delay(self->quick_ends_);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went past the engine's memory limit"
                                                                         : "it was ended on request";
  std::fprintf(stderr, "the page of the %s window lost its web process (%s); it loads again in %lld ms\n",
               self->spec_.label.c_str(), why, static_cast<long long>(delay.count()));
  std::fflush(stderr);
  if (self->reload_source_) g_source_remove(self->reload_source_);
  self->reload_source_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        auto* window = static_cast<GtkShellWindow*>(p);
        window->reload_source_ = 0;
        window->reloading_ = true;
        window->load_page();
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (!self->owner_.host) return FALSE;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  self->owner_.host->window_event(self->spec_.label, event);
  return event.close_prevented ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  GtkBackend::Impl& owner = self->owner_;
  std::string label = self->spec_.label;
  auto it = owner.windows.find(label);
  if (it == owner.windows.end()) return;
  // A window that goes loads nothing again.
  if (self->reload_source_) g_source_remove(std::exchange(self->reload_source_, 0));
  g_signal_handlers_disconnect_by_data(self->view_, self);
  // The object goes once GTK is done with the signal.
  auto* dying = it->second.release();
  owner.windows.erase(it);
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<GtkShellWindow*>(p);
        return G_SOURCE_REMOVE;
      },
      dying);
  if (owner.host) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    owner.host->window_event(label, event);
  }
}

gboolean GtkBackend::Impl::drain(gpointer self_ptr) {
  auto* self = static_cast<Impl*>(self_ptr);
  for (;;) {
    std::move_only_function<void()> fn;
    {
      std::lock_guard g(self->mu);
      if (self->queue.empty()) {
        self->wake_pending = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(self->queue.front());
      self->queue.pop_front();
    }
    fn();
  }
}

void GtkBackend::Impl::serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<Impl*>(self_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageResponse> page = self->host ? self->host->serve(path ? path : "") : std::nullopt;
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, page->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (page->csp) soup_message_headers_append(headers, "Content-Security-Policy", page->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- GtkBackend

bool software_gl(const std::filesystem::path& dri, const char* always_software) {
  if (always_software) {
    std::string value(always_software);
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value != "" && value != "0" && value != "n" && value != "no" && value != "f" && value != "false") return true;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.starts_with("renderD") &&
        std::all_of(name.begin() + 7, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return false;
    }
  }
  return true;
}

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<GtkBackend>> GtkBackend::open() {
  // WebKit paints pages through GL. Where GL is a software rasteriser standing in for a GPU, its
  // own painting on the CPU is the cheaper of the two by far: while the island's panel showed a
  // card its web process took a fifth to a quarter of the CPU time, and each web process took 70
  // to 100 MiB less memory. The web processes read the choice from the environment they start
  // with; a choice the environment already makes stands.
  static constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const bool software = software_gl("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (!std::getenv(kCpuPainting) && software) setenv(kCpuPainting, "1", 0);
  // Painted on the CPU, the pages are drawn straight into their windows rather than into layers
  // that GL then composites: a software GL costs more for the composition than the whole drawing
  // (with the island alone shown, its web process took 2.0 against 2.4 CPU-s a minute, and each
  // web process 30-50 MiB less).
  const char* cpu = std::getenv(kCpuPainting);
  const bool composited = !(software && cpu && std::string_view(cpu) == "1");
  // The overlays' window-system work is X11's: on a Wayland desktop the windows go through its X
  // server too, where those calls reach them.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // GDK looks the work area's atom up without making it on every work-area query (ours for a
  // monitor, and the toolkit's own as it shows a window). While no client has made it, as when no
  // window manager publishes a work area, each lookup is a round trip to the server; made once here
  // (through GDK, which interns it), Xlib keeps it and answers those lookups itself.
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    (void)gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
  }
  std::unique_ptr<GtkBackend> backend(new GtkBackend());
  Impl& impl = *backend->impl_;
  // Each web process checks its own memory use on a timer, by reading every mapping it has from
  // /proc (over a thousand of them, the engine's reserved heaps among them): at the engine's 30 s
  // that was a third of a hidden page's main-thread time while a lecture recorded. Our pages stay
  // far below the limits it guards, so a slower check costs nothing they need.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  impl.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  const std::string scheme(kPageScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(impl.context, scheme.c_str(), Impl::serve, &impl, nullptr);
  impl.composited = composited;
  impl.work_areas.watch();
  return backend;
}

GtkBackend::~GtkBackend() {
  close();
  impl_->host = nullptr;
  while (!impl_->windows.empty()) {
    GtkWindow* w = impl_->windows.begin()->second->gtk_window();
    gtk_widget_destroy(GTK_WIDGET(w));
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (impl_->context) g_object_unref(impl_->context);
}

void GtkBackend::set_host(Host* host) { impl_->host = host; }

bool GtkBackend::post(std::move_only_function<void()> fn) {
  std::lock_guard g(impl_->mu);
  if (impl_->closed) return false;
  impl_->queue.push_back(std::move(fn));
  if (!impl_->wake_pending) {
    impl_->wake_pending = true;
    g_idle_add(Impl::drain, impl_.get());
  }
  return true;
}

void GtkBackend::close() {
  // Dropped outside the lock: a closure's end may post, which then fails.
  std::deque<std::move_only_function<void()>> rest;
  {
    std::lock_guard g(impl_->mu);
    impl_->closed = true;
    rest.swap(impl_->queue);
  }
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == impl_->main; }

Result<Window*> GtkBackend::create_window(const WindowSpec& spec) {
  auto w = std::make_unique<GtkShellWindow>(*impl_, spec);
  GtkShellWindow* raw = w.get();
  impl_->windows.insert_or_assign(spec.label, std::move(w));
  if (auto built = raw->build(); !built) {
    impl_->windows.erase(spec.label);
    return std::unexpected(built.error());
  }
  return raw;
}

Window* GtkBackend::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
  GdkDisplay* d = gdk_display_get_default();
  std::vector<Monitor> out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i), impl_->work_areas));
  return out;
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
  auto all = monitors();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all) {
    if (m.position.x <= 0 && m.position.y <= 0 && m.position.x + static_cast<std::int64_t>(m.size.width) > 0 &&
        m.position.y + static_cast<std::int64_t>(m.size.height) > 0) {
      return std::optional<Monitor>(m);
    }
  }
  return std::optional<Monitor>();
}

Result<PhysicalPosition> GtkBackend::cursor_position() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("no pointer"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PhysicalPosition{x, y};
}

void GtkBackend::deliver(const std::string& label, std::string_view event, std::string_view payload) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  // One function body for every event, the event and its JSON text passed as arguments. A script
  // of its own for each event had the engine compile every payload as code and keep it in its
  // code cache: a bare page given 20,000 such events grew by 76 MiB and kept growing, and given
  // them through one body it levelled off.
  static constexpr const char* kBody = "window.__VL_IPC_DISPATCH__ && window.__VL_IPC_DISPATCH__(event, JSON.parse(payload));";
  const std::string event_text(event);
  std::string payload_text(payload);
  // A GVariant string must be UTF-8: a stray byte becomes U+FFFD instead of costing the event.
  if (!g_utf8_validate(payload_text.data(), static_cast<gssize>(payload_text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(payload_text.data(), static_cast<gssize>(payload_text.size()));
    payload_text = valid;
    g_free(valid);
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "event", g_variant_new_string(event_text.c_str()));
  g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload_text.c_str()));
  webkit_web_view_call_async_javascript_function(it->second->view(), kBody, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

int GtkBackend::run() {
  impl_->quitting = false;
  gtk_main();
  return impl_->exit_code;
}

void GtkBackend::quit(int code) {
  post([impl = impl_.get(), code] {
    if (impl->quitting) return;
    impl->quitting = true;
    impl->exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

Result<void> GtkBackend::open_uri(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::unexpected(error_text(error, "cannot open the link"));
  return {};
}

void GtkBackend::evaluate(const std::string& label, const std::string& script,
                          std::move_only_function<void(Result<std::string>)> done) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) {
    if (done) done(std::unexpected(std::string("no such window")));
    return;
  }
  auto* holder = done ? new std::move_only_function<void(Result<std::string>)>(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      it->second->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      holder ? +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* fn = static_cast<std::move_only_function<void(Result<std::string>)>*>(p);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!v) {
          (*fn)(std::unexpected(error_text(error, "script failed")));
        } else {
          char* s = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          (*fn)(std::string(s ? s : "undefined"));
          g_free(s);
          g_object_unref(v);
        }
        delete fn;
      }
             : nullptr,
      holder);
}

bool GtkBackend::loaded(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second->loaded;
}

void GtkBackend::end_page_process(const std::string& label) {
  if (auto it = impl_->windows.find(label); it != impl_->windows.end()) webkit_web_view_terminate_web_process(it->second->view());
}

std::chrono::milliseconds reload_delay(int quick_ends) {
  if (quick_ends <= 0) return std::chrono::milliseconds(0);
  constexpr std::chrono::milliseconds kMost{60'000};
  const int doublings = std::min(quick_ends - 1, 6);
  return std::min(std::chrono::milliseconds(1000LL << doublings), kMost);
}

bool GtkBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A periodic wake-up lets the deadline be seen while nothing else happens.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

void GtkBackend::capture(const std::string& label, std::move_only_function<void(Result<Pixels>)> done) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) {
    done(std::unexpected(std::string("no such window")));
    return;
  }
  using Done = std::move_only_function<void(Result<Pixels>)>;
  webkit_web_view_get_snapshot(
      it->second->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Done> fn(static_cast<Done*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          (*fn)(std::unexpected(error_text(error, "the page could not be drawn")));
          return;
        }
        cairo_surface_flush(surface);
        Pixels px;
        px.width = cairo_image_surface_get_width(surface);
        px.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        px.rgb.reserve(static_cast<std::size_t>(px.width) * static_cast<std::size_t>(px.height) * 3);
        for (int y = 0; data && y < px.height; ++y) {
          const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
          for (int x = 0; x < px.width; ++x) {
            std::uint32_t argb = row[x];
            px.rgb.insert(px.rgb.end(), {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                         static_cast<std::uint8_t>(argb)});
          }
        }
        cairo_surface_destroy(surface);
        (*fn)(std::move(px));
      },
      new Done(std::move(done)));
}

Result<void> save_png(const GtkBackend::Pixels& pixels, const std::string& path) {
  GBytes* bytes = g_bytes_new(pixels.rgb.data(), pixels.rgb.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, pixels.width, pixels.height, pixels.width * 3);
  g_bytes_unref(bytes);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", &error, nullptr);
  g_object_unref(pb);
  if (!ok) return std::unexpected(error_text(error, "cannot write the picture"));
  return {};
}

}  // namespace vl::shell::gtk
