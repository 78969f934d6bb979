#pragma once
// Full Unicode lowercasing from the tables in case_table.inc, for the systems whose own calls map
// only one code point to one and know no final sigma.

#include <string>
#include <string_view>

namespace vl::sys::detail {

std::string lowercase_by_table(std::string_view utf8);

}  // namespace vl::sys::detail
