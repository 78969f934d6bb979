// velmora-snapshot <file.png>: starts the program as `velmora` does, waits for the main page, shows
// the main window as its page does once it is ready, and writes a picture of the window to the file.
// A development tool for `make run` on a machine without a display; the program itself writes no file.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "vl/app/main_window.hpp"
#include "vl/app/run.hpp"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  std::shared_ptr<int> first = std::make_shared<int>(0);  // see webkit.cmake
  first.reset();
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-snapshot <file.png>\n");
    return 2;
  }
  vl::shell::gtk::GtkBackend* gtk = nullptr;
  auto app = vl::app::start(&gtk);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  if (!gtk->run_until([&] { return gtk->loaded("main"); }, 60s)) {
    std::fprintf(stderr, "the main page did not load\n");
    return 1;
  }
  if (auto shown = vl::app::show_main(*app); !shown) {
    std::fprintf(stderr, "%s\n", shown.error().c_str());
    return 1;
  }
  // The page paints a moment after it has loaded; take pictures until one shows more than a blank.
  std::optional<vl::shell::gtk::GtkBackend::Pixels> picture;
  gtk->run_until(
      [&] {
        std::optional<vl::shell::Result<vl::shell::gtk::GtkBackend::Pixels>> shot;
        gtk->capture("main", [&](auto px) { shot = std::move(px); });
        gtk->run_until([&] { return shot.has_value(); }, 10s);
        if (!shot || !*shot) return false;
        picture = std::move(**shot);
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 2 < picture->rgb.size() && colours.size() < 2; i += 3) {
          colours.insert(static_cast<std::uint32_t>(picture->rgb[i] << 16 | picture->rgb[i + 1] << 8 | picture->rgb[i + 2]));
        }
        return colours.size() >= 2;
      },
      20s);
  if (!picture) {
    std::fprintf(stderr, "no picture of the main window\n");
    return 1;
  }
  if (auto saved = vl::shell::gtk::save_png(*picture, argv[1]); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  app->shutdown();
  return 0;
}
