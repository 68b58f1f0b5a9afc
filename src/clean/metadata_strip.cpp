/*
 * Strips identifying metadata from a PDF on disk and saves it back to the same path.
 * strip_metadata_in_file parses the file, then strip runs the steps in a fixed order: it empties
 * /Info, replaces each XMP metadata stream with an empty packet and, only when needles are given,
 * blanks URI actions whose target holds a needle. It searches two places for those actions: the
 * catalog's document actions, and objects that structure-tree /OBJR entries point at. The counts
 * gathered along the way form a MetadataStripReport, which to_json and read_metadata_strip_report
 * turn into and out of JSON under the same five keys.
 */
#include "clean/metadata_strip.h"

#include "pdf_objects/qpdf_io.h"
#include "pdf_objects/struct_tree.h"
#include "pdf_objects/xmp.h"

#include <exception>
#include <set>
#include <utility>

namespace quorvane {
namespace {

using Failure = std::unexpected<std::string>;

// The catalog's /OpenAction target, then the indirect values of a direct /AA.
std::vector<ActionTarget> document_action_targets(QPDFObjectHandle catalog) {
  std::vector<ActionTarget> targets;
  if (!catalog.isDictionary()) return targets;
  collect_action_targets(catalog.getKey("/OpenAction"), targets);
  QPDFObjectHandle additional = catalog.getKey("/AA");
  // Only a direct /AA dictionary is scanned, and only its values that are references become
  // targets; each is fetched by id later.
  if (additional.isDictionary() && !additional.isIndirect()) {
    for (auto& [key, value] : additional.ditems()) {
      if (value.isIndirect()) targets.emplace_back(value.getObjGen());
    }
  }
  return targets;
}

uint64_t neutralise_document_actions(QPDF& pdf, std::span<const Needle> needles) {
  QPDFObjectHandle catalog = pdf.getTrailer().getKey("/Root");
  uint64_t count = 0;
  for (const ActionTarget& target : document_action_targets(catalog)) {
    QPDFObjectHandle action;
    // A target is either an object id, fetched here, or the marker for a direct /OpenAction
    // dictionary, which is read back from the catalog so the edit lands in the catalog itself.
    if (const auto* id = std::get_if<QPDFObjGen>(&target)) {
      auto fetched = fetch_object(pdf, *id);
      // An action object that cannot be fetched is skipped rather than failing the whole strip.
      if (!fetched) continue;
      action = *fetched;
    } else {
      action = catalog.getKey("/OpenAction");
    }
    if (action.isDictionary() && maybe_neutralise_uri_in_action(action, needles)) ++count;
  }
  return count;
}

uint64_t neutralise_struct_tree_actions(QPDF& pdf, std::span<const Needle> needles) {
  QPDFObjectHandle catalog = pdf.getTrailer().getKey("/Root");
  if (!catalog.isDictionary()) return 0;
  QPDFObjectHandle root = catalog.getKey("/StructTreeRoot");
  // A /StructTreeRoot that is not a reference is treated as no tree, so nothing is counted.
  if (!root.isIndirect()) return 0;
  // The targets of the object references (/OBJR) written in place among the
  // kids; an /OBJR dictionary that is an object of its own is taken for an
  // element.
  std::set<QPDFObjGen> objects;
  walk_struct_tree(
      pdf, root,
      [&objects](QPDFObjectHandle element) {
        // Returning enter descends into an element's kids; skip stops at a direct /OBJR once its
        // /Obj target is recorded. The set visits an object once even when several /OBJR entries
        // name it.
        if (element.isIndirect() || !element.getKey("/Type").isNameAndEquals("/OBJR")) return StructKids::enter;
        if (QPDFObjectHandle target = element.getKey("/Obj"); target.isIndirect()) objects.insert(target.getObjGen());
        return StructKids::skip;
      },
      ReferencedKidArrays::passed_over);
  uint64_t count = 0;
  for (QPDFObjGen id : objects) {
    auto object = fetch_object(pdf, id);
    if (!object || !object->isDictionary()) continue;
    QPDFObjectHandle action = object->getKey("/A");
    // A referenced /A is fetched, so the change reaches every place that shares that action
    // object.
    if (action.isIndirect()) {
      auto fetched = fetch_object(pdf, action.getObjGen());
      if (!fetched) continue;
      action = *fetched;
    }
    if (action.isDictionary() && maybe_neutralise_uri_in_action(action, needles)) ++count;
  }
  return count;
}

// A reference to an object the file does not hold stands for null, as the
// PDF standard says; such an entry is not an error.
bool is_missing_object(QPDF& pdf, QPDFObjGen id) {
  try {
    // Missing means the id resolves to null and the cross-reference table has no entry for it. An
    // id that is listed but holds null is therefore not missing.
    return pdf.getObject(id).isNull() && !pdf.getXRefTable().contains(id);
  } catch (const std::exception&) {
    return false;  // a damaged object is not a missing one; fetching it reports the damage
  }
}

// Empties /Info; the number of entries it held.
std::expected<uint64_t, std::string> clear_info(QPDF& pdf) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // A dangling /Info reference counts as zero entries cleared and is not an error.
  if (info.isIndirect() && is_missing_object(pdf, info.getObjGen())) return 0;
  if (info.isIndirect()) {
    auto fetched = fetch_object(pdf, info.getObjGen());
    if (!fetched) return Failure("Couldn't read /Info dict: " + fetched.error());
    if (!fetched->isDictionary()) return 0;
    const std::set<std::string> keys = fetched->getKeys();
    // The keys are removed from the existing object rather than replacing it, so anything else
    // pointing at this /Info sees it empty too. The count is the number of keys it held.
    for (const std::string& key : keys) fetched->removeKey(key);
    return keys.size();
  }
  if (info.isDictionary()) {
    const uint64_t count = info.getKeys().size();
    // A direct /Info is swapped for a new empty dictionary in the trailer.
    trailer.replaceKey("/Info", QPDFObjectHandle::newDictionary());
    return count;
  }
  return 0;
}

std::expected<MetadataStripReport, std::string> strip(QPDF& pdf, const std::filesystem::path& path,
                                                      const PreparedNeedles& needles) {
  MetadataStripReport report;
  auto info = clear_info(pdf);
  if (!info) return Failure(info.error());
  report.info_fields_cleared = *info;

  for (QPDFObjGen id : xmp_stream_ids(pdf)) {
    if (is_missing_object(pdf, id)) continue;
    auto stream = fetch_object(pdf, id);
    if (!stream) return Failure("Couldn't read XMP /Metadata stream: " + stream.error());
    if (!stream->isStream()) continue;
    // /Type and /Subtype are set again after the content is replaced, so the stream keeps
    // declaring itself XML metadata.
    replace_with_plain_content(*stream, std::string(kEmptyXmpPacket));
    QPDFObjectHandle dict = stream->getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    ++report.xmp_streams_replaced;
  }
  report.xmp_replaced = report.xmp_streams_replaced > 0;

  // With no needles the URI passes are skipped and both of their counts stay at zero.
  if (!needles.empty()) {
    report.document_uri_actions_neutralised = neutralise_document_actions(pdf, needles);
    report.struct_tree_uris_neutralised = neutralise_struct_tree_actions(pdf, needles);
  }

  // The file is written only after every step has succeeded; any earlier failure returns before
  // the original is touched.
  if (auto saved = write_pdf_over(pdf, path); !saved) {
    return Failure("Couldn't save metadata-stripped PDF: " + saved.error());
  }
  return report;
}

}  // namespace

void to_json(Json& json, const MetadataStripReport& report) {
  json = Json::object();
  json["info_fields_cleared"] = report.info_fields_cleared;
  json["xmp_replaced"] = report.xmp_replaced;
  json["xmp_streams_replaced"] = report.xmp_streams_replaced;
  json["document_uri_actions_neutralised"] = report.document_uri_actions_neutralised;
  json["struct_tree_uris_neutralised"] = report.struct_tree_uris_neutralised;
}

std::expected<MetadataStripReport, std::string> read_metadata_strip_report(const Json& value) {
  try {
    MetadataStripReport report;
    // A missing key or a value of the wrong type throws from at or get, and the message is
    // returned as the failure.
    report.info_fields_cleared = value.at("info_fields_cleared").get<uint64_t>();
    report.xmp_replaced = value.at("xmp_replaced").get<bool>();
    report.xmp_streams_replaced = value.at("xmp_streams_replaced").get<uint64_t>();
    report.document_uri_actions_neutralised = value.at("document_uri_actions_neutralised").get<uint64_t>();
    report.struct_tree_uris_neutralised = value.at("struct_tree_uris_neutralised").get<uint64_t>();
    return report;
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::expected<MetadataStripReport, std::string> strip_metadata_in_file(const std::filesystem::path& path,
                                                                       const PreparedNeedles& needles) {
  auto file = open_for_reading(path);
  if (!file) return Failure("Couldn't open redacted PDF for metadata strip: " + file.error());
  QPDF pdf;
  if (auto parsed = parse_pdf_file(pdf, std::move(*file), path); !parsed) {
    return Failure("Couldn't parse redacted PDF for metadata strip: " + parsed.error());
  }
  try {
    // Exceptions from objects read lazily during strip are reported with the same parse prefix as
    // a failed parse.
    return strip(pdf, path, needles);
  } catch (const std::exception& e) {
    // Objects qpdf could not read even after recovery end up here.
    return Failure("Couldn't parse redacted PDF for metadata strip: " + std::string(e.what()));
  }
}

bool maybe_neutralise_uri_in_action(QPDFObjectHandle action, std::span<const Needle> needles) {
  bool hit = false;
  QPDFObjectHandle uri = action.getKey("/URI");
  // Only an action whose /S is /URI and whose /URI is a string containing a needle is changed; its
  // /URI becomes an empty string.
  if (action.getKey("/S").isNameAndEquals("/URI") && uri.isString() &&
      holds_any_needle(uri.getStringValue(), needles)) {
    action.replaceKey("/URI", QPDFObjectHandle::newString(""));
    hit = true;
  }
  QPDFObjectHandle next = action.getKey("/Next");
  // An indirect /Next is not followed, and only direct dictionaries inside a /Next array are
  // visited.
  if (next.isIndirect()) return hit;
  if (next.isDictionary()) {
    // The recursive call sits before || so it always runs; with hit first, a true hit would
    // short-circuit and skip later actions in the chain.
    hit = maybe_neutralise_uri_in_action(next, needles) || hit;
  } else if (next.isArray()) {
    for (QPDFObjectHandle element : next.aitems()) {
      if (element.isDictionary() && !element.isIndirect()) {
        hit = maybe_neutralise_uri_in_action(element, needles) || hit;
      }
    }
  }
  return hit;
}

void collect_action_targets(QPDFObjectHandle action, std::vector<ActionTarget>& targets) {
  // A reference yields its id and a direct dictionary yields the marker; any other value adds no
  // target.
  if (action.isIndirect()) {
    targets.emplace_back(action.getObjGen());
  } else if (action.isDictionary()) {
    targets.emplace_back(CatalogOpenAction{});
  }
}

}  // namespace quorvane
