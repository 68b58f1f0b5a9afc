// The strings a redaction removes, prepared once for every search that looks
// for them: trimmed as findings report them and lowercased as every pass
// compares them.
#pragma once

#include <cstddef>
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

class PreparedNeedles;

// Trims Unicode white space, drops empty needles and needles whose lowercase
// form was already seen; keeps first-seen order.
PreparedNeedles prepare_needles(std::span<const std::string> needles);

// The needles of one save as prepare_needles makes them. A save prepares
// them once and hands the list to every step that searches for them, so all
// of them search for the same needles, and none lowercases them again.
class PreparedNeedles {
 public:
  // No needles: every step that is given it has nothing to look for.
  PreparedNeedles() = default;

  bool empty() const { return needles_.empty(); }
  std::size_t size() const { return needles_.size(); }
  auto begin() const { return needles_.begin(); }
  auto end() const { return needles_.end(); }
  operator std::span<const Needle>() const { return needles_; }

 private:
  friend PreparedNeedles prepare_needles(std::span<const std::string> needles);
  std::vector<Needle> needles_;
};

// Full Unicode lowercase mapping of UTF-8 text (invalid sequences become U+FFFD).
std::string lowercase_full(std::string_view utf8);

// Whether the lowercased text holds any of the prepared needles.
bool contains_any_needle(std::string_view lowered, std::span<const Needle> needles);

// Whether the text holds any of the prepared needles, compared in lowercase.
bool holds_any_needle(std::string_view text, std::span<const Needle> needles);

// Whether the bytes of a string, read as UTF-8 (or as UTF-16 after a
// byte-order mark) and lowercased, hold a prepared needle.
bool string_contains_any_needle(std::string_view bytes, std::span<const Needle> needles);

// The letters and digits of UTF-8 text, case-folded, everything else left
// out: how a text read by OCR is compared with one the page holds, since OCR
// reads dashes, commas, parentheses and spaces differently (an en dash as a
// hyphen, a comma it drops) and those do not make a different text. Folding
// needs no context, so the folded parts of a text joined are the folded text.
std::u16string alphanumeric_folded(std::string_view utf8);

}  // namespace quorvane
