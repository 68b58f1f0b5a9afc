// Reading a PDF into the object model (qpdf) and writing it back, and the
// object and stream access that every pass over the object model shares.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadableFile = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading; the failure is the system's error text.
std::expected<ReadableFile, std::string> open_for_reading(const std::filesystem::path& path);

// Parses the PDF in `file` without writing warnings anywhere. `pdf` takes the
// file and reads objects from it as they are asked for, so a long document is
// never held in memory whole. The failure is the reader's text.
std::expected<void, std::string> parse_pdf_file(QPDF& pdf, ReadableFile file, const std::filesystem::path& path);

// As above, with the reader opening `path` itself: a file that cannot be
// opened fails with the reader's text, which names the file.
std::expected<void, std::string> parse_pdf_file(QPDF& pdf, const std::filesystem::path& path);

// Parses the PDF in `bytes`, which must outlive `pdf`; `description` names it
// in the reader's texts.
std::expected<void, std::string> parse_pdf_bytes(QPDF& pdf, std::string_view bytes,
                                                 const std::filesystem::path& description);

// Reads every object the file lists, so that a broken object table fails here
// rather than half-way through a pass. The failure is the reader's text.
std::expected<void, std::string> read_every_object(QPDF& pdf);

// Writes the whole document over `path`: into a new file in the same folder
// that then replaces the old one, so a failure part-way leaves the old file.
// Streams written without a filter stay uncompressed; the others as they were.
// The failure is the system's (or the writer's) error text.
std::expected<void, std::string> write_pdf_over(QPDF& pdf, const std::filesystem::path& path);

// The whole document as the writer's default settings write it; the failure
// is the writer's text.
std::expected<std::string, std::string> write_pdf_to_memory(QPDF& pdf);

// The object `id` for reading and writing; the failure names a missing object
// or passes the reader's text on.
std::expected<QPDFObjectHandle, std::string> fetch_object(QPDF& pdf, QPDFObjGen id);

// The stream's bytes as the file stores them (still encoded); none when they
// cannot be read.
std::optional<std::string> stored_content(QPDFObjectHandle stream);

// The stream's content decoded through its general-purpose filters, or as
// stored when it cannot be decoded; none when neither can be read.
std::optional<std::string> decoded_or_stored(QPDFObjectHandle stream);

// decoded_or_stored, empty when neither can be read.
std::string decoded_or_stored_content(QPDFObjectHandle stream);

// The number as content streams write it: fixed point, the shortest that
// reads back as the same float, whatever the locale; 0 for a non-finite one.
std::string pdf_number(float value);

// Replaces the stream's content by `content` without a filter (its /Filter and
// /DecodeParms go; /Length follows the content when written).
void replace_with_plain_content(QPDFObjectHandle stream, std::string content);

}  // namespace quorvane
