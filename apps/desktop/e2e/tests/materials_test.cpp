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

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first material sent after the first `after`, within the limit.
Result<std::string> wait_for_material(const StandIn& service, std::size_t after, Millis limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto bodies = bodies_sent(service, "POST", "/v1/materials");
    if (bodies.size() > after) return bodies[after];
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("no material reached the stand-in");
    std::this_thread::sleep_for(200ms);
  }
}

TEST(Materials, APdfAPresentationAndADocumentDroppedOnTheSlidesPickerAreReadInThePage) {
  // The files, written by the pages' own test writers into the desktop's folder.
  const auto write_files = [](Desktop& d) -> Result<> {
    const fs::path web = VL_E2E_WEB_DIR;
    const fs::path log = d.folder() / "write-files.log";
    fs::create_directories(d.folder() / "files");
    const pid_t writer = testing::spawn({(web / "node_modules/.bin/vite-node").string(), "--root", web.string(),
                                         (web / "tests/support/materials/write-files.ts").string(), (d.folder() / "files").string()},
                                        {}, {.log = log});
    if (writer > 0 && testing::succeeded(writer)) return {};
    return std::unexpected("the files were not written:\n" + read_file(log));
  };
  auto started = start_signed_in({}, Student{"ada@school.test", "Ada"}, write_files);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  StandIn& service = desk.stand_in();
  Program& p = *started->program;
  const fs::path files = desk.folder() / "files";
  Result<> r;
  ASSERT_TRUE(r = open_slides_picker(p, "Linear Algebra")) << r.error();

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
    const std::size_t before = bodies_sent(service, "POST", "/v1/materials").size();
    ASSERT_TRUE(r = drop_on_picker(p, page_file(c.file, read_file(files / c.file), c.type))) << r.error();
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
