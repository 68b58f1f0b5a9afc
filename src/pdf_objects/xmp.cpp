/*
 * Finds the streams that hold XMP in two passes over all objects: first the targets of /Metadata
 * entries and streams typed /Metadata, then, among the remaining streams, those whose content
 * starts with an xpacket header. collect_metadata_refs recurses only through direct arrays and
 * dictionaries and never follows a reference. XmpSearch chooses how /Metadata entries are found,
 * whether unreadable objects stop the search, and how content is read for the header test.
 */
#include "pdf_objects/xmp.h"

#include <exception>

namespace quorvane {
namespace {

// Adds the object's /Metadata targets, and the object itself when it is a
// stream typed /Metadata.
void collect_marked_xmp(QPDFObjectHandle object, std::set<QPDFObjGen>& ids, MetadataEntry entry) {
  collect_metadata_refs(object, ids, entry);
  if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/Metadata")) {
    ids.insert(object.getObjGen());
  }
}

// Whether the content opens, after PDF white space, with an XMP packet header.
bool begins_with_xpacket(std::string_view content) {
  // Given "\r\n  <?xpacket begin…", first is 4 and the header matches; content made only of these
  // characters gives npos and fails.
  const size_t first = content.find_first_not_of(std::string_view("\t\n\f\r ", 5));
  return first != std::string_view::npos && content.substr(first).starts_with("<?xpacket");
}

}  // namespace

void collect_metadata_refs(QPDFObjectHandle object, std::set<QPDFObjGen>& targets, MetadataEntry entry) {
  if (object.isArray()) {
    for (QPDFObjectHandle element : object.aitems()) {
      // Indirect elements are not followed, so the recursion stays inside this object's direct
      // values and cannot loop.
      if (!element.isIndirect()) collect_metadata_refs(element, targets, entry);
    }
    return;
  }
  QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
  if (!dict.isDictionary()) return;
  if (entry == MetadataEntry::looked_up) {
    // getKey returns the reference even when its target is missing, which is why this mode still
    // records such targets.
    if (QPDFObjectHandle metadata = dict.getKey("/Metadata"); metadata.isIndirect()) {
      targets.insert(metadata.getObjGen());
    }
  }
  for (auto& [key, value] : dict.ditems()) {
    if (key == "/Metadata") {
      if (entry == MetadataEntry::listed && value.isIndirect()) targets.insert(value.getObjGen());
    } else if (!value.isIndirect()) {
      collect_metadata_refs(value, targets, entry);
    }
  }
}

std::vector<QPDFObjGen> xmp_candidate_ids(QPDF& pdf, const std::set<QPDFObjGen>& excluded) {
  std::vector<QPDFObjGen> ids;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isStream() && !excluded.contains(object.getObjGen())) ids.push_back(object.getObjGen());
  }
  return ids;
}

std::set<QPDFObjGen> xmp_stream_ids(QPDF& pdf, const XmpSearch& search) {
  std::set<QPDFObjGen> ids;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    // In this mode the reader's exception leaves xmp_stream_ids unchanged.
    if (!search.pass_over_unreadable_objects) {
      collect_marked_xmp(object, ids, search.metadata_entry);
      continue;
    }
    try {
      collect_marked_xmp(object, ids, search.metadata_entry);
    } catch (const std::exception&) {
    }
  }
  // Ids found in the first pass are excluded, so marked streams are not read again for the header
  // test.
  for (QPDFObjGen id : xmp_candidate_ids(pdf, ids)) {
    // With the default reader, a stream that cannot be read gives an empty string, which fails the
    // header test.
    if (begins_with_xpacket(search.read_content(pdf.getObject(id)))) ids.insert(id);
  }
  return ids;
}

}  // namespace quorvane
