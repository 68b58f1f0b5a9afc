// The step that cuts redacted strings out of pattern cells and Type 3 glyph
// procedures, as a save runs it before the pages are edited: every page
// listed, once with needles the document's drawn cells do not show (the
// usual case: the file is read and walked, nothing is written) and once with
// the given ones. Reports the best and median time of each.
//
//   drawn_cells_bench [file.pdf] [rounds] [needle...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "redact/drawn_cells.h"
#include "step_timing.h"

using quorvane::bench::Clock;
using Timing = quorvane::bench::StepTiming;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path file = argc > 1 ? argv[1] : fs::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> given;
  for (int i = 3; i < argc; ++i) given.emplace_back(argv[i]);
  if (given.empty()) given = {"the", "trace"};
  const quorvane::PreparedNeedles needles = quorvane::prepare_needles(given);
  const quorvane::PreparedNeedles absent =
      quorvane::prepare_needles(std::vector<std::string>{"q7zx-not-in-any-document"});

  std::vector<std::uint32_t> pages;
  {
    QPDF pdf;
    pdf.processFile(file.c_str());
    for (std::uint32_t p = 0; p < pdf.getAllPages().size(); ++p) pages.push_back(p);
  }
  Timing nothing, given_needles;
  bool cut = false;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    (void)quorvane::with_drawn_cells_cut(file, pages, absent);
    nothing.add(start);
    start = Clock::now();
    cut = quorvane::with_drawn_cells_cut(file, pages, needles).has_value();
    given_needles.add(start);
  }
  std::printf("%s, %zu pages, %d rounds\n", file.c_str(), pages.size(), rounds);
  nothing.print("nothing drawn");
  given_needles.print(cut ? "given needles (cut)" : "given needles (none drawn)");
  return 0;
}
