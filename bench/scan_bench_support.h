// What the scan benchmarks share: the process's peak resident size and a
// progress sink that drops the events.
#pragma once

#include <sys/resource.h>

#include "detect_run.h"

namespace quorvane::bench {

inline double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

}  // namespace quorvane::bench
