// The redaction pipeline on a long document whose every page becomes a
// picture: a generated book of Letter pages with forty lines of text each
// and an e-mail address on every tenth page, found by the detection rules,
// with every page in the raster list. Prints the wall time, the seconds per
// page and the process's peak resident size, and checks that every page of
// the saved file is one picture.
//
//   raster_book_bench [pages]     (500 when not given)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "detect/detect.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "redact/redact.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Pages 0, 10, 20 and so on carry an address, which is 50 of the default 500 pages.
bool has_finding(int page) { return page % 10 == 0; }

// All pages share one indirect Helvetica font object. Each page gets its own resources dictionary
// pointing to that font, and a content stream of its own text.
void write_book(const fs::path& path, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper doc(pdf);
  for (int p = 0; p < pages; ++p) {
    std::ostringstream content;
    // The classic locale keeps numbers free of grouping separators, so a page number such as 1000
    // is not written into the content stream as 1,000.
    content.imbue(std::locale::classic());
    for (int line = 0; line < 40; ++line) {
      // Lines are 16 points apart starting from y = 740. The fortieth line sits at 740 - 39*16 =
      // 116, so the address line at y = 80 falls below them all.
      content << "BT /F1 11 Tf 72 " << 740 - line * 16 << " Td (Page " << p + 1 << ", line " << line + 1
              << ": the quick brown fox jumps over the lazy dog again and again) Tj ET\n";
    }
    if (has_finding(p)) content << "BT /F1 11 Tf 72 80 Td (Write to reader" << p << "@example.com today) Tj ET\n";
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content.str()));
    // Passing false appends the page at the end, which keeps the page order equal to p.
    doc.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

// Only pages that were given an address are scanned, with the built-in rules and no keywords. A
// page that fails to load or to detect contributes nothing.
std::vector<quorvane::Detection> findings_of(const fs::path& path) {
  std::vector<quorvane::Detection> findings;
  auto document = quorvane::pdfium::load_document(path);
  if (!document) return findings;
  const int count = quorvane::pdfium::api().FPDF_GetPageCount(document->get());
  for (int p = 0; p < count; ++p) {
    if (!has_finding(p)) continue;
    auto page = quorvane::pdfium::load_page(document->get(), p);
    if (!page) continue;
    auto found =
        quorvane::detect_in_page(quorvane::extract_page_text(page->get()), static_cast<std::uint64_t>(p), {}, false);
    if (found) findings.insert(findings.end(), found->begin(), found->end());
  }
  return findings;
}

// Pages of the saved file that are not exactly one image under box paths.
int pages_not_one_picture(const fs::path& path) {
  const auto& pdf = quorvane::pdfium::api();
  auto document = quorvane::pdfium::load_document(path);
  // Returns -1 when the output cannot be opened. Since that is not 0, main treats it as a failure.
  if (!document) return -1;
  int wrong = 0;
  const int count = pdf.FPDF_GetPageCount(document->get());
  for (int p = 0; p < count; ++p) {
    auto page = quorvane::pdfium::load_page(document->get(), p);
    int images = 0, others = 0;
    if (page) {
      for (int i = 0; i < pdf.FPDFPage_CountObjects(page->get()); ++i) {
        const int type = pdf.FPDFPageObj_GetType(pdf.FPDFPage_GetObject(page->get(), i));
        (type == FPDF_PAGEOBJ_IMAGE ? images : others) += type == FPDF_PAGEOBJ_PATH ? 0 : 1;
      }
    }
    // A page counts as wrong if it cannot be loaded, holds no image or more than one, or holds any
    // object other than a path.
    if (!page || images != 1 || others != 0) ++wrong;
  }
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 500;
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  const fs::path folder = fs::temp_directory_path();
  const fs::path input = folder / "quorvane-raster-book-bench.pdf";
  const fs::path output = folder / "quorvane-raster-book-bench.redacted.pdf";
  write_book(input, pages);
  // Findings are gathered before the clock starts, so the timing covers only the redaction itself.
  const std::vector<quorvane::Detection> findings = findings_of(input);
  std::vector<std::uint32_t> raster_list;
  // Holds the indices 0 to pages - 1, one for each page of the book.
  for (int p = 0; p < pages; ++p) raster_list.push_back(static_cast<std::uint32_t>(p));
  const quorvane::TesseractEngine engine;

  const auto start = Clock::now();
  auto report =
      quorvane::apply_redactions_to_doc(quorvane::PdfiumHandle{}, engine, input, output, findings, raster_list);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  int status = 0;
  if (!report) {
    std::fprintf(stderr, "redaction failed: %s\n", report.error().c_str());
    status = 1;
  } else {
    const int wrong = pages_not_one_picture(output);
    std::printf("%d pages, %zu findings: wall %.1f s, %.3f s/page, peak RSS %.0f MiB, clean %s, %llu bytes, "
                "pages not one picture: %d\n",
                pages, findings.size(), seconds, seconds / pages, static_cast<double>(usage.ru_maxrss) / 1024.0,
                report->verify.is_clean() ? "yes" : "no", static_cast<unsigned long long>(report->bytes_written),
                wrong);
    // The exit status is 1 when any page is not a single picture or the verify report is not
    // clean, even though the timings were printed.
    if (wrong != 0 || !report->verify.is_clean()) status = 1;
  }
  // The error_code overloads keep removal from throwing when a file was never written.
  std::error_code ec;
  fs::remove(input, ec);
  fs::remove(output, ec);
  return status;
}
