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
#include <expected>
#include <filesystem>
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

// Empties /Info, replaces every XMP stream, neutralises matching URI actions
// and rewrites the file at `path`, also when nothing changed.
std::expected<MetadataStripReport, std::string> strip_metadata_in_file(const std::filesystem::path& path,
                                                                       const PreparedNeedles& needles);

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

// Adds the target of an /OpenAction or /AA entry value.
void collect_action_targets(QPDFObjectHandle action, std::vector<ActionTarget>& targets);

}  // namespace quorvane
