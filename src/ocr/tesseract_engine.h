// The recognizer on Tesseract 5 (LSTM engine, English).
#pragma once

#include "ocr/ocr.h"

namespace quorvane {

// Recognizes one page on the calling thread and returns its words line by
// line in reading order, each line's words from left to right. Every thread
// keeps its own Tesseract instance, so any number of threads may call this at
// once. The raster is left untouched. Never throws: an exception inside
// Tesseract gives EnginePanicked.
OcrResult ocr_page_sync(const PageRaster& raster);

// The application's OCR engine: ocr_page_sync on the blocking pool. Holds no
// state.
class TesseractEngine final : public OcrEngine {
 public:
  std::future<OcrResult> ocr_page(PageRaster raster) const override;
};

}  // namespace quorvane
