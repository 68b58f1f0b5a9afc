/*
 * Audits a saved PDF for text that was meant to be removed. It can first compare page-text sizes
 * before and after saving, to catch far more text vanishing than expected. It then runs the page
 * pass, parses the file with qpdf and searches pictures, annotations, raw objects and streams,
 * file texts, the info dictionary and XMP. Findings go into separate report lists. Anything a pass
 * could not read, including qpdf's own warnings, ends up in `not_checked`.
 */
#include "verify/verify_redaction.h"

#include "core/errors.h"
#include "pdf_objects/qpdf_io.h"
#include "verify/file_text_pass.h"
#include "pdfium/handles.h"
#include "pdfium/page_workers.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <qpdf/QPDFExc.hh>

namespace quorvane {
namespace {

// These sources are always reported as not checked, even when there are no needles and no pass
// runs.
const char* const kNotChecked[] = {"optional content layers", "signed-document signature payloads"};

}  // namespace

// Allows one and a half times the expected removal on top of it, or 8 characters when nothing was
// expected. For example, expected 100 gives tolerance 150 and limit 250, so 1000 input and 700
// output chars (300 removed) is a finding. Output longer than input counts as nothing removed and
// never reports.
std::optional<LeakHit> over_redaction_finding(uint64_t input_chars, uint64_t output_chars, uint64_t expected_removed) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t actual = output_chars > input_chars ? 0 : input_chars - output_chars;
  uint64_t tolerance = 8;
  if (expected_removed != 0) {
    const double product = static_cast<double>(expected_removed) * 1.5;
    // 2^64 is exactly representable; anything at or beyond it saturates.
    tolerance = product >= 18446744073709551616.0 ? kMax : static_cast<uint64_t>(product);
  }
  // Saturating add, so a huge expected count cannot wrap the limit round to a small number.
  const uint64_t limit = expected_removed > kMax - tolerance ? kMax : expected_removed + tolerance;
  if (actual <= limit) return std::nullopt;
  return LeakHit{"", "expected ~" + std::to_string(expected_removed) + " chars removed, actual ~" +
                         std::to_string(actual) + " (tolerance: " + std::to_string(tolerance) +
                         "). Source PDF likely uses fonts our redactor can't safely edit; saved file "
                         "may be unusable."};
}

// Sums each page's `whole_page_text` length. Raster pages, pages that fail to load and pages
// without a text page each add 0, so only failing to open the document is an error.
std::expected<uint64_t, std::string> count_total_body_chars(const PdfiumHandle&, const std::filesystem::path& path,
                                                            std::span<const uint32_t> raster_pages) {
  auto document = pdfium::load_document(path);
  if (!document) {
    return std::unexpected("over-redaction check: couldn't open " + path.string() + ": " + document.error());
  }
  const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
  // The callback runs once per page against the document handle it is given (`copy`), not
  // `document` itself.
  auto counts = pdfium::read_pages<uint64_t>(
      document->get(), {.path = path, .bytes = {}}, page_count,
      [raster_pages](FPDF_DOCUMENT copy, int index) -> std::expected<uint64_t, std::string> {
        // Raster pages are skipped by index in both files, so the same pages must stand at the
        // same 0-based indices in input and output.
        if (std::find(raster_pages.begin(), raster_pages.end(), static_cast<uint32_t>(index)) != raster_pages.end()) {
          return 0;
        }
        auto page = pdfium::load_page(copy, index);
        if (!page) return 0;
        pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get()));
        if (!text_page) return 0;
        return whole_page_text(text_page.get()).size();
      });
  if (!counts) return std::unexpected(std::move(counts.error()));
  return std::accumulate(counts->begin(), counts->end(), uint64_t{0});
}

std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       const PreparedNeedles& prepared,
                                                       const std::optional<OverRedactionCheck>& over_redaction,
                                                       const VerifyScope& scope) {
  VerifyReport report;
  report.not_checked.assign(std::begin(kNotChecked), std::end(kNotChecked));
  report.needles_checked = prepared.size();
  // With no needles nothing is searched, and the report holds only the fixed not-checked sources.
  if (prepared.empty()) return report;

  if (over_redaction) {
    // Both files are counted with the same raster-page list, and the finding is made only when
    // both counts succeeded.
    auto input = count_total_body_chars(pdfium, over_redaction->input_path, over_redaction->raster_pages);
    auto output = count_total_body_chars(pdfium, output_path, over_redaction->raster_pages);
    if (input && output) {
      if (auto hit = over_redaction_finding(*input, *output, over_redaction->expected_removed)) {
        report.over_redaction_leaks.push_back(std::move(*hit));
      }
    } else {
      // Without both counts nobody knows whether far more text went than was asked for.
      report.not_checked.push_back("how much text was removed (" + (input ? output.error() : input.error()) + ")");
    }
  }

  std::vector<std::string> patterns;
  patterns.reserve(prepared.size());
  // The automaton matches the needles' `lower` forms, so whatever it is fed must be lowered the
  // same way.
  for (const Needle& needle : prepared) patterns.push_back(needle.lower);
  auto automaton = text::AhoCorasick::build(patterns);
  if (!automaton) return std::unexpected("verify: couldn't build aho-corasick automaton: " + automaton.error());

  // A page-pass failure ends the whole audit with its error before the file is parsed.
  TRY(run_page_pass(output_path, prepared, *automaton, scope.kept, report));

  // qpdf reads the objects from the file as it needs them: a long document
  // is never held in memory whole.
  auto file = open_for_reading(output_path);
  if (!file) return std::unexpected("verify: couldn't read saved PDF for verifier audit: " + file.error());
  QPDF pdf;
  auto parsed = parse_pdf_file(pdf, std::move(*file), output_path);
  // Every object is read only after a successful parse, so one error string covers both steps.
  if (parsed) parsed = read_every_object(pdf);
  if (!parsed) return std::unexpected("verify: couldn't parse saved PDF for audit: " + parsed.error());

  std::vector<std::string> unread;
  // Pixel findings are copied field by field into the report's own leak entries.
  for (PixelSighting& seen : search_pixels(output_path, pdf, prepared, scope.pixels, scope.kept, unread)) {
    report.pixel_leaks.push_back({std::move(seen.needle), std::move(seen.found_in), std::move(seen.boxes)});
  }
  report.annotation_leaks = search_annotation_strings(pdf, prepared, **automaton);
  // Collected once because both the raw object search and the XMP search take the same set.
  const std::set<QPDFObjGen> xmp_ids = collect_xmp_stream_ids(pdf);
  // The streams that hold needles at kept places are handed to the raw search, together with
  // `unread` for objects it cannot read.
  report.raw_byte_leaks = search_object_strings_and_streams(pdf, xmp_ids, prepared, **automaton, &unread,
                                                            streams_of_kept_needles(pdf, scope.kept, prepared));
  {
    // Read as text, so values the byte search above cannot see there are found too.
    std::vector<LeakHit> seen = report.raw_byte_leaks;
    seen.insert(seen.end(), report.annotation_leaks.begin(), report.annotation_leaks.end());
    std::vector<LeakHit> more = search_file_texts(pdf, prepared, seen);
    std::move(more.begin(), more.end(), std::back_inserter(report.raw_byte_leaks));
  }
  report.info_dict_leaks = search_info_dict(pdf, prepared, &unread);
  report.xmp_leaks = search_xmp_streams(pdf, xmp_ids, prepared, **automaton, &unread);
  if (holds_thumbnails(pdf)) report.not_checked.push_back("embedded thumbnails");
  // What qpdf had to repair or pass over while reading may hold text that no
  // pass saw.
  for (const QPDFExc& warning : pdf.getWarnings()) verify_support::note_unread(&unread, std::string("qpdf: ") + warning.what());
  // Unreadable sources are reported last, after the fixed ones and any over-redaction note.
  std::move(unread.begin(), unread.end(), std::back_inserter(report.not_checked));
  return report;
}

std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       std::span<const std::string> needles,
                                                       const std::optional<OverRedactionCheck>& over_redaction,
                                                       const VerifyScope& scope) {
  // Prepares the caller's strings as needles, then runs the prepared overload unchanged.
  return verify_output(pdfium, output_path, prepare_needles(needles), over_redaction, scope);
}

}  // namespace quorvane
