// `detect_pii` with the cap lifted on a generated scanned document (every
// page an image of a few lines of text, each page different): the process's
// peak resident memory, which the recognition window bounds whatever the page
// count, and pages recognized per second. The document is made in a child
// process so that making it does not count towards the peak.
//
//   scan_memory_bench [pages]      (default 300)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "commands/detect_run.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/render.h"
#include "scan_bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100/72 pixels per point: a 612 by 792 point page becomes an 850 by 1100 pixel image.
constexpr float kScanScale = 100.0f / 72.0f;

using quorvane::bench::NoProgress;
using quorvane::bench::peak_rss_mb;

// A page dictionary with a letter-size media box, the given resources and one content stream; it
// is made indirect so it can be added to the page tree.
QPDFObjectHandle new_page(QPDF& pdf, const std::string& content, QPDFObjectHandle resources) {
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  return page;
}

// A text page per page number, then the same pages as gray images only.
bool make_scanned_document(const fs::path& dir, int pages, const fs::path& out) {
  // First pass: a text page for each page number, written to disk because render_page_rgba reads a
  // path.
  QPDF text;
  text.emptyPDF();
  // One font object shared by every page's resources.
  QPDFObjectHandle font = text.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  for (int p = 0; p < pages; ++p) {
    std::ostringstream content;
    // The numbers in each line depend on p, so no two pages are alike: p % 900 keeps the middle
    // group between 100 and 999, and p % 18 keeps the last line's number between 10 and 27.
    content << "BT /F1 16 Tf 72 700 Td (Scanned page " << p + 1 << " of the ledger) Tj ET\n"
            << "BT /F1 14 Tf 72 660 Td (Write to clerk" << p << "@example.org before the deadline) Tj ET\n"
            << "BT /F1 14 Tf 72 630 Td (Call 555-" << 100 + p % 900 << "-4567 about account " << 7000 + p << ") Tj ET\n"
            << "BT /F1 12 Tf 72 600 Td (Signed on 2024-03-" << 10 + p % 18 << " by the county office) Tj ET\n";
    // Fresh resources for each page, all pointing to the same font.
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< >>");
    resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
    resources.getKey("/Font").replaceKey("/F1", font);
    // false appends the page at the end, so page p of the file is loop index p.
    QPDFPageDocumentHelper(text).addPage(QPDFPageObjectHelper(new_page(text, content.str(), resources)), false);
  }
  const std::string source = (dir / "source.pdf").string();
  QPDFWriter(text, source.c_str()).write();

  QPDF scanned;
  scanned.emptyPDF();
  // Second pass: each text page rendered and stored as an image only page, leaving no text layer
  // to extract.
  for (int p = 0; p < pages; ++p) {
    // A failed render aborts the whole document; the child then exits with 1.
    auto raster = quorvane::render_page_rgba(source, p, kScanScale);
    if (!raster) return false;
    std::string gray;
    // One byte per pixel: the first byte of each 4-byte pixel is kept as the gray sample.
    gray.reserve(raster->pixels.size() / 4);
    for (std::size_t i = 0; i < raster->pixels.size(); i += 4) gray.push_back(static_cast<char>(raster->pixels[i]));
    // The stream holds raw 8-bit samples; its dictionary is replaced so width and height match the
    // raster exactly.
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&scanned, gray);
    image.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(raster->px_width) + " /Height " +
        std::to_string(raster->px_height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< >>");
    resources.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
    resources.getKey("/XObject").replaceKey("/Scan", image);
    // The matrix 612 0 0 792 0 0 scales the unit image square to cover the whole page.
    QPDFPageDocumentHelper(scanned).addPage(
        QPDFPageObjectHelper(new_page(scanned, "q 612 0 0 792 0 0 cm /Scan Do Q\n", resources)), false);
  }
  const std::string written = out.string();
  QPDFWriter writer(scanned, written.c_str());
  // Stream compression keeps the raw gray images from inflating the file.
  writer.setCompressStreams(true);
  writer.write();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  // atoi yields 0 for text that is not a number, and the floor turns that into 1 page.
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const fs::path dir = fs::temp_directory_path() / ("quorvane-scan-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path document = dir / "scanned.pdf";

  // The child binds its own PDFium and builds the document; its memory is not part of this
  // process's RUSAGE_SELF peak.
  const pid_t child = ::fork();
  if (child == 0) {
    const bool made = bind_pdfium().has_value() && make_scanned_document(dir, pages, document);
    // _Exit ends the child without running destructors or atexit handlers, so nothing shared with
    // the parent is torn down twice.
    std::_Exit(made ? 0 : 1);
  }
  int status = 0;
  // Any failure, whether fork, waitpid, an abnormal end or a nonzero exit code, stops the run.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "could not make the scanned document\n");
    return 1;
  }

  // The parent binds only after the child is done, so its peak starts from here.
  auto bound = bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  AppState state(*bound, std::make_unique<TesseractEngine>());
  NoProgress progress;
  // Every page index from 0 to pages - 1, marking all pages pending for OCR.
  std::vector<std::uint32_t> all_pages(static_cast<std::size_t>(pages));
  for (int p = 0; p < pages; ++p) all_pages[static_cast<std::size_t>(p)] = static_cast<std::uint32_t>(p);
  // Taken before the scan, so the report shows how much the scan itself raised the peak.
  const double rss_before = peak_rss_mb();

  const auto start = Clock::now();
  // override_cap lifts the page cap so every generated page is recognized.
  auto result = detect_pii(
      state, {.path = document, .case_insensitive = true, .ocr_pages_pending = all_pages, .override_cap = true},
      progress);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "detect_pii failed: %s\n", result.error().c_str());
    return 1;
  }
  // Pages per second is the page count over the scan's wall time: 300 pages in 60 s prints 5.00.
  std::printf("%d scanned pages, %u cores: detect_pii %.1f s, %.2f pages/s, %zu findings, %zu pages with recall\n",
              pages, std::max(1u, std::thread::hardware_concurrency()), seconds, pages / seconds,
              result->detections.size(), result->ocr_recall_per_page.size());
  std::printf("peak RSS %.0f MB (%.0f MB before the scan)\n", peak_rss_mb(), rss_before);
  fs::remove_all(dir);
  return 0;
}
