/*
 * Writes PDF fixtures with qpdf. edit_pdf loads bytes, hands the QPDF to a callback and writes the
 * result with a deterministic ID and streams left as stored, so add_stream, set_info,
 * add_annotation and link_annotation are meant to run inside that callback. The UTF-16 and flate
 * helpers produce raw bytes that the others place unchanged into strings and streams.
 * values_outside_the_page_pdf combines them into a page whose sensitive-looking values sit only in
 * a document script, bookmarks and a note.
 */
#include "support/leak_fixtures.h"

#include <unicode/unistr.h>

#include <memory>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>
#include "support/fixtures.h"

namespace quorvane::testing {
namespace {

std::u16string to_utf16(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The ICU buffer is copied into the u16string before `text` goes out of scope.
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

std::string utf16(std::string_view utf8, bool with_mark, bool big_endian) {
  std::string out;
  auto put = [&](char16_t unit) {
    char hi = static_cast<char>(unit >> 8);
    char lo = static_cast<char>(unit & 0xFF);
    // Big-endian writes the high byte first: U+00E9 gives 00 E9, little-endian E9 00.
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  // The mark U+FEFF comes out as FE FF in big-endian and FF FE in little-endian.
  if (with_mark) put(0xFEFF);
  for (char16_t unit : to_utf16(utf8)) put(unit);
  return out;
}

}  // namespace

std::string edit_pdf(const std::string& pdf, const std::function<void(QPDF&)>& edit) {
  QPDF doc;
  doc.processMemoryFile("fixture", pdf.data(), pdf.size());
  edit(doc);
  QPDFWriter writer(doc);
  writer.setDeterministicID(true);
  writer.setCompressStreams(false);
  // With no recompression and no decoding, every stream keeps the bytes and filters the edit gave
  // it: an add_stream stream with `compressed` stays Flate, the rest stay plain.
  writer.setDecodeLevel(qpdf_dl_none);
  return written_bytes(writer);
}

std::string utf16be(std::string_view utf8, bool with_mark) { return utf16(utf8, with_mark, true); }

std::string utf16le(std::string_view utf8, bool with_mark) { return utf16(utf8, with_mark, false); }

std::string flate(std::string_view data) {
  std::string out;
  Pl_String sink("flate out", nullptr, out);
  Pl_Flate deflate("flate", &sink, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // finish() flushes the deflater's last block into the sink; without it `out` would be cut short.
  deflate.finish();
  return out;
}

QPDFObjectHandle pdf_string(std::string_view bytes) { return QPDFObjectHandle::newString(std::string(bytes)); }

QPDFObjectHandle add_stream(QPDF& pdf, std::string_view data, bool compressed, const std::string& dict) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle stream_dict = QPDFObjectHandle::parse(dict);
  if (compressed) {
    // The data is deflated here and /Filter set to /FlateDecode with no decode parameters, so a
    // reader gets the original bytes back.
    stream.replaceStreamData(flate(data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  } else {
    stream.replaceStreamData(std::string(data), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
  // The entries of `dict` are copied after the data is set, so a key in `dict` replaces one that
  // replaceStreamData set.
  for (const std::string& key : stream_dict.getKeys()) stream.getDict().replaceKey(key, stream_dict.getKey(key));
  return stream;
}

std::string xmp_packet(std::string_view title) {
  // `title` is inserted without XML escaping, so it must not hold '<' or '&'.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         std::string(title) +
         "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

QPDFObjectHandle set_info(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& entries) {
  // A fresh indirect dictionary replaces any earlier /Info; values are byte strings, so a title
  // from utf16be is stored exactly as given.
  QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  for (const auto& [key, value] : entries) info.replaceKey("/" + key, pdf_string(value));
  pdf.getTrailer().replaceKey("/Info", info);
  return info;
}

QPDFObjectHandle add_annotation(QPDF& pdf, size_t page_index, QPDFObjectHandle annotation) {
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  // The index is checked first, so a page past the end throws instead of indexing out of range.
  if (page_index >= pages.size()) throw std::out_of_range("no such page");
  QPDFObjectHandle page = pages[page_index];
  if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
  QPDFObjectHandle indirect = pdf.makeIndirectObject(annotation);
  page.getKey("/Annots").appendItem(indirect);
  // The handle returned is the indirect object listed in /Annots, so later changes through it
  // reach the written file.
  return indirect;
}

QPDFObjectHandle link_annotation(std::string_view uri, const std::string& rect) {
  QPDFObjectHandle link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect " + rect + " >>");
  QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /URI >>");
  // The URI goes in through pdf_string rather than parse, so its bytes need no PDF escaping.
  action.replaceKey("/URI", pdf_string(uri));
  link.replaceKey("/A", action);
  return link;
}

std::string values_outside_the_page_pdf() {
  const auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
  // The page text holds only the two harmless lines; every other value is placed where the page's
  // text does not show it.
  const std::string page = make_pdf({{.texts = {{"Quarterly refund summary", 72, 700, 12},
                                                {"Nothing else to see", 72, 660, 12}}}});
  return edit_pdf(page, [&](QPDF& pdf) {
    QPDFObjectHandle script = parse("<< /S /JavaScript >>");
    script.replaceKey("/JS", add_stream(pdf, "var ssn = '001-43-9286';\nprint(ssn);", true));
    // The name tree is parsed with a null placeholder and the action put in afterwards, because
    // the action holds a stream and parse cannot make streams.
    QPDFObjectHandle tree = parse("<< /Names [(init) null] >>");
    tree.getKey("/Names").setArrayItem(1, script);
    pdf.getRoot().replaceKey("/Names", parse("<< >>"));
    pdf.getRoot().getKey("/Names").replaceKey("/JavaScript", tree);

    QPDFObjectHandle card = pdf.makeIndirectObject(parse("<< /Title (Refund card 6495-3091-6528-8923) >>"));
    QPDFObjectHandle name = pdf.makeIndirectObject(parse("<< /Title (Escrow for Okonkwo-Lindqvist) >>"));
    // Both bookmarks go to the first page with /Fit; /Next links the first to the second, matching
    // the outline root's /Count 2.
    for (QPDFObjectHandle item : {card, name}) {
      item.replaceKey("/Dest", QPDFObjectHandle::newArray({pdf.getAllPages()[0], QPDFObjectHandle::newName("/Fit")}));
    }
    card.replaceKey("/Next", name);
    QPDFObjectHandle outlines = pdf.makeIndirectObject(parse("<< /Type /Outlines /Count 2 >>"));
    outlines.replaceKey("/First", card);
    outlines.replaceKey("/Last", name);
    pdf.getRoot().replaceKey("/Outlines", outlines);

    // The note's parentheses are backslash-escaped (doubled in C++) so the PDF string stays
    // balanced.
    add_annotation(pdf, 0,
                   parse("<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /T (Front desk) "
                         "/Contents (Call Marguerite at \\(212\\) 555-0135) >>"));
  });
}

}  // namespace quorvane::testing
