// The strings a redaction removes, prepared once for every search that looks
// for them: trimmed as findings report them and lowercased as every pass
// compares them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A prepared needle: the trimmed text findings report, and the lowercase form
// every pass matches.
struct Needle {
  std::string given;
  std::string lower;
};

// Trims Unicode white space, drops empty needles and needles whose lowercase
// form was already seen; keeps first-seen order.
std::vector<Needle> prepare_needles(std::span<const std::string> needles);

// Full Unicode lowercase mapping of UTF-8 text (invalid sequences become U+FFFD).
std::string lowercase_full(std::string_view utf8);

// Whether the lowercased text holds any of the prepared needles.
bool contains_any_needle(std::string_view lowered, std::span<const Needle> needles);

// Whether the text holds any of the prepared needles, compared in lowercase.
bool holds_any_needle(std::string_view text, std::span<const Needle> needles);

// Whether the bytes of a string, read as UTF-8 (or as UTF-16 after a
// byte-order mark) and lowercased, hold a prepared needle.
bool string_contains_any_needle(std::string_view bytes, std::span<const Needle> needles);

}  // namespace quorvane
