// Read-only checks on a freshly loaded document: what kind of interactive
// form it carries, and whether it holds anything the redaction cannot make
// safe (embedded files, text drawn with fonts that give no Unicode).
#pragma once

#include "pdfium/fpdf_api.h"
#include "pdfium/page_workers.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class AcroFormKind { None, Fillable, Signed, Xfa };

inline constexpr std::string_view kAttachmentsRefusal =
    "This PDF has embedded attachments (Word docs, images, or other files inside it). v1 doesn't redact "
    "attachment contents, so we'd rather refuse than ship a redacted file with the original data still "
    "inside. If you can re-export the PDF without attachments, try again with that.";
inline constexpr std::string_view kUnreadableFontRefusal =
    "This PDF uses a font with non-standard text encoding (no usable ToUnicode CMap). We can't reliably "
    "read the text under that font, so we'd rather refuse than silently miss redactions. Try a different "
    "export of the same document, or contact us if this happens often.";

// `form` is the document's form-fill environment, null when none could be
// made (the document then counts as having no form). Never fails.
AcroFormKind classify_acroform(FPDF_DOCUMENT document, FPDF_FORMHANDLE form);

// The refusal text, or nothing when the document may be opened. Never fails.
std::optional<std::string> check_compatibility(FPDF_DOCUMENT document);

// The same, with the pages read by the page readers; `source` is where a
// reader loads its own copy of `document` from.
std::optional<std::string> check_compatibility(FPDF_DOCUMENT document, const pdfium::DocumentSource& source);

}  // namespace quorvane
