#include "pdfium/matcher.h"

#include "pdfium/handles.h"
#include "text/utf.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace {

bool is_char_start(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

std::uint64_t count_chars(std::string_view text) {
  return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), is_char_start));
}

std::optional<TextRect> rotated_bounds(FPDF_PAGEOBJECT object) {
  FS_QUADPOINTSF quad{};
  if (!pdfium::api().FPDFPageObj_GetRotatedBounds(object, &quad)) return std::nullopt;
  return TextRect{
      .bottom = std::min({quad.y1, quad.y2, quad.y3, quad.y4}),
      .left = std::min({quad.x1, quad.x2, quad.x3, quad.x4}),
      .top = std::max({quad.y1, quad.y2, quad.y3, quad.y4}),
      .right = std::max({quad.x1, quad.x2, quad.x3, quad.x4}),
  };
}

std::optional<TextRect> char_box(FPDF_TEXTPAGE text_page, int index) {
  double left = 0, right = 0, bottom = 0, top = 0;
  if (!pdfium::api().FPDFText_GetCharBox(text_page, index, &left, &right, &bottom, &top)) return std::nullopt;
  const auto l = static_cast<float>(left), r = static_cast<float>(right);
  const auto b = static_cast<float>(bottom), t = static_cast<float>(top);
  TextRect rect{.bottom = std::min(b, t), .left = std::min(l, r), .top = std::max(b, t), .right = std::max(l, r)};
  if (rect.bottom < rect.top || rect.left < rect.right) return rect;
  return std::nullopt;
}

bool is_text_object(FPDF_PAGEOBJECT object) {
  return object != nullptr && pdfium::api().FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT;
}

// fmin/fmax keep the other side when one side is NaN.
void widen(std::optional<TextRect>& acc, const TextRect& rect) {
  if (!acc) {
    acc = rect;
    return;
  }
  acc->bottom = std::fmin(acc->bottom, rect.bottom);
  acc->left = std::fmin(acc->left, rect.left);
  acc->top = std::fmax(acc->top, rect.top);
  acc->right = std::fmax(acc->right, rect.right);
}

std::optional<TextRect> union_of_chars(const PageText& page, std::uint64_t first, std::uint64_t last) {
  std::optional<TextRect> box;
  last = std::min<std::uint64_t>(last, page.char_bounds.size());
  for (std::uint64_t c = first; c < last; ++c) {
    if (page.char_bounds[c]) widen(box, *page.char_bounds[c]);
  }
  return box;
}

bool touches(const TextRect& object, const TextRect& box) {
  return object.right >= box.left && object.left <= box.right && object.top >= box.bottom && object.bottom <= box.top;
}

}  // namespace

std::string text_object_text(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  // The length is in bytes and counts the terminating NUL.
  const unsigned long bytes = pdf.FPDFTextObj_GetText(object, text_page, nullptr, 0);
  if (bytes < 2 * sizeof(FPDF_WCHAR)) return {};
  std::vector<FPDF_WCHAR> buffer(bytes / sizeof(FPDF_WCHAR));
  const unsigned long written = pdf.FPDFTextObj_GetText(object, text_page, buffer.data(), bytes);
  if (written < sizeof(FPDF_WCHAR)) return {};
  buffer.resize(std::min<size_t>(buffer.size(), written / sizeof(FPDF_WCHAR)));
  while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  return text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

PageText extract_page_text(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  PageText result;
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page));

  // Index into `object_texts` of each text object's handle, so that each
  // character's owner is asked for once rather than once per text object.
  std::unordered_map<FPDF_PAGEOBJECT, std::uint64_t> object_index;
  const int object_count = pdf.FPDFPage_CountObjects(page);
  for (int i = 0; i < object_count; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (!is_text_object(object)) continue;
    object_index[object] = result.object_texts.size();
    result.object_texts.push_back(text_object_text(object, text_page.get()));
    result.object_page_index.push_back(static_cast<std::uint64_t>(i));
    result.object_bounds.push_back(rotated_bounds(object));
  }
  if (!text_page) return result;

  // A character's position in its object counts the object's valid
  // characters before it in text-page order; an invalid one is left out of
  // the model, so it needs no owner and takes no position.
  std::vector<std::uint64_t> next_position(result.object_texts.size(), 0);
  const int char_count = std::max(0, pdf.FPDFText_CountChars(text_page.get()));
  for (int x = 0; x < char_count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page.get(), x);
    if (!text::is_scalar_value(code)) continue;
    text::append_utf8(result.joined, static_cast<char32_t>(code));
    result.char_bounds.push_back(char_box(text_page.get(), x));
    const auto owner = object_index.find(pdf.FPDFText_GetTextObject(text_page.get(), x));
    if (owner == object_index.end()) {
      result.char_object.push_back(std::nullopt);
      result.char_in_object.push_back(std::nullopt);
    } else {
      result.char_object.push_back(owner->second);
      result.char_in_object.push_back(next_position[owner->second]++);
    }
  }
  return result;
}

std::u32string whole_page_text(FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  std::u32string text;
  if (text_page == nullptr) return text;
  const int char_count = std::max(0, pdf.FPDFText_CountChars(text_page));
  text.reserve(static_cast<size_t>(char_count));
  for (int x = 0; x < char_count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page, x);
    if (code == 0) continue;
    text += text::is_scalar_value(code) ? static_cast<char32_t>(code) : U'\uFFFD';
  }
  return text;
}

std::vector<std::uint64_t> build_char_start_table(std::string_view text) {
  std::vector<std::uint64_t> table(text.size() + 1, 0);
  std::uint64_t ordinal = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_char_start(text[i])) table[i] = ordinal++;
  }
  table[text.size()] = ordinal;
  return table;
}

std::vector<Match> search(const PageText& page, std::string_view needle, bool case_insensitive) {
  std::vector<Match> matches;
  if (needle.empty()) return matches;

  std::string haystack = page.joined;
  std::string pattern(needle);
  if (case_insensitive) {
    auto fold = [](std::string& text) {
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    };
    fold(haystack);
    fold(pattern);
  }
  const std::vector<std::uint64_t> table = build_char_start_table(haystack);

  // Objects that own at least one character anywhere on the page.
  std::vector<bool> owns_chars(page.object_texts.size(), false);
  for (const auto& object : page.char_object) {
    if (object && *object < owns_chars.size()) owns_chars[*object] = true;
  }

  size_t from = 0;
  while (true) {
    const size_t s = haystack.find(pattern, from);
    if (s == std::string::npos) break;
    const size_t e = s + pattern.size();
    from = e;

    const std::uint64_t a = table[s], b = table[e];
    const std::optional<TextRect> box = union_of_chars(page, a, b);
    if (!box) continue;

    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint64_t c = a; c < b && c < page.char_object.size() && c < page.char_in_object.size(); ++c) {
      if (!page.char_object[c] || !page.char_in_object[c]) continue;
      const std::uint64_t p = *page.char_in_object[c];
      auto [it, inserted] = ranges.try_emplace(*page.char_object[c], p, p + 1);
      if (!inserted) {
        it->second.first = std::min(it->second.first, p);
        it->second.second = std::max(it->second.second, p + 1);
      }
    }

    Match match{.spans = {}, .start = s, .end = e};
    const size_t object_count = std::min(page.object_texts.size(), page.object_bounds.size());
    for (std::uint64_t j = 0; j < object_count; ++j) {
      const auto& bounds = page.object_bounds[j];
      if (!bounds || !touches(*bounds, *box)) continue;
      const std::uint64_t m = count_chars(page.object_texts[j]);
      if (auto range = ranges.find(j); range != ranges.end() && m > 0) {
        match.spans.push_back({j, std::min(range->second.first, m), std::min(range->second.second, m)});
      } else if (owns_chars[j]) {
        continue;
      } else {
        match.spans.push_back({j, 0, m});
      }
    }
    // A hit without spans is kept: its characters are drawn where no
    // top-level text object can be removed (inside a form object), and the
    // redaction turns such a page into a picture with the box painted in.
    matches.push_back(std::move(match));
  }
  return matches;
}

std::optional<RectPt> match_bounds_pt(const PageText& page, const Match& match) {
  const std::vector<std::uint64_t> table = build_char_start_table(page.joined);
  if (match.end > page.joined.size() || match.start > page.joined.size()) return std::nullopt;
  const std::uint64_t a = table[match.start], b = table[match.end];
  if (a >= b) return std::nullopt;
  const std::optional<TextRect> box = union_of_chars(page, a, b);
  if (!box) return std::nullopt;
  return RectPt{.left = box->left, .bottom = box->bottom, .right = box->right, .top = box->top};
}

PageTextWire page_text_wire_from(const PageText& page) {
  PageTextWire wire;
  wire.joined = page.joined;
  wire.char_bounds.reserve(page.char_bounds.size());
  for (const auto& rect : page.char_bounds) {
    if (rect) {
      wire.char_bounds.push_back(
          CharRectWire{.left = rect->left, .bottom = rect->bottom, .right = rect->right, .top = rect->top});
    } else {
      wire.char_bounds.push_back(std::nullopt);
    }
  }
  return wire;
}

void to_json(Json& json, const CharRectWire& rect) {
  json = Json::object();
  json["left"] = rect.left;
  json["bottom"] = rect.bottom;
  json["right"] = rect.right;
  json["top"] = rect.top;
}

void to_json(Json& json, const PageTextWire& wire) {
  json = Json::object();
  json["joined"] = wire.joined;
  Json bounds = Json::array();
  for (const auto& rect : wire.char_bounds) bounds.push_back(json_or_null(rect));
  json["char_bounds"] = std::move(bounds);
}

}  // namespace quorvane
