#include "clean/form_flatten.h"

#include "core/errors.h"
#include "core/files.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

#include "text/utf.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string kFontKey = "/" + std::string(kFlattenFontName);
constexpr float kFontSize = 12.0f;
constexpr float kTextInset = 2.0f;
constexpr float kLineSpacing = 1.15f * kFontSize;
const std::string kAppearancePrefix = "/FxQV";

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

// The WinAnsi bytes of `utf8`, when WinAnsi has every one of its characters.
std::optional<std::string> win_ansi(std::string_view utf8) {
  std::string bytes;
  if (!QUtil::utf8_to_win_ansi(std::string(utf8), bytes, '?')) return std::nullopt;
  return bytes;
}

// WinAnsi bytes as a literal string.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (const char byte : bytes) {
    switch (byte) {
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
        out += byte;
    }
  }
  out += ")";
  return out;
}

// The advance of one WinAnsi byte in the flattening font, in points.
float advance(char byte) {
  const int code = static_cast<unsigned char>(byte);
  if (code < kFirstFlattenCode) return 0;
  return static_cast<float>(kHelveticaWidths[static_cast<size_t>(code - kFirstFlattenCode)]) * kFontSize / 1000.0f;
}

float advance(std::string_view bytes) {
  float width = 0;
  for (const char byte : bytes) width += advance(byte);
  return width;
}

// The lines of a multi-line value (split at CR, LF and CR LF), each wrapped
// at its spaces, or inside a word longer than a line, to `width` points.
std::vector<std::string> wrapped_lines(std::string_view bytes, float width) {
  std::vector<std::string> lines;
  std::string line;
  size_t last_space = std::string::npos;  // in `line`
  const auto flush = [&] {
    lines.push_back(std::move(line));
    line.clear();
    last_space = std::string::npos;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      flush();
      continue;
    }
    if (byte != ' ' && !line.empty() && advance(line) + advance(byte) > width) {
      std::string rest = last_space == std::string::npos ? std::string() : line.substr(last_space + 1);
      if (last_space != std::string::npos) line.resize(last_space);
      flush();
      line = std::move(rest);
    }
    if (byte == ' ') last_space = line.size();
    line += byte;
  }
  flush();
  return lines;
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

long long field_flags(QPDFObjectHandle field) {
  QPDFObjectHandle flags = inherited_field_entry(field, "/Ff");
  return flags.isInteger() ? flags.getIntValue() : 0;
}

// Whether the widget has a normal appearance for its current state.
bool has_appearance(QPDFObjectHandle widget) {
  return QPDFAnnotationObjectHelper(widget).getAppearanceStream("/N").isStream();
}

// A check box or radio button that is on shows its own appearance; push
// buttons are never drawn.
bool shows_button_on(QPDFObjectHandle widget) {
  if ((field_flags(widget) & ff_btn_pushbutton) != 0) return false;
  const std::string state = QPDFAnnotationObjectHelper(widget).getAppearanceState();
  return !state.empty() && state != "/Off" && has_appearance(widget);
}

void set_text_layout(BakeInstruction& instruction, QPDFObjectHandle widget) {
  if (!inherited_field_entry(widget, "/FT").isNameAndEquals("/Tx")) return;
  const long long flags = field_flags(widget);
  if ((flags & ff_tx_multiline) != 0) {
    instruction.layout = FieldLayout::multi_line;
    return;
  }
  // Combs apply to plain one-line fields with a length.
  constexpr long long kCombExcluded = ff_tx_password | ff_tx_file_select;
  constexpr long long kMostCells = 10000;
  QPDFObjectHandle max_len = inherited_field_entry(widget, "/MaxLen");
  if ((flags & ff_tx_comb) != 0 && (flags & kCombExcluded) == 0 && max_len.isInteger() && max_len.getIntValue() > 0 &&
      max_len.getIntValue() <= kMostCells) {
    instruction.layout = FieldLayout::comb;
    instruction.comb_cells = static_cast<int>(max_len.getIntValue());
  }
}

// The page a widget lies on: its /P, or else the page whose /Annots lists it.
std::optional<QPDFObjGen> widget_page(QPDFObjectHandle widget, const std::map<QPDFObjGen, QPDFObjGen>& listed_on) {
  QPDFObjectHandle page = widget.getKey("/P");
  if (page.isIndirect()) return page.getObjGen();
  if (!widget.isIndirect()) return std::nullopt;
  const auto found = listed_on.find(widget.getObjGen());
  if (found == listed_on.end()) return std::nullopt;
  return found->second;
}

std::optional<BakeInstruction> bake_instruction_for(QPDFObjectHandle field,
                                                    const std::map<QPDFObjGen, QPDFObjGen>& listed_on) {
  if (!is_widget(field)) return std::nullopt;
  QPDFObjectHandle rect = field.getKey("/Rect");
  if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  const std::optional<QPDFObjGen> page = widget_page(field, listed_on);
  if (!page) return std::nullopt;
  BakeInstruction instruction{.page_id = *page};
  for (int i = 0; i < 4; ++i) instruction.rect[static_cast<size_t>(i)] = rect_number(rect.getArrayItem(i));

  if (inherited_field_entry(field, "/FT").isNameAndEquals("/Btn")) {
    if (!field.isIndirect() || !shows_button_on(field)) return std::nullopt;
    instruction.appearance = field.getObjGen();
    return instruction;
  }
  QPDFObjectHandle value = inherited_field_entry(field, "/V");
  if (!value.isString()) return std::nullopt;
  instruction.value = decode_pdf_string(value.getStringValue());
  if (instruction.value.empty()) return std::nullopt;
  // What Helvetica cannot write, the widget's own appearance still shows.
  if (!win_ansi(instruction.value) && field.isIndirect() && has_appearance(field)) {
    instruction.value.clear();
    instruction.appearance = field.getObjGen();
    return instruction;
  }
  set_text_layout(instruction, field);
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
  font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(kFirstFlattenCode));
  font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(kLastFlattenCode));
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

// The resources the added content draws with: the page's own, or a copy of
// the inherited ones made its own (which keeps its existing content intact);
// none when the page's /Resources refers to something else.
QPDFObjectHandle own_resources(QPDFObjectHandle page) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (resources.isDictionary()) return resources;
  if (resources.isIndirect()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle inherited = inherited_resources(page);
  page.replaceKey("/Resources", inherited.isDictionary() ? inherited.shallowCopy() : QPDFObjectHandle::newDictionary());
  return page.getKey("/Resources");
}

void register_font(QPDF& pdf, QPDFObjectHandle page) {
  if (has_font_entry(page.getKey("/Resources"))) return;
  QPDFObjectHandle resources = own_resources(page);
  if (resources.isDictionary()) ensure_font_entry_in_resources(resources, make_font(pdf));
}

std::string number_pair(float x, float y) { return pdf_number(x) + ' ' + pdf_number(y); }

// The text operations that draw a value as its field lays it out.
std::string text_operations(const BakeInstruction& instruction) {
  const std::string bytes = QUtil::utf8_to_win_ansi(instruction.value, '?');
  const auto& rect = instruction.rect;
  const float left = std::min(rect[0], rect[2]);
  const float width = std::fabs(rect[2] - rect[0]);
  std::string content = "BT\n/" + std::string(kFlattenFontName) + ' ' + pdf_number(kFontSize) + " Tf\n0 g\n";
  switch (instruction.layout) {
    case FieldLayout::single_line:
      content += number_pair(rect[0] + kTextInset, rect[1] + kTextInset) + " Td\n" + literal(bytes) + " Tj\n";
      break;
    case FieldLayout::multi_line: {
      const float top = std::max(rect[1], rect[3]);
      content += number_pair(left + kTextInset, top - kTextInset - kFontSize) + " Td\n";
      const std::vector<std::string> lines = wrapped_lines(bytes, width - 2 * kTextInset);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) content += number_pair(0, -kLineSpacing) + " Td\n";
        if (!lines[i].empty()) content += literal(lines[i]) + " Tj\n";
      }
      break;
    }
    case FieldLayout::comb: {
      // Each character in the middle of its cell; the step to the next one
      // is a displacement inside one text-showing operation.
      if (bytes.empty()) break;
      const float cell = width / static_cast<float>(instruction.comb_cells);
      content += number_pair(left + (cell - advance(bytes[0])) / 2, rect[1] + kTextInset) + " Td\n[";
      for (size_t i = 0; i < bytes.size(); ++i) {
        content += literal(bytes.substr(i, 1));
        if (i + 1 < bytes.size()) {
          const float gap = cell - (advance(bytes[i]) + advance(bytes[i + 1])) / 2;
          content += ' ' + pdf_number(-gap * 1000.0f / kFontSize) + ' ';
        }
      }
      content += "] TJ\n";
      break;
    }
  }
  return content + "ET\n";
}

// The content that draws the widget's normal appearance, as a form, where
// the widget lies, the form registered in `resources`; "" when the widget is
// hidden or has no appearance.
std::string appearance_operations(QPDFObjectHandle widget, QPDFObjectHandle page, QPDFObjectHandle resources,
                                  QPDFObjectHandle default_resources, int& next_name) {
  QPDFAnnotationObjectHelper annotation(widget);
  QPDFObjectHandle stream = annotation.getAppearanceStream("/N");
  if (!stream.isStream() || !resources.isDictionary()) return "";
  // An appearance may draw with the form's default resources, which leave
  // with the form.
  if (default_resources.isDictionary()) {
    QPDFObjectHandle own = stream.getDict().getKey("/Resources");
    stream.getDict().replaceKey("/Resources",
                                own.isDictionary() ? own.shallowCopy() : QPDFObjectHandle::newDictionary());
    stream.getDict().getKey("/Resources").mergeResources(default_resources);
  }
  QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
  const std::string name = resources.getUniqueResourceName(kAppearancePrefix, next_name);
  std::string content =
      annotation.getPageContentForAppearance(name, rotate.isInteger() ? static_cast<int>(rotate.getIntValue()) : 0);
  if (content.empty()) return "";
  resources.mergeResources(QPDFObjectHandle::parse("<< /XObject << >> >>"));
  resources.getKey("/XObject").replaceKey(name, stream);
  ++next_name;
  return content;
}

std::expected<void, FlattenError> bake_page(QPDF& pdf, QPDFObjGen page_id,
                                            const std::vector<BakeInstruction>& instructions,
                                            QPDFObjectHandle default_resources) {
  QPDFObjectHandle page = pdf.getObject(page_id);
  if (!page.isDictionary()) {
    return std::unexpected(walk_error("get page dict: object " + page_id.unparse(' ') + " is a " + page.getTypeName() +
                                      ", not a dictionary"));
  }
  const auto draws_appearance = [](const BakeInstruction& instruction) { return instruction.appearance.has_value(); };
  QPDFObjectHandle resources;
  try {
    if (!std::all_of(instructions.begin(), instructions.end(), draws_appearance)) register_font(pdf, page);
    if (std::any_of(instructions.begin(), instructions.end(), draws_appearance)) resources = own_resources(page);
  } catch (const std::exception& e) {
    return std::unexpected(walk_error(std::string("get Resources mut: ") + e.what()));
  }
  // The leading Q closes the q put before the page's own content, so the
  // values are drawn in the page's default coordinate system.
  std::string content = "Q\nq\n0 g\n";
  int next_name = 1;
  for (const BakeInstruction& instruction : instructions) {
    content += instruction.appearance ? appearance_operations(pdf.getObject(*instruction.appearance), page, resources,
                                                              default_resources, next_name)
                                      : text_operations(instruction);
  }
  content += "Q\n";
  try {
    QPDFPageObjectHelper helper(page);
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, content), false);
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

// The page whose /Annots lists each widget (the first, when several do).
std::map<QPDFObjGen, QPDFObjGen> widget_pages(QPDFObjectHandle catalog) {
  std::map<QPDFObjGen, QPDFObjGen> pages;
  for (QPDFObjectHandle page : page_tree_pages(catalog)) {
    if (!page.isIndirect()) continue;
    for (QPDFAnnotationObjectHelper& widget : QPDFPageObjectHelper(page).getAnnotations("/Widget")) {
      QPDFObjectHandle object = widget.getObjectHandle();
      if (object.isIndirect()) pages.emplace(object.getObjGen(), page.getObjGen());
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

// The form's /DR, which appearances may draw with.
QPDFObjectHandle form_default_resources(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
  QPDFObjectHandle form = root.isDictionary() ? root.getKey("/AcroForm") : QPDFObjectHandle::newNull();
  return form.isDictionary() ? form.getKey("/DR") : QPDFObjectHandle::newNull();
}

std::expected<void, FlattenError> bake_and_strip(QPDF& pdf) {
  auto instructions = TRY(collect_bake_instructions(pdf));
  const QPDFObjectHandle default_resources = form_default_resources(pdf);
  for (const auto& [page_id, page_instructions] : instructions) {
    auto baked = bake_page(pdf, page_id, page_instructions, default_resources);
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
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  // Many writers put UTF-8 in a string without a mark; a string that is not
  // UTF-8 is in the format's own single-byte encoding.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return QUtil::pdf_doc_to_utf8(std::string(bytes));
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
    const std::map<QPDFObjGen, QPDFObjGen> listed_on = widget_pages(*catalog);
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
      if (auto instruction = bake_instruction_for(field, listed_on)) {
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
