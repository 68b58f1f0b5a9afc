// Every reader of a page's whole text (the verifier, the over-redaction count,
// the text length, the open flow's counts and the OCR decision) reads every
// character of the page, wherever the page's turn, crop box or media box puts
// it.
#include "commands/file_open.h"
#include "ocr/ocr_decision.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/render.h"
#include "verify/verify_redaction.h"

#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// Two "ÿ" among 25 other visible characters: a garbage share every reader
// must see, small enough that the page keeps its text layer.
constexpr std::string_view kLine = "Reach jane.doe@example.com \xC3\xBF\xC3\xBF";
constexpr std::size_t kLineChars = 29;
constexpr float kLineGarbageRate = 2.0f / 27.0f;

struct PageCase {
  const char* name;
  FixturePage page;
  // False when the crop box hides the text from the screen: the open flow
  // then rightly finds a text layer that the rendering does not show.
  bool shown = true;
};

// Pages whose text lies outside the rectangle from (0, 0) to the displayed
// width and height, read in page space.
std::vector<PageCase> page_cases() {
  const FixtureText at_top{std::string(kLine), 72, 700, 12};
  return {
      {"upright", FixturePage{.texts = {at_top}}},
      {"turned 90", FixturePage{.rotate = 90, .texts = {at_top}}},
      {"turned 180", FixturePage{.rotate = 180, .texts = {FixtureText{std::string(kLine), 400, 700, 12}}}},
      {"turned 270", FixturePage{.rotate = 270, .texts = {at_top}}},
      {"crop box above the origin", FixturePage{.texts = {at_top}, .page_entries = "/CropBox [0 300 612 792]"}},
      {"media box away from the origin", FixturePage{.texts = {FixtureText{std::string(kLine), 500, 850, 12}},
                                                     .page_entries = "/MediaBox [100 100 712 892]"}},
      {"text outside the crop box", FixturePage{.texts = {at_top}, .page_entries = "/CropBox [0 0 612 396]"}, false},
  };
}

OcrResult no_words(const PageRaster&) { return std::vector<OcrWord>{}; }

class WholePageText : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
};

TEST_F(WholePageText, EveryReaderSeesTextWhereverThePageShowsOrHidesIt) {
  for (const PageCase& c : page_cases()) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("page.pdf", testing::make_pdf({c.page}));

    {
      auto document = pdfium::load_document(path);
      ASSERT_TRUE(document.has_value());
      auto page = pdfium::load_page(document->get(), 0);
      ASSERT_TRUE(page.has_value());
      pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get()));
      EXPECT_EQ(whole_page_text(text_page.get()).size(), kLineChars);
      EXPECT_TRUE(pages_needing_ocr(document->get(), nullptr).ocr_pages.empty());
    }

    EXPECT_EQ(page_text_length(path, 0).value_or(0), kLineChars);
    EXPECT_EQ(count_total_body_chars(PdfiumHandle{}, path, {}).value_or(0), kLineChars);

    auto report = verify_output(PdfiumHandle{}, path, std::vector<std::string>{"jane.doe@example.com"}, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->body_text_leaks, (std::vector<LeakHit>{{"jane.doe@example.com", "page 1 body text"}}));

    auto opened = open_pdf(PdfiumHandle{}, path, std::nullopt, std::nullopt, 0.5f, no_words);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->page0_pdf_text_chars, kLineChars);
    EXPECT_FLOAT_EQ(opened->garbage_text_rate, kLineGarbageRate);
    if (c.shown) {
      EXPECT_TRUE(opened->ocr_pages_pending.empty());
    }
  }
}

}  // namespace
}  // namespace quorvane
