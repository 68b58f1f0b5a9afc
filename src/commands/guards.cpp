#include "commands/guards.h"

#include "pdfium/handles.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace quorvane {
namespace {

constexpr std::uint64_t kMaxEmptyTextObjects = 4;
constexpr float kMaxEmptyTextShare = 0.3f;

bool is_form_widget(FPDF_FORMHANDLE form, FPDF_ANNOTATION annotation) {
  const auto& pdf = pdfium::api();
  const FPDF_ANNOTATION_SUBTYPE subtype = pdf.FPDFAnnot_GetSubtype(annotation);
  if (subtype != FPDF_ANNOT_WIDGET && subtype != FPDF_ANNOT_XFAWIDGET) return false;
  return pdf.FPDFAnnot_GetFormFieldType(form, annotation) != -1;
}

// Whether any page, up to the first one PDFium cannot load, has a widget
// bound to a form field.
bool has_bound_widget(FPDF_DOCUMENT document, FPDF_FORMHANDLE form) {
  const auto& pdf = pdfium::api();
  const int page_count = pdf.FPDF_GetPageCount(document);
  for (int index = 0; index < page_count; ++index) {
    pdfium::Page page(pdf.FPDF_LoadPage(document, index));
    if (!page) return false;
    const int annotation_count = pdf.FPDFPage_GetAnnotCount(page.get());
    for (int a = 0; a < annotation_count; ++a) {
      pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page.get(), a));
      if (!annotation) break;
      if (is_form_widget(form, annotation.get())) return true;
    }
  }
  return false;
}

bool text_object_is_empty(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE text_page) {
  if (text_page == nullptr) return true;
  // The length includes the terminating NUL, so 2 bytes or fewer is no text.
  const unsigned long length = pdfium::api().FPDFTextObj_GetText(object, text_page, nullptr, 0);
  return length <= 2;
}

// What the text page reads: the text objects that own a character whose
// code is not 0, and the fonts of those objects, whose encoding gives
// Unicode; one pass over the characters.
struct ReadText {
  std::unordered_set<FPDF_PAGEOBJECT> objects;
  std::unordered_set<FPDF_FONT> fonts;
};

ReadText read_text(FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  ReadText read;
  if (text_page == nullptr) return read;
  const int chars = pdf.FPDFText_CountChars(text_page);
  for (int index = 0; index < chars; ++index) {
    if (pdf.FPDFText_GetUnicode(text_page, index) == 0) continue;
    FPDF_PAGEOBJECT owner = pdf.FPDFText_GetTextObject(text_page, index);
    if (owner == nullptr || !read.objects.insert(owner).second) continue;
    if (FPDF_FONT font = pdf.FPDFTextObj_GetFont(owner)) read.fonts.insert(font);
  }
  return read;
}

bool too_many_empty(std::uint64_t empty, std::uint64_t visible) {
  return empty > kMaxEmptyTextObjects && visible != 0 &&
         static_cast<float>(empty) / static_cast<float>(visible) > kMaxEmptyTextShare;
}

// The page's text objects that are drawn visibly with a size.
std::vector<FPDF_PAGEOBJECT> visible_text_objects(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  const int object_count = pdf.FPDFPage_CountObjects(page);
  std::vector<FPDF_PAGEOBJECT> visible;
  for (int index = 0; index < object_count; ++index) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, index);
    if (object == nullptr) continue;
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!pdf.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) continue;
    if (!(right - left > 0) || !(top - bottom > 0)) continue;
    if (pdf.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT) continue;
    const int mode = pdf.FPDFTextObj_GetTextRenderMode(object);
    if (mode == FPDF_TEXTRENDERMODE_INVISIBLE || mode == FPDF_TEXTRENDERMODE_CLIP) continue;
    visible.push_back(object);
  }
  return visible;
}

// Whether too many of `visible` carry no text in a font that gives none.
// An object without text whose font reads elsewhere on the page is drawn
// over another (a heading drawn twice for a bold look, which the text page
// keeps once), not unreadable. Reading an object's text scans the whole text
// page, so stop as soon as the remaining objects cannot change the outcome,
// and skip the objects that draw a character with a code: their text holds
// at least that one.
bool too_many_without_text(const std::vector<FPDF_PAGEOBJECT>& visible, FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  const ReadText read = read_text(text_page);
  std::uint64_t empty = 0;
  std::uint64_t remaining = visible.size();
  for (FPDF_PAGEOBJECT object : visible) {
    --remaining;
    if (!read.objects.contains(object) && !read.fonts.contains(pdf.FPDFTextObj_GetFont(object)) &&
        text_object_is_empty(object, text_page)) {
      ++empty;
    }
    if (too_many_empty(empty, visible.size())) return true;
    if (!too_many_empty(empty + remaining, visible.size())) return false;
  }
  return false;
}

// page_has_unreadable_text, loading the text page only when the count of
// visible objects leaves the question open.
bool page_has_unreadable_text(FPDF_PAGE page) {
  const std::vector<FPDF_PAGEOBJECT> visible = visible_text_objects(page);
  if (!too_many_empty(visible.size(), visible.size())) return false;
  const pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page));
  return too_many_without_text(visible, text_page.get());
}

}  // namespace

AcroFormKind classify_acroform(FPDF_DOCUMENT document, FPDF_FORMHANDLE form) {
  const auto& pdf = pdfium::api();
  if (form == nullptr) return AcroFormKind::None;
  switch (pdf.FPDF_GetFormType(document)) {
    case FORMTYPE_NONE:
      return AcroFormKind::None;
    case FORMTYPE_XFA_FULL:
      return AcroFormKind::Xfa;
    default:
      break;
  }
  if (static_cast<std::uint16_t>(pdf.FPDF_GetSignatureCount(document)) != 0) return AcroFormKind::Signed;
  return has_bound_widget(document, form) ? AcroFormKind::Fillable : AcroFormKind::None;
}

bool page_has_unreadable_text(FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
  const std::vector<FPDF_PAGEOBJECT> visible = visible_text_objects(page);
  return too_many_empty(visible.size(), visible.size()) && too_many_without_text(visible, text_page);
}

std::optional<std::string> compatibility_refusal(FPDF_DOCUMENT document, const std::vector<bool>& unreadable_pages) {
  if (static_cast<std::uint16_t>(pdfium::api().FPDFDoc_GetAttachmentCount(document)) != 0) {
    return std::string(kAttachmentsRefusal);
  }
  for (bool unreadable : unreadable_pages) {
    if (unreadable) return std::string(kUnreadableFontRefusal);
  }
  return std::nullopt;
}

std::optional<std::string> check_compatibility(FPDF_DOCUMENT document) {
  const auto& pdf = pdfium::api();
  if (auto refusal = compatibility_refusal(document, {})) return refusal;  // before any page is read
  const int page_count = pdf.FPDF_GetPageCount(document);
  for (int index = 0; index < page_count; ++index) {
    pdfium::Page page(pdf.FPDF_LoadPage(document, index));
    if (!page) break;
    if (page_has_unreadable_text(page.get())) return std::string(kUnreadableFontRefusal);
  }
  return std::nullopt;
}

}  // namespace quorvane
