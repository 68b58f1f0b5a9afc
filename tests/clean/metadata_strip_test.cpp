/*
 * Tests `strip_metadata_in_file`, which rewrites a PDF in place. It clears the document
 * information dictionary, replaces XMP streams with `kEmptyXmpPacket`, and empties the URIs of
 * document-level and structure-tree URI actions that contain a needle. Each test builds a small
 * PDF with `write()`, runs the strip, compares the returned report counts, then reopens the file
 * through `expect_readable` (PDFium and qpdf) and `load_pdf`. The failure tests check that each
 * error message names its step and that the file on disk keeps its old bytes. A first test
 * round-trips the report through JSON.
 */
#include "clean/metadata_strip.h"

#include "pdf_objects/struct_tree.h"
#include "pdf_objects/xmp.h"
#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"
#include "support/object_fixtures.h"
#include "support/pdfium_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>


#include <fstream>
#include <memory>

namespace quorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Needles = std::vector<std::string>;
using testing::FixtureObject;
using testing::make_pdf_from_objects;
using testing::one_page_objects;
using testing::pdf_hex_string;
using testing::load_pdf;
using testing::stored_stream_data;

// Looks the key up in the catalog, reached through the trailer's /Root.
QPDFObjectHandle catalog_key(QPDF& pdf, const std::string& key) { return pdf.getTrailer().getKey("/Root").getKey(key); }

// A minimal XMP packet whose title carries the given text, so a test can search the output bytes
// for that text.
std::string packet_with_title(std::string_view title) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<dc:title>" +
         std::string(title) + "</dc:title></x:xmpmeta><?xpacket end=\"w\"?>";
}

class MetadataStripTest : public testing::PdfiumTest {
 protected:
  // Always writes "doc.pdf" in the same temp directory, so each case in a loop overwrites the
  // previous case's file.
  std::filesystem::path write(const std::vector<FixtureObject>& objects, std::string_view trailer = "") {
    return dir_.write("doc.pdf", make_pdf_from_objects(objects, trailer));
  }

  // What every rewritten file must be: readable by PDFium and clean for qpdf.
  // `input_is_sound` is false for inputs that qpdf already warns about.
  static void expect_readable(const std::filesystem::path& path, bool input_is_sound = true) {
    auto document = pdfium::load_document(path);
    ASSERT_TRUE(document.has_value()) << document.error();
    // Every fixture is built from `one_page_objects`, so a correct rewrite keeps exactly one page.
    EXPECT_EQ(pdfium::api().FPDF_GetPageCount(document->get()), 1);
    if (input_is_sound) {
      EXPECT_EQ(testing::qpdf_check_failure(path), std::nullopt);
    }
  }

  // Holds every file a test writes; the directory-count checks below rely on it holding nothing
  // else.
  testing::TempDir dir_;
};

TEST(MetadataStripReport, JsonKeepsKeyOrderAndReadsBack) {
  // Fields are set in declaration order, and the expected JSON string shows that serialisation
  // keeps this same order.
  const MetadataStripReport report{.info_fields_cleared = 3,
                                   .xmp_replaced = true,
                                   .xmp_streams_replaced = 2,
                                   .document_uri_actions_neutralised = 1,
                                   .struct_tree_uris_neutralised = 4};
  const Json json = report;
  EXPECT_EQ(dump_json(json), R"({"info_fields_cleared":3,"xmp_replaced":true,"xmp_streams_replaced":2,)"
                             R"("document_uri_actions_neutralised":1,"struct_tree_uris_neutralised":4})");
  EXPECT_EQ(read_metadata_strip_report(json), report);
  // A JSON object with only some of the fields must give no report at all, not one with defaults.
  EXPECT_FALSE(read_metadata_strip_report(Json::parse(R"({"info_fields_cleared":3})")).has_value());
}

TEST_F(MetadataStripTest, EmptiesTheDocumentInformation) {
  struct Case {
    const char* name;
    std::string trailer;
    std::vector<FixtureObject> extra;
    uint64_t cleared;
  };
  // Extra objects are numbered from 6, matching the references in the trailers. The counts come
  // from the keys present: 3 for the indirect Info, 2 for the direct one. Integer 42 has no keys,
  // so it counts 0.
  const std::vector<Case> cases = {
      {"indirect", "/Info 6 0 R", {{"<< /Title (Secret) /Author (Jane Roe) /Producer (X) >>"}}, 3},
      {"direct in trailer", "/Info << /Title (Secret) /Author (Jane Roe) >>", {}, 2},
      {"absent", "", {}, 0},
      {"indirect but not a dictionary", "/Info 6 0 R", {{"42"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects();
    objects.insert(objects.end(), c.extra.begin(), c.extra.end());
    const auto path = write(objects, c.trailer);
    auto report = strip_metadata_in_file(path, {});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->info_fields_cleared, c.cleared);
    // The sound-input check is skipped only for the non-dictionary Info (an extra object with
    // nothing cleared), which qpdf already warns about.
    expect_readable(path, c.extra.empty() || c.cleared > 0);
    auto pdf = load_pdf(path);
    QPDFObjectHandle info = pdf->getTrailer().getKey("/Info");
    if (c.trailer.empty()) {
      EXPECT_FALSE(pdf->getTrailer().hasKey("/Info"));
    } else if (c.cleared > 0) {
      ASSERT_TRUE(info.isDictionary());
      EXPECT_TRUE(info.getKeys().empty());
      // An emptied Info keeps its form: it stays indirect only in the "/Info 6 0 R" case and stays
      // direct in the other.
      EXPECT_EQ(info.isIndirect(), c.trailer == "/Info 6 0 R");
    } else {
      EXPECT_TRUE(info.isInteger());
    }
    // Searches the raw bytes, so no old copy of the Info object may survive anywhere in the
    // rewritten file.
    EXPECT_EQ(testing::read_file(path).find("Jane Roe"), std::string::npos);
  }
}

// Three XMP streams are reached by different routes: the catalog /Metadata (6), the metadata (8)
// of the thumbnail image (7), and object 9, reached only through the trailer's /Extra entry. The
// image data itself is a single non-XMP byte.
TEST_F(MetadataStripTest, ReplacesEveryXmpPacketByThePlainEmptyOne) {
  std::vector<FixtureObject> objects = one_page_objects("/Metadata 6 0 R", "/Thumb 7 0 R");
  objects.push_back({"<< /Type /Metadata /Subtype /XML >>", packet_with_title("Catalog Secret"), true});
  objects.push_back({"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray"
                     " /BitsPerComponent 8 /Metadata 8 0 R >>",
                     std::string(1, '\x80')});
  objects.push_back({"<< >>", packet_with_title("Image Secret")});
  // Referenced from nowhere but the trailer's own entry, found by its content.
  objects.push_back({"<< /DecodeParms << /Predictor 1 >> >>", "\n\r\n  " + packet_with_title("Loose Secret"), true});
  const auto path = write(objects, "/Extra 9 0 R");

  auto report = strip_metadata_in_file(path, {});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->xmp_replaced);
  EXPECT_EQ(report->xmp_streams_replaced, 3u);
  expect_readable(path);

  const std::string bytes = testing::read_file(path);
  EXPECT_EQ(bytes.find("Secret"), std::string::npos);
  auto pdf = load_pdf(path);
  QPDFObjectHandle page = pdf->getAllPages()[0];
  for (QPDFObjectHandle stream : {catalog_key(*pdf, "/Metadata"), pdf->getTrailer().getKey("/Extra"),
                                  page.getKey("/Thumb").getDict().getKey("/Metadata")}) {
    ASSERT_TRUE(stream.isStream());
    QPDFObjectHandle dict = stream.getDict();
    // The stored bytes equal the packet with no filter, so it is written uncompressed.
    EXPECT_EQ(stored_stream_data(stream), kEmptyXmpPacket);
    EXPECT_FALSE(dict.hasKey("/Filter"));
    EXPECT_FALSE(dict.hasKey("/DecodeParms"));
    EXPECT_TRUE(dict.getKey("/Type").isNameAndEquals("/Metadata"));
    EXPECT_TRUE(dict.getKey("/Subtype").isNameAndEquals("/XML"));
    // With no filter, /Length is the size of `kEmptyXmpPacket` itself, 200 bytes.
    EXPECT_EQ(dict.getKey("/Length").getIntValue(), 200);
  }
  // The page content is not XMP and stays.
  EXPECT_EQ(stored_stream_data(page.getKey("/Contents")), "BT /F1 12 Tf 20 200 Td (Hello) Tj ET");

  // The replaced streams are still XMP, so a second run replaces all three again. Info has no keys
  // left, so nothing is cleared.
  auto second = strip_metadata_in_file(path, {});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->xmp_streams_replaced, report->xmp_streams_replaced);
  EXPECT_EQ(second->info_fields_cleared, 0u);
  expect_readable(path);
}

TEST_F(MetadataStripTest, SecondRunFindsInfoEmptyAndXmpAgain) {
  std::vector<FixtureObject> objects = one_page_objects("/Metadata 6 0 R");
  objects.push_back({"<< /Type /Metadata /Subtype /XML >>", packet_with_title("T")});
  objects.push_back({"<< /Title (Secret) /Author (Jane) >>"});
  const auto path = write(objects, "/Info 7 0 R");
  auto first = strip_metadata_in_file(path, prepare_needles(Needles{"jane"}));
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = strip_metadata_in_file(path, prepare_needles(Needles{"jane"}));
  ASSERT_TRUE(second.has_value()) << second.error();
  // The first run clears Title and Author (2). The second finds Info already empty (0) but still
  // replaces the one XMP stream.
  EXPECT_EQ(*first, (MetadataStripReport{.info_fields_cleared = 2, .xmp_replaced = true, .xmp_streams_replaced = 1}));
  EXPECT_EQ(*second, (MetadataStripReport{.info_fields_cleared = 0, .xmp_replaced = true, .xmp_streams_replaced = 1}));
  expect_readable(path);
}

TEST_F(MetadataStripTest, NeutralisesDocumentLevelUriActions) {
  // Only `hit` contains the needle: "JOHN.Doe" matches "john.doe" without regard to case.
  const std::string hit = "<< /S /URI /URI (https://example.com/JOHN.Doe) >>";
  const std::string other = "<< /S /URI /URI (https://example.com/other) >>";
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<FixtureObject> extra;
    uint64_t count;
    int emptied;  // URI actions that end up with an empty URI
  };
  // `count` is per document-level entry, while `emptied` counts every URI written back empty. In
  // the chain case the mailto URI and both `hit`s in /Next are emptied (3), while 7 0 R points at
  // `other` and keeps its URI, yet the entry counts once. In the /AA case the expected values are
  // two for both.
  const std::vector<Case> cases = {
      {"indirect open action", "/OpenAction 6 0 R", {{hit}}, 1, 1},
      {"open action in the catalog", "/OpenAction " + hit, {}, 1, 1},
      {"chain of three in a /Next array counts once",
       "/OpenAction 6 0 R",
       {{"<< /S /URI /URI (mailto:john.doe@x.org) /Next [" + hit + " 7 0 R " + hit + "] >>"}, {other}},
       1,
       3},
      {"/Next dictionary in place", "/OpenAction 6 0 R", {{"<< /S /GoTo /D [3 0 R /Fit] /Next " + hit + " >>"}}, 1, 1},
      {"/Next reference is not followed",
       "/OpenAction 6 0 R",
       {{"<< /S /URI /URI (https://a) /Next 7 0 R >>"}, {hit}},
       0,
       0},
      {"no needle in the URI", "/OpenAction 6 0 R", {{other}}, 0, 0},
      {"not a URI action", "/OpenAction 6 0 R", {{"<< /S /Launch /URI (john.doe) >>"}}, 0, 0},
      {"destination array", "/OpenAction [3 0 R /Fit]", {}, 0, 0},
      {"missing target is skipped", "/OpenAction 9 0 R", {}, 0, 0},
      {"references in a direct /AA", "/AA << /WC 6 0 R /WS 7 0 R /DP " + hit + " >>", {{hit}, {hit}}, 2, 2},
      {"/AA as a reference is not examined", "/AA 6 0 R", {{"<< /WC 7 0 R >>"}, {hit}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects(c.catalog);
    objects.insert(objects.end(), c.extra.begin(), c.extra.end());
    const auto path = write(objects);
    // The padded "  John.Doe " and "john.doe" are meant to prepare to the same needle, so a match
    // is found once, not twice.
    auto report = strip_metadata_in_file(path, prepare_needles(Needles{"  John.Doe ", "john.doe"}));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->document_uri_actions_neutralised, c.count);
    EXPECT_EQ(report->struct_tree_uris_neutralised, 0u);
    expect_readable(path);
    const std::string bytes = testing::read_file(path);
    size_t emptied = 0;
    // Each emptied URI appears as "/URI ()". Advancing `at` past each match lets overlapping
    // searches count every occurrence once.
    for (size_t at = 0; (at = bytes.find("/URI ()", at)) != std::string::npos; ++at) ++emptied;
    EXPECT_EQ(emptied, static_cast<size_t>(c.emptied));
  }
}

TEST_F(MetadataStripTest, NeutralisesUrisReachedThroughTheStructureTree) {
  // 6: root, 7 and 8 point at each other (a cycle), 9 and 10 are links with
  // the action in place and by reference, 11 the referenced action.
  std::vector<FixtureObject> objects = one_page_objects("/StructTreeRoot 6 0 R", "/Annots [9 0 R 10 0 R]");
  objects.push_back({"<< /Type /StructTreeRoot /K [7 0 R] >>"});
  objects.push_back({"<< /Type /StructElem /S /Link /K [8 0 R << /Type /OBJR /Obj 9 0 R >>] >>"});
  objects.push_back({"<< /Type /StructElem /S /Link /K [7 0 R << /Type /OBJR /Obj 10 0 R >>"
                     " << /S /Span /K << /Type /OBJR /Obj 9 0 R >> >>] >>"});
  objects.push_back({"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI "
                     "(https://x.org/Secret-Page) >> >>"});
  objects.push_back({"<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] /A 11 0 R >>"});
  // The URI is a hex string, so matching has to decode it before comparing with the needle
  // "SECRET".
  objects.push_back({"<< /S /URI /URI " + pdf_hex_string("https://x.org/secret") + " >>"});
  const auto path = write(objects);
  auto report = strip_metadata_in_file(path, prepare_needles(Needles{"SECRET"}));
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->struct_tree_uris_neutralised, 2u);
  expect_readable(path);
  // "ecret" catches both "Secret-Page" and "secret", whatever the case of the first letter.
  EXPECT_EQ(testing::read_file(path).find("ecret"), std::string::npos);

  // Sets absorb repeat visits through the cycle and the doubled reference to 9, so the sizes count
  // distinct objects.
  std::set<QPDFObjGen> elements;
  std::set<QPDFObjGen> objrs;
  auto pdf = load_pdf(path);
  walk_struct_tree(*pdf, catalog_key(*pdf, "/StructTreeRoot"), [&](QPDFObjectHandle element) {
    if (element.isIndirect()) elements.insert(element.getObjGen());
    if (element.getKey("/Type").isNameAndEquals("/OBJR")) objrs.insert(element.getKey("/Obj").getObjGen());
    return StructKids::enter;
  });
  EXPECT_EQ(objrs.size(), 2u);
  // The tree survives the rewrite intact: the three indirect elements 6, 7 and 8, and OBJRs
  // pointing at two distinct links.
  EXPECT_EQ(elements.size(), 3u);
}

TEST_F(MetadataStripTest, EmptyNeedleListStillClearsAndRewrites) {
  std::vector<FixtureObject> objects = one_page_objects("/OpenAction 7 0 R /Metadata 8 0 R");
  objects.push_back({"<< /Title (Secret) >>"});
  objects.push_back({"<< /S /URI /URI (https://secret.example) >>"});
  objects.push_back({"<< /Type /Metadata >>", packet_with_title("Secret")});
  const auto path = write(objects, "/Info 6 0 R");
  const std::string before = testing::read_file(path);
  // Both an empty list and a list of whitespace-only needles must match nothing, so no URI action
  // is touched.
  for (const std::vector<std::string>& needles : {std::vector<std::string>{}, {" ", "\t\xE3\x80\x80"}}) {
    auto report = strip_metadata_in_file(path, prepare_needles(needles));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->document_uri_actions_neutralised, 0u);
    // XMP replacement does not depend on needles, so each of the two runs replaces the stream
    // again.
    EXPECT_EQ(report->xmp_streams_replaced, 1u);
    expect_readable(path);
  }
  const std::string after = testing::read_file(path);
  // The file is still rewritten, because Info is cleared and XMP replaced regardless of needles.
  EXPECT_NE(after, before);
  EXPECT_THAT(after, HasSubstr("https://secret.example"));
  // The XMP title is not written as "(Secret)", so this checks only the Info title.
  EXPECT_EQ(after.find("(Secret)"), std::string::npos);
}

TEST_F(MetadataStripTest, FailuresNameTheStepAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not a PDF", "hello, world", "Couldn't parse redacted PDF for metadata strip: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.write("broken.pdf", c.bytes);
    auto report = strip_metadata_in_file(path, prepare_needles(Needles{"x"}));
    ASSERT_FALSE(report.has_value());
    EXPECT_THAT(report.error(), StartsWith(c.message));
    // A failed strip leaves the input byte-for-byte unchanged.
    EXPECT_EQ(testing::read_file(path), c.bytes);
  }
  auto missing = strip_metadata_in_file(dir_.path() / "missing.pdf", {});
  ASSERT_FALSE(missing.has_value());
  // The message ends with the system error text for the failed open.
  EXPECT_EQ(missing.error(), "Couldn't open redacted PDF for metadata strip: No such file or directory");
}

// PDFium's own save writes such references; they stand for null.
TEST_F(MetadataStripTest, AReferenceToAMissingObjectIsNull) {
  struct Case {
    const char* name;
    std::string catalog_entries;
    std::string trailer;
    uint64_t xmp_streams;
  };
  // Objects 9, 10 and 12 are never written, so these references dangle. Only the third case adds
  // an XMP stream, as object 6.
  const std::vector<Case> cases = {
      {"/Info", "", "/Info 9 0 R", 0},
      {"catalog /Metadata", "/Metadata 9 0 R", "", 0},
      {"/Info, and an XMP stream that is there", "/Metadata 6 0 R /Extra << /Metadata 12 0 R >>", "/Info 10 0 R", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureObject> objects = one_page_objects(c.catalog_entries);
    if (c.xmp_streams > 0) {
      objects.push_back({"<< /Type /Metadata /Subtype /XML >>", packet_with_title("Secret")});
    }
    const auto path = write(objects, c.trailer);
    auto report = strip_metadata_in_file(path, prepare_needles(Needles{"secret"}));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->info_fields_cleared, 0u);
    EXPECT_EQ(report->xmp_streams_replaced, c.xmp_streams);
    EXPECT_EQ(testing::read_file(path).find("Secret"), std::string::npos);
    // qpdf warns about the dangling references, so only the PDFium half of the check applies.
    expect_readable(path, false);
  }
}

TEST_F(MetadataStripTest, RepairsADamagedFileWithoutAWord) {
  std::string bytes = make_pdf_from_objects(one_page_objects(), "/Info << /Title (T) >>");
  // The damage goes after the last "startxref\n"; its 10 characters are skipped to reach the
  // offset.
  const size_t startxref = bytes.rfind("startxref\n");
  // Swaps the real offset digits, up to the next newline, for "12", which points into the middle
  // of the file.
  bytes.replace(startxref + 10, bytes.find('\n', startxref + 10) - startxref - 10, "12");
  const auto path = dir_.write("damaged.pdf", bytes);
  ::testing::internal::CaptureStderr();
  auto report = strip_metadata_in_file(path, prepare_needles(Needles{"t"}));
  // Recovery from the bad offset must print nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(report.has_value()) << report.error();
  // The file is repaired, and the one Title entry is still found and cleared.
  EXPECT_EQ(report->info_fields_cleared, 1u);
  expect_readable(path);
}

TEST_F(MetadataStripTest, SaveFailureKeepsTheOldFile) {
  const std::string bytes = make_pdf_from_objects(one_page_objects(), "/Info << /Title (T) >>");
  const auto path = dir_.write("doc.pdf", bytes);
  {
    // Writing more than 100 bytes fails with EFBIG (the signal is ignored).
    testing::FileSizeLimit limit(100);
    auto report = strip_metadata_in_file(path, {});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), "Couldn't save metadata-stripped PDF: File too large");
  }
  // The old bytes remain, and the directory holds only "doc.pdf", so no partial temporary file is
  // left behind.
  EXPECT_EQ(testing::read_file(path), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(MetadataStripTest, RewriteKeepsNameLinkAndPermissions) {
  namespace fs = std::filesystem;
  const std::string bytes = make_pdf_from_objects(one_page_objects(), "/Info << /Title (T) >>");
  // 251 characters plus ".pdf" gives 255, the usual limit for one path component, and this file
  // must still rewrite successfully.
  const auto longest = dir_.write(std::string(251, 'n') + ".pdf", bytes);
  const auto target = dir_.write("target.pdf", bytes);
  const auto link = dir_.path() / "link.pdf";
  fs::create_symlink(target, link);
  // An unusual mode, so that the check below can tell a preserved mode apart from a default one.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  for (const fs::path& path : {longest, link}) {
    auto report = strip_metadata_in_file(path, {});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->info_fields_cleared, 1u);
  }
  // Writing through the link updates the target and leaves the link a symlink, not a regular file.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(testing::read_file(target), bytes);
  EXPECT_EQ(fs::status(target).permissions(), mode);
  // The long-named file, the target and the link: no temporaries remain after either rewrite.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 3);
}

}  // namespace
}  // namespace quorvane
