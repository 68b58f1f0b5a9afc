// Whole redactions of values drawn where no page text reaches them: the
// appearance of a printed stamp, the cell of a tiling pattern repeated over
// the page, a Type 3 glyph whose procedure draws text. After the save no
// copy of the value can be read in the file or on the printed page.
#include "commands/detect_run.h"
#include "commands/redact_command.h"
#include "ocr/tesseract_engine.h"
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cctype>
#include <functional>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

QPDFObjectHandle helvetica_resources(QPDF& pdf) {
  QPDFObjectHandle font = pdf.makeIndirectObject(
      parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFObjectHandle resources = parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/F1", font);
  return resources;
}

// A printed rubber stamp whose appearance alone draws the approver's name and
// the date, away from the page text that names them.
void printed_stamp(QPDF& pdf) {
  QPDFObjectHandle appearance =
      testing::add_stream(pdf, "0 0 1 RG 2 w 1 1 218 58 re S BT /F1 16 Tf 10 34 Td (APPROVED JANE ROE) Tj "
                               "0 -22 Td (05/02/2024) Tj ET",
                          true, "<< /Type /XObject /Subtype /Form /BBox [0 0 220 60] >>");
  appearance.getDict().replaceKey("/Resources", helvetica_resources(pdf));
  QPDFObjectHandle stamp = parse("<< /Type /Annot /Subtype /Stamp /Rect [320 420 540 480] /F 4 /Name /Approved >>");
  stamp.replaceKey("/AP", parse("<< >>"));
  stamp.getKey("/AP").replaceKey("/N", appearance);
  testing::add_annotation(pdf, 0, stamp);
}

// A page whose lower half is painted with a tiling pattern; each cell draws
// the payment line, so the card number shows six times.
void pattern_background(QPDF& pdf) {
  QPDFObjectHandle cell = testing::add_stream(
      pdf, "BT /F1 12 Tf 8 18 Td (PAID TO JANE ROE CARD 4111 1111 1111 1111) Tj ET", true,
      "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 468 50] /XStep 468 /YStep 50 "
      "/Matrix [1 0 0 1 72 100] >>");
  cell.getDict().replaceKey("/Resources", helvetica_resources(pdf));
  QPDFObjectHandle page = pdf.getAllPages()[0];
  QPDFObjectHandle resources = page.getKey("/Resources");
  resources.replaceKey("/Pattern", parse("<< >>"));
  resources.getKey("/Pattern").replaceKey("/P1", cell);
  QPDFPageObjectHelper(page).addPageContents(
      QPDFObjectHandle::newStream(&pdf, "q /Pattern cs /P1 scn 72 100 468 300 re f Q"), false);
}

// A Type 3 font whose glyph "a" draws the payment line in Helvetica; the page
// shows the glyph on three lines.
void type3_glyph(QPDF& pdf) {
  QPDFObjectHandle procedure =
      testing::add_stream(pdf, "0 0 d0 BT /F1 12 Tf 0 0 Td (PAID TO JANE ROE CARD 4111 1111 1111 1111) Tj ET", true);
  QPDFObjectHandle font = pdf.makeIndirectObject(
      parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 20] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/FirstChar 97 /LastChar 97 /Widths [0] /Encoding << /Type /Encoding /Differences [97 /a] >> >>"));
  font.replaceKey("/CharProcs", parse("<< >>"));
  font.getKey("/CharProcs").replaceKey("/a", procedure);
  font.replaceKey("/Resources", helvetica_resources(pdf));
  QPDFObjectHandle page = pdf.getAllPages()[0];
  page.getKey("/Resources").getKey("/Font").replaceKey("/T3", font);
  QPDFPageObjectHelper(page).addPageContents(
      QPDFObjectHandle::newStream(&pdf, "BT /T3 1000 Tf 90 380 Td (a) Tj 0 -100 Td (a) Tj 0 -100 Td (a) Tj ET"), false);
}

std::string squeezed_lower(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

class DrawnValues : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(DrawnValues, APrintedStampThatDrawsTheNameAndDateGoesWithThem) {
  const FixturePage page = {.texts = {{"Signed off for Jane Roe on 05/02/2024", 72, 700, 12},
                                      {"Nothing else to see", 72, 620, 12}}};
  const auto input = dir.write("input.pdf", testing::edit_pdf(make_pdf({page}), printed_stamp));
  const std::vector<Detection> findings =
      detect_in_page(testing::page_text_of(input, 0), 0, {"Jane Roe"}, true).value();
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->annot_strip.annotations_removed, 1u);
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  const std::vector<std::string> needles = {"Jane Roe", "05/02/2024"};
  const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_EQ(testing::qdf_bytes(output).find("/Stamp"), std::string::npos);
  const std::string printed = squeezed_lower(testing::ocr_text_of_page(output, 0, 150));
  EXPECT_NE(printed.find("nothingelse"), std::string::npos) << printed;
  for (const char* part : {"janeroe", "05/02/2024", "approved"}) {
    EXPECT_EQ(printed.find(squeezed_lower(part)), std::string::npos) << part << " in " << printed;
  }
}

// Each page became a picture, with a box over the one copy that recognition read.
TEST_F(DrawnValues, NoCopyOfAValueThatACellOrGlyphRepeatsStaysOnThePicture) {
  struct Case {
    const char* name;
    std::function<void(QPDF&)> draw;
    RectPt read_copy;  // where recognition read the card number
  };
  const std::vector<Case> cases = {
      {"a tiling pattern's cell", pattern_background, RectPt{250, 115, 420, 132}},
      {"a Type 3 glyph procedure", type3_glyph, RectPt{255, 376, 420, 392}},
  };
  const FixturePage page = {.texts = {{"Statement of account", 72, 720, 14}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir.write("input.pdf", testing::edit_pdf(make_pdf({page}), c.draw));
    const std::vector<Detection> findings = {testing::ocr_finding(
        "4111 1111 1111 1111", 0, {c.read_copy}, Category(Category::CreditCard))};
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {{0u}});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    const std::string printed = squeezed_lower(testing::ocr_text_of_page(output, 0, 150));
    EXPECT_NE(printed.find("statement"), std::string::npos) << printed;
    const bool readable = printed.find("4111111111111111") != std::string::npos;
    const testing::OutsiderReport outsider = testing::outsider_check(output, {"4111 1111 1111 1111"});
    // Either nothing shows the value, or the user is told it is there.
    if (report->verify.is_clean()) {
      EXPECT_FALSE(readable) << printed;
      EXPECT_TRUE(outsider.clean()) << outsider.describe();
    }
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
  }
}

// The review markup of an inspection report: its printed Stamp draws the
// approver's name and the date in its appearance alone. Detected and saved
// as a user would, with the built-in categories and with the names as
// keywords, the Stamp leaves the file and the page loses none of the words
// it must keep.
TEST_F(DrawnValues, TheStampOfAReviewedReportLeavesTheSavedFile) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const auto input = *corpus / "faults" / "markup-annotations.pdf";
  if (!std::filesystem::exists(input)) GTEST_SKIP() << "no " << input;
  struct NoProgress : ProgressSink {
    void emit(const OcrProgress&) override {}
  };
  const std::vector<std::string> keep = {"Inspector", "Property", "spalling", "repointing",
                                         "chimney",   "drizzle",  "gable",    "downpipe"};
  for (const std::vector<std::string>& keywords :
       {std::vector<std::string>{}, {"Elowen Hollingrake", "Lachlan Pryce-Eveleigh", "Tiberius Tremayne"}}) {
    SCOPED_TRACE(keywords.empty() ? "built-in categories" : "with the names as keywords");
    AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    auto detected =
        detect_pii(state, {.path = input, .keywords = keywords, .case_insensitive = !keywords.empty()}, progress);
    ASSERT_TRUE(detected.has_value()) << detected.error();
    auto saved = apply_redactions(state, input, output, detected->detections, {}, detected->pdfium_blind_pages);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string bytes = testing::qdf_bytes(output);
    EXPECT_EQ(bytes.find("/Stamp"), std::string::npos);
    // The reply keeps its author in /T: the Stamp draws the name in capitals.
    EXPECT_EQ(bytes.find("TIBERIUS"), std::string::npos);
    EXPECT_EQ(testing::pdftotext(output).find("TIBERIUS"), std::string::npos);
    const testing::OutsiderReport outsider = testing::outsider_check(output, {"05/02/2024", "APPROVED"});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string printed = squeezed_lower(testing::ocr_text_of_page(output, 0, 150));
    for (const char* part : {"tiberius", "tremayne", "05/02/2024", "approved"}) {
      EXPECT_EQ(printed.find(part), std::string::npos) << part << " in " << printed;
    }
    for (const std::string& word : keep) {
      EXPECT_NE(printed.find(squeezed_lower(word)), std::string::npos) << word << " lost from " << printed;
    }
  }
}

}  // namespace
}  // namespace quorvane
