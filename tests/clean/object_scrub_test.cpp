// The last scrub of strings that still hold a redacted text after every
// cleaning step: strings anywhere in the object model become the sentinel,
// stream data stays as it is, and what nothing reaches leaves the file.
#include "clean/object_scrub.h"

#include "clean/deep_sanitize.h"
#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/object_fixtures.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::FixtureObject;

const std::string kSentinel(kSentinelText);

TEST(ObjectScrub, ReplacesEveryStringThatHoldsANeedleAndLeavesStreamData) {
  // The page's /PieceInfo nests strings inside an array inside dictionaries, and /Title is a
  // UTF-16BE hex string, so matching must reach every depth and decode that text; /Custom, /Form
  // and the trailer's /Info point at objects appended below.
  std::vector<FixtureObject> objects = testing::one_page_objects(
      "/PieceInfo << /W << /Private [(Jane Roe) (fine) << /Deep (for JANE ROE) >>] >> >> /Custom 6 0 R"
      " /Form 7 0 R /Title " +
      testing::pdf_hex_string(testing::utf16be("Notes of JANE ROE")));
  objects.push_back({"(jane roe as an object)"});
  objects.push_back(
      {"<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Note (Jane Roe) >>", "BT /F1 9 Tf (Jane Roe) Tj ET"});
  objects.push_back({"<< /Left (Jane Roe) >>"});  // nothing refers to it
  objects.push_back({"<< /Title (Jane Roe) /Producer (kept) >>"});
  testing::TempDir dir;
  const auto path = dir.write("doc.pdf", testing::make_pdf_from_objects(objects, "/Info 9 0 R"));

  auto replaced = scrub_object_strings_in_file(path, prepare_needles(std::vector<std::string>{"Jane Roe", "Hello"}));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  // Seven comes from array item 0, /Deep in upper case, the hex /Title, the /Custom object, the
  // form's /Note, the unreferenced /Left and the info /Title; matching ignores case, and "Hello"
  // adds none because it sits only in a content stream.
  EXPECT_EQ(*replaced, 7u);  // the unreferenced object's string is counted too

  auto pdf = testing::load_pdf(path);
  QPDFObjectHandle root = pdf->getRoot();
  QPDFObjectHandle priv = root.getKey("/PieceInfo").getKey("/W").getKey("/Private");
  EXPECT_EQ(priv.getArrayItem(0).getStringValue(), kSentinel);
  // A string that holds no needle keeps its text.
  EXPECT_EQ(priv.getArrayItem(1).getStringValue(), "fine");
  EXPECT_EQ(priv.getArrayItem(2).getKey("/Deep").getStringValue(), kSentinel);
  EXPECT_EQ(root.getKey("/Custom").getStringValue(), kSentinel);
  EXPECT_EQ(root.getKey("/Title").getStringValue(), kSentinel);
  QPDFObjectHandle form = root.getKey("/Form");
  EXPECT_EQ(form.getDict().getKey("/Note").getStringValue(), kSentinel);
  // The form's dictionary string was replaced, but its content stream still draws the name,
  // because stream bytes are not rewritten.
  EXPECT_EQ(testing::stored_stream_data(form), "BT /F1 9 Tf (Jane Roe) Tj ET");
  QPDFObjectHandle page = pdf->getAllPages()[0];
  EXPECT_EQ(testing::stored_stream_data(page.getKey("/Contents")), "BT /F1 12 Tf 20 200 Td (Hello) Tj ET");
  QPDFObjectHandle info = pdf->getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/Title").getStringValue(), kSentinel);
  EXPECT_EQ(info.getKey("/Producer").getStringValue(), "kept");
  // The unreferenced object is not written back, so its key is absent from the saved bytes.
  EXPECT_EQ(testing::read_file(path).find("/Left"), std::string::npos);
  // nullopt means qpdf's check found nothing wrong in the rewritten file.
  EXPECT_EQ(testing::qpdf_check_failure(path), std::nullopt);
}

// Each error starts with the prefix of the step that failed, and a file that fails to parse keeps
// its bytes unchanged.
TEST(ObjectScrub, FailuresNameTheStepAndLeaveTheFile) {
  testing::TempDir dir;
  auto missing =
      scrub_object_strings_in_file(dir.path() / "missing.pdf", prepare_needles(std::vector<std::string>{"x"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("object scrub: couldn't read file: ")) << missing.error();
  const auto garbage = dir.write("garbage.pdf", "not a pdf");
  auto parsed = scrub_object_strings_in_file(garbage, prepare_needles(std::vector<std::string>{"x"}));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(parsed.error().starts_with("object scrub: couldn't parse PDF: ")) << parsed.error();
  EXPECT_EQ(testing::read_file(garbage), "not a pdf");
}

}  // namespace
}  // namespace quorvane
