// PDFium module instances of their own: each has its own memory, documents
// and fault state, so threads on different instances run PDFium at the same
// time. A thread's calls go to instance 0 unless it selects another.
#pragma once

#include <expected>
#include <string>

namespace quorvane::pdfium {

// An instance this program started; destroyed with the object. A document or
// other handle of it must be released before, while it is selected.
class Instance {
 public:
  // Starts a module and initialises PDFium in it. Fails when the library has
  // no instances besides instance 0 or cannot start another.
  static std::expected<Instance, std::string> create();

  Instance(Instance&& other) noexcept;
  Instance& operator=(Instance&& other) noexcept;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  int id() const { return id_; }

 private:
  explicit Instance(int id) : id_(id) {}
  int id_ = -1;
};

// Sends the calling thread's PDFium calls to `instance` for as long as it
// lives, then back to the instance selected before.
class InstanceSelection {
 public:
  explicit InstanceSelection(const Instance& instance);
  ~InstanceSelection();
  InstanceSelection(const InstanceSelection&) = delete;
  InstanceSelection& operator=(const InstanceSelection&) = delete;

 private:
  int previous_;
};

}  // namespace quorvane::pdfium
