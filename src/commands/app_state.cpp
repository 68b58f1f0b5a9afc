#include "commands/app_state.h"

namespace quorvane {

PdfiumMutex::Guard::Guard(PdfiumMutex& owner) : owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

PdfiumMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), exceptions_at_entry_(other.exceptions_at_entry_) {
  other.owner_ = nullptr;
}

PdfiumMutex::Guard::~Guard() {
  if (owner_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poison();
  owner_->mutex_.unlock();
}

std::expected<PdfiumMutex::Guard, std::string> PdfiumMutex::lock() {
  if (is_poisoned()) return std::unexpected(std::string(kPoisonedLockMessage));
  mutex_.lock();
  if (is_poisoned()) {
    mutex_.unlock();
    return std::unexpected(std::string(kPoisonedLockMessage));
  }
  return Guard(*this);
}

}  // namespace quorvane
