/*
 * Tests the deep sanitizer's helpers (duration formatting, report JSON, the sentinel, needle
 * escaping, byte rewriting and the ToUnicode check) and then deep_sanitize_in_file on small PDFs
 * built object by object. one_page_objects supplies the first objects of each fixture, so objects
 * a case adds are numbered from 6, which is what references like "6 0 R" in the cases point at. A
 * fixture test writes doc.pdf into the fixture's temporary directory and runs the sanitizer
 * through `sanitize`, which also checks that the result opens in PDFium and qpdf with one page. It
 * then reads the file back with qpdf, finding objects by path from the catalog.
 */
#include "clean/deep_sanitize.h"

#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"
#include "support/object_fixtures.h"
#include "support/pdfium_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

namespace quorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Needles = std::vector<std::string>;
using testing::FixtureObject;
using testing::make_pdf_from_objects;
using testing::one_page_objects;
using testing::pdf_hex_string;
using testing::load_pdf;
using testing::stored_stream_data;

// std::string copies of the library's constants, so cases can build expected values with + and
// compare them with getStringValue results.
const std::string kSentinel(kSentinelText);
const std::string kShade(kShadeReplacement);

// Short form used by the cases; each call prepares a fresh needle set from plain strings.
PreparedNeedles prepared(const Needles& needles) { return prepare_needles(needles); }

// Builds a UTF-16 text string with its byte order mark, one code unit per input byte with a zero
// high byte, so only ASCII input comes out right; for example "ab" big-endian gives FE FF 00 61 00
// 62.
std::string utf16(std::string_view utf8, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : utf8) {  // ASCII only
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// qpdf renumbers objects when it writes, so tests find them from the catalog.
QPDFObjectHandle catalog(QPDF& pdf) { return pdf.getTrailer().getKey("/Root"); }

// The object at `path` from the catalog ("page" first: from the first page):
// keys ("/Names") and array indexes ("1") separated by spaces.
QPDFObjectHandle follow(QPDF& pdf, std::string_view path) {
  // Steps apply left to right, so "/Names /JavaScript /Names 1 /JS" goes from the catalog to its
  // name dictionary, the JavaScript tree, its /Names array, item 1 (the value after key "a") and
  // that action's /JS; an empty path returns the catalog.
  QPDFObjectHandle at = catalog(pdf);
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(' ', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string step(path.substr(start, end - start));
    // "page" jumps to the first page from wherever the walk stands, so it is meant as the first
    // step.
    if (step == "page") {
      at = pdf.getAllPages().at(0);
    } else if (step.starts_with('/')) {
      // A key on a stream reads the stream's dictionary, so paths can pass through a /JS or map
      // that is stored as a stream.
      at = at.isStream() ? at.getDict().getKey(step) : at.getKey(step);
    } else {
      // A step that is neither "page" nor a key is taken as an array index; std::stoi throws on
      // anything that is not a number.
      at = at.getArrayItem(std::stoi(step));
    }
    // After the last step end equals the size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return at;
}

// Each value is written in the largest unit it reaches, with trailing zeros trimmed: 12'345 ns
// becomes "12.345µs", 1'000'000 ns becomes "1ms", 61'000'000'001 ns keeps all nine fraction
// digits, and a negative duration is written as "0ns"; "\xC2\xB5" is the UTF-8 micro sign.
TEST(FormatDuration, WritesTheLargestUnitWithTheSignificantDigits) {
  using std::chrono::nanoseconds;
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {12'000, "12\xC2\xB5s"},
      {12'345, "12.345\xC2\xB5s"},
      {3'250'000, "3.25ms"},
      {1'000'000, "1ms"},
      {1'500'000'000, "1.5s"},
      {61'000'000'001, "61.000000001s"},
      {-5, "0ns"},
  };
  // The nanosecond count is streamed with each failure so the failing case is visible.
  for (const auto& [nanos, text] : cases) EXPECT_EQ(format_duration(nanoseconds(nanos)), text) << nanos;
}

// The JSON keeps the struct's key order, writes a counter left out of the initializer
// (xobject_form_streams_cleaned) as 0, and reads back to an equal report.
TEST(DeepSanitizeReport, JsonKeepsKeyOrderAndReadsBack) {
  const DeepSanitizeReport report{.outline_titles_cleaned = 1,
                                  .page_label_prefixes_cleaned = 2,
                                  .js_actions_neutralised = 3,
                                  .ocg_strings_cleaned = 4,
                                  .tounicode_streams_dropped = 5,
                                  .struct_tree_strings_cleaned = 6,
                                  .trailer_strings_cleaned = 7,
                                  .name_tree_keys_cleaned = 8,
                                  .page_pieces_dropped = 9,
                                  .vector_failures = {"deep_sanitize: x"}};
  // Converts the report to Json implicitly, the same conversion the comparison below reads back
  // from.
  const Json json = report;
  EXPECT_EQ(dump_json(json),
            R"({"outline_titles_cleaned":1,"page_label_prefixes_cleaned":2,"js_actions_neutralised":3,)"
            R"("ocg_strings_cleaned":4,"tounicode_streams_dropped":5,"struct_tree_strings_cleaned":6,)"
            R"("trailer_strings_cleaned":7,"name_tree_keys_cleaned":8,"page_pieces_dropped":9,)"
            R"("xobject_form_streams_cleaned":0,"vector_failures":["deep_sanitize: x"]})");
  EXPECT_EQ(read_deep_sanitize_report(json), report);
  // An object carrying only one of the counters gives no report at all rather than one with
  // defaults.
  EXPECT_FALSE(read_deep_sanitize_report(Json::parse(R"({"outline_titles_cleaned":1})")).has_value());
}

// Three U+2593 shade characters take three UTF-8 bytes each, 9 in all, and " redacted" adds 9
// more, giving the 18 checked here.
TEST(SentinelString, IsEighteenBytesOfUtf8) {
  EXPECT_EQ(kSentinelText.size(), 18u);
  // make_sentinel_string gives a PDF string object whose value is exactly the sentinel text.
  EXPECT_EQ(make_sentinel_string().getStringValue(), kSentinel);
  EXPECT_EQ(kSentinel, "\u2593\u2593\u2593 redacted");
  // The shade alone, without " redacted", is what scripts and byte-level rewrites put in place of
  // a match.
  EXPECT_EQ(kShade, "\u2593\u2593\u2593");
}

TEST(NeedlePattern, EscapesEveryNeedleToMatchLiterally) {
  // Needles are lowercased, every regex metacharacter and the space are escaped with a backslash,
  // and all are joined into one case-insensitive alternation group; a needle holding backslash-E
  // comes out as an escaped backslash followed by "e", so it cannot end a quoted span.
  EXPECT_EQ(needle_pattern(prepared({"a.b", "John Smith", "x\\E(y)"})), "(?i)(a\\.b|john\\ smith|x\\\\e\\(y\\))");
}

// replace_needles_in_bytes returns the rewritten bytes, or nullopt when nothing would change.
TEST(ReplaceNeedlesInBytes, RewritesUtf8AndUtf16Scripts) {
  struct Case {
    const char* name;
    std::string script;
    Needles needles;
    std::optional<std::string> expected;
  };
  // A needle listed first wins where two start at the same place, so "john" before "john smith"
  // leaves " smith"; UTF-16 input keeps its mark and byte order and gets the shade in that order
  // (93 25 little-endian, 25 93 big-endian), the substr(2) dropping the second mark. Input that is
  // neither valid UTF-8 nor decodable UTF-16, an empty needle list, a rewrite equal to the input
  // and a pattern too large to compile all give nullopt.
  const std::vector<Case> cases = {
      {"e-mail in a script, the rest kept",
       "app.alert('mail jane@x.org or JANE@X.ORG');",
       {"jane@x.org"},
       "app.alert('mail " + kShade + " or " + kShade + "');"},
      {"leftmost-first, in list order", "john smith", {"john", "john smith"}, kShade + " smith"},
      {"longer needle first", "john smith", {"john smith", "john"}, kShade},
      {"metacharacters match only themselves",
       "a.b axb (x) [x] x+",
       {"a.b", "(x)", "[x]", "x+"},
       kShade + " axb " + kShade + " " + kShade + " " + kShade},
      {"backslash-E in a needle", "q\\Ez", {"q\\ez"}, kShade},
      {"simple case folding beyond ASCII", "\xC3\x84RGER", {"\xC3\xA4rger"}, kShade},
      {"UTF-16LE keeps its mark and order",
       utf16("var a = 'SECRET';", false),
       {"secret"},
       utf16("var a = '", false) + "\x93\x25\x93\x25\x93\x25" + utf16("';", false).substr(2)},
      {"UTF-16BE keeps its mark and order",
       utf16("Secret", true),
       {"secret"},
       std::string("\xFE\xFF\x25\x93\x25\x93\x25\x93", 8)},
      {"single-byte script with a non-ASCII letter", "caf\xE9 secret", {"secret"}, std::nullopt},
      {"nothing to replace", "var a = 1;", {"secret"}, std::nullopt},
      {"replacement equal to the input", kShade, {kShade}, std::nullopt},
      {"UTF-16LE that does not decode", std::string("\xFF\xFE\x00\xD8", 4), {"a"}, std::nullopt},
      {"no needles", "secret", {}, std::nullopt},
      {"pattern too large for the engine", "secret", {std::string(70'000, 'a'), "secret"}, std::nullopt},
  };
  // Each case prepares its own needles, so no state carries from one case to the next.
  for (const Case& c : cases) {
    EXPECT_EQ(replace_needles_in_bytes(c.script, prepared(c.needles)), c.expected) << c.name;
  }
}

// A value found as a word is rewritten only where it stands as one, a
// number's bare digits with it; a keyword wherever it stands.
TEST(ReplaceNeedlesInBytes, RewritesEachNeedleByItsRule) {
  // Same function, but each needle carries a NeedleRule that decides where a match may stand.
  struct Case {
    const char* name;
    std::string script;
    std::string needle;
    NeedleRule rule;
    std::optional<std::string> expected;
  };
  using enum NeedleRule;
  // whole_word leaves 60601 inside INV60601X because letters border it, substring takes "Ann" out
  // of "Annabel", phone takes the bare digits with the leading 1 in +16025550134 but not after a 9
  // in a longer number, and number matches the social security number both with dashes and as bare
  // digits.
  const std::vector<Case> cases = {
      {"a ZIP code inside an order reference stays", "ship('INV60601X', '60601')", "60601", whole_word,
       "ship('INV60601X', '" + kShade + "')"},
      {"a keyword inside a longer word goes", "greet('Annabel')", "Ann", substring, "greet('" + kShade + "abel')"},
      {"a phone's bare digits go", "dial('tel:+16025550134')", "(602) 555-0134", phone,
       "dial('tel:+" + kShade + "')"},
      {"digits inside a longer number stay", "n = 916025550134;", "(602) 555-0134", phone, std::nullopt},
      {"a social security number as written and bare", "s = '143-81-2518' + '143812518';", "143-81-2518", number,
       "s = '" + kShade + "' + '" + kShade + "';"},
  };
  for (const Case& c : cases) {
    // One source per case, so only that needle's rule is in play.
    const std::vector<NeedleSource> sources = {{c.needle, c.rule}};
    EXPECT_EQ(replace_needles_in_bytes(c.script, prepare_needles(sources)), c.expected) << c.name;
  }
}

// tounicode_map_holds_needle decodes only the destination hex strings of bfchar and bfrange
// sections as UTF-16BE and tests each one on its own, so letters split over two entries never
// match.
TEST(TounicodeMapHoldsNeedle, TestsOnlyTheDestinationStrings) {
  // The header carries "/Ordering (UCS)" and CMap keywords, so every case also checks that the
  // map's own words are not searched.
  const std::string header = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                             "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n";
  const std::string footer = "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  struct Case {
    const char* name;
    std::string entries;
    Needles needles;
    bool expected;
  };
  // In "entries after an array keep their places" the parser must step over the bracketed array,
  // so in the second range <03> is the low code, <00660069> the high code and <0041> the
  // destination, and "fi" is not found. Comments run to the end of the line, destinations with an
  // odd byte count are skipped, a lone surrogate decodes as U+FFFD, and a '<' with no closing '>'
  // stops the scan.
  const std::vector<Case> cases = {
      {"ligature as one bfchar destination", "1 beginbfchar <01> <00660069> endbfchar", {"fi"}, true},
      {"in capitals", "1 beginbfchar <01> <00460049> endbfchar", {"fi"}, true},
      {"blanks inside the hex string", "1 beginbfchar <01> <00 66\n00 69> endbfchar", {"FI"}, true},
      {"letters over two destinations", "2 beginbfchar <01> <0066> <02> <0069> endbfchar", {"fi"}, false},
      {"bfrange destination", "1 beginbfrange <01> <02> <00660069> endbfrange", {"fi"}, true},
      {"bfrange destination array", "1 beginbfrange <01> <02> [<0041> <00660069>] endbfrange", {"fi"}, true},
      {"entries after an array keep their places",
       "2 beginbfrange <01> <02> [<0041> <0042>] <03> <00660069> <0041> endbfrange",
       {"fi"},
       false},
      {"the map's own words", "1 beginbfchar <01> <0041> endbfchar", {"order"}, false},
      {"plain text in a comment", "% made for Jane Roe\n1 beginbfchar <01> <0041> endbfchar", {"jane roe"}, false},
      {"hex string in a comment", "% <00660069>\n1 beginbfchar <01> <0041> endbfchar", {"fi"}, false},
      {"a comment between the operands", "1 beginbfchar <01> % <02>\n <00660069> endbfchar", {"fi"}, true},
      {"bfchar source codes", "1 beginbfchar <006A006B> <0041> endbfchar", {"jk"}, false},
      {"bfrange source codes", "1 beginbfrange <006A006B> <006A006C> <0041> endbfrange", {"jk"}, false},
      {"hex strings outside the sections", "<006A006B>", {"jk"}, false},
      {"one-byte destination is not decoded", "1 beginbfchar <01> <4A> endbfchar", {"j"}, false},
      {"three-byte destination is not decoded", "1 beginbfchar <01> <004A4B> endbfchar", {"j"}, false},
      {"odd number of digits", "1 beginbfchar <01> <004A0> endbfchar", {"j"}, false},
      {"lone surrogate reads as U+FFFD",
       "1 beginbfchar <01> <D800 004A 004B> endbfchar",
       {"\xEF\xBF\xBD"
        "jk"},
       true},
      {"'<' without a later '>' ends the scan", "1 beginbfchar <01> <004A 004B", {"jk"}, false},
      {"no needle", "1 beginbfchar <01> <0041> endbfchar", {"fi"}, false},
      {"pattern too large for the engine",
       "1 beginbfchar <01> <00660069> endbfchar",
       {std::string(70'000, 'a'), "fi"},
       false},
  };
  // Every case is wrapped in the same header and footer so it reads as a complete map.
  for (const Case& c : cases) {
    EXPECT_EQ(tounicode_map_holds_needle(header + c.entries + footer, prepared(c.needles)), c.expected) << c.name;
  }
  // A map written as UTF-16 is the map's own text, not what it maps to.
  EXPECT_FALSE(tounicode_map_holds_needle(utf16("beginbfchar jk", true), prepared({"JK"})));
}

// Fixture for the whole-file tests; it shares one temporary directory per test and checks every
// sanitized result the same way.
class DeepSanitizeTest : public testing::PdfiumTest {
 protected:
  // Always writes doc.pdf, so each call overwrites the file the previous case wrote.
  std::filesystem::path write(const std::vector<FixtureObject>& objects, std::string_view trailer = "") {
    return dir_.write("doc.pdf", make_pdf_from_objects(objects, trailer));
  }

  // Runs the sanitizer and checks that the result reads in PDFium and qpdf.
  DeepSanitizeReport sanitize(const std::filesystem::path& path, const Needles& needles) {
    // The needles are prepared here from plain strings, with the default rule of that overload.
    auto report = deep_sanitize_in_file(path, prepare_needles(needles));
    EXPECT_TRUE(report.has_value()) << report.error();
    // After a failure an empty report is returned, so the caller's count checks fail instead of
    // dereferencing an error.
    if (!report) return {};
    // No fixture here is expected to touch form XObjects; the profiling test shows that stage
    // reported as disabled.
    EXPECT_EQ(report->xobject_form_streams_cleaned, 0u);
    EXPECT_TRUE(report->vector_failures.empty());
    auto document = pdfium::load_document(path);
    EXPECT_TRUE(document.has_value()) << document.error();
    if (document) {
      // Every fixture has exactly one page, and sanitizing must not change that.
      EXPECT_EQ(pdfium::api().FPDF_GetPageCount(document->get()), 1);
    }
    // A nullopt from qpdf_check_failure means qpdf's check found nothing to report.
    EXPECT_EQ(testing::qpdf_check_failure(path), std::nullopt);
    return *report;
  }

  // The outline titles of the file in /First-then-/Next order.
  static std::vector<std::string> outline_titles(const std::filesystem::path& path) {
    // Walks the item, then its children, then its siblings, which is the order the cases list
    // titles in.
    auto pdf = load_pdf(path);
    std::vector<std::string> titles;
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle item) {
      // Indirect items already seen are skipped, so a /Next or /First cycle ends; direct
      // dictionaries cannot point back and are not tracked.
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) return;
      if (!item.isDictionary()) return;
      titles.push_back(item.getKey("/Title").getStringValue());
      walk(item.getKey("/First"));
      walk(item.getKey("/Next"));
    };
    // The walk starts at the first item under the outline root, so the root's own keys are never
    // read as a title.
    walk(catalog(*pdf).getKey("/Outlines").getKey("/First"));
    return titles;
  }

  // Each test gets a fresh directory.
  testing::TempDir dir_;
};

// Both an empty list and blanks-only needles count as no usable needles, and the sanitizer then
// returns an empty report without opening the path, which is why a missing file still succeeds.
TEST_F(DeepSanitizeTest, WithoutUsableNeedlesTheFileIsNotRead) {
  for (const Needles& needles : {Needles{}, Needles{"  ", "\t\n"}}) {
    auto report = deep_sanitize_in_file(dir_.path() / "missing.pdf", prepare_needles(needles));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(*report, DeepSanitizeReport{});
  }
}

// Error messages begin with "deep-sanitize: " and name the failing step: reading the file (with
// the operating system's reason) or parsing it.
TEST_F(DeepSanitizeTest, FailuresNameTheStep) {
  auto missing = deep_sanitize_in_file(dir_.path() / "missing.pdf", prepare_needles(Needles{"x"}));
  ASSERT_FALSE(missing.has_value());
  // With a usable needle the file is read, so the missing path now fails.
  EXPECT_EQ(missing.error(), "deep-sanitize: couldn't read file: No such file or directory");
  auto garbage = deep_sanitize_in_file(dir_.write("garbage.pdf", "not a pdf"), prepare_needles(Needles{"x"}));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_THAT(garbage.error(), StartsWith("deep-sanitize: couldn't parse PDF: "));
}

TEST_F(DeepSanitizeTest, CleansOutlineTitles) {
  // Objects from 6 on: the outline root (unless it is written in the catalog), then items.
  const std::string bom_title = pdf_hex_string(utf16("JOHN DOE", true));
  const std::string root = "/Outlines 6 0 R";
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<FixtureObject> objects;
    uint64_t count;
    std::vector<std::string> titles;  // in /First-then-/Next order afterwards
  };
  // The first case cleans three titles: "John Doe", its child "Call john doe" (matched without
  // regard to case) and the UTF-16 sibling, while "Appendix" stays. The /Next cycle 7 to 8 and
  // back counts each item once, giving 2. Items written in place are cleaned like referenced ones.
  // With the root in the catalog the items themselves start at object 6.
  const std::vector<Case> cases = {
      {"child and sibling of a hit are still visited",
       root,
       {{"<< /Type /Outlines /First 7 0 R >>"},
        {"<< /Title (John Doe) /Parent 6 0 R /First 8 0 R /Next 9 0 R >>"},
        {"<< /Title (Call john doe) /Parent 7 0 R >>"},
        {"<< /Title " + bom_title + " /Parent 6 0 R /Next 10 0 R >>"},
        {"<< /Title (Appendix) /Parent 6 0 R >>"}},
       3,
       {kSentinel, kSentinel, kSentinel, "Appendix"}},
      {"a /Next cycle is walked once per item",
       root,
       {{"<< /Type /Outlines /First 7 0 R >>"},
        {"<< /Title (John Doe 1) /Next 8 0 R >>"},
        {"<< /Title (John Doe 2) /Next 7 0 R >>"}},
       2,
       {kSentinel, kSentinel}},
      {"items written in place",
       root,
       {{"<< /Type /Outlines /First 7 0 R >>"},
        {"<< /Title (Top) /First << /Title (John Doe) >> /Next << /Title (john doe) >> >>"}},
       2,
       {"Top", kSentinel, kSentinel}},
      {"outline root written in the catalog",
       "/Outlines << /Type /Outlines /First 6 0 R /Last 7 0 R >>",
       {{"<< /Title (About John Doe) /Next 7 0 R >>"}, {"<< /Title (Appendix) /Prev 6 0 R >>"}},
       1,
       {kSentinel, "Appendix"}},
  };
  // The case's catalog entries go into the shared page objects and the case's objects follow from
  // 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects(c.catalog);
    objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    const auto path = write(objects);
    // The count is the number of titles replaced, not the number of needles found.
    EXPECT_EQ(sanitize(path, {"john doe"}).outline_titles_cleaned, c.count);
    EXPECT_EQ(outline_titles(path), c.titles);
  }
}

// Seventy items in one /Next chain; the sanitizer cleans only the first 64, while outline_titles
// has no such limit and still reads all 70.
TEST_F(DeepSanitizeTest, OutlineChainStopsAfterSixtyFourItems) {
  std::vector<FixtureObject> objects = one_page_objects("/Outlines 6 0 R");
  objects.push_back({"<< /Type /Outlines /First 7 0 R /Last 76 0 R /Count 70 >>"});
  std::vector<std::string> expected;
  for (int i = 0; i < 70; ++i) {
    const int number = 7 + i;
    const std::string title = "Item " + std::to_string(i + 1) + " for Jane";
    std::string item = "<< /Title (" + title + ") /Parent 6 0 R";
    if (i > 0) item += " /Prev " + std::to_string(number - 1) + " 0 R";
    if (i < 69) item += " /Next " + std::to_string(number + 1) + " 0 R";
    objects.push_back({item + " >>"});
    // Items 1 to 64 carry the sentinel and items 65 to 70 keep their titles.
    expected.push_back(i < 64 ? kSentinel : title);
  }
  const auto path = write(objects);
  EXPECT_EQ(sanitize(path, {"jane"}).outline_titles_cleaned, 64u);
  EXPECT_EQ(outline_titles(path), expected);
}

// A matching /P prefix is emptied to "()" rather than replaced by the sentinel, and each count is
// the number of prefixes emptied.
TEST_F(DeepSanitizeTest, EmptiesPageLabelPrefixes) {
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<FixtureObject> extra;
    uint64_t count;
  };
  // In the first case only "Acme-" matches, so "(Other)" stays; a kid reached by reference and a
  // label dictionary by reference give 2; a tree whose /Kids holds itself is walked once and
  // counts 1.
  const std::vector<Case> cases = {
      {"tree object with labels in place",
       "/PageLabels 6 0 R",
       {{"<< /Nums [0 << /S /D /P (Acme-) >> 1 << /S /r /P (Other) >>] >>"}},
       1},
      {"label dictionary by reference and a kid node",
       "/PageLabels 6 0 R",
       {{"<< /Kids [7 0 R] /Nums [0 8 0 R] >>"},
        {"<< /Nums [1 << /P (ACME) >>] /Limits [1 1] >>"},
        {"<< /S /D /P (acme: ) >>"}},
       2},
      {"tree written in the catalog", "/PageLabels << /Nums [0 << /S /D /P (Acme-) >>] >>", {}, 1},
      {"kid written in place", "/PageLabels 6 0 R", {{"<< /Kids [<< /Nums [0 << /P (ACME) >>] >>] >>"}}, 1},
      {"cyclic kids", "/PageLabels 6 0 R", {{"<< /Kids [6 0 R] /Nums [0 << /P (Acme) >>] >>"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects(c.catalog);
    objects.insert(objects.end(), c.extra.begin(), c.extra.end());
    const auto path = write(objects);
    const std::string before = testing::read_file(path);
    if (c.count == 0) {
      auto report = deep_sanitize_in_file(path, prepare_needles(Needles{"acme"}));
      ASSERT_TRUE(report.has_value()) << report.error();
      EXPECT_EQ(*report, DeepSanitizeReport{});
      EXPECT_EQ(testing::read_file(path), before);
      continue;
    }
    EXPECT_EQ(sanitize(path, {"acme"}).page_label_prefixes_cleaned, c.count);
    const std::string after = testing::read_file(path);
    // lowercase_full over the whole file shows that no spelling of "acme" in any case survives
    // anywhere in it.
    EXPECT_EQ(lowercase_full(after).find("acme"), std::string::npos);
    // Only the first case has "(Other)", and its prefix must be kept as written.
    if (before.find("(Other)") != std::string::npos) {
      EXPECT_THAT(after, HasSubstr("/P (Other)"));
    }
    EXPECT_THAT(after, HasSubstr("/P ()"));
  }
}

// Four strings match: group 6's /Name and its in-place /Creator, the /Creator of the referenced
// creator dictionary 8 under group 7, and the in-place group's /Name; group 7's "Plain" and the
// /Subtype name stay.
TEST_F(DeepSanitizeTest, CleansOptionalContentNamesAndCreators) {
  // The groups by reference, in place and with creator information either way.
  const std::string groups = "/OCGs [6 0 R 7 0 R << /Type /OCG /Name (Acme inline) >>] /D << /Order [6 0 R] >>";
  const std::vector<FixtureObject> group_objects = {
      {"<< /Type /OCG /Name (Layer of ACME) /Usage << /CreatorInfo << /Creator (Acme Draw)"
       " /Subtype /Artwork >> >> >>"},
      {"<< /Type /OCG /Name (Plain) /Usage << /CreatorInfo 8 0 R >> >>"},
      {"<< /Creator (Acme by reference) /Subtype /Artwork >>"}};
  // Runs once with the properties as object 9 and once written in the catalog, with the same
  // expected results.
  for (const bool in_catalog : {false, true}) {
    SCOPED_TRACE(in_catalog ? "properties written in the catalog" : "properties by reference");
    std::vector<FixtureObject> objects =
        one_page_objects(in_catalog ? "/OCProperties << " + groups + " >>" : "/OCProperties 9 0 R");
    objects.insert(objects.end(), group_objects.begin(), group_objects.end());
    // Only the by-reference run adds the properties dictionary, which becomes object 9 after the
    // three group objects.
    if (!in_catalog) objects.push_back({"<< " + groups + " >>"});
    const auto path = write(objects);
    EXPECT_EQ(sanitize(path, {"acme"}).ocg_strings_cleaned, 4u);
    auto pdf = load_pdf(path);
    QPDFObjectHandle list = catalog(*pdf).getKey("/OCProperties").getKey("/OCGs");
    QPDFObjectHandle group = list.getArrayItem(0);
    EXPECT_EQ(group.getKey("/Name").getStringValue(), kSentinel);
    EXPECT_EQ(group.getKey("/Usage").getKey("/CreatorInfo").getKey("/Creator").getStringValue(), kSentinel);
    EXPECT_TRUE(group.getKey("/Usage").getKey("/CreatorInfo").getKey("/Subtype").isNameAndEquals("/Artwork"));
    EXPECT_EQ(list.getArrayItem(1).getKey("/Name").getStringValue(), "Plain");
    EXPECT_EQ(list.getArrayItem(1).getKey("/Usage").getKey("/CreatorInfo").getKey("/Creator").getStringValue(),
              kSentinel);
    EXPECT_EQ(list.getArrayItem(2).getKey("/Name").getStringValue(), kSentinel);
  }
}

// Six strings are expected: the root's /T, the figure's /Alt and /ActualText, the inline span's
// /Alt, element 8's /E and element 9's UTF-16LE /T; /Lang and "nothing here" stay, and the
// reference from 8 back to 7 must not loop.
TEST_F(DeepSanitizeTest, CleansStructureTreeStrings) {
  // 6: root; 7: element with a dictionary in place among its kids; 8, 9:
  // elements reached through references; 8 points back at 7.
  std::vector<FixtureObject> objects = one_page_objects("/StructTreeRoot 6 0 R");
  objects.push_back({"<< /Type /StructTreeRoot /K 7 0 R /T (Acme root) >>"});
  // The integer 0 in /K is a marked-content kid with no strings of its own, so the walk has to
  // step past it.
  objects.push_back({"<< /Type /StructElem /S /Figure /Alt (Photo of Acme) /ActualText (ACME) /Lang (en)"
                     " /K [0 << /S /Span /Alt (Acme inline) /K [8 0 R] >> 9 0 R] >>"});
  objects.push_back({"<< /Type /StructElem /S /P /E (Acme Corp.) /K [7 0 R 1] >>"});
  objects.push_back(
      {"<< /Type /StructElem /S /P /T " + pdf_hex_string(utf16("ACME", false)) + " /Alt (nothing here) >>"});
  const auto path = write(objects);
  EXPECT_EQ(sanitize(path, {"acme"}).struct_tree_strings_cleaned, 6u);
  auto pdf = load_pdf(path);
  QPDFObjectHandle root = catalog(*pdf).getKey("/StructTreeRoot");
  EXPECT_EQ(root.getKey("/T").getStringValue(), kSentinel);
  QPDFObjectHandle figure = root.getKey("/K");
  EXPECT_EQ(figure.getKey("/Alt").getStringValue(), kSentinel);
  EXPECT_EQ(figure.getKey("/ActualText").getStringValue(), kSentinel);
  EXPECT_EQ(figure.getKey("/Lang").getStringValue(), "en");
  // The span is the second kid of the figure, after the integer 0.
  QPDFObjectHandle inline_element = figure.getKey("/K").getArrayItem(1);
  EXPECT_EQ(inline_element.getKey("/Alt").getStringValue(), kSentinel);
  // Element 8 is reached through the /K array of a span that is only written in place.
  EXPECT_EQ(inline_element.getKey("/K").getArrayItem(0).getKey("/E").getStringValue(), kSentinel);
  QPDFObjectHandle last = figure.getKey("/K").getArrayItem(2);
  EXPECT_EQ(last.getKey("/T").getStringValue(), kSentinel);
  EXPECT_EQ(last.getKey("/Alt").getStringValue(), "nothing here");

  // A root written in the catalog, with an element written in place as its kid.
  const auto in_catalog =
      write(one_page_objects("/StructTreeRoot << /Type /StructTreeRoot /K << /S /Link /Alt (Mail Acme) /K [0] >> >>"));
  EXPECT_EQ(sanitize(in_catalog, {"acme"}).struct_tree_strings_cleaned, 1u);
  EXPECT_EQ(catalog(*load_pdf(in_catalog)).getKey("/StructTreeRoot").getKey("/K").getKey("/Alt").getStringValue(),
            kSentinel);
}

// Each count is the number of scripts rewritten. Only actions with /S /JavaScript are touched, and
// scripts are reached through name trees, /OpenAction, document and page /AA, and /Next chains or
// arrays.
TEST_F(DeepSanitizeTest, RewritesJavaScriptWhereTheDocumentRunsIt) {
  const std::string alert = "app.alert('Contact jane@x.org');";
  const std::string cleaned = "app.alert('Contact " + kShade + "');";
  struct Case {
    const char* name;
    std::string catalog;
    std::string page;
    std::vector<FixtureObject> extra;
    uint64_t count;
    const char* script_path;  // where the script is afterwards (see `follow`)
    std::string expected_script;
  };
  // Page /AA entries /O and /C share object 7, which counts once. The document /AA case counts 2,
  // one script through string object 8 and one in place. The UTF-16BE case keeps "\x00!" after the
  // big-endian shade for 10 bytes. The single-byte script and the /S /Named action are left alone,
  // and the /Next cycle between 6 and 7 still ends with one rewrite.
  const std::vector<Case> cases = {
      {"name tree string",
       "/Names 6 0 R",
       "",
       {{"<< /JavaScript 7 0 R >>"},
        {"<< /Names [(a) 8 0 R (b) 9 0 R] >>"},
        {"<< /S /JavaScript /JS (" + alert + ") >>"},
        {"<< /S /JavaScript /JS (var ok = 1;) >>"}},
       1,
       "/Names /JavaScript /Names 1 /JS",
       cleaned},
      {"name tree kid, compressed stream",
       "/Names 6 0 R",
       "",
       {{"<< /JavaScript 7 0 R >>"},
        {"<< /Kids [8 0 R] >>"},
        {"<< /Names [(a) 9 0 R] >>"},
        {"<< /S /JavaScript /JS 10 0 R >>"},
        {"<< >>", alert, true}},
       1,
       "/Names /JavaScript /Kids 0 /Names 1 /JS",
       cleaned},
      {"open action with capitals, chained after a non-script action",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /GoTo /D [3 0 R /Fit] /Next 7 0 R >>"}, {"<< /S /JavaScript /JS (x='JANE@X.ORG') >>"}},
       1,
       "/OpenAction /Next /JS",
       "x='" + kShade + "'"},
      {"open action written in the catalog",
       "/OpenAction << /S /JavaScript /JS (" + alert + ") >>",
       "",
       {},
       1,
       "/OpenAction /JS",
       cleaned},
      {"name tree and action written in place",
       "/Names << /JavaScript << /Names [(a) << /S /JavaScript /JS (" + alert + ") >>] >> >>",
       "",
       {},
       1,
       "/Names /JavaScript /Names 1 /JS",
       cleaned},
      {"document /AA written in the catalog",
       "/AA << /WC << /S /JavaScript /JS (" + alert + ") >> >>",
       "",
       {},
       1,
       "/AA /WC /JS",
       cleaned},
      {"a /Next array",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /GoTo /D [3 0 R /Fit] /Next [7 0 R << /S /JavaScript /JS (" + alert + ") >>] >>"},
        {"<< /S /JavaScript /JS (var ok = 1;) >>"}},
       1,
       "/OpenAction /Next 1 /JS",
       cleaned},
      {"document /AA with a script string object and an action in place",
       "/AA 6 0 R",
       "",
       {{"<< /WC 7 0 R /WS << /S /JavaScript /JS (jane@x.org) >> >>"},
        {"<< /S /JavaScript /JS 8 0 R >>"},
        {"(" + alert + ")"}},
       2,
       "/AA /WC /JS",
       cleaned},
      {"page /AA by reference",
       "",
       "/AA 6 0 R",
       {{"<< /O 7 0 R /C 7 0 R >>"}, {"<< /S /JavaScript /JS (" + alert + ") >>"}},
       1,
       "page /AA /O /JS",
       cleaned},
      {"page /AA written in the page",
       "",
       "/AA << /O 6 0 R >>",
       {{"<< /S /JavaScript /JS (" + alert + ") >>"}},
       1,
       "page /AA /O /JS",
       cleaned},
      {"UTF-16LE script keeps its byte order",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /JavaScript /JS " + pdf_hex_string(utf16("mail jane@x.org", false)) + " >>"}},
       1,
       "/OpenAction /JS",
       utf16("mail ", false) + "\x93\x25\x93\x25\x93\x25"},
      {"UTF-16BE script keeps its byte order",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /JavaScript /JS " + pdf_hex_string(utf16("jane@x.org!", true)) + " >>"}},
       1,
       "/OpenAction /JS",
       std::string("\xFE\xFF\x25\x93\x25\x93\x25\x93\x00!", 10)},
      {"single-byte script is left alone",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /JavaScript /JS (caf\xE9 jane@x.org) >>"}},
       0,
       "",
       ""},
      {"non-script action keeps its /JS", "/OpenAction 6 0 R", "", {{"<< /S /Named /JS (jane@x.org) >>"}}, 0, "", ""},
      {"a /Next cycle ends",
       "/OpenAction 6 0 R",
       "",
       {{"<< /S /JavaScript /JS (jane@x.org) /Next 7 0 R >>"}, {"<< /S /JavaScript /JS (1) /Next 6 0 R >>"}},
       1,
       "/OpenAction /JS",
       kShade},
  };
  // Cases' page entries go to the page dictionary, their catalog entries to the catalog.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects(c.catalog, c.page);
    objects.insert(objects.end(), c.extra.begin(), c.extra.end());
    const auto path = write(objects);
    const std::string before = testing::read_file(path);
    // For these cases the report must be empty and the file's bytes exactly as written, showing no
    // save happened.
    if (c.count == 0) {
      auto report = deep_sanitize_in_file(path, prepare_needles(Needles{"jane@x.org"}));
      ASSERT_TRUE(report.has_value()) << report.error();
      EXPECT_EQ(*report, DeepSanitizeReport{});
      EXPECT_EQ(testing::read_file(path), before);
      continue;
    }
    EXPECT_EQ(sanitize(path, {"jane@x.org"}).js_actions_neutralised, c.count);
    auto pdf = load_pdf(path);
    // The script is found by path because qpdf renumbered objects on save.
    QPDFObjectHandle script = follow(*pdf, c.script_path);
    if (script.isStream()) {
      // A stream script that was stored compressed is written back without a filter, so its stored
      // bytes are the plain rewritten text.
      EXPECT_FALSE(script.getDict().hasKey("/Filter"));
      EXPECT_EQ(stored_stream_data(script), c.expected_script);
    } else {
      ASSERT_TRUE(script.isString());
      EXPECT_EQ(script.getStringValue(), c.expected_script);
    }
  }
}

// The count of 3 is the number of fonts that lose /ToUnicode (F1, F2 and the in-place F4, all
// sharing map 6), not the number of map streams; the needle "fi" matches the map's "FI"
// destination without regard to case.
TEST_F(DeepSanitizeTest, DropsToUnicodeMapsThatNameANeedle) {
  const std::string ligature_map = "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                   "1 beginbfchar <01> <00460049> endbfchar\n";
  // This map has the same letters in two separate destinations, so it holds no needle and font F3
  // keeps it.
  const std::string split_map = "2 beginbfchar <01> <0066> <02> <0069> endbfchar\n";
  // Fonts 5 (the page's), 7, 9 and one written in the page's resources
  // share or own the maps 6 and 8.
  std::vector<FixtureObject> objects =
      one_page_objects("", "", "/ToUnicode 6 0 R",
                       "/F2 7 0 R /F3 9 0 R /F4 << /Type /Font /Subtype /Type1 /BaseFont /Symbol /ToUnicode 6 0 R >>");
  // Map 6 is stored compressed, so its destinations are only visible after decoding the stream.
  objects.push_back({"<< >>", ligature_map, true});
  objects.push_back({"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 6 0 R >>"});
  objects.push_back({"<< >>", split_map});
  objects.push_back({"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode 8 0 R >>"});
  const auto path = write(objects);
  EXPECT_EQ(sanitize(path, {"fi"}).tounicode_streams_dropped, 3u);
  auto pdf = load_pdf(path);
  QPDFObjectHandle page = pdf->getAllPages()[0];
  QPDFObjectHandle fonts = page.getKey("/Resources").getKey("/Font");
  EXPECT_FALSE(fonts.getKey("/F1").hasKey("/ToUnicode"));
  EXPECT_FALSE(fonts.getKey("/F2").hasKey("/ToUnicode"));
  EXPECT_TRUE(fonts.getKey("/F3").getKey("/ToUnicode").isStream());
  EXPECT_FALSE(fonts.getKey("/F4").hasKey("/ToUnicode"));
  // qpdf writes only what the trailer reaches, so the map no font uses is gone.
  EXPECT_EQ(testing::read_file(path).find("00460049"), std::string::npos);
}

TEST_F(DeepSanitizeTest, KeepsMapsWhoseOwnWordsHoldTheNeedle) {
  // The keyword occurs in the map's "/Ordering (UCS)" and in a comment, never
  // in what it maps to: dropping it would only garble the saved text layer.
  const std::string map = "%!PS-Adobe-3.0 Resource-CMap: order form fonts\n"
                          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                          "1 begincodespacerange <00> <FF> endcodespacerange\n"
                          "2 beginbfchar <01> <004F> <02> <0072> endbfchar\n"
                          "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // The page's own font uses this map, so the page's text depends on it staying.
  std::vector<FixtureObject> objects = one_page_objects("", "", "/ToUnicode 6 0 R");
  objects.push_back({"<< >>", map, true});
  const auto path = write(objects);
  // Neither "order" nor "Order form" is in a destination, which map only to "O" and "r", so the
  // map stays even though its header and comment hold both.
  EXPECT_EQ(sanitize(path, {"order", "Order form"}).tounicode_streams_dropped, 0u);
  auto pdf = load_pdf(path);
  QPDFObjectHandle page = pdf->getAllPages()[0];
  EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/ToUnicode").isStream());
}

// Two strings match: /Owner and the UTF-16 /Who inside an array's dictionary; "fine" and "nothing
// here" stay.
TEST_F(DeepSanitizeTest, CleansTheTrailersOwnStrings) {
  // 6: document information, the metadata strip's.
  std::vector<FixtureObject> objects = one_page_objects();
  objects.push_back({"<< /Title (Acme) >>"});
  const auto path = write(objects,
                          "/Info 6 0 R /Owner (Owned by ACME) /Refs [(fine) << /Who " +
                              pdf_hex_string(utf16("acme", true)) + " >>] /Plain (nothing here)");
  // The trailer's /Info dictionary is not counted here, so its "Acme" title is still there
  // afterwards.
  EXPECT_EQ(sanitize(path, {"acme"}).trailer_strings_cleaned, 2u);
  auto pdf = load_pdf(path);
  QPDFObjectHandle trailer = pdf->getTrailer();
  EXPECT_EQ(trailer.getKey("/Owner").getStringValue(), kSentinel);
  EXPECT_EQ(trailer.getKey("/Refs").getArrayItem(0).getStringValue(), "fine");
  EXPECT_EQ(trailer.getKey("/Refs").getArrayItem(1).getKey("/Who").getStringValue(), kSentinel);
  EXPECT_EQ(trailer.getKey("/Plain").getStringValue(), "nothing here");
  EXPECT_EQ(trailer.getKey("/Info").getKey("/Title").getStringValue(), "Acme");
}

// The /Dests tree over two leaves is rewritten as one flat /Names array without /Kids or /Limits,
// sorted by key bytes. The sentinel starts with byte E2 and so sorts after "alpha" and "zulu",
// giving alpha, zulu, sentinel with their values in pairs. Two keys are counted, one in /Dests and
// one in the IDTree.
TEST_F(DeepSanitizeTest, CleansNameTreeKeysAndKeepsTheTreesSorted) {
  // 6: /Dests root over two leaves 7 and 8; 9: structure tree with its
  // element identifiers; /EmbeddedFiles written in place.
  std::vector<FixtureObject> objects = one_page_objects(
      "/Names << /Dests 6 0 R /EmbeddedFiles << /Names [(notes.txt) << /Type /Filespec >>] >> >>"
      " /StructTreeRoot 9 0 R");
  objects.push_back({"<< /Kids [7 0 R 8 0 R] >>"});
  objects.push_back({"<< /Limits [(alpha) (jane.roe@example.com)] /Names [(alpha) [3 0 R /Fit] "
                     "(jane.roe@example.com) [3 0 R /XYZ 0 0 0]] >>"});
  objects.push_back({"<< /Limits [(zulu) (zulu)] /Names [(zulu) [3 0 R /FitH 9]] >>"});
  objects.push_back({"<< /Type /StructTreeRoot /IDTree << /Names [(id-1) null (id-JANE.ROE@EXAMPLE.COM) null] >> >>"});
  const auto path = write(objects);
  EXPECT_EQ(sanitize(path, {"jane.roe@example.com"}).name_tree_keys_cleaned, 2u);

  auto pdf = load_pdf(path);
  QPDFObjectHandle dests = catalog(*pdf).getKey("/Names").getKey("/Dests");
  EXPECT_FALSE(dests.hasKey("/Kids"));
  EXPECT_FALSE(dests.hasKey("/Limits"));
  QPDFObjectHandle names = dests.getKey("/Names");
  ASSERT_TRUE(names.isArray());
  // Three key and value pairs make six items.
  ASSERT_EQ(names.getArrayNItems(), 6);
  EXPECT_EQ(names.getArrayItem(0).getStringValue(), "alpha");
  EXPECT_EQ(names.getArrayItem(2).getStringValue(), "zulu");
  EXPECT_TRUE(names.getArrayItem(3).getArrayItem(1).isNameAndEquals("/FitH"));
  EXPECT_EQ(names.getArrayItem(4).getStringValue(), kSentinel);  // its bytes sort after ASCII
  EXPECT_TRUE(names.getArrayItem(5).getArrayItem(1).isNameAndEquals("/XYZ"));
  QPDFObjectHandle ids = catalog(*pdf).getKey("/StructTreeRoot").getKey("/IDTree").getKey("/Names");
  EXPECT_EQ(ids.getArrayItem(0).getStringValue(), "id-1");
  // The IDTree key "id-JANE.ROE@..." becomes the sentinel and still sorts after "id-1".
  EXPECT_EQ(ids.getArrayItem(2).getStringValue(), kSentinel);
  // A tree without a needle is not rewritten.
  EXPECT_EQ(catalog(*pdf).getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names").getArrayItem(0).getStringValue(),
            "notes.txt");
  // The needle is also gone from the old /Limits strings, since the flattened tree has no /Limits
  // left.
  EXPECT_EQ(testing::read_file(path).find("jane.roe"), std::string::npos);
}

// The needles are "jane roe" and "hello"; a matching private data holder causes the whole tool
// entry under /PieceInfo to be dropped, and /PieceInfo itself goes when nothing is left.
TEST_F(DeepSanitizeTest, DropsPagePiecesThatHoldANeedleWhole) {
  struct Case {
    const char* name;
    std::string pieces;  // the page's /PieceInfo
    std::vector<FixtureObject> objects;  // from 6 on
    uint64_t dropped;
    std::vector<std::string> kept_keys;  // what stays of /PieceInfo; none: the key goes
  };
  // The first case drops /Inkwell for "Jane Roe" in its referenced private data and keeps /Other;
  // the second finds "JANE ROE" inside a compressed XML stream; the third keeps /Inkwell and drops
  // nothing although its private data points back at the page.
  const std::vector<Case> cases = {
      {"private data by reference, another tool's entry without a needle",
       "<< /Inkwell << /LastModified (D:20240422) /Private 6 0 R >> /Other << /Private (proof 3 of 4) >> >>",
       {{"<< /ClientName (Jane Roe) /BillingSSN (079-56-9511) >>"}},
       1,
       {"/Other"}},
      {"private data in a compressed stream",
       "<< /Inkwell << /Private 6 0 R >> >>",
       {{"<< /Subtype /XML >>", "<client>JANE ROE, SSN 079-56-9511</client>", true}},
       1,
       {}},
      {"data that points back at its page, which shows the needle",
       "<< /Inkwell << /Private << /Page 3 0 R /Note (proof 3 of 4) >> >> >>",
       {},
       0,
       {"/Inkwell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects("", "/PieceInfo " + c.pieces);
    objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    const auto path = write(objects);
    // The count is the number of tool entries dropped.
    EXPECT_EQ(sanitize(path, {"jane roe", "hello"}).page_pieces_dropped, c.dropped);
    auto pdf = load_pdf(path);
    QPDFObjectHandle page = pdf->getAllPages().at(0);
    if (c.kept_keys.empty()) {
      EXPECT_FALSE(page.hasKey("/PieceInfo"));
    } else {
      std::set<std::string> keys = page.getKey("/PieceInfo").getKeys();
      EXPECT_EQ(keys, std::set<std::string>(c.kept_keys.begin(), c.kept_keys.end()));
    }
    // The SSN from dropped data no longer appears anywhere in the saved file.
    if (c.dropped != 0) {
      EXPECT_EQ(testing::read_file(path).find("079-56-9511"), std::string::npos);
    }
  }
}

// Nothing matches "jane", so the report is empty and the file is neither rewritten nor touched.
TEST_F(DeepSanitizeTest, NothingToCleanLeavesTheFileUntouched) {
  std::vector<FixtureObject> objects = one_page_objects("/Outlines 6 0 R /OpenAction 7 0 R");
  objects.push_back({"<< /First 8 0 R >>"});
  objects.push_back({"<< /S /JavaScript /JS (var a = 1;) >>"});
  objects.push_back({"<< /Title (Chapter 1) >>"});
  const auto path = write(objects);
  const std::string before = testing::read_file(path);
  // Sets both access and modification times to 1'000'000'000 seconds; a rewrite of the file would
  // move the modification time.
  const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  auto report = deep_sanitize_in_file(path, prepare_needles(Needles{"jane"}));
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, DeepSanitizeReport{});
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // An unchanged modification time shows the file was not written again, not just rewritten with
  // the same bytes.
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(testing::read_file(path), before);
}

// The first run writes the sentinel as the outline title and empties the label prefix. The second
// run finds nothing unless a needle is part of the sentinel: "REDACTED" matches "▓▓▓ redacted"
// without regard to case, so the title counts again, while the prefix "" matches nothing.
TEST_F(DeepSanitizeTest, SecondRunChangesNothingUnlessTheNeedleIsInTheSentinel) {
  std::vector<FixtureObject> objects = one_page_objects("/Outlines 6 0 R /PageLabels 8 0 R");
  objects.push_back({"<< /First 7 0 R >>"});
  objects.push_back({"<< /Title (Redacted report of Acme) >>"});
  objects.push_back({"<< /Nums [0 << /P (Acme) >>] >>"});
  struct Case {
    const char* name;
    Needles needles;
    uint64_t second_run_titles;
  };
  for (const Case& c : {Case{"ordinary needle", {"acme"}, 0}, Case{"part of the sentinel", {"acme", "REDACTED"}, 1}}) {
    SCOPED_TRACE(c.name);
    const auto path = write(objects);
    const DeepSanitizeReport first = sanitize(path, c.needles);
    // "Redacted report of Acme" is one title, counted once even when two needles match it.
    EXPECT_EQ(first.outline_titles_cleaned, 1u);
    EXPECT_EQ(first.page_label_prefixes_cleaned, 1u);
    const std::string after_first = testing::read_file(path);
    const DeepSanitizeReport second = sanitize(path, c.needles);
    EXPECT_EQ(second.outline_titles_cleaned, c.second_run_titles);
    EXPECT_EQ(second.page_label_prefixes_cleaned, 0u);
    // With the ordinary needle the second run must leave the bytes the first run wrote.
    if (c.second_run_titles == 0) {
      EXPECT_EQ(testing::read_file(path), after_first);
    }
  }
}

// Standard error with every duration (digits, an optional fraction, a unit)
// replaced by "D".
std::string with_durations_masked(const std::string& text) {
  // A run counts as a duration only when it starts right after ": ", consists of digits and dots,
  // and is followed by a known unit and a newline; anything else is copied as it stands.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // The i >= 2 check comes before the compare so that i - 2 never goes below zero.
    const bool starts_number = (text[i] >= '0' && text[i] <= '9') && (i >= 2 && text.compare(i - 2, 2, ": ") == 0);
    if (!starts_number) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    bool unit = false;
    for (std::string_view suffix : {"ms", "\xC2\xB5s", "ns", "s"}) {
      // The newline after the unit keeps a number followed by other text from being masked.
      if (text.compare(end, suffix.size(), suffix) == 0 && text.compare(end + suffix.size(), 1, "\n") == 0) {
        end += suffix.size();
        unit = true;
        break;
      }
    }
    // Only the first digit is copied; the digits after it no longer follow ": ", so they are
    // copied one by one too.
    if (!unit) {
      out += text[i++];
      continue;
    }
    out += 'D';
    i = end;
  }
  return out;
}

// The profiling variable set to any UTF-8 value, even an empty one, turns on timing lines on
// standard error; unset or set to bytes that are not UTF-8, nothing is written.
TEST_F(DeepSanitizeTest, ProfilingWritesTimingLinesOnlyWhenAsked) {
  std::vector<FixtureObject> objects = one_page_objects("/Outlines 6 0 R");
  objects.push_back({"<< /First 7 0 R >>"});
  objects.push_back({"<< /Title (Acme) >>"});
  // One line for loading and one for each stage in run order, the last stage reporting a fixed
  // text instead of a duration.
  const std::string stage_lines = "[deep-sanitize] load: D\n"
                                  "[deep-sanitize] outlines: D\n"
                                  "[deep-sanitize] page_labels: D\n"
                                  "[deep-sanitize] ocg: D\n"
                                  "[deep-sanitize] js_actions: D\n"
                                  "[deep-sanitize] tounicode_cmaps: D\n"
                                  "[deep-sanitize] struct_tree: D\n"
                                  "[deep-sanitize] trailer: D\n"
                                  "[deep-sanitize] name_trees: D\n"
                                  "[deep-sanitize] page_pieces: D\n"
                                  "[deep-sanitize] xobject_form_streams: DISABLED (PLAN_101 v4 supersedes)\n";
  struct Case {
    const char* name;
    const char* env;
    Needles needles;
    std::string expected;  // standard error, durations masked
  };
  // A run that changes nothing ends with the no-op line, while one that changes something adds
  // "save" and "TOTAL".
  const std::vector<Case> cases = {
      {"no-op with an empty value", "", {"nobody"}, stage_lines + "[deep-sanitize] no-op short-circuit; total: D\n"},
      {"changed", "1", {"acme"}, stage_lines + "[deep-sanitize] save: D\n[deep-sanitize] TOTAL: D\n"},
      {"not set, changed", nullptr, {"acme"}, ""},
      {"not set, no-op", nullptr, {"nobody"}, ""},
      {"value that is not UTF-8", "\xFF", {"acme"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(objects);
    // A null value leaves the variable unset for the duration of the case.
    testing::ScopedEnv env(kDeepSanitizeProfileEnv, c.env);
    ::testing::internal::CaptureStderr();
    auto report = deep_sanitize_in_file(path, prepare_needles(c.needles));
    // Standard error is taken before the report is checked, so capture ends even when the
    // assertion fails.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(with_durations_masked(err), c.expected);
  }
  // Checks the masker itself: each unit is masked, and "12" without a unit is kept.
  EXPECT_EQ(with_durations_masked("x: 3.25ms\ny: 12\xC2\xB5s\nz: 1.5s\nw: 12\n"), "x: D\ny: D\nz: D\nw: 12\n");
}

// The file size limit makes the save fail after the outline title has been changed in memory.
TEST_F(DeepSanitizeTest, SaveFailureIsReportedAndKeepsTheOldFile) {
  std::vector<FixtureObject> objects = one_page_objects("/Outlines 6 0 R");
  objects.push_back({"<< /First 7 0 R >>"});
  objects.push_back({"<< /Title (Acme) >>"});
  const auto path = write(objects);
  const std::string before = testing::read_file(path);
  {
    // The limit lasts only to the end of this block, so reading the file back below is not
    // affected.
    testing::FileSizeLimit limit(100);
    auto report = deep_sanitize_in_file(path, prepare_needles(Needles{"acme"}));
    ASSERT_FALSE(report.has_value());
    // The save error carries the operating system's reason after the step name.
    EXPECT_EQ(report.error(), "deep-sanitize: couldn't save PDF: File too large");
  }
  // The file on disk is exactly as before the failed run.
  EXPECT_EQ(testing::read_file(path), before);
  // Only doc.pdf is in the directory, so the failed save leaves no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

}  // namespace
}  // namespace quorvane
