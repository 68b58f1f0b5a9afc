// Milliseconds per page for ocr_page_sync on rendered pages of the tracemonkey
// paper, next to the bare `tesseract` command on the same images (the same
// settings: English, LSTM engine, automatic page segmentation, one OpenMP
// thread). The command reads all images of one scale in one run (an image
// list), so its start-up and model load are paid once, as ours are.
//
//   ocr_bench [pages]      (default 4 pages)

#include "ocr/tesseract_engine.h"
#include "pdfium/pdfium_binding.h"
#include "pdfium/render.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 4;
  const fs::path pdf = fs::path(QUORVANE_CORPUS_DIR) / "pdfjs" / "tracemonkey.pdf";
  if (!fs::exists(pdf)) {
    std::fprintf(stderr, "ocr_bench: %s not found\n", pdf.c_str());
    return 1;
  }
  if (auto bound = bind_pdfium(); !bound) {
    std::fprintf(stderr, "ocr_bench: %s\n", bound.error().c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("quorvane-ocr-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("OMP_THREAD_LIMIT", "1", 1);

  // Warm up: the first recognition on a thread loads the model.
  (void)ocr_page_sync(PageRaster{std::vector<std::uint8_t>(64 * 64 * 4, 255), 64, 64, 64, 64});

  std::printf("%-8s %5s %12s %12s %10s %8s\n", "scale", "pages", "ours ms/pg", "cli ms/pg", "overhead", "words");
  for (const int dpi : {200, 150}) {
    const float scale = static_cast<float>(dpi) / 72.0f;
    std::vector<PageRaster> rasters;
    std::ofstream list(dir / ("list-" + std::to_string(dpi) + ".txt"));
    for (int i = 0; i < pages; ++i) {
      auto raster = render_page_rgba(pdf, i, scale);
      if (!raster) break;
      auto png = encode_png_rgba(raster->pixels, static_cast<std::uint32_t>(raster->px_width),
                                 static_cast<std::uint32_t>(raster->px_height));
      if (!png) break;
      const fs::path image = dir / ("page-" + std::to_string(dpi) + "-" + std::to_string(i) + ".png");
      std::ofstream(image, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      list << image.string() << "\n";
      rasters.push_back(page_raster_from(std::move(*raster)));
    }
    list.close();
    if (rasters.empty()) continue;

    std::size_t words = 0;
    auto start = std::chrono::steady_clock::now();
    for (const PageRaster& raster : rasters) {
      OcrResult result = ocr_page_sync(raster);
      if (result) words += result->size();
    }
    const double ours = elapsed_ms(start) / static_cast<double>(rasters.size());

    const std::string command = "tesseract " + (dir / ("list-" + std::to_string(dpi) + ".txt")).string() + " " +
                                (dir / ("cli-" + std::to_string(dpi))).string() + " -l eng --oem 1 --psm 3 --dpi " +
                                std::to_string(dpi) + " >/dev/null 2>&1";
    start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double cli = elapsed_ms(start) / static_cast<double>(rasters.size());
    if (status != 0) std::fprintf(stderr, "ocr_bench: tesseract exited with %d\n", status);

    std::printf("%3d/72   %5zu %12.0f %12.0f %+9.1f%% %8zu\n", dpi, rasters.size(), ours, cli,
                (ours / cli - 1.0) * 100.0, words);
  }
  fs::remove_all(dir);
  return 0;
}
