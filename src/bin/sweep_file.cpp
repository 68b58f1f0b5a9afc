// sweep_file: the whole flow a new user runs on one document, as the
// program's commands run it: open (forms flattened, signed forms accepted),
// scan with no keywords, save every finding, verify. scripts/sweep runs it
// once per file, in its own process, with a time limit.
//
//   sweep_file [--scan-remaining] <input.pdf> <output.pdf> [<needles file> [<keywords file>]]
//
// Standard output gets one line of tab-separated fields:
//   outcome  detail  pages  findings  raster_pages  seconds  peak_mib
// where outcome is "refused" (detail: the refusal), "clean", "leaks"
// (detail: the leak lists that are not empty) or "failed" (detail: the step
// and its failure text). With a needles file, the matched texts of the saved
// findings are written to it, one per line, for a check with other tools.
// With a keywords file (one a line), the scan also looks for those words,
// case-insensitively, as the window asks for them. With --scan-remaining,
// a scan that leaves pages to its caps is followed by one with the caps
// lifted, as a user presses the window's "Scan remaining"; its findings are
// the ones saved.
// The program's own diagnostics go to standard error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "core/diagnostics.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/pdfium_binding.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

struct Line {
  std::string outcome;
  std::string detail;
  std::uint64_t pages = 0;
  std::size_t findings = 0;
  std::size_t raster_pages = 0;
};

// One field: tabs and line breaks would split the line.
std::string field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The file's own path made neutral, so equal failures of different files read alike.
std::string without_path(std::string text, const fs::path& path) {
  for (const std::string& name : {path.string(), path.filename().string()}) {
    if (name.empty()) continue;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), "<file>");
    }
  }
  return text;
}

std::string refusal(const OpenError& error) {
  switch (error.kind) {
    case OpenError::Kind::FillableForm:
      return "fillable form";
    case OpenError::Kind::XfaForm:
      return "XFA form";
    case OpenError::Kind::SignedForm:
      return "signed form";
    case OpenError::Kind::FlattenFailed:
      return "flatten failed: " + error.text;
    case OpenError::Kind::Message:
      return error.text;
  }
  return "unknown refusal";
}

std::string leak_lists(const VerifyReport& report) {
  std::string out;
  const auto add = [&](const char* name, std::size_t count) {
    if (count == 0) return;
    if (!out.empty()) out += ", ";
    out += std::string(name) + "=" + std::to_string(count);
  };
  add("body_text", report.body_text_leaks.size());
  add("raw_bytes", report.raw_byte_leaks.size());
  add("annotations", report.annotation_leaks.size());
  add("info_dict", report.info_dict_leaks.size());
  add("xmp", report.xmp_leaks.size());
  add("over_redaction", report.over_redaction_leaks.size());
  return out;
}

class NoProgress : public ProgressSink {
 public:
  void emit(const OcrProgress&) override {}
};

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Line run(const fs::path& input, const fs::path& output, const std::optional<fs::path>& needles_file,
         const std::vector<std::string>& keywords, bool scan_remaining) {
  Line line;
  auto bound = bind_pdfium();
  if (!bound) return {"failed", "bind: " + bound.error()};
  AppState state(*bound, std::make_unique<TesseractEngine>());

  std::expected<OpenedPdf, OpenError> opened;
  {
    auto guard = state.pdfium.lock();
    if (!guard) return {"failed", "open: " + guard.error()};
    opened = open_pdf(guard->handle(), input, true, true, 1.0f);
  }
  if (!opened) {
    const bool refused = opened.error().kind != OpenError::Kind::FlattenFailed;
    return {refused ? "refused" : "failed", (refused ? "" : "open: ") + refusal(opened.error())};
  }
  line.pages = opened->page_count;
  const fs::path document = opened->flattened_path ? fs::path(*opened->flattened_path) : input;

  NoProgress progress;
  DetectArgs args{.path = document,
                  .keywords = keywords,
                  .case_insensitive = !keywords.empty(),
                  .ocr_pages_pending = opened->ocr_pages_pending};
  auto detected = detect_pii(state, args, progress);
  if (detected && scan_remaining &&
      (!detected->ocr_pages_remaining.empty() || !detected->crosscheck_pages_remaining.empty())) {
    // The pages the window asks for: those recognized, then those the cap left.
    args.ocr_pages_pending.clear();
    for (const auto& [page, recall] : detected->ocr_recall_per_page) args.ocr_pages_pending.push_back(page);
    args.ocr_pages_pending.insert(args.ocr_pages_pending.end(), detected->ocr_pages_remaining.begin(),
                                  detected->ocr_pages_remaining.end());
    args.override_cap = true;
    detected = detect_pii(state, args, progress);
  }
  if (!detected) {
    line.outcome = "failed";
    line.detail = "detect: " + detected.error();
    return line;
  }
  line.findings = detected->detections.size() + detected->file_texts.size();
  line.raster_pages = merge_raster_list(opened->ocr_pages_pending, detected->pdfium_blind_pages).size();
  if (needles_file) {
    std::ofstream out(*needles_file);
    for (const std::string& needle : needle_list(detected->detections)) out << field(needle) << '\n';
    for (const FileTextFinding& finding : detected->file_texts) out << field(finding.matched_text) << '\n';
  }

  auto saved = apply_redactions(state, document, output, detected->detections, opened->ocr_pages_pending,
                                detected->pdfium_blind_pages, {}, detected->file_texts);
  if (!saved) {
    line.outcome = "failed";
    line.detail = "save: " + saved.error();
    return line;
  }
  const std::string leaks = leak_lists(saved->verify);
  line.outcome = leaks.empty() ? "clean" : "leaks";
  line.detail = leaks;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const bool scan_remaining = argc > 1 && std::string(argv[1]) == "--scan-remaining";
  if (scan_remaining) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: sweep_file [--scan-remaining] <input.pdf> <output.pdf> [<needles file> [<keywords file>]]\n");
    return 2;
  }
  const fs::path input = argv[1];
  const auto start = std::chrono::steady_clock::now();
  Line line = run(input, argv[2], argc > 3 ? std::optional<fs::path>(argv[3]) : std::nullopt,
                  argc > 4 ? lines_of(argv[4]) : std::vector<std::string>{}, scan_remaining);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\t%s\t%llu\t%zu\t%zu\t%s\t%s\n", line.outcome.c_str(),
              field(without_path(line.detail, input)).c_str(), static_cast<unsigned long long>(line.pages),
              line.findings, line.raster_pages, decimal_text(seconds, 2).c_str(),
              decimal_text(static_cast<double>(usage.ru_maxrss) / 1024.0, 0).c_str());
  return 0;
}
