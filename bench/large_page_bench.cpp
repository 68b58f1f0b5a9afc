// The whole flow on a page as large as the format allows (14,400 points, 200
// inches, a side): open at the window's scale, scan with Tesseract, save
// every finding, once as a text page and once as a page for OCR (which
// becomes a picture). Each path runs in a process of its own, so its peak
// resident memory is its own; the time and the peak of each are printed.
//
//   large_page_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "core/diagnostics.h"
#include "ocr/tesseract_engine.h"
#include "scan_bench_support.h"

namespace {

namespace fs = std::filesystem;
using quorvane::bench::Clock;
using quorvane::bench::NoProgress;

constexpr float kWindowScale = 2.0f;

void make_banner(const fs::path& out) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 14400 14400] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
      "/BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf,
                                                           "BT /F1 200 Tf 72 13000 Td (Write to jane.doe@example.com "
                                                           "or call 555-867-5309) Tj ET\n"
                                                           "BT /F1 200 Tf 72 12000 Td (Banner for everyone) Tj ET\n"));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  const std::string path = out.string();
  QPDFWriter(pdf, path.c_str()).write();
}

// Open, scan and save; 0 when every step succeeded and the saved file holds
// no leak.
int run_flow(const fs::path& input, const fs::path& output, bool for_ocr) {
  using namespace quorvane;
  auto bound = bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  AppState state(*bound, std::make_unique<TesseractEngine>());
  std::expected<OpenedPdf, OpenError> opened;
  {
    auto guard = state.pdfium.lock();
    if (!guard) return 1;
    opened = open_pdf(guard->handle(), input, std::nullopt, std::nullopt, kWindowScale);
  }
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().text.c_str());
    return 1;
  }
  std::vector<std::uint32_t> ocr_pages = opened->ocr_pages_pending;
  if (for_ocr) ocr_pages = {0};
  NoProgress progress;
  auto detected = detect_pii(state, {.path = input, .ocr_pages_pending = ocr_pages}, progress);
  if (!detected) {
    std::fprintf(stderr, "scan failed: %s\n", detected.error().c_str());
    return 1;
  }
  auto saved =
      apply_redactions(state, input, output, detected->detections, ocr_pages, detected->pdfium_blind_pages);
  if (!saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "preview %d x %d px at scale %s (asked %s), %zu findings, %s\n", opened->px_width,
               opened->px_height, decimal_text(opened->scale_used, 4).c_str(), decimal_text(opened->scale, 1).c_str(),
               detected->detections.size(), saved->verify.is_clean() ? "All clear" : "leaks");
  return saved->verify.is_clean() ? 0 : 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("quorvane-large-page-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "banner.pdf";
  make_banner(input);

  int failures = 0;
  for (const bool for_ocr : {false, true}) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(run_flow(input, dir / "out.pdf", for_ocr));
    int status = 0;
    rusage usage{};
    const bool waited = child > 0 && ::wait4(child, &status, 0, &usage) == child;
    const bool ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    failures += ok ? 0 : 1;
    std::printf("14,400 pt page, %s: open, scan, save %s in %s s, peak RSS %s MB\n",
                for_ocr ? "page for OCR (saved as a picture)" : "text page", ok ? "succeeded" : "FAILED",
                quorvane::decimal_text(quorvane::bench::ms_since(start) / 1000.0, 1).c_str(),
                quorvane::decimal_text(static_cast<double>(usage.ru_maxrss) / 1024.0, 0).c_str());
  }
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
