// The one piece of state the back-end keeps for the whole run: the PDF lock,
// the OCR engine, the OCR cancel flag and which document's caps the user
// lifted. It holds no document.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// The document for which the user lifted the caps of a detection run: every
// later run for it keeps them lifted (a word picked, a keyword changed, a
// rescan), so findings past the caps do not come and go, until another
// document is opened.
class LiftedCaps {
 public:
  void lift(const std::filesystem::path& document);
  bool lifted(const std::filesystem::path& document) const;
  // A document was opened.
  void forget();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> document_;
};

struct AppState {
  AppState(PdfiumHandle handle, std::unique_ptr<OcrEngine> engine)
      : pdfium(handle), ocr_engine(std::move(engine)), ocr_cancel_flag(std::make_shared<std::atomic<bool>>(false)) {}

  PdfiumMutex pdfium;
  std::unique_ptr<OcrEngine> ocr_engine;
  std::shared_ptr<std::atomic<bool>> ocr_cancel_flag;
  LiftedCaps lifted_caps;
};

}  // namespace quorvane
