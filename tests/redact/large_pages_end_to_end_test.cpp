// A page as large as the format allows (200 inches a side, a banner) takes
// the whole flow a user runs: no render of it at the asked scale fits in a
// picture, so every one (preview, page view, OCR, the page turned into a
// picture) is drawn at the largest scale that fits.
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "pdfium/render.h"

#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

constexpr float kLargestPage = 14400;

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

class LargePages : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
};

TEST_F(LargePages, APageTwoHundredInchesASideOpensScansAndSaves) {
  const auto input = dir.write(
      "banner.pdf", testing::make_pdf({FixturePage{.width = kLargestPage,
                                                   .height = kLargestPage,
                                                   .texts = {{"Write to jane.doe@example.com today", 72, 13000, 200},
                                                             {"Banner for everyone", 72, 12000, 200}}}}));
  const float window_scale = 2.0f;  // what the window asks on a plain display
  const float fitted = fitted_render_scale(kLargestPage, kLargestPage, window_scale);
  ASSERT_LT(fitted, 1.0f);
  ASSERT_LE(std::uint64_t(scaled_pixels(kLargestPage, fitted)) * std::uint64_t(scaled_pixels(kLargestPage, fitted)),
            kMaxRenderPixels);

  auto opened = open_pdf(PdfiumHandle{}, input, std::nullopt, std::nullopt, window_scale,
                         [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); });
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(opened->scale, window_scale);
  EXPECT_EQ(opened->scale_used, fitted);
  EXPECT_EQ(opened->px_width, scaled_pixels(kLargestPage, fitted));
  EXPECT_EQ(opened->px_height, scaled_pixels(kLargestPage, fitted));

  auto view = render_page_bytes(input, 0, window_scale);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->scale, window_scale);
  EXPECT_EQ(view->scale_used, fitted);
  EXPECT_EQ(view->px_width, opened->px_width);

  // Scanned as a text page (its picture read to cross-check the layer) and
  // as a page for OCR that reads a number the layer does not hold, which
  // makes it a picture when saved.
  struct Case {
    const char* path;
    std::vector<std::uint32_t> ocr_pages;
    bool picture;
    std::vector<std::string> found;
  };
  for (const Case& c : {Case{"text", {}, false, {"jane.doe@example.com"}},
                        Case{"picture", {0}, true, {"123-45-6789", "jane.doe@example.com"}}}) {
    SCOPED_TRACE(c.path);
    auto ocr = std::make_unique<testing::FakeOcr>();
    // Only the scan reads the number; what reads the saved file back finds none.
    if (c.picture) ocr->set_words({OcrWord{"123-45-6789", 1000, 4000, 3500, 4200, 0.95f}}, 1);
    AppState state(PdfiumHandle{}, std::move(ocr));
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    auto detected = detect_pii(state, {.path = input, .ocr_pages_pending = c.ocr_pages}, progress);
    std::optional<std::expected<RedactionReport, std::string>> saved;
    const auto output = dir.path() / (std::string(c.path) + ".pdf");
    if (detected) {
      saved = apply_redactions(state, input, output, detected->detections, c.ocr_pages, detected->pdfium_blind_pages);
    }
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(detected.has_value()) << detected.error();
    std::vector<std::string> found;
    for (const Detection& finding : detected->detections) found.push_back(finding.matched_text);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
    ASSERT_TRUE(saved->has_value()) << saved->error();
    EXPECT_TRUE((*saved)->verify.is_clean());

    const std::string text = testing::pdftotext(output);
    EXPECT_EQ(text.find("jane.doe"), std::string::npos) << text;
    EXPECT_EQ(text.find("Banner") != std::string::npos, !c.picture) << text;
    const std::vector<int> types = testing::types_of(testing::page_objects(output, 0));
    EXPECT_EQ(std::count(types.begin(), types.end(), FPDF_PAGEOBJ_IMAGE), c.picture ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorvane
