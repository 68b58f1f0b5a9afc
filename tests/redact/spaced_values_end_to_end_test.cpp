// Values that producers space in their own ways (tabs, made-up spaces,
// hyphenated and wrapped lines, letter-spacing), found by the rules and
// redacted: what an outsider can read in the saved file.
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

using testing::FixturePage;

// Runs one page of awkwardly spaced values through detection and redaction: a tab inside a name, a
// name and an SSN hyphen-wrapped over two lines, an email address wrapped at a hyphen, and a name
// set letter by letter. An outsider check then looks for each fragment of each value in the saved
// file, while pdftotext must still show the unrelated line.
class SpacedValues : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(SpacedValues, EveryPartOfEveryValueGoesAndTheRestStays) {
  FixturePage page{.texts = {{"Invoice for Emeka\tAshdown", 72, 720, 12},
                             {"Seen by Dr. Wil-", 72, 690, 12},
                             {"helmina Vaillancourt today", 72, 676, 12},
                             {"SSN 764-11-", 72, 650, 12},
                             {"1137 on file", 72, 636, 12},
                             {"Reach osric_delacroix-", 72, 610, 12},
                             {"webb28@mail.example.com soon", 72, 596, 12},
                             {"Unredacted words stay visible", 72, 500, 12}}};
  // Each letter is its own string with a -300 adjustment between them, and the only space is the
  // separate ( ) string between the two words.
  page.extra_content =
      "BT /F1 26 Tf 72 540 Td [(U) -300 (l) -300 (r) -300 (i) -300 (k) -300 (e) ( ) -300 (M) -300 (o) -300 (r) -300 "
      "(a) -300 (v) -300 (e) -300 (c)] TJ ET\n";
  const std::filesystem::path input = dir.write("spaced.pdf", testing::make_pdf({page}));
  const std::vector<Detection> findings =
      detect_in_page(testing::page_text_of(input, 0), 0, {"Emeka Ashdown", "Wilhelmina Vaillancourt", "Ulrike Moravec"},
                     true)
          .value();
  std::vector<std::string> tags;
  for (const Detection& finding : findings) tags.push_back(finding.category.tag());
  // Rule findings are expected before keyword findings, the email ahead of the SSN although it
  // sits lower on the page.
  EXPECT_EQ(tags, (std::vector<std::string>{"email", "ssn", "keyword:Emeka Ashdown", "keyword:Wilhelmina Vaillancourt",
                                            "keyword:Ulrike Moravec"}));

  ::testing::internal::CaptureStderr();
  // No page is listed as raster here.
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));

  // Each part of a value on its own, as an outsider reads the lines apart.
  const testing::OutsiderReport outsider =
      testing::outsider_check(output, {"Emeka", "Ashdown", "Wil-", "helmina", "Vaillancourt", "764-11-", "1137",
                                       "osric_delacroix-", "webb28@mail.example.com", "UlrikeMoravec"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty());
  const std::string text = testing::pdftotext(output);
  EXPECT_NE(text.find("Unredacted words stay visible"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane
