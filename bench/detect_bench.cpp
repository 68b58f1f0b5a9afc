// The detection rules over the text of a real paper: every page's text is
// extracted once, then detect_in_page runs on each page for a number of
// rounds on one thread, with a few keywords, case-insensitive.
//
//   detect_bench [file.pdf] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  // A non-numeric or zero round count is raised to 1 by the max; with no argument the pages are
  // run 200 times.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  // PDFium is bound before any document is loaded or `api()` is called, since both go through that
  // binding.
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  auto document = quorvane::pdfium::load_document(file);
  if (!document) {
    std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), document.error().c_str());
    return 1;
  }
  // Each page's text is extracted here, before any timing starts, so the rounds below measure only
  // `detect_in_page`.
  std::vector<quorvane::PageText> pages;
  const int page_count = quorvane::pdfium::api().FPDF_GetPageCount(document->get());
  // Counts one character per `char_bounds` entry of each page, summed over all pages.
  std::size_t chars = 0;
  for (int i = 0; i < page_count; ++i) {
    auto page = quorvane::pdfium::load_page(document->get(), i);
    if (!page) {
      std::fprintf(stderr, "cannot load page %d: %s\n", i, page.error().c_str());
      return 1;
    }
    pages.push_back(quorvane::extract_page_text(page->get()));
    chars += pages.back().char_bounds.size();
  }

  // The keywords are passed exactly as written, so the spaces around " JavaScript " are part of
  // that keyword.
  const std::vector<std::string> keywords = {"trace", " JavaScript ", "Mozilla", "loop"};
  std::size_t findings = 0;
  // Starting this high means the first round's time always replaces it.
  double best_round_ms = 1e300;
  const auto start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    const auto round_start = Clock::now();
    std::size_t round_findings = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      // `value()` throws if detection fails on a page, so a failure ends the run rather than being
      // counted as zero findings.
      round_findings += quorvane::detect_in_page(pages[p], p, keywords, true).value().size();
    }
    best_round_ms =
        std::min(best_round_ms, std::chrono::duration<double, std::milli>(Clock::now() - round_start).count());
    // Every round sees the same pages and keywords, so keeping the last round's count is enough.
    findings = round_findings;
  }
  const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
  // Pages handled over all rounds, e.g. 14 pages × 200 rounds = 2800.
  const double pages_done = static_cast<double>(pages.size()) * rounds;

  std::printf("file: %s\n", file.c_str());
  std::printf("pages: %zu, characters: %zu, findings per round: %zu, rounds: %d\n", pages.size(), chars, findings,
              rounds);
  // The mean uses the whole run's wall time; the best figure is 1000 × pages / best_round_ms, e.g.
  // 14 pages in 7 ms gives 2000 pages/s.
  std::printf("mean: %.1f pages/s (%.3f ms/page); best round: %.1f pages/s\n", pages_done / total_s,
              1000.0 * total_s / pages_done, 1000.0 * static_cast<double>(pages.size()) / best_round_ms);
  return 0;
}
