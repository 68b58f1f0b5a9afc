#include "ocr/ocr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quorvane {
namespace {

// A recognized line whose box for a range is derived from the range itself
// (x = start / 100, width = length / 100), so every word's box tells which
// range was asked for. Ranges listed in `missing` have no box.
class FakeLine final : public RecognizedLine {
 public:
  explicit FakeLine(std::string text, float confidence = 0.5f,
                    std::vector<std::pair<std::size_t, std::size_t>> missing = {})
      : text_(std::move(text)), confidence_(confidence), missing_(std::move(missing)) {}

  const std::string& text() const override { return text_; }
  float confidence() const override { return confidence_; }
  std::optional<NormalizedBox> box_for_range(std::size_t start, std::size_t length) const override {
    for (const auto& range : missing_) {
      if (range == std::pair(start, length)) return std::nullopt;
    }
    return NormalizedBox{start / 100.0, 0.5, length / 100.0, 0.25};
  }

 private:
  std::string text_;
  float confidence_;
  std::vector<std::pair<std::size_t, std::size_t>> missing_;
};

// A word with the range its box was asked for (start, length in UTF-16 units).
struct WordAndRange {
  std::string text;
  std::size_t start;
  std::size_t length;
  bool operator==(const WordAndRange&) const = default;
};

void PrintTo(const WordAndRange& w, std::ostream* out) {
  *out << "{\"" << w.text << "\", " << w.start << ", " << w.length << "}";
}

// Runs the splitter on a 100 × 100 pt page, where x0 = start and x1 - x0 = length.
std::vector<WordAndRange> split(const std::string& text) {
  std::vector<OcrWord> words;
  push_line_words(FakeLine(text), words, 100, 100);
  std::vector<WordAndRange> out;
  for (const OcrWord& w : words) {
    out.push_back({w.text, static_cast<std::size_t>(w.x0 + 0.5f), static_cast<std::size_t>(w.x1 - w.x0 + 0.5f)});
  }
  return out;
}

TEST(OcrLineWords, SplitsTrimsAndKeepsTheUntrimmedRange) {
  struct Case {
    std::string line;
    std::vector<WordAndRange> words;
  };
  const std::vector<Case> cases = {
      // The box of "555" is that of "(555)", the box of "now" that of "now.".
      {"Call (555) 123-4567, now.", {{"Call", 0, 4}, {"555", 5, 5}, {"123-4567", 11, 9}, {"now", 21, 4}}},
      {"e-mail: jane@example.com", {{"e-mail", 0, 7}, {"jane@example.com", 8, 16}}},
      {"'quoted' \u2018single\u2019 \u201Cdouble\u201D", {{"quoted", 0, 8}, {"single", 9, 8}, {"double", 18, 8}}},
      // Number sign, plus, dollar, percent, at sign, tilde... are kept.
      {"#42 +1 $5 50% @home ~x <a> =b ^c _d &e",
       {{"#42", 0, 3},
        {"+1", 4, 2},
        {"$5", 7, 2},
        {"50%", 10, 3},
        {"@home", 14, 5},
        {"~x", 20, 2},
        {"<a>", 23, 3},
        {"=b", 27, 2},
        {"^c", 30, 2},
        {"_d", 33, 2},
        {"&e", 36, 2}}},
      // Trimming repeats from both ends but never touches the inside.
      {"([{\"x--y\"}]) ...a/b... \\|`w`|/", {{"x--y", 0, 12}, {"a/b", 13, 9}, {"w", 23, 7}}},
      // Two spaces: no empty word, the second word starts after both.
      {"a  b", {{"a", 0, 1}, {"b", 3, 1}}},
      // Other white space separates words too; leading and trailing white space yields nothing.
      {"\t x\u00A0y\u3000z\u2028w\u0085v ", {{"x", 2, 1}, {"y", 4, 1}, {"z", 6, 1}, {"w", 8, 1}, {"v", 10, 1}}},
      // U+200B is not white space: it stays inside the word.
      {"a\u200Bb", {{"a\u200Bb", 0, 3}}},
      // A character above U+FFFF counts two units before the next word.
      {"\U0001F600 word", {{"word", 3, 4}}},
      {"x\U0001F600y z", {{"x\U0001F600y", 0, 4}, {"z", 5, 1}}},
      // Letters and numbers beyond ASCII keep a word: Alphabetic, Nd, Nl, No.
      {"\u00E9 \u0663 \u216B \u00BD \u00A7", {{"\u00E9", 0, 1}, {"\u0663", 2, 1}, {"\u216B", 4, 1}, {"\u00BD", 6, 1}}},
      // Lines of punctuation alone yield no word.
      {"- \u2013 \u2014 . ... \" \u201C\u201D -- ?! ()", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.line), c.words) << c.line;
  }
}

TEST(OcrLineWords, BoxIsScaledToPointsWithLowerLeftOrigin) {
  class OneBox final : public RecognizedLine {
   public:
    const std::string& text() const override { return text_; }
    float confidence() const override { return 0.75f; }
    std::optional<NormalizedBox> box_for_range(std::size_t, std::size_t) const override {
      return NormalizedBox{0.25, 0.125, 0.5, 0.25};
    }

   private:
    std::string text_ = "word";
  };
  std::vector<OcrWord> words;
  push_line_words(OneBox(), words, 600, 800);
  EXPECT_EQ(words, (std::vector<OcrWord>{{"word", 150, 100, 450, 300, 0.75f}}));
}

TEST(OcrLineWords, WordWithoutBoxIsKeptWithZeroBox) {
  std::vector<OcrWord> words;
  push_line_words(FakeLine("ab cd", 0.25f, {{3, 2}}), words, 100, 100);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1], (OcrWord{"cd", 0, 0, 0, 0, 0.25f}));
  EXPECT_GT(words[0].x1, 0);
}

TEST(OcrLineWords, EveryWordCarriesItsLineConfidence) {
  std::vector<OcrWord> words;
  push_line_words(FakeLine("one two", 0.9f), words, 100, 100);
  push_line_words(FakeLine("three", 0.4f), words, 100, 100);
  std::vector<float> confidences;
  for (const OcrWord& w : words) confidences.push_back(w.confidence);
  EXPECT_EQ(confidences, (std::vector<float>{0.9f, 0.9f, 0.4f}));
}

TEST(OcrLineWords, PushWordBoxDropsWordsWithoutLetterOrDigit) {
  std::vector<OcrWord> words;
  const FakeLine line("unused");
  push_word_box(line, "\u2014!?", 0, 3, words, 100, 100, 1);
  push_word_box(line, "\u00A7\u00B6", 0, 2, words, 100, 100, 1);
  EXPECT_TRUE(words.empty());
  push_word_box(line, "(x)", 7, 3, words, 100, 100, 1);
  EXPECT_EQ(words, (std::vector<OcrWord>{{"x", 7, 50, 10, 75, 1}}));
}

TEST(OcrError, DisplayTexts) {
  EXPECT_EQ(OcrError::corrupted_input("bad").message(), "OCR corrupted input \u2014 bad");
  EXPECT_EQ(OcrError::out_of_memory().message(), "OCR ran out of memory");
  EXPECT_EQ(OcrError::engine_error("init").message(), "OCR engine error \u2014 init");
  EXPECT_EQ(OcrError::engine_panicked().message(), "OCR engine panicked");
  EXPECT_EQ(OcrError::cancelled().message(), "OCR cancelled");
}

TEST(OcrRasterCheck, BufferMustHoldWidthTimesHeightTimesFour) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    std::size_t bytes;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {10, 10, 400, std::nullopt},
      {10, 10, 401, std::nullopt},
      {0, 0, 0, std::nullopt},
      {10, 10, 399, "rgba buffer length mismatch: got 399 bytes, expected 10\u00D710\u00D74 = 400"},
      {10, 10, 0, "rgba buffer length mismatch: got 0 bytes, expected 10\u00D710\u00D74 = 400"},
      // Negative sizes are huge unsigned ones; the text still shows them signed.
      {-2, 3, 64, "rgba buffer length mismatch: got 64 bytes, expected -2\u00D73\u00D74 = 18446744073709551592"},
      // The size overflows 64 bits.
      {-1, -1, 16, "rgba buffer length mismatch: got 16 bytes, expected -1\u00D7-1\u00D74 = 4"},
  };
  for (const Case& c : cases) {
    PageRaster raster;
    raster.rgba.assign(c.bytes, 0);
    raster.px_width = c.width;
    raster.px_height = c.height;
    EXPECT_EQ(rgba_length_error(raster), c.error) << c.width << "x" << c.height << " " << c.bytes;
  }
}

TEST(OcrBlockingPool, ReturnsResultsAndTurnsExceptionsIntoPanics) {
  std::vector<std::future<OcrResult>> futures;
  for (int i = 0; i < 32; ++i) {
    futures.push_back(run_on_blocking_pool([i]() -> OcrResult {
      if (i % 4 == 3) throw std::runtime_error("boom");
      return std::vector<OcrWord>{OcrWord{std::to_string(i), 0, 0, 0, 0, 1}};
    }));
  }
  for (int i = 0; i < 32; ++i) {
    OcrResult result = futures[static_cast<std::size_t>(i)].get();
    if (i % 4 == 3) {
      EXPECT_EQ(result, std::unexpected(OcrError::engine_panicked()));
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->at(0).text, std::to_string(i));
    }
  }
}

TEST(OcrBlockingPool, RunsOffTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere = false;
  run_on_blocking_pool([&]() -> OcrResult {
    elsewhere = std::this_thread::get_id() != caller;
    return std::vector<OcrWord>{};
  }).get();
  EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace quorvane
