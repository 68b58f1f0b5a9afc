// Wall time of one step over several rounds, printed as its best and median.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace quorvane::bench {

using Clock = std::chrono::steady_clock;

struct StepTiming {
  std::vector<double> all;
  void add(Clock::time_point start) {
    all.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  void print(const char* label) {
    std::sort(all.begin(), all.end());
    std::printf("%-28s best %8.2f ms   median %8.2f ms\n", label, all.front(), all[all.size() / 2]);
  }
};

}  // namespace quorvane::bench
