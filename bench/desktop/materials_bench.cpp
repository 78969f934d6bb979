// A text PDF imported in the real program (velmora-e2e under Xvfb, against the stand-in), against
// Debian's pdftotext on the same file. The file is written here with cairo: 40 pages of lecture
// notes in two embedded subset fonts with a few symbols outside Latin-1, as a word processor's
// export is. The student's path is driven as the materials end-to-end test drives it: signed in,
// the slides picker open, the file dropped on it; the time runs from the drop to the end of the
// upload's answer (the page's resource timing), split into reading (drop to the upload's start)
// and the upload. The first drop after the start is the cold one (the materials script and its
// reader fetched and compiled); the median is over the drops after it.
//
// VL_BENCH_RUNS sets the number of warm drops (9).

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/testing/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::e2e::kMain;
using vl::e2e::Program;
using vl::e2e::Result;
using vl::e2e::Role;
using vl::e2e::Text;
using Steady = std::chrono::steady_clock;

constexpr int kPages = 40;
constexpr int kLines = 48;

using vl::bench::fail;

void must(const Result<>& r, const char* step) {
  if (!r) fail(std::string(step) + ": " + r.error());
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

const char* const kWords[] = {"the",     "matrix",   "acts",     "on",        "a",       "vector",   "and",
                              "its",     "image",    "lies",     "in",        "span",    "of",       "columns",
                              "every",   "basis",    "gives",    "coordinates", "kernel", "rank",    "equals",
                              "dimension", "eigenvalue", "λ",     "satisfies", "det(A − λI) = 0", "so", "trace",
                              "sum",     "product",  "diagonal", "similar",   "if",      "only",     "when",
                              "there",   "is",       "an",       "invertible", "P",      "with",     "P⁻¹AP"};

// Line `i` of page `p`: about ninety characters of lecture prose.
std::string line(int p, int i) {
  std::string out;
  constexpr int n = sizeof kWords / sizeof *kWords;
  for (int k = 0; out.size() < 88; ++k) {
    if (!out.empty()) out += ' ';
    out += kWords[(p * 31 + i * 7 + k * 5 + k * k) % n];
  }
  return out + (i % 5 == 4 ? "." : ",");
}

std::string heading(int p) { return "Lecture 5 · Eigenvalues, part " + std::to_string(p + 1); }

void write_pdf(const fs::path& file) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int p = 0; p < kPages; ++p) {
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, 60, 70);
    cairo_show_text(cr, heading(p).c_str());
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9.5);
    for (int i = 0; i < kLines; ++i) {
      cairo_move_to(cr, 60, 100 + i * 14.5);
      cairo_show_text(cr, line(p, i).c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail("cairo could not write the PDF");
  cairo_surface_destroy(surface);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// pdftotext on the file, in milliseconds from its start to its exit.
double pdftotext_ms(const fs::path& file, const fs::path& folder) {
  const fs::path out = folder / "pdftotext.out";
  const auto t0 = Steady::now();
  const pid_t pid = vl::testing::spawn({"pdftotext", "-q", file.string(), "-"}, {}, {folder / "pdftotext.log", &out});
  if (pid <= 0 || !vl::testing::succeeded(pid)) fail("pdftotext failed on the file");
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

std::vector<std::string> materials_sent(const vl::e2e::StandIn& service) {
  return vl::e2e::bodies_sent(service, "POST", "/v1/materials");
}

struct Import {
  double reading_ms;
  double total_ms;
};

// Drops the file (built in the page beforehand) on the picker and waits for the upload's answer.
Import drop_and_time(Program& p, const vl::e2e::StandIn& service) {
  const std::size_t before = materials_sent(service).size();
  must(vl::e2e::drop_on_picker(p, "window.__vlBenchFile",
                              "performance.clearResourceTimings(); window.__vlBenchDrop = performance.now();"),
       "the drop");
  const auto deadline = Steady::now() + 120s;
  for (;;) {
    auto timed = p.eval(kMain,
                        "(() => { const e = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('/v1/materials'));"
                        " const r = e[e.length - 1]; return r && r.responseEnd > 0"
                        " ? [r.startTime - window.__vlBenchDrop, r.responseEnd - window.__vlBenchDrop].join(' ') : ''; })()");
    if (!timed) fail("the upload's timing: " + timed.error());
    if (timed->size() > 2) {
      Import out{};
      if (std::sscanf(timed->c_str(), "\"%lf %lf\"", &out.reading_ms, &out.total_ms) != 2) fail("timing " + *timed);
      auto bodies = materials_sent(service);
      if (bodies.size() <= before) fail("the stand-in has no material although the page uploaded one");
      // What was read is the file's text: its first and last lines.
      for (const std::string& want : {heading(0), line(0, 0), line(kPages - 1, kLines - 1)}) {
        if (bodies.back().find(want) == std::string::npos) fail("the upload lacks \"" + want + "\"");
      }
      must(p.wait_for(kMain, Text{"Drop a file"}), "the picker ready again");
      return out;
    }
    if (Steady::now() > deadline) fail("no upload within two minutes; the page shows:\n" + p.text(kMain).value_or(""));
    std::this_thread::sleep_for(20ms);
  }
}

int run_all() {
  const int runs = std::max(1, env_int("VL_BENCH_RUNS", 9));
  auto started = vl::e2e::Desktop::start();
  if (!started) fail(started.error());
  vl::e2e::Desktop& desk = **started;
  const fs::path pdf = desk.folder() / "Lecture 5 notes.pdf";
  write_pdf(pdf);
  const std::string bytes = read_file(pdf);

  // The peer: its first run (the file and the program's libraries not yet in the page cache as
  // warm as after), then the median of as many runs as the program gets.
  const double peer_cold = pdftotext_ms(pdf, desk.folder());
  std::vector<double> peer;
  for (int i = 0; i < runs; ++i) peer.push_back(pdftotext_ms(pdf, desk.folder()));

  auto launched = desk.launch();
  if (!launched) fail(launched.error());
  Program& p = **launched;
  must(p.wait_shown(kMain), "the main window");
  must(vl::e2e::sign_in(p, desk.stand_in(), {"ada@school.test", "Ada"}), "the sign-in and the setup");
  must(vl::e2e::open_slides_picker(p, "Linear Algebra"), "the picker");

  auto made = p.eval(kMain, "(() => { window.__vlBenchFile = " +
                                vl::e2e::page_file(pdf.filename().string(), bytes, "application/pdf") +
                                "; return window.__vlBenchFile.size; })()");
  if (!made || *made != std::to_string(bytes.size())) fail("the file in the page: " + (made ? *made : made.error()));

  const Import cold = drop_and_time(p, desk.stand_in());
  std::vector<double> total, reading;
  for (int i = 0; i < runs; ++i) {
    const Import warm = drop_and_time(p, desk.stand_in());
    total.push_back(warm.total_ms);
    reading.push_back(warm.reading_ms);
  }
  (void)p.quit();

  std::printf("a %d-page text PDF (%zu bytes), %d warm runs; load average at the end: ", kPages, bytes.size(), runs);
  if (double load[1]; getloadavg(load, 1) == 1) std::printf("%.1f\n", load[0]);
  std::printf("  pdftotext: median %.0f ms, first run %.0f ms\n", median(peer), peer_cold);
  std::printf("  imported in the program: median %.0f ms (reading %.0f ms), cold %.0f ms (reading %.0f ms)\n",
              median(total), median(reading), cold.total_ms, cold.reading_ms);
  std::printf("ratio: %d-page PDF imported in the program / pdftotext = %.3f (target <= 3)\n", kPages,
              median(total) / median(peer));
  std::printf("ratio: %d-page PDF imported in the program, cold / pdftotext's first run = %.3f\n", kPages,
              cold.total_ms / peer_cold);
  return 0;
}

}  // namespace

int main() { return vl::bench::run_main("materials_bench", run_all); }
