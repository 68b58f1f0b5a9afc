/*
 * Tests page_text_from_ocr, which turns OCR words (text, two corners, confidence) into a PageText
 * shaped like a text layer. Each non-empty word becomes one text object, words are joined by a
 * single space that has no box and no object, and each character gets an equal slice of its word's
 * box. The result also carries the normalised word boxes, which attach_ocr_rects indexes by
 * object, and the mean confidence. The first test runs the ordinary matcher on the result.
 */
#include "ocr/adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using Rect = std::optional<TextRect>;
using Index = std::optional<std::uint64_t>;

// TextRect lists bottom, left, top, right.
TextRect rect(float left, float bottom, float right, float top) { return TextRect{bottom, left, top, right}; }

TEST(PageTextFromOcr, TwoWordsBecomeTwoObjectsJoinedByABoxlessSpace) {
  // "Jane" spans 10 to 30, so its four characters get 5-point slices. The mean confidence is (0.9
  // + 0.5) / 2 = 0.7.
  const std::vector<OcrWord> words = {{"Jane", 10, 100, 30, 112, 0.9f}, {"Doe", 35, 100, 50, 112, 0.5f}};
  const OcrAdapterResult result = page_text_from_ocr(words);
  const PageText& page = result.page;

  EXPECT_EQ(page.joined, "Jane Doe");
  EXPECT_EQ(page.char_bounds, (std::vector<Rect>{rect(10, 100, 15, 112), rect(15, 100, 20, 112), rect(20, 100, 25, 112),
                                                 rect(25, 100, 30, 112), std::nullopt, rect(35, 100, 40, 112),
                                                 rect(40, 100, 45, 112), rect(45, 100, 50, 112)}));
  EXPECT_EQ(page.char_object, (std::vector<Index>{0, 0, 0, 0, std::nullopt, 1, 1, 1}));
  EXPECT_EQ(page.char_in_object, (std::vector<Index>{0, 1, 2, 3, std::nullopt, 0, 1, 2}));
  EXPECT_EQ(page.object_texts, (std::vector<std::string>{"Jane", "Doe"}));
  EXPECT_EQ(page.object_page_index, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(page.object_bounds, (std::vector<Rect>{rect(10, 100, 30, 112), rect(35, 100, 50, 112)}));
  EXPECT_EQ(result.word_boxes, (std::vector<TextRect>{rect(10, 100, 30, 112), rect(35, 100, 50, 112)}));
  EXPECT_FLOAT_EQ(result.mean_confidence, 0.7f);

  // The matcher works on the result as on a text layer.
  const std::vector<Match> matches = search(page, "jane doe", true);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].spans, (std::vector<MatchSpan>{{0, 0, 4}, {1, 0, 3}}));
  EXPECT_EQ(match_bounds_pt(page, matches[0]), (RectPt{10, 100, 50, 112}));
}

TEST(PageTextFromOcr, EmptyInputGivesAnEmptyPage) {
  const OcrAdapterResult result = page_text_from_ocr({});
  EXPECT_EQ(result.page, PageText{});
  EXPECT_TRUE(result.word_boxes.empty());
  // With no words the mean is 0 rather than a division by zero.
  EXPECT_EQ(result.mean_confidence, 0.0f);
}

TEST(PageTextFromOcr, ReversedCornersNormaliseTheBoxButCollapseTheSlices) {
  // The corners are given as x 50 then 30 and y 20 then 10. The box is sorted into 30..50 by
  // 10..20, but the slices are still cut from the first x, 50, so each slice has zero width.
  const std::vector<OcrWord> words = {{"ab", 50, 20, 30, 10, 1}};
  const OcrAdapterResult result = page_text_from_ocr(words);
  EXPECT_EQ(result.page.object_bounds, (std::vector<Rect>{rect(30, 10, 50, 20)}));
  EXPECT_EQ(result.word_boxes, (std::vector<TextRect>{rect(30, 10, 50, 20)}));
  EXPECT_EQ(result.page.char_bounds, (std::vector<Rect>{rect(50, 10, 50, 20), rect(50, 10, 50, 20)}));
}

TEST(PageTextFromOcr, NaNCornersAreNotSwapped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so left and right are not swapped. The y corners, 20 and 5,
  // are still sorted into bottom 5 and top 20.
  const std::vector<OcrWord> words = {{"ab", 10, 20, nan, 5, 1}};
  const OcrAdapterResult result = page_text_from_ocr(words);
  const TextRect box = result.word_boxes.at(0);
  EXPECT_EQ(box.left, 10);
  EXPECT_TRUE(std::isnan(box.right));
  EXPECT_EQ(box.bottom, 5);
  EXPECT_EQ(box.top, 20);
  // A NaN width gives slices of width 0 at x0.
  EXPECT_EQ(result.page.char_bounds, (std::vector<Rect>{rect(10, 5, 10, 20), rect(10, 5, 10, 20)}));
}

TEST(PageTextFromOcr, MultiByteWordsAreSlicedPerCharacter) {
  // «Zoë» is 3 characters in 4 bytes, «日本» 2 characters in 6 bytes.
  const std::vector<OcrWord> words = {{"Zo\u00EB", 0, 0, 30, 10, 1}, {"\u65E5\u672C", 40, 0, 60, 10, 1}};
  const OcrAdapterResult result = page_text_from_ocr(words);
  const PageText& page = result.page;
  EXPECT_EQ(page.joined, "Zo\u00EB \u65E5\u672C");
  ASSERT_EQ(page.char_bounds.size(), 6u);
  EXPECT_EQ(page.char_object.size(), 6u);
  EXPECT_EQ(page.char_in_object.size(), 6u);
  EXPECT_EQ(page.char_bounds[2], rect(20, 0, 30, 10));
  EXPECT_EQ(page.char_bounds[5], rect(50, 0, 60, 10));
  EXPECT_EQ(page.char_in_object, (std::vector<Index>{0, 1, 2, std::nullopt, 0, 1}));
}

TEST(PageTextFromOcr, EmptyWordsAreSkippedButCountInTheMean) {
  struct Case {
    std::vector<OcrWord> words;
    std::string joined;
    std::vector<Index> char_object;
    float mean;
  };
  // An empty word adds no characters, object or box, but still counts in the mean with confidence
  // 0. For example, (0 + 0.6) / 2 = 0.3 and (0.6 + 0 + 0.3) / 3 = 0.3. A space goes before every
  // non-empty word that is not the first in the list, which is why " a" starts with one.
  const std::vector<Case> cases = {
      // An empty first word: the next word is still preceded by a space.
      {{{"", 0, 0, 0, 0, 0.9f}, {"a", 0, 0, 1, 1, 0.6f}}, " a", {std::nullopt, 0}, 0.3f},
      {{{"a", 0, 0, 1, 1, 0.6f}, {"", 0, 0, 0, 0, 0.9f}, {"b", 2, 0, 3, 1, 0.3f}}, "a b", {0, std::nullopt, 1}, 0.3f},
      {{{"", 0, 0, 0, 0, 0.9f}}, "", {}, 0.0f},
  };
  for (const Case& c : cases) {
    const OcrAdapterResult result = page_text_from_ocr(c.words);
    EXPECT_EQ(result.page.joined, c.joined);
    EXPECT_EQ(result.page.char_object, c.char_object) << c.joined;
    EXPECT_FLOAT_EQ(result.mean_confidence, c.mean) << c.joined;
    EXPECT_EQ(result.word_boxes.size(), result.page.object_texts.size());
  }
}

}  // namespace
}  // namespace quorvane
