// The commands' read-only passes over every page of a big document, next to
// `pdftotext` reading the whole file: `open_pdf` without its OCR probe, the
// text part of `detect_pii` (collect_inputs) and `verify_output`, each with
// one reader instance and with the default number, so the gain shows.
//
//   text_passes_bench [file.pdf ...] [--rounds N]
//
// Without files: the timing program's 348-page sample (written by
// make_timetrial_samples) and tracemonkey.pdf of the corpus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bin/timetrial.h"
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "core/build_info.h"
#include "pdfium/handles.h"
#include "pdfium/page_workers.h"
#include "scan_bench_support.h"
#include "verify/verify_redaction.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using bench::Clock;
using bench::ms_since;

// The needles the timing program searches this file for; a file it does not
// know gets those of its sample outside the repository.
std::vector<std::string> needles_for(const fs::path& file) {
  const timetrial::SampleSpec* chosen = &timetrial::kSamples.back();
  for (const timetrial::SampleSpec& spec : timetrial::kSamples) {
    if (!spec.repo_path.empty() && fs::path(spec.repo_path).filename() == file.filename()) chosen = &spec;
  }
  return {chosen->needles.begin(), chosen->needles.end()};
}

// Median of `rounds` timed calls after one untimed call; nothing when a call fails.
std::optional<double> median_ms(int rounds, const std::function<bool()>& call) {
  if (!call()) return std::nullopt;
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    if (!call()) return std::nullopt;
    samples.push_back(ms_since(start));
  }
  return bench::spread_of(samples).median;
}

struct Command {
  const char* name;
  double target;  // at most this many times pdftotext
  std::function<bool()> call;
};

// `reference` 0: no ratio.
void print_cell(std::optional<double> ms, double reference) {
  if (!ms) {
    std::printf(" %20s", "failed");
  } else if (reference > 0) {
    std::printf(" %10.1f (%5.2f x)", *ms, *ms / reference);
  } else {
    std::printf(" %10.1f %9s", *ms, "");
  }
}

int bench_file(const fs::path& file, int rounds, int default_instances) {
  int page_count = 0;
  if (auto document = pdfium::load_document(file); document) {
    page_count = pdfium::api().FPDF_GetPageCount(document->get());
  } else {
    std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), document.error().c_str());
    return 1;
  }
  const std::vector<std::string> needles = needles_for(file);
  const PageRecognizer no_ocr = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };
  const std::vector<Command> commands = {
      {"open_pdf without OCR probe", 2.0,
       [&] { return open_pdf(PdfiumHandle{}, file, std::nullopt, std::nullopt, 1.5f, no_ocr).has_value(); }},
      {"detect_pii collect_inputs", 2.0,
       [&] { return collect_inputs(PdfiumHandle{}, file, {}, true, kOcrPageCap).has_value(); }},
      {"verify_output", 1.0, [&] { return verify_output(PdfiumHandle{}, file, needles, std::nullopt).has_value(); }},
  };

  std::vector<double> pdftotext_rounds;
  for (int round = 0; round < rounds; ++round) {
    if (auto ms = bench::pdftotext_ms(file)) pdftotext_rounds.push_back(*ms);
  }
  const double reference = pdftotext_rounds.empty() ? 0 : bench::spread_of(pdftotext_rounds).median;

  std::printf("\n%s: %d pages, median of %d rounds after one warm-up\n", file.filename().c_str(), page_count, rounds);
  std::printf("%-28s %20s %20s %8s\n", "", "1 instance, ms", "default, ms", "target");
  std::printf("%-28s", "pdftotext, whole file");
  print_cell(pdftotext_rounds.empty() ? std::nullopt : std::optional(reference), 0);
  std::printf("\n");
  for (const Command& command : commands) {
    pdfium::set_max_reader_instances(1);
    const std::optional<double> single = median_ms(rounds, command.call);
    pdfium::set_max_reader_instances(default_instances);
    const std::optional<double> spread = median_ms(rounds, command.call);
    std::printf("%-28s", command.name);
    print_cell(single, reference);
    print_cell(spread, reference);
    std::printf("   <= %.0f x\n", command.target);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    const fs::path repo_root = fs::path(kBuildSourceDir).parent_path();
    files = {repo_root / timetrial::kSamples[3].repo_path, fs::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf"};
  }
  if (auto bound = bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  const int default_instances = pdfium::max_reader_instances();
  std::printf("%u cores; reader instances: 1 and the default, %d\n", std::max(1u, std::thread::hardware_concurrency()),
              default_instances);
  int status = 0;
  for (const fs::path& file : files) {
    if (!fs::exists(file)) {
      std::fprintf(stderr, "skip %s: not found (make_timetrial_samples writes the timing samples)\n", file.c_str());
      continue;
    }
    status |= bench_file(file, rounds, default_instances);
  }
  return status;
}
