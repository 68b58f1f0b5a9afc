/*
 * Checks the PDFium lock that AppState carries. A holder that leaves its scope by an exception
 * poisons the lock, and every later lock() then returns an error, while a normal release leaves it
 * usable. Four threads taking the lock in turn never overlap. NoOcr gives AppState an engine that
 * recognizes nothing.
 */
#include "commands/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorvane {
namespace {

class NoOcr : public OcrEngine {
 public:
  std::future<OcrResult> ocr_page(PageRaster) const override {
    std::promise<OcrResult> done;
    done.set_value(std::vector<OcrWord>{});
    return done.get_future();
  }
};

TEST(PdfiumMutex, AHolderLeavingByAnExceptionPoisonsItForGood) {
  AppState state(PdfiumHandle{}, std::make_unique<NoOcr>());
  {
    auto guard = state.pdfium.lock();
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(state.pdfium.is_poisoned());
  try {
    auto guard = state.pdfium.lock();
    throw std::runtime_error("internal error");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.pdfium.is_poisoned());
  // Two tries show that a refused lock does not clear the poisoning.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = state.pdfium.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
}

TEST(PdfiumMutex, SerialisesHolders) {
  AppState state(PdfiumHandle{}, std::make_unique<NoOcr>());
  int inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto guard = state.pdfium.lock();
        // most holds the highest number of holders seen at once; 1 means no two ever overlapped.
        most = std::max(most, ++inside);
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(state.ocr_cancel_flag->load());
}

}  // namespace
}  // namespace quorvane
