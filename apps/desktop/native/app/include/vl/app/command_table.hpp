#pragma once
// The program's page commands: one row each, in the order the pages' bridge lists them. A body
// that belongs to another part of the program is connected by filling its row.

#include <span>

#include "vl/app/command.hpp"

namespace vl::app {

std::span<const Command> command_table();

}  // namespace vl::app
