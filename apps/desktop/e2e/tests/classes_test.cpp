// The first task of a new student in the real program under Xvfb with openbox, against the
// stand-in service: sign in with the e-mail code, walk the four setup steps, then add a class with
// its weekly times typed on the keyboard into the schedule's time fields, and change its end time
// the way a 12-hour clock writes it. Pictures of each screen go to the test's shot folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace vl::e2e {
namespace {

const Role kAccount{"button", "Ana: account and Settings"};

// What a labelled field of the page holds, as JSON text.
std::string field_value(Program& p, std::string_view label) {
  return value_of(p, "[...document.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(" +
                         quoted(label) + "))?.querySelector('input')?.value ?? null");
}

// The last request's body of `method` on a path starting with `target`, or empty.
std::string last_body(const StandIn& service, std::string_view method, std::string_view target) {
  const auto requests = service.requests();
  auto found = std::find_if(requests.rbegin(), requests.rend(), [&](const StandInRequest& r) {
    return r.method == method && r.target.starts_with(target);
  });
  return found == requests.rend() ? std::string() : found->body;
}

TEST(Classes, ANewStudentSetsUpAndAddsAClassWithItsTimesTyped) {
  DesktopOptions options;
  options.window_manager = true;
  auto started = start_program(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  StandIn& service = desk.stand_in();
  Program& p = *started->program;

  auto r = p.wait_for(kMain, Role{"button", "Email me a code"}, kFirstScreen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("1-signin"))) << r.error();
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Email"}, "ana@school.test")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"checkbox", "13 or older", false})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Email me a code"})) << r.error();
  auto mail = service.wait_for_mail("ana@school.test");
  ASSERT_TRUE(mail) << mail.error();
  ASSERT_TRUE(r = enter_code(p, mail->code)) << r.error();

  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "What do professors call you?"}, "Ana")) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Ana, what do you think?"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("2-setup-name"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Continue"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Step 2 of 4"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-setup-hearing"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Not now"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Step 3 of 4"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-setup-classes"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Skip"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"See you in class, Ana."})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("5-setup-ready"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Go to my class"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, kAccount)) << r.error();

  // The add form, by keyboard: the name, two days, and the times typed over the defaults.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Add a class"})) << r.error();
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Class Required", false}, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Mon"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Wed"})) << r.error();
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Starts"}, "14:00")) << r.error();
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Ends"}, "15:30")) << r.error();
  ASSERT_TRUE(r = p.press("Tab")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Text{"Semester dates"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"textbox", "First day of the semester"})) << r.error();
  // Unset semester days show empty: nothing painted into them.
  EXPECT_EQ(field_value(p, "First day of the semester"), "\"\"");
  EXPECT_EQ(field_value(p, "Last day of the semester"), "\"\"");
  EXPECT_EQ(value_of(p, "document.body.innerText.includes('Pick when it starts and ends.')"), "false");
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("6-add-class"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Add class"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"When it meets: Mon, Wed · 14:00–15:30."})) << r.error();
  const std::string added = last_body(service, "POST", "/v1/classes");
  EXPECT_NE(added.find(R"("start":"14:00")"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("end":"15:30")"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("semester_start":null)"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("semester_end":null)"), std::string::npos) << added;
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("7-class-added"))) << r.error();

  // The cover's schedule form: the end as a 12-hour clock writes it.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Change"})) << r.error();
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Ends"}, "4:45 PM")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Save"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"When it meets: Mon, Wed · 14:00–16:45."})) << r.error();
  const std::string changed = last_body(service, "PUT", "/v1/classes/");
  EXPECT_NE(changed.find(R"("end":"16:45")"), std::string::npos) << changed;

  // The settings, tab by tab.
  ASSERT_TRUE(r = p.press("ctrl+comma")) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"dialog", "Settings"})) << r.error();
  for (const auto& [tab, shot] : {std::pair{"General", "8-settings-general"}, {"Your name", "9-settings-name"},
                                  {"Pill", "10-settings-pill"}, {"School", "11-settings-school"},
                                  {"AI apps", "12-settings-ai-apps"}, {"Account", "13-settings-account"}}) {
    ASSERT_TRUE(r = p.click(kMain, Role{"button", tab})) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", tab})) << r.error();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path(shot))) << r.error();
  }

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
