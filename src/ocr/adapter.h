// Turns the words recognized on one page into the page-text model, so that
// the matcher and the detection rules work on a scanned page as on a page
// with a text layer.
#pragma once

#include "ocr/ocr.h"
#include "pdfium/matcher.h"

#include <span>
#include <vector>

namespace quorvane {

struct OcrAdapterResult {
  // Text object k is the k-th kept word.
  PageText page;
  // Entry k is the bounds of text object k.
  std::vector<TextRect> word_boxes;
  // The kept words' confidences summed, divided by the number of all words
  // given: the page's OCR recall.
  float mean_confidence = 0;
};

// Each word with text becomes one text object; its characters share its box
// in equal-width slices, and neighbouring words are joined by one space that
// has no box and no object. Never fails.
OcrAdapterResult page_text_from_ocr(std::span<const OcrWord> words);

}  // namespace quorvane
