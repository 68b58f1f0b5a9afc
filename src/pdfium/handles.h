// Owning wrappers for PDFium handles. Declare them in the order the handles
// are opened; C++ then releases them in reverse order on every path.
#pragma once

#include "pdfium/fpdf_api.h"
#include "pdfium/pdfium_binding.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvane::pdfium {

struct DocumentCloser {
  void operator()(FPDF_DOCUMENT document) const { api().FPDF_CloseDocument(document); }
};
struct PageCloser {
  void operator()(FPDF_PAGE page) const { api().FPDF_ClosePage(page); }
};
struct TextPageCloser {
  void operator()(FPDF_TEXTPAGE text_page) const { api().FPDFText_ClosePage(text_page); }
};
struct BitmapDestroyer {
  void operator()(FPDF_BITMAP bitmap) const { api().FPDFBitmap_Destroy(bitmap); }
};
struct AnnotationCloser {
  void operator()(FPDF_ANNOTATION annotation) const { api().FPDFPage_CloseAnnot(annotation); }
};
// For a page object created but not (or no longer) owned by a page.
struct PageObjectDestroyer {
  void operator()(FPDF_PAGEOBJECT object) const { api().FPDFPageObj_Destroy(object); }
};

using Document = std::unique_ptr<std::remove_pointer_t<FPDF_DOCUMENT>, DocumentCloser>;
using Page = std::unique_ptr<std::remove_pointer_t<FPDF_PAGE>, PageCloser>;
using TextPage = std::unique_ptr<std::remove_pointer_t<FPDF_TEXTPAGE>, TextPageCloser>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<FPDF_BITMAP>, BitmapDestroyer>;
using Annotation = std::unique_ptr<std::remove_pointer_t<FPDF_ANNOTATION>, AnnotationCloser>;
using OwnedPageObject = std::unique_ptr<std::remove_pointer_t<FPDF_PAGEOBJECT>, PageObjectDestroyer>;

// A form-fill environment with the info block PDFium keeps a pointer to.
class FormEnvironment {
 public:
  // Sets up the environment for `document`; an empty one when PDFium refuses.
  explicit FormEnvironment(FPDF_DOCUMENT document);
  ~FormEnvironment();
  FormEnvironment(const FormEnvironment&) = delete;
  FormEnvironment& operator=(const FormEnvironment&) = delete;

  FPDF_FORMHANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  std::unique_ptr<FPDF_FORMFILLINFO> info_;
  FPDF_FORMHANDLE handle_ = nullptr;
};

// Tells the form environment about a loaded page for as long as it lives;
// declare it after the page so it lets go of the page first.
class FormPageScope {
 public:
  FormPageScope(FPDF_FORMHANDLE form, FPDF_PAGE page);
  ~FormPageScope();
  FormPageScope(const FormPageScope&) = delete;
  FormPageScope& operator=(const FormPageScope&) = delete;

 private:
  FPDF_FORMHANDLE form_;
  FPDF_PAGE page_;
};

// A document with its form environment when it has forms (FPDF_GetFormType
// other than none); the environment goes before the document.
struct LoadedDocument {
  Document document;
  std::unique_ptr<FormEnvironment> form;

  FPDF_DOCUMENT get() const { return document.get(); }
  FPDF_FORMHANDLE form_handle() const { return form ? form->get() : nullptr; }
};

// Opens `path` (no password). The failure is PDFium's error description.
std::expected<Document, std::string> load_document(const std::filesystem::path& path);

// load_document plus the form environment.
std::expected<LoadedDocument, std::string> load_document_with_forms(const std::filesystem::path& path);

// Loads page `index`. The failure is failure_text of the load.
std::expected<Page, std::string> load_page(FPDF_DOCUMENT document, int index);

}  // namespace quorvane::pdfium
