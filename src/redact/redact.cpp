#include "redact/redact.h"

#include "redact/failure_text.h"
#include "redact/form_copies.h"
#include "redact/scan_cut.h"

#include "clean/object_scrub.h"
#include "core/diagnostics.h"
#include "core/errors.h"
#include "core/files.h"
#include "pdf_objects/qpdf_io.h"
#include "pdfium/handles.h"
#include "text/utf.h"

#include <sys/stat.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using redact_text::fill;

// Leading and trailing Unicode white space removed, exactly as every
// consumer of the needle list trims.
std::string trimmed(const std::string& text) { return std::string(text::trim_white_space(text)); }

bool in_raster_list(std::span<const std::uint32_t> raster_list, std::uint64_t page_index) {
  return page_index <= UINT32_MAX &&
         std::binary_search(raster_list.begin(), raster_list.end(), static_cast<std::uint32_t>(page_index));
}

// PDFium edits a page only when its dictionary says /Type /Page, while it
// and every reader draw any leaf of the page tree as a page. The file's
// bytes with every such leaf marked as a page, or nothing when each already
// is one or qpdf cannot read the file (PDFium then edits it as it is).
std::optional<std::string> with_every_page_marked(const fs::path& path) {
  try {
    QPDF pdf;
    if (!parse_pdf_file(pdf, path)) return std::nullopt;
    bool mended = false;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> nodes;
    // The root itself is never a page, even when it has no kids.
    if (QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) nodes.push_back(kid);
    }
    while (!nodes.empty()) {
      QPDFObjectHandle node = nodes.back();
      nodes.pop_back();
      if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) continue;
      if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
        for (QPDFObjectHandle kid : kids.aitems()) nodes.push_back(kid);
      } else if (!node.getKey("/Type").isNameAndEquals("/Page")) {
        node.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        mended = true;
      }
    }
    if (!mended) return std::nullopt;
    auto written = write_pdf_to_memory(pdf);
    if (!written) return std::nullopt;
    return std::move(*written);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The input as the pipeline edits it: with every page marked as one, when
// that leaves PDFium the same pages.
std::expected<EditedDocument, std::string> open_for_editing(const fs::path& input_path) {
  auto document = EditedDocument::open(input_path);
  if (!document) return document;
  if (std::optional<std::string> marked = with_every_page_marked(input_path)) {
    auto mended = EditedDocument::from_bytes(std::move(*marked));
    if (mended && pdfium::api().FPDF_GetPageCount(mended->get()) == pdfium::api().FPDF_GetPageCount(document->get())) {
      return mended;
    }
  }
  return document;
}

}  // namespace

// --- Pipeline ---

void to_json(Json& json, const RedactionReport& report) {
  json = Json::object();
  json["redactions_applied"] = report.redactions_applied;
  json["output_path"] = report.output_path;
  json["bytes_written"] = report.bytes_written;
  json["annot_strip"] = report.annot_strip;
  json["metadata_strip"] = report.metadata_strip;
  json["deep_sanitize"] = report.deep_sanitize;
  json["verify"] = report.verify;
  json["leak_summary"] = report.leak_summary ? Json(*report.leak_summary) : Json(nullptr);
  json["auto_retry_succeeded"] = report.auto_retry_succeeded;
  json["write_fallback_count"] = report.write_fallback_count;
  json["pictured_pages"] = report.pictured_pages;
}

void to_json(Json& json, const PicturedPage& page) {
  static constexpr std::string_view kReasons[] = {"no_text_layer", "untrusted_text_layer", "uneditable_text"};
  json = Json{{"page", page.page}, {"reason", kReasons[static_cast<int>(page.reason)]}};
}

std::vector<PicturedPage> pictured_pages(std::span<const PicturedPage> raster_list_reasons,
                                         std::span<const std::uint32_t> pictured,
                                         std::span<const std::uint32_t> retried_pages) {
  std::map<std::uint32_t, PictureReason> reasons;
  for (const PicturedPage& listed : raster_list_reasons) {
    if (std::find(pictured.begin(), pictured.end(), listed.page) != pictured.end()) {
      reasons.emplace(listed.page, listed.reason);
    }
  }
  for (std::uint32_t p : retried_pages) reasons.emplace(p, PictureReason::uneditable_text);
  std::vector<PicturedPage> pages;
  for (const auto& [page, reason] : reasons) pages.push_back({page, reason});
  return pages;
}

std::vector<std::string> needle_list(std::span<const Detection> findings) {
  std::vector<std::string> needles;
  for (const Detection& finding : findings) {
    std::string needle = trimmed(finding.matched_text);
    if (needle.empty() || std::find(needles.begin(), needles.end(), needle) != needles.end()) continue;
    needles.push_back(std::move(needle));
  }
  return needles;
}

NeedleCategories needle_categories(std::span<const Detection> findings) {
  NeedleCategories categories;
  for (const Detection& finding : findings) {
    std::string key = lowercase_full(trimmed(finding.matched_text));
    if (!key.empty()) categories.try_emplace(std::move(key), finding.category);
  }
  return categories;
}

std::vector<std::string> keyword_terms(std::span<const Detection> findings) {
  std::vector<std::string> terms;
  for (const Detection& finding : findings) {
    if (finding.category.kind == Category::Keyword) terms.push_back(finding.category.term);
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::uint64_t expected_removal(std::span<const Detection> findings, std::span<const std::uint32_t> raster_list) {
  std::uint64_t total = 0;
  for (const Detection& finding : findings) {
    if (in_raster_list(raster_list, finding.page_index)) continue;
    total += static_cast<std::uint64_t>(std::count_if(finding.matched_text.begin(), finding.matched_text.end(),
                                                      [](char byte) { return (byte & 0xC0) != 0x80; }));
  }
  return total;
}

std::vector<std::uint32_t> join_pages(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::vector<std::uint32_t> joined(a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  return joined;
}

std::string page_list_text(std::span<const std::uint32_t> pages) {
  std::string text = "[";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(pages[i]);
  }
  return text + "]";
}

std::vector<std::uint32_t> pages_to_picture(std::span<const std::uint32_t> raster_list,
                                            const std::map<std::uint64_t, std::vector<Detection>>& groups,
                                            int page_count, std::span<const std::uint32_t> kept_scans) {
  std::vector<std::uint32_t> pages;
  for (const std::uint32_t page : raster_list) {
    if (static_cast<std::int64_t>(page) < page_count && groups.contains(page) &&
        std::find(kept_scans.begin(), kept_scans.end(), page) == kept_scans.end()) {
      pages.push_back(page);
    }
  }
  return pages;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code ec;
  const fs::path absolute_a = fs::absolute(a, ec).lexically_normal();
  const fs::path absolute_b = fs::absolute(b, ec).lexically_normal();
  return absolute_a == absolute_b;
}

RetryBranch retry_branch(const VerifyReport& report) {
  if (!report.body_text_leaks.empty()) return RetryBranch::body_text;
  if (report.raw_byte_leaks.empty() && report.annotation_leaks.empty() && report.over_redaction_leaks.empty() &&
      (!report.info_dict_leaks.empty() || !report.xmp_leaks.empty())) {
    return RetryBranch::metadata;
  }
  return RetryBranch::none;
}

namespace {

// Why each page of the raster list, within the document, becomes a picture.
// Those pages were read by OCR or hold text only a picture removes; of the
// OCR pages, the ones without a character of text had no text layer at all.
std::vector<PicturedPage> raster_list_reasons(FPDF_DOCUMENT document, std::span<const std::uint32_t> raster_list,
                                              std::span<const std::uint32_t> unremovable) {
  const auto& pdf = pdfium::api();
  const int page_count = pdf.FPDF_GetPageCount(document);
  std::vector<PicturedPage> reasons;
  for (std::uint32_t p : raster_list) {
    if (p >= static_cast<std::uint32_t>(std::max(0, page_count))) continue;
    if (std::binary_search(unremovable.begin(), unremovable.end(), p)) {
      reasons.push_back({p, PictureReason::uneditable_text});
      continue;
    }
    bool has_text = false;
    if (auto page = pdfium::load_page(document, static_cast<int>(p)); page) {
      pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page->get()));
      if (text_page) {
        const std::u32string text = whole_page_text(text_page.get());
        has_text = std::any_of(text.begin(), text.end(), [](char32_t c) { return c > U' '; });
      }
    }
    reasons.push_back({p, has_text ? PictureReason::untrusted_text_layer : PictureReason::no_text_layer});
  }
  return reasons;
}

}  // namespace

std::expected<RedactionReport, std::string> apply_redactions_to_doc(const PdfiumHandle& pdfium, const OcrEngine& engine,
                                                                    const fs::path& input_path,
                                                                    const fs::path& output_path,
                                                                    std::span<const Detection> findings,
                                                                    std::span<const std::uint32_t> requested_rasters) {
  const auto& pdf = pdfium::api();
  // Saving over the input would destroy the original while it is still read.
  if (same_file(input_path, output_path)) return std::unexpected(std::string(kOutputIsInputMessage));

  std::map<std::uint64_t, std::vector<Detection>> groups;
  for (const Detection& finding : findings) groups[finding.page_index].push_back(finding);

  RedactionReport report{.redactions_applied = findings.size(), .output_path = output_path.string()};
  const PreparedNeedles needles = prepare_needles(needle_list(findings));
  const NeedleCategories categories = needle_categories(findings);
  std::vector<std::uint32_t> raster_list(requested_rasters.begin(), requested_rasters.end());
  std::vector<PicturedPage> raster_reasons;
  int page_count = 0;
  // The pages that become pictures; every other page keeps its text layer.
  std::vector<std::uint32_t> pictured;
  // Scanned pages with findings that keep their scan, with the boxes whose
  // pixels go from its picture.
  std::map<std::uint32_t, std::vector<RectPt>> kept_scans;
  // Pages whose text was cut, and the pictures in forms the cut moved aside.
  std::vector<std::uint32_t> cut_pages;
  FormPictureMoves form_picture_moves;
  // The boxes of each page's findings, read off the page before it is
  // edited: every picture later made of the page is painted with them, as
  // the saved file no longer holds the characters they follow.
  PageBoxes finding_boxes;
  const auto keep_boxes = [&finding_boxes](std::uint64_t page_index, std::span<const RectPt> ocr_boxes,
                                           std::span<const LineBox> text_boxes) {
    std::vector<LineBox> boxes = square_boxes(ocr_boxes);
    boxes.insert(boxes.end(), text_boxes.begin(), text_boxes.end());
    return finding_boxes[static_cast<std::uint32_t>(page_index)] = std::move(boxes);
  };
  {
    auto document = open_for_editing(input_path);
    if (!document) return std::unexpected(fill("Couldn't open PDF for redaction: {}", document.error()));
    page_count = std::max(0, pdf.FPDF_GetPageCount(document->get()));
    const std::vector<std::uint32_t> unremovable =
        pages_with_unremovable_text(findings, static_cast<std::uint32_t>(page_count));
    raster_list = join_pages(raster_list, unremovable);
    raster_reasons = raster_list_reasons(document->get(), raster_list, unremovable);

    std::set<std::uint64_t> replaced_pages;
    for (const auto& [page_index, group] : groups) {
      if (page_index >= static_cast<std::uint64_t>(page_count)) {
        diagnostic(fill("redact: skipping {} detections on page {} \u2014 page out of range (document has {} pages)",
                        group.size(), page_index, page_count));
        continue;
      }
      const PartitionedFindings parts = partition_findings(group);
      const ObjectRangeMap object_ranges = build_object_range_map(parts.text);
      const std::vector<RectPt> ocr_boxes = ocr_box_list(parts.ocr);
      const bool glyphs_to_cut = std::any_of(parts.text.begin(), parts.text.end(), has_glyph_range);
      if (object_ranges.empty() && ocr_boxes.empty() && !glyphs_to_cut) continue;

      const int index = static_cast<int>(page_index);
      auto page = pdfium::load_page(document->get(), index);
      if (!page) return std::unexpected(fill("Couldn't read page {}: {}", page_index, page.error()));
      // A picture of the page, or its scan cleared, covers each line of a text finding.
      const bool raster_listed = in_raster_list(raster_list, page_index);
      const std::vector<LineBox> text_boxes =
          raster_listed ? finding_line_boxes(page->get(), parts.text) : std::vector<LineBox>{};
      std::vector<RectPt> boxes = ocr_boxes;
      for (const LineBox& box : text_boxes) boxes.push_back(hull_of(box));
      // A scan keeps its picture, cleared under the boxes after the save,
      // when its text and its picture can both be cut there.
      if (raster_listed && glyph_removal_available() &&
          !std::binary_search(unremovable.begin(), unremovable.end(), static_cast<std::uint32_t>(page_index)) &&
          scan_cut_is_safe(page->get(), boxes)) {
        kept_scans.emplace(static_cast<std::uint32_t>(page_index), boxes);
      }
      if (raster_listed && !kept_scans.contains(static_cast<std::uint32_t>(page_index))) {
        diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 RASTER path (text_dets={}, ocr_dets={})",
                        page_index, parts.text.size(), parts.ocr.size()));
        const std::vector<LineBox> picture_boxes = keep_boxes(page_index, ocr_boxes, text_boxes);
        TRY(rasterize_page(input_path, document->get(), page->get(), index, picture_boxes,
                           "Couldn't regenerate content on page {}: {}"));
        replaced_pages.insert(page_index);
        const std::uint64_t picture = raster_picture_bytes(page->get());
        page->reset();
        TRY(document->picture_added(picture, page_index));
      } else {
        diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 TEXT-OBJECT path (text_dets={}, ocr_dets={}, "
                        "object_ranges_keys={})",
                        page_index, parts.text.size(), parts.ocr.size(), object_ranges.size()));
        auto cut_boxes = TRY(redact_text_findings(page->get(), page_index, parts.text, ocr_boxes, form_picture_moves));
        keep_boxes(page_index, ocr_boxes, cut_boxes);
        cut_pages.push_back(static_cast<std::uint32_t>(page_index));
      }
    }

    std::vector<std::uint32_t> kept_pages;
    for (const auto& [p, boxes] : kept_scans) kept_pages.push_back(p);
    pictured = pages_to_picture(raster_list, groups, page_count, kept_pages);
    if (!pictured.empty()) {
      diagnostic(fill("[PLAN_101 v5] broken-CID document detected (raster pages: {}); rastering pages {} to "
                      "prevent save-time glyph corruption",
                      page_list_text(raster_list), page_list_text(pictured)));
      for (const std::uint32_t p : pictured) {
        if (replaced_pages.contains(p)) continue;
        auto page = pdfium::load_page(document->get(), static_cast<int>(p));
        if (!page) return std::unexpected(fill("Couldn't read page {} for defensive raster: {}", p, page.error()));
        // Pages with nothing to remove as text were passed over above, unread.
        const PartitionedFindings parts = partition_findings(groups.at(static_cast<std::uint64_t>(p)));
        const std::vector<LineBox> boxes =
            keep_boxes(p, ocr_box_list(parts.ocr), finding_line_boxes(page->get(), parts.text));
        TRY(rasterize_page(input_path, document->get(), page->get(), static_cast<int>(p), boxes,
                           "Couldn't regenerate content on page {} after defensive raster: {}"));
        const std::uint64_t picture = raster_picture_bytes(page->get());
        page->reset();
        TRY(document->picture_added(picture, static_cast<std::uint64_t>(p)));
      }
    }

    auto annotations = TRY(strip_annotations(document->get(), needles, input_path));
    report.annot_strip = annotations;

    if (auto saved = save_document_replacing(document->get(), output_path); !saved) {
      return std::unexpected(fill("Couldn't save redacted PDF: {}", saved.error()));
    }
  }
  // The saved file still holds what reached a removed annotation.
  if (report.annot_strip.annotations_removed > 0) {
    auto dependants = TRY(drop_references_to_unlisted_annotations_in_file(output_path));
    report.annot_strip.annotations_removed += dependants;
  }

  // Until it is cleaned and verified the saved file must not stay under the
  // chosen name looking like a result: a failure from here on removes it.
  RemovedUnlessKept unverified(output_path);
  if (auto finished = finish_form_cuts_in_file(output_path, form_picture_moves, cut_pages); !finished) {
    return std::unexpected(fill("Couldn't finish the forms of the redacted pages: {}", finished.error()));
  }
  if (!kept_scans.empty()) {
    std::vector<std::uint32_t> unsafe;
    if (auto cleared = clear_pixels_under_boxes_in_file(output_path, kept_scans); cleared) {
      unsafe = std::move(*cleared);
    } else {
      for (const auto& [p, boxes] : kept_scans) unsafe.push_back(p);
    }
    if (!unsafe.empty()) {
      // Their boxes are drawn on the saved pages, so a picture of the saved
      // page holds none of what lay under them.
      std::vector<LeakHit> pages;
      for (const std::uint32_t p : unsafe) {
        pages.push_back({"", fill("page {} body text", static_cast<std::uint64_t>(p) + 1)});
        kept_scans.erase(p);
      }
      TRY(auto_retry_raster_on_body_leaks(output_path, pages, finding_boxes, PreparedNeedles{}));
      pictured = join_pages(pictured, unsafe);
    }
  }
  auto metadata = TRY(strip_metadata_in_file(output_path, needles));
  report.metadata_strip = metadata;
  if (auto sanitized = deep_sanitize_in_file(output_path, needles); sanitized) {
    report.deep_sanitize = std::move(*sanitized);
  } else {
    report.deep_sanitize.vector_failures = {"deep_sanitize: " + sanitized.error()};
  }

  // The pictured pages hold no text, so none is expected to remain there or
  // counted as removed; every other page is weighed as text.
  const std::uint64_t expected = expected_removal(findings, pictured);
  const auto over_redaction = [&](std::span<const std::uint32_t> replaced) {
    OverRedactionCheck check{.input_path = input_path, .expected_removed = expected};
    check.raster_pages = join_pages(pictured, replaced);
    return std::optional<OverRedactionCheck>(std::move(check));
  };
  auto verified = TRY(verify_output(pdfium, output_path, needles, over_redaction({})));
  VerifyReport current = std::move(verified);
  bool retry_succeeded = false;
  // Pages a retry turned into pictures; every later verification names them.
  std::vector<std::uint32_t> retried_pages;
  const auto scrub_object_strings = [&]() -> std::expected<void, std::string> {
    auto scrubbed = TRY(scrub_and_verify_again(pdfium, output_path, needles, over_redaction(retried_pages), current));
    if (scrubbed) {
      current = std::move(*scrubbed);
      retry_succeeded = current.is_clean();
    }
    return {};
  };

  const RetryBranch branch = retry_branch(current);
  if (branch == RetryBranch::body_text) {
    const std::vector<std::uint32_t> leak_pages = leak_pages_of(current.body_text_leaks);
    if (auto retried = auto_retry_raster_on_body_leaks(output_path, current.body_text_leaks, finding_boxes, needles);
        retried) {
      retried_pages = leak_pages;
      (void)deep_sanitize_in_file(output_path, needles);
      auto again = TRY(verify_output(pdfium, output_path, needles, over_redaction(leak_pages)));
      current = std::move(again);
      retry_succeeded = current.is_clean();
    }
  } else if (branch == RetryBranch::metadata) {
    if (strip_metadata_in_file(output_path, needles)) {
      auto again = TRY(verify_output(pdfium, output_path, needles, over_redaction({})));
      current = std::move(again);
      retry_succeeded = current.is_clean();
    }
  }

  TRY(scrub_object_strings());

  const std::vector<std::string> terms = keyword_terms(findings);
  if (current.is_clean() && !findings.empty() && (!terms.empty() || !kept_scans.empty())) {
    std::vector<std::uint32_t> scans;
    for (const auto& [p, boxes] : kept_scans) scans.push_back(p);
    auto checked = save_time_ocr_safety_pass(output_path, findings, finding_boxes, pictured, terms, engine, scans);
    if (!checked) diagnostic(fill("save-time OCR safety pass failed: {}", checked.error()));
    if (checked && !checked->empty()) {
      (void)deep_sanitize_in_file(output_path, needles);
      auto again =
          TRY(verify_output(pdfium, output_path, needles, over_redaction(join_pages(retried_pages, *checked))));
      current = std::move(again);
      if (current.is_clean()) retry_succeeded = true;
      retried_pages = join_pages(retried_pages, *checked);
      TRY(scrub_object_strings());
    }
  }

  report.leak_summary = current.leak_summary_with_categories(categories);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(output_path, ec);
  report.bytes_written = ec ? 0 : static_cast<std::uint64_t>(size);
  report.verify = std::move(current);
  report.auto_retry_succeeded = retry_succeeded;
  report.pictured_pages = pictured_pages(raster_reasons, pictured, retried_pages);
  unverified.keep();
  return report;
}

}  // namespace quorvane
