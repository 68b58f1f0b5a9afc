// The open command on a real paper: the whole call with Tesseract as the
// page-0 probe, the probe's own share, and the call without recognition.
//
//   open_pdf_bench [file.pdf] [rounds]
#include "commands/file_open.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread: on a busy machine it shows the work itself,
// without the time spent waiting for a core.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto bound = quorvane::bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }

  double probe_ms = 0;
  const quorvane::PageRecognizer timed_ocr = [&probe_ms](const quorvane::PageRaster& raster) {
    const auto start = Clock::now();
    // Past the memo: every round pays for the probe as a first open does.
    auto words = quorvane::recognize_page_fresh(raster);
    probe_ms = ms_since(start);
    return words;
  };
  const quorvane::PageRecognizer no_ocr = [](const quorvane::PageRaster&) {
    return quorvane::OcrResult(std::vector<quorvane::OcrWord>{});
  };

  // One untimed call loads the recognizer and warms the caches.
  if (auto warm = quorvane::open_pdf(*bound, file, std::nullopt, std::nullopt, 1.5f, timed_ocr); !warm) {
    std::fprintf(stderr, "open failed: kind %d, %s\n", static_cast<int>(warm.error().kind), warm.error().text.c_str());
    return 1;
  }

  std::vector<double> totals, probes, rests, without_ocr, without_ocr_cpu;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto opened = quorvane::open_pdf(*bound, file, std::nullopt, std::nullopt, 1.5f, timed_ocr);
    const double total = ms_since(start);
    start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    auto bare = quorvane::open_pdf(*bound, file, std::nullopt, std::nullopt, 1.5f, no_ocr);
    const double bare_cpu_ms = thread_cpu_ms() - cpu_start;
    const double bare_ms = ms_since(start);
    if (!opened || !bare) return 1;
    totals.push_back(total);
    probes.push_back(probe_ms);
    rests.push_back(total - probe_ms);
    without_ocr.push_back(bare_ms);
    without_ocr_cpu.push_back(bare_cpu_ms);
    std::printf("round %d: open %.1f ms, of which OCR probe %.1f ms, rest %.1f ms; open without OCR %.1f ms "
                "(%.1f ms CPU) (%s)\n",
                round + 1, total, probe_ms, total - probe_ms, bare_ms, bare_cpu_ms, opened->ocr_diag_status.c_str());
  }
  std::printf("%s, %d rounds, median: open %.1f ms, OCR probe %.1f ms, everything but the probe %.1f ms, "
              "open without OCR %.1f ms (%.1f ms CPU) (target under 300 ms)\n",
              file.filename().c_str(), rounds, median(totals), median(probes), median(rests), median(without_ocr),
              median(without_ocr_cpu));
  return 0;
}
