// Removal of the text objects that carry findings, with their black boxes.
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;
using testing::ObjectSummary;
using testing::page_objects;
using testing::types_of;

// Tests the step that deletes whole text objects named by findings and covers them with black
// boxes. build_object_range_map merges findings' character spans into ranges for each object.
// partition_findings splits OCR findings from text ones, and ocr_box_list gathers and normalises
// the OCR rectangles. redact_text_objects takes a page, its index, that range map and those
// rectangles. The page tests open a generated PDF through OpenPage, run the step, save, reopen the
// saved file, and check object order, box bounds, text, raw bytes and rendered brightness.
TextObjectSpanWire span(std::uint64_t object, std::uint64_t start, std::uint64_t end) {
  return {.object_index = object, .start_char = start, .end_char = end};
}

// Wraps spans in an email finding; the other tests then change only matched_text or the OCR
// rectangles of copies.
Detection text_finding(std::vector<TextObjectSpanWire> spans) {
  Detection finding{.category = Category(Category::Email), .matched_text = "x"};
  finding.match_info.spans = std::move(spans);
  return finding;
}

TEST(ObjectRangeMap, MergesOverlappingAndTouchingRangesPerObject) {
  struct Case {
    const char* name;
    std::vector<std::vector<TextObjectSpanWire>> findings;
    ObjectRangeMap expected;
  };
  // In the sorting case the spans 6..8, 0..3 and 2..6 are ordered as 0..3, 2..6, 6..8; the first
  // two overlap into 0..6, which then touches 6..8, giving 0..8.
  const std::vector<Case> cases = {
      {"overlap", {{span(4, 0, 5)}, {span(4, 3, 9)}}, {{4, {{0, 9}}}}},
      {"touching ranges merge", {{span(4, 0, 5)}, {span(4, 5, 8)}}, {{4, {{0, 8}}}}},
      {"a gap keeps two ranges", {{span(4, 0, 5)}, {span(4, 6, 8)}}, {{4, {{0, 5}, {6, 8}}}}},
      {"sorted by start before merging", {{span(2, 6, 8), span(2, 0, 3)}, {span(2, 2, 6)}}, {{2, {{0, 8}}}}},
      {"a contained range leaves the end", {{span(1, 0, 10)}, {span(1, 2, 4)}}, {{1, {{0, 10}}}}},
      {"empty and reversed spans add nothing", {{span(3, 5, 5), span(7, 6, 2)}}, {}},
      {"one finding across two objects", {{span(0, 3, 7), span(1, 0, 4)}}, {{0, {{3, 7}}}, {1, {{0, 4}}}}},
      {"no spans", {{}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Detection> findings;
    for (const auto& spans : c.findings) findings.push_back(text_finding(spans));
    EXPECT_EQ(build_object_range_map(findings), c.expected) << c.name;
  }
}

// The group is chosen by whether ocr_rects_pt holds a value, not by whether its list has entries,
// and each group keeps the order the findings had on the page.
TEST(PartitionFindings, AnOcrMemberMakesAnOcrFindingEvenWhenEmpty) {
  Detection plain = text_finding({span(0, 0, 3)});
  Detection with_boxes = plain;
  with_boxes.matched_text = "boxed";
  with_boxes.match_info.ocr_rects_pt = std::vector<RectPt>{{1, 2, 3, 4}};
  Detection with_empty_list = plain;
  with_empty_list.matched_text = "empty list";
  with_empty_list.match_info.ocr_rects_pt = std::vector<RectPt>{};
  Detection second_plain = plain;
  second_plain.matched_text = "second";

  const std::vector<Detection> page = {with_boxes, plain, with_empty_list, second_plain};
  const PartitionedFindings parts = partition_findings(page);
  EXPECT_EQ(parts.ocr, (std::vector<Detection>{with_boxes, with_empty_list}));
  EXPECT_EQ(parts.text, (std::vector<Detection>{plain, second_plain}));
  // The empty list contributes no rectangle, so only the boxed finding's rectangle comes back.
  EXPECT_EQ(ocr_box_list(parts.ocr), (std::vector<RectPt>{{1, 2, 3, 4}}));
}

TEST(OcrBoxList, NormalisesEachRectangleInOrder) {
  Detection first = text_finding({});
  // Rectangles are left, bottom, right, top: {50, 10, 20, 30} has its horizontal edges swapped and
  // becomes {20, 10, 50, 30}, while {0, 40, 5, 35} has bottom and top swapped and becomes {0, 35,
  // 5, 40}.
  first.match_info.ocr_rects_pt = std::vector<RectPt>{{50, 10, 20, 30}, {0, 40, 5, 35}};
  Detection second = text_finding({});
  second.match_info.ocr_rects_pt = std::vector<RectPt>{{1, 1, 2, 1}};
  const std::vector<Detection> findings = {first, second};
  EXPECT_EQ(ocr_box_list(findings), (std::vector<RectPt>{{20, 10, 50, 30}, {0, 35, 5, 40}, {1, 1, 2, 1}}));
}

// An open document and one of its pages, saved back through the redaction's own writer.
class OpenPage {
 public:
  OpenPage(const std::filesystem::path& path, int index) {
    // The document is loaded first because the page is opened from document_.
    document_ = std::move(*pdfium::load_document(path));
    page_ = std::move(*pdfium::load_page(document_.get(), index));
  }
  FPDF_PAGE get() const { return page_.get(); }
  void save_to(const std::filesystem::path& path) {
    // The page is released before the document is written, so save_to ends this object's use of
    // the page.
    page_.reset();
    auto saved = save_document_replacing(document_.get(), path);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

 private:
  // Members are destroyed in reverse order of declaration, so page_ is closed before document_.
  pdfium::Document document_;
  pdfium::Page page_;
};

std::vector<std::string> texts_of(const std::vector<ObjectSummary>& objects) {
  std::vector<std::string> texts;
  for (const ObjectSummary& object : objects) {
    if (object.type == FPDF_PAGEOBJ_TEXT) texts.push_back(object.text);
  }
  return texts;
}

void expect_near(const RectPt& actual, const RectPt& expected, const char* what) {
  EXPECT_NEAR(actual.left, expected.left, 0.01) << what;
  EXPECT_NEAR(actual.bottom, expected.bottom, 0.01) << what;
  EXPECT_NEAR(actual.right, expected.right, 0.01) << what;
  EXPECT_NEAR(actual.top, expected.top, 0.01) << what;
}

// Draws a 1×1 inline image scaled to 40 × 40 points at 300, 300; it reads back as one image
// object.
constexpr std::string_view kInlineImage = "q 40 0 0 40 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n";
constexpr std::string_view kSquarePath = "0 0 1 rg 10 10 m 30 10 l 30 30 l h f\n";

// One BT … ET block per call, so each call makes one text object, placed at x 72 and the given y
// in 12-point F1.
std::string text_op(std::string_view text, int y) {
  return "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + std::string(text) + ") Tj ET\n";
}

class TextObjectStep : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
};

TEST_F(TextObjectStep, OrdinalsCountTextObjectsOnlyAndTheNamedObjectGoesWhole) {
  // Page objects: image, path, "first line", "second 555-0100 line".
  const auto input = dir.write(
      "mixed.pdf",
      make_pdf({FixturePage{.extra_content = std::string(kInlineImage) + std::string(kSquarePath) +
                                             text_op("first line", 700) + text_op("second 555-0100 line", 680)}}));
  const auto before = page_objects(input, 0);
  ASSERT_EQ(types_of(before),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_TEXT}));

  // Only characters 7-15 are named; the whole object still goes.
  OpenPage page(input, 0);
  // Key 1 counts text objects only, so it names page object 3, not the path at index 1; characters
  // 7..15 of "second 555-0100 line" are exactly the number.
  auto done = redact_text_objects(page.get(), 0, {{1, {{7, 15}}}}, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);

  const auto after = page_objects(output, 0);
  // The deleted object leaves the list and its box is appended last, giving image, path, text,
  // path.
  EXPECT_EQ(types_of(after),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(texts_of(after), (std::vector<std::string>{"first line"}));
  expect_near(after.back().bounds, before[3].bounds, "the box covers the deleted object");
  // The saved bytes must hold no copy of the number, not just hide it from rendering.
  EXPECT_EQ(testing::read_file(output).find("555-0100"), std::string::npos);
  const std::string text = testing::pdftotext(output);
  EXPECT_NE(text.find("first line"), std::string::npos) << text;
  EXPECT_EQ(text.find("second"), std::string::npos) << text;
  // Shrinking the box by one point on each side keeps edge pixels out of the mean, so 0.0 means
  // the inside rendered fully black.
  const RectPt inner = {before[3].bounds.left + 1, before[3].bounds.bottom + 1, before[3].bounds.right - 1,
                        before[3].bounds.top - 1};
  auto dark = testing::mean_brightness(output, 0, inner);
  ASSERT_TRUE(dark.has_value());
  EXPECT_EQ(*dark, 0.0);
}

TEST_F(TextObjectStep, DeletesFromTheHighestIndexDownAndDrawsBoxesInThatOrder) {
  // Text objects at page-object indices 2, 7 and 11 among paths.
  std::string content;
  const int text_at[] = {2, 7, 11};
  // line moves to the next text slot each time i reaches one, and the line < 3 check stops reads
  // past text_at after the third.
  for (int i = 0, line = 0; i < 12; ++i) {
    if (line < 3 && i == text_at[line]) {
      content += text_op("line " + std::to_string(line), 700 - 40 * line);
      ++line;
    } else {
      content += kSquarePath;
    }
  }
  const auto input = dir.write("twelve.pdf", make_pdf({FixturePage{.extra_content = content}}));
  const auto before = page_objects(input, 0);
  ASSERT_EQ(before.size(), 12u);

  OpenPage page(input, 0);
  // Keys 0, 1 and 2 name the first, second and third text objects, which are page objects 2, 7 and
  // 11.
  auto done = redact_text_objects(page.get(), 0, {{0, {{0, 1}}}, {1, {{0, 1}}}, {2, {{0, 1}}}}, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);

  const auto after = page_objects(output, 0);
  ASSERT_EQ(after.size(), 12u);
  EXPECT_TRUE(texts_of(after).empty());
  // Boxes sit at 9, 10 and 11 in the order their objects were deleted, highest index first.
  expect_near(after[9].bounds, before[11].bounds, "first box: object 11");
  expect_near(after[10].bounds, before[7].bounds, "second box: object 7");
  expect_near(after[11].bounds, before[2].bounds, "third box: object 2");
}

TEST_F(TextObjectStep, KeysBeyondTheTextObjectsAndZeroWidthObjectsAddNoBox) {
  // The second object is squeezed to zero width (horizontal scaling 0).
  const auto input =
      dir.write("flat.pdf", make_pdf({FixturePage{.extra_content = text_op("kept", 700) +
                                                                   "BT /F1 12 Tf 0 Tz 72 650 Td (squeezed) Tj ET\n"}}));
  OpenPage page(input, 0);
  // Key 1 names the squeezed object, while keys 2 and 40 lie past the page's two text objects and
  // are passed over without an error.
  auto done = redact_text_objects(page.get(), 0, {{1, {{0, 3}}}, {2, {{0, 1}}}, {40, {{0, 1}}}}, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);
  const auto after = page_objects(output, 0);
  // Only the kept text remains: the squeezed object is deleted, but its zero-width bounds draw no
  // box.
  EXPECT_EQ(types_of(after), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
  EXPECT_EQ(texts_of(after), (std::vector<std::string>{"kept"}));
}

TEST_F(TextObjectStep, OcrFindingsTakeEveryTextObjectAndBoxTheirNonEmptyRectangles) {
  const auto input = dir.write(
      "scan.pdf",
      make_pdf({FixturePage{.extra_content = text_op("one", 700) + std::string(kInlineImage) + text_op("two", 650)}}));
  const std::vector<RectPt> boxes = {
      normalized({200, 500, 100, 450}),  // given reversed: normalised and drawn
      {100, 400, 200, 400},  // zero height: skipped
      {100, 300, 150, 350},
  };
  OpenPage page(input, 0);
  // An empty range map together with OCR boxes still deletes every text object on the page.
  auto done = redact_text_objects(page.get(), 0, {}, boxes);
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);
  const auto after = page_objects(output, 0);
  // Two of the three rectangles are drawn; the zero-height one adds no path, and the inline image
  // is left in place.
  ASSERT_EQ(types_of(after), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  expect_near(after[1].bounds, {100, 450, 200, 500}, "normalised box");
  expect_near(after[2].bounds, {100, 300, 150, 350}, "last box");
  EXPECT_EQ(testing::pdftotext(output).find_first_not_of(" \n\f"), std::string::npos);
}

TEST_F(TextObjectStep, TextAndOcrFindingsTogetherKeepTheFirstBoxes) {
  const auto input = dir.write("both.pdf", make_pdf({FixturePage{.texts = {{"alpha"}, {"beta", 72, 650}}}}));
  const auto before = page_objects(input, 0);
  OpenPage page(input, 0);
  // Only text object 0 is named, yet the OCR box also takes "beta", which gets no box of its own.
  auto done = redact_text_objects(page.get(), 0, {{0, {{0, 5}}}}, std::vector<RectPt>{{300, 300, 320, 320}});
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);
  const auto after = page_objects(output, 0);
  // The named object's box comes first and the OCR box after it.
  ASSERT_EQ(types_of(after), (std::vector<int>{FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  expect_near(after[0].bounds, before[0].bounds, "box of the named object");
  expect_near(after[1].bounds, {300, 300, 320, 320}, "OCR box");
}

TEST_F(TextObjectStep, RemovingAnObjectThatIsNotThereNamesTheIndex) {
  const auto input = dir.write("one.pdf", make_pdf({FixturePage{.texts = {{"alone"}}}}));
  OpenPage page(input, 0);
  // Index 5 is past the single object on the page, so the call fails with a message naming the
  // index.
  auto removed = remove_text_object_at_index(page.get(), 5);
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().starts_with("Couldn't fetch object at index 5: ")) << removed.error();
  ASSERT_TRUE(remove_text_object_at_index(page.get(), 0).has_value());
  EXPECT_EQ(pdfium::api().FPDFPage_CountObjects(page.get()), 0);
}

TEST_F(TextObjectStep, TheBlackBoxIsAFilledUnstrokedBlackPathOnTop) {
  const auto input = dir.write("box.pdf", make_pdf({FixturePage{.texts = {{"under the box", 100, 100, 20}}}}));
  OpenPage page(input, 0);
  ASSERT_TRUE(add_black_box(page.get(), {90, 90, 260, 130}).has_value());
  // The test regenerates the page content itself before saving, since it calls add_black_box
  // outside redact_text_objects.
  ASSERT_TRUE(pdfium::api().FPDFPage_GenerateContent(page.get()));
  const auto output = dir.path() / "out.pdf";
  page.save_to(output);
  const auto after = page_objects(output, 0);
  // The box comes after the text in object order, so it paints on top of it.
  ASSERT_EQ(types_of(after), (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  expect_near(after[1].bounds, {90, 90, 260, 130}, "box bounds");
  auto inside = testing::mean_brightness(output, 0, {95, 95, 255, 125});
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, 0.0);
  auto outside = testing::mean_brightness(output, 0, {300, 300, 400, 400});
  EXPECT_EQ(outside.value_or(0), 255.0);
}

}  // namespace
}  // namespace quorvane
