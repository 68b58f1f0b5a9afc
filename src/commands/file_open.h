// Opening a document for the user: the refusals, form handling (refuse, ask,
// or flatten into a temporary copy), the text-layer measures, the pages that
// need OCR and the first-page preview. No document stays open afterwards.
#pragma once

#include "core/json_util.h"
#include "ocr/ocr.h"
#include "ocr/recognition_memo.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "pdfium/render.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

inline constexpr std::uint64_t kMaxOpenFileBytes = 200ull * 1024 * 1024;
inline constexpr std::string_view kFlattenedFolderName = "quorvane-flattened";

struct OpenedPdf {
  std::string file_name;
  std::uint64_t page_count = 0;
  std::string first_page_png_base64;
  float width_pt = 0;
  float height_pt = 0;
  std::int32_t px_width = 0;
  std::int32_t px_height = 0;
  float scale = 0;
  // The preview's scale: `scale`, or less for a page too large for a
  // picture at `scale`.
  float scale_used = 0;
  float garbage_text_rate = 0;
  std::vector<std::uint32_t> ocr_pages_pending;
  std::vector<std::uint32_t> ocr_write_test_pages;
  float page0_hidden_ink_rate = 0;
  std::uint64_t page0_ocr_text_chars = 0;
  std::uint64_t page0_pdf_text_chars = 0;
  std::string ocr_diag_status;
  std::optional<std::string> flattened_path;
  // How page 0's space lies on its preview.
  PageGeometry geometry;

  bool operator==(const OpenedPdf&) const = default;
};

void to_json(Json& json, const OpenedPdf& opened);
std::expected<OpenedPdf, std::string> opened_pdf_from_json(const Json& json);

struct OpenError {
  enum class Kind { FillableForm, XfaForm, SignedForm, FlattenFailed, Message };
  Kind kind;
  // The detail of FlattenFailed, the text of Message; empty otherwise.
  std::string text;

  static OpenError fillable_form() { return {Kind::FillableForm, {}}; }
  static OpenError xfa_form() { return {Kind::XfaForm, {}}; }
  static OpenError signed_form() { return {Kind::SignedForm, {}}; }
  static OpenError flatten_failed(std::string detail) { return {Kind::FlattenFailed, std::move(detail)}; }
  static OpenError message(std::string text) { return {Kind::Message, std::move(text)}; }

  bool operator==(const OpenError&) const = default;
};

void to_json(Json& json, const OpenError& error);
std::expected<OpenError, std::string> open_error_from_json(const Json& json);

// Recognizes one page on the calling thread; ocr_page_sync in the program.
using PageRecognizer = std::function<OcrResult(const PageRaster&)>;

// The page-0 OCR probe: characters OCR finds on page 0, characters of its
// text layer, and the status line shown as `ocr_diag_status`.
struct Page0TextCounts {
  std::uint64_t ocr_chars = 0;
  std::uint64_t pdf_chars = 0;
  std::string status;
};

// Renders page 0 of the file at `path` at 150/72 and recognizes it; counts
// page 0's text layer in `document`. `marked` (the pages the OCR decision
// listed) is named in the status when not empty. With `memo`, where the
// recognizer's pages are remembered, a page 0 remembered for the file's bytes
// is not rendered, and one rendered is remembered for them.
Page0TextCounts compute_page0_text_char_counts(const std::filesystem::path& path, FPDF_DOCUMENT document,
                                               const std::vector<std::uint32_t>& marked,
                                               const PageRecognizer& recognize, RecognitionMemo* memo = nullptr);

// A document loaded from memory together with the bytes it reads from; the
// document is closed before the bytes are freed.
struct MemoryDocument {
  std::vector<std::uint8_t> bytes;
  pdfium::Document document;
};

// The flattened form of the file at `path`, loaded from memory; nothing is
// written yet, so a copy that the open then refuses never reaches the disk.
std::expected<MemoryDocument, OpenError> flatten_into_memory(const PdfiumHandle& pdfium,
                                                             const std::filesystem::path& path);

// Writes the flattened bytes to a new file
// <temp>/quorvane-flattened/{stem}.flat.{pid}-{n}.pdf, where n is unique to
// this open within the process; returns its path.
std::expected<std::filesystem::path, OpenError> write_flattened_copy(const std::filesystem::path& path,
                                                                     const std::vector<std::uint8_t>& bytes);

// Removes the flattened copy of the document on screen, for the end of the
// program. (Each successful open removes the copies before it.)
void remove_flattened_copies();

// The body of the open command. `scale` is the preview's scale (clamped).
// Once it succeeds, the flattened copies of earlier opens are removed; a
// refused open leaves them to the document still on screen. The page-0 probe
// recognizes with ocr_page_sync and keeps page 0 in its memo, so a scan's
// cross-check of that page renders nothing more.
std::expected<OpenedPdf, OpenError> open_pdf(const PdfiumHandle& pdfium, const std::filesystem::path& path,
                                             std::optional<bool> flatten_form, std::optional<bool> accept_signed_form,
                                             float scale);
// The same with another recognizer for the probe, and the memo where that
// recognizer's pages are remembered, if any.
std::expected<OpenedPdf, OpenError> open_pdf(const PdfiumHandle& pdfium, const std::filesystem::path& path,
                                             std::optional<bool> flatten_form, std::optional<bool> accept_signed_form,
                                             float scale, const PageRecognizer& recognize,
                                             RecognitionMemo* memo = nullptr);

}  // namespace quorvane
