// What the scan benchmarks share: the process's peak resident size, a
// progress sink that drops the events, wall-clock helpers and `pdftotext` as
// the yardstick.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/detect_run.h"

namespace quorvane::bench {

inline double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double best = 0;
  double median = 0;
};

inline Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2]};
}

// Wall time of one `pdftotext` run over the whole file (a separate process,
// timed from start to exit), or nothing when it cannot run.
inline std::optional<double> pdftotext_ms(const std::filesystem::path& file) {
  const std::string command = "pdftotext '" + file.string() + "' /dev/null >/dev/null 2>&1";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return ms_since(start);
}

}  // namespace quorvane::bench
