/*
 * Builds a PageText from OCR words: each word with text becomes one text object whose characters
 * share equal-width slices of its box, and kept words are joined by a space. The word boxes and a
 * mean confidence come back with it.
 */
#include "ocr/adapter.h"

#include <algorithm>

namespace quorvane {
namespace {

// The word's box with its sides ordered; an axis with a NaN stays as given.
TextRect normalized_box(const OcrWord& word) {
  TextRect box{word.y0, word.x0, word.y1, word.x1};
  // Comparisons with a NaN are false, so an axis with a NaN is never swapped.
  if (word.x1 < word.x0) std::swap(box.left, box.right);
  if (word.y1 < word.y0) std::swap(box.bottom, box.top);
  return box;
}

// The byte ranges of the characters of a UTF-8 text.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> chars;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // A byte outside 0x80 to 0xBF starts a new character; an empty text gives no ranges.
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      chars.push_back(text.substr(begin, i - begin));
      begin = i;
    }
  }
  return chars;
}

}  // namespace

OcrAdapterResult page_text_from_ocr(std::span<const OcrWord> words) {
  OcrAdapterResult result;
  PageText& page = result.page;
  float confidence_sum = 0;
  std::uint64_t kept = 0;
  for (std::size_t position = 0; position < words.size(); ++position) {
    const OcrWord& word = words[position];
    if (word.text.empty()) continue;
    // Tested on the input position, not on `kept`, so every kept word except the first one given
    // gets a space before it. The space's default entries keep the char arrays in step with the
    // characters of `joined`.
    if (position != 0) {
      page.joined += ' ';
      page.char_bounds.emplace_back();
      page.char_object.emplace_back();
      page.char_in_object.emplace_back();
    }
    const TextRect box = normalized_box(word);
    const std::vector<std::string_view> chars = characters(word.text);
    float width = word.x1 - word.x0;
    if (!(width > 0)) width = 0;  // also a NaN width
    // Example: x0 100, x1 130 and "abc" give slices of 10, so 'b' spans [110, 120]. A reversed or
    // NaN width gives zero-width slices, all at x0.
    const float slice = width / static_cast<float>(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const float a = static_cast<float>(i) * slice + word.x0;
      const float b = a + slice;
      page.joined += chars[i];
      page.char_bounds.push_back(TextRect{box.bottom, std::min(a, b), box.top, std::max(a, b)});
      page.char_object.push_back(kept);
      page.char_in_object.push_back(i);
    }
    page.object_texts.push_back(word.text);
    page.object_page_index.push_back(kept);
    page.object_bounds.push_back(box);
    result.word_boxes.push_back(box);
    confidence_sum += word.confidence;
    ++kept;
  }
  // Divides by all words given, empty ones included, so dropped words lower the mean.
  if (!words.empty()) result.mean_confidence = confidence_sum / static_cast<float>(words.size());
  return result;
}

}  // namespace quorvane
