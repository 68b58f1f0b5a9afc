// How the audit matches each needle: what looks the same reads the same, a
// value a pattern found as a word is a leak only where it stands as one, a
// keyword wherever it stands, and a number's bare digits count too.
#include "verify/verify_redaction.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/pdfium_env.h"

namespace quorvane {

void PrintTo(const LeakHit& hit, std::ostream* os) { *os << "{\"" << hit.needle << "\", \"" << hit.found_in << "\"}"; }

namespace {

using testing::add_annotation;
using testing::edit_pdf;
using testing::FixturePage;
using testing::FixtureText;
using testing::link_annotation;
using testing::make_pdf;
using testing::pdf_string;

class VerifyNeedleRules : public testing::PdfiumTest {
 protected:
  testing::TempDir dir_;
};

QPDFObjectHandle note(const std::vector<std::pair<std::string, std::string>>& strings) {
  QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [72 600 200 620] >>");
  for (const auto& [key, value] : strings) annot.replaceKey("/" + key, pdf_string(value));
  return annot;
}

TEST_F(VerifyNeedleRules, EachPassMatchesANeedleByItsRule) {
  // 0x92 draws U+2019 in WinAnsi.
  const std::string pdf = edit_pdf(
      make_pdf({FixturePage{.texts = {FixtureText{"Order INV60601X shipped", 72, 700}}},
                FixturePage{.texts = {FixtureText{"Dear Annabel and Siobhan O\u0092Brien", 72, 700}}},
                FixturePage{.texts = {FixtureText{"MAJA M\u00DCLLER, 14 March 2024 1979-05-02x", 72, 700}}}}),
      [](QPDF& doc) {
        add_annotation(doc, 0, note({{"Contents", "reviewed"}, {"M", "D:20240315093000Z"}}));
        add_annotation(doc, 0, link_annotation("tel:+16025550134"));
        add_annotation(doc, 0, note({{"Contents", "ticket 20240 closed"}}));
      });
  using enum NeedleRule;
  const std::vector<NeedleSource> needles = {
      {"60601", whole_word},           {"20240", whole_word},          {"Ann", substring},
      {"Siobhan O'Brien", substring},  {"Maja Müller", substring},      {"+1 602 555 0134", phone},
      {"14\u00A0March\u00A02024", whole_word}, {"1979-05-02", whole_word},
  };
  auto report = verify_output(PdfiumHandle{}, dir_.write("out.pdf", pdf), prepare_needles(needles), std::nullopt);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->body_text_leaks, (std::vector<LeakHit>{{"Ann", "page 2 body text"},
                                                           {"Siobhan O'Brien", "page 2 body text"},
                                                           {"Maja Müller", "page 3 body text"},
                                                           {"14\u00A0March\u00A02024", "page 3 body text"}}));
  EXPECT_EQ(report->annotation_leaks, (std::vector<LeakHit>{{"+1 602 555 0134", "page 1 annotation #1 /A/URI"},
                                                            {"20240", "page 1 annotation #2 /Contents"}}));
  // The raw bytes still report any occurrence: the content stream shows the
  // order reference in one-byte codes.
  for (const LeakHit& hit : report->raw_byte_leaks) {
    EXPECT_TRUE(hit.needle == "60601" || hit.needle == "1979-05-02" || hit.needle == "Ann") << hit.needle;
    EXPECT_TRUE(hit.found_in.ends_with(" stream")) << hit.found_in;
  }
}

}  // namespace
}  // namespace quorvane
