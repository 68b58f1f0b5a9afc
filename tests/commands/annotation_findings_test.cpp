// What annotations draw is searched like the page's text, in every
// appearance state and whether shown or hidden; a finding there takes its
// annotation with it when the document is saved, and the page keeps its own
// words and stays text.
#include "commands/annotation_findings.h"

#include "commands/detect_run.h"
#include "commands/redact_command.h"
#include "ocr/tesseract_engine.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

// Recognizes no word on any page: what a run finds then comes from the file alone.
class BlankEngine : public OcrEngine {
 public:
  std::future<OcrResult> ocr_page(PageRaster) const override {
    std::promise<OcrResult> done;
    done.set_value(std::vector<OcrWord>{});
    return done.get_future();
  }
};

// A report page whose words must all stay.
const std::vector<std::string> kBodyLines = {
    "Quarterly maintenance report for the north wing of the building.",
    "The boiler was serviced and the filters were replaced in March.",
    "Two windows on the second floor need new seals before winter.",
    "The roof drains were cleared and no leaks were found this time.",
    "Lighting in the stairwell was upgraded to the new fittings.",
    "Next inspection is planned for the autumn after the survey.",
};

std::string report_page() {
  FixturePage page;
  for (std::size_t i = 0; i < kBodyLines.size(); ++i) {
    page.texts.push_back({.text = kBodyLines[i], .x = 72, .y = 700 - 16.0 * static_cast<double>(i), .size = 12});
  }
  return testing::make_pdf({page});
}

// A form XObject drawing `content`, with Helvetica as /H.
QPDFObjectHandle appearance(QPDF& pdf, const std::string& bbox, const std::string& content) {
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse(bbox));
  QPDFObjectHandle helvetica = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/H", helvetica);
  form.getDict().replaceKey("/Resources", resources);
  return pdf.makeIndirectObject(form);
}

// The report page with one annotation: `entries` in PDF syntax, and its
// appearance dictionary built by `appearances`.
std::string report_with_annotation(const std::string& entries,
                                   const std::function<QPDFObjectHandle(QPDF&)>& appearances) {
  return testing::edit_pdf(report_page(), [&](QPDF& pdf) {
    QPDFObjectHandle annotation = QPDFObjectHandle::parse("<< /Type /Annot " + entries + " >>");
    annotation.replaceKey("/AP", appearances(pdf));
    testing::add_annotation(pdf, 0, annotation);
  });
}

// Every body word is still in the saved page's text.
void expect_body_kept(const std::filesystem::path& saved) {
  const std::string text = testing::pdftotext(saved);
  for (const std::string& line : kBodyLines) {
    EXPECT_NE(text.find(line.substr(0, line.find(' ', 20))), std::string::npos) << "lost: " << line;
  }
}

// Saves every finding of `detected`: the saved file is clean and holds none
// of `values` for anyone, its one annotation is gone, and its page stays text
// with all its words.
void expect_saved_without(AppState& state, const std::filesystem::path& input, const DetectResult& detected,
                          const std::vector<std::string>& values) {
  const std::filesystem::path output = input.parent_path() / (input.stem().string() + " saved.pdf");
  ::testing::internal::CaptureStderr();
  auto saved = apply_redactions(state, input, output, detected.detections, {}, detected.pdfium_blind_pages);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->verify.is_clean());
  EXPECT_EQ(saved->annot_strip.annotations_removed, 1u);
  EXPECT_EQ(saved->pictured_pages, std::vector<PicturedPage>{});
  const testing::OutsiderReport outsider = testing::outsider_check(output, values);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  expect_body_kept(output);
}

class AnnotationFindings : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
};

// A copy watermark drawn across the page: recognition reads the page's lines
// and not the turned ones, and the text layer does not hold it, so only what
// the annotation's appearance draws tells what it says.
TEST_F(AnnotationFindings, APrintedWatermarkIsFoundAndLeavesWithItsValues) {
  const std::filesystem::path input = dir.write(
      "watermark.pdf", report_with_annotation("/Subtype /Watermark /F 4 /Rect [60 150 560 650]", [](QPDF& pdf) {
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/N", appearance(pdf, "[0 0 500 500]",
                                           "0.6 g BT /H 22 Tf 0.7071 0.7071 -0.7071 0.7071 60 40 Tm "
                                           "(Copy issued to Leontyne Abernethy-Sato on 03/25/2023) Tj ET"));
        return states;
      }));
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  auto detected = detect_pii(state, {.path = input, .keywords = {"Leontyne"}, .case_insensitive = true}, progress);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(detected.has_value()) << detected.error();
  std::map<std::string, std::optional<std::uint64_t>> found;
  for (const Detection& d : detected->detections) found[d.category.tag() + " " + d.matched_text] = d.match_info.annotation;
  EXPECT_EQ(found, (std::map<std::string, std::optional<std::uint64_t>>{{"date 03/25/2023", 0},
                                                                        {"keyword:Leontyne Leontyne", 0}}));
  EXPECT_EQ(detected->pdfium_blind_pages, std::vector<std::uint32_t>{});
  expect_saved_without(state, input, *detected, {"Leontyne", "03/25/2023"});
}

// Appearances shown only under the pointer, only while pressed, or never (a
// hidden stamp) are in the file all the same.
TEST_F(AnnotationFindings, EveryAppearanceStateAndHiddenOnesAreSearchedAndLeave) {
  struct Case {
    const char* name;
    std::string entries;
    std::function<QPDFObjectHandle(QPDF&)> appearances;
    Category category;
    std::string value;
  };
  const std::string bbox = "[0 0 300 40]";
  const auto showing = [bbox](const std::string& text) {
    return [bbox, text](QPDF& pdf) { return appearance(pdf, bbox, "BT /H 12 Tf 4 14 Td (" + text + ") Tj ET"); };
  };
  const auto blank = [bbox](QPDF& pdf) { return appearance(pdf, bbox, "0.9 g 0 0 300 40 re f"); };
  const std::vector<Case> cases = {
      {"rollover appearance", "/Subtype /Square /F 4 /Rect [72 200 372 240]",
       [&](QPDF& pdf) {
         QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
         states.replaceKey("/N", blank(pdf));
         states.replaceKey("/R", showing("Desk line 212-555-0147")(pdf));
         return states;
       },
       Category::PhoneUs, "212-555-0147"},
      {"down appearance of one state", "/Subtype /Widget /FT /Btn /F 4 /Rect [72 200 372 240] /AS /Off",
       [&](QPDF& pdf) {
         QPDFObjectHandle down = QPDFObjectHandle::newDictionary();
         down.replaceKey("/Off", blank(pdf));
         down.replaceKey("/On", showing("SSN 219-09-9999")(pdf));
         QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
         states.replaceKey("/N", blank(pdf));
         states.replaceKey("/D", down);
         return states;
       },
       Category::Ssn, "219-09-9999"},
      {"hidden stamp", "/Subtype /Stamp /F 2 /Rect [72 200 372 240]",
       [&](QPDF& pdf) {
         QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
         states.replaceKey("/N", showing("Reviewed by jane.roe@example.com")(pdf));
         return states;
       },
       Category::Email, "jane.roe@example.com"},
      {"stamp drawn by a form it paints", "/Subtype /Stamp /F 4 /Rect [72 200 372 240]",
       [&](QPDF& pdf) {
         QPDFObjectHandle outer = appearance(pdf, bbox, "q /Inner Do Q");
         outer.getDict().getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
         outer.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Inner", showing("Issued 11/04/2022")(pdf));
         QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
         states.replaceKey("/N", outer);
         return states;
       },
       Category::Date, "11/04/2022"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path input = dir.write(std::string(c.name) + ".pdf", report_with_annotation(c.entries, c.appearances));
    AppState state(PdfiumHandle{}, std::make_unique<BlankEngine>());
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    auto detected = detect_pii(state, {.path = input}, progress);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(detected.has_value()) << detected.error();
    ASSERT_EQ(detected->detections.size(), 1u);
    const Detection& finding = detected->detections[0];
    EXPECT_EQ(finding.category, c.category);
    EXPECT_EQ(finding.matched_text, c.value);
    EXPECT_EQ(finding.match_info.annotation, std::optional<std::uint64_t>(0));
    EXPECT_EQ(finding.match_info.rect_pt, (RectPt{72, 200, 372, 240}));
    expect_saved_without(state, input, *detected, {c.value});
  }
}

}  // namespace
}  // namespace quorvane
