/*
 * Reads the text that content streams draw, and cuts it out again. content_tokens tokenizes a
 * stream. read_content follows the text operators: it gathers shown strings into one ShownText per
 * BT..ET text object, decodes them through each font's ToUnicode map (a FontReading, cached per
 * resource name by Fonts), and records the token span of every show. shown_texts reads a single
 * stream. DrawnWalk goes on into forms, tiling patterns and Type 3 glyph procedures for
 * draws_any_needle and drawn_texts. content_without_needles blanks the shows of every text object
 * that holds a needle. On damaged input each public function gives an empty or absent result, or
 * what it had read so far.
 */
#include "pdf_objects/drawn_text.h"

#include "pdf_objects/qpdf_io.h"
#include "text/utf.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace quorvane {
namespace {

using Token = QPDFTokenizer::Token;

// Bounds how deep DrawnWalk goes into nested streams: depths 0 through 16.
constexpr int kMaxDepth = 16;
// A bfrange longer than this is read as far as this only: no real map needs more.
constexpr std::uint32_t kMaxRange = 0x10000;

bool is_word(const Token& token, std::string_view word) {
  return token.getType() == QPDFTokenizer::tt_word && token.getValue() == word;
}

// The tokenizer keeps whitespace and comments so content_without_needles can rebuild a stream from
// raw tokens; the readers skip them through this test.
bool is_ignorable(const Token& token) {
  return token.getType() == QPDFTokenizer::tt_space || token.getType() == QPDFTokenizer::tt_comment;
}

// Accepts integer and real tokens only. A leading '+' is stepped over because from_chars rejects
// it, and any text from_chars cannot parse gives nullopt.
std::optional<double> number_of(const Token& token) {
  if (token.getType() != QPDFTokenizer::tt_integer && token.getType() != QPDFTokenizer::tt_real) return std::nullopt;
  const std::string& text = token.getValue();
  const char* first = text.data();
  if (first != text.data() + text.size() && *first == '+') ++first;
  double value = 0;
  if (std::from_chars(first, text.data() + text.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

// Big-endian: the bytes 0x01 0x2C give 0x012C = 300. More than four bytes would shift the first
// ones out, and every caller keeps codes at four bytes or fewer.
std::uint32_t code_value(std::string_view bytes) {
  std::uint32_t value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

// The inverse of code_value at a fixed width: code_bytes(300, 2) gives 0x01 0x2C; bytes of value
// above length are dropped.
std::string code_bytes(std::uint32_t value, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = length; i-- > 0; value >>= 8) bytes[i] = static_cast<char>(value & 0xFF);
  return bytes;
}

// UTF-16BE destination bytes with `offset` added to the last unit.
std::string destination_text(std::string bytes, std::uint32_t offset) {
  // Only the final UTF-16 unit moves, and it wraps within 16 bits: destination <0041> with offset
  // 2 gives U+0043, "C". A destination shorter than two bytes is used unchanged.
  if (bytes.size() >= 2 && offset > 0) {
    const std::uint32_t last = code_value(bytes.substr(bytes.size() - 2)) + offset;
    bytes.replace(bytes.size() - 2, 2, code_bytes(last & 0xFFFF, 2));
  }
  return text::utf16_to_utf8(text::utf16_units(bytes, true));
}

// How a font turns shown bytes into text.
class FontReading {
 public:
  FontReading() = default;

  // A Type0 font starts with two-byte codes and a simple font with one; a codespace range in the
  // map can change that.
  explicit FontReading(QPDFObjectHandle font) {
    if (!font.isDictionary()) return;
    composite_ = font.getKey("/Subtype").isNameAndEquals("/Type0");
    code_length_ = composite_ ? 2 : 1;
    QPDFObjectHandle map = font.getKey("/ToUnicode");
    if (map.isStream()) {
      if (std::optional<std::string> content = decoded_or_stored(map)) read_map(*content);
    }
  }

  std::string text_of(const std::string& bytes) const {
    // With no map, a Type0 font's bytes are read as UTF-16BE and a simple font's as WinAnsi.
    if (codes_.empty()) return composite_ ? text::utf16_to_utf8(text::utf16_units(bytes, true)) :
                                          QUtil::win_ansi_to_utf8(bytes);
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
      bool found = false;
      // At each position the shortest mapped code wins, trying lengths one to four. If both "A"
      // and "AB" are mapped, "AB" reads as A's text followed by whatever "B" maps to.
      for (size_t length = 1; length <= 4 && at + length <= bytes.size() && !found; ++length) {
        if (auto code = codes_.find(bytes.substr(at, length)); code != codes_.end()) {
          out += code->second;
          at += length;
          found = true;
        }
      }
      // An unmapped code is stepped over by the font's code length, clipped at the end of the
      // bytes, so a stray byte adds no text and the loop always advances.
      if (!found) at += std::min(code_length_, bytes.size() - at);
    }
    return out;
  }

 private:
  // A small state machine over the CMap tokens. A begin word opens a section, any word starting
  // with "end" closes it, and every word clears the operands gathered so far.
  void read_map(const std::string& content) {
    const std::optional<std::vector<Token>> tokens = content_tokens(content);
    if (!tokens) return;
    enum class Section { none, codespace, single, range } section = Section::none;
    std::vector<const Token*> operands;
    for (const Token& token : *tokens) {
      if (is_ignorable(token)) continue;
      if (token.getType() == QPDFTokenizer::tt_word) {
        const std::string& word = token.getValue();
        if (word == "begincodespacerange") section = Section::codespace;
        if (word == "beginbfchar") section = Section::single;
        if (word == "beginbfrange") section = Section::range;
        if (word.starts_with("end")) section = Section::none;
        operands.clear();
        continue;
      }
      if (section == Section::none) continue;
      operands.push_back(&token);
      // The code length comes from the low end of each codespace range; when there are several
      // ranges, the last one read wins.
      if (section == Section::codespace && operands.size() == 2) {
        if (operands[0]->getType() == QPDFTokenizer::tt_string && !operands[0]->getValue().empty()) {
          code_length_ = operands[0]->getValue().size();
        }
        operands.clear();
      } else if (section == Section::single && operands.size() == 2) {
        // A bfchar pair maps one code to its destination; if either side is not a string, the pair
        // is dropped.
        if (operands[0]->getType() == QPDFTokenizer::tt_string && operands[1]->getType() == QPDFTokenizer::tt_string) {
          codes_[operands[0]->getValue()] = destination_text(operands[1]->getValue(), 0);
        }
        operands.clear();
      } else if (section == Section::range) {
        // Range entries are checked after every token, and read_range_entry clears the operands
        // only once an entry is complete.
        read_range_entry(operands);
      }
    }
  }

  // A bfrange entry, once it is complete: low, high and one destination or an array of them.
  void read_range_entry(std::vector<const Token*>& operands) {
    // Fewer than three operands, or an array that has not closed yet, means the entry is still
    // arriving; the operands are kept for the next token.
    if (operands.size() < 3) return;
    const Token& low = *operands[0];
    const Token& high = *operands[1];
    const bool array = operands[2]->getType() == QPDFTokenizer::tt_array_open;
    if (array && operands.back()->getType() != QPDFTokenizer::tt_array_close) return;
    // Low and high must be strings of the same width, at most four bytes, so code_value cannot
    // overflow and the generated codes keep that width.
    if (low.getType() == QPDFTokenizer::tt_string && high.getType() == QPDFTokenizer::tt_string &&
        low.getValue().size() == high.getValue().size() && low.getValue().size() <= 4) {
      const std::uint32_t first = code_value(low.getValue());
      const std::uint32_t last = code_value(high.getValue());
      // Walks the codes from low to high, at most kMaxRange of them; a high below low maps
      // nothing. Example: <20> <22> <0041> maps 0x20, 0x21 and 0x22 to A, B and C.
      for (std::uint32_t k = 0; first + k <= last && k < kMaxRange; ++k) {
        const std::string code = code_bytes(first + k, low.getValue().size());
        if (!array) {
          if (operands[2]->getType() == QPDFTokenizer::tt_string) {
            codes_[code] = destination_text(operands[2]->getValue(), k);
          }
        } else if (3 + k < operands.size() - 1 && operands[3 + k]->getType() == QPDFTokenizer::tt_string) {
          codes_[code] = destination_text(operands[3 + k]->getValue(), 0);
        }
      }
    }
    // A complete entry that cannot be used is dropped here too, so it never mixes with the next
    // one.
    operands.clear();
  }

  bool composite_ = false;
  size_t code_length_ = 1;
  std::map<std::string, std::string> codes_;
};

// The fonts of a stream's resources, each read once, by resource name.
class Fonts {
 public:
  // Given a resources dictionary, keeps its /Font. Given anything else, keeps that value as it is,
  // and named then finds no fonts.
  explicit Fonts(QPDFObjectHandle resources) : fonts_(resources.isDictionary() ? resources.getKey("/Font") : resources) {}

  // Each name is read once. A name missing from /Font, or any name when there is no /Font
  // dictionary, is cached as the default reading: one-byte codes read as WinAnsi.
  const FontReading& named(const std::string& name) {
    auto [reading, added] = readings_.try_emplace(name);
    if (added && fonts_.isDictionary()) reading->second = FontReading(fonts_.getKey(name));
    return reading->second;
  }

 private:
  QPDFObjectHandle fonts_;
  std::map<std::string, FontReading> readings_;
};

// One text-showing operator: its place among the tokens (first operand to
// the operator) and the text object it belongs to.
struct Show {
  // Token indices in the stream, so a show can be cut out together with its operands.
  size_t first = 0;
  size_t last = 0;
  size_t text_object = 0;
};

// The content read as text objects, with where each one's shows are.
struct ContentReading {
  std::vector<ShownText> texts;
  std::vector<Show> shows;
};

ContentReading read_content(const std::vector<Token>& tokens, QPDFObjectHandle resources) {
  Fonts fonts(resources);
  ContentReading reading;
  const FontReading* font = nullptr;
  FontReading no_font;
  bool in_text = false;
  bool moved = false;
  std::vector<size_t> operands;  // token indices since the last operator
  // A show outside BT..ET, or before any text object, opens a new ShownText, so its text never
  // joins a text object that has already closed.
  const auto current = [&]() -> ShownText& {
    if (!in_text || reading.texts.empty()) {
      reading.texts.emplace_back();
      in_text = true;
    }
    return reading.texts.back();
  };
  const auto add = [&](const std::string& bytes) {
    const std::string text = (font != nullptr ? *font : no_font).text_of(bytes);
    ShownText& shown = current();
    // A move adds one space to spaced and none to joined. A word split by positioning therefore
    // reads whole in joined, while words apart on the page stay apart in spaced.
    if (moved && !shown.spaced.empty() && !shown.spaced.ends_with(' ')) shown.spaced += ' ';
    moved = false;
    shown.joined += text;
    shown.spaced += text;
  };
  int array_depth = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& token = tokens[k];
    if (is_ignorable(token)) continue;
    // Brackets are counted so that anything inside a TJ array is taken as an operand; words act as
    // operators only at depth zero.
    if (token.getType() == QPDFTokenizer::tt_array_open) ++array_depth;
    if (token.getType() == QPDFTokenizer::tt_array_close) --array_depth;
    if (token.getType() != QPDFTokenizer::tt_word || array_depth > 0) {
      operands.push_back(k);
      continue;
    }
    const std::string& op = token.getValue();
    // operand(0) is the token just before the operator and operand(1) the one before that, so in
    // "/F1 12 Tf" the name is operand(1).
    const auto operand = [&](size_t from_end) -> const Token* {
      return operands.size() > from_end ? &tokens[operands[operands.size() - 1 - from_end]] : nullptr;
    };
    // BT always starts a fresh ShownText, so two text objects never share one, even when nothing
    // lies between them.
    if (op == "BT") {
      reading.texts.emplace_back();
      in_text = true;
      moved = false;
    } else if (op == "ET") {
      in_text = false;
    } else if (op == "Tf") {
      const Token* name = operand(1);
      // A missing or non-name operand leaves font null, and shows then read through no_font, the
      // same default reading an unknown name gets.
      font = name != nullptr && name->getType() == QPDFTokenizer::tt_name ? &fonts.named(name->getValue()) : nullptr;
    } else if (op == "Td" || op == "TD" || op == "Tm" || op == "T*") {
      moved = true;
    } else if (op == "Tj" || op == "'" || op == "\"" || op == "TJ") {
      // ' and " move to the next line before showing, which counts as a move; Tj and TJ do not
      // move.
      if (op != "Tj" && op != "TJ") moved = true;
      if (op == "TJ") {
        current();
        // Every string in the array is shown in order; the brackets and any other non-number
        // elements are passed over.
        for (size_t index : operands) {
          const Token& element = tokens[index];
          if (element.getType() == QPDFTokenizer::tt_string) {
            add(element.getValue());
          } else if (std::optional<double> gap = number_of(element)) {
            // In thousandths of the font size, negative to the right: a
            // fifth of it or more reads as a word space.
            if (*gap <= -200) moved = true;
          }
        }
      } else if (const Token* string = operand(0); string != nullptr && string->getType() == QPDFTokenizer::tt_string) {
        add(string->getValue());
      } else {
        current();
      }
      // The show spans its first operand through the operator, or the operator alone when it has
      // no operands. Its text object is the last ShownText, which current() or add() has just made
      // sure exists.
      reading.shows.push_back({operands.empty() ? k : operands.front(), k, reading.texts.size() - 1});
    }
    // Operands are cleared after every operator, shown or not, so stray operands never reach a
    // later operator.
    operands.clear();
  }
  return reading;
}

// The stream's own resources, or `inherited` when it has none (a glyph
// procedure reads with its font's).
QPDFObjectHandle resources_of(QPDFObjectHandle stream, QPDFObjectHandle inherited) {
  // An inherited dictionary is used only when the stream has no /Resources dictionary of its own.
  QPDFObjectHandle own = stream.getDict().getKey("/Resources");
  return own.isDictionary() || !inherited.isDictionary() ? own : inherited;
}

// A needle may match either reading: joined finds text split by positioning, and spaced finds text
// that runs across a move.
bool holds_needle(const ShownText& text, std::span<const Needle> needles) {
  return holds_any_needle(text.joined, needles) || holds_any_needle(text.spaced, needles);
}

// Walks what a stream draws: the stream itself, then every form XObject,
// tiling pattern cell and Type 3 glyph procedure its resources name, through
// theirs in turn (each stream once, 16 levels deep). `visit` gets each
// stream's content and its text objects, and ends the walk by returning true.
template <typename Visit>
class DrawnWalk {
 public:
  explicit DrawnWalk(Visit visit) : visit_(std::move(visit)) {}

  // Returns true only when visit_ ends the walk. A non-stream, a stream already seen, one beyond
  // depth 16 or one that cannot be decoded gives false, and the walk goes on elsewhere. Content
  // that fails to tokenize is still visited, with no text objects.
  bool walk(QPDFObjectHandle stream, QPDFObjectHandle inherited, int depth) {
    if (depth > kMaxDepth || !stream.isStream()) return false;
    // seen_ lasts for the whole walk, so a form drawn many times is visited once, and a form that
    // draws itself stops here.
    if (stream.isIndirect() && !seen_.insert(stream.getObjGen()).second) return false;
    const std::optional<std::string> content = decoded_or_stored(stream);
    if (!content) return false;
    QPDFObjectHandle resources = resources_of(stream, inherited);
    std::vector<ShownText> texts;
    if (const std::optional<std::vector<Token>> tokens = content_tokens(*content)) {
      texts = read_content(*tokens, resources).texts;
    }
    if (visit_(*content, texts)) return true;
    // Nested streams are tried only after visit_ has seen this one, so an early match ends the
    // walk before any descent.
    return resources.isDictionary() && in_resources(resources, depth);
  }

 private:
  bool in_resources(QPDFObjectHandle resources, int depth) {
    // Forms and pattern cells inherit no resources. A Type 3 glyph procedure, by contrast, is
    // given its font's /Resources, which resources_of uses when the procedure has none of its own.
    for (const char* kind : {"/XObject", "/Pattern"}) {
      QPDFObjectHandle entries = resources.getKey(kind);
      if (!entries.isDictionary()) continue;
      for (auto& [name, entry] : entries.ditems()) {
        // Pictures and shadings draw no text; forms and tiling cells are content.
        if (entry.isStream() && !entry.getDict().getKey("/Subtype").isNameAndEquals("/Image") &&
            walk(entry, QPDFObjectHandle(), depth + 1)) {
          return true;
        }
      }
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) return false;
    for (auto& [name, font] : fonts.ditems()) {
      // Only Type 3 fonts draw their glyphs with content streams; every other font is passed over.
      if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
      QPDFObjectHandle procedures = font.getKey("/CharProcs");
      if (!procedures.isDictionary()) continue;
      for (auto& [glyph, procedure] : procedures.ditems()) {
        if (walk(procedure, font.getKey("/Resources"), depth + 1)) return true;
      }
    }
    return false;
  }

  Visit visit_;
  std::set<QPDFObjGen> seen_;
};

}  // namespace

// Reads to the end of input, keeping whitespace and comments, and rejects the whole content if any
// token is bad. After an ID operator the tokenizer is told to read the inline image data as a
// single token, so the image's binary bytes are not parsed as operators.
std::optional<std::vector<Token>> content_tokens(const std::string& content) {
  auto input = std::make_shared<BufferInputSource>("content", content);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  tokenizer.includeIgnorable();
  std::vector<Token> tokens;
  while (true) {
    Token token = tokenizer.readToken(input, "content", true);
    if (token.getType() == QPDFTokenizer::tt_eof) break;
    if (token.getType() == QPDFTokenizer::tt_bad) return std::nullopt;
    const bool inline_image = is_word(token, "ID");
    tokens.push_back(std::move(token));
    if (inline_image) tokenizer.expectInlineImage(input);
  }
  return tokens;
}

std::vector<ShownText> shown_texts(QPDFObjectHandle stream) {
  try {
    if (!stream.isStream()) return {};
    const std::optional<std::string> content = decoded_or_stored(stream);
    if (!content) return {};
    const std::optional<std::vector<Token>> tokens = content_tokens(*content);
    if (!tokens) return {};
    // Reads only this stream, with its own /Resources; unlike drawn_texts, it does not enter
    // nested forms.
    return read_content(*tokens, stream.getDict().getKey("/Resources")).texts;
  } catch (const std::exception&) {
    return {};
  }
}

bool draws_any_needle(QPDFObjectHandle stream, std::span<const Needle> needles) {
  // With no needles nothing can match, so the stream is not even decoded.
  if (needles.empty()) return false;
  try {
    // A needle counts as found in the raw content as well as in the decoded text, so it is found
    // even when the font maps the shown bytes to other text.
    DrawnWalk search([needles](const std::string& content, const std::vector<ShownText>& texts) {
      return holds_any_needle(text::utf8_lossy(content), needles) ||
             std::any_of(texts.begin(), texts.end(), [needles](const ShownText& text) { return holds_needle(text, needles); });
    });
    return search.walk(stream, QPDFObjectHandle(), 0);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<ShownText> drawn_texts(QPDFObjectHandle stream) {
  std::vector<ShownText> all;
  try {
    // Always returns false, so the walk covers every reachable stream and the texts arrive in walk
    // order.
    DrawnWalk collect([&all](const std::string&, const std::vector<ShownText>& texts) {
      all.insert(all.end(), texts.begin(), texts.end());
      return false;
    });
    collect.walk(stream, QPDFObjectHandle(), 0);
  } catch (const std::exception&) {
    // What was read before the damage stands.
  }
  return all;
}

std::optional<std::string> content_without_needles(QPDFObjectHandle stream, std::span<const Needle> needles,
                                                   QPDFObjectHandle inherited_resources) {
  try {
    // Absent means there is nothing to change: no stream, no needles, content that cannot be read,
    // or no show whose text object holds a needle.
    if (!stream.isStream() || needles.empty()) return std::nullopt;
    const std::optional<std::string> content = decoded_or_stored(stream);
    if (!content) return std::nullopt;
    const std::optional<std::vector<Token>> tokens = content_tokens(*content);
    if (!tokens) return std::nullopt;
    const ContentReading reading = read_content(*tokens, resources_of(stream, inherited_resources));
    std::vector<bool> cut(tokens->size(), false);
    bool any = false;
    for (const Show& show : reading.shows) {
      // The test is made per text object, so every show of a matching BT..ET object is cut, even a
      // show whose own strings hold no part of the needle.
      if (!holds_needle(reading.texts[show.text_object], needles)) continue;
      for (size_t k = show.first; k <= show.last; ++k) cut[k] = true;
      any = true;
    }
    if (!any) return std::nullopt;
    std::string out;
    // A run of cut tokens collapses into one space: if tokens 4 through 7 are cut, a single space
    // stands in their place. Tokens that are not cut keep their raw bytes, including comments and
    // spacing.
    for (size_t k = 0; k < tokens->size(); ++k) {
      // A space where the show was keeps its neighbours apart.
      out += cut[k] ? (k > 0 && cut[k - 1] ? "" : " ") : (*tokens)[k].getRawValue();
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
