// The redaction pipeline and its command: the needle list and the other
// working data, the dispatch of pages, the retries, the safety pass and the
// report.
#include "commands/redact_command.h"

#include "commands/file_open.h"

#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"

#include "support/fixtures.h"
#include "support/object_fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::finding_for;
using testing::make_pdf;
using testing::names_in;
using testing::page_objects;
using testing::types_of;

// merge_raster_list unions the pending pages with the optional blind pages, sorts ascending and
// drops repeats: pending 4, 1 with blind 1, 7 gives 1, 4, 7, and pending 3, 0, 3 with no blind
// list gives 0, 3. The diagnostic prints pending and blind in their given order, blind as
// Some([...]) or None, then the merged list and the findings' count.
TEST(RasterListMerge, SortsOnceAndWritesTheCommandLine) {
  struct Case {
    std::vector<std::uint32_t> pending;
    std::optional<std::vector<std::uint32_t>> blind;
    std::size_t findings;
    std::vector<std::uint32_t> merged;
    std::string line;
  };
  // The largest uint32 sorts last and prints in full; an empty blind list still prints as
  // Some([]).
  const std::vector<Case> cases = {
      {{4, 1},
       std::vector<std::uint32_t>{1, 7},
       2,
       {1, 4, 7},
       "[PLAN_101] apply_redactions: ocrPagesPending=[4, 1] pdfiumBlindPages=Some([1, 7]) merged_raster=[1, 4, 7] "
       "dets=2"},
      {{3, 0, 3},
       std::nullopt,
       0,
       {0, 3},
       "[PLAN_101] apply_redactions: ocrPagesPending=[3, 0, 3] pdfiumBlindPages=None merged_raster=[0, 3] dets=0"},
      {{},
       std::vector<std::uint32_t>{},
       5,
       {},
       "[PLAN_101] apply_redactions: ocrPagesPending=[] pdfiumBlindPages=Some([]) merged_raster=[] dets=5"},
      {{},
       std::vector<std::uint32_t>{4294967295u, 2},
       1,
       {2, 4294967295u},
       "[PLAN_101] apply_redactions: ocrPagesPending=[] pdfiumBlindPages=Some([4294967295, 2]) "
       "merged_raster=[2, 4294967295] dets=1"},
  };
  for (const Case& c : cases) {
    const auto merged = merge_raster_list(c.pending, c.blind);
    EXPECT_EQ(merged, c.merged);
    EXPECT_EQ(apply_redactions_diagnostic(c.pending, c.blind, merged, c.findings), c.line);
  }
}

// Every other field keeps its default, so there are no spans, no rectangle and no OCR boxes.
Detection with_text(std::string text, const Category& category, std::uint64_t page = 0) {
  return {.category = category, .page_index = page, .matched_text = std::move(text)};
}

TEST(NeedleList, TrimsKeepsCaseAndDropsExactRepeats) {
  // Six findings: two spellings equal after trimming, one differing only in case, one of
  // whitespace only, one empty and one with a trailing newline.
  const std::vector<Detection> findings = {
      with_text("Acme", Category::keyword("Acme")), with_text(" Acme ", Category(Category::Email)),
      with_text("ACME", Category(Category::Ssn)),   with_text("\xE2\x80\x83 \t", Category(Category::Date)),
      with_text("", Category(Category::Date)),      with_text("jane@example.com\n", Category(Category::Email))};
  // Trimmed values in first-seen order: exact repeats go, the capital spelling stays because
  // repeats are judged by bytes, and whitespace-only and empty values are dropped.
  EXPECT_EQ(needle_list(findings), (std::vector<std::string>{"Acme", "ACME", "jane@example.com"}));
  // The category map is keyed by the lowered value, so the three spellings share one key, and the
  // first finding's category is the one kept.
  const NeedleCategories categories = needle_categories(findings);
  EXPECT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories.at("acme"), Category::keyword("Acme"));
  EXPECT_EQ(categories.at("jane@example.com"), Category(Category::Email));
}

TEST(KeywordTerms, AreTheKeywordFindingsTermsSortedByBytesOnce) {
  const std::vector<Detection> findings = {
      with_text("x", Category::keyword("beta")), with_text("x", Category(Category::Email)),
      with_text("x", Category::keyword("Acme")), with_text("x", Category::keyword("acme")),
      with_text("x", Category::keyword("beta"))};
  // Only keyword categories count, and their term comes from the category, not the matched text.
  // Sorting is by bytes, so the capital A (0x41) precedes the lower-case a (0x61); each term
  // appears once.
  EXPECT_EQ(keyword_terms(findings), (std::vector<std::string>{"Acme", "acme", "beta"}));
  EXPECT_TRUE(keyword_terms(std::vector<Detection>{with_text("a@b.c", Category(Category::Email))}).empty());
}

TEST(ExpectedRemoval, CountsCharactersOfFindingsOffTheRasterList) {
  const std::vector<Detection> findings = {
      with_text("Zo\xC3\xAB", Category::keyword("Zo\xC3\xAB"), 0),  // 3 characters, 4 bytes
      with_text("12345", Category(Category::ZipUs), 2),  // a raster page: nothing
      with_text("\xF0\x9F\x98\x80!", Category::keyword("x"), 5)};  // 2 characters
  const std::vector<std::uint32_t> raster = {2};
  // Pages 0 and 5 add 3 and 2 characters while page 2 is on the raster list; without a list the
  // five digits count too, 3 + 5 + 2 = 10.
  EXPECT_EQ(expected_removal(findings, raster), 5u);
  EXPECT_EQ(expected_removal(findings, {}), 10u);
}

TEST(UnremovableTextPages, AreThePagesOfTextFindingsWhoseSpansNameNoCharacter) {
  // A span is written as object index, first character and end character, so 0, 3, 3 is an empty
  // range.
  const auto with_spans = [](std::uint64_t page, std::vector<TextObjectSpanWire> spans) {
    Detection finding = with_text("123-45-6789", Category(Category::Ssn), page);
    finding.match_info.spans = std::move(spans);
    return finding;
  };
  // Two OCR findings, one with boxes and one with an empty box list; neither is listed, since OCR
  // findings are boxed by their words, not spans.
  Detection ocr_without_spans = with_spans(2, {});
  ocr_without_spans.match_info.ocr_rects_pt = std::vector<RectPt>{{10, 10, 20, 20}};
  Detection ocr_without_boxes = with_spans(2, {});
  ocr_without_boxes.match_info.ocr_rects_pt = std::vector<RectPt>{};
  struct Case {
    const char* name;
    std::vector<Detection> findings;
    std::vector<std::uint32_t> pages;
  };
  // A page is listed when its text finding's spans name no character. Page 5 is past a five-page
  // document, and the result is ascending without repeats; in the last case page 2's span names
  // one character, so only 1 and 3 remain.
  const std::vector<Case> cases = {
      {"no spans", {with_spans(1, {})}, {1}},
      {"only empty ranges", {with_spans(0, {{0, 3, 3}, {1, 0, 0}})}, {0}},
      {"one span names characters", {with_spans(0, {{0, 3, 3}, {1, 0, 4}})}, {}},
      {"OCR findings are boxed by their words", {ocr_without_spans, ocr_without_boxes}, {}},
      {"beyond the document", {with_spans(5, {})}, {}},
      {"ascending once", {with_spans(3, {}), with_spans(1, {}), with_spans(3, {}), with_spans(2, {{0, 0, 1}})}, {1, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(pages_with_unremovable_text(c.findings, 5), c.pages) << c.name;
}

TEST(RectsOverlap, NeedsASharedInnerPoint) {
  // RectPt is left, bottom, right, top.
  const RectPt base = {10, 10, 20, 20};
  struct Case {
    RectPt other;
    bool expected;
  };
  // Overlap needs a shared interior point: a shared edge or corner is not enough, and containment
  // either way counts.
  const std::vector<Case> cases = {
      {{15, 15, 25, 25}, true},  {{12, 12, 18, 18}, true},
      {{0, 0, 30, 30}, true},    {{20, 10, 30, 20}, false},  // touches on the right
      {{10, 20, 20, 30}, false},  // touches on the top
      {{20, 20, 30, 30}, false},  // touches at a corner
      {{21, 10, 30, 20}, false},
  };
  // Checked in both argument orders, so the function must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(rects_overlap(c.other, base), c.expected) << c.other.left << "," << c.other.bottom;
    EXPECT_EQ(rects_overlap(base, c.other), c.expected);
  }
}

TEST(RetryBranch, PageTextFirstThenMetadataOnlyWhenNothingElseLeaks) {
  const LeakHit hit = {"Acme", "somewhere"};
  struct Case {
    const char* name;
    VerifyReport report;
    RetryBranch expected;
  };
  // A body-text leak selects the body-text retry whatever else leaks; metadata leaks select the
  // metadata retry only when XMP or document information are all that leak; any other leak kind,
  // alone or beside metadata, selects none.
  const std::vector<Case> cases = {
      {"clean", {}, RetryBranch::none},
      {"only XMP", {.xmp_leaks = {hit}}, RetryBranch::metadata},
      {"only document information", {.info_dict_leaks = {hit}}, RetryBranch::metadata},
      {"XMP and raw bytes", {.raw_byte_leaks = {hit}, .xmp_leaks = {hit}}, RetryBranch::none},
      {"information and an annotation", {.info_dict_leaks = {hit}, .annotation_leaks = {hit}}, RetryBranch::none},
      {"XMP and over-redaction", {.xmp_leaks = {hit}, .over_redaction_leaks = {hit}}, RetryBranch::none},
      {"page text with anything",
       {.body_text_leaks = {hit}, .raw_byte_leaks = {hit}, .xmp_leaks = {hit}},
       RetryBranch::body_text},
      {"only raw bytes", {.raw_byte_leaks = {hit}}, RetryBranch::none},
  };
  for (const Case& c : cases) EXPECT_EQ(retry_branch(c.report), c.expected) << c.name;
}

Detection at(const Category& category, std::uint64_t page, RectPt rect, std::string text = "x") {
  Detection finding = with_text(std::move(text), category, page);
  finding.match_info.rect_pt = rect;
  return finding;
}

TEST(RedactionReport, WritesItsElevenKeysInOrderWithNullForACleanSummary) {
  // Only three fields are set; the rest show their defaults in the JSON.
  RedactionReport report{.redactions_applied = 3, .output_path = "/tmp/out.pdf", .bytes_written = 1234};
  const Json json = report;
  std::vector<std::string> keys;
  // The expected list fixes both the order of the keys and their count at eleven.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"redactions_applied", "output_path", "bytes_written", "annot_strip",
                                            "metadata_strip", "deep_sanitize", "verify", "leak_summary",
                                            "auto_retry_succeeded", "write_fallback_count", "pictured_pages"}));
  // An absent summary writes null, not an empty object.
  EXPECT_TRUE(json["leak_summary"].is_null());
  EXPECT_EQ(dump_json(json["write_fallback_count"]), "0");
  EXPECT_EQ(dump_json(json["auto_retry_succeeded"]), "false");
  EXPECT_EQ(dump_json(json["pictured_pages"]), "[]");
  EXPECT_EQ(dump_json(json["annot_strip"]),
            R"({"annotations_modified":0,"annotations_removed":0,"uris_neutralised":0})");

  // One body-text leak gives a summary whose total is 1; the empty argument passes no categories.
  report.verify.body_text_leaks = {{"Acme", "page 1 body text"}};
  report.leak_summary = report.verify.leak_summary_with_categories({});
  const Json leaking = report;
  EXPECT_EQ(leaking["leak_summary"]["total"], 1);
}

// run leaves stderr alone: each test captures it itself when it checks or silences diagnostics.
class Pipeline : public testing::PdfiumTest {
 protected:
  std::expected<RedactionReport, std::string> run(const std::vector<Detection>& findings,
                                                  const std::vector<std::uint32_t>& raster = {}) {
    return apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster);
  }
  std::filesystem::path write_input(const std::vector<FixturePage>& pages) {
    input = dir.write("in.pdf", make_pdf(pages));
    return input;
  }

  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "out.pdf";
  testing::FakeOcr ocr;
};

// Lines go at x 72, from y 700 down by 30, size 14: three lines sit at 700, 670 and 640.
FixturePage text_page(const std::vector<std::string>& lines) {
  FixturePage page;
  for (size_t i = 0; i < lines.size(); ++i) page.texts.push_back({lines[i], 72, 700 - 30.0 * i, 14});
  return page;
}

TEST_F(Pipeline, NoFindingsSavesCleansAndVerifiesWithoutTouchingAPage) {
  write_input({text_page({"nothing secret"}), text_page({"still nothing"})});
  ::testing::internal::CaptureStderr();
  // With no findings the pipeline still saves, cleans and verifies the document.
  auto report = run({});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->redactions_applied, 0u);
  EXPECT_TRUE(report->verify.is_clean());
  EXPECT_FALSE(report->leak_summary.has_value());
  EXPECT_FALSE(report->auto_retry_succeeded);
  // bytes_written matches the size of the file on disk.
  EXPECT_EQ(report->bytes_written, std::filesystem::file_size(output));
  EXPECT_EQ(report->output_path, output.string());
  // No page is read by OCR and nothing is printed when no finding names a page.
  EXPECT_EQ(ocr.calls(), 0);
  EXPECT_EQ(diagnostics, "");
  // Page 0 keeps its single text object: no box and no picture.
  EXPECT_EQ(types_of(page_objects(output, 0)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
  EXPECT_NE(testing::pdftotext(output).find("still nothing"), std::string::npos);
}

TEST_F(Pipeline, RedactsTextObjectsAndReportsWhatItDid) {
  write_input({text_page({"Contact jane@example.com today", "Keep this line"}), text_page({"Acme is here"})});
  const std::vector<Detection> findings = {
      finding_for(input, 0, "jane@example.com", Category(Category::Email)),
      finding_for(input, 1, "Acme", Category::keyword("Acme")),
  };
  ::testing::internal::CaptureStderr();
  auto report = run(findings);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  // One line per page with findings, in page order, naming the path taken and the counts of text
  // findings, OCR findings and object-range keys.
  EXPECT_EQ(diagnostics, "[PLAN_101]   apply_redactions: page 0 \u2192 TEXT-OBJECT path (text_dets=1, ocr_dets=0, "
                         "object_ranges_keys=1)\n"
                         "[PLAN_101]   apply_redactions: page 1 \u2192 TEXT-OBJECT path (text_dets=1, ocr_dets=0, "
                         "object_ranges_keys=1)\n");
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  EXPECT_EQ(report->redactions_applied, 2u);
  // One needle for each distinct finding value.
  EXPECT_EQ(report->verify.needles_checked, 2u);
  EXPECT_EQ(ocr.calls(), 2);  // both pages had findings: each is read by OCR once
  const std::string text = testing::pdftotext(output);
  EXPECT_EQ(text.find("jane@"), std::string::npos) << text;
  EXPECT_EQ(text.find("Acme"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep this line"), std::string::npos) << text;
}

TEST_F(Pipeline, FindingsBeyondTheDocumentAreSkippedAndCounted) {
  write_input(std::vector<FixturePage>(5, text_page({"plain"})));
  // Page 7 of a five-page document.
  const std::vector<Detection> findings = {at(Category(Category::Email), 7, {72, 700, 100, 712}, "a@b.c")};
  ::testing::internal::CaptureStderr();
  auto report = run(findings);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  // The skipped findings are counted with their page and the document's page count.
  EXPECT_EQ(diagnostics, "redact: skipping 1 detections on page 7 \u2014 page out of range (document has 5 pages)\n");
  // The skipped finding still counts in redactions_applied.
  EXPECT_EQ(report->redactions_applied, 1u);
}

TEST_F(Pipeline, OcrFindingsWithoutBoxesLeaveThePageAlone) {
  write_input({text_page({"untouched words"})});
  // A matched text the page does not hold, so that the verifier has nothing to retry.
  Detection no_boxes = at(Category(Category::Email), 0, {72, 700, 100, 712}, "nowhere");
  // Its only span is an empty range, so the finding names no character either.
  no_boxes.match_info.spans = {{.object_index = 0, .start_char = 3, .end_char = 3}};
  // An empty OCR box list, not an absent one, makes it an OCR finding with no boxes.
  no_boxes.match_info.ocr_rects_pt = std::vector<RectPt>{};
  ::testing::internal::CaptureStderr();
  auto report = run({no_boxes});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  // No path line is printed, so the page was not edited.
  EXPECT_EQ(diagnostics, "");
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  EXPECT_EQ(types_of(page_objects(output, 0)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
}

// The report names each page saved as a picture with the reason that made it
// one, and only those: every other page keeps its text layer.
TEST_F(Pipeline, ReportsEveryPicturedPageWithItsOwnReason) {
  // Page 0 has no text at all, page 1 holds a phone, page 2 ordinary words.
  write_input({FixturePage{}, text_page({"Call 555-0100 now"}), text_page({"plain words"})});
  const Detection phone = finding_for(input, 1, "555-0100", Category(Category::PhoneUs));
  const Detection read_on_blank =
      testing::ocr_finding("Nightjar", 0, {{72, 700, 150, 714}}, Category::keyword("Nightjar"));
  // OCR reads the phone where the layer has it.
  const Detection read_in_layer =
      testing::ocr_finding("555-0100", 1, {phone.match_info.rect_pt}, Category(Category::PhoneUs));
  using R = PictureReason;
  struct Case {
    const char* name;
    std::vector<Detection> findings;
    std::vector<std::uint32_t> raster;
    std::vector<PicturedPage> pictured;
  };
  // Each case stands alone: page 0 on the list with an OCR finding becomes a picture for having no
  // text layer; page 1 on the list with a text finding becomes one for an untrusted layer; an OCR
  // finding whose box matches the layer's keeps page 1 as text; pages without findings or past the
  // end are never pictured.
  for (const Case& c : {
           Case{"text pages only", {phone}, {}, {}},
           Case{"a page without text", {phone, read_on_blank}, {0}, {{0, R::no_text_layer}}},
           Case{"an OCR page with text", {phone}, {1}, {{1, R::untrusted_text_layer}}},
           Case{"an OCR page whose text shows what OCR read", {read_in_layer}, {1}, {}},
           Case{"an OCR page without findings", {phone}, {2}, {}},
           Case{"a page past the end", {phone}, {9}, {}},
       }) {
    ::testing::internal::CaptureStderr();
    auto report = run(c.findings, c.raster);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    EXPECT_EQ(report->pictured_pages, c.pictured) << c.name << ": " << dump_json(Json(report->pictured_pages));
  }
  // The JSON form pairs the page number with the reason's name.
  EXPECT_EQ(dump_json(Json(PicturedPage{3, R::untrusted_text_layer})), R"({"page":3,"reason":"untrusted_text_layer"})");
}

TEST_F(Pipeline, ATextFindingNoSpanCanRemoveHasItsGlyphsCutAndThePagesKeepTheirText) {
  write_input({text_page({"letterhead 555-0100", "body text"}), text_page({"second page"})});
  // The spans a hit inside a form object gets: none, or ranges without characters.
  for (const std::vector<TextObjectSpanWire>& spans :
       {std::vector<TextObjectSpanWire>{}, std::vector<TextObjectSpanWire>{{0, 3, 3}}}) {
    Detection phone = finding_for(input, 0, "555-0100", Category(Category::PhoneUs));
    phone.match_info.spans = spans;
    ::testing::internal::CaptureStderr();
    auto report = run({phone});
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(diagnostics, "[PLAN_101]   apply_redactions: page 0 \u2192 TEXT-OBJECT path (text_dets=1, ocr_dets=0, "
                           "object_ranges_keys=0)\n");
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    // The two lines stay as text objects beside the box; page 1 is untouched.
    EXPECT_EQ(types_of(page_objects(output, 0)),
              (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
    EXPECT_EQ(types_of(page_objects(output, 1)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
    EXPECT_EQ(testing::pdftotext(output).find("555-0100"), std::string::npos);
    EXPECT_NE(testing::pdftotext(output).find("letterhead"), std::string::npos);
    const RectPt r = phone.match_info.rect_pt;
    // Inside the box the render is under 1, fully black.
    EXPECT_LT(testing::mean_brightness(output, 0, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1}).value_or(255),
              1.0);
  }
}

TEST_F(Pipeline, ARasterListRastersItsPagesWithFindingsAndLeavesEveryOtherPageText) {
  write_input({text_page({"page zero 555-0100"}), text_page({"page one"}), text_page({"page two Acme"}),
               text_page({"page three"})});
  Detection phone = finding_for(input, 0, "555-0100", Category(Category::PhoneUs));
  Detection keyword = finding_for(input, 2, "Acme", Category::keyword("Acme"));
  ::testing::internal::CaptureStderr();
  // Page 0 is not on the list and takes the text path; page 2 is on it and has a finding, so it
  // takes the raster path, and one more line reports the rastered pages after the per-page lines.
  auto report = run({phone, keyword}, {2});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(diagnostics,
            "[PLAN_101]   apply_redactions: page 0 \u2192 TEXT-OBJECT path (text_dets=1, ocr_dets=0, "
            "object_ranges_keys=1)\n"
            "[PLAN_101]   apply_redactions: page 2 \u2192 RASTER path (text_dets=1, ocr_dets=0)\n"
            "[PLAN_101 v5] broken-CID document detected (raster pages: [2]); rastering pages [2] to prevent "
            "save-time glyph corruption\n");
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  EXPECT_EQ(ocr.calls(), 2);  // the two pages with findings are read, the pictured one too
  for (int p : {1, 3}) EXPECT_EQ(types_of(page_objects(output, p)), (std::vector<int>{FPDF_PAGEOBJ_TEXT})) << p;
  // Page 2 is one picture and one box; its whole text layer is gone, ordinary words included.
  EXPECT_EQ(types_of(page_objects(output, 2)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"page one", "page three"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
  for (const char* gone : {"555-0100", "page two", "Acme"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  const RectPt k = keyword.match_info.rect_pt;
  EXPECT_LT(testing::mean_brightness(output, 2, {k.left + 1, k.bottom + 1, k.right - 1, k.top - 1}).value_or(255), 1.0);
}

TEST_F(Pipeline, ARasterListLongerThanThePictureBudgetStillRastersEveryPage) {
  // Letter pictures hold 15 MB each: the document goes through memory once
  // or more before it is saved.
  const int pages = static_cast<int>(EditedDocument::kDefaultPictureBudget / (1700u * 2200u * 4u)) + 2;
  std::vector<FixturePage> fixture;
  for (int p = 0; p < pages; ++p)
    fixture.push_back(text_page({"page " + std::to_string(p) + " mail reader@example.com"}));
  write_input(fixture);
  std::vector<Detection> findings;
  std::vector<std::uint32_t> raster;
  for (int p = 0; p < pages; ++p) {
    findings.push_back(finding_for(input, p, "reader@example.com", Category(Category::Email)));
    raster.push_back(static_cast<std::uint32_t>(p));
  }
  ::testing::internal::CaptureStderr();
  auto report = run(findings, raster);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  // Only spaces, newlines and form feeds remain in the extracted text, so every page became a
  // picture.
  EXPECT_EQ(testing::pdftotext(output).find_first_not_of(" \n\f"), std::string::npos);
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(types_of(page_objects(output, p)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
    const RectPt r = findings[static_cast<size_t>(p)].match_info.rect_pt;
    EXPECT_LT(testing::mean_brightness(output, p, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1}).value_or(255),
              1.0);
  }
}

TEST_F(Pipeline, NoFindingsWithARasterListLeaveEveryPageItsText) {
  write_input({text_page({"first"}), text_page({"second"})});
  ::testing::internal::CaptureStderr();
  auto report = run({}, {1});
  // Nothing is printed: a raster page without findings is not rastered.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  for (int p = 0; p < 2; ++p) EXPECT_EQ(types_of(page_objects(output, p)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
}

TEST_F(Pipeline, ABodyTextLeakIsCutFromTheSavedPage) {
  // Only the first of two occurrences was kept as a finding.
  write_input({text_page({"Acme first", "Acme second"}), text_page({"other page"})});
  // Only the first occurrence is a finding; the verifier has to find the second.
  const std::vector<Detection> findings = {finding_for(input, 0, "Acme", Category(Category::Email))};
  auto report = run(findings);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->auto_retry_succeeded);
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  // The rest of both lines, the finding's box, and one over the second
  // «Acme», which the verifier found.
  const auto objects = page_objects(output, 0);
  EXPECT_EQ(types_of(objects),
            (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(testing::pdftotext(output).find("Acme"), std::string::npos);
  for (const char* word : {"first", "second"}) EXPECT_NE(testing::pdftotext(output).find(word), std::string::npos);
  const PageText before = testing::page_text_of(input, 0);
  const std::vector<Match> acme = search(before, "Acme", false);
  ASSERT_EQ(acme.size(), 2u);
  // value_or gives an empty rectangle when no bounds are found, which the darkness check then
  // measures.
  const RectPt second = match_bounds_pt(before, acme[1]).value_or(RectPt{});
  EXPECT_LT(testing::mean_brightness(output, 0, {second.left + 1, second.bottom + 1, second.right - 1, second.top - 1})
                .value_or(255),
            8.0);
  EXPECT_EQ(types_of(page_objects(output, 1)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
  EXPECT_EQ(ocr.calls(), 2);  // the page with the finding, before and after its retry; never the other
}

TEST_F(Pipeline, APageWhosePixelsStillShowTheKeywordBecomesAPicture) {
  write_input({text_page({"Acme rocks"})});
  const Detection keyword = finding_for(input, 0, "Acme", Category::keyword("Acme"));
  // Seen on the saved page, and no more on the picture the retry makes of it.
  ocr.set_words({{.text = "Acme", .x0 = 300, .y0 = 300, .x1 = 340, .y1 = 312, .confidence = 0.9f}}, 1);
  auto report = run({keyword});
  ASSERT_TRUE(report.has_value()) << report.error();
  // One reading of the saved page and one of the picture the retry makes.
  EXPECT_EQ(ocr.calls(), 2);
  EXPECT_TRUE(report->auto_retry_succeeded);
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  EXPECT_EQ(types_of(page_objects(output, 0)),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  // The region is the OCR word's box inset by one point; its mean must be exactly 0.
  EXPECT_EQ(testing::mean_brightness(output, 0, {301, 301, 339, 311}).value_or(255), 0.0);
}

TEST_F(Pipeline, APageWhosePixelsShowNoNeedleKeepsItsText) {
  write_input({text_page({"Acme rocks"})});
  const Detection keyword = finding_for(input, 0, "Acme", Category::keyword("Acme"));
  const RectPt r = keyword.match_info.rect_pt;
  // The only word OCR reports lies right of the keyword's box at the same height, and it is no
  // needle.
  ocr.set_words({{.text = "rocks", .x0 = r.right, .y0 = r.bottom, .x1 = r.right + 40, .y1 = r.top, .confidence = 0.9f}});
  auto report = run({keyword});
  ASSERT_TRUE(report.has_value()) << report.error();
  // One reading and no retry.
  EXPECT_EQ(ocr.calls(), 1);
  EXPECT_FALSE(report->auto_retry_succeeded);
  // The page keeps the rest of its line beside the box.
  const auto objects = page_objects(output, 0);
  EXPECT_EQ(types_of(objects), (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  // The text object keeps the rest of the line, starting with the space after the cut keyword.
  EXPECT_EQ(objects.front().text, " rocks");
}

TEST_F(Pipeline, OnlyThePagesWithFindingsAreReadByOcr) {
  write_input({text_page({"mail jane@example.com"}), text_page({"nothing to find here"})});
  auto report = run({finding_for(input, 0, "jane@example.com", Category(Category::Email))});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean());
  // The page without findings is never read.
  EXPECT_EQ(ocr.calls(), 1);
}

TEST_F(Pipeline, RefusesToWriteOverTheInputFile) {
  write_input({text_page({"the original"})});
  const std::string original = testing::read_file(input);
  std::filesystem::create_directory(dir.path() / "sub");
  // A hard link names the same file under another name.
  std::filesystem::create_hard_link(input, dir.path() / "hard-link.pdf");
  // The same file reached three ways: its own path, a path through sub/.. and the hard link. Each
  // is refused and the input stays byte-identical.
  for (const std::filesystem::path& target :
       {input, dir.path() / "sub" / ".." / "in.pdf", dir.path() / "hard-link.pdf"}) {
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, target, {}, {});
    ASSERT_FALSE(report.has_value()) << target;
    EXPECT_EQ(report.error(), "The redacted copy can't be saved over the original file. Choose another name.");
    EXPECT_EQ(testing::read_file(input), original);
  }
  // A missing file counts as the same when its path resolves to the same place through .., even
  // through a folder x that does not exist.
  EXPECT_TRUE(same_file(dir.path() / "x" / ".." / "missing.pdf", dir.path() / "missing.pdf"));
  EXPECT_FALSE(same_file(input, output));
}

TEST_F(Pipeline, AnInputThatIsNotAPdfFailsBeforeAnythingIsWritten) {
  input = dir.write("in.pdf", "not a PDF at all");
  auto report = run({});
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().starts_with("Couldn't open PDF for redaction: ")) << report.error();
  // The failure comes before any output file exists.
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Every write of the output goes to the name the user chose, as that name
// leads: the longest names work, a link stays a link and the file keeps its
// permissions.
TEST_F(Pipeline, WritesTheOutputWhereItsNameLeads) {
  write_input({text_page({"mail jane@example.com"})});
  const std::vector<Detection> findings = {finding_for(input, 0, "jane@example.com", Category(Category::Email))};
  struct Case {
    const char* name;
    std::string output;  // the name given
    const char* link_target;  // the output is a link to this, when set
    mode_t mode;  // of the file written before, when not 0
  };
  // 245 letters and ".pdf" make a 249-byte name. The second case writes over a file with mode
  // 0640, the third through a symbolic link to a file with mode 0600.
  const Case cases[] = {
      {"a 249-byte name", std::string(245, 'o') + ".pdf", nullptr, 0},
      {"an existing file", "kept.pdf", nullptr, 0640},
      {"a link", "link.pdf", "target.pdf", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output = dir.path() / c.output;
    // Where the bytes must land: the link's target for a link, otherwise the name itself.
    const std::filesystem::path written = c.link_target ? dir.path() / c.link_target : output;
    // A relative target, so the link resolves inside the folder.
    if (c.link_target) std::filesystem::create_symlink(c.link_target, output);
    if (c.mode != 0) {
      // The earlier file is written at the landing name and given the case's mode.
      dir.write(written.filename(), "an older file");
      ASSERT_EQ(::chmod(written.c_str(), c.mode), 0);
    }
    auto report = run(findings);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
    EXPECT_TRUE(testing::read_file(written).starts_with("%PDF-"));
    EXPECT_EQ(std::filesystem::is_symlink(output), c.link_target != nullptr);
    if (c.mode != 0) {
      // The written file keeps the earlier file's permissions.
      EXPECT_EQ(std::filesystem::status(written).permissions(), std::filesystem::perms(c.mode));
    }
    // No name starting with a dot may remain in the folder.
    for (const std::string& name : names_in(dir.path())) {
      EXPECT_FALSE(name.starts_with(".")) << "a temporary stays: " << name;
    }
  }
}

// A file that was saved but not yet cleaned and checked is no result: when a
// later step fails, nothing stays under the chosen name, nothing half-done
// stays beside it, and a file the user had there before is untouched.
TEST_F(Pipeline, AFailureAfterTheSaveLeavesNoUncheckedFileBehind) {
  // A tiny compressed XMP packet: the cleaning writes the file back with
  // the 200-byte empty packet, uncompressed, so its file is larger than the
  // first save's.
  std::vector<testing::FixtureObject> with_packet = testing::one_page_objects("/Metadata 6 0 R");
  // The packet gives the catalog's /Metadata a stream to point to.
  with_packet.push_back({"<< /Type /Metadata /Subtype /XML >>", "<?xpacket?>", true});
  // A tagged note whose text is redacted: the structure tree's reference to
  // it goes in the step that reads the saved file back. That step's writer
  // spells the long array of names with a space after each, where the first
  // save's writer does not, so its file is larger.
  std::string names;
  // Ten thousand two-byte names; with a space after each the rewrite adds about 10000 bytes, far
  // over this case's 2000-byte margin.
  for (int i = 0; i < 10000; ++i) names += "/A";
  std::vector<testing::FixtureObject> tagged_note = testing::one_page_objects(
      "/Padding [" + names + "] /StructTreeRoot 8 0 R /MarkInfo << /Marked true >>", "/Annots [6 0 R]");
  // The note is reached from the structure element below and from the parent tree through
  // /StructParent 0.
  tagged_note.push_back({"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Hello there) /StructParent 0 >>"});
  tagged_note.push_back({"<< /Type /StructElem /S /Annot /P 8 0 R /K [<< /Type /OBJR /Obj 6 0 R >>] >>"});
  tagged_note.push_back({"<< /Type /StructTreeRoot /K [7 0 R] /ParentTree << /Nums [0 7 0 R] >> >>"});
  struct Case {
    const char* name;
    std::vector<testing::FixtureObject> objects;
    bool redact_hello;
    // Over the size of a plain save of the input, what the first save may take.
    std::uintmax_t first_save_margin;
    std::string failure;
  };
  // Each case names the step that fails and the error it reports; "File too large" is the system's
  // text for exceeding the file size limit.
  const std::vector<Case> cases = {
      {"the metadata strip", with_packet, false, 16,
       "Couldn't save metadata-stripped PDF: File too large"},
      {"dropping what referred to a removed annotation", tagged_note, true, 2000,
       "annot_strip: couldn't save PDF: File too large"},
  };
  for (const Case& c : cases) {
    // Each case runs once into an empty folder and once over a file the user had there.
    for (const bool earlier_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier_file ? ", over an earlier file" : ""));
      // A fresh folder for each run, so the listing checks see only this run's files.
      testing::TempDir folder;
      input = folder.write("in.pdf", testing::make_pdf_from_objects(c.objects));
      output = folder.path() / "out.pdf";
      std::uintmax_t first_size = 0;
      {
        auto document = pdfium::load_document(input);
        ASSERT_TRUE(document.has_value());
        const std::filesystem::path plain_save = dir.path() / "plain-save.pdf";
        ASSERT_TRUE(save_document_replacing(document->get(), plain_save).has_value());
        first_size = std::filesystem::file_size(plain_save);
      }
      std::vector<Detection> findings;
      // Only the second case redacts the note's word, which is what sends the structure reference
      // to the later step.
      if (c.redact_hello) findings.push_back(finding_for(input, 0, "Hello", Category::keyword("Hello")));
      if (earlier_file) folder.write("out.pdf", "the user's older file");
      std::expected<RedactionReport, std::string> report;
      {
        // The first save fits; the rewrite does not.
        testing::FileSizeLimit limit(first_size + c.first_save_margin);
        report = run(findings);
      }
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error(), c.failure);
      if (earlier_file) {
        // Nothing stays beside the input and the earlier file, whose contents are unchanged.
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
        EXPECT_EQ(testing::read_file(output), "the user's older file");
      } else {
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"in.pdf"});
      }
    }
  }

  // A failure before the save leaves a file already there alone.
  output = dir.path() / "out.pdf";
  dir.write("out.pdf", "the user's older file");
  // An input that is not a PDF fails before any save.
  input = dir.write("in.pdf", "not a PDF");
  ASSERT_FALSE(run({}).has_value());
  EXPECT_EQ(testing::read_file(output), "the user's older file");
}

// The retry cuts the leaking text of the first page and turns the page
// whose pixels leak into a picture: the last verification must know both,
// or the text of the first counts as removed by the redaction.
TEST_F(Pipeline, TheLastVerificationNamesThePagesOfBothRetries) {
  // Thirteen lines on page 0, from y 700 down to 340; the first holds the keyword, which no
  // finding covers.
  std::vector<std::string> long_lines = {"Acme appears here but was not kept"};
  for (int i = 0; i < 12; ++i) long_lines.push_back("ordinary words of a long report, line " + std::to_string(i));
  write_input({text_page(long_lines), text_page({"Acme", "more text"})});
  // Only the second page's «Acme» was a finding; OCR still sees the keyword
  // elsewhere on that page, after the cut of the first page's text too,
  // until the retry boxes it.
  const std::vector<Detection> findings = {finding_for(input, 1, "Acme", Category::keyword("Acme"))};
  ocr.set_words({{.text = "Acme", .x0 = 300, .y0 = 300, .x1 = 340, .y1 = 312, .confidence = 0.9f}}, 2);
  auto report = run(findings);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(ocr.calls(), 3);
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  EXPECT_TRUE(report->auto_retry_succeeded);
  // Page 0 keeps its text layer, down to its last line, while page 1 becomes a picture.
  EXPECT_EQ(types_of(page_objects(output, 0)).front(), FPDF_PAGEOBJ_TEXT);
  EXPECT_NE(testing::pdftotext(output).find("ordinary words of a long report, line 11"), std::string::npos);
  EXPECT_EQ(types_of(page_objects(output, 1)).front(), FPDF_PAGEOBJ_IMAGE);
}

// Throws instead of recognizing, as an internal fault would.
class ThrowingOcr : public OcrEngine {
 public:
  // The throw happens in the call itself, before any future exists, so it leaves the pipeline as
  // an exception rather than as an OCR result.
  std::future<OcrResult> ocr_page(PageRaster) const override { throw std::runtime_error("engine fault"); }
};

// A folder that takes no new file is named as such before any work, and the
// check leaves nothing in a folder that does.
TEST_F(Pipeline, TheCommandSaysWhenTheFolderCannotBeWrittenTo) {
  write_input({text_page({"mail jane@example.com"})});
  const std::vector<Detection> findings = {finding_for(input, 0, "jane@example.com", Category(Category::Email))};
  const std::filesystem::path file = dir.write("plain.txt", "text");
  struct Case {
    std::filesystem::path output;
    std::string error;
  };
  // A folder that exists but takes no file, a missing folder, and a regular file used as a folder;
  // the first error carries the system's reason in parentheses.
  const Case cases[] = {
      {"/proc/out.pdf", "Couldn't save to /proc: that folder can't be written to (No such file or directory)."},
      {dir.path() / "missing" / "out.pdf", "Couldn't save to " + (dir.path() / "missing").string() +
                                              ": that folder doesn't exist."},
      {file / "out.pdf", "Couldn't save to " + file.string() + ": that folder doesn't exist."},
  };
  // AppState owns the PDFium handle and its own fake OCR; apply_redactions runs through it.
  AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions(state, input, c.output, findings, {}, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), c.error);
  }
  // The check passes for the fixture's folder and leaves nothing there: only the two files written
  // earlier remain.
  EXPECT_TRUE(output_folder_writable(output).has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.pdf", "plain.txt"}));
}

// A fault that escapes the pipeline half-way leaves the folder as it was.
TEST_F(Pipeline, AFaultPartWayLeavesTheFolderAsItWas) {
  write_input({text_page({"Acme rocks"})});
  dir.write("out.pdf", "the user's older file");
  const ThrowingOcr engine;
  const std::vector<Detection> findings = {finding_for(input, 0, "Acme", Category::keyword("Acme"))};
  // The fake's fault escapes apply_redactions_to_doc as the exception itself.
  EXPECT_THROW((void)apply_redactions_to_doc(PdfiumHandle{}, engine, input, output, findings, {}),
               std::runtime_error);
  // No new file and no leftover beside the input, and the earlier output is untouched.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
  EXPECT_EQ(testing::read_file(output), "the user's older file");
}

TEST_F(Pipeline, TheCommandHoldsTheLockAndAFaultInsidePoisonsIt) {
  write_input({text_page({"Acme rocks"})});
  AppState state(PdfiumHandle{}, std::make_unique<ThrowingOcr>());
  const std::vector<Detection> findings = {finding_for(input, 0, "Acme", Category::keyword("Acme"))};
  const std::vector<std::uint32_t> pending = {};

  ::testing::internal::CaptureStderr();
  // The merge diagnostic is printed first, before the fault.
  EXPECT_THROW((void)apply_redactions(state, input, output, findings, pending, std::nullopt), std::runtime_error);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(diagnostics.starts_with("[PLAN_101] apply_redactions: ocrPagesPending=[] pdfiumBlindPages=None "
                                      "merged_raster=[] dets=1\n"))
      << diagnostics;
  // The fault left the PDFium lock poisoned.
  EXPECT_TRUE(state.pdfium.is_poisoned());
  // The next call is refused with the lock's error and runs nothing.
  auto again = apply_redactions(state, input, output, findings, pending, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST_F(Pipeline, TheCommandRunsThePipelineWithTheMergedRasterList) {
  write_input({text_page({"zero mail a@example.com"}), text_page({"one mail b@example.com"}),
               text_page({"two mail c@example.com"})});
  AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
  std::vector<Detection> findings;
  for (int p = 0; p < 3; ++p) {
    findings.push_back(
        finding_for(input, p, std::string(1, static_cast<char>('a' + p)) + "@example.com", Category(Category::Email)));
  }
  const std::vector<std::uint32_t> pending = {1};
  ::testing::internal::CaptureStderr();
  // Pending page 1 and blind page 2 merge to 1 and 2; both have findings, so both become pictures,
  // while page 0 takes the text path.
  auto report = apply_redactions(state, input, output, findings, pending, std::vector<std::uint32_t>{2});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(state.pdfium.is_poisoned());
  // Page 0 is edited as text: its mail's glyphs go, a box takes their place, "zero mail" stays.
  EXPECT_EQ(types_of(page_objects(output, 0)), (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  EXPECT_NE(testing::pdftotext(output).find("zero mail"), std::string::npos);
  for (int p : {1, 2}) EXPECT_EQ(types_of(page_objects(output, p)).front(), FPDF_PAGEOBJ_IMAGE) << p;
}

// Pages that read only «Hello world» are listed for OCR by rule; they and
// the other pages keep their text layer, and the findings go as text.
TEST_F(Pipeline, PagesListedForOcrWithoutFindingsKeepTheirTextAndSoDoTheOthers) {
  write_input({text_page({"Report for Jane Roe", "mail jane.roe@example.com"}), text_page({"Hello world"}),
               text_page({"Second section", "phone 415-555-0132"}), text_page({"Hello world"}),
               text_page({"Closing words of the report"})});
  // The OCR callback returns no words for any page it is given.
  auto opened = open_pdf(PdfiumHandle{}, input, std::nullopt, std::nullopt, 0.5f,
                         [](const PageRaster&) -> OcrResult { return std::vector<OcrWord>{}; });
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->ocr_pages_pending, (std::vector<std::uint32_t>{1, 3}));
  const std::vector<Detection> findings = {
      finding_for(input, 0, "jane.roe@example.com", Category(Category::Email)),
      finding_for(input, 2, "415-555-0132", Category(Category::PhoneUs)),
  };
  AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
  ::testing::internal::CaptureStderr();
  // The pending pages go in as the raster list; neither has a finding, so neither is rastered.
  auto report = apply_redactions(state, input, output, findings, opened->ocr_pages_pending, std::nullopt);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  // No broken-CID line is printed, since no page took the raster path.
  EXPECT_EQ(diagnostics.find("[PLAN_101 v5]"), std::string::npos) << diagnostics;
  for (int p = 0; p < 5; ++p) EXPECT_EQ(types_of(page_objects(output, p)).front(), FPDF_PAGEOBJ_TEXT) << p;
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"Report for Jane Roe", "Hello world", "Second section", "Closing words"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  for (const char* gone : {"jane.roe@example.com", "415-555-0132"}) EXPECT_EQ(text.find(gone), std::string::npos);
}

TEST_F(Pipeline, RealRecognitionCatchesAKeywordTheTextLayerHides) {
  // The second line shows «ACME» but its text layer says «XXXX» (an
  // ActualText span), and its bytes are a hex string: only the picture of
  // the page still shows the keyword after the first line is redacted.
  write_input({FixturePage{
      .texts = {{"Acme", 72, 700, 24}, {"annual report", 200, 700, 24}},
      .extra_content = "/Span << /ActualText (XXXX) >> BDC BT /F1 36 Tf 72 500 Td <41434D45> Tj ET EMC\n"}});
  // The text layer holds no capital spelling of the keyword, so only the rendered page can show
  // it.
  ASSERT_EQ(testing::page_text_of(input, 0).joined.find("ACME"), std::string::npos);
  // The real Tesseract engine takes the fake's place here.
  const TesseractEngine tesseract;
  ::testing::internal::CaptureStderr();
  const std::vector<Detection> findings = {finding_for(input, 0, "Acme", Category::keyword("Acme"))};
  auto report = apply_redactions_to_doc(PdfiumHandle{}, tesseract, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  // A retry was needed, and it worked.
  EXPECT_TRUE(report->auto_retry_succeeded);
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  ASSERT_FALSE(types_of(page_objects(output, 0)).empty());
  // The page became a picture.
  EXPECT_EQ(types_of(page_objects(output, 0)).front(), FPDF_PAGEOBJ_IMAGE);
  // The region covers the hex-string line at y 500, drawn in 36-point text, which must now lie
  // under a box.
  EXPECT_LT(testing::mean_brightness(output, 0, {80, 505, 150, 525}).value_or(255), 8.0);
}

}  // namespace
}  // namespace quorvane
