// Rendering every page of a document at a scale (default 200/72, the OCR
// scale), to RGBA and to PNG, the way the render commands do it (one reopen
// per page). Reports the best and median time for the whole document.
//
//   render_bench [file.pdf] [scale] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "pdfium/render.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every round's time for the median and the smallest one as best. best starts above any real
// time, so the first add replaces it.
struct Timing {
  double best = 1e300;
  std::vector<double> all;
  void add(double ms) {
    best = std::min(best, ms);
    all.push_back(ms);
  }
  double median() {
    std::sort(all.begin(), all.end());
    // Sorts in place and takes the upper middle: with 4 rounds, index 2, which is the third
    // smallest. rounds is at least 1, so all is never empty here.
    return all[all.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  // The default of 200/72, about 2.78, maps points to pixels at 200 dpi.
  const float scale = argc > 2 ? std::strtof(argv[2], nullptr) : 200.0f / 72.0f;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  // Only the page count from this result is used.
  auto dims = quorvane::page_one_dimensions(file);
  if (!dims) {
    std::fprintf(stderr, "%s\n", dims.error().c_str());
    return 1;
  }
  const int pages = dims->page_count;

  Timing rgba, png;
  std::size_t png_bytes = 0, pixels = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    // pixels is reset each round, so the printed figure is for a single pass over the document.
    pixels = 0;
    for (int i = 0; i < pages; ++i) {
      auto raster = quorvane::render_page_rgba(file, i, scale);
      if (!raster) {
        std::fprintf(stderr, "page %d: %s\n", i, raster.error().c_str());
        return 1;
      }
      // Each RGBA pixel takes four bytes.
      pixels += raster->pixels.size() / 4;
    }
    rgba.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    png_bytes = 0;
    for (int i = 0; i < pages; ++i) {
      auto bytes = quorvane::render_page_bytes(file, i, scale);
      if (!bytes) {
        std::fprintf(stderr, "page %d: %s\n", i, bytes.error().c_str());
        return 1;
      }
      png_bytes += bytes->png.size();
    }
    png.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("%s: %d pages at scale %g, %.1f Mpixels\n", file.filename().c_str(), pages, scale, pixels / 1e6);
  // The per-page time divides the best whole-document time by the page count.
  std::printf("RGBA: best %.0f ms, median %.0f ms (%.1f ms per page)\n", rgba.best, rgba.median(), rgba.best / pages);
  std::printf("PNG:  best %.0f ms, median %.0f ms (%.1f ms per page), %.1f MB of PNG\n", png.best, png.median(),
              png.best / pages, png_bytes / 1e6);
  return 0;
}
