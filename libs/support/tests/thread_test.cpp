#include "vl/support/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

TEST(NamedThread, KeepsTheFullNameAndGivesTheOsFifteenBytes) {
  std::string full, os;
  auto t = vl::spawn_named("vl-capture-System", [&] {
    full = vl::current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  t.join();
  EXPECT_EQ(full, "vl-capture-System");
  EXPECT_EQ(os, "vl-capture-Syst");
}

TEST(NamedThread, OsNameCutsOnlyAtCharacterBoundaries) {
  struct Row {
    std::string in, out;
  };
  for (const auto& r : std::vector<Row>{
           {"vl-pipeline", "vl-pipeline"},
           {"vl-recorder-stop", "vl-recorder-sto"},
           {"vl-aaaaaaaaaaa\xC3\xA9", "vl-aaaaaaaaaaa"},  // é would straddle byte 15
       }) {
    EXPECT_EQ(vl::os_thread_name(r.in), r.out) << r.in;
  }
}

}  // namespace
