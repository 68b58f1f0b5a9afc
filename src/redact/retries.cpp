#include "redact/retries.h"

#include "redact/failure_text.h"
#include "redact/pictures.h"
#include "redact/text_removal.h"

#include "core/errors.h"
#include "core/files.h"
#include "ocr/adapter.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"
#include "text/utf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <future>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using redact_text::fill;

}  // namespace

// --- Body-text retry ---

std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles) {
  // Read as the verifier reads the page, so each box covers what it found.
  const MatchText reading = read_for_matching(page);
  const std::vector<TextUnit>& units = reading.folded_units;
  std::vector<RectPt> boxes;
  for (const Needle& needle : needles) {
    for (const auto& [first, end] : needle_places(units, needle_units(needle))) {
      // One box per line the occurrence runs over.
      std::optional<RectPt> line;
      for (std::uint64_t k = units[first].first_char; k < units[end - 1].end_char && k < page.char_bounds.size();
           ++k) {
        if (!page.char_bounds[k]) continue;
        const TextRect& c = *page.char_bounds[k];
        const RectPt rect{c.left, c.bottom, c.right, c.top};
        if (!has_area(rect)) continue;
        if (line && rect.bottom < line->top && rect.top > line->bottom) {
          line = RectPt{std::min(line->left, rect.left), std::min(line->bottom, rect.bottom),
                        std::max(line->right, rect.right), std::max(line->top, rect.top)};
        } else {
          if (line) boxes.push_back(*line);
          line = rect;
        }
      }
      if (line) boxes.push_back(*line);
    }
  }
  return boxes;
}

std::vector<std::uint32_t> leak_pages_of(std::span<const LeakHit> leaks) {
  std::vector<std::uint32_t> pages;
  for (const LeakHit& leak : leaks) {
    if (auto number = extract_page_number(leak.found_in)) {
      pages.push_back(static_cast<std::uint32_t>(*number == 0 ? 0 : *number - 1));
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::expected<void, std::string> auto_retry_raster_on_body_leaks(const fs::path& output_path,
                                                                 std::span<const LeakHit> leaks,
                                                                 const PageBoxes& finding_boxes,
                                                                 const PreparedNeedles& needles) {
  const std::vector<std::uint32_t> pages = leak_pages_of(leaks);
  if (pages.empty()) return std::unexpected(std::string("auto-retry: no leaked pages parsed"));

  // Loaded from memory, so the document no longer reads the file it replaces.
  auto bytes = read_whole_file(output_path);
  if (!bytes) {
    return std::unexpected(fill("auto-retry: re-open saved file failed: {}: {}", output_path.string(), bytes.error()));
  }
  auto document = EditedDocument::from_bytes(std::move(*bytes));
  if (!document) return std::unexpected(fill("auto-retry: re-open saved file failed: {}", document.error()));

  for (const std::uint32_t p : pages) {
    const int index = p <= INT_MAX ? static_cast<int>(p) : -1;
    auto page = pdfium::load_page(document->get(), index);
    if (!page) return std::unexpected(fill("auto-retry: get page {}: {}", p, page.error()));
    std::vector<LineBox> boxes;
    if (auto known = finding_boxes.find(p); known != finding_boxes.end()) boxes = known->second;
    // The verifier may find a needle where no finding was (another spelling
    // or case): box it where the saved page shows it.
    std::vector<Needle> leaked;
    for (const LeakHit& leak : leaks) {
      const std::optional<std::uint64_t> number = extract_page_number(leak.found_in);
      if (leak.needle.empty() || !number || (*number == 0 ? 0 : *number - 1) != p) continue;
      const auto named = [&](const Needle& needle) { return needle.given == leak.needle; };
      const auto needle = std::find_if(needles.begin(), needles.end(), named);
      if (needle != needles.end() && std::none_of(leaked.begin(), leaked.end(), named)) leaked.push_back(*needle);
    }
    if (!leaked.empty()) {
      const std::vector<LineBox> shown = square_boxes(occurrence_boxes(extract_page_text(page->get()), leaked));
      boxes.insert(boxes.end(), shown.begin(), shown.end());
    }
    if (auto replaced = rasterize_page(output_path, document->get(), page->get(), index, boxes,
                                       "auto-retry: regen content on page {}: {}");
        !replaced) {
      return replaced;
    }
    const std::uint64_t picture = raster_picture_bytes(page->get());
    page->reset();
    if (auto held = document->picture_added(picture, p); !held) return held;
  }
  if (auto saved = save_document_replacing(document->get(), output_path); !saved) {
    return std::unexpected(fill("auto-retry: save failed: {}", saved.error()));
  }
  return {};
}

// --- Save-time OCR safety pass ---

bool rects_overlap(const RectPt& a, const RectPt& b) {
  return a.left < b.right && a.right > b.left && a.bottom < b.top && a.top > b.bottom;
}

std::vector<Detection> safety_pass_hits(std::span<const Detection> ocr_findings,
                                        std::span<const Detection> input_findings, std::uint64_t page_index,
                                        const std::set<std::string>& input_tags, bool kept_scan) {
  std::vector<Detection> hits;
  for (const Detection& seen : ocr_findings) {
    if (!input_tags.contains(seen.category.tag())) continue;
    const bool already_redacted =
        !kept_scan && std::any_of(input_findings.begin(), input_findings.end(), [&](const Detection& g) {
          return g.page_index == page_index && g.category == seen.category &&
                 rects_overlap(seen.match_info.rect_pt, g.match_info.rect_pt);
        });
    if (!already_redacted) hits.push_back(seen);
  }
  return hits;
}

std::expected<std::vector<std::uint32_t>, std::string> save_time_ocr_safety_pass(
    const fs::path& output_path, std::span<const Detection> findings, const PageBoxes& finding_boxes,
    std::span<const std::uint32_t> raster_list, std::span<const std::string> keyword_terms, const OcrEngine& engine,
    std::span<const std::uint32_t> kept_scans) {
  std::vector<std::uint32_t> pages;
  for (const Detection& finding : findings) {
    const auto page = static_cast<std::uint32_t>(finding.page_index);
    if (!std::binary_search(raster_list.begin(), raster_list.end(), page)) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (pages.empty()) return std::vector<std::uint32_t>{};

  std::vector<std::pair<std::uint32_t, std::vector<Detection>>> page_hits;
  {
    auto document = pdfium::load_document(output_path);
    if (!document) return std::unexpected(fill("save-time-ocr: re-open failed: {}", document.error()));
    std::set<std::string> input_tags;
    for (const Detection& finding : findings) input_tags.insert(finding.category.tag());
    const std::vector<std::string> terms(keyword_terms.begin(), keyword_terms.end());

    // Pages are rendered here, in order, and recognized on the engine's
    // workers a few at a time; their results are taken in page order.
    struct Recognition {
      std::uint32_t page;
      std::future<OcrResult> words;
    };
    std::deque<Recognition> in_flight;
    std::optional<std::string> failure;
    const size_t window = std::max(1u, std::thread::hardware_concurrency());
    const auto take_oldest = [&] {
      Recognition oldest = std::move(in_flight.front());
      in_flight.pop_front();
      OcrResult words = oldest.words.get();
      if (!words) return;  // an OCR failure skips the page
      OcrAdapterResult text = page_text_from_ocr(*words);
      auto found = detect_in_page(text.page, oldest.page, terms, true);
      if (!found) {
        if (!failure) failure = std::move(found.error());
        return;
      }
      std::vector<Detection> seen = std::move(*found);
      attach_ocr_rects(seen, text.word_boxes);
      const bool kept_scan = std::find(kept_scans.begin(), kept_scans.end(), oldest.page) != kept_scans.end();
      std::vector<Detection> hits = safety_pass_hits(seen, findings, oldest.page, input_tags, kept_scan);
      if (!hits.empty()) page_hits.emplace_back(oldest.page, std::move(hits));
    };
    for (const std::uint32_t page : pages) {
      auto raster = render_page_rgba(output_path, static_cast<std::int32_t>(page), kSafetyPassScale);
      if (!raster) continue;  // a render failure skips the page
      PageRaster image = page_raster_from(std::move(*raster));
      in_flight.push_back({page, engine.ocr_page(std::move(image))});
      if (in_flight.size() >= window) take_oldest();
    }
    while (!in_flight.empty()) take_oldest();
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (page_hits.empty()) return std::vector<std::uint32_t>{};

  PageBoxes boxes;
  std::vector<LeakHit> leaks;
  std::vector<std::uint32_t> replaced;
  for (const auto& [page, hits] : page_hits) {
    std::vector<LineBox>& page_boxes = boxes[page];
    if (auto known = finding_boxes.find(page); known != finding_boxes.end()) page_boxes = known->second;
    // What OCR read is boxed by its words.
    for (const Detection& hit : hits) {
      if (hit.match_info.ocr_rects_pt) {
        const std::vector<LineBox> words = square_boxes(ocr_box_list(std::span(&hit, 1)));
        page_boxes.insert(page_boxes.end(), words.begin(), words.end());
      } else if (has_area(hit.match_info.rect_pt)) {
        page_boxes.push_back(LineBox{.square = hit.match_info.rect_pt});
      }
    }
    leaks.push_back({"", fill("page {} body text (PLAN_101 save-time)", static_cast<std::uint64_t>(page) + 1)});
    replaced.push_back(page);
  }
  // These leaks name no needle, only their pages.
  TRY(auto_retry_raster_on_body_leaks(output_path, leaks, boxes, PreparedNeedles{}));
  return replaced;
}

}  // namespace quorvane
