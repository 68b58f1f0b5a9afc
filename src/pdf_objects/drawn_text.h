// The text a content stream draws, read through the object model: the
// strings its text operators show, decoded through their fonts, in what the
// stream paints and in what it paints with (forms, tiling pattern cells,
// Type 3 glyph procedures). Annotation appearances, pattern cells and glyph
// procedures are drawn where page text never reaches them.
#pragma once

#include "text/needles.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// One text object (BT … ET) as it reads: the strings of its Tj, TJ, ' and "
// operators in order, each decoded through the font it is shown in (its
// ToUnicode map, or else its bytes read as WinAnsi).
struct ShownText {
  // The strings joined as they are.
  std::string joined;
  // The same with a space wherever the text moves between two strings (a
  // new line or position, a gap of a fifth of the font size or more), as a
  // reader sees words apart.
  std::string spaced;
  bool operator==(const ShownText&) const = default;
};

// The text objects of the content stream `stream`, read with the fonts of
// its own /Resources. Never throws; content that does not read gives none.
std::vector<ShownText> shown_texts(QPDFObjectHandle stream);

// Whether something `stream` draws holds a needle, compared in lowercase:
// the text it shows or its decoded bytes, and the same of every form
// XObject, tiling pattern cell and Type 3 glyph procedure its resources
// name, through theirs in turn (each stream once, 16 levels deep). Never
// throws.
bool draws_any_needle(QPDFObjectHandle stream, std::span<const Needle> needles);

// The text objects of everything `stream` draws, in the order
// draws_any_needle reads them: its own, then those of the forms, tiling
// pattern cells and Type 3 glyph procedures it paints with. Never throws;
// what does not read gives none.
std::vector<ShownText> drawn_texts(QPDFObjectHandle stream);

// The content of `stream` without the text its text objects show where that
// text holds a needle: each such object loses its text-showing operators
// (the rest of it, and every other object, stays as written). Its fonts are
// those of its /Resources, or of `inherited_resources` when it has none (a
// glyph procedure reads with its font's). None when no text object shows a
// needle or the content does not read.
std::optional<std::string> content_without_needles(QPDFObjectHandle stream, std::span<const Needle> needles,
                                                   QPDFObjectHandle inherited_resources = QPDFObjectHandle());

// The tokens of content stream bytes, white space and comments included, so
// that their raw texts joined give the content back; none when it does not
// read as content.
std::optional<std::vector<QPDFTokenizer::Token>> content_tokens(const std::string& content);

}  // namespace quorvane
