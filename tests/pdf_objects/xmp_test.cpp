// Finding the XMP packets of a document, and the empty packet that replaces one.
#include "pdf_objects/xmp.h"

#include "support/leak_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::add_stream;
using testing::xmp_packet;

// Tests the XMP helpers. It checks that the empty packet constant keeps its fixed size and line
// layout. It checks that collect_metadata_refs collects /Metadata references according to the
// MetadataEntry mode. It also checks that xmp_stream_ids judges each stream by whatever content
// its search reads. Documents come from emptyPDF, with streams added through add_stream holding
// text from xmp_packet.
TEST(EmptyXmpPacket, IsTheFixedTwoHundredBytes) {
  EXPECT_EQ(kEmptyXmpPacket.size(), 200u);
  std::vector<size_t> line_lengths;
  size_t start = 0;
  // Each newline found closes one line; the text after the last newline is added after the loop.
  for (size_t end; (end = kEmptyXmpPacket.find('\n', start)) != std::string_view::npos; start = end + 1) {
    line_lengths.push_back(end - start);
  }
  line_lengths.push_back(kEmptyXmpPacket.size() - start);
  // The six line lengths plus five newlines make the size: 53+36+65+10+12+19 = 195, and 195+5 =
  // 200.
  EXPECT_EQ(line_lengths, (std::vector<size_t>{53, 36, 65, 10, 12, 19}));
  // Bytes 17 to 19, inside the first line, must be exactly this three-byte sequence.
  EXPECT_EQ(kEmptyXmpPacket.substr(17, 3), "\xEF\xBB\xBF");
  // With no trailing newline, the last line counted after the loop is the 19-byte one, not an
  // empty one.
  EXPECT_NE(kEmptyXmpPacket.back(), '\n');
}

TEST(MetadataRefs, WhichReferencesCountAndHowTheEntryIsFound) {
  // `object` builds what is searched around `target`, a stream or, with
  // `target_missing`, a reference to an object the file lacks. `looked_up`
  // and `listed` say whether each way of finding the entry finds the target.
  struct Case {
    const char* name;
    std::function<QPDFObjectHandle(QPDF&, QPDFObjectHandle target)> object;
    bool looked_up;
    bool listed;
    bool target_missing = false;
  };
  // dict_with builds direct dictionaries, so the only indirect objects are the target and whatever
  // a case makes indirect itself.
  const auto dict_with = [](const std::string& key, QPDFObjectHandle value) {
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey(key, value);
    return dict;
  };
  const std::vector<Case> cases = {
      {"a reference in the dictionary", [&](QPDF&, QPDFObjectHandle target) { return dict_with("/Metadata", target); },
       true, true},
      {"nested in an array and a dictionary in place",
       [&](QPDF&, QPDFObjectHandle target) {
         return dict_with("/Pieces", QPDFObjectHandle::newArray({dict_with("/Inner", dict_with("/Metadata", target))}));
       },
       true, true},
      {"in a stream's dictionary",
       [&](QPDF& pdf, QPDFObjectHandle target) {
         QPDFObjectHandle stream = add_stream(pdf, "q", false);
         stream.getDict().replaceKey("/Metadata", target);
         return stream;
       },
       true, true},
      {"in an object reached through a reference, not followed",
       [&](QPDF& pdf, QPDFObjectHandle target) {
         // The inner dictionary is made indirect, and neither mode follows the reference to look
         // inside it.
         return dict_with("/Other", pdf.makeIndirectObject(dict_with("/Metadata", target)));
       },
       false, false},
      {"a value written in place, not a reference",
       [&](QPDF&, QPDFObjectHandle) { return QPDFObjectHandle::parse("<< /Metadata << /Length 0 >> >>"); }, false,
       false},
      // The reader lists no entry whose value reads as null. (Parsed, as a
      // file holds it: setting a key to such a value would drop the key.)
      {"a reference to an object the file lacks",
       [](QPDF& pdf, QPDFObjectHandle) { return QPDFObjectHandle::parse(&pdf, "<< /Metadata 9999 0 R >>"); }, true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    pdf.emptyPDF();
    // getObject gives a handle for the missing object, so getObjGen still yields 9999 0 for the
    // expected set.
    QPDFObjectHandle target = c.target_missing ? pdf.getObject(9999, 0) : add_stream(pdf, xmp_packet("t"), false);
    QPDFObjectHandle object = c.object(pdf, target);
    const QPDFObjGen expected = target.getObjGen();
    // Every case is checked under both modes, and a failure message names the mode that failed.
    for (const MetadataEntry entry : {MetadataEntry::looked_up, MetadataEntry::listed}) {
      std::set<QPDFObjGen> found;
      collect_metadata_refs(object, found, entry);
      const bool wanted = entry == MetadataEntry::looked_up ? c.looked_up : c.listed;
      EXPECT_EQ(found, wanted ? std::set<QPDFObjGen>{expected} : std::set<QPDFObjGen>{})
          << (entry == MetadataEntry::looked_up ? "looked up" : "listed");
    }
  }
}

TEST(XmpStreamIds, ALooseStreamIsTestedByTheContentTheSearchReads) {
  QPDF pdf;
  pdf.emptyPDF();
  const QPDFObjGen compressed = add_stream(pdf, xmp_packet("t"), true).getObjGen();
  // The leading newline checks that white space before the packet does not stop the default search
  // from finding it.
  const std::string after_white_space = std::string(1, '\n').append(xmp_packet("t"));
  const QPDFObjGen plain = add_stream(pdf, after_white_space, false).getObjGen();
  add_stream(pdf, "no packet", false);
  EXPECT_EQ(xmp_stream_ids(pdf), (std::set<QPDFObjGen>{compressed, plain}));
  // Reading stored bytes, the search sees only the plain stream, since the compressed stream's
  // stored form does not match.
  const XmpSearch stored{.read_content = [](QPDFObjectHandle stream) { return *stored_content(stream); }};
  EXPECT_EQ(xmp_stream_ids(pdf, stored), (std::set<QPDFObjGen>{plain}));
}

}  // namespace
}  // namespace quorvane
