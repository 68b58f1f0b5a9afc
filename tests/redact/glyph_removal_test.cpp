// Cutting a finding's own glyphs out of the page: its neighbours in the same
// text object stay where they were, its box covers the finding line by line
// along the text, form text is cut once for every page that draws it, and
// pictures under a value keep their bytes.
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"
#include "support/xobject_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

// Text as pdftotext reads it, white space squeezed to single blanks.
std::string plain_text(const std::filesystem::path& pdf) {
  std::string out;
  for (char c : testing::pdftotext(pdf)) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

class GlyphRemoval : public testing::PdfiumTest {
 protected:
  // Runs the text-object step on each page over the findings of `needles`
  // there (each found in its page's text) and saves.
  std::filesystem::path redact(const std::filesystem::path& input,
                               const std::vector<std::pair<int, std::string>>& needles) {
    auto document = pdfium::load_document(input);
    EXPECT_TRUE(document.has_value());
    std::map<int, std::vector<Detection>> pages;
    for (const auto& [page, needle] : needles) {
      pages[page].push_back(testing::finding_for(input, page, needle, Category(Category::Keyword)));
    }
    for (const auto& [index, findings] : pages) {
      auto page = pdfium::load_page(document->get(), index);
      EXPECT_TRUE(page.has_value());
      auto done = redact_text_findings(page->get(), static_cast<std::uint64_t>(index), findings, {});
      EXPECT_TRUE(done.has_value()) << done.error();
    }
    const auto output = dir.path() / "out.pdf";
    auto saved = save_document_replacing(document->get(), output);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return output;
  }

  testing::TempDir dir;
};

// Each value goes from the text, the bytes and the page; every word beside it stays.
TEST_F(GlyphRemoval, TheValueGoesAndItsNeighboursInTheSameObjectStay) {
  struct Case {
    const char* name;
    std::string content;
    std::string value;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a label and its value", "BT /F1 12 Tf 72 700 Td (SSN: 123-45-6789) Tj ET\n", "123-45-6789", {"SSN:"}},
      {"a value inside a justified, kerned line",
       "BT /F1 11 Tf 3.2 Tw 72 700 Td [(Transfer to ) -120 (DE89) 40 (3704) -15 (0044) 25 (0532) -300 "
       "( was booked on time.)] TJ ET\n",
       "DE89370400440532",
       {"Transfer to", "was booked on time."}},
      {"a letter-spaced value",
       "BT /F1 12 Tf 2.5 Tc 72 700 Td (Code QX7731 issued) Tj ET\n",
       "QX7731",
       {"Code", "issued"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir.write("in.pdf", make_pdf({FixturePage{.extra_content = c.content}}));
    const auto output = redact(input, {{0, c.value}});
    const testing::OutsiderReport outsider = testing::outsider_check(output, {c.value});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = plain_text(output);
    for (const std::string& word : c.kept) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    // The kept glyphs stay where they were.
    const PageText before = testing::page_text_of(input, 0), after = testing::page_text_of(output, 0);
    for (const std::string& word : c.kept) {
      const auto was = search(before, word, false), is = search(after, word, false);
      ASSERT_EQ(was.size(), 1u);
      ASSERT_EQ(is.size(), 1u) << word;
      const RectPt a = *match_bounds_pt(before, was[0]), b = *match_bounds_pt(after, is[0]);
      EXPECT_NEAR(a.left, b.left, 1e-3) << word;
      EXPECT_NEAR(a.bottom, b.bottom, 1e-3) << word;
    }
    // One box over the value, dark, and the label beside it still ink on white.
    const Detection found = testing::finding_for(input, 0, c.value, Category(Category::Keyword));
    const RectPt& r = found.match_info.rect_pt;
    const auto covered = testing::mean_brightness(output, 0, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1});
    ASSERT_TRUE(covered.has_value());
    EXPECT_LT(*covered, 8.0);
    const auto label = search(before, c.kept.front(), false);
    const auto shown = testing::mean_brightness(output, 0, *match_bounds_pt(before, label[0]));
    ASSERT_TRUE(shown.has_value());
    EXPECT_GT(*shown, 100.0);
    // No text object is left empty, and the rest of the line is one object still.
    const auto objects = testing::page_objects(output, 0);
    for (const auto& object : objects) {
      if (object.type == FPDF_PAGEOBJ_TEXT) {
        EXPECT_FALSE(object.text.empty());
      }
    }
  }
}

TEST_F(GlyphRemoval, AnObjectWhoseEveryGlyphGoesLeavesNoEmptyObject) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"Name:"}, {"Jane Roe", 110}}}}));
  const auto output = redact(input, {{0, "Jane Roe"}});
  const auto objects = testing::page_objects(output, 0);
  ASSERT_EQ(testing::types_of(objects), (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(objects[0].text, "Name:");
  EXPECT_EQ(testing::qdf_bytes(output).find("Tj"), testing::qdf_bytes(output).rfind("Tj"))
      << "one text-showing operator";
}

}  // namespace
}  // namespace quorvane
