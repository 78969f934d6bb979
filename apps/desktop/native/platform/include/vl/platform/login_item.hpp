#pragma once
// Starting the program when the user logs in: one entry in the system's list of programs started
// at login, under the program's own name, running the program's current path without arguments.
// The system's list is the only record of the choice.
//
// Threading: any thread, one call at a time; calls touch the system's list directly and are short.
// Errors are the operating system's text.

#include <expected>
#include <string>

namespace vl::platform {

class LoginItem {
 public:
  template <class T>
  using Result = std::expected<T, std::string>;

  virtual ~LoginItem() = default;
  // True when the entry is there, enabled, and runs this program where it is now.
  virtual Result<bool> enabled() = 0;
  // Writes the entry afresh (which also enables one the user disabled).
  virtual Result<void> enable() = 0;
  // Removes the entry; an entry that is not there counts as removed.
  virtual Result<void> disable() = 0;
};

}  // namespace vl::platform
