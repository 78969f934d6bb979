#include <memory>

#include "vl/app/run.hpp"

int main() {
  // The first copy of the shared-pointer release code in the link comes from here (see webkit.cmake).
  std::shared_ptr<int> first = std::make_shared<int>(0);
  first.reset();
  vl::app::run();
}
