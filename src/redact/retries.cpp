#include "redact/retries.h"

#include "redact/failure_text.h"
#include "redact/form_copies.h"
#include "redact/pictures.h"
#include "redact/text_removal.h"

#include "core/errors.h"
#include "core/files.h"
#include "pdfium/handles.h"
#include "text/utf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using redact_text::fill;

// One occurrence of a needle in a page's text: its units [first, end) as
// matching reads the page, and one box per line it runs over.
struct Occurrence {
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<RectPt> lines;
};

// Every occurrence of the needles in the page's text, found the way the
// verifier finds them (read as units, case-folded, each needle by its
// rule), but those at one of the `kept` places of page `page_index`.
std::vector<Occurrence> occurrences_of(const PageText& page, const MatchText& reading,
                                       std::span<const Needle> needles, std::span<const KeptPlace> kept,
                                       std::uint64_t page_index) {
  const std::vector<TextUnit>& units = reading.folded_units;
  std::vector<Occurrence> found;
  for (const Needle& needle : needles) {
    for (const auto& [first, end] : needle_places(units, needle_units(needle))) {
      // One box per line the occurrence runs over.
      Occurrence occurrence{.first = first,
                            .end = end,
                            .lines = char_line_rects(page, units[first].first_char, units[end - 1].end_char)};
      const std::vector<RectPt>& lines = occurrence.lines;
      const bool kept_here = std::any_of(lines.begin(), lines.end(),
                                         [&](const RectPt& box) { return at_kept_place(kept, page_index, box); });
      if (!kept_here) found.push_back(std::move(occurrence));
    }
  }
  return found;
}

// The needles of the leak hits that name page `page` (0-based), each once.
std::vector<Needle> needles_leaked_on(std::uint32_t page, std::span<const LeakHit> leaks,
                                      const PreparedNeedles& needles) {
  std::vector<Needle> leaked;
  for (const LeakHit& leak : leaks) {
    const std::optional<std::uint64_t> number = extract_page_number(leak.found_in);
    if (!number || (*number == 0 ? 0 : *number - 1) != page || leak.needle.empty()) continue;
    const auto named = [&](const Needle& needle) { return needle.given == leak.needle; };
    const auto needle = std::find_if(needles.begin(), needles.end(), named);
    if (needle != needles.end() && std::none_of(leaked.begin(), leaked.end(), named)) leaked.push_back(*needle);
  }
  return leaked;
}

}  // namespace

// --- Body-text retry ---

std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles,
                                     std::span<const KeptPlace> kept, std::uint64_t page_index) {
  // Read as the verifier reads the page, so each box covers what it found.
  std::vector<RectPt> boxes;
  for (const Occurrence& occurrence : occurrences_of(page, read_for_matching(page), needles, kept, page_index)) {
    boxes.insert(boxes.end(), occurrence.lines.begin(), occurrence.lines.end());
  }
  return boxes;
}

std::expected<std::optional<LeftoverCut>, std::string> cut_leaked_text_in_file(const fs::path& output_path,
                                                                               std::span<const LeakHit> leaks,
                                                                               const PreparedNeedles& needles,
                                                                               std::span<const KeptPlace> kept) {
  // A failure before the file is written leaves it as it was, for the
  // picture retry to take.
  const std::vector<std::uint32_t> pages = leak_pages_of(leaks);
  if (pages.empty()) return std::nullopt;
  auto bytes = read_whole_file(output_path);
  if (!bytes) return std::nullopt;
  auto document = EditedDocument::from_bytes(std::move(*bytes));
  if (!document) return std::nullopt;

  LeftoverCut cut;
  FormPictureMoves moves;
  std::vector<std::uint32_t> cut_pages;
  for (const std::uint32_t p : pages) {
    const std::vector<Needle> leaked = needles_leaked_on(p, leaks, needles);
    if (leaked.empty() || p > INT_MAX) continue;
    auto page = pdfium::load_page(document->get(), static_cast<int>(p));
    if (!page) return std::nullopt;
    const PageText text = extract_page_text(page->get());
    const MatchText reading = read_for_matching(text);
    std::vector<Detection> occurrences;
    for (const Occurrence& occurrence : occurrences_of(text, reading, leaked, kept, p)) {
      const std::optional<Match> hit = match_units(text, reading, occurrence.first, occurrence.end);
      if (!hit) continue;
      if (auto finding = finding_of(text, *hit, Category::keyword(hit->reading), p)) {
        occurrences.push_back(std::move(*finding));
      }
    }
    if (occurrences.empty()) continue;
    auto boxes = redact_text_findings(page->get(), p, occurrences, {}, moves);
    if (!boxes) return std::nullopt;
    for (const Detection& occurrence : occurrences) {
      const std::string& cut_text = occurrence.matched_text;
      cut.characters += static_cast<std::uint64_t>(
          std::count_if(cut_text.begin(), cut_text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
    }
    cut.boxes[p] = std::move(*boxes);
    cut_pages.push_back(p);
  }
  if (cut_pages.empty()) return std::nullopt;
  if (!save_document_replacing(document->get(), output_path)) return std::nullopt;
  if (auto finished = finish_form_cuts_in_file(output_path, moves, cut_pages); !finished) {
    return std::unexpected(fill("Couldn't finish the forms of the redacted pages: {}", finished.error()));
  }
  return cut;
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
                                                                 const PreparedNeedles& needles,
                                                                 std::span<const KeptPlace> kept) {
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
    for (const LeakHit& leak : leaks) {
      const std::optional<std::uint64_t> number = extract_page_number(leak.found_in);
      if (!number || (*number == 0 ? 0 : *number - 1) != p) continue;
      // Where the page's pixels showed it.
      const std::vector<LineBox> seen = square_boxes(leak.boxes);
      boxes.insert(boxes.end(), seen.begin(), seen.end());
    }
    // The verifier may find a needle where no finding was (another spelling
    // or case): box it where the saved page shows it.
    const std::vector<Needle> leaked = needles_leaked_on(p, leaks, needles);
    if (!leaked.empty()) {
      const std::vector<LineBox> shown = square_boxes(occurrence_boxes(extract_page_text(page->get()), leaked, kept, p));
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

}  // namespace quorvane
