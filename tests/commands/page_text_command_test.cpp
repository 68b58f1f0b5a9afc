// get_page_text: text pages through PDFium, OCR pages through the recognizer
// with the PDF lock free, and the failure texts with pages counted from 1.
#include "commands/page_text_command.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace quorvane {
namespace {

using testing::FixturePage;

class ScriptedOcr : public OcrEngine {
 public:
  OcrResult answer = std::vector<OcrWord>{};
  mutable int calls = 0;
  mutable bool lock_was_free = false;
  AppState* state = nullptr;
  std::future<OcrResult> ocr_page(PageRaster raster) const override {
    ++calls;
    if (state != nullptr) lock_was_free = state->pdfium.lock().has_value();
    EXPECT_EQ(raster.px_width, 1700);  // rendered at 200/72
    std::promise<OcrResult> done;
    done.set_value(answer);
    return done.get_future();
  }
};

class GetPageText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(bind_pdfium().has_value()); }
  void SetUp() override {
    auto engine = std::make_unique<ScriptedOcr>();
    ocr = engine.get();
    state = std::make_unique<AppState>(PdfiumHandle{}, std::move(engine));
    ocr->state = state.get();
    path = dir.write("doc.pdf",
                     testing::make_pdf({FixturePage{.texts = {{.text = "Hi you", .x = 72, .y = 700}}}, FixturePage{}}));
  }
  testing::TempDir dir;
  std::unique_ptr<AppState> state;
  ScriptedOcr* ocr = nullptr;
  std::filesystem::path path;
};

TEST_F(GetPageText, ReadsTheTextLayerOfOrdinaryPages) {
  auto first = get_page_text(*state, path, 0, {1});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->joined, "Hi you");
  EXPECT_EQ(first->char_bounds.size(), 6u);
  auto again = get_page_text(*state, path, 0, {1});
  EXPECT_EQ(dump_json(Json(*again)), dump_json(Json(*first)));
  // A page without a text layer has no text, and no recognition is tried.
  auto empty = get_page_text(*state, path, 1, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->joined, "");
  EXPECT_TRUE(empty->char_bounds.empty());
  EXPECT_EQ(ocr->calls, 0);
}

// Word picking on wrapped and hyphenated lines: the word on a line of its own
// stays apart, a word hyphenated across lines reads as one through soft
// hyphens, one character per rectangle.
TEST_F(GetPageText, JoinsAWordHyphenatedAcrossLinesForPicking) {
  const auto wrapped = dir.write(
      "wrapped.pdf",
      testing::make_pdf({FixturePage{
          .texts = {{"Dashiell", 72, 700}, {"Castellanos", 72, 686}, {"Dr. Wil-", 72, 660}, {"helmina", 72, 646}}}}));
  auto page = get_page_text(*state, wrapped, 0, {});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->joined, "Dashiell\r\nCastellanos\r\nDr. Wil\u00ADhelmina");
  EXPECT_EQ(page->char_bounds.size(), 38u);
}

TEST_F(GetPageText, RecognizesPagesMarkedForOcrWithTheLockFree) {
  ocr->answer = std::vector<OcrWord>{{"Scanned", 72, 700, 150, 712, 0.9f}, {"words", 160, 700, 200, 712, 0.8f}};
  auto page = get_page_text(*state, path, 0, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->joined, "Scanned words");
  EXPECT_EQ(page->char_bounds.size(), 13u);
  EXPECT_TRUE(ocr->lock_was_free);

  // Where OCR reads nothing, the page's text layer is what there is to pick.
  ocr->answer = std::vector<OcrWord>{};
  auto nothing = get_page_text(*state, path, 0, {0});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->joined, "Hi you");
  auto no_layer = get_page_text(*state, path, 1, {1});
  ASSERT_TRUE(no_layer.has_value());
  EXPECT_EQ(no_layer->joined, "");
}

// A page marked for OCR whose text layer holds words where the image shows
// none (an invisible layer over blank paper): they can be picked there, and
// where the image shows a word, what OCR reads is picked.
TEST_F(GetPageText, AnOcrPagesLayerCanBePickedWhereOcrReadsNothing) {
  FixturePage page;
  page.texts = {{.text = "Shown", .x = 72, .y = 700}};
  page.extra_content = "BT 3 Tr /F1 12 Tf 72 400 Td (Hidden Vance-Oduya) Tj ET\n";
  const auto layered = dir.write("layered.pdf", testing::make_pdf({page}));
  // OCR reads the visible word slightly otherwise.
  ocr->answer = std::vector<OcrWord>{{"Shawn", 72, 699, 110, 711, 0.9f}};
  auto text = get_page_text(*state, layered, 0, {0});
  ASSERT_TRUE(text.has_value()) << text.error();
  ASSERT_EQ(text->joined, "Shawn\nHidden Vance-Oduya");
  ASSERT_EQ(text->char_bounds.size(), 24u);
  const auto word_at = [&](float x, float y) -> std::string {
    for (std::size_t i = 0; i < text->char_bounds.size(); ++i) {
      const auto& b = text->char_bounds[i];
      if (b && b->left <= x && x <= b->right && b->bottom <= y && y <= b->top) return text->joined.substr(i, 1);
    }
    return "";
  };
  EXPECT_EQ(word_at(74, 705), "S");
  EXPECT_EQ(word_at(76, 404), "H");
}

TEST_F(GetPageText, FailureTexts) {
  struct Case {
    std::filesystem::path path;
    std::int32_t page;
    std::vector<std::uint32_t> ocr_pages;
    std::string starts_with;
  };
  ocr->answer = std::unexpected(OcrError::out_of_memory());
  const Case cases[] = {
      {path, 2, {}, "Couldn't read page 3: "},
      {path, -1, {}, "Couldn't read page 0: "},
      {dir.path() / "gone.pdf", 0, {}, "Couldn't open PDF for text extraction: "},
      {path, 0, {0}, "OCR failed on page 1: " + OcrError::out_of_memory().message()},
  };
  for (const Case& c : cases) {
    auto result = get_page_text(*state, c.path, c.page, c.ocr_pages);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << result.error();
  }
  // Past the last page, an OCR page fails in the renderer instead.
  auto past_end = get_page_text(*state, path, 2, {2});
  ASSERT_FALSE(past_end.has_value());
  EXPECT_FALSE(past_end.error().starts_with("Couldn't read page")) << past_end.error();

  state->pdfium.poison();
  auto poisoned = get_page_text(*state, path, 0, {});
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

// A cancel meant for a detection run neither stops this command's own
// recognition nor is used up by it.
TEST_F(GetPageText, IgnoresTheOcrCancelFlag) {
  ocr->answer = std::vector<OcrWord>{{"Scanned", 72, 700, 150, 712, 0.9f}};
  state->ocr_cancel_flag->store(true);
  auto page = get_page_text(*state, path, 0, {0});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->joined, "Scanned");
  EXPECT_EQ(ocr->calls, 1);
  EXPECT_TRUE(state->ocr_cancel_flag->load());
}

}  // namespace
}  // namespace quorvane
