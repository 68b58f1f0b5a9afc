/*
 * Turns the text that page annotations draw into findings and reconciles them with OCR findings.
 * read_drawn_annotations walks the page tree with qpdf. For each annotation with a valid /Rect and
 * some drawn text, it keeps its position, a normalised rectangle and the distinct appearance
 * texts. detect_in_annotations lays each annotation's texts out as a small page of its own, runs
 * detect_in_page on it and shifts the offsets past the page's own text. add_annotation_findings
 * appends these, after removing the page's OCR findings that drawn_by_annotation ties to such an
 * annotation.
 */
#include "commands/annotation_findings.h"

#include "pdf_objects/annot_strings.h"
#include "pdf_objects/drawn_text.h"
#include "pdf_objects/qpdf_io.h"
#include "text/needles.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <exception>
#include <iterator>

namespace quorvane {
namespace {

// Orders the corners whatever way /Rect lists them: [100 50 20 10] gives 20, 10, 100, 50, smaller
// x and y first.
std::optional<RectPt> rectangle_of(QPDFObjectHandle annotation) {
  QPDFObjectHandle rect = annotation.getKey("/Rect");
  if (!rect.isRectangle()) return std::nullopt;
  const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
  return RectPt{static_cast<float>(std::min(r.llx, r.urx)), static_cast<float>(std::min(r.lly, r.ury)),
                static_cast<float>(std::max(r.llx, r.urx)), static_cast<float>(std::max(r.lly, r.ury))};
}

// The texts every state of the annotation's appearance draws, each once:
// the states of a stamp or a field mostly draw the same words.
std::vector<std::string> appearance_texts(QPDFObjectHandle annotation) {
  std::vector<std::string> texts;
  for (QPDFObjectHandle stream : appearance_streams(annotation)) {
    for (const ShownText& shown : drawn_texts(stream)) {
      // Empty texts are skipped, and a text already kept from another state is not added twice.
      if (shown.spaced.empty() || std::find(texts.begin(), texts.end(), shown.spaced) != texts.end()) continue;
      texts.push_back(shown.spaced);
    }
  }
  return texts;
}

// The annotation's texts as a page of their own, one line each, every
// character at the annotation's rectangle.
PageText annotation_page(const DrawnAnnotation& annotation) {
  PageText page;
  const TextRect box{annotation.rect.bottom, annotation.rect.left, annotation.rect.top, annotation.rect.right};
  for (std::size_t line = 0; line < annotation.texts.size(); ++line) {
    // Lines after the first are preceded by '\n', which gets its own empty bound and object
    // entries, so the per-character vectors stay aligned with the characters of joined.
    if (line > 0) {
      page.joined += '\n';
      page.char_bounds.emplace_back();
      page.char_object.emplace_back();
      page.char_in_object.emplace_back();
    }
    const std::string& text = annotation.texts[line];
    std::uint64_t in_object = 0;
    for (std::size_t offset = 0; offset < text.size();) {
      std::size_t next = offset + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      page.joined.append(text, offset, next - offset);
      page.char_bounds.emplace_back(box);
      page.char_object.emplace_back(line);
      page.char_in_object.emplace_back(in_object++);
      offset = next;
    }
    page.object_texts.push_back(text);
    // Each line is its own object, numbered by its line.
    page.object_page_index.push_back(line);
    page.object_bounds.emplace_back(box);
  }
  return page;
}

// Strict comparisons: rectangles that only share an edge do not overlap.
bool overlaps(const RectPt& a, const RectPt& b) {
  return std::min(a.right, b.right) > std::max(a.left, b.left) && std::min(a.top, b.top) > std::max(a.bottom, b.bottom);
}

}  // namespace

std::vector<std::vector<DrawnAnnotation>> read_drawn_annotations(const std::filesystem::path& path,
                                                                 std::size_t page_count) {
  std::vector<std::vector<DrawnAnnotation>> pages(page_count);
  try {
    QPDF pdf;
    if (!parse_pdf_file(pdf, path)) return pages;
    for (const NodeAnnotations& node : page_tree_annotations(pdf)) {
      // Page numbers count from 1; an annotation with no page, page 0 or one past `page_count` is
      // passed over.
      if (!node.page_number || *node.page_number == 0 || *node.page_number > page_count) continue;
      for (std::size_t index = 0; index < node.annotations.size(); ++index) {
        QPDFObjectHandle annotation = node.annotations[index];
        if (!annotation.isDictionary()) continue;
        const std::optional<RectPt> rect = rectangle_of(annotation);
        std::vector<std::string> texts = appearance_texts(annotation);
        // Both a rectangle and at least one text are needed, as findings are placed at the
        // rectangle.
        if (!rect || texts.empty()) continue;
        // `index` is the position in this node's annotation list, kept even when earlier entries
        // were skipped.
        pages[*node.page_number - 1].push_back({index, *rect, std::move(texts)});
      }
    }
  } catch (const std::exception&) {
    // What was read before the damage stands.
  }
  return pages;
}

std::expected<std::vector<Detection>, std::string> detect_in_annotations(std::span<const DrawnAnnotation> annotations,
                                                                         std::uint64_t page_index,
                                                                         std::uint64_t text_end,
                                                                         const std::vector<std::string>& keywords,
                                                                         bool case_insensitive) {
  std::vector<Detection> findings;
  std::uint64_t offset = text_end;
  for (const DrawnAnnotation& annotation : annotations) {
    const PageText page = annotation_page(annotation);
    auto found = detect_in_page(page, page_index, keywords, case_insensitive);
    if (!found) return std::unexpected(std::move(found.error()));
    for (Detection& finding : *found) {
      // Offsets move past the page's own text. With 120 bytes of page text, the first annotation
      // starts at 120; if its joined text is 30 bytes, the next starts at 151.
      finding.match_info.start += offset;
      finding.match_info.end += offset;
      // Spans point into the annotation's own page, not the real one, so they are dropped; the
      // annotation's rectangle takes their place.
      finding.match_info.spans.clear();
      finding.match_info.rect_pt = annotation.rect;
      finding.match_info.annotation = annotation.index;
      findings.push_back(std::move(finding));
    }
    // A line break apart from the text before.
    offset += page.joined.size() + 1;
  }
  return findings;
}

bool drawn_by_annotation(std::span<const Detection> findings, std::span<const DrawnAnnotation> annotations,
                         const Detection& seen) {
  // Nothing to compare once only letters and digits are kept, e.g. a finding of pure punctuation,
  // so it is never matched.
  const std::u16string wanted = alphanumeric_folded(seen.matched_text);
  if (wanted.empty()) return false;
  // OCR findings carry one rectangle per line; otherwise the single match rectangle is the place.
  const std::vector<RectPt> places = seen.match_info.ocr_rects_pt.value_or(std::vector<RectPt>{seen.match_info.rect_pt});
  return std::any_of(annotations.begin(), annotations.end(), [&](const DrawnAnnotation& annotation) {
    // Only an annotation that itself has a finding on this page counts, as only such annotations
    // leave the page when saved.
    const bool found_there = std::any_of(findings.begin(), findings.end(), [&](const Detection& finding) {
      return finding.page_index == seen.page_index && finding.match_info.annotation == annotation.index;
    });
    if (!found_there || !std::all_of(places.begin(), places.end(),
                                     [&](const RectPt& place) { return overlaps(place, annotation.rect); })) {
      return false;
    }
    std::u16string drawn;
    // The texts are joined before searching, so a value split across text objects still matches.
    for (const std::string& text : annotation.texts) drawn += alphanumeric_folded(text);
    return drawn.find(wanted) != std::u16string::npos;
  });
}

std::expected<void, std::string> add_annotation_findings(std::vector<Detection>& findings,
                                                         std::span<const DrawnAnnotation> annotations,
                                                         std::uint64_t page_index, std::uint64_t text_end,
                                                         const std::vector<std::string>& keywords,
                                                         bool case_insensitive) {
  // With no annotations, `findings` stays unchanged.
  if (annotations.empty()) return {};
  auto drawn = detect_in_annotations(annotations, page_index, text_end, keywords, case_insensitive);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  // Only this page's OCR findings can be dropped; text-layer findings stay. Removal comes before
  // the append, so the new annotation findings are never tested against themselves.
  std::erase_if(findings, [&](const Detection& finding) {
    return finding.page_index == page_index && finding.match_info.ocr_rects_pt &&
           drawn_by_annotation(*drawn, annotations, finding);
  });
  findings.insert(findings.end(), std::make_move_iterator(drawn->begin()), std::make_move_iterator(drawn->end()));
  return {};
}

}  // namespace quorvane
