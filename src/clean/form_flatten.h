// Flattening an interactive form: the text values of its fields are drawn
// into the page content in Helvetica, and the form and its widgets are
// removed. Works on the object level (qpdf); the user's file is only read.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf.h"

namespace quorvane {

// The resource name under which pages refer to the flattening font.
inline constexpr std::string_view kFlattenFontName = "F-QV-FlattenedHelv";

// Advance widths (1/1000 em) of standard Helvetica for WinAnsiEncoding codes
// 32 to 126, from the standard 14 fonts' AFM metrics.
inline constexpr std::array<std::uint16_t, 95> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,  // 112-126
};

// One field value to draw on a page.
struct BakeInstruction {
  std::string value;  // UTF-8, never empty
  QPDFObjGen page_id;
  std::array<float, 4> rect{};  // the widget's /Rect in array order
};

// Per page (ordered by object id), in field-walk order.
using BakeInstructions = std::map<QPDFObjGen, std::vector<BakeInstruction>>;

struct FlattenError {
  enum class Kind { Load, WalkFields, Serialise, StripAcroForm };
  Kind kind;
  std::string detail;

  std::string message() const;
};

// The bytes of the flattened copy of the PDF at `path`.
std::expected<std::vector<std::uint8_t>, FlattenError> flatten_form_in_place(const std::filesystem::path& path);

// The text of a PDF string's bytes: UTF-16 after a byte-order mark (big- or
// little-endian; surrogate units are dropped), otherwise UTF-8 with every
// invalid sequence replaced by U+FFFD.
std::string decode_pdf_string(std::string_view bytes);

// `bytes` with every ill-formed UTF-8 subpart replaced by U+FFFD.
using text::utf8_lossy;

// Registers `font` under kFlattenFontName in the /Font dictionary of
// `resources` (following a /Font reference, creating /Font when missing).
void ensure_font_entry_in_resources(QPDFObjectHandle resources, QPDFObjectHandle font);

// The field values to draw, gathered from the document's /AcroForm /Fields
// tree. Fails with a WalkFields error when the catalog or the form cannot be
// reached.
std::expected<BakeInstructions, FlattenError> collect_bake_instructions(QPDF& pdf);

}  // namespace quorvane
