// Materials imported in the real program under Xvfb (its own webview), against the stand-in
// service: the student opens the slides picker of a class and drops a text PDF, a PowerPoint file
// and a Word document on it, the way a file manager's drag hands them over. The page reads each
// file itself (PDF.js on the page's thread, the Office readers over the unzipped XML) and sends only
// the words; the test reads what the stand-in received.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/testing/spawn.hpp"

namespace vl::e2e {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the file on the slides picker's dialog: a drag carrying it, as from a file manager.
Result<std::string> drop(Program& p, const fs::path& file, const std::string& type) {
  const std::string script =
      "(() => { const dialog = document.querySelector('[role=dialog]'); if (!dialog) return 'no dialog';"
      " const bytes = Uint8Array.from(atob('" + base64(read_file(file)) + "'), (c) => c.charCodeAt(0));"
      " const data = new DataTransfer(); data.items.add(new File([bytes], '" + file.filename().string() + "', { type: '" + type + "' }));"
      " for (const kind of ['dragenter', 'dragover', 'drop'])"
      "   dialog.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));"
      " return 'dropped'; })()";
  return p.eval(kMain, script);
}

std::vector<std::string> materials_sent(const StandIn& service) {
  std::vector<std::string> bodies;
  for (const auto& r : service.requests())
    if (r.method == "POST" && r.target == "/v1/materials") bodies.push_back(r.body);
  return bodies;
}

// The first material sent after the first `after`, within the limit.
Result<std::string> wait_for_material(const StandIn& service, std::size_t after, Millis limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto bodies = materials_sent(service);
    if (bodies.size() > after) return bodies[after];
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("no material reached the stand-in");
    std::this_thread::sleep_for(200ms);
  }
}

TEST(Materials, APdfAPresentationAndADocumentDroppedOnTheSlidesPickerAreReadInThePage) {
  auto started = Desktop::start();
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = **started;
  StandIn& service = desk.stand_in();

  // The files, written by the pages' own test writers.
  const fs::path files = desk.folder() / "files";
  fs::create_directories(files);
  const fs::path web = VL_E2E_WEB_DIR;
  const fs::path log = desk.folder() / "write-files.log";
  const pid_t writer = testing::spawn({(web / "node_modules/.bin/vite-node").string(), "--root", web.string(),
                                       (web / "tests/support/materials/write-files.ts").string(), files.string()},
                                      {}, {.log = log});
  ASSERT_TRUE(writer > 0 && testing::succeeded(writer)) << read_file(log);

  auto launched = desk.launch();
  ASSERT_TRUE(launched) << launched.error();
  Program& p = **launched;
  auto r = p.wait_shown(kMain);
  ASSERT_TRUE(r) << r.error();

  // Signs in by e-mail code and skips through the setup.
  const auto fill = [&](const Role& field, const std::string& text) -> Result<> {
    for (int i = 0;; ++i) {
      if (auto filled = p.fill(kMain, field, text); !filled) return filled;
      Result<std::string> value;
      for (int look = 0; look < 50; ++look) {
        value = p.eval(kMain, "document.activeElement && document.activeElement.value");
        if (!value) return std::unexpected(value.error());
        if (*value == "\"" + text + "\"") return {};
        std::this_thread::sleep_for(100ms);
      }
      if (i == 4) return std::unexpected("the field holds " + *value + ", not " + text);
    }
  };
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Email me a code"})) << r.error();
  ASSERT_TRUE(r = fill(Role{"textbox", "Email"}, "ada@school.test")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"checkbox", "13 or older", false})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Email me a code"})) << r.error();
  auto mail = service.wait_for_mail("ada@school.test");
  ASSERT_TRUE(mail) << mail.error();
  ASSERT_TRUE(r = enter_code(p, mail->code)) << r.error();
  ASSERT_TRUE(r = fill(Role{"textbox", "What do professors call you?"}, "Ada")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Continue"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Not now"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Skip"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Go to my class"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"navigation", "Main navigation"})) << r.error();

  // The class's slides picker.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Classes"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Linear Algebra", false})) << r.error();
  const bool fresh = static_cast<bool>(p.wait_for(kMain, Role{"button", "Add slides"}, 5s));
  ASSERT_TRUE(r = p.click(kMain, fresh ? Role{"button", "Add slides"} : Role{"button", "Today’s slides", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"dialog", "Today’s slides"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Drop a file"})) << r.error();

  struct Case {
    const char* file;
    const char* type;
    std::vector<std::string> holds;
  };
  const Case cases[] = {
      {"problem-set-3.pdf", "application/pdf",
       {R"("kind":"pdf")", R"("title":"problem-set-3")", "Find the eigenvalues of A.", "Hint: the trace is the sum."}},
      {"Week 5 - Eigenvalues.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       {R"("kind":"slides")", R"("title":"Eigenvalues")", "A x = λ x", "Start from the definition."}},
      {"Reading notes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       {R"("kind":"document")", R"("title":"Diagonal matrices")", "A diagonal matrix has its eigenvalues on the diagonal.",
        "diag(2, 3) | 2 and 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::size_t before = materials_sent(service).size();
    auto dropped = drop(p, files / c.file, c.type);
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_EQ(*dropped, "\"dropped\"");
    auto sent = wait_for_material(service, before);
    ASSERT_TRUE(sent) << sent.error() << "\nthe page shows:\n" << p.text(kMain).value_or("");
    for (const auto& text : c.holds) EXPECT_NE(sent->find(text), std::string::npos) << text << " in " << *sent;
    // The picker is ready for the next file once this one is in.
    ASSERT_TRUE(r = p.wait_for(kMain, Text{"Drop a file"})) << r.error();
  }
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("materials-imported"))) << r.error();
}

}  // namespace
}  // namespace vl::e2e
