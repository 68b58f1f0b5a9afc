// Reading and writing documents through the object model, and reading the
// objects and streams in them.
#include "pdf_objects/qpdf_io.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using ::testing::HasSubstr;
using testing::add_stream;

// Tests the stream and document helpers built over QPDF. It covers reading a stream's bytes as
// stored or decoded, replacing them with unfiltered content, and fetching an object by number with
// an error text when it is absent. It also covers parsing from a path, from an opened file or from
// memory, then writing to memory and reading back. Documents come from emptyPDF or the make_pdf
// fixture, and only the parsing test touches disk, in a temporary directory.
TEST(StreamContent, DecodedWhereTheFiltersAllowElseAsStored) {
  struct Case {
    const char* name;
    std::string data;
    bool compressed;
    std::string dict;
    bool decodes;  // whether decoded_or_stored gives `data` rather than the stored bytes
  };
  const std::vector<Case> cases = {
      {"no filter", "plain text", false, "<< >>", true},
      {"Flate", "compressed text", true, "<< >>", true},
      {"a filter the reader does not know", "kept as stored", false, "<< /Filter /QvUnknownDecode >>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle stream = add_stream(pdf, c.data, c.compressed, c.dict);
    const std::optional<std::string> stored = stored_content(stream);
    ASSERT_TRUE(stored.has_value());
    // Stored bytes equal the input only when add_stream did not compress it, since a Flate stream
    // stores the compressed form.
    EXPECT_EQ(*stored == c.data, !c.compressed);
    // With a filter the reader does not know, both decode helpers fall back to the stored bytes
    // instead of failing.
    EXPECT_EQ(decoded_or_stored(stream), c.decodes ? c.data : *stored);
    EXPECT_EQ(decoded_or_stored_content(stream), c.decodes ? c.data : *stored);
  }
}

TEST(StreamContent, ReplacedContentIsWrittenWithoutAFilter) {
  QPDF pdf;
  pdf.emptyPDF();
  // /DecodeParms is set so the test can check it is dropped together with /Filter.
  QPDFObjectHandle stream = add_stream(pdf, "old", true, "<< /DecodeParms << /Predictor 1 >> >>");
  replace_with_plain_content(stream, "new content");
  EXPECT_EQ(stored_content(stream), "new content");
  // If either key were left, a reader would try to decode the plain bytes as if they were still
  // filtered.
  EXPECT_FALSE(stream.getDict().hasKey("/Filter"));
  EXPECT_FALSE(stream.getDict().hasKey("/DecodeParms"));
}

TEST(FetchObject, NamesAnObjectTheDocumentLacks) {
  QPDF pdf;
  pdf.emptyPDF();
  const QPDFObjGen present = pdf.makeIndirectObject(QPDFObjectHandle::parse("(here)")).getObjGen();
  auto fetched = fetch_object(pdf, present);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(fetched->getStringValue(), "here");
  // A fresh empty document has no object 9999, and fetch_object reports that as an error text
  // rather than returning a null object.
  auto missing = fetch_object(pdf, QPDFObjGen(9999, 0));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "object 9999 0 is not in the document");
}

TEST(ParsePdf, FromAFileByNameOrOpenAndFromMemory) {
  testing::TempDir dir;
  const std::string bytes = testing::make_pdf({{}});
  const auto path = dir.write("doc.pdf", bytes);
  const auto missing = dir.path() / "missing.pdf";
  {
    QPDF pdf;
    // The file is opened first, then handed to parse_pdf_file together with its path for messages.
    auto file = open_for_reading(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(parse_pdf_file(pdf, std::move(*file), path).has_value());
    EXPECT_TRUE(read_every_object(pdf).has_value());
    EXPECT_EQ(pdf.getAllPages().size(), 1u);
  }
  {
    QPDF pdf;
    ASSERT_TRUE(parse_pdf_file(pdf, path).has_value());
    EXPECT_EQ(pdf.getAllPages().size(), 1u);
  }
  {
    QPDF pdf;
    ASSERT_TRUE(parse_pdf_bytes(pdf, bytes, "in memory").has_value());
    EXPECT_EQ(pdf.getAllPages().size(), 1u);
    // Written back in memory, the document reads the same.
    auto written = write_pdf_to_memory(pdf);
    ASSERT_TRUE(written.has_value()) << written.error();
    QPDF again;
    // Parsing the written bytes checks that the write produced a complete, readable document.
    ASSERT_TRUE(parse_pdf_bytes(again, *written, "written").has_value());
    EXPECT_EQ(again.getAllPages().size(), 1u);
  }
  // The failures: the system's text for a file that does not open, the
  // reader's (naming the file) when it opens the file itself or parses.
  auto unopened = open_for_reading(missing);
  ASSERT_FALSE(unopened.has_value());
  // This is the system's own wording for a missing file, so the expectation depends on the
  // platform's message.
  EXPECT_EQ(unopened.error(), "No such file or directory");
  QPDF by_name;
  auto unread = parse_pdf_file(by_name, missing);
  ASSERT_FALSE(unread.has_value());
  EXPECT_THAT(unread.error(), HasSubstr(missing.string()));
  QPDF from_memory;
  // For bytes in memory, the error names the description passed in, as there is no path.
  auto unparsed = parse_pdf_bytes(from_memory, "hello, world", "greeting");
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_THAT(unparsed.error(), HasSubstr("greeting"));
}

}  // namespace
}  // namespace quorvane
