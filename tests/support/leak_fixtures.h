// PDF fixtures for the leak audit: metadata, XMP packets, annotations, links
// and strings in chosen encodings, built with qpdf on top of make_pdf.
#pragma once

#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::testing {

// Loads `pdf`, lets `edit` change it and writes it again. Streams are written
// as they are held (no recompression), so a test decides which are compressed.
std::string edit_pdf(const std::string& pdf, const std::function<void(QPDF&)>& edit);

// UTF-16 bytes of UTF-8 text, optionally led by the byte-order mark.
std::string utf16be(std::string_view utf8, bool with_mark = true);
std::string utf16le(std::string_view utf8, bool with_mark = true);

// Flate-compressed bytes.
std::string flate(std::string_view data);

// A string object holding exactly these bytes.
QPDFObjectHandle pdf_string(std::string_view bytes);

// A new indirect stream holding `data`; with `compressed`, stored Flate-encoded.
// `dict` holds further entries in PDF syntax ("<< /Type /Metadata >>").
QPDFObjectHandle add_stream(QPDF& pdf, std::string_view data, bool compressed, const std::string& dict = "<< >>");

// A minimal XMP packet whose dc:title is `title`.
std::string xmp_packet(std::string_view title);

// Sets the trailer's /Info to an indirect dictionary with these entries
// (key without slash, value as raw string bytes).
QPDFObjectHandle set_info(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& entries);

// Appends an indirect annotation dictionary (PDF syntax) to page `page_index`'s /Annots.
QPDFObjectHandle add_annotation(QPDF& pdf, size_t page_index, QPDFObjectHandle annotation);

// A /Link annotation over `rect` whose action is a URI action to `uri`.
QPDFObjectHandle link_annotation(std::string_view uri, const std::string& rect = "[72 700 200 720]");

// A page reading "Quarterly refund summary" and "Nothing else to see", and
// values only outside it: a document script holding the SSN 001-43-9286
// (compressed), bookmarks "Refund card 6495-3091-6528-8923" and "Escrow for
// Okonkwo-Lindqvist", and a note "Call Marguerite at (212) 555-0135".
std::string values_outside_the_page_pdf();

}  // namespace quorvane::testing
