// The page-text model of every page of a document, the way the page-text
// command builds it: reopen the file, load the page, extract. Reports the
// best and median time for the whole document over a number of rounds, next
// to `pdftotext` reading the same whole file (a separate process, timed from
// start to exit) over as many rounds.
//
//   page_text_bench [file.pdf] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "scan_bench_support.h"

namespace {

using quorvane::bench::Clock;
using quorvane::bench::ms_since;
using quorvane::bench::pdftotext_ms;
using quorvane::bench::Spread;
using quorvane::bench::spread_of;

}  // namespace

int main(int argc, char** argv) {
  namespace pdfium = quorvane::pdfium;
  const std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  int page_count = 0;
  {
    auto document = pdfium::load_document(file);
    if (!document) {
      std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), document.error().c_str());
      return 1;
    }
    page_count = pdfium::api().FPDF_GetPageCount(document->get());
  }

  std::vector<double> round_ms;
  std::vector<double> page_ms(static_cast<size_t>(page_count), 1e300);
  std::size_t chars = 0, objects = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto round_start = Clock::now();
    chars = objects = 0;
    for (int i = 0; i < page_count; ++i) {
      const auto page_start = Clock::now();
      auto document = pdfium::load_document(file);
      if (!document) return 1;
      auto page = pdfium::load_page(document->get(), i);
      if (!page) return 1;
      const quorvane::PageText text = quorvane::extract_page_text(page->get());
      page_ms[static_cast<size_t>(i)] = std::min(page_ms[static_cast<size_t>(i)], ms_since(page_start));
      chars += text.char_bounds.size();
      objects += text.object_texts.size();
    }
    round_ms.push_back(ms_since(round_start));
  }

  std::vector<double> pdftotext_rounds;
  for (int round = 0; round < rounds; ++round) {
    const auto ms = pdftotext_ms(file);
    if (!ms) break;
    pdftotext_rounds.push_back(*ms);
  }

  std::printf("%s: %d pages, %zu characters, %zu text objects\n", file.filename().c_str(), page_count, chars, objects);
  for (int i = 0; i < page_count; ++i) std::printf("  page %2d: %8.2f ms (best)\n", i, page_ms[static_cast<size_t>(i)]);
  const Spread model = spread_of(round_ms);
  std::printf("%-26s %10s %10s   (%d rounds)\n", "whole document", "best ms", "median ms", rounds);
  std::printf("%-26s %10.1f %10.1f\n", "page-text model, all pages", model.best, model.median);
  if (pdftotext_rounds.empty()) {
    std::printf("%-26s %10s\n", "pdftotext", "not run");
    return 0;
  }
  const Spread reference = spread_of(pdftotext_rounds);
  std::printf("%-26s %10.1f %10.1f\n", "pdftotext, whole file", reference.best, reference.median);
  std::printf("%-26s %10.2f %10.2f\n", "model / pdftotext", model.best / reference.best,
              model.median / reference.median);
  return 0;
}
