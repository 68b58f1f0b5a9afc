// The detection rules: the built-in categories with their validators, user
// keywords, placing hits on the page, and OCR rectangles.
#include "detect/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Counts UTF-8 code points by skipping continuation bytes, the ones whose top two bits are 10. For
// example, "é1é" is 5 bytes but 3 characters. The per-character arrays of PageText hold one entry
// per character, so their lengths must come from this count and not from the byte size.
std::size_t count_chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A page whose characters are all boxed (10 points apart) and drawn by one
// text object, as a simple text layer gives them.
PageText boxed_page(std::string_view text) {
  PageText page;
  page.joined = std::string(text);
  const std::size_t n = count_chars(text);
  for (std::size_t i = 0; i < n; ++i) {
    // Character i takes x from 10*i to 10*i+8 on one line from 700 to 712. For example, in "Card:
    // 4111 1111 1111 1111" character 6 starts at 60 and the last character (24) ends at 248, which
    // are the edges the placement test expects.
    const float left = static_cast<float>(10 * i);
    page.char_bounds.push_back(TextRect{.bottom = 700, .left = left, .top = 712, .right = left + 8});
    page.char_object.push_back(0);
    page.char_in_object.push_back(i);
  }
  // An empty text gets no object at all, so all three object arrays stay empty, as they are on a
  // blank page.
  if (n > 0) {
    page.object_texts.push_back(page.joined);
    page.object_page_index.push_back(0);
    page.object_bounds.push_back(TextRect{.bottom = 700, .left = 0, .top = 712, .right = static_cast<float>(10 * n)});
  }
  return page;
}

TextRect word_box(std::size_t k) {
  // Word k covers x from 100k to 100k+80 on y from 500 to 520. For example, word_box(2) runs from
  // 200 to 280, and the OCR rectangle tests expect exactly that box.
  const float left = static_cast<float>(100 * k);
  return TextRect{.bottom = 500, .left = left, .top = 520, .right = left + 80};
}

// A page read by OCR: word k is text object k with box word_box(k), its
// characters share the box in slices, and the single spaces between words
// have no box and no object.
PageText ocr_page(const std::vector<std::string>& words) {
  PageText page;
  for (std::size_t k = 0; k < words.size(); ++k) {
    // The separating space is pushed before the word so that every per-character array stays
    // aligned with joined. Its nullopt entries tie it to no object and no box.
    if (k > 0) {
      page.joined += ' ';
      page.char_bounds.push_back(std::nullopt);
      page.char_object.push_back(std::nullopt);
      page.char_in_object.push_back(std::nullopt);
    }
    const TextRect box = word_box(k);
    const std::size_t n = count_chars(words[k]);
    for (std::size_t i = 0; i < n; ++i) {
      // The word box is cut into n equal slices. For example, "Jane" as word 2 gives slices 20
      // points wide starting at 200, 220, 240 and 260.
      const float left = box.left + 80.0f * static_cast<float>(i) / static_cast<float>(n);
      page.char_bounds.push_back(
          TextRect{.bottom = box.bottom, .left = left, .top = box.top, .right = left + 80.0f / n});
      page.char_object.push_back(k);
      page.char_in_object.push_back(i);
    }
    page.joined += words[k];
    page.object_texts.push_back(words[k]);
    page.object_page_index.push_back(k);
    page.object_bounds.push_back(box);
  }
  return page;
}

// Keeps the matched texts of one category in detection order, so each expectation checks both
// which hits appear and their order. Findings of other categories on the page are ignored.
std::vector<std::string> texts_of(const std::vector<Detection>& findings, const Category& category) {
  std::vector<std::string> texts;
  for (const Detection& finding : findings) {
    if (finding.category == category) texts.push_back(finding.matched_text);
  }
  return texts;
}

using Texts = std::vector<std::string>;

// One page text and the exact ordered texts expected for one built-in kind. Hits of other kinds on
// the same page are not checked.
struct CategoryCase {
  Category::Kind kind;
  std::string page;
  Texts found;
};

// Lets gtest name a failing case by its tag and page text instead of dumping the struct's bytes.
void PrintTo(const CategoryCase& c, std::ostream* os) { *os << Category(c.kind).tag() << " in «" << c.page << "»"; }

class BuiltInCategories : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(BuiltInCategories, FindsExactlyTheValidHits) {
  const CategoryCase& c = GetParam();
  // Page index 0, no keywords and the case-sensitive flag. value() assumes the search itself
  // succeeded.
  const std::vector<Detection> findings = detect_in_page(boxed_page(c.page), 0, {}, false).value();
  EXPECT_EQ(texts_of(findings, c.kind), c.found);
}

// The cases show the refused parts: area 000, 666 or 9xx, group 00, serial 0000, mixed separators
// in one number, and a fourth digit before the area. Hyphens and spaces are each accepted when
// used throughout one number.
INSTANTIATE_TEST_SUITE_P(
    SocialSecurityNumbers, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::Ssn, "SSN 123-45-6789.", {"123-45-6789"}},
                      CategoryCase{Category::Ssn, "SSN 123 45 6789.", {"123 45 6789"}},
                      CategoryCase{Category::Ssn, "000-12-3456", {}}, CategoryCase{Category::Ssn, "666-12-3456", {}},
                      CategoryCase{Category::Ssn, "900-12-3456", {}}, CategoryCase{Category::Ssn, "123-00-4567", {}},
                      CategoryCase{Category::Ssn, "123-45-0000", {}}, CategoryCase{Category::Ssn, "123 45-6789", {}},
                      CategoryCase{Category::Ssn, "665-12-3456 and 667 12 3456", {"665-12-3456", "667 12 3456"}},
                      CategoryCase{Category::Ssn, "1123-45-6789", {}}));

// A failed Luhn check, a 15-digit number starting with 4, 20 digits, and a doubled space are each
// refused. The last case shows that grouping is not checked against issuer layouts.
INSTANTIATE_TEST_SUITE_P(
    PaymentCards, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::CreditCard, "card 4111111111111111 ok", {"4111111111111111"}},
                      CategoryCase{Category::CreditCard, "card 4111 1111 1111 1111 ok", {"4111 1111 1111 1111"}},
                      CategoryCase{Category::CreditCard, "card 4111-1111-1111-1111 ok", {"4111-1111-1111-1111"}},
                      CategoryCase{Category::CreditCard, "4111111111111112", {}},
                      CategoryCase{Category::CreditCard, "400000000000006", {}},
                      CategoryCase{Category::CreditCard, "41111111111111111111", {}},
                      CategoryCase{Category::CreditCard, "4111  1111 1111 1111", {}},
                      CategoryCase{Category::CreditCard,
                                   "378282246310005 and 5555555555554444",
                                   {"378282246310005", "5555555555554444"}},
                      // Any single spaces or hyphens may separate the digits: a phone
                      // number and an SSN side by side form a valid 16-digit number.
                      CategoryCase{Category::CreditCard, "555-1234 123-45-6789", {"555-1234 123-45-6789"}}));

// A '#' or '$' right before the digits, or with one blank or tab between, drops the hit. Two
// spaces push the sign outside the two bytes the validator reads. A six-digit run, or a letter
// such as é directly before the digits, gives no word boundary and so no hit.
INSTANTIATE_TEST_SUITE_P(
    ZipCodes, BuiltInCategories,
    ::testing::Values(
        CategoryCase{Category::ZipUs, "#12345", {}}, CategoryCase{Category::ZipUs, "$12345", {}},
        CategoryCase{Category::ZipUs, "# 12345", {}}, CategoryCase{Category::ZipUs, "$\t12345", {}},
        CategoryCase{Category::ZipUs, "#  12345", {"12345"}}, CategoryCase{Category::ZipUs, "No. 12345", {"12345"}},
        CategoryCase{Category::ZipUs, "Zip 12345-6789.", {"12345-6789"}},
        CategoryCase{Category::ZipUs, "12345 Main", {"12345"}}, CategoryCase{Category::ZipUs, " 12345", {"12345"}},
        CategoryCase{Category::ZipUs, "123456", {}},
        // Unicode digits and a Unicode word boundary.
        CategoryCase{Category::ZipUs, "zip \uFF11\uFF12\uFF13\uFF14\uFF15", {"\uFF11\uFF12\uFF13\uFF14\uFF15"}},
        CategoryCase{Category::ZipUs, "\u00E912345", {}}));

// A closing parenthesis must be followed by a blank, and a trailing fifth digit kills the hit.
// "12415-555-1234" still yields "415-555-1234" because the phone pattern has no leading boundary.
INSTANTIATE_TEST_SUITE_P(
    PhoneNumbers, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::PhoneUs, "call (415) 555-1234 now", {"(415) 555-1234"}},
                      CategoryCase{Category::PhoneUs, "call ( 415 ) 555-1234", {"( 415 ) 555-1234"}},
                      CategoryCase{Category::PhoneUs, "415.555.1234", {"415.555.1234"}},
                      CategoryCase{Category::PhoneUs, "+1 415 555 1234", {"+1 415 555 1234"}},
                      CategoryCase{Category::PhoneUs, "1-415-555-1234", {"1-415-555-1234"}},
                      CategoryCase{Category::PhoneUs, "415- 555- 1234", {"415- 555- 1234"}},
                      CategoryCase{Category::PhoneUs, "4155551234", {}},
                      CategoryCase{Category::PhoneUs, "(415)555-1234", {}},
                      CategoryCase{Category::PhoneUs, "12415-555-1234", {"415-555-1234"}},
                      CategoryCase{Category::PhoneUs, "415-555-12345", {}},
                      CategoryCase{Category::PhoneUs, "415\u00A0555\u00A01234", {"415\u00A0555\u00A01234"}}));

// Only the month and year ranges are checked, not the day against the month: 02/31 and 2024-02-30
// pass, while month 13 and year 1899 fail. An abbreviated month with a period is refused. The last
// case shows findings grouped by pattern (slash, ISO, month first, day first) rather than by
// position on the page.
INSTANTIATE_TEST_SUITE_P(
    Dates, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::Date, "due 02/31/2024", {"02/31/2024"}},
                      CategoryCase{Category::Date, "13/01/2024", {}},
                      CategoryCase{Category::Date, "1/2/1999 and 12/31/2099", {"1/2/1999", "12/31/2099"}},
                      CategoryCase{Category::Date, "2024-02-30", {"2024-02-30"}},
                      CategoryCase{Category::Date, "2024-13-01 1899-01-01", {}},
                      CategoryCase{Category::Date, "March 5th, 2024", {"March 5th, 2024"}},
                      CategoryCase{Category::Date, "Sept 5 2024", {"Sept 5 2024"}},
                      CategoryCase{Category::Date, "5 march 2024", {"5 march 2024"}},
                      CategoryCase{Category::Date, "Mar. 5, 2024", {}},
                      CategoryCase{Category::Date, "DECEMBER 31 1999", {"DECEMBER 31 1999"}},
                      // Case folding follows Unicode: the long s folds to s.
                      CategoryCase{Category::Date, "\u017Fept 5 2024", {"\u017Fept 5 2024"}},
                      // The four patterns run one after the other.
                      CategoryCase{Category::Date,
                                   "5 May 2024, 2024-05-05, May 5, 2024, 5/5/2024",
                                   {"5/5/2024", "2024-05-05", "May 5, 2024", "5 May 2024"}}));

// A trailing period of the sentence is left out of the address, and the mixed case of the text is
// kept in the matched text.
INSTANTIATE_TEST_SUITE_P(
    EmailAddresses, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::Email, "mail Jane.Doe+x@Example.co.uk.", {"Jane.Doe+x@Example.co.uk"}},
                      CategoryCase{Category::Email, "a@b.c", {}},
                      CategoryCase{Category::Email, "x@y.org, z@w.io", {"x@y.org", "z@w.io"}}));

// Separators that print like a hyphen or a space read as one in values.
INSTANTIATE_TEST_SUITE_P(
    LookAlikeSeparators, BuiltInCategories,
    ::testing::Values(
        CategoryCase{Category::PhoneUs, "call (718) 555\u20110111 now", {"(718) 555\u20110111"}},
        CategoryCase{Category::PhoneUs, "call 718\u2013555\u20130111", {"718\u2013555\u20130111"}},
        CategoryCase{Category::PhoneUs, "call 718\u2212555\u22120111", {"718\u2212555\u22120111"}},
        CategoryCase{Category::PhoneUs, "call 718\u202F555\u202F0111", {"718\u202F555\u202F0111"}},
        CategoryCase{Category::PhoneUs, "call 718\u2014555\u20140111 or 718\uFF0D555\uFF0D0112",
                     {"718\u2014555\u20140111", "718\uFF0D555\uFF0D0112"}},
        // A dash is no digit: ten digits apart are no phone number.
        CategoryCase{Category::PhoneUs, "ref 718\u2011555\u201101111", {}},
        CategoryCase{Category::Date, "born 1979\u201105\u201102", {"1979\u201105\u201102"}},
        CategoryCase{Category::Date, "born 1979\u201005\u201002 and 1979\u201313\u201302", {"1979\u201005\u201002"}},
        CategoryCase{Category::Date, "on 14\u00A0March\u00A02024", {"14\u00A0March\u00A02024"}},
        CategoryCase{Category::Date, "on March\u202F5,\u202F2024", {"March\u202F5,\u202F2024"}},
        CategoryCase{Category::Ssn, "SSN 123\u201145\u20116789", {"123\u201145\u20116789"}},
        CategoryCase{Category::CreditCard, "card 4111\u20131111\u20131111\u20131111", {"4111\u20131111\u20131111\u20131111"}},
        CategoryCase{Category::ZipUs, "Zip 98101\u20116175.", {"98101\u20116175"}}));

// The text on lines of its own, each drawn by its own text object, with
// the line break PDFium makes up between them ("" for an empty line).
PageText lines_page(const std::vector<std::string>& lines) {
  // Object indexes advance only for lines that have characters, so an empty line leaves no gap in
  // object_texts.
  PageText page;
  std::uint64_t object = 0;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::string_view line = lines[row];
    if (row > 0) {
      // Each break between lines is two characters, \r and \n, that have no box and no object and
      // are flagged as generated. They take the place of the break that the page-text layer
      // inserts.
      page.joined += "\r\n";
      for (int i = 0; i < 2; ++i) {
        page.char_bounds.push_back(std::nullopt);
        page.char_generated.push_back(true);
        page.char_object.push_back(std::nullopt);
        page.char_in_object.push_back(std::nullopt);
      }
    }
    // Rows step down 20 points: row 0 spans 700 to 712 and row 1 spans 680 to 692. This is why a
    // value wrapped over two lines gets a rectangle from 680 to 712.
    const float bottom = 700 - 20.0f * static_cast<float>(row);
    const std::size_t n = count_chars(line);
    // An empty line still gets the break before it but adds no characters. The next line then adds
    // another break, so an empty line shows up as two consecutive \r\n pairs.
    if (n == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const float left = static_cast<float>(10 * i);
      page.char_bounds.push_back(TextRect{.bottom = bottom, .left = left, .top = bottom + 12, .right = left + 8});
      page.char_generated.push_back(false);
      page.char_object.push_back(object);
      page.char_in_object.push_back(i);
    }
    page.joined += line;
    page.object_texts.emplace_back(line);
    page.object_page_index.push_back(object);
    page.object_bounds.push_back(
        TextRect{.bottom = bottom, .left = 0, .top = bottom + 12, .right = static_cast<float>(10 * n)});
    ++object;
  }
  return page;
}

PageText wrapped_page(std::string_view first, std::string_view second) {
  return lines_page({std::string(first), std::string(second)});
}

// One value split into a first line and a second line, with the matched texts expected for one
// kind.
struct WrappedCase {
  Category::Kind kind;
  std::string first;
  std::string second;
  Texts found;
};

void PrintTo(const WrappedCase& c, std::ostream* os) {
  *os << Category(c.kind).tag() << " in «" << c.first << "» / «" << c.second << "»";
}

class WrappedValues : public ::testing::TestWithParam<WrappedCase> {};

// A value wrapped at a line end where its own separators allow a break is
// one finding over both lines, its matched text the value as one; validators
// still decide.
TEST_P(WrappedValues, AreFoundOverBothLines) {
  const WrappedCase& c = GetParam();
  const std::vector<Detection> findings = detect_in_page(wrapped_page(c.first, c.second), 0, {}, false).value();
  EXPECT_EQ(texts_of(findings, c.kind), c.found);
  // Only findings that cover both lines are checked here. Span 0 must end at the first line's
  // character count and span 1 must start at character 0 of the second object. The union rectangle
  // runs from row 1's bottom (680) to row 0's top (712).
  for (const Detection& finding : findings) {
    if (finding.category != Category(c.kind) || finding.match_info.spans.size() < 2) continue;
    EXPECT_EQ(finding.match_info.spans[0].end_char, count_chars(c.first));
    EXPECT_EQ(finding.match_info.spans[1].start_char, 0u);
    EXPECT_EQ(finding.match_info.rect_pt.bottom, 680);
    EXPECT_EQ(finding.match_info.rect_pt.top, 712);
  }
}

// The matched texts show how the break is rewritten. After a line-ending hyphen the pieces join
// directly ("312-555-0153"). After a digit or parenthesis the break becomes one space ("764 11
// 1137", "(312) 555-0153"). In the refused email case, only the address on the second line is
// found.
INSTANTIATE_TEST_SUITE_P(
    Table, WrappedValues,
    ::testing::Values(
        WrappedCase{Category::Ssn, "SSN 764-11-", "1137 on file", {"764-11-1137"}},
        WrappedCase{Category::Ssn, "SSN 764 11", "1137 on file", {"764 11 1137"}},
        WrappedCase{Category::PhoneUs, "Telephone (312)", "555-0153", {"(312) 555-0153"}},
        WrappedCase{Category::PhoneUs, "Telephone 312-", "555-0153", {"312-555-0153"}},
        WrappedCase{Category::CreditCard, "card 6011-0009-", "9013-9424 charged", {"6011-0009-9013-9424"}},
        WrappedCase{Category::CreditCard, "card 4111 1111", "1111 1111 ok", {"4111 1111 1111 1111"}},
        WrappedCase{Category::Email,
                    "osric_delacroix-",
                    "webb28@mail.example.com",
                    {"osric_delacroix-webb28@mail.example.com"}},
        WrappedCase{Category::Email,
                    "tobias.everhart+billing@",
                    "example.com",
                    {"tobias.everhart+billing@example.com"}},
        WrappedCase{Category::Date, "notes 2024-03-", "13 draft", {"2024-03-13"}},
        WrappedCase{Category::ZipUs, "Seattle, WA 98101-", "6175", {"98101-6175"}},
        // The break lies where the value has no separator, or the validator refuses.
        WrappedCase{Category::Ssn, "SSN 764-11", "-1137", {}}, WrappedCase{Category::Ssn, "SSN 764-", "11 1137", {}},
        WrappedCase{Category::CreditCard, "card 4111 1111", "1111 1112", {}},
        WrappedCase{Category::Email, "osric.delacroix", "webb28@mail.example.com", {"webb28@mail.example.com"}},
        WrappedCase{Category::ZipUs, "Balance #", "12345", {}}));

// How producers separate the parts of a value on one line.
INSTANTIATE_TEST_SUITE_P(
    ProducerSeparators, BuiltInCategories,
    ::testing::Values(CategoryCase{Category::PhoneUs, "Telephone\t(312)\t555-0153", {"(312) 555-0153"}},
                      CategoryCase{Category::CreditCard, "card\t4111\t1111\t1111\t1111", {"4111 1111 1111 1111"}},
                      CategoryCase{Category::Email,
                                   "mailto zuzana.delacroix\x02webb@example.com",
                                   {"zuzana.delacroix-webb@example.com"}},
                      CategoryCase{Category::Date, "date:\t5\tSeptember\t2024", {"5 September 2024"}}));

// A value wraps once at most: a run of line breaks, or a column of values
// on lines of their own, ends it.
TEST(DetectInPage, JoinsNoValueOverMoreThanOneLineBreak) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Category::Kind kind;
    Texts found;
  };
  // Stacked four-digit codes are not read as a card, even when pairs of them pass the Luhn check.
  // Text after them on the same line is still searched. Breaks from an empty line, and a value
  // over three lines, also stop a match. A single wrap after unrelated lines is joined with a
  // space, giving "415 555-1234".
  const std::vector<Case> cases = {
      {"stacked four-digit codes", {"Bin", "4532", "0151", "1283", "0366", "Pallets"}, Category::CreditCard, {}},
      {"stacked codes that pass the Luhn check", {"4101", "8710", "9937", "9970"}, Category::CreditCard, {}},
      {"a card over two lines of a column", {"4532 0151", "1283 0366", "x"}, Category::CreditCard, {"4532 0151 1283 0366"}},
      {"a card after the stacked codes", {"4101", "8710", "9937", "9970 and 4532 0151 1283 0366"},
       Category::CreditCard, {"4532 0151 1283 0366"}},
      {"an empty line between the parts", {"SSN 764-11-", "", "1137"}, Category::Ssn, {}},
      {"a phone over three lines", {"call 415", "555", "1234"}, Category::PhoneUs, {}},
      {"a phone wrapped once after lines without one", {"a", "b", "call 415", "555-1234"}, Category::PhoneUs,
       {"415 555-1234"}},
      {"a date split over three lines", {"on March", "5,", "2024"}, Category::Date, {}},
      {"two values on lines of their own", {"764-11-1137", "765-12-1138"}, Category::Ssn, {"764-11-1137", "765-12-1138"}},
  };
  for (const Case& c : cases) {
    // lines_page marks each break as generated, which is what the detector relies on to join at
    // most one of them.
    const std::vector<Detection> findings = detect_in_page(lines_page(c.lines), 0, {}, false).value();
    EXPECT_EQ(texts_of(findings, c.kind), c.found) << c.name;
  }
}

TEST(CardNumberValidator, AcceptsExactlyTheKnownIssuers) {
  struct Case {
    const char* digits;
    bool valid;
  };
  // The strings keep any spaces or hyphens. card_number_valid counts only the digits for length
  // and for the Luhn check, as the separator cases show.
  const Case cases[] = {
      {"4000000000006", true},  // 13 digits, 4
      {"370000000000002", true},  // 15, 37
      {"340000000000009", true},  // 15, 34
      {"400000000000006", false},  // 15, 4
      {"5100000000000008", true},  // 16, 51
      {"5500000000000004", true},  // 16, 55
      {"5600000000000003", false},  // 16, 56
      {"5000000000000009", false},  // 16, 50
      {"2221000000000009", true},  // 16, 2221
      {"2720000000000005", true},  // 16, 2720
      {"2220000000000000", false},  // 16, 2220
      {"2721000000000004", false},  // 16, 2721
      {"6011000000000004", true},  // Discover 6011
      {"6500000000000002", true},  // Discover 65
      {"6440000000000005", true},  // Discover 644
      {"6490000000000004", true},  // Discover 649
      {"6430000000000007", false},  // 643
      {"6221260000000000", true},  // Discover 622126
      {"6229250000000003", true},  // Discover 622925
      {"6221250000000001", false},  // 622125
      {"6229260000000002", false},  // 622926
      {"4000000000000000006", true},  // 19, 4
      {"6500000000000000003", true},  // 19, Discover
      {"40000000000002", false},  // 14 digits
      {"40000000000000006", false},  // 17 digits
      {"400000000000000002", false},  // 18 digits
      {"4000000000000001", false},  // Luhn fails
      {"4000 0000 0000 0002", true},  // separators do not count
      {"4000-0000-0000-0002", true},   {"400000000006", false},  // 12 digits
      {"40000000000000000006", false},  // 20 digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(card_number_valid(c.digits), c.valid) << c.digits;
  }
}

TEST(ZipValidator, LooksOnlyAtTheTwoBytesBeforeTheHit) {
  // The second argument is the byte offset where the hit starts. Only the two bytes before it are
  // read: a sign followed by a space or tab refuses the hit. A newline after the sign does not
  // refuse it, and in "#x 12345" the sign is three bytes back, so the hit is kept.
  EXPECT_TRUE(zip_hit_kept("12345", 0));
  EXPECT_TRUE(zip_hit_kept(" 12345", 1));
  EXPECT_FALSE(zip_hit_kept("#12345", 1));
  EXPECT_FALSE(zip_hit_kept("x$ 12345", 3));
  EXPECT_FALSE(zip_hit_kept("x#\t12345", 3));
  EXPECT_TRUE(zip_hit_kept("x#\n12345", 3));
  EXPECT_TRUE(zip_hit_kept("#x 12345", 3));
}

TEST(SsnValidator, RefusesTheReservedParts) {
  // The area, group and serial are passed as separate digit strings. 899 is the highest area
  // accepted here, since 901 is refused.
  EXPECT_TRUE(ssn_parts_valid("123", "45", "6789"));
  EXPECT_TRUE(ssn_parts_valid("899", "01", "0001"));
  EXPECT_FALSE(ssn_parts_valid("000", "45", "6789"));
  EXPECT_FALSE(ssn_parts_valid("666", "45", "6789"));
  EXPECT_FALSE(ssn_parts_valid("901", "45", "6789"));
  EXPECT_FALSE(ssn_parts_valid("123", "00", "6789"));
  EXPECT_FALSE(ssn_parts_valid("123", "45", "0000"));
}

TEST(DetectInPage, PlacesAGroupedCardNumberWithItsSeparators) {
  // The page index (7) is copied into the finding. start and end are byte offsets, which equal
  // character indexes on this ASCII page. The single span is object 0, characters 6 to 25, so the
  // inner spaces are part of the match. The rectangle runs from character 6's left edge (60) to
  // character 24's right edge (248).
  const PageText page = boxed_page("Card: 4111 1111 1111 1111");
  const std::vector<Detection> findings = detect_in_page(page, 7, {}, false).value();
  ASSERT_EQ(findings.size(), 1u);
  const Detection& card = findings[0];
  EXPECT_EQ(card.category, Category::CreditCard);
  EXPECT_EQ(card.page_index, 7u);
  EXPECT_EQ(card.matched_text, "4111 1111 1111 1111");
  EXPECT_EQ(card.match_info.start, 6u);
  EXPECT_EQ(card.match_info.end, 25u);
  EXPECT_EQ(card.match_info.spans, (std::vector<TextObjectSpanWire>{{0, 6, 25}}));
  EXPECT_EQ(card.match_info.rect_pt, (RectPt{.left = 60, .bottom = 700, .right = 248, .top = 712}));
  // detect_in_page leaves the OCR rectangles unset; only attach_ocr_rects fills them.
  EXPECT_FALSE(card.match_info.ocr_rects_pt.has_value());
}

TEST(DetectInPage, KeepsTheFixedOrderOfCategoriesWithoutDeduplication) {
  // The keyword finds the SSN a second time.
  const PageText page =
      boxed_page("x@y.org on 2024-01-02, call (415) 555-1234, ssn 123-45-6789, zip 12345, card 4111111111111111");
  // The order is email, phone, SSN, card, ZIP, date, then keywords, whatever their positions on
  // the page. The SSN found by both the pattern and the keyword is reported twice.
  const std::vector<Detection> findings = detect_in_page(page, 0, {"123-45-6789"}, false).value();
  std::vector<std::string> tags;
  for (const Detection& finding : findings) tags.push_back(finding.category.tag() + "=" + finding.matched_text);
  EXPECT_EQ(tags, (std::vector<std::string>{"email=x@y.org", "phone_us=(415) 555-1234", "ssn=123-45-6789",
                                            "credit_card=4111111111111111", "zip_us=12345", "date=2024-01-02",
                                            "keyword:123-45-6789=123-45-6789"}));
}

// terms holds the keyword stored in each finding's category, and matched holds the text as it
// appears on the page.
struct KeywordCase {
  std::string name;
  std::string page;
  std::vector<std::string> keywords;
  bool case_insensitive;
  Texts terms;
  Texts matched;
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.name; }

class Keywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keywords, AreTrimmedAndSearchedWithTheFlag) {
  const KeywordCase& c = GetParam();
  Texts terms;
  Texts matched;
  const std::vector<Detection> findings = detect_in_page(boxed_page(c.page), 0, c.keywords, c.case_insensitive).value();
  for (const Detection& finding : findings) {
    ASSERT_EQ(finding.category.kind, Category::Keyword);
    terms.push_back(finding.category.term);
    matched.push_back(finding.matched_text);
  }
  EXPECT_EQ(terms, c.terms);
  EXPECT_EQ(matched, c.matched);
}

// Keywords are trimmed of Unicode blanks such as no-break space, ideographic space and tab, while
// inner blanks must match exactly. Blank-only keywords yield nothing. The \x02 marker on the page
// is skipped in both matching and the matched text. Duplicate keywords are not merged: each is
// searched in the given order, giving its own findings in page order, and its term keeps the
// spelling given after trimming.
INSTANTIATE_TEST_SUITE_P(
    Table, Keywords,
    ::testing::Values(
        KeywordCase{"blanks around", "Acme Corp", {" Acme "}, false, {"Acme"}, {"Acme"}},
        KeywordCase{"unicode blanks", "Acme Corp", {"\u00A0Acme\u3000\t"}, false, {"Acme"}, {"Acme"}},
        KeywordCase{"case folded", "ACME Corp", {" Acme "}, true, {"Acme"}, {"ACME"}},
        KeywordCase{"case kept", "ACME Corp", {"Acme"}, false, {}, {}},
        KeywordCase{"only blanks", "   ", {"   ", "", "\u2003"}, true, {}, {}},
        KeywordCase{"inner blanks kept", "Acme  Corp Acme Corp", {"Acme Corp"}, false, {"Acme Corp"}, {"Acme Corp"}},
        KeywordCase{"a space finds a tab",
                    "Emeka\tAshdown",
                    {"Emeka Ashdown"},
                    true,
                    {"Emeka Ashdown"},
                    {"Emeka Ashdown"}},
        KeywordCase{"a hyphen marker joins", "Wil\x02helmina V", {"wilhelmina"}, true, {"wilhelmina"}, {"Wilhelmina"}},
        KeywordCase{"given twice",
                    "Jane and jane",
                    {"jane", "Jane"},
                    true,
                    {"jane", "jane", "Jane", "Jane"},
                    {"Jane", "jane", "Jane", "jane"}},
        KeywordCase{"empty page", "", {"Acme", " "}, true, {}, {}}));

TEST(DetectInPage, EmptyPageYieldsNothing) {
  // An empty PageText gives an empty result rather than an error, even with keywords.
  EXPECT_TRUE(detect_in_page(PageText{}, 0, {"Acme", "a", " "}, true).value().empty());
}

TEST(DetectInPage, KeywordFindingCarriesTheMatcherHit) {
  const PageText page = boxed_page("Dear Acme,");
  // With the case-insensitive flag, the category keeps the term as given ("acme") while
  // matched_text keeps the page's "Acme". The characters 5 to 9 give a rectangle from 50 to 88.
  const std::vector<Detection> findings = detect_in_page(page, 3, {"acme"}, true).value();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], (Detection{Category::keyword("acme"), 3, "Acme",
                                    MatchWire{5, 9, {{0, 5, 9}}, RectPt{50, 700, 88, 712}, std::nullopt}}));
}

TEST(DetectInPage, DropsHitsWithoutRectangles) {
  PageText page = boxed_page("Acme x@y.org");
  // Once every character box is removed, both the keyword hit and the email hit are dropped
  // without an error.
  for (auto& rect : page.char_bounds) rect.reset();
  EXPECT_TRUE(detect_in_page(page, 0, {"Acme"}, false).value().empty());
}

TEST(DetectionFromByteRange, FollowsTheMatchersNonOverlappingScan) {
  const PageText page = boxed_page("ababa");
  // A range is accepted only if a non-overlapping scan for its text finds exactly it. In "ababa"
  // the search for "aba" returns 0..3 and then resumes at 3, so 2..5 is never found. The category
  // and page index are stored as given, without checking the text against the category.
  EXPECT_FALSE(detection_from_byte_range(page, 2, 5, Category::Email, 0).has_value());
  const auto finding = detection_from_byte_range(page, 0, 3, Category::Date, 4);
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(*finding,
            (Detection{Category::Date, 4, "aba", MatchWire{0, 3, {{0, 0, 3}}, RectPt{0, 700, 28, 712}, std::nullopt}}));
}

TEST(DetectionFromByteRange, RefusesRangesThatAreNotWholeCharacters) {
  const PageText page = boxed_page("é1é");  // bytes: é = 0-2, 1 = 2-3, é = 3-5
  struct Case {
    std::uint64_t start, end;
    bool found;
  };
  // "é" is two bytes, so ranges must start and end on character boundaries, be non-empty and stay
  // within the 5 bytes. 3..3 is empty, 3..2 is reversed, and 0..6 runs past the end.
  const Case cases[] = {{0, 2, true},  {2, 5, true},  {0, 5, true},  {1, 3, false}, {0, 4, false},
                        {3, 3, false}, {3, 2, false}, {0, 6, false}, {6, 7, false}, {3, 5, true}};
  for (const Case& c : cases) {
    const auto finding = detection_from_byte_range(page, c.start, c.end, Category::Ssn, 0);
    EXPECT_EQ(finding.has_value(), c.found) << c.start << ".." << c.end;
    if (finding) {
      EXPECT_EQ(finding->matched_text, page.joined.substr(c.start, c.end - c.start));
    }
  }
}

TEST(AttachOcrRects, GivesTheWordBoxesInSpanOrder) {
  const std::vector<TextRect> boxes = {word_box(0), word_box(1), word_box(2), word_box(3)};
  const PageText page = ocr_page({"Dear", "Mr", "Jane", "Doe,"});
  std::vector<Detection> findings = detect_in_page(page, 0, {"Jane Doe"}, false).value();
  ASSERT_EQ(findings.size(), 1u);
  // Object 2 covers characters 0 to 4 ("Jane") and object 3 covers characters 0 to 3, which leaves
  // the comma out of "Doe,".
  ASSERT_EQ(findings[0].match_info.spans, (std::vector<TextObjectSpanWire>{{2, 0, 4}, {3, 0, 3}}));
  // Each span's object index selects a box from the list. The whole word box is used, not just the
  // span's slice of it.
  attach_ocr_rects(findings, boxes);
  EXPECT_EQ(findings[0].match_info.ocr_rects_pt, (std::vector<RectPt>{{200, 500, 280, 520}, {300, 500, 380, 520}}));

  // Span order, not word order; spans past the list add nothing.
  Detection reversed = findings[0];
  // Object 9 lies past the four boxes and is skipped; the other two keep the span order.
  reversed.match_info.spans = {{3, 0, 1}, {9, 0, 1}, {1, 0, 1}};
  std::vector<Detection> more = {reversed};
  attach_ocr_rects(more, boxes);
  EXPECT_EQ(more[0].match_info.ocr_rects_pt, (std::vector<RectPt>{{300, 500, 380, 520}, {100, 500, 180, 520}}));
}

TEST(AttachOcrRects, LeavesFindingsWhoseSpansPointPastTheWords) {
  Detection none;
  none.match_info.spans = {{4, 0, 1}, {5, 0, 2}};
  Detection kept = none;
  kept.match_info.ocr_rects_pt = std::vector<RectPt>{{1, 2, 3, 4}};
  Detection empty_spans;
  std::vector<Detection> findings = {none, kept, empty_spans};
  // When no span maps to a box, the finding is left as it was: an existing list stays and an unset
  // one stays unset.
  attach_ocr_rects(findings, {word_box(0), word_box(1)});
  EXPECT_EQ(findings, (std::vector<Detection>{none, kept, empty_spans}));

  // A new list replaces an old one.
  findings[1].match_info.spans = {{1, 0, 1}};
  attach_ocr_rects(findings, {word_box(0), word_box(1)});
  EXPECT_EQ(findings[1].match_info.ocr_rects_pt, (std::vector<RectPt>{{100, 500, 180, 520}}));
}

TEST(SameCategoryRects, SelectsPageAndCategoryInListOrder) {
  // Builds a finding that has only a category, a page and a one-point rectangle whose left edge
  // identifies it in the checks below.
  auto finding = [](Category category, std::uint64_t page, float left) {
    Detection d;
    d.category = std::move(category);
    d.page_index = page;
    d.match_info.rect_pt = {left, 0, left + 1, 1};
    return d;
  };
  const std::vector<Detection> findings = {
      finding(Category::Email, 0, 1),           finding(Category::keyword("Acme"), 0, 2),
      finding(Category::Email, 1, 3),           finding(Category::keyword("acme"), 0, 4),
      finding(Category::keyword("Acme"), 0, 5), finding(Category::Email, 0, 6)};
  auto lefts = [](const std::vector<RectPt>& rects) {
    std::vector<float> out;
    for (const RectPt& r : rects) out.push_back(r.left);
    return out;
  };
  // Findings are selected by page and by category equality, which compares keyword terms byte for
  // byte. They come back in list order.
  EXPECT_EQ(lefts(same_category_rects(findings, 0, Category::Email)), (std::vector<float>{1, 6}));
  EXPECT_EQ(lefts(same_category_rects(findings, 0, Category::keyword("Acme"))), (std::vector<float>{2, 5}));
  EXPECT_EQ(lefts(same_category_rects(findings, 0, Category::keyword("acme"))), (std::vector<float>{4}));
  EXPECT_TRUE(same_category_rects(findings, 2, Category::Email).empty());
  EXPECT_TRUE(same_category_rects(findings, 0, Category::Date).empty());
}

TEST(PatternTable, IsSharedByConcurrentFirstCallers) {
  const PageText page =
      boxed_page("x@y.org, (415) 555-1234, 123-45-6789, 12345, 4111111111111111, March 5, 2024, Acme");
  std::vector<std::vector<Detection>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Eight threads each make the first search at the same time, so they all reach the shared
    // pattern table together.
    threads.emplace_back([&page, &result] { result = detect_in_page(page, 0, {"Acme"}, true).value(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(&patterns::P(), &patterns::P());
  // Seven findings: one for each built-in category and one for the keyword.
  ASSERT_EQ(results[0].size(), 7u);
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

TEST(PatternTable, PhonePatternIsVerboseWithoutLeadingBoundary) {
  const std::string& source = patterns::P().phone.source();
  // The phone pattern is written in verbose mode (?x) and ends in a \b with no leading \b. So
  // "9415 555 1234" matches from byte 1, and the pattern's own comment text matches nothing.
  EXPECT_TRUE(source.starts_with("(?x)\n"));
  EXPECT_TRUE(source.ends_with("\\b\n                "));
  // Comments and white space do not take part in matching.
  EXPECT_TRUE(patterns::P().phone.find_all("# optional country code").value().empty());
  const auto hits = patterns::P().phone.find_all("9415 555 1234").value();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].start(), 1u);
}

TEST(PatternTableDeathTest, PatternThatDoesNotCompileEndsTheProgram) {
  // The constructor takes a message. A pattern that fails to compile ends the process, and that
  // message appears in its output.
  EXPECT_DEATH(patterns::Regex("(\\d", "broken regex compiles"), "broken regex compiles");
}

TEST(PatternTable, SuccessiveMatchesDoNotOverlap) {
  // Each search resumes at the end of the previous hit: "23456-7890" covers bytes 6 to 16, and the
  // next hit starts after it.
  const auto hits = patterns::P().zip_us.find_all("12345 23456-7890 34567").value();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[1].start(), 6u);
  EXPECT_EQ(hits[1].end(), 16u);
}

TEST(PatternTable, ASearchThatStopsWithAnErrorFailsInsteadOfEndingEarly) {
  const patterns::Regex backtracking("(a+)+$", "backtracking regex compiles");
  struct Case {
    const char* name;
    const patterns::Regex& regex;
    std::string text;
    std::string message;
  };
  // find_all returns an error rather than the hits found so far. A \xff byte is not valid UTF-8,
  // and "(a+)+$" on forty a's followed by b backtracks until the match limit is hit.
  const std::vector<Case> cases = {
      {"text that is not UTF-8", patterns::P().zip_us, "12345 \xff 23456", "UTF-8 error"},
      {"match limit", backtracking, std::string(40, 'a') + "b", "match limit"},
  };
  for (const Case& c : cases) {
    const auto hits = c.regex.find_all(c.text);
    ASSERT_FALSE(hits) << c.name;
    EXPECT_NE(hits.error().find(c.message), std::string::npos) << c.name << ": " << hits.error();
  }
}

TEST(DetectInPage, APatternSearchErrorFailsNamingTheCategoryAndPage) {
  PageText page;
  // The \xff byte makes the search fail, and no character arrays are needed to reach that error.
  page.joined = "write to x@y.org \xff";
  const auto findings = detect_in_page(page, 4, {}, false);
  ASSERT_FALSE(findings);
  // The message names the category tag and the page index that was passed in (4).
  EXPECT_TRUE(findings.error().starts_with("Search for email failed on page 4: ")) << findings.error();
}

TEST(CategoryTag, NamesTheKindOrTheKeyword) {
  EXPECT_EQ(Category(Category::Email).tag(), "email");
  EXPECT_EQ(Category(Category::PhoneUs).tag(), "phone_us");
  EXPECT_EQ(Category(Category::Ssn).tag(), "ssn");
  EXPECT_EQ(Category(Category::CreditCard).tag(), "credit_card");
  EXPECT_EQ(Category(Category::ZipUs).tag(), "zip_us");
  EXPECT_EQ(Category(Category::Date).tag(), "date");
  EXPECT_EQ(Category::keyword("Acme").tag(), "keyword:Acme");
  // A keyword's tag is "keyword:" followed by its term byte for byte, with surrounding blanks
  // kept.
  EXPECT_EQ(Category::keyword(" a b ").tag(), "keyword: a b ");
}

TEST(CategoryEquality, ComparesKeywordTermsByteForByte) {
  EXPECT_EQ(Category::keyword("Acme"), Category::keyword("Acme"));
  EXPECT_NE(Category::keyword("Acme"), Category::keyword("acme"));
  EXPECT_NE(Category(Category::Email), Category(Category::Date));
  // A keyword whose term equals a built-in tag is still a different category from that built-in
  // kind.
  EXPECT_NE(Category(Category::Email), Category::keyword("email"));
  EXPECT_EQ(Category(Category::Ssn), Category(Category::Ssn));
}

}  // namespace
}  // namespace quorvane
