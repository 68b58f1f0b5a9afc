// The detection rules over a text that is no page: a bookmark title, a note,
// a script. The text is read as a page of one text object would be, so a
// value is found there exactly as it is found on a page.
#pragma once

#include "detect/detect.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One hit in such a text: what it is and the value as it reads there.
struct TextHit {
  Category category;
  std::string matched_text;
  bool operator==(const TextHit&) const = default;
};

// The hits of the six built-in categories and of each keyword (trimmed,
// blank ones skipped) in `utf8`, in the order detect_in_page gives them.
// The failure is the search's own text when a pattern search stops with an
// error.
std::expected<std::vector<TextHit>, std::string> detect_in_text(std::string_view utf8,
                                                                const std::vector<std::string>& keywords,
                                                                bool case_insensitive);

}  // namespace quorvane
