/*
 * Wraps the host's extra PDFium instances. create asks the host for a new id, and the destructor
 * and move assignment destroy it. InstanceSelection switches the calling thread to an instance and
 * restores the previous one when it goes out of scope.
 */
#include "pdfium/instances.h"

#include "pdfium/pdfium_binding.h"

#include <utility>

namespace quorvane::pdfium {

std::expected<Instance, std::string> Instance::create() {
  const Api& pdf = api();
  if (pdf.QVHost_CreateInstance == nullptr) return std::unexpected("this PDFium library has a single instance");
  const int id = pdf.QVHost_CreateInstance();
  if (id < 0) return std::unexpected("PDFium couldn't start another instance");
  return Instance(id);
}

Instance::Instance(Instance&& other) noexcept : id_(std::exchange(other.id_, -1)) {}

Instance& Instance::operator=(Instance&& other) noexcept {
  if (this != &other) {
    // Only ids above 0 are destroyed; a moved-from object holds -1 and destroys nothing.
    if (id_ > 0) api().QVHost_DestroyInstance(id_);
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

Instance::~Instance() {
  if (id_ > 0) api().QVHost_DestroyInstance(id_);
}

InstanceSelection::InstanceSelection(const Instance& instance) : previous_(-1) {
  // For an id of 0 or less nothing is selected, so previous_ stays -1 and the destructor restores
  // nothing.
  if (instance.id() > 0) previous_ = api().QVHost_SelectInstance(instance.id());
}

InstanceSelection::~InstanceSelection() {
  if (previous_ >= 0) api().QVHost_SelectInstance(previous_);
}

}  // namespace quorvane::pdfium
