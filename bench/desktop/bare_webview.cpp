// The desktop benchmarks' peer: a bare GTK window with a WebKitGTK view on a static page. Writes
// "loaded" on its standard output once the page has loaded, then runs until it is ended.
//
// With --changing it is the island paint benchmark's peer: a 480 × 320 window whose page turns
// from white to magenta on SIGUSR1 and back on the next one, and writes "drawn <ms>" (the wall
// clock, in ms since the epoch) from the first frame after each change.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("loaded");
  std::fflush(stdout);
}

void on_drawn(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* ms = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("drawn %s\n", ms);
  std::fflush(stdout);
  g_free(ms);
}

gboolean on_change(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "change()", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return G_SOURCE_CONTINUE;
}

constexpr const char* kStatic =
    "<!doctype html><html><body style=\"font-family: sans-serif\"><h1>A static page</h1>"
    "<p>Nothing on this page moves.</p></body></html>";

// The change is noted as the island's page notes its card: the time at the first animation frame
// after the document changed.
constexpr const char* kChanging =
    "<!doctype html><html><head><style>html { background: #fff; } html.on { background: #f0f; }"
    " body { margin: 0; padding: 8px; font: 16px sans-serif; }</style></head>"
    "<body><p id=\"words\">A page that changes when asked.</p><script>"
    "let turns = 0;"
    "function change() {"
    "  document.documentElement.classList.toggle('on');"
    "  document.getElementById('words').textContent = 'Changed ' + (++turns) + ' times.';"
    "  requestAnimationFrame(() => window.webkit.messageHandlers.drawn.postMessage(String(Date.now())));"
    "}</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool changing = argc > 1 && std::strcmp(argv[1], "--changing") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  if (changing) {
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    // Down in the screen's left corner, clear of the island at the top.
    gtk_window_move(GTK_WINDOW(window), 40, 600);
    webkit_user_content_manager_register_script_message_handler(manager, "drawn");
    g_signal_connect(manager, "script-message-received::drawn", G_CALLBACK(on_drawn), nullptr);
    g_unix_signal_add(SIGUSR1, on_change, view);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), changing ? kChanging : kStatic, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
