#include "redact/form_copies.h"

#include "core/errors.h"
#include "pdf_objects/drawn_text.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quorvane {
namespace {

using Token = QPDFTokenizer::Token;

bool is_number(const Token& token) {
  return token.getType() == QPDFTokenizer::tt_integer || token.getType() == QPDFTokenizer::tt_real;
}

// The number token's value, read whatever the locale; none when it does not fit a double.
std::optional<double> number_value(const Token& token) {
  const std::string& text = token.getValue();
  const char* first = text.data();
  if (first != text.data() + text.size() && *first == '+') ++first;
  double value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

bool is_ignorable(const Token& token) {
  return token.getType() == QPDFTokenizer::tt_space || token.getType() == QPDFTokenizer::tt_comment;
}

// The stream with each "a b c d e f cm" whose e and f are a moved picture's
// marker set back to the picture's own e and f; none when nothing changed.
std::optional<std::string> with_pictures_back(const std::vector<Token>& tokens,
                                              const std::map<double, const MovedFormPicture*>& by_marker) {
  std::vector<std::string> raw;
  raw.reserve(tokens.size());
  for (const Token& token : tokens) raw.push_back(token.getRawValue());
  bool changed = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].getType() != QPDFTokenizer::tt_word || tokens[k].getValue() != "cm") continue;
    std::vector<size_t> operands;
    for (size_t back = k; back > 0 && operands.size() < 6;) {
      --back;
      if (is_ignorable(tokens[back])) continue;
      if (!is_number(tokens[back])) break;
      operands.push_back(back);
    }
    if (operands.size() < 6) continue;
    // Collected backwards: f first, then e.
    const size_t f_at = operands[0], e_at = operands[1];
    const std::optional<double> e = number_value(tokens[e_at]), f = number_value(tokens[f_at]);
    if (!e || e != f) continue;
    const auto moved = by_marker.find(*e);
    if (moved == by_marker.end()) continue;
    raw[e_at] = pdf_number(moved->second->e);
    raw[f_at] = pdf_number(moved->second->f);
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string content;
  for (const std::string& text : raw) content += text;
  return content;
}

constexpr const char* kResourceKinds[] = {"/ExtGState", "/ColorSpace", "/Pattern",   "/Shading",
                                          "/XObject",   "/Font",       "/Properties"};

// What a resource is, for telling copies apart: a stream by its object, any
// other value by what it holds.
std::string resource_identity(QPDFObjectHandle value) {
  if (value.isStream()) return "stream " + value.getObjGen().unparse(' ');
  return value.unparseResolved();
}

// What a form draws, whatever its copy named its resources: its dictionary
// but for the stream's own keys, and its content with each resource name
// replaced by its order of first use and what it names. Two forms with the
// same key draw the same; none when the content does not read.
std::optional<std::string> drawing_key(QPDFObjectHandle form) {
  const std::optional<std::string> content = decoded_or_stored(form);
  if (!content) return std::nullopt;
  const std::optional<std::vector<Token>> tokens = content_tokens(*content);
  if (!tokens) return std::nullopt;
  QPDFObjectHandle dict = form.getDict().shallowCopy();
  QPDFObjectHandle resources = dict.getKey("/Resources");
  for (const char* key : {"/Length", "/Filter", "/DecodeParms", "/Resources"}) dict.removeKey(key);
  std::string key = dict.unparseResolved() + "\n";
  std::map<std::string, size_t> order;
  std::string used;
  for (const Token& token : *tokens) {
    if (token.getType() != QPDFTokenizer::tt_name || !resources.isDictionary()) {
      key += token.getRawValue();
      continue;
    }
    const std::string& name = token.getValue();
    std::string names;
    for (const char* kind : kResourceKinds) {
      QPDFObjectHandle group = resources.getKey(kind);
      if (group.isDictionary() && group.hasKey(name)) {
        names += std::string(kind) + " " + resource_identity(group.getKey(name)) + "\n";
      }
    }
    if (names.empty()) {
      key += token.getRawValue();
      continue;
    }
    auto [at, first] = order.emplace(name, order.size());
    if (first) used += names;
    key += '\x01';
    key += std::to_string(at->second);
    key += '\x01';
  }
  return key + "\n" + used;
}

QPDFObjectHandle page_xobjects(QPDFPageObjectHelper& page) {
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  return resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
}

bool is_form(QPDFObjectHandle object) {
  return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Form");
}

// Points every cut page at one copy of each form its copies share; whether
// one changed. Only the file's size depends on it: a page tree the reader
// cannot walk leaves every copy where it is.
bool merge_alike_copies(QPDF& pdf, std::span<const std::uint32_t> cut_pages) try {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  std::map<QPDFObjGen, std::optional<std::string>> keys;
  std::map<std::string, QPDFObjectHandle> first_of_key;
  bool changed = false;
  for (const std::uint32_t p : std::set<std::uint32_t>(cut_pages.begin(), cut_pages.end())) {
    if (p >= pages.size()) continue;
    QPDFObjectHandle xobjects = page_xobjects(pages[p]);
    if (!xobjects.isDictionary()) continue;
    for (const std::string& name : xobjects.getKeys()) {
      QPDFObjectHandle form = xobjects.getKey(name);
      if (!is_form(form) || !form.isIndirect()) continue;
      auto known = keys.find(form.getObjGen());
      if (known == keys.end()) known = keys.emplace(form.getObjGen(), drawing_key(form)).first;
      if (!known->second) continue;
      auto [first, fresh] = first_of_key.emplace(*known->second, form);
      if (fresh || first->second.getObjGen() == form.getObjGen()) continue;
      xobjects.replaceKey(name, first->second);
      changed = true;
    }
  }
  return changed;
} catch (const std::exception&) {
  return false;
}

}  // namespace

std::expected<void, std::string> finish_form_cuts_in_file(const std::filesystem::path& path,
                                                          const FormPictureMoves& moves,
                                                          std::span<const std::uint32_t> cut_pages) {
  if (moves.moved.empty() && cut_pages.empty()) return {};
  try {
    QPDF pdf;
    TRY(parse_pdf_file(pdf, path));
    bool changed = false;
    if (!moves.moved.empty()) {
      std::map<double, const MovedFormPicture*> by_marker;
      for (const MovedFormPicture& moved : moves.moved) by_marker.emplace(moved.marker, &moved);
      for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!is_form(object)) continue;
        const std::optional<std::string> content = decoded_or_stored(object);
        if (!content) continue;
        const std::optional<std::vector<Token>> tokens = content_tokens(*content);
        if (!tokens) continue;
        if (std::optional<std::string> mended = with_pictures_back(*tokens, by_marker)) {
          replace_with_plain_content(object, std::move(*mended));
          changed = true;
        }
      }
    }
    changed = merge_alike_copies(pdf, cut_pages) || changed;
    if (changed) TRY(write_pdf_over(pdf, path));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

}  // namespace quorvane
