/*
 * Drives the program's pages through the steps that several end-to-end tests share, from launch
 * and sign-in to recording, the lecture panel and the slides picker. Start-up is layered: the
 * lecture variant needs an answering PulseAudio daemon, then goes through the signed-in start,
 * which goes through the plain one. Steps run strictly in order and hand back the first error they
 * cannot wait out. Page checks run as JavaScript built from strings here, and their answers come
 * back as JSON text.
 */
#include "vl/e2e/steps.hpp"

#include <thread>
#include <utility>

namespace vl::e2e {

// Makes a single-quoted JavaScript literal: it's becomes 'it\'s'. Only apostrophes are escaped, so
// the text must hold no backslash or line break.
std::string quoted(std::string_view text) {
  std::string js = "'";
  for (char c : text) js += c == '\'' ? std::string("\\'") : std::string(1, c);
  return js + "'";
}

// An error comes back in parentheses in place of the value, so a failed comparison in a test
// prints the reason.
std::string value_of(Program& p, std::string_view script) {
  auto v = p.eval(kMain, script);
  return v ? *v : "(" + v.error() + ")";
}

// Fills up to three times, polling after each fill for about 3 s until the focused element holds
// exactly this text. This relies on the fill leaving the focus in the field. A fill that itself
// fails ends the step at once.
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

// A failed fill is not an error here: reaching "Step 1 of 4" alone decides success. When the
// typing failed, the wait is longer (60 s, not 20 s) before the next try.
Result<> enter_code(Program& p, std::string_view code) {
  Result<> r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool typed = p.fill(kMain, Role{"textbox", "Code"}, code, attempt == 0 ? 30s : 10s).has_value();
    if ((r = p.wait_for(kMain, Text{"Step 1 of 4"}, typed ? 20s : 60s))) return r;
  }
  return r;
}

Result<> sign_in(Program& p, StandIn& service, const Student& who) {
  // Counted before the code is requested, so the wait below can tell the new mail from those
  // already sent.
  const std::size_t sent = service.outbox().size();
  Result<> r;
  if (!(r = p.wait_for(kMain, Role{"button", "Email me a code"}, kFirstScreen))) return r;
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

Result<Started> start_program(DesktopOptions options, const BeforeLaunch& before) {
  auto desk = Desktop::start(std::move(options));
  if (!desk) return std::unexpected(desk.error());
  if (before) {
    if (auto r = before(**desk); !r) return std::unexpected(r.error());
  }
  auto program = (*desk)->launch();
  if (!program) return std::unexpected(program.error());
  if (auto r = (*program)->wait_shown(kMain, true, kFirstScreen); !r) return std::unexpected("the main window: " + r.error());
  return Started{std::move(*desk), std::move(*program)};
}

Result<Started> start_signed_in(DesktopOptions options, const Student& who, const BeforeLaunch& before) {
  auto started = start_program(std::move(options), before);
  if (!started) return started;
  if (auto r = sign_in(*started->program, started->desk->stand_in(), who); !r) return std::unexpected(r.error());
  return started;
}

Result<> start_lecture_desktop(LectureDesktop& lab, DesktopOptions options, const Student& who,
                               const BeforeLaunch& before) {
  if (!lab.pulse.running()) return std::unexpected(std::string("no PulseAudio daemon"));
  bool answering = false;
  // A running daemon may not take commands yet: ask up to 100 times, 100 ms apart.
  for (int i = 0; i < 100 && !(answering = lab.pulse.pactl({"info"})); ++i) std::this_thread::sleep_for(100ms);
  if (!answering) return std::unexpected(std::string("the PulseAudio daemon does not answer"));
  // Must be added before the options are moved into the start below.
  options.environment.push_back("PULSE_SERVER=" + lab.pulse.server());
  auto started = start_signed_in(std::move(options), who, before);
  if (!started) return std::unexpected(started.error());
  lab.started = std::move(*started);
  return {};
}

Result<> start_recording(Program& p, std::string_view class_name) {
  if (auto r = p.click(kMain, Role{"button", std::string(class_name), false}); !r) return r;
  return p.click(kMain, Role{"button", "Start recording"});
}

// The strip's button tells the state: it is named "Close…" while the panel is open and "Open…"
// while it is folded. With `also`, that element must show too before the panel counts as open.
Result<> open_lecture_panel(Program& p, const std::optional<Role>& also) {
  const Role open_strip{"button", "Open the lecture panel, recording"};
  const Role close_strip{"button", "Close the lecture panel, recording"};
  for (int i = 0; i < 15; ++i) {
    if (p.wait_for(kMascot, close_strip, 500ms) && (!also || p.wait_for(kMascot, *also, 500ms))) {
      // The pointer brought to the strip opens the panel after a short hover, and a click that
      // reaches the page after that folds it again: open is still open a moment later.
      std::this_thread::sleep_for(700ms);
      if (p.wait_for(kMascot, close_strip, 100ms)) return {};
      continue;
    }
    // The click's result is dropped because the next round looks at the strip again anyway.
    if (p.wait_for(kMascot, open_strip, 500ms)) (void)p.click(kMascot, open_strip, 2s);
    std::this_thread::sleep_for(300ms);
  }
  return p.wait_for(kMascot, close_strip, 1s);
}

Result<> open_slides_picker(Program& p, std::string_view class_name) {
  Result<> r;
  if (!(r = p.click(kMain, Role{"button", "Classes"}))) return r;
  if (!(r = p.click(kMain, Role{"button", std::string(class_name), false}))) return r;
  // Which button shows depends on whether the class already has slides for today; without "Add
  // slides" within 5 s, the other one is taken.
  const bool fresh = static_cast<bool>(p.wait_for(kMain, Role{"button", "Add slides"}, 5s));
  if (!(r = p.click(kMain, fresh ? Role{"button", "Add slides"} : Role{"button", "Today’s slides", false}))) return r;
  if (!(r = p.wait_for(kMain, Role{"dialog", "Today’s slides"}))) return r;
  return p.wait_for(kMain, Text{"Drop a file"});
}

namespace {

// Takes three bytes as 24 bits and writes four 6-bit digits: "Man" gives "TWFu". Empty input gives
// an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Through unsigned char first, or bytes from 0x80 up could turn negative and spoil the
  // neighbouring bits.
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  // One byte left over: "M" (77) gives digits 19 and 16, so "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = at(i) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over: "Ma" gives "TWE=".
    const unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

// Gives a JavaScript expression, not a file: base64 carries any bytes through the script text, and
// the page turns each decoded character back into one byte.
std::string page_file(std::string_view name, std::string_view bytes, std::string_view type) {
  return "new File([Uint8Array.from(atob('" + base64(bytes) + "'), (c) => c.charCodeAt(0))], " + quoted(name) +
         ", { type: " + quoted(type) + " })";
}

// `file` is a JavaScript expression such as page_file gives; `first` is statements run before the
// events, with `dialog` and `data` in scope. The three events share one DataTransfer, as in a real
// drag. Success means the events were dispatched, not that the page accepted the file.
Result<> drop_on_picker(Program& p, std::string_view file, std::string_view first) {
  const std::string script =
      "(() => { const dialog = document.querySelector('[role=dialog]'); if (!dialog) return 'no dialog';"
      " const data = new DataTransfer(); data.items.add(" + std::string(file) + "); " + std::string(first) +
      " for (const kind of ['dragenter', 'dragover', 'drop'])"
      "   dialog.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));"
      " return 'dropped'; })()";
  auto dropped = p.eval(kMain, script);
  if (!dropped) return std::unexpected(dropped.error());
  // The answer is JSON text, so the expected string carries its own quotes.
  if (*dropped != "\"dropped\"") return std::unexpected("the drop: " + *dropped);
  return {};
}

// Matches the whole target, not a prefix, and keeps the order in which the service lists its
// requests.
std::vector<std::string> bodies_sent(const StandIn& service, std::string_view method, std::string_view target) {
  std::vector<std::string> bodies;
  for (const auto& r : service.requests())
    if (r.method == method && r.target == target) bodies.push_back(r.body);
  return bodies;
}

}  // namespace vl::e2e
