// The JSON forms of findings: what the writer produces, what the lenient
// reader accepts and the exact messages it gives for what it refuses.
#include "detect/detect.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Parses JSON text, logging a non-fatal failure together with the text when it does not parse. On
// failure it returns a default-constructed Json, so the test goes on and the readers report that
// value's type instead of crashing.
Json parse(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

// The reference finding: a keyword hit on page 3 covering characters 4 to 8, drawn by characters 0
// to 4 of text object 1, with no OCR rectangles. The sides 700.5 and 100.25 are exact in a float,
// so the text written for them reads back to equal values.
Detection sample_finding() {
  return Detection{Category::keyword("Acme"), 3, "ACME",
                   MatchWire{4, 8, {{1, 0, 4}}, RectPt{72, 700.5f, 100.25f, 712}, std::nullopt}};
}

// The finding of sample_finding() as the user interface sends it back.
constexpr std::string_view kSampleText =
    R"({"category":{"kind":"keyword","term":"Acme"},"page_index":3,"matched_text":"ACME",)"
    R"("match_info":{"start":4,"end":8,"spans":[{"object_index":1,"start_char":0,"end_char":4}],)"
    R"("rect_pt":{"left":72,"bottom":700.5,"right":100.25,"top":712}}})";

// The writer emits keys in the structs' field order and leaves out `ocr_rects_pt` entirely when it
// is nullopt. Whole-valued sides such as 72 and 712 are written without a fraction.
TEST(DetectionWriter, WritesKeysInFieldOrderWithoutAbsentOcrRects) {
  EXPECT_EQ(dump_json(Json(sample_finding())), kSampleText);
}

TEST(DetectionWriter, WritesPresentOcrRectsEvenWhenEmpty) {
  // The expected text shows each float written in its shortest form that reads back to it: 0.1f as
  // 0.1, 3e10f as 3e+10, and the smallest denormal 1e-45f as 1e-45.
  MatchWire match{0, 1, {}, RectPt{0.1f, -2, 3e10f, 1e-45f}, std::vector<RectPt>{}};
  EXPECT_EQ(dump_json(Json(match)),
            R"({"start":0,"end":1,"spans":[],"rect_pt":{"left":0.1,"bottom":-2,"right":3e+10,"top":1e-45},)"
            R"("ocr_rects_pt":[]})");
  // A present but empty list writes as [], so "present" and "absent" stay distinguishable in the
  // text.
  match.ocr_rects_pt = std::vector<RectPt>{{1, 2, 3, 4}};
  EXPECT_EQ(dump_json(Json(match)),
            R"({"start":0,"end":1,"spans":[],"rect_pt":{"left":0.1,"bottom":-2,"right":3e+10,"top":1e-45},)"
            R"("ocr_rects_pt":[{"left":1,"bottom":2,"right":3,"top":4}]})");
}

TEST(DetectionWriter, WritesEveryCategoryTaggedByKind) {
  // Plain categories write only their `kind`. Keyword alone adds `term`, and the quote inside it
  // is escaped as \".
  const std::pair<Category, std::string_view> cases[] = {
      {Category::Email, R"({"kind":"email"})"},
      {Category::PhoneUs, R"({"kind":"phone_us"})"},
      {Category::Ssn, R"({"kind":"ssn"})"},
      {Category::CreditCard, R"({"kind":"credit_card"})"},
      {Category::ZipUs, R"({"kind":"zip_us"})"},
      {Category::Date, R"({"kind":"date"})"},
      {Category::keyword("Ac\"me"), R"({"kind":"keyword","term":"Ac\"me"})"},
  };
  for (const auto& [category, text] : cases) EXPECT_EQ(dump_json(Json(category)), text);
}

// JSON has no infinity or NaN, so the writer puts null for such sides. The reader refuses null for
// an f32, so the finding fails to read back rather than coming back changed. `left` is reported
// because it is read before `top`.
TEST(DetectionWriter, WritesNonFiniteSidesAsNullWhichDoNotReadBack) {
  Detection finding = sample_finding();
  finding.match_info.rect_pt.top = std::numeric_limits<float>::infinity();
  finding.match_info.rect_pt.left = std::nanf("");
  const std::string text = dump_json(Json(finding));
  EXPECT_NE(text.find(R"("rect_pt":{"left":null,"bottom":700.5,"right":100.25,"top":null})"), std::string::npos);
  const auto read = read_detection(parse(text));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "invalid type: null, expected f32");
}

// 4294967295 is the largest 32-bit unsigned value, and it is written in full.
TEST(OcrProgressWriter, WritesPageTotalElapsed) {
  EXPECT_EQ(dump_json(Json(OcrProgress{2, 5, 4294967295u})), R"({"page":2,"total":5,"elapsed_ms":4294967295})");
}

// Round trips across every category and a range of edge values. They include a u64-max page and
// start, a start beyond end (which the reader accepts), an empty matched text, and escapes for
// non-ASCII, NBSP, quote, backslash and newline. Floats run from FLT_MAX to the smallest denormal,
// and 16777217.0f is already 16777216 when constructed. One finding also names an annotation.
TEST(DetectionReader, ReadsBackEverythingTheWriterWrites) {
  std::vector<Detection> findings = {
      sample_finding(),
      Detection{Category::Email, 0, "", MatchWire{}},
      Detection{Category::PhoneUs, std::numeric_limits<std::uint64_t>::max(), "é \u00A0\"\\\n",
                MatchWire{std::numeric_limits<std::uint64_t>::max(),
                          0,
                          {{9, 8, 7}, {0, 0, 0}},
                          RectPt{0.1f, FLT_MAX, -FLT_MAX, FLT_TRUE_MIN},
                          std::vector<RectPt>{}}},
      Detection{Category::Ssn, 1, "123-45-6789",
                MatchWire{1,
                          12,
                          {{0, 1, 12}},
                          RectPt{1.0f / 3, 2e-38f, 16777217.0f, -0.5f},
                          std::vector<RectPt>{{1, 2, 3, 4}, {123.456f, 7e7f, 8.25f, 1e30f}}}},
      Detection{Category::CreditCard, 2, "4111 1111 1111 1111", MatchWire{}},
      Detection{Category::ZipUs, 3, "12345", MatchWire{}},
      Detection{Category::Date, 4, "March 5th, 2024", MatchWire{}},
      Detection{Category::keyword(" spaced  ÉCOLE "), 5, "x", MatchWire{}},
      // A finding in what an annotation draws names the annotation.
      Detection{Category::Date, 6, "03/25/2023", MatchWire{70, 80, {}, RectPt{60, 150, 560, 650}, std::nullopt, 2}},
  };
  // Each finding must read back equal to the original and must rewrite to identical text. The
  // second check shows the reader adds nothing that the writer would then emit differently.
  for (const Detection& finding : findings) {
    const std::string text = dump_json(Json(finding));
    const auto read = read_detection(parse(text));
    // read.error() is only evaluated when the assertion fails, which is when the expected value
    // holds an error.
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, finding) << text;
    EXPECT_EQ(dump_json(Json(*read)), text);
  }
  // The whole vector is written as one JSON array and read back with the list reader.
  const auto all = read_detections(parse(dump_json(Json(findings))));
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(*all, findings);
}

// One change to the sample text: the value at `pointer` replaced by
// `replacement` (or removed when it is empty), and the outcome.
struct ReaderCase {
  // The name gtest shows for the case, through PrintTo.
  std::string name;
  // A JSON pointer into the parsed kSampleText, such as /match_info/rect_pt/top.
  std::string pointer;
  // JSON text that is parsed and put at the pointer.
  std::string replacement;
  std::string error;  // empty: reads
};

// Lets gtest print the case name in failure messages instead of a byte dump of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Builds the input for one case from a fresh parse of the sample. Removal erases the entry named
// by the pointer's last token from its parent object; every removal case names an object key.
// Assigning through the pointer also creates a key that is not there yet, as ExtraKey needs.
Json changed_sample(const ReaderCase& c) {
  Json value = parse(kSampleText);
  const Json::json_pointer pointer(c.pointer);
  if (c.replacement.empty()) {
    value[pointer.parent_pointer()].erase(pointer.back());
  } else {
    value[pointer] = parse(c.replacement);
  }
  return value;
}

class DetectionReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// An empty expected error means the changed sample must read. Otherwise the reader's message must
// match exactly.
TEST_P(DetectionReaderCases, GiveTheReadersMessage) {
  const ReaderCase& c = GetParam();
  const auto read = read_detection(changed_sample(c));
  if (c.error.empty()) {
    // The streamed read.error() is only evaluated when read holds an error.
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    // This is an ASSERT so that error() is never called on a successful read.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

// The suffix of every unknown-variant message. It lists the accepted kinds in their order.
const std::string kUnknownKind =
    ", expected one of `email`, `phone_us`, `ssn`, `credit_card`, `zip_us`, `date`, `keyword`";

// Which key changes the reader tolerates. Unknown keys are ignored at any depth, and an integer is
// taken for an f32. A whole-valued float such as 2.0 is refused for a u64, and 1e2 counts as a
// float, reported as 100.0. 18446744073709551616 is 2^64, one past the u64 range, so it too is
// reported as a float. A null ocr_rects_pt reads like an absent one, and keys are matched
// case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Fields, DetectionReaderCases,
    ::testing::Values(
        ReaderCase{"MissingMatchInfo", "/match_info", "", "missing field `match_info`"},
        ReaderCase{"MissingPageIndex", "/page_index", "", "missing field `page_index`"},
        ReaderCase{"MissingSpan", "/match_info/spans/0/end_char", "", "missing field `end_char`"},
        ReaderCase{"MissingSide", "/match_info/rect_pt/top", "", "missing field `top`"},
        ReaderCase{"ExtraKey", "/selected", "true", ""},
        ReaderCase{"ExtraKeyInside", "/match_info/rect_pt/note", "[null]", ""},
        ReaderCase{"NegativePage", "/page_index", "-1", "invalid value: integer `-1`, expected u64"},
        ReaderCase{"FractionalPage", "/page_index", "1.5", "invalid type: floating point `1.5`, expected u64"},
        ReaderCase{"WholeFloatPage", "/page_index", "2.0", "invalid type: floating point `2.0`, expected u64"},
        ReaderCase{"ExponentStart", "/match_info/start", "1e2", "invalid type: floating point `100.0`, expected u64"},
        ReaderCase{"TooLargeEnd", "/match_info/end", "18446744073709551616",
                   "invalid type: floating point `18446744073709551616.0`, expected u64"},
        ReaderCase{"StringStart", "/match_info/start", "\"4\"", "invalid type: string \"4\", expected u64"},
        ReaderCase{"NullObjectIndex", "/match_info/spans/0/object_index", "null", "invalid type: null, expected u64"},
        ReaderCase{"NegativeStartChar", "/match_info/spans/0/start_char", "-3",
                   "invalid value: integer `-3`, expected u64"},
        ReaderCase{"BoolEndChar", "/match_info/spans/0/end_char", "true", "invalid type: boolean `true`, expected u64"},
        ReaderCase{"IntegerSide", "/match_info/rect_pt/left", "72", ""},
        ReaderCase{"NullSide", "/match_info/rect_pt/left", "null", "invalid type: null, expected f32"},
        ReaderCase{"StringSide", "/match_info/rect_pt/bottom", "\"1\"", "invalid type: string \"1\", expected f32"},
        ReaderCase{"TextNotString", "/matched_text", "5", "invalid type: integer `5`, expected a string"},
        ReaderCase{"SpansNotList", "/match_info/spans", "{}", "invalid type: map, expected a sequence"},
        ReaderCase{"OcrRectsNull", "/match_info/ocr_rects_pt", "null", ""},
        ReaderCase{"OcrRectsEmpty", "/match_info/ocr_rects_pt", "[]", ""},
        ReaderCase{"OcrRectsNotList", "/match_info/ocr_rects_pt", "{\"left\":1}",
                   "invalid type: map, expected a sequence"},
        ReaderCase{"OcrRectBad", "/match_info/ocr_rects_pt", "[[1,2,3,4],\"r\"]",
                   "invalid type: string \"r\", expected struct RectPt"},
        ReaderCase{"AnnotationNotIndex", "/match_info/annotation", "-1",
                   "invalid value: integer `-1`, expected u64"},
        ReaderCase{"MatchInfoNumber", "/match_info", "5", "invalid type: integer `5`, expected struct MatchWire"},
        ReaderCase{"RectNull", "/match_info/rect_pt", "null", "invalid type: null, expected struct RectPt"},
        ReaderCase{"SpanBool", "/match_info/spans/0", "true",
                   "invalid type: boolean `true`, expected struct TextObjectSpanWire"},
        ReaderCase{"KeyCaseCounts", "/match_info/rect_pt", R"({"left":1,"bottom":2,"right":3,"Top":4})",
                   "missing field `top`"}));

// Structs may also be written as arrays. MatchWire takes four or five elements, while three is
// refused and the message names five. Six is refused as too many. A span needs exactly three
// elements and a rect exactly four.
INSTANTIATE_TEST_SUITE_P(
    ArrayForms, DetectionReaderCases,
    ::testing::Values(ReaderCase{"MatchWireFour", "/match_info", R"([4,8,[[1,0,4]],[72,700.5,100.25,712]])", ""},
                      ReaderCase{"MatchWireFive", "/match_info", R"([4,8,[],[1,2,3,4],null])", ""},
                      ReaderCase{"MatchWireThree", "/match_info", "[4,8,[]]",
                                 "invalid length 3, expected struct MatchWire with 5 elements"},
                      ReaderCase{"MatchWireSix", "/match_info", "[4,8,[],[1,2,3,4],[],0]",
                                 "invalid length 6, expected fewer elements in array"},
                      ReaderCase{"SpanTwo", "/match_info/spans/0", "[1,0]",
                                 "invalid length 2, expected struct TextObjectSpanWire with 3 elements"},
                      ReaderCase{"SpanFour", "/match_info/spans/0", "[1,0,4,4]",
                                 "invalid length 4, expected fewer elements in array"},
                      ReaderCase{"RectThree", "/match_info/rect_pt", "[1,2,3]",
                                 "invalid length 3, expected struct RectPt with 4 elements"},
                      ReaderCase{"RectEmpty", "/match_info/rect_pt", "[]",
                                 "invalid length 0, expected struct RectPt with 4 elements"},
                      // Elements are read in order, so a bad one is named before the length.
                      ReaderCase{"RectBadThenShort", "/match_info/rect_pt", "[1,\"2\"]",
                                 "invalid type: string \"2\", expected f32"}));

// Category keys may come in any order, and unknown keys are skipped. A plain kind accepts a `term`
// only when it is null; any other term is refused, naming that variant. `kind` may also be a
// single-key map whose value is null. The pair form [kind, term] is accepted, but a bare string is
// not.
INSTANTIATE_TEST_SUITE_P(
    Categories, DetectionReaderCases,
    ::testing::Values(
        ReaderCase{"KeywordWithoutTerm", "/category", R"({"kind":"keyword"})", "missing field `term`"},
        ReaderCase{"KeywordNullTerm", "/category", R"({"kind":"keyword","term":null})",
                   "invalid type: null, expected a string"},
        ReaderCase{"TermFirst", "/category", R"({"term":"Acme","other":1,"kind":"keyword"})", ""},
        ReaderCase{"EmailNullTerm", "/category", R"({"kind":"email","term":null})", ""},
        ReaderCase{"UpperCaseKind", "/category", R"({"kind":"Email"})", "unknown variant `Email`" + kUnknownKind},
        ReaderCase{"PlainWithTerm", "/category", R"({"kind":"ssn","term":"x"})",
                   "invalid type: string \"x\", expected unit variant Category::Ssn"},
        ReaderCase{"PlainWithTermFirst", "/category", R"({"term":[],"kind":"credit_card"})",
                   "invalid type: sequence, expected unit variant Category::CreditCard"},
        ReaderCase{"TermBeforeUnknownKind", "/category", R"({"term":"x","kind":"card"})",
                   "unknown variant `card`" + kUnknownKind},
        ReaderCase{"NoKind", "/category", R"({"term":"x"})", "missing field `kind`"},
        ReaderCase{"EmptyCategory", "/category", "{}", "missing field `kind`"},
        ReaderCase{"KindAsMap", "/category", R"({"kind":{"zip_us":null}})", ""},
        ReaderCase{"KindAsMapWithValue", "/category", R"({"kind":{"zip_us":1}})",
                   "invalid type: integer `1`, expected unit"},
        ReaderCase{"KindAsBigMap", "/category", R"({"kind":{"zip_us":null,"date":null}})",
                   "invalid value: map, expected map with a single key"},
        ReaderCase{"KindAsEmptyMap", "/category", R"({"kind":{}})",
                   "invalid value: map, expected map with a single key"},
        ReaderCase{"KindAsNumber", "/category", R"({"kind":5})", "invalid type: integer `5`, expected string or map"},
        ReaderCase{"KindAsNull", "/category", R"({"kind":null})", "invalid type: null, expected string or map"},
        ReaderCase{"CategoryString", "/category", R"("email")",
                   "invalid type: string \"email\", expected adjacently tagged enum Category"},
        ReaderCase{"PairKeyword", "/category", R"(["keyword","Acme"])", ""},
        ReaderCase{"PairPlain", "/category", R"(["date",null])", ""},
        ReaderCase{"PairPlainWithTerm", "/category", R"(["date","x"])",
                   "invalid type: string \"x\", expected unit variant Category::Date"},
        ReaderCase{"PairShort", "/category", R"(["email"])",
                   "invalid length 1, expected adjacently tagged enum Category"},
        ReaderCase{"PairEmpty", "/category", "[]", "invalid length 0, expected adjacently tagged enum Category"},
        ReaderCase{"PairLong", "/category", R"(["email",null,null])",
                   "invalid length 3, expected fewer elements in array"}));

// The same finding read from its object text and from nested arrays gives equal values. Inside the
// array form, the rect may still be an object with its keys in any order.
TEST(DetectionReader, ReadsTheObjectAndArrayFormsAlike) {
  const auto from_object = read_detection(parse(kSampleText));
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_EQ(*from_object, sample_finding());
  // 72 and 712 are integers in the text and read as 72.0 and 712.0.
  EXPECT_EQ(from_object->match_info.rect_pt.left, 72.0f);

  const auto from_array = read_detection(
      parse(R"([["keyword","Acme"],3,"ACME",[4,8,[[1,0,4]],{"top":712,"left":72,"right":100.25,"bottom":700.5}]])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, sample_finding());

  // A Detection array needs exactly four elements: five is refused as too many, and three is
  // refused naming four.
  const auto five = read_detection(parse(R"([{"kind":"email"},0,"a",[0,1,[],[0,0,0,0]],true])"));
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error(), "invalid length 5, expected fewer elements in array");
  const auto three = read_detection(parse(R"([{"kind":"email"},0,"a"])"));
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error(), "invalid length 3, expected struct Detection with 4 elements");
  // A bare string is refused naming the struct expected.
  const auto text = read_detection(parse(R"("x")"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "invalid type: string \"x\", expected struct Detection");
}

// Both an absent key and an explicit null read as nullopt. Only [] gives a present empty list, and
// only that list writes back as "ocr_rects_pt":[]. Array and object rects may be mixed in one
// list.
TEST(DetectionReader, DistinguishesAbsentNullAndEmptyOcrRects) {
  EXPECT_FALSE(read_detection(parse(kSampleText))->match_info.ocr_rects_pt.has_value());
  const ReaderCase null_list{"", "/match_info/ocr_rects_pt", "null", ""};
  EXPECT_FALSE(read_detection(changed_sample(null_list))->match_info.ocr_rects_pt.has_value());
  const ReaderCase empty_list{"", "/match_info/ocr_rects_pt", "[]", ""};
  const auto empty = read_detection(changed_sample(empty_list));
  ASSERT_TRUE(empty->match_info.ocr_rects_pt.has_value());
  EXPECT_TRUE(empty->match_info.ocr_rects_pt->empty());
  EXPECT_NE(dump_json(Json(*empty)).find(R"("ocr_rects_pt":[])"), std::string::npos);
  const ReaderCase two{"", "/match_info/ocr_rects_pt", R"([[1,2,3,4],{"left":5,"bottom":6,"right":7,"top":8}])", ""};
  EXPECT_EQ(read_detection(changed_sample(two))->match_info.ocr_rects_pt,
            (std::vector<RectPt>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

// Each side reads as the nearest float. 16777217 is 2^24+1, halfway between 16777216 and 16777218,
// and the tie goes to the even 16777216. 1e-50 lies below the smallest denormal and becomes 0. The
// largest float plus half a step is about 3.4028235678e38. 3.40282356e38 lies under that point and
// stays FLT_MAX, while 3.4028236e38 lies over it and reads as infinity.
TEST(DetectionReader, ConvertsNumbersToTheNearestFloat) {
  const std::pair<std::string, float> cases[] = {
      {"72", 72.0f},
      {"0.1", 0.1f},
      {"-3", -3.0f},
      {"16777217", 16777216.0f},
      {"1e-50", 0.0f},
      {"3.4028235e38", FLT_MAX},
      // Around the halfway point between the largest float and the next power of two.
      {"3.40282356e38", FLT_MAX},
      {"3.4028236e38", std::numeric_limits<float>::infinity()},
      {"-1e300", -std::numeric_limits<float>::infinity()},
  };
  for (const auto& [text, expected] : cases) {
    const ReaderCase side{"", "/match_info/rect_pt/right", text, ""};
    const auto read = read_detection(changed_sample(side));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->match_info.rect_pt.right, expected) << text;
  }
}

// The reader reports faults as it walks the text, so a bad value seen early wins over keys found
// missing when the object ends.
TEST(DetectionReader, ReportsTheFirstFaultInTextOrder) {
  // The bad value comes before the missing keys are noticed.
  EXPECT_EQ(read_detection(parse(R"({"page_index":-1})")).error(), "invalid value: integer `-1`, expected u64");
  // match_info comes first in the text, and its missing `start` is noticed when that inner object
  // ends, before page_index is reached.
  EXPECT_EQ(read_detection(parse(R"({"match_info":{},"page_index":-1})")).error(), "missing field `start`");
  // Of several missing keys, the first in field order.
  EXPECT_EQ(read_detection(parse(R"({"matched_text":"x","selected":false})")).error(), "missing field `category`");
}

// An object holding `key` twice; parsed JSON text keeps only one of them.
Json with_repeated_key(Json object, const std::string& key, const Json& second) {
  // object_t keeps its entries in a vector base class. Appending to that vector directly skips the
  // key lookup, so the object holds two entries with the same key, which no parsed text can
  // produce.
  auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  entries.emplace_back(key, second);
  return object;
}

// A repeated defined field is refused, whether at the top level, in a nested rect or in a
// category. For {"term":"a"}, the duplicate term is reported before `kind` is found missing.
TEST(DetectionReader, RefusesRepeatedKeys) {
  const Json sample = parse(kSampleText);
  EXPECT_EQ(read_detection(with_repeated_key(sample, "page_index", 4)).error(), "duplicate field `page_index`");
  Json rect = with_repeated_key(sample["match_info"]["rect_pt"], "left", 1);
  Json changed = sample;
  changed["match_info"]["rect_pt"] = rect;
  EXPECT_EQ(read_detection(changed).error(), "duplicate field `left`");

  const std::pair<std::string_view, std::string_view> categories[] = {
      {R"({"kind":"email"})", "kind"},
      {R"({"kind":"keyword","term":"a"})", "term"},
      {R"({"term":"a"})", "term"},
  };
  for (const auto& [category, key] : categories) {
    changed = sample;
    // The second value is the JSON string "keyword".
    changed["category"] = with_repeated_key(parse(category), std::string(key), "keyword");
    EXPECT_EQ(read_detection(changed).error(), "duplicate field `" + std::string(key) + "`");
  }
  // Keys the record does not define may repeat.
  EXPECT_TRUE(read_detection(with_repeated_key(with_repeated_key(sample, "x", 1), "x", 2)).has_value());
}

// The list reader fails as a whole on the first bad element and passes on that element's message
// unchanged. An empty array gives an empty vector, and an object or null is refused because a
// sequence is expected.
TEST(DetectionsReader, ReadsAListAndFailsOnAnyBadElement) {
  const std::string list = "[" + std::string(kSampleText) + "," + std::string(kSampleText) + "]";
  const auto both = read_detections(parse(list));
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->size(), 2u);
  EXPECT_EQ(read_detections(parse("[]"))->size(), 0u);

  const std::string bad = "[" + std::string(kSampleText) + R"(,{"category":{"kind":"date"}}])";
  EXPECT_EQ(read_detections(parse(bad)).error(), "missing field `page_index`");
  EXPECT_EQ(read_detections(parse(kSampleText)).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_detections(Json()).error(), "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace quorvane
