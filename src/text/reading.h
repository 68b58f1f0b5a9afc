// How text is read for matching, so that what looks the same on a page reads
// the same: canonical composition (NFC), full Unicode case folding, and the
// apostrophes, dashes and spaces that print alike read as one character.
// The matcher, the verifier and every cleaner read text this way.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::text {

// Apostrophes and quotation marks that print as one (U+2018, U+2019, U+02BC,
// U+2032, U+0060) as U+0027; the dashes U+2010 to U+2015, U+2212, U+FE63 and
// U+FF0D as a hyphen; no-break and narrow spaces as a space. Every other
// character as it is.
char32_t look_alike(char32_t c);

// Whether canonical composition may join `c` to what comes before it (a
// combining mark, a Hangul vowel or final): no composition boundary before it.
bool composes_with_previous(char32_t c);

// The canonical composition (NFC) of the characters.
std::u32string composed(std::u32string_view codes);

// Full Unicode case folding (ß as "ss", İ as "i" and a combining dot) of
// composed characters, composed again.
std::u32string case_folded(std::u32string_view codes);

// A letter, a decimal digit or a combining mark: what a whole word must not
// touch on either side.
bool is_word_char(char32_t c);

// The text as needles are matched in it: composed, case-folded and with the
// look-alikes read as one. Ill-formed UTF-8 reads as U+FFFD.
std::string matching_form(std::string_view utf8);

// Whether `needle` occurs in `text` where no word character stands right
// before or after it (both in matching form).
bool contains_whole_word(std::string_view text, std::string_view needle);

// Whether the ASCII digits `digits` occur in `text` as a number of their own,
// not inside a longer run of digits. With `country_code`, a "1" right
// before them belongs to the number (a US phone number written with its
// country code).
bool contains_whole_number(std::string_view text, std::string_view digits, bool country_code = false);

}  // namespace quorvane::text
