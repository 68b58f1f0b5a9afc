// Read-only checks on a freshly loaded document: what kind of interactive
// form it carries, and whether it holds anything the redaction cannot make
// safe (embedded files, text drawn with fonts that give no Unicode).
#pragma once

#include "pdfium/fpdf_api.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether too many of the page's visible text objects carry no text, the
// rule check_compatibility applies to every page; `text_page` is the page's
// text page, null when PDFium cannot load it.
bool page_has_unreadable_text(FPDF_PAGE page, FPDF_TEXTPAGE text_page);

// check_compatibility from what its pages gave: `unreadable_pages` holds
// page_has_unreadable_text of each page in order, up to the first page PDFium
// cannot load.
std::optional<std::string> compatibility_refusal(FPDF_DOCUMENT document, const std::vector<bool>& unreadable_pages);

}  // namespace quorvane
