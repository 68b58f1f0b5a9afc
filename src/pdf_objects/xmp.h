// The XMP packets of a document: which streams hold one, and the empty packet
// that takes a cleaned one's place. The metadata strip replaces what the
// verifier then searches, so both find the packets here.
#pragma once

#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The XMP packet wrapper around an empty RDF description: 200 bytes, six lines,
// no line feed after the last.
inline constexpr std::string_view kEmptyXmpPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// How a dictionary's /Metadata entry is found.
enum class MetadataEntry {
  // Looked up by its key: a reference to an object the file lacks counts too,
  // so the metadata strip meets it.
  looked_up,
  // Among the entries the reader lists, which leave out every value that
  // reads as null (a reference to an object the file lacks among them).
  listed,
};

// Adds the target of every /Metadata reference nested in the object (also in
// a stream's dictionary, and also when the object is itself indirect); other
// references are not followed.
void collect_metadata_refs(QPDFObjectHandle object, std::set<QPDFObjGen>& targets, MetadataEntry entry);

// Every stream object not in `excluded`, in id order.
std::vector<QPDFObjGen> xmp_candidate_ids(QPDF& pdf, const std::set<QPDFObjGen>& excluded);

// How xmp_stream_ids reads the document.
struct XmpSearch {
  MetadataEntry metadata_entry = MetadataEntry::looked_up;
  // Whether an object whose entries cannot be read is passed over; otherwise
  // the reader's exception leaves the search.
  bool pass_over_unreadable_objects = false;
  // The content a stream not otherwise marked is tested by for a packet header.
  std::function<std::string(QPDFObjectHandle stream)> read_content = decoded_or_stored_content;
};

// Ids of the streams that hold XMP packets: targets of /Metadata references and
// /Type /Metadata streams, then every other stream whose content opens with a
// packet header.
std::set<QPDFObjGen> xmp_stream_ids(QPDF& pdf, const XmpSearch& search = {});

}  // namespace quorvane
