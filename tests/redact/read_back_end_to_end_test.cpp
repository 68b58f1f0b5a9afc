// Whole saves of generated documents read back as they show: a value the
// user kept on one page and removed on another, and a value a picture still
// shows after its text was cut.
#include "redact/redact.h"

#include "ocr/tesseract_engine.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

using testing::FixturePage;

// Tesseract's reading of a page, letters and digits only, lowercased.
std::string seen_on_page(const std::filesystem::path& pdf, int page_index) {
  // The page is read through OCR, and the next two steps drop everything but letters and digits
  // and lowercase the rest, so "415-555-0132" becomes "4155550132" and spacing or punctuation the
  // OCR adds cannot break a search.
  std::string seen = testing::ocr_text_of_page(pdf, page_index, 150);
  std::erase_if(seen, [](unsigned char c) { return !std::isalnum(c); });
  std::transform(seen.begin(), seen.end(), seen.begin(), [](unsigned char c) { return std::tolower(c); });
  return seen;
}

class ReadBack : public testing::PdfiumTest {
 protected:
  // Each test sets `input` before calling this, and stderr is captured and thrown away so the
  // redaction's messages stay out of the test log; `kept` lists findings that must stay on the
  // page.
  std::expected<RedactionReport, std::string> redact(const std::vector<Detection>& findings,
                                                     const std::vector<Detection>& kept = {}) {
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, engine, input, output, findings, {}, kept);
    ::testing::internal::GetCapturedStderr();
    return report;
  }

  testing::TempDir dir;
  std::filesystem::path input;
  // This relies on `dir` being declared above it, since members are built in declaration order and
  // `dir.path()` must already exist.
  std::filesystem::path output = dir.path() / "redacted.pdf";
  TesseractEngine engine;
};

TEST_F(ReadBack, APhoneNumberKeptOnPageOneAndRemovedOnPageTwo) {
  constexpr const char* kPhone = "415-555-0132";
  std::vector<FixturePage> pages(2);
  for (FixturePage& page : pages) {
    // Both pages carry the same text, so the two findings differ only in their page index, and
    // only the kept list decides which copy goes.
    page.texts = {{"Acme Dental  Phone 415-555-0132", 72, 750, 12}, {"Your visit is booked for Monday", 72, 650, 14}};
  }
  input = dir.write("letters.pdf", testing::make_pdf(pages));
  const Detection on_page_one = testing::finding_for(input, 0, kPhone, Category(Category::PhoneUs));
  const Detection on_page_two = testing::finding_for(input, 1, kPhone, Category(Category::PhoneUs));

  // Only the page-two finding is redacted, and the page-one finding is passed as kept.
  auto report = redact({on_page_two}, {on_page_one});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  EXPECT_FALSE(report->auto_retry_succeeded);
  EXPECT_TRUE(report->pictured_pages.empty()) << dump_json(Json(*report));

  // Every object left on page one is still text, so that page was neither turned into a picture
  // nor cut.
  const auto types = testing::types_of(testing::page_objects(output, 0));
  EXPECT_TRUE(std::all_of(types.begin(), types.end(), [](int type) { return type == FPDF_PAGEOBJ_TEXT; }));
  EXPECT_NE(testing::page_text_of(output, 0).joined.find(kPhone), std::string::npos);
  EXPECT_EQ(testing::page_text_of(output, 1).joined.find(kPhone), std::string::npos);
  const std::string page_two = seen_on_page(output, 1);
  // When OCR reads nothing, the visual checks are skipped; "5550132" is the phone's tail after the
  // normalization in `seen_on_page`.
  if (!page_two.empty()) {
    EXPECT_EQ(page_two.find("5550132"), std::string::npos) << page_two;
    EXPECT_NE(page_two.find("yourvisitisbooked"), std::string::npos) << page_two;
  }
}

TEST_F(ReadBack, AValueAPictureStillShowsIsFoundAndItsPageBecomesAPicture) {
  constexpr const char* kSsn = "123-45-6789";
  FixturePage page;
  page.texts = {{"Account holder SSN 123-45-6789", 72, 720, 14}, {"Statement for March", 72, 680, 14}};
  // A copy of the value in a picture, under no box: its text was never on the text layer.
  testing::FixtureImage copy = testing::printed_text("SSN 123-45-6789");
  copy.x = 72;
  copy.y = 450;
  input = dir.write("statement.pdf", testing::add_page_image(testing::make_pdf({page}), 0, copy));
  const Detection finding = testing::finding_for(input, 0, kSsn, Category(Category::Ssn));

  auto report = redact({finding});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // The picture copy lies outside the text layer, so only the retry reaches it, by turning page 0
  // into a picture for the reason `uneditable_text`.
  EXPECT_TRUE(report->auto_retry_succeeded);
  EXPECT_EQ(report->pictured_pages, (std::vector<PicturedPage>{{0, PictureReason::uneditable_text}}));

  const testing::OutsiderReport outsider = testing::outsider_check(output, {kSsn});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string seen = seen_on_page(output, 0);
  // "6789" is the SSN's last group, and "statementformarch" shows the rest of the page still reads
  // after it became a picture.
  if (!seen.empty()) {
    EXPECT_EQ(seen.find("6789"), std::string::npos) << seen;
    EXPECT_NE(seen.find("statementformarch"), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace quorvane
