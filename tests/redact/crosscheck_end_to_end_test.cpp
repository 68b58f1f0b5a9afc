// Whole runs of detection and redaction on generated documents whose text
// layer and image disagree: what the cross-check keeps, adds and marks, and
// what an outsider can still read in the saved file.
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "ocr/tesseract_engine.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/form_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

OcrWord ocr_word(std::string text, const RectPt& box) {
  return OcrWord{std::move(text), box.left, box.bottom, box.right, box.top, 0.9f};
}

RectPt united(const RectPt& a, const RectPt& b) {
  return {std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right), std::max(a.top, b.top)};
}

class CrossCheckEndToEnd : public testing::PdfiumTest {
 protected:
  // Detects with a recognizer that reads `words` on the one page of the
  // document, then redacts every finding as the user interface would hand
  // them over; the saved page, read back, shows none of them.
  // `ocr_pages` are the pages the open step lists for OCR, `keywords` what
  // the user typed.
  void detect_and_redact(std::vector<OcrWord> words, std::vector<std::uint32_t> ocr_pages = {},
                         std::vector<std::string> keywords = {}) {
    auto engine = std::make_unique<testing::FakeOcr>();
    engine->set_words(std::move(words), 1);
    AppState state(PdfiumHandle{}, std::move(engine));
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    auto detected = detect_pii(
        state, {.path = input, .keywords = keywords, .case_insensitive = true, .ocr_pages_pending = ocr_pages},
        progress);
    ASSERT_TRUE(detected.has_value()) << detected.error();
    detection = std::move(*detected);
    auto redacted =
        apply_redactions(state, input, output, detection.detections, ocr_pages, detection.pdfium_blind_pages);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(redacted.has_value()) << redacted.error();
    report = std::move(*redacted);
  }

  std::vector<std::string> matched_texts() const {
    std::vector<std::string> texts;
    for (const Detection& d : detection.detections) texts.push_back(d.matched_text);
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  DetectResult detection;
  RedactionReport report;
};

TEST_F(CrossCheckEndToEnd, TextTheImageDoesNotShowStaysAFindingAndLeavesTheFile) {
  // Four secrets a recognizer cannot see or read: invisible (render mode 3),
  // white on white, under a filled rectangle, and print too small to read.
  input =
      dir.write("hidden.pdf",
                make_pdf({FixturePage{.texts = {{"Visible words stay on this page", 72, 720, 14}},
                                      .extra_content = "q 3 Tr BT /F1 12 Tf 72 680 Td (SSN 123-45-6789) Tj ET Q\n"
                                                       "q 1 1 1 rg BT /F1 12 Tf 72 650 Td (Card 4111 1111 1111 1111) "
                                                       "Tj ET Q\n"
                                                       "BT /F1 12 Tf 72 620 Td (Mail jane.roe@example.com) Tj ET\n"
                                                       "q 0.1 0.2 0.6 rg 66 612 260 24 re f Q\n"
                                                       "BT /F1 3 Tf 72 590 Td (Call 415-555-0132) Tj ET\n"}}));
  const std::vector<std::string> secrets = {"123-45-6789", "4111 1111 1111 1111", "415-555-0132",
                                            "jane.roe@example.com"};
  // What the image shows: the visible line, and the small print misread.
  detect_and_redact({ocr_word("Visible", {72, 718, 120, 732}), ocr_word("words", {124, 718, 160, 732}),
                     ocr_word("Call", {72, 589, 78, 593}), ocr_word("4l5-555-Ol32", {79, 589, 95, 593})});
  if (HasFatalFailure()) return;

  EXPECT_EQ(matched_texts(), secrets);
  EXPECT_TRUE(detection.pdfium_blind_pages.empty());
  EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
  const testing::OutsiderReport outsider = testing::outsider_check(output, secrets);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty()) << "the page became a picture";
  EXPECT_NE(testing::pdftotext(output).find("Visible words stay on this page"), std::string::npos);
}

TEST_F(CrossCheckEndToEnd, LabelsTheImageReadsAsOneNumberLeaveThePageText) {
  // "25" and "100" are chart labels 22 pt apart (Helvetica digits are 0.556 em
  // wide); the recognizer reads them as one word, a ZIP code. A real ZIP code
  // elsewhere on the page puts ZIP codes among the run's findings.
  const double label_x = 100;
  const double second_label_x = label_x + 2 * 0.556 * 10 + 22;
  input = dir.write("chart.pdf", make_pdf({FixturePage{.texts = {{"Ship to Springfield, IL", 72, 700, 12},
                                                                 {"62704", 220, 700, 12},
                                                                 {"25", label_x, 400, 10},
                                                                 {"100", second_label_x, 400, 10},
                                                                 {"Orders per week", 100, 380, 10}}}}));
  const RectPt zip = testing::finding_for(input, 0, "62704", Category(Category::ZipUs)).match_info.rect_pt;
  const RectPt labels = united(testing::finding_for(input, 0, "25", Category::keyword("25")).match_info.rect_pt,
                               testing::finding_for(input, 0, "100", Category::keyword("100")).match_info.rect_pt);
  detect_and_redact({ocr_word("62704", zip), ocr_word("25100", labels)});
  if (HasFatalFailure()) return;

  EXPECT_EQ(matched_texts(), std::vector<std::string>{"62704"});
  EXPECT_TRUE(detection.pdfium_blind_pages.empty());
  EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"62704"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty()) << "the page became a picture";
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"25", "100", "Orders per week"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

// The pages the open step lists for OCR.
std::vector<std::uint32_t> listed_for_ocr(const std::filesystem::path& pdf) {
  const PageRecognizer no_words = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };
  auto opened = open_pdf(PdfiumHandle{}, pdf, std::nullopt, std::nullopt, 1.0f, no_words);
  return opened ? opened->ocr_pages_pending : std::vector<std::uint32_t>{};
}

// Where the page of `lines` printed shows each word, as a recognizer reads it.
std::vector<OcrWord> words_where_printed(const std::filesystem::path& dir, const std::vector<testing::FixtureText>& lines) {
  const std::filesystem::path printed = dir / "layout.pdf";
  { std::ofstream(printed, std::ios::binary) << make_pdf({FixturePage{.texts = lines}}); }
  std::vector<OcrWord> words;
  for (const testing::FixtureText& line : lines) {
    std::istringstream split(line.text);
    for (std::string w; split >> w;) {
      words.push_back(ocr_word(w, testing::finding_for(printed, 0, w, Category::keyword(w)).match_info.rect_pt));
    }
  }
  return words;
}

// A page the open step lists for OCR keeps a text layer that nothing read
// before: an invisible layer over blank paper, or a page whose only text is
// invisible. Its values are found there and cut, and the rest of it stays.
TEST_F(CrossCheckEndToEnd, TheTextLayerOfAnOcrPageIsSearchedAndItsValuesCut) {
  struct Case {
    const char* name;
    bool scan;  // a full-page picture of the visible line under the layer
    std::vector<std::string> secrets;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a scan whose invisible layer stands where the picture is blank",
       true,
       {"03/15/1985", "123-45-6789"},
       {"Patient record"}},
      {"a page whose only text is invisible", false, {"123-45-6789"}, {}},
  };
  const std::vector<testing::FixtureText> visible = {{.text = "Clinic visit summary", .x = 72, .y = 720, .size = 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixturePage page;
    page.extra_content = c.scan ? testing::invisible_text("Patient record SSN 123-45-6789 DOB 03/15/1985", 72, 400, 12)
                                : testing::invisible_text("SSN 123-45-6789", 72, 400, 12);
    std::string pdf = make_pdf({page});
    if (c.scan) pdf = testing::add_page_image(pdf, 0, testing::printed_lines(dir.path(), visible));
    input = dir.write("ocr-page.pdf", pdf);
    const std::vector<std::uint32_t> listed = listed_for_ocr(input);
    ASSERT_EQ(listed, std::vector<std::uint32_t>{0});
    detect_and_redact(c.scan ? words_where_printed(dir.path(), visible) : std::vector<OcrWord>{}, listed);
    if (HasFatalFailure()) return;

    EXPECT_EQ(matched_texts(), c.secrets);
    EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
    const testing::OutsiderReport outsider = testing::outsider_check(output, c.secrets);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = testing::pdftotext(output);
    for (const std::string& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
}

// The page shows an address whose "@" the text layer reads as "x"; the user
// asks for the name in it. The name found in the layer does not stand for
// the address the image shows, which goes whole.
TEST_F(CrossCheckEndToEnd, ANameFoundInsideAnAddressTheLayerMisreadsTakesNotItsPlace) {
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /AtAsX def\n"
                           "1 begincodespacerange <00> <FF> endcodespacerange\n"
                           "1 beginbfchar <40> <0078> endbfchar\n"
                           "endcmap CMapName currentdict /CMap defineresource pop end end";
  input = dir.write(
      "misread.pdf",
      testing::make_raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                             ">> >> /Contents 4 0 R >>",
                             testing::raw_stream("BT /F1 20 Tf 72 700 Td (Mail jane.roe@example.com) Tj ET\n"
                                                 "BT /F1 20 Tf 72 660 Td (Reply soon) Tj ET\n"),
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                             "/ToUnicode 6 0 R >>",
                             testing::raw_stream(cmap)}));
  ASSERT_NE(testing::pdftotext(input).find("jane.roexexample.com"), std::string::npos) << "the layer reads an x";
  // What the image shows, at the place of what the layer reads there.
  const auto at = [&](const std::string& shown, const std::string& in_layer) {
    return ocr_word(shown, testing::finding_for(input, 0, in_layer, Category::keyword(in_layer)).match_info.rect_pt);
  };
  detect_and_redact({at("Mail", "Mail"), at("jane.roe@example.com", "jane.roexexample.com"), at("Reply", "Reply"),
                     at("soon", "soon")},
                    {}, {"Jane"});
  if (HasFatalFailure()) return;

  const std::vector<std::string> found = matched_texts();
  EXPECT_NE(std::find(found.begin(), found.end(), "jane.roe@example.com"), found.end());
  EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
  const std::vector<std::string> left = {"jane.roe@example.com", "jane.roexexample.com", "example.com", "roe"};
  const testing::OutsiderReport outsider = testing::outsider_check(output, left);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  std::string shown = testing::ocr_text_of_page(output, 0);
  std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(shown.find("example"), std::string::npos) << shown;
  EXPECT_NE(shown.find("reply"), std::string::npos) << shown;
}

// A one-page form whose little text the open step takes for too little to
// trust: its layer holds the values where OCR reads them, so the page stays
// text, loses its values and keeps its other words.
TEST_F(CrossCheckEndToEnd, AShortFormWhoseLayerHoldsTheValuesStaysText) {
  const std::vector<testing::FixtureText> lines = {{.text = "Form A", .x = 72, .y = 720, .size = 12},
                                                   {.text = "ZIP 62704", .x = 72, .y = 690, .size = 12}};
  input = dir.write("form.pdf", make_pdf({FixturePage{.texts = lines}}));
  const std::vector<std::uint32_t> listed = listed_for_ocr(input);
  ASSERT_EQ(listed, std::vector<std::uint32_t>{0}) << "the short-text rule lists the page";
  detect_and_redact(words_where_printed(dir.path(), lines), listed);
  if (HasFatalFailure()) return;

  EXPECT_EQ(matched_texts(), std::vector<std::string>{"62704"});
  EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"62704"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty()) << "the page became a picture";
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"Form A", "ZIP"}) EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

// A scan whose OCR layer lies 3 mm below the words it reads: the value's box
// goes where the scan shows it, the layer's glyphs of it are cut where the
// layer has them, no word next to it is painted, and the rest of the layer
// stays.
TEST_F(CrossCheckEndToEnd, AScanWithALayerOffItsWordsIsBoxedWhereTheScanShowsThem) {
  constexpr double kShift = 3 * 72 / 25.4;
  const std::vector<testing::FixtureText> lines = {
      {.text = "Payments", .x = 72, .y = 700, .size = 10},
      {.text = "Tenant SSN 123-45-6789 noted", .x = 72, .y = 688, .size = 10},
      {.text = "business day of each month", .x = 72, .y = 676, .size = 10}};
  FixturePage layer;
  for (const testing::FixtureText& line : lines) {
    layer.extra_content += testing::invisible_text(line.text, line.x, line.y - kShift, line.size);
  }
  input = dir.write("shifted.pdf", testing::add_page_image(make_pdf({layer}), 0, testing::printed_lines(dir.path(), lines)));
  const std::vector<OcrWord> shown = words_where_printed(dir.path(), lines);
  const auto box_of = [&](const std::string& w) {
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const OcrWord& o) { return o.text == w; });
    return RectPt{found->x0, found->y0, found->x1, found->y1};
  };
  detect_and_redact(shown, listed_for_ocr(input));
  if (HasFatalFailure()) return;

  EXPECT_TRUE(report.verify.is_clean()) << dump_json(Json(report));
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"123-45-6789"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty()) << "the scan lost its layer";
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"Payments", "Tenant", "noted", "business", "month"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  // Where the layer has the value, over the tops of the next line's words.
  const RectPt value = box_of("123-45-6789");
  const RectPt next_line = box_of("day");
  const RectPt under_layer{value.left, value.bottom - static_cast<float>(kShift), value.right, next_line.top};
  const std::optional<double> brightness = testing::mean_brightness(output, 0, under_layer);
  ASSERT_TRUE(brightness.has_value());
  EXPECT_GT(*brightness, 120) << "a word next to the value is painted";
  EXPECT_LT(*testing::mean_brightness(output, 0, value), 40) << "the value is not boxed where the scan shows it";
}

// A reprinted page whose text layer decodes to dingbats while it shows
// personal data: the layer finds nothing, so only the image tells, and the
// page must go as a picture with the values boxed.
TEST_F(CrossCheckEndToEnd, ALayerOfSymbolsOverVisiblePersonalDataMakesThePageBlind) {
  // Helvetica draws the letters; its ToUnicode maps every printable code but
  // the space to U+2701 onwards.
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Dingbats def\n"
                           "1 begincodespacerange <00> <FF> endcodespacerange\n"
                           "1 beginbfrange <21> <7E> <2701> endbfrange\n"
                           "endcmap CMapName currentdict /CMap defineresource pop end end";
  std::string content;
  double y = 700;
  for (const char* line :
       {"Reply from Jane Roe", "Mail jane.roe@example.com", "SSN 123-45-6789", "Phone 415-555-0132"}) {
    content += "BT /F1 20 Tf 72 " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
    y -= 40;
  }
  input = dir.write(
      "reprinted.pdf",
      testing::make_raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                             ">> >> /Contents 4 0 R >>",
                             testing::raw_stream(content),
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                             "/ToUnicode 6 0 R >>",
                             testing::raw_stream(cmap)}));
  ASSERT_EQ(testing::pdftotext(input).find("example"), std::string::npos) << "the layer reads as letters";

  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  auto detected = detect_pii(state, {.path = input, .case_insensitive = true}, progress);
  ASSERT_TRUE(detected.has_value()) << detected.error();
  auto redacted = apply_redactions(state, input, output, detected->detections, {}, detected->pdfium_blind_pages);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(redacted.has_value()) << redacted.error();

  detection = std::move(*detected);
  EXPECT_EQ(detection.pdfium_blind_pages, std::vector<std::uint32_t>{0});
  const std::vector<std::string> found = matched_texts();
  for (const char* secret : {"123-45-6789", "415-555-0132", "jane.roe@example.com"}) {
    EXPECT_NE(std::find(found.begin(), found.end(), secret), found.end()) << secret;
  }
  const testing::OutsiderReport outsider =
      testing::outsider_check(output, {"123-45-6789", "415-555-0132", "jane.roe@example.com"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_EQ(outsider.picture_pages, std::vector<int>{0});
}

// A report of `pages` short pages; page `liar` (from 0) shows an e-mail, an
// SSN and a phone in Helvetica whose ToUnicode reads every printable code as
// "x", so its text layer hides all three.
std::string report_with_a_lying_page(int pages, int liar) {
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Xs def\n"
                     "1 begincodespacerange <00> <FF> endcodespacerange\n94 beginbfchar\n";
  for (int code = 0x21; code <= 0x7E; ++code) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "<%02X> <0078>\n", code);
    cmap += entry;
  }
  cmap += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
  // Objects: 1 catalog, 2 page tree, 3 the font, 4 the lying font, 5 its map,
  // then each page and its content.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                                      "/ToUnicode 5 0 R >>",
                                      testing::raw_stream(cmap)};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const int page_object = static_cast<int>(objects.size()) + 1;
    kids += std::to_string(page_object) + " 0 R ";
    std::string content = "BT /F1 12 Tf 20 30 Td (Quarterly report, page " + std::to_string(p + 1) + ") Tj ET\n";
    std::string box = "[0 0 300 80]";
    if (p == liar) {
      box = "[0 0 400 180]";
      content.clear();
      double y = 140;
      for (const char* line : {"Mail jane.roe@example.com", "SSN 123-45-6789", "Phone 415-555-0132"}) {
        content += "BT /F2 16 Tf 20 " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
        y -= 45;
      }
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                      " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                      std::to_string(page_object + 1) + " 0 R >>");
    objects.push_back(testing::raw_stream(content));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return testing::make_raw_pdf(objects);
}

// Sixty pages, the lying one the fifty-sixth: the cross-check cap stops
// before it, which the run reports; lifted, the image shows the values and
// the saved page holds none of them.
TEST_F(CrossCheckEndToEnd, ALyingPagePastTheCrossCheckCapIsReportedUncheckedAndFoundWhenTheCapIsLifted) {
  constexpr std::uint32_t kLiar = 55;
  input = dir.write("late-liar.pdf", report_with_a_lying_page(60, kLiar));
  const std::vector<std::string> secrets = {"123-45-6789", "415-555-0132", "jane.roe@example.com"};
  ASSERT_EQ(testing::pdftotext(input).find("example"), std::string::npos) << "the layer reads as letters";

  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  auto capped = detect_pii(state, {.path = input, .case_insensitive = true}, progress);
  auto lifted = detect_pii(state, {.path = input, .case_insensitive = true, .override_cap = true}, progress);
  std::optional<std::expected<RedactionReport, std::string>> redacted;
  if (lifted) redacted = apply_redactions(state, input, output, lifted->detections, {}, lifted->pdfium_blind_pages);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped.has_value()) << capped.error();
  ASSERT_TRUE(lifted.has_value()) << lifted.error();

  std::vector<std::uint32_t> past_the_cap(10);
  std::iota(past_the_cap.begin(), past_the_cap.end(), 50u);
  EXPECT_EQ(capped->crosscheck_pages_remaining, past_the_cap);
  EXPECT_TRUE(capped->detections.empty()) << dump_json(Json(*capped));

  EXPECT_TRUE(lifted->crosscheck_pages_remaining.empty());
  EXPECT_EQ(lifted->pdfium_blind_pages, std::vector<std::uint32_t>{kLiar});
  detection = std::move(*lifted);
  const std::vector<std::string> found = matched_texts();
  for (const std::string& secret : secrets) {
    EXPECT_NE(std::find(found.begin(), found.end(), secret), found.end()) << secret;
  }
  ASSERT_TRUE(redacted && redacted->has_value()) << (redacted ? redacted->error() : "not saved");
  EXPECT_TRUE((*redacted)->verify.is_clean()) << dump_json(Json(**redacted));
  const testing::OutsiderReport outsider = testing::outsider_check(output, secrets);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string saved_page = testing::ocr_text_of_page(output, static_cast<int>(kLiar), 150);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(saved_page.find(secret), std::string::npos) << secret << " in\n" << saved_page;
  }
}

// Standard error ends up in the desktop's logs: a scan and a save of a
// document holding every kind of value and a keyword, on a text page the
// image cross-checks and on a scanned page, write their diagnostic lines
// without any of the values in them.
TEST_F(CrossCheckEndToEnd, WritesNoValueOrKeywordToStandardError) {
  const std::vector<std::string> values = {"jane.roe@example.com", "415-555-0132", "123-45-6789",
                                           "4111 1111 1111 1111",  "94105",        "03/14/1987"};
  const std::string keyword = "Bartholomew";
  std::vector<testing::FixtureText> lines;
  double y = 720;
  for (const std::string& value : values) {
    lines.push_back({.text = "Field " + value, .x = 72, .y = y, .size = 14});
    y -= 30;
  }
  lines.push_back({.text = "Agent " + keyword, .x = 72, .y = y, .size = 14});
  input = dir.write("everything.pdf", make_pdf({FixturePage{.texts = lines}, FixturePage{}}));

  auto engine = std::make_unique<testing::FakeOcr>();
  engine->set_words({ocr_word("Agent", {72, 500, 110, 512}), ocr_word(keyword, {114, 500, 200, 512}),
                     ocr_word(values[0], {72, 470, 220, 482})});
  AppState state(PdfiumHandle{}, std::move(engine));
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  auto detected = detect_pii(
      state, {.path = input, .keywords = {keyword}, .case_insensitive = true, .ocr_pages_pending = {1}}, progress);
  std::optional<std::string> save_failure;
  std::size_t finding_count = 0;
  if (detected) {
    finding_count = detected->detections.size();
    auto redacted =
        apply_redactions(state, input, output, detected->detections, {1}, detected->pdfium_blind_pages);
    if (!redacted) save_failure = redacted.error();
  }
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(detected.has_value()) << detected.error();
  ASSERT_FALSE(save_failure.has_value()) << *save_failure;
  EXPECT_GE(finding_count, values.size() + 2) << "every value, the keyword and the scanned page's findings";
  EXPECT_NE(written.find("surviving matcher det"), std::string::npos) << written;
  std::string lowered = written;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const std::string& value : values) EXPECT_EQ(written.find(value), std::string::npos) << value << "\n" << written;
  EXPECT_EQ(lowered.find("bartholomew"), std::string::npos) << written;
  // The digits alone, as a value is written with its separators dropped.
  for (const std::string digits : {"4155550132", "123456789", "4111111111111111"}) {
    EXPECT_EQ(written.find(digits), std::string::npos) << digits << "\n" << written;
  }
}

}  // namespace
}  // namespace quorvane
