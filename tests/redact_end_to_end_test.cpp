// Whole redactions of generated documents, checked with other tools: the
// findings come from the detection rules, the output is read by pdftotext,
// decompressed by qpdf and rendered.
#include "redact.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;
using testing::page_objects;
using testing::types_of;

// Runs whole redactions of generated two-page documents: detect_in_page supplies findings for
// every page, apply_redactions_to_doc writes the output, and pdftotext, qpdf's decompressed form
// and rendering check the result. The first test plants each secret on the pages and also in
// annotations, a link, document info, XMP, an outline title and a JavaScript action, and requires
// every copy gone while unrelated text and a harmless note stay. The second lists a page as raster
// and expects every page to become a picture under its boxes. Text is compared in lower case
// throughout, since a keyword can appear with other capitals.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Nightjar also appears as "nightjar" on page two, which the lower-case comparisons treat as the
// same secret.
const std::vector<std::string> kSecrets = {"jane.doe@example.com", "(415) 555-0132", "123-45-6789",
                                           "4111 1111 1111 1111", "Nightjar", "415-555-0199"};
const std::vector<std::string> kKeywords = {"Nightjar"};

// Every secret on the pages, in annotations and a link, in /Info, XMP, an
// outline title and a JavaScript action.
std::string document_with_secrets() {
  FixturePage first{.texts = {{"Contact: jane.doe@example.com", 72, 700, 14},
                              {"Phone: (415) 555-0132", 72, 660, 14},
                              {"SSN: 123-45-6789", 72, 620, 14},
                              {"Card: 4111 1111 1111 1111", 72, 580, 14},
                              {"Project Nightjar is confidential", 72, 540, 14},
                              {"Unredacted words stay visible", 72, 500, 14}},
                    .annotations = {"<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] "
                                    "/Contents (Reach jane.doe@example.com) /T (Nightjar Team) >>",
                                    "<< /Type /Annot /Subtype /Link /Rect [72 695 300 715] "
                                    "/A << /S /URI /URI (mailto:jane.doe@example.com) >> >>"}};
  FixturePage second{.texts = {{"Second page about nightjar again", 72, 700, 14},
                               {"Call 415-555-0199 anytime", 72, 660, 14},
                               {"Plain closing remark", 72, 620, 14}},
                     .annotations = {"<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (a harmless "
                                     "note) >>"}};
  return testing::edit_pdf(make_pdf({first, second}), [](QPDF& pdf) {
    testing::set_info(pdf, {{"Title", "Nightjar plan"}, {"Author", "jane.doe@example.com"}});
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/Metadata", testing::add_stream(pdf, testing::xmp_packet("Nightjar"), false,
                                                     "<< /Type /Metadata /Subtype /XML >>"));
    // One outline item linked both ways to its parent, carrying the keyword in its title.
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Nightjar chapter) >>"));
    item.replaceKey("/Parent", outlines);
    outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    root.replaceKey("/Outlines", outlines);
    // The script's parentheses are escaped inside the PDF string.
    root.replaceKey("/OpenAction", pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                       "<< /S /JavaScript /JS (app.alert\\('123-45-6789'\\)) >>")));
  });
}

class EndToEnd : public testing::PdfiumTest {
 protected:
  // Collects findings page by page with the shared keyword list, each tagged with its page index.
  std::vector<Detection> detect_everything(int pages) {
    std::vector<Detection> findings;
    for (int p = 0; p < pages; ++p) {
      auto page = detect_in_page(testing::page_text_of(input, p), static_cast<std::uint64_t>(p), kKeywords, true);
      findings.insert(findings.end(), page.begin(), page.end());
    }
    return findings;
  }

  void expect_dark_where_found(const std::vector<Detection>& findings) {
    for (const Detection& finding : findings) {
      // OCR findings are checked under each of their rectangles, other findings under their single
      // rect_pt; each is shrunk by a point a side and must render darker than 8.
      for (const RectPt& r : finding.match_info.ocr_rects_pt.value_or(std::vector<RectPt>{finding.match_info.rect_pt})) {
        const RectPt inner = {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1};
        auto brightness = testing::mean_brightness(output, static_cast<int>(finding.page_index), inner);
        ASSERT_TRUE(brightness.has_value()) << finding.matched_text;
        EXPECT_LT(*brightness, 8.0) << finding.matched_text;
      }
    }
  }

  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(EndToEnd, EverySecretGoesFromEveryCarrierAndTheRestStays) {
  input = dir.write("secrets.pdf", document_with_secrets());
  const std::vector<Detection> findings = detect_everything(2);
  for (const std::string& secret : kSecrets) {
    // Every secret must be detected before redaction, or its absence afterwards would prove
    // nothing.
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                            [&](const Detection& d) { return lower(d.matched_text) == lower(secret); }))
        << "not detected: " << secret;
  }

  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  EXPECT_FALSE(report->leak_summary.has_value());
  // Each finding counts as one applied redaction.
  EXPECT_EQ(report->redactions_applied, findings.size());
  // Expected counts across the three annotations: one modified, one removed, one URI neutralised.
  EXPECT_EQ(report->annot_strip,
            (AnnotStripReport{.annotations_modified = 1, .annotations_removed = 1, .uris_neutralised = 1}));
  // At least the Title and Author fields held secrets.
  EXPECT_GE(report->metadata_strip.info_fields_cleared, 2u);
  EXPECT_TRUE(report->deep_sanitize.vector_failures.empty());

  const std::string text = lower(testing::pdftotext(output));
  const std::string qdf = lower(testing::qdf_bytes(output));
  // An empty decompressed file would make the absence checks below pass trivially.
  ASSERT_FALSE(qdf.empty());
  for (const std::string& secret : kSecrets) {
    EXPECT_EQ(text.find(lower(secret)), std::string::npos) << secret << " in the page text";
    EXPECT_EQ(qdf.find(lower(secret)), std::string::npos) << secret << " in the decompressed file";
  }
  for (const char* kept : {"unredacted words stay visible", "plain closing remark"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " is gone: " << text;
  }
  // The harmless annotation's contents survive.
  EXPECT_NE(qdf.find("a harmless note"), std::string::npos);
  expect_dark_where_found(findings);
}

TEST_F(EndToEnd, AScannedPageMakesEveryPageAnImageWithItsBoxes) {
  // Page 0 holds only an image (a grey square); page 1 has text.
  input = dir.write(
      "scan.pdf",
      make_pdf({FixturePage{.extra_content = "q 300 0 0 300 100 400 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \xC0 EI Q\n"},
                FixturePage{.texts = {{"Call Nightjar now", 72, 700, 14}, {"Harmless words", 72, 650, 14}}}}));
  // An OCR finding on the scanned page with two rectangles inside the grey square.
  const Detection scanned = testing::ocr_finding("Nightjar", 0, {{150, 600, 250, 620}, {150, 560, 200, 580}},
                                                 Category::keyword("Nightjar"));
  std::vector<Detection> findings = detect_everything(2);
  // The text layer yields only page one's Nightjar, since page zero has no text.
  ASSERT_EQ(findings.size(), 1u);
  findings.push_back(scanned);

  ::testing::internal::CaptureStderr();
  const std::vector<std::uint32_t> raster = {0};
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // Page 0 becomes its picture plus the two OCR boxes, page 1 its picture plus one box, with no
  // text objects left.
  EXPECT_EQ(types_of(page_objects(output, 0)),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(types_of(page_objects(output, 1)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(testing::pdftotext(output).find_first_not_of(" \n\f"), std::string::npos);
  // The keyword must be gone from the bytes too, not only hidden by the pictures.
  EXPECT_EQ(lower(testing::qdf_bytes(output)).find("nightjar"), std::string::npos);
  expect_dark_where_found(findings);
  // What was not boxed is still shown, as pixels.
  EXPECT_LT(testing::mean_brightness(output, 1, {72, 648, 150, 660}).value_or(255), 250.0);
  EXPECT_LT(testing::mean_brightness(output, 0, {300, 420, 390, 500}).value_or(255), 200.0);
}

}  // namespace
}  // namespace quorvane
