#include "vl/support/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include "vl/support/system.hpp"

namespace {

TEST(NamedThread, KeepsTheFullNameAndGivesTheOsWhatItKeeps) {
  std::string full, os;
  auto t = vl::spawn_named("vl-capture-System", [&] {
    full = vl::current_thread_name();
    os = vl::sys::os_thread_name_of_current();
  });
  t.join();
  EXPECT_EQ(full, "vl-capture-System");
  EXPECT_EQ(os, vl::os_thread_name("vl-capture-System"));
}

TEST(NamedThread, TakesTheStackSizeAskedFor) {
  struct Row {
    std::size_t asked, got;
  };
  // Ascending, and each well under a quarter of the default 8 MiB: glibc may hand a new thread the
  // cached stack of an ended one when it is at most four times the size asked for. None is small
  // either: the sanitizers raise small stacks.
  const std::size_t mib = 1u << 20;
  const auto unit = vl::sys::stack_granularity();
  const Row rows[] = {{mib, mib}, {mib + 1, mib + unit}, {mib * 3 / 2, mib * 3 / 2}};
  for (const auto& row : rows) {
    std::size_t size = 0;
    std::string name;
    std::atomic<std::thread::id> inside{};
    auto t = vl::spawn_named("vl-capture-Mic", row.asked, [&] {
      size = vl::sys::current_stack_size();
      name = vl::current_thread_name();
      inside = std::this_thread::get_id();
    });
    ASSERT_TRUE(t.has_value()) << t.error();
    const auto id = t->get_id();
    t->join();
    EXPECT_FALSE(t->joinable());
    EXPECT_EQ(id, inside.load());
    EXPECT_EQ(name, "vl-capture-Mic");
    EXPECT_EQ(size, row.got) << row.asked;
  }
}

TEST(NamedThread, RegistryKnowsAThreadWithItsOwnStackWhileItRuns) {
  std::promise<void> release;
  auto go = release.get_future().share();
  auto t = vl::spawn_named("vl-capture-System", 2u << 20, [go] { go.wait(); });
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(vl::thread_name(t->get_id()), "vl-capture-System");
  release.set_value();
  vl::Thread moved = std::move(*t);
  EXPECT_TRUE(moved.joinable());
  moved.join();
  EXPECT_EQ(moved.get_id(), std::thread::id());
}

TEST(NamedThread, AnImpossibleStackIsTheOsError) {
  auto t = vl::spawn_named("vl-huge", std::numeric_limits<std::size_t>::max() / 2, [] {});
  ASSERT_FALSE(t.has_value());
  EXPECT_FALSE(t.error().empty());
}

// The program ends with exit() while named threads (capture, the session, the command pool) may
// still start or end: the registry of names must outlive the static objects that exit() destroys.
TEST(NamedThread, EndsWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Made before the registry, so exit() destroys it after the registry: then it lets the
        // thread end and waits for it.
        struct EndsLast {
          std::atomic<bool> go{false};
          std::thread thread;
          ~EndsLast() {
            go = true;
            thread.join();
          }
        };
        static EndsLast last;
        std::promise<void> named;
        last.thread = vl::spawn_named("vl-late", [&named] {
          named.set_value();
          while (!last.go) std::this_thread::yield();
        });
        named.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NamedThread, NameCutsOnlyAtCharacterBoundaries) {
  struct Row {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  for (const auto& r : std::vector<Row>{
           {"vl-pipeline", 15, "vl-pipeline"},
           {"vl-recorder-stop", 15, "vl-recorder-sto"},
           {"vl-aaaaaaaaaaa\xC3\xA9", 15, "vl-aaaaaaaaaaa"},  // é would straddle byte 15
           {"vl-recorder-stop", 0, "vl-recorder-stop"},
       }) {
    EXPECT_EQ(vl::cut_name(r.in, r.limit), r.out) << r.in;
  }
  EXPECT_EQ(vl::os_thread_name("vl-recorder-stop"), vl::cut_name("vl-recorder-stop", vl::sys::thread_name_limit()));
}

}  // namespace
