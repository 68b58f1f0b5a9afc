// The recognizer on Tesseract 5 (LSTM engine, English).
#pragma once

#include "ocr/ocr.h"

namespace quorvane {

// Recognizes one page on the calling thread and returns its words line by
// line in reading order, each line's words from left to right. Every thread
// keeps its own Tesseract instance, so any number of threads may call this at
// once. The raster is left untouched. Never throws: an exception inside
// Tesseract gives EnginePanicked. A raster recognized before in this process
// (the same pixels, size and page geometry) is answered from the recognition
// memo with the words it gave then.
OcrResult ocr_page_sync(const PageRaster& raster);

// ocr_page_sync that ends early with Cancelled once `stop` is requested
// (Tesseract looks between words); a cancelled page is not remembered.
OcrResult ocr_page_sync_stoppable(const PageRaster& raster, std::stop_token stop);

// Recognition itself, past the memo: what a page costs the first time.
OcrResult recognize_page_fresh(const PageRaster& raster, std::stop_token stop = {});

// The application's OCR engine: ocr_page_sync on the blocking pool. Holds no
// state.
class TesseractEngine final : public OcrEngine {
 public:
  std::future<OcrResult> ocr_page(PageRaster raster) const override;
  std::future<OcrResult> ocr_page_cancellable(PageRaster raster, std::stop_token stop) const override;
  // RecognitionMemo::process_wide(), which ocr_page_sync answers from.
  RecognitionMemo* memo() const override;
};

}  // namespace quorvane
