// The two object-level cleaning steps of a redaction on one document: the
// metadata strip (always rewrites the file) and the deep sanitizer, once with
// needles that occur in the document (it rewrites) and once with one that does
// not (the no-op path). Each round works on a fresh copy. Reports the best and
// median time per step.
//
//   deep_sanitize_bench [file.pdf] [rounds] [needle...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clean/deep_sanitize.h"
#include "clean/metadata_strip.h"
#include "step_timing.h"

using quorvane::bench::Clock;
using Timing = quorvane::bench::StepTiming;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path file = argc > 1 ? argv[1] : fs::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> given;
  for (int i = 3; i < argc; ++i) given.emplace_back(argv[i]);
  if (given.empty()) given = {"the", "trace", "e"};
  // Prepared once, as a save prepares them.
  const quorvane::PreparedNeedles needles = quorvane::prepare_needles(given);
  const quorvane::PreparedNeedles absent =
      quorvane::prepare_needles(std::vector<std::string>{"q7zx-not-in-any-document"});

  const fs::path work = fs::temp_directory_path() / ("deep_sanitize_bench." + std::to_string(::getpid()) + ".pdf");
  Timing strip, sanitize, noop;
  quorvane::DeepSanitizeReport last;
  for (int round = 0; round < rounds; ++round) {
    fs::copy_file(file, work, fs::copy_options::overwrite_existing);
    auto start = Clock::now();
    if (auto report = quorvane::strip_metadata_in_file(work, needles); !report) {
      std::fprintf(stderr, "%s\n", report.error().c_str());
      return 1;
    }
    strip.add(start);
    start = Clock::now();
    if (auto report = quorvane::deep_sanitize_in_file(work, absent); !report) {
      std::fprintf(stderr, "%s\n", report.error().c_str());
      return 1;
    }
    noop.add(start);
    start = Clock::now();
    auto report = quorvane::deep_sanitize_in_file(work, needles);
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().c_str());
      return 1;
    }
    sanitize.add(start);
    last = *report;
  }
  fs::remove(work);

  std::printf("%s, %ju bytes, %d rounds\n", file.c_str(), static_cast<uintmax_t>(fs::file_size(file)), rounds);
  strip.print("metadata strip");
  noop.print("deep sanitize (no-op)");
  sanitize.print("deep sanitize (rewrites)");
  std::printf(
      "last report: outlines %ju, labels %ju, js %ju, ocg %ju, tounicode %ju, struct %ju\n",
      static_cast<uintmax_t>(last.outline_titles_cleaned), static_cast<uintmax_t>(last.page_label_prefixes_cleaned),
      static_cast<uintmax_t>(last.js_actions_neutralised), static_cast<uintmax_t>(last.ocg_strings_cleaned),
      static_cast<uintmax_t>(last.tounicode_streams_dropped), static_cast<uintmax_t>(last.struct_tree_strings_cleaned));
  return 0;
}
