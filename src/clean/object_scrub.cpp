/*
 * Rewrites a saved PDF so that no string object outside page content keeps a needle, then verifies
 * it again. scrub_and_verify_again acts only on raw-byte, annotation or information-dictionary
 * leaks. scrub_object_strings_in_file then parses the file with qpdf, drops references to
 * annotations no page lists, replaces the needle strings and writes the result over the same path.
 * replace_needle_strings swaps a whole indirect string for the sentinel and hands every other
 * object, and the trailer, to the in-place walk, with one shared counter.
 */
#include "clean/object_scrub.h"

#include "clean/annot_strip.h"
#include "clean/deep_sanitize.h"
#include "core/errors.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

bool holds_needle(QPDFObjectHandle value, std::span<const Needle> needles) {
  return value.isString() && string_contains_any_needle(value.getStringValue(), needles);
}

}  // namespace

bool has_object_string_leaks(const VerifyReport& report) {
  return !report.raw_byte_leaks.empty() || !report.annotation_leaks.empty() || !report.info_dict_leaks.empty();
}

std::uint64_t replace_needle_strings(QPDF& pdf, std::span<const Needle> needles) {
  std::uint64_t replaced = 0;
  // With no needles nothing can match, so the objects are not even listed and the count stays 0.
  if (needles.empty()) return replaced;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    try {
      if (holds_needle(object, needles)) {
        // Replacing by object id makes every reference to this string reach the sentinel.
        pdf.replaceObject(object.getObjGen(), make_sentinel_string());
        ++replaced;
      } else {
        replace_needle_strings_in_place(object, needles, replaced);
      }
    } catch (const std::exception&) {
      // An object that cannot be read is left to the verifier.
    }
  }
  // The trailer is a direct dictionary, not one of the listed indirect objects, so it is walked on
  // its own; a failure there keeps the count reached so far.
  try {
    replace_needle_strings_in_place(pdf.getTrailer(), needles, replaced);
  } catch (const std::exception&) {
  }
  return replaced;
}

std::expected<std::uint64_t, std::string> scrub_object_strings_in_file(const std::filesystem::path& path,
                                                                       const PreparedNeedles& needles) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected("object scrub: couldn't read file: " + file.error());
  QPDF pdf;
  if (auto parsed = parse_pdf_file(pdf, std::move(*file), path); !parsed) {
    return std::unexpected("object scrub: couldn't parse PDF: " + parsed.error());
  }
  (void)drop_references_to_unlisted_annotations(pdf);
  const std::uint64_t replaced = replace_needle_strings(pdf, needles);
  // Written even when no string changed: the writer leaves out the objects
  // nothing reaches, such as content a page replaced.
  if (auto saved = write_pdf_over(pdf, path); !saved) {
    return std::unexpected("object scrub: couldn't save PDF: " + saved.error());
  }
  return replaced;
}

std::expected<std::optional<VerifyReport>, std::string> scrub_and_verify_again(
    const PdfiumHandle& pdfium, const std::filesystem::path& output_path, const PreparedNeedles& needles,
    const std::optional<OverRedactionCheck>& over_redaction, const VerifyReport& current, const VerifyScope& scope) {
  if (!has_object_string_leaks(current)) return std::nullopt;
  if (!scrub_object_strings_in_file(output_path, needles)) return std::nullopt;
  auto again = TRY(verify_output(pdfium, output_path, needles, over_redaction, scope));
  return std::optional<VerifyReport>(std::move(again));
}

}  // namespace quorvane
