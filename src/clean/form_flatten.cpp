#include "clean/form_flatten.h"

#include "core/errors.h"
#include "core/files.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <optional>
#include <set>

#include "text/utf.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string kFontKey = "/" + std::string(kFlattenFontName);
constexpr int kFirstWidthCode = 32;
constexpr int kLastWidthCode = 126;
constexpr float kFontSize = 12.0f;
constexpr float kTextInset = 2.0f;

FlattenError walk_error(std::string detail) { return {FlattenError::Kind::WalkFields, std::move(detail)}; }
FlattenError strip_error(std::string detail) { return {FlattenError::Kind::StripAcroForm, std::move(detail)}; }

// The text after the byte-order mark; surrogate units are dropped, paired or not.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  for (const char16_t unit : text::utf16_units(bytes.substr(2), big_endian)) {
    if (unit < 0xD800 || unit > 0xDFFF) text::append_utf8(out, unit);
  }
  return out;
}

// The value as the bytes of a literal string: one byte per character below
// 256 (WinAnsi shares Latin-1 there), "?" for every other character.
std::string latin1_literal(std::string_view utf8) {
  std::string out = "(";
  for (const text::Utf8Char& c : text::decode_utf8(utf8)) {
    const char32_t code = c.code > 0xFF ? U'?' : c.code;  // U+FFFD for ill-formed bytes too
    switch (code) {
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;  // a bare CR would be read back as a line feed
      default:
        out += static_cast<char>(code);
    }
  }
  out += ")";
  return out;
}

float rect_number(QPDFObjectHandle item) {
  if (item.isInteger()) return static_cast<float>(item.getIntValue());
  if (item.isReal()) return static_cast<float>(item.getNumericValue());
  return 0;
}

// /Root of the trailer as a reference, resolved to the catalog dictionary.
struct CatalogDetails {
  const char* missing_root;
  const char* root_not_reference;
  const char* not_dictionary;
};

std::expected<QPDFObjectHandle, std::string> find_catalog(QPDF& pdf, const CatalogDetails& details) {
  QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
  if (root.isNull() && !root.isIndirect()) {
    return std::unexpected(std::string(details.missing_root) + "the trailer has no /Root entry");
  }
  if (!root.isIndirect()) {
    return std::unexpected(std::string(details.root_not_reference) + "/Root is a " + root.getTypeName() +
                           ", not a reference");
  }
  QPDFObjectHandle catalog = pdf.getObject(root.getObjGen());
  if (!catalog.isDictionary()) {
    return std::unexpected(std::string(details.not_dictionary) + "object " + root.getObjGen().unparse(' ') + " is a " +
                           catalog.getTypeName() + ", not a dictionary");
  }
  return catalog;
}

constexpr CatalogDetails kWalkCatalog{"trailer.Root: ", "Root.as_reference: ", "get catalog: "};
constexpr CatalogDetails kStripCatalog{"trailer.get(Root): ", "Root.as_reference: ", "get_dictionary_mut(catalog): "};

// The entry `key` of the field or, when it has none, of the nearest field up
// its /Parent chain: /FT, /Ff, /V and /DA are inherited, and a widget that
// is the kid of its field usually holds none of them itself.
QPDFObjectHandle inherited_field_entry(QPDFObjectHandle field, const std::string& key) {
  std::set<QPDFObjGen> seen;
  for (QPDFObjectHandle node = field; node.isDictionary(); node = node.getKey("/Parent")) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    if (node.hasKey(key)) return node.getKey(key);
  }
  return QPDFObjectHandle::newNull();
}

bool is_widget(QPDFObjectHandle object) {
  return object.isDictionary() && object.getKey("/Subtype").isNameAndEquals("/Widget");
}

std::optional<BakeInstruction> bake_instruction_for(QPDFObjectHandle field) {
  if (!is_widget(field)) return std::nullopt;
  if (inherited_field_entry(field, "/FT").isNameAndEquals("/Btn")) return std::nullopt;
  QPDFObjectHandle value = inherited_field_entry(field, "/V");
  if (!value.isString()) return std::nullopt;
  std::string text = decode_pdf_string(value.getStringValue());
  if (text.empty()) return std::nullopt;
  QPDFObjectHandle rect = field.getKey("/Rect");
  if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  QPDFObjectHandle page = field.getKey("/P");
  if (!page.isIndirect()) return std::nullopt;
  BakeInstruction instruction{.value = std::move(text), .page_id = page.getObjGen()};
  for (int i = 0; i < 4; ++i) instruction.rect[static_cast<size_t>(i)] = rect_number(rect.getArrayItem(i));
  return instruction;
}

QPDFObjectHandle make_font(QPDF& pdf) {
  QPDFObjectHandle widths = QPDFObjectHandle::newArray();
  for (std::uint16_t width : kHelveticaWidths) widths.appendItem(QPDFObjectHandle::newInteger(width));
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
  font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(kFirstWidthCode));
  font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(kLastWidthCode));
  font.replaceKey("/Widths", widths);
  return pdf.makeIndirectObject(font);
}

// The page's own /Resources, or else the one it inherits through /Parent.
QPDFObjectHandle inherited_resources(QPDFObjectHandle page) {
  std::set<QPDFObjGen> seen;
  for (QPDFObjectHandle node = page.getKey("/Parent"); node.isDictionary(); node = node.getKey("/Parent")) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle resources = node.getKey("/Resources");
    if (resources.isDictionary()) return resources;
  }
  return QPDFObjectHandle::newNull();
}

bool has_font_entry(QPDFObjectHandle resources) {
  if (!resources.isDictionary()) return false;
  QPDFObjectHandle fonts = resources.getKey("/Font");
  return fonts.isDictionary() && fonts.hasKey(kFontKey);
}

void register_font(QPDF& pdf, QPDFObjectHandle page) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (has_font_entry(resources)) return;
  QPDFObjectHandle font = make_font(pdf);
  if (resources.isDictionary()) {
    ensure_font_entry_in_resources(resources, font);
  } else if (!resources.isIndirect()) {
    // A page without resources of its own draws with the inherited ones; a
    // copy of those keeps its existing content intact.
    QPDFObjectHandle inherited = inherited_resources(page);
    QPDFObjectHandle fresh = inherited.isDictionary() ? inherited.shallowCopy() : QPDFObjectHandle::newDictionary();
    ensure_font_entry_in_resources(fresh, font);
    page.replaceKey("/Resources", fresh);
  }
}

std::string page_operations(const std::vector<BakeInstruction>& instructions) {
  // The leading Q closes the q put before the page's own content, so the
  // values are drawn in the page's default coordinate system.
  std::string content = "Q\nq\n0 g\n";
  for (const BakeInstruction& instruction : instructions) {
    content += "BT\n/";
    content += kFlattenFontName;
    content += ' ' + pdf_number(kFontSize) + " Tf\n0 g\n";
    content +=
        pdf_number(instruction.rect[0] + kTextInset) + ' ' + pdf_number(instruction.rect[1] + kTextInset) + " Td\n";
    content += latin1_literal(instruction.value) + " Tj\nET\n";
  }
  content += "Q\n";
  return content;
}

std::expected<void, FlattenError> bake_page(QPDF& pdf, QPDFObjGen page_id,
                                            const std::vector<BakeInstruction>& instructions) {
  QPDFObjectHandle page = pdf.getObject(page_id);
  if (!page.isDictionary()) {
    return std::unexpected(walk_error("get page dict: object " + page_id.unparse(' ') + " is a " + page.getTypeName() +
                                      ", not a dictionary"));
  }
  try {
    register_font(pdf, page);
  } catch (const std::exception& e) {
    return std::unexpected(walk_error(std::string("get Resources mut: ") + e.what()));
  }
  try {
    QPDFPageObjectHelper helper(page);
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, page_operations(instructions)), false);
  } catch (const std::exception& e) {
    return std::unexpected(walk_error(std::string("add_to_page_content: ") + e.what()));
  }
  return {};
}

// Every leaf of the page tree, in page order; cycles and repeated nodes are cut.
std::vector<QPDFObjectHandle> page_tree_pages(QPDFObjectHandle catalog) {
  std::vector<QPDFObjectHandle> pages;
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> stack{catalog.getKey("/Pages")};
  while (!stack.empty()) {
    QPDFObjectHandle node = stack.back();
    stack.pop_back();
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
      for (int i = kids.getArrayNItems() - 1; i >= 0; --i) stack.push_back(kids.getArrayItem(i));
    } else if (!node.getKey("/Type").isNameAndEquals("/Pages")) {
      pages.push_back(node);
    }
  }
  return pages;
}

void drop_widget_annotations(QPDF& pdf, QPDFObjectHandle page) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
  QPDFObjectHandle kept = QPDFObjectHandle::newArray();
  for (QPDFObjectHandle item : annots.getArrayAsVector()) {
    if (!is_widget(item)) kept.appendItem(item);
  }
  if (annots.isIndirect()) {
    pdf.replaceObject(annots.getObjGen(), kept);
  } else {
    page.replaceKey("/Annots", kept);
  }
}

struct LoadedPdf {
  std::string bytes;  // qpdf reads from this buffer for as long as it lives
  std::unique_ptr<QPDF> pdf;
};

std::expected<LoadedPdf, FlattenError> load_pdf(const fs::path& path) {
  const auto load_error = [](std::string detail) { return FlattenError{FlattenError::Kind::Load, std::move(detail)}; };
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(load_error(std::move(bytes.error())));
  LoadedPdf loaded{std::move(*bytes), std::make_unique<QPDF>()};
  if (auto parsed = parse_pdf_bytes(*loaded.pdf, loaded.bytes, path); !parsed) {
    return std::unexpected(load_error(std::move(parsed.error())));
  }
  return loaded;
}

std::expected<void, FlattenError> bake_and_strip(QPDF& pdf) {
  auto instructions = TRY(collect_bake_instructions(pdf));
  for (const auto& [page_id, page_instructions] : instructions) {
    auto baked = bake_page(pdf, page_id, page_instructions);
    if (!baked) return baked;
  }

  auto catalog = find_catalog(pdf, kStripCatalog);
  if (!catalog) return std::unexpected(strip_error(catalog.error()));
  catalog->removeKey("/AcroForm");

  for (QPDFObjectHandle page : page_tree_pages(*catalog)) {
    try {
      drop_widget_annotations(pdf, page);
    } catch (const std::exception&) {
      // An /Annots that cannot be rewritten stays as it is.
    }
  }
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (is_widget(object)) pdf.replaceObject(object.getObjGen(), QPDFObjectHandle::newNull());
  }
  return {};
}

}  // namespace

std::string FlattenError::message() const {
  switch (kind) {
    case Kind::Load:
      return "Couldn't load PDF for flatten: " + detail;
    case Kind::WalkFields:
      return "Couldn't walk form fields: " + detail;
    case Kind::Serialise:
      return "Couldn't serialise flattened PDF: " + detail;
    case Kind::StripAcroForm:
      return "Couldn't strip /AcroForm catalog entry: " + detail;
  }
  return detail;
}

std::string decode_pdf_string(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return decode_utf16(bytes, true);
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return decode_utf16(bytes, false);
  return utf8_lossy(bytes);
}

void ensure_font_entry_in_resources(QPDFObjectHandle resources, QPDFObjectHandle font) {
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (fonts.isDictionary()) {
    fonts.replaceKey(kFontKey, font);
    return;
  }
  if (fonts.isIndirect() && !fonts.isNull()) return;  // a reference to something else stays alone
  QPDFObjectHandle fresh = QPDFObjectHandle::newDictionary();
  fresh.replaceKey(kFontKey, font);
  resources.replaceKey("/Font", fresh);
}

std::expected<BakeInstructions, FlattenError> collect_bake_instructions(QPDF& pdf) {
  try {
    auto catalog = find_catalog(pdf, kWalkCatalog);
    if (!catalog) return std::unexpected(walk_error(catalog.error()));
    BakeInstructions instructions;
    QPDFObjectHandle form = catalog->getKey("/AcroForm");
    if (form.isIndirect()) {
      if (!form.isDictionary()) {
        return std::unexpected(walk_error("AcroForm via ref: object " + form.getObjGen().unparse(' ') + " is a " +
                                          form.getTypeName() + ", not a dictionary"));
      }
    } else if (!form.isDictionary()) {
      return instructions;
    }
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) return instructions;

    std::vector<QPDFObjGen> stack;
    for (QPDFObjectHandle item : fields.getArrayAsVector()) {
      if (item.isIndirect()) stack.push_back(item.getObjGen());
    }
    std::set<QPDFObjGen> visited;
    while (!stack.empty()) {
      const QPDFObjGen id = stack.back();
      stack.pop_back();
      if (!visited.insert(id).second) continue;  // a /Kids cycle or a field listed twice
      QPDFObjectHandle field = pdf.getObject(id);
      if (!field.isDictionary()) continue;
      QPDFObjectHandle kids = field.getKey("/Kids");
      if (kids.isArray()) {
        for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
          if (kid.isIndirect()) stack.push_back(kid.getObjGen());
        }
      }
      if (auto instruction = bake_instruction_for(field)) {
        instructions[instruction->page_id].push_back(std::move(*instruction));
      }
    }
    return instructions;
  } catch (const std::exception& e) {
    return std::unexpected(walk_error(e.what()));
  }
}

std::expected<std::vector<std::uint8_t>, FlattenError> flatten_form_in_place(const fs::path& path) {
  auto loaded = TRY(load_pdf(path));
  QPDF& pdf = *loaded.pdf;
  try {
    TRY(bake_and_strip(pdf));
  } catch (const std::exception& e) {
    return std::unexpected(walk_error(e.what()));
  }
  auto written = write_pdf_to_memory(pdf);
  if (!written) return std::unexpected(FlattenError{FlattenError::Kind::Serialise, std::move(written.error())});
  return std::vector<std::uint8_t>(written->begin(), written->end());
}

}  // namespace quorvane
