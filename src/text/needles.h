// The strings a redaction removes, prepared once for every search that looks
// for them: trimmed as findings report them and lowercased as every pass
// compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// How a needle is looked for besides as its own text.
enum class NeedleRule : std::uint8_t {
  substring,  // anywhere, also inside a longer word: what a user asked for as a keyword
  whole_word,  // a value a pattern found as a word of its own: only where it stands as one
  number,  // a social security or card number: as a whole word, and its bare digits as a whole number
  phone,  // a phone number: as a number, its bare digits also after the country code 1
};

// A needle as a save hands it over: its text and how to look for it.
struct NeedleSource {
  std::string text;
  NeedleRule rule = NeedleRule::substring;
};

// A prepared needle: the trimmed text findings report, the lowercase form
// the raw byte passes match, and the form every text is read in for it.
struct Needle {
  std::string given;
  std::string lower;
  // The given text in matching form (text/reading.h).
  std::string folded;
  // Only where no letter or digit stands right before or after it: set for
  // a value a pattern found that starts and ends with a letter or digit.
  bool whole_word = false;
  // A number's digits with the separators left out, also looked for as a
  // number of their own ("tel:+16025550134"); empty for other needles.
  std::string digits;
  // The digits may follow the country code 1 (a US phone number).
  bool country_code = false;
};

class PreparedNeedles;

// Trims Unicode white space, drops empty needles and needles whose lowercase
// form was already seen; keeps first-seen order. A needle seen again under
// another rule is looked for by the looser one, and keeps its digits.
PreparedNeedles prepare_needles(std::span<const NeedleSource> needles);
// The same for needles looked for anywhere, as substrings.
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
  friend PreparedNeedles prepare_needles(std::span<const NeedleSource> needles);
  std::vector<Needle> needles_;
};

// Full Unicode lowercase mapping of UTF-8 text (invalid sequences become U+FFFD).
std::string lowercase_full(std::string_view utf8);

// Whether a text in matching form holds the needle by its rule: its folded
// form (as a whole word when it must be one), or its digits as a number.
bool holds_needle(std::string_view folded_text, const Needle& needle);

// Whether a text in matching form holds any of the prepared needles.
bool contains_any_needle(std::string_view folded_text, std::span<const Needle> needles);

// Whether the text, read in matching form, holds any of the prepared needles.
bool holds_any_needle(std::string_view text, std::span<const Needle> needles);

// Whether the bytes of a string, read as UTF-8 (or as UTF-16 after a
// byte-order mark, or in the PDF's own one-byte encoding when they are no
// UTF-8) in matching form, hold a prepared needle.
bool string_contains_any_needle(std::string_view bytes, std::span<const Needle> needles);

// The letters and digits of UTF-8 text, case-folded, everything else left
// out: how a text read by OCR is compared with one the page holds, since OCR
// reads dashes, commas, parentheses and spaces differently (an en dash as a
// hyphen, a comma it drops) and those do not make a different text. Folding
// needs no context, so the folded parts of a text joined are the folded text.
std::u16string alphanumeric_folded(std::string_view utf8);

}  // namespace quorvane
