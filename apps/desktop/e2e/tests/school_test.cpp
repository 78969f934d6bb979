// The school import of the add-class form in the real program under Xvfb with openbox, against the
// stand-in service: "Connect" opens the pairing page through the program's link opener in the
// desktop's browser (the stand-in browser, which presses "Allow" as a student would); the
// service's answer sends the browser on to the program's "velmora://canvas/done" link, which the
// desktop delivers by starting the program again with it, and the second start hands it to the
// running one. The page hears it, shows the courses found, and adds the ones picked.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace vl::e2e {
namespace {

const Role kAccount{"button", "Ana: account and Settings"};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// How each start of the program on the desktop went (the launcher's VL_E2E_STARTS lines).
std::string starts(const Desktop& desk) {
  std::ifstream in(desk.folder() / "starts.log");
  std::stringstream lines;
  lines << in.rdbuf();
  return "\nthe starts of the program:\n" + lines.str();
}

// Waits until the start that the desktop made with `link` has ended; what it did: "handed over"
// when it ended without running, "ran" when it went on as a second program, or why neither.
std::string link_start_ended(const Desktop& desk, std::string_view link, Millis limit = 120s) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    std::ifstream in(desk.folder() / "starts.log");
    std::string pid;
    bool ran = false;
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      const std::string who = line.substr(0, space), what = line.substr(space + 1);
      if (what == "start " + std::string(link)) pid = who;
      if (who == pid && what == "running") ran = true;
      if (who == pid && what == "ended") return ran ? "ran" : "handed over";
    }
    if (std::chrono::steady_clock::now() >= deadline) return pid.empty() ? "never started" : "still starting";
    std::this_thread::sleep_for(100ms);
  }
}

// Polls the desktop's browser until its last step starts with `step`.
bool browser_reached(const Desktop& desk, std::string_view step, Millis limit = 60s) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    const auto steps = desk.browser_steps();
    if (!steps.empty() && steps.back().starts_with(step)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::vector<StandInRequest> requests_to(const StandIn& service, std::string_view method, std::string_view target) {
  std::vector<StandInRequest> out;
  for (auto& r : service.requests()) {
    if (r.method == method && r.target.starts_with(target)) out.push_back(r);
  }
  return out;
}

TEST(School, TheAddClassFormBringsTheSchoolsCoursesInThroughTheBrowser) {
  DesktopOptions options;
  options.window_manager = true;
  auto started = start_signed_in(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  StandIn& service = desk.stand_in();
  Program& p = *started->program;
  Result<> r;

  // The add form's import offer.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Add a class"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Import"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", "Bring your classes."})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("1-import-connect"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Connect"})) << r.error();

  // The browser reads the pairing page, presses Allow, and hands the done link to the desktop.
  ASSERT_TRUE(browser_reached(desk, "open velmora://canvas/done")) << "the browser did:" << joined(desk.browser_steps())
                                                                   << "\nthe program wrote:\n" << p.log() << starts(desk);
  const auto steps = desk.browser_steps();
  ASSERT_EQ(steps.size(), 3u) << joined(steps);
  EXPECT_TRUE(steps[0].starts_with("GET " + service.origin() + "/pair/")) << steps[0];
  EXPECT_TRUE(steps[0].ends_with(" 200 Connect your school · Velmora stand-in")) << steps[0];
  EXPECT_TRUE(steps[1].starts_with("POST " + service.origin() + "/pair/")) << steps[1];
  EXPECT_TRUE(steps[1].ends_with(" 303 velmora://canvas/done")) << steps[1];
  EXPECT_EQ(steps[2], "open velmora://canvas/done ok");
  // The link's start hands it to the running program and ends; on a loaded machine that start
  // alone has taken 30 s.
  ASSERT_EQ(link_start_ended(desk, "velmora://canvas/done"), "handed over") << starts(desk);

  // The program heard the link: the courses of the school, the current ones ticked.
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", "Found 3 classes."})) << r.error() << "\nthe program wrote:\n" << p.log()
                                                                          << starts(desk);
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Courses found in Canvas"})) << r.error();
  EXPECT_EQ(value_of(p, "[...document.querySelectorAll('input[type=checkbox]')].map((c) => c.getAttribute('aria-label') + '=' + c.checked).join()"),
            "\"Linear Algebra=true,General Chemistry=true,Academic Writing=false\"");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("2-import-found"))) << r.error();

  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Add these"})) << r.error();
  // The two ticked courses became classes: the service received them, and the home has them.
  for (int i = 0; i < 100 && requests_to(service, "POST", "/v1/lms/import").empty(); ++i) std::this_thread::sleep_for(100ms);
  const auto sent = requests_to(service, "POST", "/v1/lms/import");
  ASSERT_EQ(sent.size(), 1u) << service.log();
  const std::string& body = sent[0].body;
  EXPECT_NE(body.find(R"({"lms_id":"c-201","name":"Linear Algebra","venue":"room","class_id":null})"), std::string::npos) << body;
  EXPECT_NE(body.find(R"({"lms_id":"c-110","name":"General Chemistry","venue":"room","class_id":null})"), std::string::npos) << body;
  EXPECT_EQ(body.find("c-090"), std::string::npos) << body;

  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Added"})) << r.error();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-import-added"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Classes"})) << r.error();
  // The import's list names the same courses until the Classes page has replaced it.
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", "Your classes."})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"General Chemistry"})) << r.error();
  EXPECT_EQ(value_of(p, "document.body.innerText.includes('Academic Writing')"), "false");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-classes"))) << r.error();

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
