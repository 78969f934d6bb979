/*
 * Builds the island's window and state at start-up and reads a spot from JSON. setup_island hands
 * the window operations and delays to the managed Island state, then creates the window, hidden,
 * for mascot_show to place and show later.
 */
#include "vl/mascot/setup.hpp"

#include <array>

#include "vl/json/convert.hpp"
#include "vl/mascot/freeze.hpp"

namespace vl::mascot {

namespace {

constexpr std::array<std::string_view, 2> kLooks{"notch", "pill"};

json::Status read_look(json::Value v, Look& out) { return json::read_enum(v, out, kLooks, json::UnitForm::null_only); }

}  // namespace

shell::WindowSpec island_window_spec() {
  shell::WindowSpec spec = build_overlay_window(kMascotLabel, "mascot.html");
  spec.title = "Velmora";
  // Only a starting size: the first full placement resizes the window to its computed rectangle.
  spec.inner_size = {72, 30};
  spec.resizable = false;
  spec.visible = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focused = false;
  spec.focusable = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  return spec;
}

shell::Result<void> setup_island(shell::App& app, std::unique_ptr<platform::WindowOps> ops,
                                 std::unique_ptr<Delays> delays) {
  // Managed before the window is created, so the state is already there once the window exists.
  app.manage<Island>(std::move(ops), std::move(delays));
  auto window = app.create_window(island_window_spec());
  if (!window) return std::unexpected(window.error());
  return {};
}

// Null gives the default spot. An object must carry look, while at and down may be left out.
std::expected<Spot, std::string> read_spot(json::Value value) {
  static constexpr std::array<json::Field<Spot>, 3> kFields{
      json::field<&Spot::look, &read_look>("look", json::Presence::required),
      json::field<&Spot::at>("at", json::Presence::optional),
      json::field<&Spot::down>("down", json::Presence::optional),
  };
  Spot spot;
  if (value.is_null()) return spot;
  if (auto ok = json::read_record(value, spot, "struct Spot", kFields); !ok) return std::unexpected(ok.error());
  return spot;
}

}  // namespace vl::mascot
