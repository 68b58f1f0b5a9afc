// The detection run on a real paper with every page cross-checked, next to
// the time of recognizing its pages one by one.
//
//   detect_pii_bench [file.pdf]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <thread>

#include "commands/detect_run.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/render.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Drops every progress event, so the timed run spends nothing on reporting.
struct NoProgress : quorvane::ProgressSink {
  void emit(const quorvane::OcrProgress&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  if (auto bound = bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  // Supplies the page count that the serial pass below walks.
  auto dims = page_one_dimensions(file);
  if (!dims) {
    std::fprintf(stderr, "%s\n", dims.error().c_str());
    return 1;
  }
  // One recognition at a time, as a strictly serial run would do them.
  std::vector<double> page_seconds;
  for (int p = 0; p < dims->page_count; ++p) {
    auto raster = render_page_rgba(file, p, kCrosscheckRenderScale);
    // A page that fails to render is skipped, so it adds no entry to `page_seconds` and does not
    // count toward the mean.
    if (!raster) continue;
    PageRaster page = page_raster_from(std::move(*raster));
    auto start = Clock::now();
    auto words = recognize_page_fresh(page);  // past the memo, which the run below must find empty
    page_seconds.push_back(seconds_since(start));
    std::printf("page %2d: %.2f s, %zu words\n", p + 1, page_seconds.back(), words ? words->size() : 0);
  }
  // The slowest page and the mean are taken only over pages that rendered.
  const double slowest = *std::max_element(page_seconds.begin(), page_seconds.end());
  const double mean = std::accumulate(page_seconds.begin(), page_seconds.end(), 0.0) / page_seconds.size();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The slowest page plus the rest shared across the cores, with half again as margin. For
  // example, 14 pages on 8 cores with a 2 s mean and a 3 s slowest page gives 1.5 × (3 + 14/8 × 2)
  // = 9.75 s.
  const double target = 1.5 * (slowest + static_cast<double>(page_seconds.size()) / cores * mean);

  // The run gets a default-constructed `PdfiumHandle` and its own `TesseractEngine`, which is
  // separate from the per-page recognitions timed above.
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  NoProgress progress;
  auto start = Clock::now();
  // Uses the single keyword "trace", case-insensitive, and reports progress into `NoProgress`.
  auto result = detect_pii(state, {.path = file, .keywords = {"trace"}, .case_insensitive = true}, progress);
  const double run = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "detect_pii failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("serial recognition: %.2f s in all (slowest %.2f s, mean %.2f s), %u cores\n",
              std::accumulate(page_seconds.begin(), page_seconds.end(), 0.0), slowest, mean, cores);
  // Prints the run's time next to the target, with the count of pages listed as blind to PDFium.
  std::printf("detect_pii: %.2f s, %zu findings, %zu blind pages; target at most %.2f s\n", run,
              result->detections.size(), result->pdfium_blind_pages.size(), target);
  return 0;
}
