// The user's flow through the real commands on a real paper, in one
// process as the application runs it: open the document, scan it, scan it
// again with one keyword added (a word picked on the page), redact the
// findings; next to the bare `tesseract` command on page 1 at 150/72 for
// scale. The second scan finds the words of every page in the recognition
// memo without rendering it, and the first scan finds page 0 there, from the
// open probe; the digest of the file's bytes that this takes is timed too.
//
//   scan_loop_bench [file.pdf] [keyword]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "ocr/recognition_memo.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/render.h"
#include "scan_bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns elapsed wall time in seconds; the digest and render steps multiply it by 1000 to report
// milliseconds.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using quorvane::bench::NoProgress;
using quorvane::bench::peak_rss_mb;

// The bare command on page 1 rendered at 150/72, written as PNG; -1 when it
// cannot run.
double tesseract_command_seconds(const fs::path& file, const fs::path& dir) {
  // Page index 0 is the "page 1" of the printed label; 150/72 pixels per point means a
  // 612-point-wide page renders 1275 pixels wide.
  auto raster = quorvane::render_page_rgba(file, 0, 150.0f / 72.0f);
  if (!raster) return -1;
  // The RGBA pixels are encoded as PNG so the command-line tool can read them; width and height
  // are narrowed to 32 bits for the encoder.
  auto png = quorvane::encode_png_rgba(raster->pixels, static_cast<std::uint32_t>(raster->px_width),
                                       static_cast<std::uint32_t>(raster->px_height));
  if (!png) return -1;
  const fs::path image = dir / "page-1.png";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the command below reads it.
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // OMP_THREAD_LIMIT=1 keeps the tool to one thread, and --dpi 150 matches the render scale above;
  // the output base dir/page-1 makes the tool write its text next to the image, and all console
  // output is discarded.
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract " + image.string() + " " + (dir / "page-1").string() +
                              " -l eng --oem 1 --psm 3 --dpi 150 >/dev/null 2>&1";
  // The clock starts only after rendering and writing, so the figure covers the tool's process
  // alone, start-up included.
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  // Any nonzero status, including a missing command, becomes -1, which main prints as
  // "unavailable".
  return status == 0 ? seconds_since(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  // Without arguments the corpus file and the keyword "trace" are used.
  const fs::path file = argc > 1 ? argv[1] : fs::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const std::string keyword = argc > 2 ? argv[2] : "trace";
  // One binding serves the whole run: AppState and open_pdf both take it.
  auto bound = bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  // The process id in the directory name keeps concurrent runs apart; the directory is removed
  // after a complete run.
  const fs::path dir = fs::temp_directory_path() / ("quorvane-scan-loop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // AppState owns the recognition engine, so both detect_pii calls share it and whatever it keeps
  // between calls.
  AppState state(*bound, std::make_unique<TesseractEngine>());
  NoProgress progress;

  auto start = Clock::now();
  // The open is timed whole, its OCR probe included.
  auto opened = open_pdf(*bound, file, std::nullopt, std::nullopt, 1.5f);
  const double open_s = seconds_since(start);
  // The render counter is read before the failure check and after each step; each report subtracts
  // the previous reading to get that step's renders.
  const std::uint64_t renders_open = pages_rendered();
  if (!opened) {
    std::fprintf(stderr, "open_pdf failed: %s\n", opened.error().text.c_str());
    return 1;
  }

  // The pages open_pdf left pending for OCR are handed on, so the scan recognizes exactly those.
  const DetectArgs first_args{.path = file, .case_insensitive = true, .ocr_pages_pending = opened->ocr_pages_pending};
  start = Clock::now();
  auto first = detect_pii(state, first_args, progress);
  const double first_s = seconds_since(start);
  // The memo's counts are cumulative for the process: the first line prints them as read, the
  // second prints the difference from this snapshot.
  const RecognitionMemo::Counts after_first = RecognitionMemo::process_wide().counts();
  const std::uint64_t renders_first = pages_rendered();

  // A copy, so the second scan differs from the first only by the added keyword.
  DetectArgs second_args = first_args;
  second_args.keywords = {keyword};
  start = Clock::now();
  auto second = detect_pii(state, second_args, progress);
  const double second_s = seconds_since(start);
  const RecognitionMemo::Counts after_second = RecognitionMemo::process_wide().counts();
  const std::uint64_t renders_second = pages_rendered();

  start = Clock::now();
  // Only whether a digest came back is kept; its time is set beside one page render at
  // kCrosscheckRenderScale for scale.
  const bool digested = RecognitionMemo::process_wide().digest_file(file).has_value();
  const double digest_ms = 1000 * seconds_since(start);
  start = Clock::now();
  const bool rendered = render_page_rgba(file, 0, kCrosscheckRenderScale).has_value();
  const double render_ms = 1000 * seconds_since(start);
  // Checked only after the digest and render timings, which run whichever scan failed.
  if (!first || !second) {
    std::fprintf(stderr, "detect_pii failed: %s\n", (!first ? first.error() : second.error()).c_str());
    return 1;
  }

  start = Clock::now();
  // The findings of the second scan are redacted, with the pages pending from the open and the
  // pages the second scan reported as blind to PDFium; the output goes into the temporary
  // directory.
  auto redacted = apply_redactions(state, file, dir / "redacted.pdf", second->detections, opened->ocr_pages_pending,
                                   second->pdfium_blind_pages);
  const double redact_s = seconds_since(start);
  if (!redacted) {
    std::fprintf(stderr, "apply_redactions failed: %s\n", redacted.error().c_str());
    return 1;
  }
  const double command_s = tesseract_command_seconds(file, dir);

  // hardware_concurrency may return 0, hence the floor of 1.
  std::printf("%s, %llu pages, %u cores\n", file.filename().c_str(),
              static_cast<unsigned long long>(opened->page_count), std::max(1u, std::thread::hardware_concurrency()));
  std::printf("  open_pdf                         %7.2f s  (%s)\n", open_s, opened->ocr_diag_status.c_str());
  std::printf(
      "  detect_pii, first                %7.2f s  %zu findings; %llu pages rendered; memo: %zu recognized, %zu "
      "remembered, %zu pages looked up\n",
      first_s, first->detections.size(), static_cast<unsigned long long>(renders_first - renders_open),
      after_first.misses, after_first.hits, after_first.render_hits);
  // The percentage is second over first: 2.0 s then 0.5 s prints 25.0 %.
  std::printf(
      "  detect_pii, + keyword \"%s\"   %7.2f s  %zu findings; %.1f %% of the first; %llu pages rendered; memo: %zu "
      "recognized, %zu remembered, %zu pages looked up\n",
      keyword.c_str(), second_s, second->detections.size(), 100.0 * second_s / first_s,
      static_cast<unsigned long long>(renders_second - renders_first), after_second.misses - after_first.misses,
      after_second.hits - after_first.hits, after_second.render_hits - after_first.render_hits);
  // The digest line appears only when both the digest and the render succeeded.
  if (digested && rendered) {
    std::printf("  digest of the file's bytes       %7.2f ms (one page rendered at 150/72: %.2f ms)\n", digest_ms,
                render_ms);
  }
  std::printf("  apply_redactions                 %7.2f s  %llu applied, clean %s\n", redact_s,
              static_cast<unsigned long long>(redacted->redactions_applied),
              redacted->verify.is_clean() ? "yes" : "no");
  if (command_s >= 0) {
    std::printf("  tesseract command, page 1 150/72 %7.2f s\n", command_s);
  } else {
    std::printf("  tesseract command unavailable\n");
  }
  // RUSAGE_SELF covers this process only, so the tool run by std::system does not count towards
  // the peak.
  std::printf("  peak RSS %.0f MB\n", peak_rss_mb());
  fs::remove_all(dir);
  return 0;
}
