#pragma once
// What the program's setup hook does for the island: manages its state and builds its window,
// hidden, and what the island's commands read from their arguments.
//
// Threading: setup_island runs on the main thread before the event loop handles events.

#include <expected>
#include <memory>
#include <string>

#include "vl/json/value.hpp"
#include "vl/mascot/island.hpp"

namespace vl::mascot {

// The island window as setup builds it.
shell::WindowSpec island_window_spec();

// Manages the island's state (kept when already managed) and creates the island window. The error
// is the window's creation error.
shell::Result<void> setup_island(shell::App& app, std::unique_ptr<platform::WindowOps> ops,
                                 std::unique_ptr<Delays> delays);

// `spot` of mascot_show: an object with `look` and optional `at` and `down`, or an array of one to
// three of them.
std::expected<Spot, std::string> read_spot(json::Value value);

}  // namespace vl::mascot
