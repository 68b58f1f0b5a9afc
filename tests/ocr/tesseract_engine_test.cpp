#include "ocr/tesseract_engine.h"

#include "ocr/recognition_memo.h"

#include "pdfium/render.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// Advance widths of the standard Helvetica, in 1/1000 of the font size, for
// the characters the fixture prints.
float helvetica_advance(std::string_view text, float size) {
  static const std::map<char, int> widths = {
      {' ', 278}, {'!', 278}, {'#', 556},  {'\'', 191}, {'(', 333}, {')', 333}, {'+', 584}, {',', 278}, {'-', 333},
      {'.', 278}, {':', 278}, {'@', 1015}, {'A', 667},  {'C', 722}, {'J', 500}, {'O', 778}, {'a', 556}, {'c', 500},
      {'d', 556}, {'e', 556}, {'i', 222},  {'j', 222},  {'k', 500}, {'l', 222}, {'m', 833}, {'n', 556}, {'o', 556},
      {'p', 556}, {'r', 333}, {'s', 500},  {'t', 278},  {'w', 722}, {'x', 500}, {'y', 500}};
  int total = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      total += 556;
    } else {
      total += widths.at(c);
    }
  }
  return static_cast<float>(total) * size / 1000.0f;
}

// A word the fixture prints: the recognized text and the printed token it
// comes from (with the punctuation OCR trims), on one fixture line.
struct PrintedWord {
  std::string text;
  std::size_t line;
  std::string token;
};

const std::vector<FixtureText> kLines = {
    {"Call (555) 123-4567, now.", 72, 700, 20},
    {"e-mail: jane.doe@example.com", 72, 650, 18},
    {"Order #42 costs +1 dollar", 72, 600, 16},
    {"Ask 'Jane' today!", 72, 550, 12},
};

const std::vector<PrintedWord> kWords = {
    {"Call", 0, "Call"},   {"555", 0, "(555)"},      {"123-4567", 0, "123-4567,"},
    {"now", 0, "now."},    {"e-mail", 1, "e-mail:"}, {"jane.doe@example.com", 1, "jane.doe@example.com"},
    {"Order", 2, "Order"}, {"#42", 2, "#42"},        {"costs", 2, "costs"},
    {"+1", 2, "+1"},       {"dollar", 2, "dollar"},  {"Ask", 3, "Ask"},
    {"Jane", 3, "'Jane'"}, {"today", 3, "today!"},
};


class TesseractEngineTest : public testing::PdfiumTest {
 protected:
  PageRaster render(float scale) {
    FixturePage page;
    page.texts = kLines;
    const auto path = dir_.write("words.pdf", testing::make_pdf({page}));
    std::expected<RasterPage, std::string> raster = render_page_rgba(path, 0, scale);
    EXPECT_TRUE(raster.has_value()) << raster.error();
    if (!raster) return {};
    return PageRaster{std::move(raster->pixels), raster->px_width, raster->px_height, raster->width_pt,
                      raster->height_pt};
  }

  // A rendering no other test reads: its bottom-right pixel carries `tag`.
  PageRaster render_unique(float scale, std::uint8_t tag) {
    PageRaster raster = render(scale);
    if (!raster.rgba.empty()) raster.rgba[raster.rgba.size() - 4] = tag;
    return raster;
  }

  testing::TempDir dir_;
};

// The words, their trimming and their boxes on the printed words, at both
// scales the application recognizes at, through the shared engine from two
// threads at once.
TEST_F(TesseractEngineTest, RecognizesPrintedWordsWithTheirBoxes) {
  const TesseractEngine engine;
  const std::vector<float> scales = {200.0f / 72.0f, 150.0f / 72.0f};
  std::vector<std::future<OcrResult>> pending;
  for (float scale : scales) pending.push_back(engine.ocr_page(render(scale)));

  for (std::size_t s = 0; s < scales.size(); ++s) {
    SCOPED_TRACE("scale " + std::to_string(scales[s] * 72.0f) + "/72");
    OcrResult result = pending[s].get();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    std::vector<std::string> texts;
    for (const OcrWord& w : *result) texts.push_back(w.text);
    std::vector<std::string> expected_texts;
    for (const PrintedWord& w : kWords) expected_texts.push_back(w.text);
    ASSERT_EQ(texts, expected_texts);

    std::vector<float> line_confidence(kLines.size(), -1);
    for (std::size_t i = 0; i < kWords.size(); ++i) {
      const PrintedWord& printed = kWords[i];
      const OcrWord& word = (*result)[i];
      SCOPED_TRACE(word.text);
      const FixtureText& line = kLines[printed.line];
      const float size = static_cast<float>(line.size);
      const float baseline = static_cast<float>(line.y);
      const float left = static_cast<float>(line.x) +
                         helvetica_advance(std::string_view(line.text).substr(0, line.text.find(printed.token)), size);
      const float right = left + helvetica_advance(printed.token, size);
      // The box covers the printed token, trimmed punctuation included: the
      // ink lies inside the token's advance and reaches close to both ends
      // (side bearings apart).
      EXPECT_GE(word.x0, left - 1.5f);
      EXPECT_LE(word.x0, left + 4.0f);
      EXPECT_LE(word.x1, right + 1.5f);
      EXPECT_GE(word.x1, right - 4.0f);
      EXPECT_GE(word.y0, baseline - 0.35f * size - 1.0f);
      EXPECT_LE(word.y0, baseline + 1.0f);
      EXPECT_GE(word.y1, baseline + 0.5f * size);
      EXPECT_LE(word.y1, baseline + 0.8f * size + 1.0f);

      EXPECT_GT(word.confidence, 0.0f);
      EXPECT_LE(word.confidence, 1.0f);
      if (line_confidence[printed.line] < 0) line_confidence[printed.line] = word.confidence;
      EXPECT_EQ(word.confidence, line_confidence[printed.line]);
    }
  }
}

// On a page turned by a quarter turn its lines run down the image, and
// Tesseract gives their symbols no width: the words still come back with
// their boxes on the printed words, in page space.
TEST_F(TesseractEngineTest, GivesTheWordsOfALineRunningDownATurnedPageTheirBoxes) {
  const TesseractEngine engine;
  const float call = helvetica_advance("Call ", 20);
  const float number = helvetica_advance("212.555.0112", 20);
  struct Case {
    int rotate;
    FixtureText line;
    RectPt printed;  // where the number is drawn, in page space
  };
  // Turned by 90 the page shows a plain line running down; turned by 270, a
  // line drawn upside down in page space.
  for (const Case& c : {
           Case{90,
                {.text = "Call 212.555.0112 today", .x = 72, .y = 300, .size = 20},
                {72 + call, 300, 72 + call + number, 314}},
           Case{270,
                {.text = "Call 212.555.0112 today", .x = 540, .y = 300, .size = 20, .degrees = 180},
                {540 - call - number, 286, 540 - call, 300}},
       }) {
    SCOPED_TRACE("rotate " + std::to_string(c.rotate));
    const auto path = dir_.write("turned.pdf", testing::make_pdf({FixturePage{.rotate = c.rotate, .texts = {c.line}}}));
    std::expected<RasterPage, std::string> raster = render_page_rgba(path, 0, 150.0f / 72.0f);
    ASSERT_TRUE(raster.has_value()) << raster.error();
    OcrResult result = engine.ocr_page(page_raster_from(std::move(*raster))).get();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    std::string read;
    for (const OcrWord& w : *result) read += w.text + " ";
    const auto found =
        std::find_if(result->begin(), result->end(), [](const OcrWord& w) { return w.text == "212.555.0112"; });
    ASSERT_NE(found, result->end()) << read;
    EXPECT_NEAR(found->x0, c.printed.left, 4.0f);
    EXPECT_NEAR(found->x1, c.printed.right, 4.0f);
    EXPECT_NEAR(found->y0, c.printed.bottom, 3.0f);
    EXPECT_NEAR(found->y1, c.printed.top, 3.0f);
  }
}

// Tesseract tends to see a gap before the "@" of an address that PDFium
// draws with a substitute font; the address still comes back as one word.
TEST_F(TesseractEngineTest, ReadsAnAddressAsOneWordAtEverySize) {
  const std::vector<std::string> addresses = {"jane.doe@example.com", "jroe@example.net", "support@quorvane.io"};
  FixturePage page;
  double y = 740;
  for (double size : {9.0, 11.0, 14.0}) {
    for (const std::string& address : addresses) {
      page.texts.push_back({"Write " + address + " today", 40, y, size});
      y -= size * 1.6;
    }
  }
  const auto path = dir_.write("addresses.pdf", testing::make_pdf({page}));
  std::expected<RasterPage, std::string> raster = render_page_rgba(path, 0, 150.0f / 72.0f);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  OcrResult result = TesseractEngine().ocr_page(page_raster_from(std::move(*raster))).get();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::vector<std::string> texts;
  for (const OcrWord& w : *result) texts.push_back(w.text);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 3; ++i) {
    for (const std::string& address : addresses) expected.insert(expected.end(), {"Write", address, "today"});
  }
  EXPECT_EQ(texts, expected);
}

// Every thread gets its own recognizer, also threads that end early. Each
// thread reads a page of its own size, so none is answered from the memo.
TEST_F(TesseractEngineTest, BlankPageHasNoWordsOnAnyThread) {
  auto blank = [](int width) {
    return PageRaster{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 100 * 4, 255), width, 100, 144, 72};
  };
  const PageRaster blanks[] = {blank(200), blank(201), blank(202)};
  const std::size_t misses_before = RecognitionMemo::process_wide().counts().misses;
  std::vector<OcrResult> results(3);
  results[0] = ocr_page_sync(blanks[0]);
  std::thread first([&] { results[1] = ocr_page_sync(blanks[1]); });
  std::thread second([&] { results[2] = ocr_page_sync(blanks[2]); });
  first.join();
  second.join();
  EXPECT_EQ(RecognitionMemo::process_wide().counts().misses, misses_before + 3);
  for (const OcrResult& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(result->empty());
  }
  EXPECT_EQ(blanks[0].rgba.size(), 200u * 100u * 4u);
}

// A page seen before is answered with exactly the words a fresh recognition
// gives, also through the engine on another thread; a page one pixel apart
// is recognized again.
TEST_F(TesseractEngineTest, RemembersAPageAsRecognizedAndReadsAChangedPageAgain) {
  const PageRaster page = render_unique(150.0f / 72.0f, 1);
  const OcrResult fresh = recognize_page_fresh(page);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  ASSERT_FALSE(fresh->empty());

  const RecognitionMemo::Counts before = RecognitionMemo::process_wide().counts();
  const OcrResult first = ocr_page_sync(page);
  const OcrResult again = TesseractEngine().ocr_page(page).get();
  const RecognitionMemo::Counts after = RecognitionMemo::process_wide().counts();
  EXPECT_EQ(first, fresh);
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(after.misses, before.misses + 1);
  EXPECT_EQ(after.hits, before.hits + 1);

  PageRaster changed = page;
  changed.rgba[0] = 0;  // the top-left pixel turns from white to black
  const OcrResult changed_words = ocr_page_sync(changed);
  EXPECT_EQ(RecognitionMemo::process_wide().counts().misses, after.misses + 1);
  EXPECT_EQ(changed_words, recognize_page_fresh(changed));
}

// A recognition asked to stop ends with Cancelled, both before it starts and
// while Tesseract reads the page, and leaves nothing in the memo: the page
// is read in full the next time.
TEST_F(TesseractEngineTest, AStoppedRecognitionIsCancelledAndNotRemembered) {
  const PageRaster page = render_unique(200.0f / 72.0f, 2);
  std::stop_source stop;
  stop.request_stop();
  const OcrResult queued = TesseractEngine().ocr_page_cancellable(page, stop.get_token()).get();
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), OcrError::cancelled());

  const std::size_t misses_before = RecognitionMemo::process_wide().counts().misses;
  const OcrResult under_way = ocr_page_sync_stoppable(page, stop.get_token());
  ASSERT_FALSE(under_way.has_value());
  EXPECT_EQ(under_way.error(), OcrError::cancelled());
  EXPECT_EQ(RecognitionMemo::process_wide().counts().misses, misses_before + 1);

  const OcrResult whole = ocr_page_sync(page);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->size(), kWords.size());
  EXPECT_EQ(RecognitionMemo::process_wide().counts().misses, misses_before + 2);
}

TEST_F(TesseractEngineTest, MissingLanguageDataIsEngineError) {
  const char* previous = std::getenv("TESSDATA_PREFIX");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TESSDATA_PREFIX", dir_.path().c_str(), 1);
  OcrResult result;
  // A fresh thread, so that its recognizer is initialised here.
  std::thread([&] { result = ocr_page_sync(PageRaster{std::vector<std::uint8_t>(16, 255), 2, 2, 2, 2}); }).join();
  if (saved) {
    ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
  } else {
    ::unsetenv("TESSDATA_PREFIX");
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, OcrError::Kind::EngineError);
  EXPECT_TRUE(result.error().message().starts_with("OCR engine error \u2014 Init: ")) << result.error().message();
}

TEST_F(TesseractEngineTest, RejectsShortBufferAndEmptyImage) {
  const TesseractEngine engine;
  OcrResult short_buffer =
      engine.ocr_page(PageRaster{std::vector<std::uint8_t>(10 * 10 * 4 - 1, 255), 10, 10, 10, 10}).get();
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error().message(),
            "OCR corrupted input \u2014 PNG encode for Vision: rgba buffer length mismatch: got 399 bytes, "
            "expected 10\u00D710\u00D74 = 400");

  OcrResult no_pixels = ocr_page_sync(PageRaster{{}, 0, 0, 10, 10});
  ASSERT_FALSE(no_pixels.has_value());
  EXPECT_EQ(no_pixels.error().kind, OcrError::Kind::CorruptedInput);
}

}  // namespace
}  // namespace quorvane
