// PDF files assembled object by object, for the structures that the page
// builder of fixtures.h cannot make: forms, signatures, attachments, XFA,
// broken page trees and cycles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

// A PDF whose object N (from 1) has the body objects[N - 1] in PDF syntax,
// with a correct cross-reference table; object 1 is the catalog.
std::string make_raw_pdf(const std::vector<std::string>& objects);

// A stream object body: "<< entries /Length n >> stream ... endstream".
std::string raw_stream(const std::string& data, const std::string& entries = "");

// The Helvetica font dictionary that the fixtures' pages use as /F1.
std::string helvetica_font();

// A font whose codes 0 and 1 draw a 500-unit box without a Unicode mapping
// (PDFium reads code 0 as no text, code 1 as U+0001), with its glyph
// procedure (a stream) in object `glyph_object`.
std::string unmapped_font(int glyph_object);
std::string unmapped_glyph();

// One 612 × 792 page: object 1 the catalog, 2 the page tree, 3 the page, 4
// its content, 5 Helvetica (/F1), 6 unmapped_font (/F0) with its glyph in 7;
// `extra_objects` are numbered from 8.
struct RawPage {
  std::string content;
  std::string catalog_entries;
  std::string page_entries;
  std::vector<std::string> extra_objects;
};
inline constexpr int kFirstExtraObject = 8;
std::string make_one_page_pdf(const RawPage& page);

// A sparse file of exactly `size` bytes that starts with "%PDF-".
void make_sparse_pdf(const std::filesystem::path& path, std::uint64_t size);

}  // namespace quorvane::testing
