/*
 * Opens PDFium documents and pages into owning handles and ties form-fill setup to their
 * lifetimes. load_document_with_forms builds on load_document and adds a FormEnvironment only when
 * the document reports a form type. FormPageScope brackets a page between the form's after-load
 * and before-close notifications.
 */
#include "pdfium/handles.h"

#include "core/errors.h"

namespace quorvane::pdfium {

FormEnvironment::FormEnvironment(FPDF_DOCUMENT document) : info_(std::make_unique<FPDF_FORMFILLINFO>()) {
  // The version is set before the init call reads the block; the block lives on the heap, so its
  // address stays fixed while the handle lives.
  info_->version = 1;
  handle_ = api().FPDFDOC_InitFormFillEnvironment(document, info_.get());
}

FormEnvironment::~FormEnvironment() {
  // A refused setup leaves handle_ null, so there is nothing to exit.
  if (handle_ != nullptr) api().FPDFDOC_ExitFormFillEnvironment(handle_);
}

FormPageScope::FormPageScope(FPDF_FORMHANDLE form, FPDF_PAGE page) : form_(form), page_(page) {
  if (form_ != nullptr && page_ != nullptr) api().FORM_OnAfterLoadPage(page_, form_);
}

FormPageScope::~FormPageScope() {
  if (form_ != nullptr && page_ != nullptr) api().FORM_OnBeforeClosePage(page_, form_);
}

std::expected<Document, std::string> load_document(const std::filesystem::path& path) {
  Document document(api().FPDF_LoadDocument(path.c_str(), nullptr));
  if (!document) return std::unexpected(last_error_text());
  return document;
}

std::expected<LoadedDocument, std::string> load_document_with_forms(const std::filesystem::path& path) {
  auto document = TRY(load_document(path));
  LoadedDocument loaded{std::move(document), nullptr};
  // A document without forms keeps a null form, and form_handle then yields nullptr.
  if (api().FPDF_GetFormType(loaded.get()) != FORMTYPE_NONE) {
    loaded.form = std::make_unique<FormEnvironment>(loaded.get());
  }
  return loaded;
}

std::expected<Page, std::string> load_page(FPDF_DOCUMENT document, int index) {
  Page page(api().FPDF_LoadPage(document, index));
  if (!page) return std::unexpected(failure_text("load", index));
  return page;
}

}  // namespace quorvane::pdfium
