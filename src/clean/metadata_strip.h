// Cleaning document-level data of a saved PDF: the document information
// dictionary is emptied, every XMP packet is replaced by an empty one, and URI
// actions of the document and of the structure tree that name a redacted
// string lose their target. Works on the object model (qpdf), not on PDFium.
#pragma once

#include "core/json_util.h"
#include "text/needles.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

struct MetadataStripReport {
  uint64_t info_fields_cleared = 0;
  bool xmp_replaced = false;
  uint64_t xmp_streams_replaced = 0;
  uint64_t document_uri_actions_neutralised = 0;
  uint64_t struct_tree_uris_neutralised = 0;
  friend bool operator==(const MetadataStripReport&, const MetadataStripReport&) = default;
};

void to_json(Json& json, const MetadataStripReport& report);
std::expected<MetadataStripReport, std::string> read_metadata_strip_report(const Json& value);

// The XMP packet wrapper around an empty RDF description: 200 bytes, six lines,
// no line feed after the last.
inline constexpr std::string_view kEmptyXmpPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// Empties /Info, replaces every XMP stream, neutralises matching URI actions
// and rewrites the file at `path`, also when nothing changed.
std::expected<MetadataStripReport, std::string> strip_metadata_in_file(
    const std::filesystem::path& path, std::span<const std::string> needles);

// Empties the /URI of the action, and of the actions chained after it through
// a direct /Next (dictionary or array), when it holds a needle. True when at
// least one URI was emptied.
bool maybe_neutralise_uri_in_action(QPDFObjectHandle action, std::span<const Needle> needles);

// Where a document-level action sits: an indirect object, or the dictionary
// written directly under the catalog's /OpenAction.
struct CatalogOpenAction {
  friend bool operator==(const CatalogOpenAction&, const CatalogOpenAction&) = default;
};
using ActionTarget = std::variant<QPDFObjGen, CatalogOpenAction>;

// Adds the target of every /Metadata reference nested in the object (also in
// a stream's dictionary); other references are not followed.
void collect_metadata_refs(QPDFObjectHandle object, std::set<QPDFObjGen>& targets);

// Adds the target of an /OpenAction or /AA entry value.
void collect_action_targets(QPDFObjectHandle action, std::vector<ActionTarget>& targets);

// Fill `objects` with the targets of the /OBJR entries of the structure tree.
void walk_struct_kids(QPDF& pdf, QPDFObjGen node, std::set<QPDFObjGen>& visited,
                      std::set<QPDFObjGen>& objects);
void walk_kids_value(QPDF& pdf, QPDFObjectHandle kids, std::set<QPDFObjGen>& visited,
                     std::set<QPDFObjGen>& objects);

// --- Object-file helpers, shared with the deep sanitizer ---

// The whole file; the failure is the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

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

// Writes the whole document over `path`: into a new file in the same folder
// that then replaces the old one, so a failure part-way leaves the old file.
// Streams written without a filter stay uncompressed; the others as they were.
// The failure is the system's (or the writer's) error text.
std::expected<void, std::string> write_pdf_over(QPDF& pdf, const std::filesystem::path& path);

// The object `id` for reading and writing; the failure names a missing object
// or passes the reader's text on.
std::expected<QPDFObjectHandle, std::string> fetch_object(QPDF& pdf, QPDFObjGen id);

// The stream's content decoded through its filters, or as stored when it
// cannot be decoded.
std::string decoded_or_stored_content(QPDFObjectHandle stream);

// Replaces the stream's content by `content` without a filter (its /Filter and
// /DecodeParms go; /Length follows the content when written).
void replace_with_plain_content(QPDFObjectHandle stream, std::string content);

}  // namespace quorvane
