#include "vl/e2e/steps.hpp"

#include <thread>

namespace vl::e2e {

std::string quoted(std::string_view text) {
  std::string js = "'";
  for (char c : text) js += c == '\'' ? std::string("\\'") : std::string(1, c);
  return js + "'";
}

Result<> fill_checked(Program& p, const Role& field, std::string_view text) {
  const std::string holds = "document.activeElement?.value === " + quoted(text);
  for (int attempt = 0;; ++attempt) {
    if (auto r = p.fill(kMain, field, text); !r) return r;
    for (int i = 0; i < 30; ++i) {
      auto v = p.eval(kMain, holds);
      if (v && *v == "true") return {};
      std::this_thread::sleep_for(100ms);
    }
    if (attempt == 2) return std::unexpected("the field \"" + field.name + "\" does not hold \"" + std::string(text) + "\"");
  }
}

Result<> enter_code(Program& p, std::string_view code) {
  Result<> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool typed = p.fill(kMain, Role{"textbox", "Code"}, code, attempt == 0 ? 30s : 10s).has_value();
    if ((r = p.wait_for(kMain, Text{"Step 1 of 4"}, typed ? 20s : 60s))) return r;
  }
  return r;
}

Result<> sign_in(Program& p, StandIn& service, const Student& who) {
  const std::size_t sent = service.outbox().size();
  Result<> r;
  if (!(r = p.wait_for(kMain, Role{"button", "Email me a code"}))) return r;
  if (!(r = fill_checked(p, Role{"textbox", "Email"}, who.email))) return r;
  if (!(r = p.click(kMain, Role{"checkbox", "13 or older", false}))) return r;
  if (!(r = p.click(kMain, Role{"button", "Email me a code"}))) return r;
  auto mail = service.wait_for_mail(who.email, sent);
  if (!mail) return std::unexpected(mail.error());
  if (!(r = enter_code(p, mail->code))) return r;
  if (!(r = fill_checked(p, Role{"textbox", "What do professors call you?"}, who.name))) return r;
  if (!(r = p.click(kMain, Role{"button", "Continue"}))) return r;
  if (!(r = p.click(kMain, Role{"button", "Not now"}))) return r;
  if (!(r = p.wait_for(kMain, Text{"Step 3 of 4"}))) return r;
  if (!(r = p.click(kMain, Role{"button", "Skip"}))) return r;
  if (!(r = p.click(kMain, Role{"button", "Go to my class"}))) return r;
  return p.wait_for(kMain, Role{"button", who.name + ": account and Settings"});
}

}  // namespace vl::e2e
