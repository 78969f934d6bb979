// A lecture recorded in the real program under Xvfb with a window manager, against the stand-in
// service: the student signs in and presses record on a class; the private PulseAudio daemon's
// microphone tone is recorded, encoded and streamed to the stand-in's live session, which plays a
// quick scripted lecture as the audio reaches it. Its words show on the island and in the live
// view, the name card opens the island's panel, "Catch me up" answers there, and the stop opens the
// review. Then the same with "Freeze screen" chosen, on a video-call class that records the
// computer's sound: the name card covers the monitor with the freeze view instead. And the class's
// end, as the service announces it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opusfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace vl::e2e {
namespace {

namespace fs = std::filesystem;

// What the stand-in's quick lecture says first, what the student says last (the island keeps it
// above the professor's newest words once it is said), and the answer to the student's name.
constexpr const char* kFirstLine = "Good morning. Today we look at eigenvalues and why they matter.";
constexpr const char* kStudentLine = "Does every matrix have real eigenvalues?";
constexpr const char* kNameAnswer = "It is the eigenvalue λ: Av = λv.";

// A POST to the stand-in's REST API with its development token, as the service would already know
// something; the answer's status (0 when it could not be sent).
int post(const std::string& origin, const std::string& path, const std::string& body) {
  const int port = std::atoi(origin.substr(origin.rfind(':') + 1).c_str());
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer dev:phase-0-student\r\n"
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char head[64] = {};
      if (read(fd, head, sizeof head - 1) > 12) status = std::atoi(head + 9);
    }
  }
  close(fd);
  return status;
}

// The audio a session connection streamed, decoded at 48 kHz.
std::vector<float> decode(const fs::path& file) {
  std::vector<float> samples;
  int error = 0;
  OggOpusFile* of = op_open_file(file.c_str(), &error);
  if (!of) return samples;
  std::vector<float> buffer(5760);
  for (int n; (n = op_read_float(of, buffer.data(), static_cast<int>(buffer.size()), nullptr)) > 0;) {
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + n);
  }
  op_free(of);
  return samples;
}

// The power of samples [from, to) at one frequency.
double power_at(const std::vector<float>& samples, std::size_t from, std::size_t to, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
    const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// Where the loudest `length` samples begin, in steps of 0.1 s. The stream's timeline starts when
// the recording does; on a loaded machine the microphone's first samples can come seconds later,
// and the chunks that came due meanwhile are silent.
std::size_t loudest(const std::vector<float>& samples, std::size_t length) {
  constexpr std::size_t kStep = 4800;
  // energy[k]: the sum of squares of the first k steps.
  std::vector<double> energy((samples.size() + kStep - 1) / kStep + 1, 0.0);
  for (std::size_t i = 0; i < samples.size(); ++i) energy[i / kStep + 1] += double{samples[i]} * samples[i];
  for (std::size_t k = 1; k < energy.size(); ++k) energy[k] += energy[k - 1];
  const std::size_t steps = length / kStep;
  std::size_t best = 0;
  for (std::size_t k = 0; k + steps < energy.size(); ++k) {
    if (energy[k + steps] - energy[k] > energy[best + steps] - energy[best]) best = k;
  }
  return best * kStep;
}

// The one audio stream the stand-in kept for the newest session.
fs::path newest_stream(const fs::path& folder, std::size_t sessions_before) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  return files.size() > sessions_before ? files.back() : fs::path{};
}

// The journal's lines of the live sessions, without the audio's acknowledgements.
std::string live_lines(const std::string& journal) {
  std::string out;
  for (std::size_t at = 0, end; at < journal.size(); at = end + 1) {
    end = journal.find('\n', at);
    if (end == std::string::npos) end = journal.size();
    const std::string line = journal.substr(at, end - at);
    if (line.starts_with(R"({"live":)") && line.find(R"("type":"ack")") == std::string::npos) out += line.substr(0, 300) + "\n";
  }
  return out;
}

std::size_t count_in(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The stand-in's journal once it holds `part` `n` times, or as it stands after `limit`. A page can
// change before the stand-in has written what it heard or answered: the island puts a prompt away
// as its button is pressed, before the command has gone out, and shows a message the program took
// before the stand-in has written that it sent it. On a loaded machine the stand-in can be held
// between those writes for longer than a test takes to read the journal twice.
std::string journal_holding(const StandIn& service, const std::string& part, std::size_t n = 1, Millis limit = 10s) {
  std::string journal = service.journal();
  for (const auto until = std::chrono::steady_clock::now() + limit;
       count_in(journal, part) < n && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    journal = service.journal();
  }
  return journal;
}

// The web processes under the program (its pages' processes).
std::size_t web_processes(pid_t program) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // parent and name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read (ESRCH): it is gone.
    std::string text;
    try {
      std::ifstream in(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;
    }
    const auto open = text.find('('), close = text.rfind(')');
    int parent = 0;
    char state = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
      continue;
    }
    all[std::stoi(pid)] = {parent, text.substr(open + 1, close - open - 1)};
  }
  std::size_t n = 0;
  for (const auto& [pid, about] : all) {
    bool under = false;
    for (pid_t up = about.first; up > 1 && !under; up = all.contains(up) ? all[up].first : 0) under = up == program;
    if (under && about.second.starts_with("WebKitWebProces")) ++n;
  }
  return n;
}

TEST(LiveLecture, RecordsTheRoomThenAVideoCallWithTheFreezeView) {
  LectureDesktop lab;
  char folder_name[] = "/tmp/vl-e2e-audio.XXXXXX";
  ASSERT_NE(mkdtemp(folder_name), nullptr);
  const fs::path audio = folder_name;
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove{audio};

  // Before the program starts, the computer's sound plays a tone of its own (660 Hz), so the video
  // call's stream is told apart from the microphone's 440 Hz, and the service knows the call's class.
  const auto before = [&lab](Desktop& d) -> Result<> {
    if (!lab.pulse.pactl({"load-module", "module-sine", "sink=speakers", "frequency=660"})) {
      return std::unexpected(std::string("the computer's sound plays no tone"));
    }
    const int status = post(d.stand_in().origin(), "/v1/classes", R"({"name":"Seminar on a call","venue":"video-call","schedule":null})");
    if (status != 200) return std::unexpected("the stand-in answered " + std::to_string(status) + " to the call's class");
    return {};
  };
  Result<> r;
  ASSERT_TRUE(r = start_lecture_desktop(lab, {.window_manager = true,
                                              .stand_in_environment = {"VL_STAND_IN_LECTURE=quick", "VL_STAND_IN_AUDIO=" + audio.string()}},
                                        Student{"ada@school.test", "Ada"}, before)) << r.error();
  Desktop& desk = lab.desk();
  StandIn& service = desk.stand_in();
  Program& p = lab.program();
  // The panel's stop shows once it is open during a lecture.
  const Role stop_the_lecture{"button", "Stop the lecture"};

  // The room: record the class that meets in the room.
  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  // The name card pops the panel open, with what was heard.
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 60s)) << r.error() << "\nthe live sessions did:\n" << live_lines(service.journal());
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"Your name"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"You got it"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMascot, desk.shot_path("1-island-name-card"))) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss the card"})) << r.error();
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{kNameAnswer})) << r.error();

  // The last words on the island, and Catch me up from its panel.
  ASSERT_TRUE(r = open_lecture_panel(p, stop_the_lecture)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kStudentLine})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMascot, desk.shot_path("2-island-last-words"))) << r.error();
  ASSERT_TRUE(r = open_lecture_panel(p, stop_the_lecture)) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Catch me up"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Dismiss Catch me up"}, 30s)) << r.error() << "\nthe live sessions did:\n"
                                                                                   << live_lines(service.journal());
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"Now:"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMascot, desk.shot_path("2-island-catch-up"))) << r.error();

  // The whole transcript in the main window.
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Open"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{kFirstLine})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{kStudentLine})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-live-view"))) << r.error();

  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << "the stop opens the review: " << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot, false)) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-review"))) << r.error();
  // What the service wrote once the lecture ended: the notes, the slides shown during it lined up
  // with what was said, and the transcript.
  ASSERT_TRUE(r = p.click(kMain, Role{"tab", "Notes", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", "Eigenvectors keep their direction"}, 60s)) << "the review has notes: " << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-review-notes"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"tab", "Slides", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Next: Eigenvectors"})) << "the review has the slides shown: " << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-review-slides"))) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"tab", "Transcript", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{kFirstLine})) << r.error();
  // Each idea of the notes heads a part of the transcript.
  for (const char* part : {"Eigenvectors keep their direction", "The characteristic polynomial", "Rotations have no real eigenvalues"}) {
    ASSERT_TRUE(r = p.wait_for(kMain, Role{"heading", part})) << r.error();
  }
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("4-review-transcript"))) << r.error();

  const std::size_t room_streams = 1;
  const fs::path room = newest_stream(audio, 0);
  ASSERT_FALSE(room.empty()) << "no audio reached the stand-in";
  {
    const auto samples = decode(room);
    ASSERT_GT(samples.size(), 48000u * 3) << "at least three seconds of audio were streamed";
    const std::size_t from = loudest(samples, 48000 * 5 / 2), to = from + 48000 * 5 / 2;
    const double mic = power_at(samples, from, to, 440);
    EXPECT_GT(mic, 20 * power_at(samples, from, to, 660)) << "the room recording holds the microphone's tone";
    EXPECT_GT(mic, 20 * power_at(samples, from, to, 300));
  }

  // Freeze screen for the name, then the class on a call.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Home"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"navigation", "Choose a class"})) << r.error();
  ASSERT_TRUE(r = p.press("ctrl+comma")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Your name"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"radio", "Freeze screen"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Close"})) << r.error();
  const std::size_t pages_before = web_processes(p.pid());
  const auto call_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(r = start_recording(p, "Seminar on a call")) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kFreeze, true, 60s)) << "the name card freezes the screen: " << r.error() << "\nthe island shows:\n"
                                                    << p.text(kMascot).value_or("(no text)") << "\nthe live sessions did:\n"
                                                    << live_lines(service.journal()) << "\nthe program wrote:\n" << p.log();
  // Its page joins the island page's web process: no process is started while the student waits.
  EXPECT_EQ(web_processes(p.pid()), pages_before) << "the freeze view's page started a web process of its own";
  // The freeze window is built when the card comes: on a loaded machine its page has taken as long
  // to draw as a start's first screen. The card hides 45 s
  // after it came and the window with it, so a page that slow can be gone before "Got it" is
  // pressed; nothing else takes the window away, and never sooner.
  const auto in_freeze = [&](const Target& target, Millis limit) -> Result<> {
    Result<> found;
    for (const auto until = std::chrono::steady_clock::now() + limit;;) {
      if ((found = p.wait_for(kFreeze, target, 1s))) return found;
      if (p.wait_shown(kFreeze, false, 0ms) || std::chrono::steady_clock::now() >= until) return found;
    }
  };
  Result<> froze = in_freeze(Text{kNameAnswer}, kFirstScreen);
  if (froze) froze = in_freeze(Role{"button", "Got it", false}, 30s);
  if (froze) {
    auto size = p.eval(kFreeze, "JSON.stringify([innerWidth, innerHeight])");
    if (!size) {
      froze = std::unexpected(size.error());
    } else {
      EXPECT_EQ(*size, R"("[1600,1000]")") << "the freeze view covers the monitor";
    }
  }
  // The frost grows in after the view, a slice a frame: on a busy machine that takes seconds, and
  // the picture waits for all of it.
  if (froze) {
    froze = std::unexpected(std::string("the frost was not drawn within 30 s"));
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      auto drawn = p.eval(kFreeze, "!!document.querySelector('canvas[data-frost=drawn]')");
      if (drawn && *drawn == "true") {
        froze = {};
        break;
      }
      if (p.wait_shown(kFreeze, false, 0ms)) {
        froze = std::unexpected(std::string("the freeze window went before its frost was drawn"));
        break;
      }
      std::this_thread::sleep_for(250ms);
    }
  }
  if (froze) froze = p.screenshot(kFreeze, desk.shot_path("5-freeze"));
  if (froze) froze = p.click(kFreeze, Role{"button", "Got it", false});
  if (!froze) {
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - call_started);
    ASSERT_TRUE(after >= 45s && p.wait_shown(kFreeze, false, 0ms))
        << froze.error() << " (" << after.count() << " s after the recording started)";
    std::printf("the name card's 45 s were over, %lld s after the recording started, before its freeze view was put away: %s\n",
                static_cast<long long>(after.count()), froze.error().c_str());
  }
  // Put away, the freeze window is hidden or gone.
  ASSERT_TRUE(r = p.wait_shown(kFreeze, false)) << r.error();

  // The call's words on the island (under the name card, which the panel still holds), and the
  // stop from its panel.
  ASSERT_TRUE(r = open_lecture_panel(p, stop_the_lecture)) << r.error();
  if (p.wait_for(kMascot, Role{"button", "Dismiss the card"}, 2s)) {
    ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss the card"})) << r.error();
    // The dismissed card folds the panel: open it again once that has begun.
    ASSERT_TRUE(r = p.wait_gone(kMascot, Role{"button", "Dismiss the card"})) << r.error();
    ASSERT_TRUE(r = open_lecture_panel(p, stop_the_lecture)) << r.error();
  }
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kStudentLine})) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, stop_the_lecture)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"Stop recording?"})) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"tab", "Transcript", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{kStudentLine})) << "the review holds what was said: " << r.error();

  const fs::path call = newest_stream(audio, room_streams);
  ASSERT_FALSE(call.empty() || call == room) << "no audio of the call reached the stand-in";
  {
    // Before the name card opened the answer microphone, only the computer's sound was recorded.
    const auto samples = decode(call);
    ASSERT_GT(samples.size(), 48000u * 3);
    const double computer = power_at(samples, 24000, 48000 * 3, 660);
    EXPECT_GT(computer, 20 * power_at(samples, 24000, 48000 * 3, 440)) << "the call records the computer's sound";
  }

  // What the stand-in's sessions heard: two lectures, each a hello, a stop and no broken rule.
  const std::string journal = service.journal();
  EXPECT_EQ(count_in(journal, R"("received":{"type":"hello")"), 2u);
  EXPECT_EQ(count_in(journal, R"("received":{"type":"catch_up","window_min":5})"), 1u);
  EXPECT_GE(count_in(journal, R"("received":{"type":"card_dismissed")"), 1u);
  EXPECT_EQ(count_in(journal, R"("received":{"type":"stop"})"), 2u);
  EXPECT_EQ(count_in(journal, R"("fault":)"), 0u) << live_lines(journal);

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

// The class's end during a lecture: the service says the class is over, and the island's panel
// opens with the prompt and the minutes left. "Keep going" tells the service so and puts the
// prompt away; asked again, "Stop" ends the lecture as the panel's stop does.
TEST(LiveLecture, ClassOverPromptKeepsGoingThenStops) {
  LectureDesktop lab;
  Result<> r;
  ASSERT_TRUE(r = start_lecture_desktop(lab, {.window_manager = true, .stand_in_environment = {"VL_STAND_IN_LECTURE=quick-over"}},
                                        Student{"ada@school.test", "Ada"})) << r.error();
  Desktop& desk = lab.desk();
  StandIn& service = desk.stand_in();
  Program& p = lab.program();
  const auto sent = [](const std::string& journal, const std::string& what) {
    return count_in(journal, R"("sent":)" + what);
  };

  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  // The name card comes first and would stand in front of the prompt: put it away.
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 60s)) << r.error() << "\nthe live sessions did:\n" << live_lines(service.journal());
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss the card"})) << r.error();
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{kNameAnswer})) << r.error();

  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"Class is over"}, 60s)) << r.error() << "\nthe live sessions did:\n" << live_lines(service.journal());
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"stops by itself in 5 min"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Close the lecture panel, recording"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMascot, desk.shot_path("6-island-class-over"))) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Keep going"})) << r.error();
  // The service asks again five seconds of audio after it heard the student keep going.
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{"Class is over"}, 5s)) << r.error();
  // The stand-in writes what it heard before its answer.
  const std::string kept = journal_holding(service, R"("sent":{"type":"kept_going"})");
  EXPECT_EQ(count_in(kept, R"("received":{"type":"keep_going"})"), 1u);
  EXPECT_EQ(sent(kept, R"({"type":"kept_going"})"), 1u);
  EXPECT_EQ(sent(kept, R"({"type":"class_over")"), 1u);

  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"Class is over"}, 60s)) << r.error() << "\nthe live sessions did:\n" << live_lines(service.journal());
  EXPECT_EQ(sent(journal_holding(service, R"("sent":{"type":"class_over")", 2), R"({"type":"class_over")"), 2u);
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << "the stop opens the review: " << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot, false)) << r.error();
  const std::string journal = journal_holding(service, R"("sent":{"type":"ended","reason":"stopped"})");
  EXPECT_EQ(count_in(journal, R"("received":{"type":"stop"})"), 1u);
  EXPECT_EQ(count_in(journal, R"("sent":{"type":"ended","reason":"stopped"})"), 1u);
  EXPECT_EQ(count_in(journal, R"("fault":)"), 0u) << live_lines(journal);

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
