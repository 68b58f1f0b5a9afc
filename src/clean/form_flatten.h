// Flattening an interactive form: the values of its fields are drawn into
// the page content as the fields show them (text in Helvetica, ticked boxes
// and values Helvetica cannot write by the widgets' own appearances), and
// the form and its widgets are removed. Works on the object level (qpdf);
// the user's file is only read.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf.h"

namespace quorvane {

// The resource name under which pages refer to the flattening font.
inline constexpr std::string_view kFlattenFontName = "F-QV-FlattenedHelv";

// Advance widths (1/1000 em) of standard Helvetica for WinAnsiEncoding codes
// 32 to 255, from the standard 14 fonts' AFM metrics; the codes WinAnsi
// leaves unused draw a bullet.
inline constexpr int kFirstFlattenCode = 32;
inline constexpr int kLastFlattenCode = 255;
inline constexpr std::array<std::uint16_t, kLastFlattenCode - kFirstFlattenCode + 1> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889,  667,  191,  333, 333,  389, 584, 278,  333, 278, 278,  // 32-47
    556,  556, 556, 556, 556, 556,  556,  556,  556, 556,  278, 278, 584,  584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667,  611,  778,  722, 278,  500, 667, 556,  833, 722, 778,  // 64-79
    667,  778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 278, 278,  278, 469, 556,  // 80-95
    333,  556, 556, 500, 556, 556,  278,  556,  556, 222,  222, 500, 222,  833, 556, 556,  // 96-111
    556,  556, 333, 500, 278, 556,  500,  722,  500, 500,  500, 334, 260,  334, 584, 350,  // 112-127
    556,  350, 222, 556, 333, 1000, 556,  556,  333, 1000, 667, 333, 1000, 350, 611, 350,  // 128-143
    350,  222, 222, 333, 333, 350,  556,  1000, 333, 1000, 500, 333, 944,  350, 500, 667,  // 144-159
    278,  333, 556, 556, 556, 556,  260,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 160-175
    400,  584, 333, 333, 333, 578,  537,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 176-191
    667,  667, 667, 667, 667, 667,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 192-207
    722,  722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 208-223
    556,  556, 556, 556, 556, 556,  889,  500,  556, 556,  556, 556, 278,  278, 278, 278,  // 224-239
    556,  556, 556, 556, 556, 556,  556,  584,  611, 556,  556, 556, 556,  500, 556, 500,  // 240-255
};

// How a text field lays its value out (from its /Ff flags).
enum class FieldLayout {
  single_line,  // one line, from the field's first corner
  multi_line,  // the value's lines, wrapped to the field's width, from its top
  comb,  // one character per cell of /MaxLen equal cells
};

// One field value to draw on a page.
struct BakeInstruction {
  std::string value;  // UTF-8; empty when `appearance` is drawn
  QPDFObjGen page_id;
  std::array<float, 4> rect{};  // the widget's /Rect in array order
  FieldLayout layout = FieldLayout::single_line;
  int comb_cells = 0;  // /MaxLen of a comb field
  // The widget whose own normal appearance is drawn instead of a value: a
  // check box or radio button that is on, or a value WinAnsi cannot write.
  std::optional<QPDFObjGen> appearance;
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
// little-endian; surrogate units are dropped), UTF-8 after its byte-order
// mark or when the bytes are valid UTF-8, otherwise PDFDocEncoding.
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
