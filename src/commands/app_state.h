// The one piece of state the back-end keeps for the whole run: the PDF lock,
// the OCR engine and the OCR cancel flag. It holds no document.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "ocr/ocr.h"
#include "pdfium/pdfium_binding.h"

namespace quorvane {

inline constexpr const char* kPoisonedLockMessage = "poisoned lock: another task failed inside";

// A mutex over the bound PDFium handle. A holder that leaves by an exception
// (an unrecoverable internal error) poisons it for the rest of the run; every
// later lock then fails with kPoisonedLockMessage.
class PdfiumMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    PdfiumHandle& handle() { return owner_->handle_; }

   private:
    friend class PdfiumMutex;
    explicit Guard(PdfiumMutex& owner);
    PdfiumMutex* owner_;
    int exceptions_at_entry_;
  };

  explicit PdfiumMutex(PdfiumHandle handle) : handle_(handle) {}

  // Waits for the lock. Fails with kPoisonedLockMessage once poisoned.
  std::expected<Guard, std::string> lock();
  void poison() { poisoned_.store(true); }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  PdfiumHandle handle_;
};

struct AppState {
  AppState(PdfiumHandle handle, std::unique_ptr<OcrEngine> engine)
      : pdfium(handle), ocr_engine(std::move(engine)), ocr_cancel_flag(std::make_shared<std::atomic<bool>>(false)) {}

  PdfiumMutex pdfium;
  std::unique_ptr<OcrEngine> ocr_engine;
  std::shared_ptr<std::atomic<bool>> ocr_cancel_flag;
};

}  // namespace quorvane
