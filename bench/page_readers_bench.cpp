// The page-text model of every page through read_pages, with one instance
// and with several: best and median of a number of rounds per file, after a
// first round. Also reports what starting an instance costs and the peak
// resident memory of reading the file.
//
//   page_readers_bench [rounds] [file.pdf ...]
//   (default files: tracemonkey.pdf and the timing program's 348-page sample)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "pdfium/handles.h"
#include "pdfium/instances.h"
#include "pdfium/matcher.h"
#include "pdfium/page_workers.h"
#include "pdfium/pdfium_binding.h"

namespace {

namespace fs = std::filesystem;
namespace pdfium = quorvane::pdfium;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "VmRSS:" now, or "VmHWM:" the peak since reset_peak_resident().
long status_kib(const std::string& wanted) {
  // Reads lines of the form "Key: value kB" and returns the value in KiB. Returns 0 if the key is
  // never found.
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == wanted) {
      status >> value;
      return value;
    }
    // Skips the rest of a non-matching line, capped at 1 MiB of characters.
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// On Linux, writing "5" to `clear_refs` resets the peak (VmHWM) to the current resident size, so
// the next VmHWM read covers only what follows.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One round: every page's model; the number of characters, or -1 on a failure.
long read_all(const fs::path& file, double& ms) {
  // Loading the document and counting its pages happen before the clock starts, so `ms` covers
  // only `read_pages`.
  auto document = pdfium::load_document(file);
  if (!document) return -1;
  const int pages = pdfium::api().FPDF_GetPageCount(document->get());
  const auto start = Clock::now();
  // The callback loads each page on the document handle it is passed and returns that page's
  // character count. A failure to load the page is returned as the error.
  auto texts =
      pdfium::read_pages<std::size_t>(document->get(), {.path = file}, pages,
                                      [](FPDF_DOCUMENT on, int index) -> std::expected<std::size_t, std::string> {
                                        auto page = pdfium::load_page(on, index);
                                        if (!page) return std::unexpected(page.error());
                                        return quorvane::extract_page_text(page->get()).char_bounds.size();
                                      });
  ms = ms_since(start);
  // Any failed page makes the whole round count as failed.
  if (!texts) return -1;
  long chars = 0;
  for (std::size_t n : *texts) chars += static_cast<long>(n);
  return chars;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) files.emplace_back(argv[i]);
  // With no files given, the run uses the two default samples.
  if (files.empty()) {
    files.push_back(fs::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf");
    files.push_back(fs::path(quorvane::kBuildSourceDir).parent_path() /
                    "spikes/redaction-integrity/fixtures/real-world/08_fed_register.pdf");
  }
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  // `hardware_concurrency` may return 0, so it is raised to at least 1.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%d cores\n", cores);

  {
    const int count = 8;
    // All 8 instances are kept alive together until this block ends. The printed figure is the
    // total time divided by 8.
    std::vector<pdfium::Instance> started;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto instance = pdfium::Instance::create();
      if (!instance) {
        std::fprintf(stderr, "cannot start an instance: %s\n", instance.error().c_str());
        return 1;
      }
      started.push_back(std::move(*instance));
    }
    std::printf("starting an instance (module start and InitLibrary): %.1f ms each, %d in a row\n",
                ms_since(start) / count, count);
  }

  for (const fs::path& file : files) {
    if (!fs::exists(file)) {
      std::printf("%s: missing (tests/tools/make_timetrial_samples writes the timing samples)\n", file.c_str());
      continue;
    }
    std::printf("%s (%.1f MiB):\n", file.filename().c_str(), static_cast<double>(fs::file_size(file)) / (1 << 20));
    // Runs a pass with one instance and then one with as many instances as cores. On a single-core
    // machine both passes are the same.
    for (int instances : {1, cores}) {
      // Set before each pass, so the two passes differ only in this limit.
      pdfium::set_max_reader_instances(instances);
      // The current resident size is read before the peak is reset. `peak_kib` minus this is the
      // growth caused by the first round alone.
      const long before_kib = status_kib("VmRSS:");
      reset_peak_resident();
      double first_ms = 0;
      const long chars = read_all(file, first_ms);
      const long peak_kib = status_kib("VmHWM:");
      std::vector<double> samples;
      for (int round = 0; round < rounds; ++round) {
        double ms = 0;
        // Every later round must yield the same character count as the first round, or the program
        // exits with 1. A first round that failed with -1 also makes the counts disagree.
        if (read_all(file, ms) != chars) return 1;
        samples.push_back(ms);
      }
      // After sorting, the front is the best time and index size/2 is the median, e.g. index 2 of
      // 5 rounds.
      std::sort(samples.begin(), samples.end());
      std::printf("  %d instance%s: %ld characters; first round %.1f ms, then best %.1f ms, median %.1f ms\n",
                  instances, instances == 1 ? "" : "s", chars, first_ms, samples.front(), samples[samples.size() / 2]);
      std::printf("    peak resident memory of the first round: %+.1f MiB",
                  static_cast<double>(peak_kib - before_kib) / 1024);
      // The peak growth is split evenly over the instances, e.g. 400 MiB over 8 instances is 50
      // MiB each.
      if (instances > 1)
        std::printf(" (%.1f MiB per instance)", static_cast<double>(peak_kib - before_kib) / 1024 / instances);
      std::printf("\n");
    }
  }
  return 0;
}
