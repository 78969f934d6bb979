// The real program under Xvfb against the stand-in service: a student signs in with the code from
// the e-mail, sets up, quits; the next start signs in again from the refresh token the program keeps
// in the desktop's keyring; signing out deletes it, so the start after that asks to sign in.

#include <gtest/gtest.h>

#include <algorithm>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace vl::e2e {
namespace {

std::size_t count(const std::vector<StandInRequest>& requests, std::string_view method, std::string_view target) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const StandInRequest& r) {
    return r.method == method && r.target.starts_with(target);
  }));
}

const Role kSendCode{"button", "Email me a code"};
const Role kHome{"navigation", "Main navigation"};
const Role kAccount{"button", "Ana: account and Settings"};

TEST(SignIn, ByEmailCodeKeptAcrossAStartAndEndedBySigningOut) {
  auto started = start_program();
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  StandIn& service = desk.stand_in();

  {
    Program& p = *started->program;
    auto r = p.wait_for(kMain, kSendCode, kFirstScreen);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("1-signin"))) << r.error();

    ASSERT_TRUE(r = p.fill(kMain, Role{"textbox", "Email"}, "ana@school.test")) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"checkbox", "13 or older", false})) << r.error();
    ASSERT_TRUE(r = p.click(kMain, kSendCode)) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, Text{"Check your email."})) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, Text{"Sent to ana@school.test"})) << r.error();
    auto mail = service.wait_for_mail("ana@school.test");
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_NE(service.log().find("sign-in code for ana@school.test: " + mail->code), std::string::npos);
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("2-code"))) << r.error();

    // The sixth digit signs in by itself.
    ASSERT_TRUE(r = p.fill(kMain, Role{"textbox", "Code"}, mail->code)) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, Text{"Step 1 of 4"})) << r.error();
    ASSERT_TRUE(r = p.fill(kMain, Role{"textbox", "What do professors call you?"}, "Ana")) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"button", "Continue"})) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"button", "Not now"})) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"button", "Skip"})) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"button", "Go to my class"})) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, kHome)) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, kAccount)) << r.error();
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-home"))) << r.error();
    const auto requests = service.requests();
    EXPECT_EQ(count(requests, "POST", "/auth/v1/verify"), 1u);
    EXPECT_EQ(count(requests, "POST", "/auth/v1/token?grant_type=refresh_token"), 0u);

    auto quit = p.quit();
    ASSERT_TRUE(quit) << quit.error();
    EXPECT_EQ(*quit, 0) << p.log();
  }
  started->program.reset();

  const std::size_t before_second = service.requests().size();
  {
    auto launched = desk.launch();
    ASSERT_TRUE(launched) << launched.error();
    Program& p = **launched;
    auto r = p.wait_for(kMain, kHome, kFirstScreen);
    ASSERT_TRUE(r) << "the second start is not signed in: " << r.error();
    ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-second-start"))) << r.error();
    auto requests = service.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before_second));
    EXPECT_EQ(count(requests, "POST", "/auth/v1/token?grant_type=refresh_token"), 1u) << "restored from the kept token";
    EXPECT_EQ(count(requests, "POST", "/auth/v1/verify"), 0u);
    EXPECT_EQ(service.outbox().size(), 1u) << "no new code was sent";

    ASSERT_TRUE(r = p.click(kMain, kAccount)) << r.error();
    ASSERT_TRUE(r = p.click(kMain, Role{"menuitem", "Sign out"})) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, kSendCode)) << r.error();
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("5-signed-out"))) << r.error();
    EXPECT_EQ(count(service.requests(), "POST", "/auth/v1/logout"), 1u);
    auto quit = p.quit();
    ASSERT_TRUE(quit) << quit.error();
    EXPECT_EQ(*quit, 0) << p.log();
  }

  // Signing out deleted the kept token: the third start asks to sign in and refreshes nothing.
  const std::size_t before_third = service.requests().size();
  auto launched = desk.launch();
  ASSERT_TRUE(launched) << launched.error();
  Program& p = **launched;
  auto r = p.wait_for(kMain, kSendCode, kFirstScreen);
  ASSERT_TRUE(r) << r.error();
  auto requests = service.requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before_third));
  EXPECT_EQ(count(requests, "POST", "/auth/v1/token"), 0u);
  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
}

}  // namespace
}  // namespace vl::e2e
