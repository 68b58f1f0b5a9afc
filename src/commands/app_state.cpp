/*
 * Implements the poisoning PDFium lock and the record of lifted caps. A Guard notes the
 * uncaught-exception count when made; on destruction it poisons its owner if a newer exception is
 * unwinding, then unlocks.
 */
#include "commands/app_state.h"

namespace quorvane {

PdfiumMutex::Guard::Guard(PdfiumMutex& owner) : owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

PdfiumMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), exceptions_at_entry_(other.exceptions_at_entry_) {
  // A moved-from guard owns nothing, so its destructor returns early and the mutex is unlocked
  // only once.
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
  // Checked again after waiting, as the previous holder may have poisoned it meanwhile.
  if (is_poisoned()) {
    mutex_.unlock();
    return std::unexpected(std::string(kPoisonedLockMessage));
  }
  return Guard(*this);
}

void LiftedCaps::lift(const std::filesystem::path& document) {
  std::lock_guard lock(mutex_);
  document_ = document;
}

bool LiftedCaps::lifted(const std::filesystem::path& document) const {
  std::lock_guard lock(mutex_);
  return document_ == document;
}

void LiftedCaps::forget() {
  std::lock_guard lock(mutex_);
  document_.reset();
}

}  // namespace quorvane
