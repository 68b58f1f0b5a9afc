// timetrial: how long verify_output takes on the sample documents.
//
// Standard output carries the banner and one summary line per sample;
// standard error the per-run detail and the skipped samples.
#include "bin/timetrial.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <system_error>

#include "core/build_info.h"
#include "pdfium/pdfium_binding.h"
#include "verify/verify_redaction.h"

#ifndef QUORVANE_TIMETRIAL_EXTERNAL_SAMPLE
#error "QUORVANE_TIMETRIAL_EXTERNAL_SAMPLE must name the sample outside the repository"
#endif

namespace quorvane::timetrial {
namespace {

// Each sample gets one warm-up run and then this many timed runs; the summary line reads times[0],
// times[1] and times[2] as best, median and worst, so it depends on this staying 3.
constexpr int kTimedRuns = 3;
// Exit status returned when PDFium cannot be bound, the repository root cannot be resolved, or any
// timed verify_output call fails.
constexpr int kFailureStatus = 101;

// Truncates rather than rounds: whole seconds are taken first and the remainder in nanoseconds, so
// 2.3456 s gives 2 * 1000 + 345'600'000 / 1'000'000 = 2345 ms.
uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  using namespace std::chrono;
  const auto whole_seconds = duration_cast<seconds>(elapsed);
  const auto nanos = duration_cast<nanoseconds>(elapsed - whole_seconds);
  return static_cast<uint64_t>(whole_seconds.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1'000'000;
}

}  // namespace

std::vector<Sample> samples(const std::filesystem::path& repo_root, const std::filesystem::path& external_sample) {
  std::vector<Sample> out;
  for (const SampleSpec& spec : kSamples) {
    // A spec with an empty repo_path resolves to the external sample; every other spec is joined
    // under repo_root. The needles are copied into owned strings.
    Sample sample{std::string(spec.label), spec.repo_path.empty() ? external_sample : repo_root / spec.repo_path, {}};
    for (std::string_view needle : spec.needles) sample.needles.emplace_back(needle);
    out.push_back(std::move(sample));
  }
  return out;
}

int run(const std::function<std::expected<std::filesystem::path, std::string>()>& resolve_repo_root,
        const std::filesystem::path& external_sample, std::ostream& out, std::ostream& err) {
  auto pdfium = bind_pdfium();
  if (!pdfium) {
    err << "timetrial: bind pdfium: " << pdfium.error() << std::endl;
    return kFailureStatus;
  }
  out << "verify_output benchmark \xE2\x80\x94 issue #56" << std::endl;

  auto repo_root = resolve_repo_root();
  if (!repo_root) {
    err << "timetrial: canonicalize repo root: " << repo_root.error() << std::endl;
    return kFailureStatus;
  }

  for (const Sample& sample : samples(*repo_root, external_sample)) {
    // The error_code overload of status keeps a missing or unreadable path from throwing, so that
    // sample is skipped and reported on err.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(sample.file, ec);
    if (ec || !std::filesystem::exists(status)) {
      err << "skip: " << sample.label << " \xE2\x80\x94 file not found at " << sample.file.string() << std::endl;
      continue;
    }
    (void)verify_output(*pdfium, sample.file, sample.needles, std::nullopt);  // warm-up

    std::vector<uint64_t> times;
    for (int run = 0; run < kTimedRuns; ++run) {
      const auto start = std::chrono::steady_clock::now();
      auto report = verify_output(*pdfium, sample.file, sample.needles, std::nullopt);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      // One failed timed run stops the whole program, leaving later samples untimed.
      if (!report) {
        err << "timetrial: verify_output failed on " << sample.label << ": " << report.error() << std::endl;
        return kFailureStatus;
      }
      const uint64_t ms = whole_milliseconds(elapsed);
      times.push_back(ms);
      err << "  " << sample.label << ": " << ms << "ms (body=" << report->body_text_leaks.size()
          << ", raw=" << report->raw_byte_leaks.size() << ", info=" << report->info_dict_leaks.size()
          << ", xmp=" << report->xmp_leaks.size() << ", annot=" << report->annotation_leaks.size() << ")" << std::endl;
    }
    // After sorting, the middle element of the three times is the median.
    std::sort(times.begin(), times.end());
    out << sample.label << ": best=" << times[0] << "ms median=" << times[1] << "ms worst=" << times[2]
        << "ms (3 runs after warm-up)" << std::endl;
  }
  return 0;
}

}  // namespace quorvane::timetrial

#ifndef QUORVANE_TIMETRIAL_NO_MAIN
int main() {
  namespace fs = std::filesystem;
  // The repository root is the canonical parent of the build's source directory; a failed
  // canonicalization is passed on as the error's message text.
  auto resolve_repo_root = []() -> std::expected<fs::path, std::string> {
    std::error_code ec;
    fs::path root = fs::canonical(fs::path(quorvane::kBuildSourceDir).parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    return root;
  };
  return quorvane::timetrial::run(resolve_repo_root, QUORVANE_TIMETRIAL_EXTERNAL_SAMPLE, std::cout, std::cerr);
}
#endif
