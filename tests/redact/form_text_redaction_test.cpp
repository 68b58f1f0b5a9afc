// Text drawn inside form XObjects (a letterhead shared by pages, a form
// nested in a form, a scaled stamp, a footer holding a keyword): the scan
// finds it on every page that draws it, and the saved copy holds none of it
// for a reader with pdftotext, qpdf or OCR, with dark boxes where it was.
#include "commands/page_text_command.h"
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"
#include "support/xobject_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace quorvane {
namespace {

using testing::FixtureForm;
using testing::make_pdf_with_forms;
using testing::text_line;

// What a finding is: page, category tag, matched text.
using Found = std::tuple<std::uint64_t, std::string, std::string>;

struct FormCase {
  std::string label;
  std::vector<std::string> pages;
  std::vector<FixtureForm> forms;
  std::vector<std::string> keywords;
  std::set<Found> expected;
  // Text of page 0 outside every finding, still shown on the saved page.
  std::string kept;
  // Words of the forms beside the findings, still text on every page.
  std::vector<std::string> form_kept;
};

const std::vector<FormCase>& form_cases() {
  static const std::vector<FormCase> cases = {
      {"a letterhead shared by two pages",
       {"/Head Do\n" + text_line("First page of the letter", 72, 600),
        "/Head Do\n" + text_line("Second page of the letter", 72, 600)},
       {{"Head", text_line("Jane Doe SSN 123-45-6789", 72, 750) + text_line("jane.doe@example.com", 72, 730)}},
       {},
       {{0, "ssn", "123-45-6789"},
        {0, "email", "jane.doe@example.com"},
        {1, "ssn", "123-45-6789"},
        {1, "email", "jane.doe@example.com"}},
       "First page of the letter",
       {"Jane Doe SSN"}},
      {"a form nested in a form",
       {text_line("Nested contact details", 72, 700) + "/Outer Do\n"},
       {{"Outer", text_line("Outer frame", 72, 500) + "q 1 0 0 1 0 -100 cm /Inner Do Q\n"},
        {"Inner", text_line("Call (415) 555-0132 now", 72, 450)}},
       {},
       {{0, "phone_us", "(415) 555-0132"}},
       "Nested contact details",
       {"Outer frame", "Call", "now"}},
      {"a scaled form",
       {text_line("Stamped page", 72, 700) + "q 0.75 0 0 0.75 20 30 cm /Stamp Do Q\n"},
       {{"Stamp", text_line("SSN 219-09-9999", 40, 300, 10), "2 0 0 2 0 0"}},
       {},
       {{0, "ssn", "219-09-9999"}},
       "Stamped page",
       {"SSN"}},
      {"a form whose text is a keyword",
       {text_line("Quarterly summary", 72, 700) + "/Footer Do\n"},
       {{"Footer", text_line("Project Nightjar is confidential", 72, 60)}},
       {"nightjar"},
       {{0, "keyword:nightjar", "Nightjar"}},
       "Quarterly summary",
       {"Project", "is confidential"}},
  };
  return cases;
}

class FormText : public testing::PdfiumTest {
 protected:
  std::filesystem::path write(const FormCase& c) {
    return dir.write("form.pdf", make_pdf_with_forms(c.pages, c.forms));
  }

  std::vector<Detection> scan(const std::filesystem::path& pdf, const FormCase& c) {
    std::vector<Detection> findings;
    for (size_t p = 0; p < c.pages.size(); ++p) {
      auto page = detect_in_page(testing::page_text_of(pdf, static_cast<int>(p)), p, c.keywords, true);
      EXPECT_TRUE(page.has_value()) << page.error();
      if (page) findings.insert(findings.end(), page->begin(), page->end());
    }
    return findings;
  }

  testing::TempDir dir;
  testing::FakeOcr ocr;  // recognizes no words
};

std::set<Found> found_of(const std::vector<Detection>& findings) {
  std::set<Found> found;
  for (const Detection& d : findings) found.emplace(d.page_index, d.category.tag(), d.matched_text);
  return found;
}

TEST_F(FormText, TheScanFindsFormTextOnEveryPageThatDrawsIt) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.label);
    const auto pdf = write(c);
    const std::vector<Detection> findings = scan(pdf, c);
    EXPECT_EQ(found_of(findings), c.expected);
    for (const Detection& d : findings) {
      // No top-level text object draws it; its box is where the text is.
      EXPECT_TRUE(d.match_info.spans.empty()) << d.matched_text;
      const RectPt& r = d.match_info.rect_pt;
      EXPECT_GT(r.right - r.left, 10.0f) << d.matched_text;
      EXPECT_GT(r.top - r.bottom, 5.0f) << d.matched_text;
      const auto brightness = testing::mean_brightness(pdf, static_cast<int>(d.page_index), r);
      ASSERT_TRUE(brightness.has_value());
      EXPECT_LT(*brightness, 245.0) << d.matched_text << " is not drawn inside its box";
    }
  }
}

TEST_F(FormText, SavedCopiesHoldNoneOfItAndShowDarkBoxesWhereItWas) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.label);
    const auto input = write(c);
    const auto output = dir.path() / "redacted.pdf";
    const std::vector<Detection> findings = scan(input, c);
    ASSERT_EQ(found_of(findings), c.expected);
    const std::vector<std::string> needles = needle_list(findings);
    ASSERT_FALSE(testing::outsider_check(input, needles).clean()) << "the input shows the secrets";

    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    EXPECT_FALSE(report->leak_summary.has_value());

    const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    EXPECT_TRUE(outsider.picture_pages.empty()) << "every page keeps its text layer";
    for (size_t p = 0; p < c.pages.size(); ++p) {
      const std::string text = testing::page_text_of(output, static_cast<int>(p)).joined;
      for (const std::string& word : c.form_kept)
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }
    for (const Detection& d : findings) {
      const RectPt& r = d.match_info.rect_pt;
      const auto brightness = testing::mean_brightness(output, static_cast<int>(d.page_index),
                                                       {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1});
      ASSERT_TRUE(brightness.has_value());
      EXPECT_LT(*brightness, 8.0) << d.matched_text;
    }
    // The rest of the page is still shown: ink, not a box.
    const PageText first = testing::page_text_of(input, 0);
    const auto kept = search(first, c.kept, false);
    ASSERT_EQ(kept.size(), 1u);
    const auto shown = testing::mean_brightness(output, 0, *match_bounds_pt(first, kept[0]));
    ASSERT_TRUE(shown.has_value());
    EXPECT_LT(*shown, 250.0);
    EXPECT_GT(*shown, 100.0);
  }
}

// The page-text command hands out the letterhead's words with their boxes,
// so a click on one makes it a keyword, and that keyword is found on every
// page that draws the letterhead.
TEST_F(FormText, AWordPickedInALetterheadIsFoundOnEveryPage) {
  const FormCase& letterhead = form_cases().front();
  const auto pdf = write(letterhead);
  AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
  auto wire = get_page_text(state, pdf, 1, {});
  ASSERT_TRUE(wire.has_value()) << wire.error();
  const size_t at = wire->joined.find("Jane Doe");
  ASSERT_NE(at, std::string::npos) << wire->joined;  // ASCII only: bytes are characters
  const std::optional<CharRectWire>& d = wire->char_bounds[at + 5];
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(d->top, 740.0f);
  EXPECT_LT(d->bottom, 760.0f);

  const std::vector<std::string> picked = {"Doe"};
  for (int p = 0; p < 2; ++p) {
    auto detected = detect_in_page(testing::page_text_of(pdf, p), p, picked, true);
    ASSERT_TRUE(detected.has_value()) << detected.error();
    const std::vector<Detection>& found = *detected;
    std::vector<Detection> keywords;
    std::copy_if(found.begin(), found.end(), std::back_inserter(keywords),
                 [](const Detection& f) { return f.category == Category::keyword("Doe"); });
    ASSERT_EQ(keywords.size(), 2u) << "page " << p;  // «Doe» and «doe» of the address
    const RectPt& r = keywords[0].match_info.rect_pt;
    EXPECT_LE(r.left, d->left);
    EXPECT_GE(r.right, d->right);
    EXPECT_EQ(keywords[0].matched_text, "Doe");
  }
}

}  // namespace
}  // namespace quorvane
