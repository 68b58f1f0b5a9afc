#include "detect/plain_text.h"

#include "text/utf.h"

namespace quorvane {
namespace {

// One text object holding the text, each character in a box of its own
// along one row, so that every hit has a place and the rules keep it.
PageText as_page(std::string_view utf8) {
  PageText page;
  page.joined = text::utf8_lossy(utf8);
  std::uint64_t ordinal = 0;
  for (std::size_t offset = 0; offset < page.joined.size(); ++ordinal) {
    offset = text::decode_utf8_at(page.joined, offset).end;
    const auto left = static_cast<float>(ordinal);
    page.char_bounds.push_back(TextRect{0, left, 1, left + 1});
    page.char_object.push_back(0);
    page.char_in_object.push_back(ordinal);
  }
  page.object_texts.push_back(page.joined);
  page.object_page_index.push_back(0);
  page.object_bounds.push_back(TextRect{0, 0, 1, static_cast<float>(ordinal)});
  return page;
}

}  // namespace

std::expected<std::vector<TextHit>, std::string> detect_in_text(std::string_view utf8,
                                                                const std::vector<std::string>& keywords,
                                                                bool case_insensitive) {
  const PageText page = as_page(utf8);
  auto found = detect_in_page(page, 0, keywords, case_insensitive);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<TextHit> hits;
  hits.reserve(found->size());
  for (Detection& finding : *found) hits.push_back({std::move(finding.category), std::move(finding.matched_text)});
  return hits;
}

}  // namespace quorvane
