// The page-text model of every page of a document, the way the page-text
// command builds it: reopen the file, load the page, extract. Reports the
// best and median time for the whole document over a number of rounds, and
// the size of the pass that asks PDFium for each character's text object
// (text objects x characters calls per page).
//
//   page_text_bench [file.pdf] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "matcher.h"
#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  std::size_t chars = 0, objects = 0, owner_calls = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto round_start = Clock::now();
    chars = objects = owner_calls = 0;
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
      owner_calls += text.object_texts.size() * text.char_bounds.size();
    }
    round_ms.push_back(ms_since(round_start));
  }
  std::sort(round_ms.begin(), round_ms.end());
  std::printf("%s: %d pages, %zu characters, %zu text objects, ~%zu owner lookups per document\n",
              file.filename().c_str(), page_count, chars, objects, owner_calls);
  for (int i = 0; i < page_count; ++i) std::printf("  page %2d: %8.2f ms (best)\n", i, page_ms[static_cast<size_t>(i)]);
  std::printf("whole document: best %.1f ms, median %.1f ms over %d rounds\n", round_ms.front(),
              round_ms[round_ms.size() / 2], rounds);
  return 0;
}
