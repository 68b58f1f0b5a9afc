#include "redact/redact.h"

#include "redact/drawn_cells.h"
#include "redact/failure_text.h"
#include "redact/form_copies.h"
#include "redact/page_resources.h"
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

// The file the redaction writes until it is verified: hidden, beside
// `target`, named after it (cut so that the whole name fits in one path
// component), six random characters and ".pdf". The steps write it by name.
std::expected<UnfinishedFile, std::string> working_file_beside(const fs::path& target) {
  constexpr std::string_view kMark = ".quorvane-";
  constexpr std::string_view kSuffix = ".pdf";
  std::string prefix = ".";
  prefix += text::utf8_prefix(target.filename().stem().native(), NAME_MAX - 1 - kMark.size() - 6 - kSuffix.size());
  prefix += kMark;
  auto file = UnfinishedFile::beside(target, prefix, kSuffix);
  if (file) {
    if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
  }
  return file;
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
  if (!report.file_texts_removed.empty()) json["file_texts_removed"] = report.file_texts_removed;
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

std::vector<NeedleSource> needle_sources(std::span<const Detection> findings) {
  std::vector<NeedleSource> sources;
  sources.reserve(findings.size());
  for (const Detection& finding : findings) sources.push_back({finding.matched_text, needle_rule(finding.category)});
  return sources;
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
  if (!report.body_text_leaks.empty() || !report.pixel_leaks.empty()) return RetryBranch::body_text;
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

VerifyScope verify_scope(std::span<const Detection> findings, std::span<const Detection> kept, const OcrEngine& engine,
                         int page_count) {
  VerifyScope scope{.pixels = {.engine = &engine}};
  const auto places = [](const Detection& finding) {
    std::vector<RectPt> rects = finding.match_info.ocr_rects_pt.value_or(std::vector<RectPt>{});
    if (rects.empty() && has_area(finding.match_info.rect_pt)) rects.push_back(finding.match_info.rect_pt);
    return rects;
  };
  for (const Detection& finding : kept) {
    for (const RectPt& rect : places(finding)) scope.kept.push_back({finding.page_index, rect, finding.matched_text});
  }
  for (const Detection& finding : findings) {
    if (finding.page_index >= static_cast<std::uint64_t>(std::max(0, page_count))) continue;
    std::vector<RectPt>& boxes = scope.pixels.boxes_by_page[static_cast<std::uint32_t>(finding.page_index)];
    const std::vector<RectPt> rects = places(finding);
    boxes.insert(boxes.end(), rects.begin(), rects.end());
  }
  return scope;
}

namespace {

// The needles of the findings, then those of the values found in the file's
// own texts.
std::vector<NeedleSource> all_needle_sources(std::span<const Detection> findings,
                                             std::span<const FileTextFinding> file_texts) {
  std::vector<NeedleSource> sources = needle_sources(findings);
  std::vector<NeedleSource> more = file_text_needle_sources(file_texts);
  sources.insert(sources.end(), more.begin(), more.end());
  return sources;
}

NeedleCategories all_needle_categories(std::span<const Detection> findings,
                                       std::span<const FileTextFinding> file_texts) {
  NeedleCategories categories = needle_categories(findings);
  for (const FileTextFinding& finding : file_texts) {
    std::string key = lowercase_full(trimmed(finding.matched_text));
    if (!key.empty()) categories.try_emplace(std::move(key), finding.category);
  }
  return categories;
}

// Whether the page's text layer spells every OCR finding of the page (one at
// least) where OCR saw it. The layer then tells the truth about the
// findings, and they are cut from it as from a text page; without a value
// OCR read there is nothing to tell the layer true by.
bool layer_shows_every_ocr_finding(FPDF_PAGE page, std::span<const Detection> ocr_findings) {
  if (ocr_findings.empty()) return false;
  const PageText layer = extract_page_text(page);
  return std::all_of(ocr_findings.begin(), ocr_findings.end(),
                     [&](const Detection& finding) { return layer_spells(layer, finding); });
}

// The text findings of a scan split into those that get boxes of their own
// (first) and those whose letters and digits OCR reads close by, each
// matched to an OCR finding of its own: a layer placed a little off the
// scan, whose boxes would cover the words next to the value. Their glyphs
// are cut where the layer is; the OCR finding's boxes cover the value where
// the scan shows it.
std::pair<std::vector<Detection>, std::size_t> boxed_first(std::span<const Detection> text_findings,
                                                           std::span<const Detection> ocr_findings) {
  std::vector<Detection> boxed;
  std::vector<Detection> unboxed;
  std::vector<bool> taken(ocr_findings.size(), false);
  for (const Detection& finding : text_findings) {
    const RectPt r = normalized(finding.match_info.rect_pt);
    const float reach = 2 * (r.top - r.bottom);
    const std::u16string letters = alphanumeric_folded(finding.matched_text);
    bool matched = false;
    for (std::size_t i = 0; i < ocr_findings.size() && !matched && !letters.empty(); ++i) {
      const RectPt o = normalized(ocr_findings[i].match_info.rect_pt);
      const bool near = std::abs((o.left + o.right) / 2 - (r.left + r.right) / 2) <= reach &&
                        std::abs((o.bottom + o.top) / 2 - (r.bottom + r.top) / 2) <= reach;
      if (!taken[i] && near && alphanumeric_folded(ocr_findings[i].matched_text) == letters) {
        taken[i] = matched = true;
      }
    }
    (matched ? unboxed : boxed).push_back(finding);
  }
  const std::size_t boxed_count = boxed.size();
  boxed.insert(boxed.end(), unboxed.begin(), unboxed.end());
  return {std::move(boxed), boxed_count};
}

}  // namespace

namespace {

// One redaction from the edit of the input to the report: each step below is
// one member function, run in the order apply_redactions_to_doc lists them.
class Redaction {
 public:
  Redaction(const PdfiumHandle& pdfium, const OcrEngine& engine, const fs::path& input_path,
            const fs::path& output_path, std::span<const Detection> findings,
            std::span<const std::uint32_t> requested_rasters, std::span<const Detection> kept_findings,
            std::span<const FileTextFinding> file_texts)
      : pdfium_(pdfium),
        engine_(engine),
        input_path_(input_path),
        output_path_(output_path),
        findings_(findings),
        kept_findings_(kept_findings),
        file_texts_(file_texts),
        needles_(prepare_needles(all_needle_sources(findings, file_texts))),
        categories_(all_needle_categories(findings, file_texts)),
        raster_list_(requested_rasters.begin(), requested_rasters.end()) {
    // A finding in what an annotation draws goes with its annotation (the
    // strip takes every annotation that draws a needle); the page's own
    // content keeps what lies under it.
    for (const Detection& finding : findings) {
      if (finding.match_info.annotation) continue;
      page_findings_.push_back(finding);
      groups_[finding.page_index].push_back(finding);
    }
    report_.redactions_applied = findings.size();
  }

  // Pattern cells and Type 3 glyphs that show a needle on a page with
  // findings lose it, in a copy of the input that the pages are then edited
  // and pictured from.
  std::expected<void, std::string> cut_drawn_cells();
  // The input opened for editing, with the pages read by OCR or holding text
  // only a picture removes added to the raster list.
  std::expected<EditedDocument, std::string> open_input();
  // Each page with findings loses them: its text cut, its scan kept for
  // clearing after the save, or the page made a picture.
  std::expected<void, std::string> edit_pages(EditedDocument& document);
  // The other pages of the raster list with findings become pictures.
  std::expected<void, std::string> picture_listed_pages(EditedDocument& document);
  // Annotations that hold or draw a needle, or are printed over a finding's
  // box, go, and the document is saved.
  std::expected<void, std::string> strip_annotations_and_save(EditedDocument& document);
  // What reached a removed annotation goes from the saved file.
  std::expected<void, std::string> drop_annotation_dependants();
  // The pictures moved aside in cut forms go back to their place.
  std::expected<void, std::string> finish_form_cuts();
  // Every picture under the boxes of a page that kept its text or its scan
  // loses the pixels there; where that is not safe the page becomes a
  // picture of the saved page.
  std::expected<void, std::string> clear_pictures_under_boxes();
  // Thumbnails, and what no page draws any more (the originals of the
  // pictures and forms the edit copied), leave the saved file.
  std::expected<void, std::string> drop_unused_resources();
  // Document information, XMP and the other hidden carriers are cleaned.
  std::expected<void, std::string> clean_hidden_carriers();
  // The saved file is read back for every needle, the pages with findings
  // by OCR too, the places the user kept left out.
  std::expected<void, std::string> verify();
  // Pages whose text still shows a needle lose its glyphs first; pages whose
  // text or pixels show one still become pictures, or the metadata is
  // stripped again; object strings that still hold one are scrubbed.
  std::expected<void, std::string> retry_leaks();
  // The report of the finished redaction.
  RedactionReport finish_report();

 private:
  std::vector<LineBox> keep_boxes(std::uint64_t page_index, std::span<const RectPt> ocr_boxes,
                                  std::span<const LineBox> text_boxes);
  std::optional<OverRedactionCheck> over_redaction(std::span<const std::uint32_t> replaced) const;
  std::expected<void, std::string> verify_again(std::span<const std::uint32_t> replaced);
  std::expected<void, std::string> scrub_object_strings();
  std::expected<void, std::string> cut_leftover_text();
  // The pages a retry just made pictures join the earlier ones.
  void note_retried_pictures(std::span<const std::uint32_t> pages);
  // What no page draws any more leaves the file, which is cleaned and
  // verified again.
  std::expected<void, std::string> verify_after_retry();
  std::vector<std::uint32_t> kept_scan_pages() const;

  const PdfiumHandle& pdfium_;
  const OcrEngine& engine_;
  const fs::path& input_path_;
  // What the pages are edited, pictured and their annotations read from:
  // the input, or its copy with the drawn cells cut, held in `cut_input_`.
  fs::path source_path_ = input_path_;
  std::optional<AnonymousFile> cut_input_;
  const fs::path& output_path_;
  std::span<const Detection> findings_;
  std::span<const Detection> kept_findings_;
  std::span<const FileTextFinding> file_texts_;
  // The findings in the pages' own text, grouped by page below.
  std::vector<Detection> page_findings_;
  std::map<std::uint64_t, std::vector<Detection>> groups_;
  const PreparedNeedles needles_;
  const NeedleCategories categories_;
  RedactionReport report_;

  std::vector<std::uint32_t> raster_list_;
  std::vector<std::uint32_t> unremovable_;
  std::vector<PicturedPage> raster_reasons_;
  int page_count_ = 0;
  std::set<std::uint64_t> replaced_pages_;
  // The pages that become pictures; every other page keeps its text layer.
  std::vector<std::uint32_t> pictured_;
  // Scanned pages with findings that keep their scan, with the boxes whose
  // pixels go from its picture.
  std::map<std::uint32_t, std::vector<RectPt>> kept_scans_;
  // Pages of the raster list whose text layer shows every value OCR found
  // there: they keep their text, cut as a text page is.
  std::vector<std::uint32_t> layer_kept_;
  // Pages whose text was cut, and the pictures in forms the cut moved aside.
  std::vector<std::uint32_t> cut_pages_;
  FormPictureMoves form_picture_moves_;
  // The boxes of each page's findings, read off the page before it is
  // edited: every picture later made of the page is painted with them, as
  // the saved file no longer holds the characters they follow.
  PageBoxes finding_boxes_;

  // The pictured pages hold no text, so none is expected to remain there or
  // counted as removed; every other page is weighed as text.
  std::uint64_t expected_removed_ = 0;
  VerifyScope scope_;
  VerifyReport current_;
  bool retry_succeeded_ = false;
  // Pages a retry turned into pictures; every later verification names them.
  std::vector<std::uint32_t> retried_pages_;
};

std::vector<LineBox> Redaction::keep_boxes(std::uint64_t page_index, std::span<const RectPt> ocr_boxes,
                                           std::span<const LineBox> text_boxes) {
  std::vector<LineBox> boxes = square_boxes(ocr_boxes);
  boxes.insert(boxes.end(), text_boxes.begin(), text_boxes.end());
  return finding_boxes_[static_cast<std::uint32_t>(page_index)] = std::move(boxes);
}

std::vector<std::uint32_t> Redaction::kept_scan_pages() const {
  std::vector<std::uint32_t> pages;
  for (const auto& [p, boxes] : kept_scans_) pages.push_back(p);
  return pages;
}

std::expected<void, std::string> Redaction::cut_drawn_cells() {
  std::vector<std::uint32_t> pages;
  for (const auto& [page_index, group] : groups_) {
    if (page_index <= UINT32_MAX) pages.push_back(static_cast<std::uint32_t>(page_index));
  }
  std::optional<std::string> cut = with_drawn_cells_cut(input_path_, pages, needles_);
  if (!cut) return {};
  auto file = AnonymousFile::create();
  if (!file) return std::unexpected(fill("Couldn't hold the input with its drawn cells cut: {}", file.error()));
  if (auto written = write_all(file->fd(), *cut); !written) {
    return std::unexpected(fill("Couldn't hold the input with its drawn cells cut: {}", written.error()));
  }
  cut_input_ = std::move(*file);
  source_path_ = cut_input_->path();
  return {};
}

std::expected<EditedDocument, std::string> Redaction::open_input() {
  auto document = open_for_editing(source_path_);
  if (!document) return std::unexpected(fill("Couldn't open PDF for redaction: {}", document.error()));
  page_count_ = std::max(0, pdfium::api().FPDF_GetPageCount(document->get()));
  unremovable_ = pages_with_unremovable_text(page_findings_, static_cast<std::uint32_t>(page_count_));
  raster_list_ = join_pages(raster_list_, unremovable_);
  raster_reasons_ = raster_list_reasons(document->get(), raster_list_, unremovable_);
  return document;
}

std::expected<void, std::string> Redaction::edit_pages(EditedDocument& document) {
  for (const auto& [page_index, group] : groups_) {
    if (page_index >= static_cast<std::uint64_t>(page_count_)) {
      diagnostic(fill("redact: skipping {} detections on page {} \u2014 page out of range (document has {} pages)",
                      group.size(), page_index, page_count_));
      continue;
    }
    const PartitionedFindings parts = partition_findings(group);
    const ObjectRangeMap object_ranges = build_object_range_map(parts.text);
    const std::vector<RectPt> ocr_boxes = ocr_box_list(parts.ocr);
    const bool glyphs_to_cut = std::any_of(parts.text.begin(), parts.text.end(), has_glyph_range);
    if (object_ranges.empty() && ocr_boxes.empty() && !glyphs_to_cut) continue;

    const int index = static_cast<int>(page_index);
    auto page = pdfium::load_page(document.get(), index);
    if (!page) return std::unexpected(fill("Couldn't read page {}: {}", page_index, page.error()));
    const bool cuttable =
        glyph_removal_available() &&
        !std::binary_search(unremovable_.begin(), unremovable_.end(), static_cast<std::uint32_t>(page_index));
    // A page read by OCR keeps its text where its layer shows every value
    // OCR found at the place OCR saw it: the findings are cut from the layer
    // and the pixels under their boxes cleared after the save.
    bool raster_listed = in_raster_list(raster_list_, page_index);
    if (raster_listed && cuttable && layer_shows_every_ocr_finding(page->get(), parts.ocr)) {
      layer_kept_.push_back(static_cast<std::uint32_t>(page_index));
      raster_listed = false;
    }
    // A picture of the page, or its scan cleared, covers each line of a text
    // finding, except where OCR reads its value close by.
    auto [text_findings, boxed_text] = raster_listed ? boxed_first(parts.text, parts.ocr)
                                                     : std::pair{parts.text, parts.text.size()};
    const std::vector<LineBox> text_boxes =
        raster_listed ? finding_line_boxes(page->get(), std::span(text_findings).first(boxed_text))
                      : std::vector<LineBox>{};
    std::vector<RectPt> boxes = ocr_boxes;
    for (const LineBox& box : text_boxes) boxes.push_back(hull_of(box));
    // A scan keeps its picture, cleared under the boxes after the save,
    // when its text and its picture can both be cut there.
    if (raster_listed && cuttable && scan_cut_is_safe(page->get(), boxes)) {
      kept_scans_.emplace(static_cast<std::uint32_t>(page_index), boxes);
    }
    if (raster_listed && !kept_scans_.contains(static_cast<std::uint32_t>(page_index))) {
      diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 RASTER path (text_dets={}, ocr_dets={})",
                      page_index, parts.text.size(), parts.ocr.size()));
      const std::vector<LineBox> picture_boxes = keep_boxes(page_index, ocr_boxes, text_boxes);
      TRY(rasterize_page(source_path_, document.get(), page->get(), index, picture_boxes,
                         "Couldn't regenerate content on page {}: {}"));
      replaced_pages_.insert(page_index);
      const std::uint64_t picture = raster_picture_bytes(page->get());
      page->reset();
      TRY(document.picture_added(picture, page_index));
    } else {
      diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 TEXT-OBJECT path (text_dets={}, ocr_dets={}, "
                      "object_ranges_keys={})",
                      page_index, parts.text.size(), parts.ocr.size(), object_ranges.size()));
      auto cut_boxes =
          TRY(redact_text_findings(page->get(), page_index, text_findings, ocr_boxes, form_picture_moves_, boxed_text));
      keep_boxes(page_index, ocr_boxes, cut_boxes);
      cut_pages_.push_back(static_cast<std::uint32_t>(page_index));
    }
  }
  return {};
}

std::expected<void, std::string> Redaction::picture_listed_pages(EditedDocument& document) {
  pictured_ = pages_to_picture(raster_list_, groups_, page_count_, join_pages(kept_scan_pages(), layer_kept_));
  if (pictured_.empty()) return {};
  diagnostic(fill("[PLAN_101 v5] broken-CID document detected (raster pages: {}); rastering pages {} to "
                  "prevent save-time glyph corruption",
                  page_list_text(raster_list_), page_list_text(pictured_)));
  for (const std::uint32_t p : pictured_) {
    if (replaced_pages_.contains(p)) continue;
    auto page = pdfium::load_page(document.get(), static_cast<int>(p));
    if (!page) return std::unexpected(fill("Couldn't read page {} for defensive raster: {}", p, page.error()));
    // Pages with nothing to remove as text were passed over above, unread.
    const PartitionedFindings parts = partition_findings(groups_.at(static_cast<std::uint64_t>(p)));
    const std::vector<LineBox> boxes =
        keep_boxes(p, ocr_box_list(parts.ocr), finding_line_boxes(page->get(), parts.text));
    TRY(rasterize_page(source_path_, document.get(), page->get(), static_cast<int>(p), boxes,
                       "Couldn't regenerate content on page {} after defensive raster: {}"));
    const std::uint64_t picture = raster_picture_bytes(page->get());
    page->reset();
    TRY(document.picture_added(picture, static_cast<std::uint64_t>(p)));
  }
  return {};
}

std::expected<void, std::string> Redaction::strip_annotations_and_save(EditedDocument& document) {
  // An annotation printed over a finding's box would be drawn over it.
  FindingAreas areas;
  for (const auto& [page_index, boxes] : finding_boxes_) {
    for (const LineBox& box : boxes) areas[page_index].push_back(hull_of(box));
  }
  report_.annot_strip = TRY(strip_annotations(document.get(), needles_, source_path_, areas));
  if (auto saved = save_document_replacing(document.get(), output_path_); !saved) {
    return std::unexpected(fill("Couldn't save redacted PDF: {}", saved.error()));
  }
  return {};
}

std::expected<void, std::string> Redaction::drop_annotation_dependants() {
  if (report_.annot_strip.annotations_removed == 0) return {};
  report_.annot_strip.annotations_removed += TRY(drop_references_to_unlisted_annotations_in_file(output_path_));
  return {};
}

std::expected<void, std::string> Redaction::finish_form_cuts() {
  if (auto finished = finish_form_cuts_in_file(output_path_, form_picture_moves_, cut_pages_); !finished) {
    return std::unexpected(fill("Couldn't finish the forms of the redacted pages: {}", finished.error()));
  }
  return {};
}

std::expected<void, std::string> Redaction::clear_pictures_under_boxes() {
  // Kept scans with the boxes they were planned with; every other cut page
  // with the boxes drawn on it.
  std::map<std::uint32_t, std::vector<RectPt>> boxes_by_page = kept_scans_;
  for (const std::uint32_t p : cut_pages_) {
    if (boxes_by_page.contains(p) || !finding_boxes_.contains(p)) continue;
    std::vector<RectPt>& boxes = boxes_by_page[p];
    for (const LineBox& box : finding_boxes_.at(p)) boxes.push_back(hull_of(box));
  }
  if (boxes_by_page.empty()) return {};
  std::vector<std::uint32_t> unsafe;
  if (auto cleared = clear_pixels_under_boxes_in_file(output_path_, boxes_by_page); cleared) {
    unsafe = std::move(*cleared);
  } else {
    for (const auto& [p, boxes] : boxes_by_page) unsafe.push_back(p);
  }
  if (unsafe.empty()) return {};
  // Their boxes are drawn on the saved pages, so a picture of the saved
  // page holds none of what lay under them.
  std::vector<LeakHit> pages;
  for (const std::uint32_t p : unsafe) {
    pages.push_back({"", fill("page {} body text", static_cast<std::uint64_t>(p) + 1)});
    kept_scans_.erase(p);
    if (!in_raster_list(raster_list_, p)) raster_reasons_.push_back({p, PictureReason::uneditable_text});
  }
  TRY(auto_retry_raster_on_body_leaks(output_path_, pages, finding_boxes_, PreparedNeedles{}));
  pictured_ = join_pages(pictured_, unsafe);
  return {};
}

std::expected<void, std::string> Redaction::drop_unused_resources() {
  if (auto dropped = drop_unused_resources_in_file(output_path_); !dropped) {
    return std::unexpected(fill("Couldn't drop what no page of the redacted PDF draws: {}", dropped.error()));
  }
  return {};
}

std::expected<void, std::string> Redaction::clean_hidden_carriers() {
  report_.metadata_strip = TRY(strip_metadata_in_file(output_path_, needles_));
  if (auto sanitized = deep_sanitize_in_file(output_path_, needles_); sanitized) {
    report_.deep_sanitize = std::move(*sanitized);
  } else {
    report_.deep_sanitize.vector_failures = {"deep_sanitize: " + sanitized.error()};
  }
  return {};
}

std::optional<OverRedactionCheck> Redaction::over_redaction(std::span<const std::uint32_t> replaced) const {
  OverRedactionCheck check{.input_path = input_path_, .expected_removed = expected_removed_};
  check.raster_pages = join_pages(pictured_, replaced);
  return check;
}

std::expected<void, std::string> Redaction::verify_again(std::span<const std::uint32_t> replaced) {
  current_ = TRY(verify_output(pdfium_, output_path_, needles_, over_redaction(replaced), scope_));
  return {};
}

std::expected<void, std::string> Redaction::verify() {
  expected_removed_ = expected_removal(page_findings_, pictured_);
  scope_ = verify_scope(findings_, kept_findings_, engine_, page_count_);
  scope_.pixels.pictured_pages = pictured_;
  return verify_again({});
}

std::expected<void, std::string> Redaction::scrub_object_strings() {
  auto scrubbed =
      TRY(scrub_and_verify_again(pdfium_, output_path_, needles_, over_redaction(retried_pages_), current_, scope_));
  if (scrubbed) {
    current_ = std::move(*scrubbed);
    retry_succeeded_ = current_.is_clean();
  }
  return {};
}

// The leftover occurrences' glyphs are cut as a finding's are, the pixels
// under their boxes cleared, and the file verified again; a page whose
// pixels cannot be cleared there becomes a picture at once.
std::expected<void, std::string> Redaction::cut_leftover_text() {
  const std::optional<LeftoverCut> cut =
      TRY(cut_leaked_text_in_file(output_path_, current_.body_text_leaks, needles_, scope_.kept));
  if (!cut) return {};
  std::map<std::uint32_t, std::vector<RectPt>> boxes_by_page;
  for (const auto& [p, boxes] : cut->boxes) {
    std::vector<LineBox>& known = finding_boxes_[p];
    known.insert(known.end(), boxes.begin(), boxes.end());
    if (std::find(cut_pages_.begin(), cut_pages_.end(), p) == cut_pages_.end()) cut_pages_.push_back(p);
    for (const LineBox& box : boxes) boxes_by_page[p].push_back(hull_of(box));
  }
  // Removed on request, as the findings' own characters are.
  expected_removed_ += cut->characters;
  std::vector<std::uint32_t> unsafe;
  if (auto cleared = clear_pixels_under_boxes_in_file(output_path_, boxes_by_page); cleared) {
    unsafe = std::move(*cleared);
  } else {
    for (const auto& [p, boxes] : boxes_by_page) unsafe.push_back(p);
  }
  if (!unsafe.empty()) {
    std::vector<LeakHit> pages;
    for (const std::uint32_t p : unsafe) pages.push_back({"", fill("page {} body text", std::uint64_t{p} + 1)});
    if (auto_retry_raster_on_body_leaks(output_path_, pages, finding_boxes_, PreparedNeedles{})) {
      note_retried_pictures(unsafe);
    }
  }
  return verify_after_retry();
}

void Redaction::note_retried_pictures(std::span<const std::uint32_t> pages) {
  retried_pages_ = join_pages(retried_pages_, pages);
  scope_.pixels.pictured_pages = join_pages(pictured_, retried_pages_);
}

std::expected<void, std::string> Redaction::verify_after_retry() {
  TRY(drop_unused_resources());
  (void)deep_sanitize_in_file(output_path_, needles_);
  TRY(verify_again(retried_pages_));
  retry_succeeded_ = current_.is_clean();
  return {};
}

std::expected<void, std::string> Redaction::retry_leaks() {
  const RetryBranch branch = retry_branch(current_);
  // Text that still shows a needle loses its glyphs first; only what still
  // leaks after that makes its page a picture.
  if (branch == RetryBranch::body_text && !current_.body_text_leaks.empty()) TRY(cut_leftover_text());
  if (branch == RetryBranch::body_text && retry_branch(current_) == RetryBranch::body_text) {
    std::vector<LeakHit> leaks = current_.body_text_leaks;
    leaks.insert(leaks.end(), current_.pixel_leaks.begin(), current_.pixel_leaks.end());
    if (auto_retry_raster_on_body_leaks(output_path_, leaks, finding_boxes_, needles_, scope_.kept)) {
      note_retried_pictures(leak_pages_of(leaks));
      TRY(verify_after_retry());
    }
  } else if (branch == RetryBranch::metadata) {
    if (strip_metadata_in_file(output_path_, needles_)) {
      TRY(verify_again({}));
      retry_succeeded_ = current_.is_clean();
    }
  }
  return scrub_object_strings();
}

RedactionReport Redaction::finish_report() {
  report_.leak_summary = current_.leak_summary_with_categories(categories_);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(output_path_, ec);
  report_.bytes_written = ec ? 0 : static_cast<std::uint64_t>(size);
  report_.verify = std::move(current_);
  report_.auto_retry_succeeded = retry_succeeded_;
  report_.pictured_pages = pictured_pages(raster_reasons_, pictured_, retried_pages_);
  if (!file_texts_.empty()) {
    // A file that cannot be read back holds nothing of them that a reader shows.
    const std::vector<FileText> saved = read_file_texts(output_path_).value_or(std::vector<FileText>{});
    report_.file_texts_removed = removed_per_place(file_texts_, saved);
  }
  return std::move(report_);
}

}  // namespace

std::expected<RedactionReport, std::string> apply_redactions_to_doc(
    const PdfiumHandle& pdfium, const OcrEngine& engine, const fs::path& input_path, const fs::path& output_path,
    std::span<const Detection> findings, std::span<const std::uint32_t> requested_rasters,
    std::span<const Detection> kept_findings, std::span<const FileTextFinding> file_texts) {
  // Saving over the input would destroy the original while it is still read.
  if (same_file(input_path, output_path)) return std::unexpected(std::string(kOutputIsInputMessage));
  // Every step writes a file of its own beside the chosen name, which takes
  // that name only once verified: a failure, a fault or the program ending
  // part-way leaves nothing there, and a file the user had there untouched.
  const fs::path target = write_target(output_path);
  auto saved = working_file_beside(target);
  if (!saved) return std::unexpected(fill("Couldn't save redacted PDF: {}", saved.error()));
  Redaction redaction(pdfium, engine, input_path, saved->path(), findings, requested_rasters, kept_findings,
                      file_texts);
  TRY(redaction.cut_drawn_cells());
  {
    EditedDocument document = TRY(redaction.open_input());
    TRY(redaction.edit_pages(document));
    TRY(redaction.picture_listed_pages(document));
    TRY(redaction.strip_annotations_and_save(document));
  }
  TRY(redaction.drop_annotation_dependants());
  TRY(redaction.finish_form_cuts());
  TRY(redaction.clear_pictures_under_boxes());
  TRY(redaction.drop_unused_resources());
  TRY(redaction.clean_hidden_carriers());
  TRY(redaction.verify());
  TRY(redaction.retry_leaks());
  RedactionReport report = redaction.finish_report();
  if (auto placed = saved->move_to(target); !placed) {
    return std::unexpected(fill("Couldn't save redacted PDF: {}", placed.error()));
  }
  report.output_path = output_path.string();
  return report;
}

}  // namespace quorvane
