// The text-object step on a generated 300-page letter-like document, four
// findings on every page (values beside their labels, one in a justified
// line): the whole-object deletion against the glyph cut. Each run opens the
// document afresh and edits every page; the finding lists are made before
// the clock starts. Prints the best of five runs of each and their ratio.
//
//   text_removal_bench [pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "redact/text_removal.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using Clock = std::chrono::steady_clock;

// A PDF whose pages hold `lines` text objects each, every tenth a label with
// its value and every tenth a justified TJ line with a value inside.
std::string make_document(int pages, int lines) {
  // Built in memory with QPDF and returned as bytes, so each timed run can load an untouched copy.
  QPDF pdf;
  pdf.emptyPDF();
  // One resources dictionary, holding font F1, shared by all pages.
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>");
  for (int p = 0; p < pages; ++p) {
    std::string content;
    for (int l = 0; l < lines; ++l) {
      // Lines step 16 points down from 760; with 45 lines the last sits at 760 - 16 * 44 = 56.
      const int y = 760 - 16 * l;
      char line[256];
      if (l % 10 == 3) {
        std::snprintf(line, sizeof line, "BT /F1 11 Tf 72 %d Td (Account holder: Jane Roe, account %04d-%04d) Tj ET\n",
                      y, p, 1000 + l);
      } else if (l % 10 == 7) {
        // 2 Tw sets word spacing, and the numbers in the TJ array shift the pieces, so the
        // reference value is split over two strings with an adjustment between them; l % 10 == 7
        // picks four lines a page out of 45.
        std::snprintf(line, sizeof line,
                      "BT /F1 11 Tf 2 Tw 72 %d Td [(Reference ) -120 (QX%03d) 30 (%02dZ) -200 ( was checked by the "
                      "clerk on duty.)] TJ ET\n",
                      y, p % 1000, l);
      } else {
        std::snprintf(line, sizeof line,
                      "BT /F1 11 Tf 72 %d Td (Line %d of page %d holds ordinary words that no rule finds.) Tj ET\n", y,
                      l, p);
      }
      content += line;
    }
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    // false appends the page at the end, keeping loop index p equal to page index p.
    pdf.addPage(page, false);
  }
  QPDFWriter writer(pdf);
  // Output goes to a memory buffer, which is copied into the returned string.
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The findings of every page: each "Jane Roe", each account number and each reference.
std::vector<std::vector<quorvane::Detection>> findings_of(FPDF_DOCUMENT document, int pages) {
  // One finding list per page; a page that fails to load keeps an empty list.
  std::vector<std::vector<quorvane::Detection>> all(static_cast<size_t>(pages));
  for (int p = 0; p < pages; ++p) {
    auto page = quorvane::pdfium::load_page(document, p);
    if (!page) continue;
    const quorvane::PageText text = quorvane::extract_page_text(page->get());
    // Turns a byte range of the page's joined text into a keyword finding; a range that yields
    // none is skipped.
    const auto add = [&](size_t start, size_t end) {
      auto found = quorvane::detection_from_byte_range(
          text, start, end, quorvane::Category(quorvane::Category::Keyword), static_cast<std::uint64_t>(p));
      if (found) all[static_cast<size_t>(p)].push_back(std::move(*found));
    };
    // Searching again from at + 1 finds each occurrence once.
    for (size_t at = text.joined.find("Jane Roe"); at != std::string::npos; at = text.joined.find("Jane Roe", at + 1)) {
      add(at, at + 8);
      // The account number starts 8 bytes after "account " and is 9 bytes long, so a label line
      // adds two findings and a 45-line page 5 * 2 + 4 = 14 in all.
      const size_t number = text.joined.find("account ", at);
      if (number != std::string::npos) add(number + 8, number + 17);
    }
    for (size_t at = text.joined.find("Reference "); at != std::string::npos;
         at = text.joined.find("Reference ", at + 1)) {
      // Skips the 10 bytes of "Reference " and takes the next 6.
      add(at + 10, at + 16);
    }
  }
  return all;
}

template <typename Step>
double best_seconds(const std::string& pdf, const std::vector<std::vector<quorvane::Detection>>& findings, Step step) {
  // Starts far above any real time, so the first run always replaces it.
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    // A fresh document each run, since both steps change the pages; loading happens before the
    // clock starts.
    quorvane::pdfium::Document document(
        quorvane::pdfium::api().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr));
    const auto start = Clock::now();
    // Page loading falls inside the timed span for both steps alike.
    for (size_t p = 0; p < findings.size(); ++p) {
      auto page = quorvane::pdfium::load_page(document.get(), static_cast<int>(p));
      if (!page) continue;
      // A failing page ends the whole program with status 1 rather than giving a partial time.
      if (auto done = step(page->get(), p, findings[p]); !done) {
        std::fprintf(stderr, "page %zu: %s\n", p, done.error().c_str());
        std::exit(1);
      }
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // No floor here: a non-numeric argument gives 0 pages.
  const int pages = argc > 1 ? std::atoi(argv[1]) : 300;
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  // The glyph cut needs glyph removal in the bound library; without it only one side could run.
  if (!quorvane::glyph_removal_available()) {
    std::fprintf(stderr, "the PDFium library has no glyph removal\n");
    return 1;
  }
  const std::string pdf = make_document(pages, 45);
  // A separate document used only to compute findings, so the timed runs start from unedited
  // documents.
  quorvane::pdfium::Document document(quorvane::pdfium::api().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr));
  const auto findings = findings_of(document.get(), pages);
  size_t count = 0;
  for (const auto& page : findings) count += page.size();

  // The object range map is built inside the timed step, so its cost is part of the whole-object
  // figure.
  const double whole = best_seconds(pdf, findings, [](FPDF_PAGE page, size_t p, const auto& found) {
    return quorvane::redact_text_objects(page, p, quorvane::build_object_range_map(found), {});
  });
  // A fresh FormPictureMoves for each page, discarded after the call.
  const double glyphs = best_seconds(pdf, findings, [](FPDF_PAGE page, size_t p, const auto& found) {
    quorvane::FormPictureMoves moves;
    return quorvane::redact_text_findings(page, p, found, {}, moves);
  });
  std::printf("%d pages, %zu findings\n", pages, count);
  std::printf("whole text objects: %.3f s (%.2f ms a page)\n", whole, 1000 * whole / pages);
  std::printf("glyph cut:          %.3f s (%.2f ms a page)\n", glyphs, 1000 * glyphs / pages);
  // Below 1 means the glyph cut took less time than whole-object deletion.
  std::printf("ratio:              %.2f\n", glyphs / whole);
  return 0;
}
