// What the saved pages show, read by OCR: where recognized words show a
// needle, and whole verifications of generated pages whose pictures show a
// value that no text layer holds, or that the user kept.
#include "verify/pixel_pass.h"

#include "ocr/tesseract_engine.h"
#include "verify/verify_redaction.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/leak_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <sstream>

namespace quorvane {
namespace {

using testing::FixturePage;

// Every word gets the same confidence of 0.9, so cases differ only in text and box. The four
// numbers are the left, bottom, right and top edges in that order.
OcrWord word(std::string text, float x0, float y0, float x1, float y1) {
  return OcrWord{std::move(text), x0, y0, x1, y1, 0.9f};
}

TEST(NeedlesInWords, ComparesLettersAndDigitsOverTheWordsOfOneLine) {
  struct Case {
    const char* name;
    std::vector<OcrWord> words;
    std::string needle;
    std::vector<RectPt> shown;
    NeedleRule rule = NeedleRule::substring;
  };
  // In "split over two words" the expected box is the union of both word boxes: x from 10 to 110,
  // y from 10 to 21, because the second word sits one unit higher. The two words in "its parts on
  // two lines" share no line, so they are never joined. "--" has no letters or digits, so it
  // matches nothing. A whole-word value inside "REF-30303Q" is rejected, but bounded by ':' and
  // ',' it matches. A substring needle matches inside "Annabel".
  const std::vector<Case> cases = {
      {"read with another dash", {word("Phone", 10, 10, 40, 20), word("415\u2013555-0132", 45, 10, 110, 20)},
       "415-555-0132", {{45, 10, 110, 20}}},
      {"split over two words", {word("(415)", 10, 10, 40, 20), word("555-0132", 45, 11, 110, 21)},
       "(415) 555-0132", {{10, 10, 110, 21}}},
      {"glued to its label", {word("SSN:123-45-6789.", 10, 10, 120, 20)}, "123-45-6789", {{10, 10, 120, 20}}},
      {"in another case", {word("NIGHTJAR", 10, 10, 60, 20)}, "Nightjar", {{10, 10, 60, 20}}},
      {"twice", {word("Acme", 10, 10, 40, 20), word("and", 45, 10, 60, 20), word("acme", 65, 10, 95, 20)}, "Acme",
       {{10, 10, 40, 20}, {65, 10, 95, 20}}},
      {"its parts on two lines", {word("415", 10, 40, 40, 50), word("5550132", 10, 10, 80, 20)}, "415-555-0132", {}},
      {"only part of it", {word("555-0132", 10, 10, 80, 20)}, "415-555-0132", {}},
      {"a needle without letters or digits", {word("--", 10, 10, 20, 20)}, "--", {}},
      {"a value found as a word, inside a longer one", {word("REF-30303Q", 10, 10, 80, 20)}, "30303", {},
       NeedleRule::whole_word},
      {"a value found as a word, after a label", {word("Ref:30303,", 10, 10, 80, 20)}, "30303", {{10, 10, 80, 20}},
       NeedleRule::whole_word},
      {"a keyword, inside a longer word", {word("Annabel", 10, 10, 60, 20)}, "Ann", {{10, 10, 60, 20}}},
  };
  // Each case prepares its single needle alone, with the case's rule.
  for (const Case& c : cases) {
    const std::vector<NeedleSource> given = {{c.needle, c.rule}};
    const PreparedNeedles needles = prepare_needles(given);
    const auto shown = needles_in_words(c.words, needles);
    // An empty expected list means the result must hold no entry at all, not an entry with no
    // boxes.
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.empty()) << c.name;
      continue;
    }
    // One needle gives at most one entry. Its boxes must equal the expected list in order, so
    // "twice" yields two separate boxes rather than one joined box.
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown.begin()->second, c.shown) << c.name;
  }
}

TEST(KeptPlaces, AreThePlacesOverlappingAKeptFindingOnItsPage) {
  const std::vector<KeptPlace> kept = {{.page_index = 2, .rect = {100, 100, 140, 112}, .text = " Acme "}};
  struct Case {
    const char* name;
    std::uint64_t page;
    RectPt rect;
    bool at_kept;
  };
  // The kept rectangle spans x 100..140 and y 100..112 on page index 2. "only touching it" shares
  // just the edge x = 140 and does not count, so edges must truly overlap. The same rectangle on
  // page index 3 does not count either.
  const Case cases[] = {
      {"over it", 2, {110, 102, 150, 110}, true},
      {"the same spot on another page", 3, {100, 100, 140, 112}, false},
      {"only touching it", 2, {140, 100, 160, 112}, false},
      {"elsewhere on its page", 2, {300, 300, 340, 312}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(at_kept_place(kept, c.page, c.rect), c.at_kept) << c.name;
  // The first prepared needle comes from "ACME" and matches the kept text " Acme " despite the
  // case and the spaces around it. That holds on page index 2 but not on page index 1. "Acme Ltd"
  // is longer than what was kept, so it is not counted as kept.
  const std::vector<std::string> needles = {"ACME", "Acme Ltd"};
  const PreparedNeedles prepared = prepare_needles(needles);
  EXPECT_TRUE(needle_kept_on_page(kept, 2, *prepared.begin()));
  EXPECT_FALSE(needle_kept_on_page(kept, 1, *prepared.begin()));
  EXPECT_FALSE(needle_kept_on_page(kept, 2, *(prepared.begin() + 1)));
}

// Every PixelPass verification searches for `kSsn`. The picture's lower-left corner sits at
// (`kPictureX`, `kPictureY`) in points.
constexpr const char* kSsn = "123-45-6789";
constexpr double kPictureX = 72, kPictureY = 500;

// How a generated page draws a picture of "SSN 123-45-6789" at kPictureX,
// kPictureY.
struct PictureLayout {
  // The picture's own samples are black; its soft mask draws the letters.
  bool in_soft_mask = false;
  // The picture's samples are black and nothing draws the letters: a
  // picture cleared under a box.
  bool cleared = false;
  // A second placement of the picture, beyond the page's right edge.
  bool drawn_again_off_the_page = false;
  // A black box over the picture, as a redaction draws it.
  bool boxed = false;
};

// The 8-bit gray samples take one byte each, so the vector's bytes become the stream body
// unchanged.
std::string stream_bytes(const std::vector<std::uint8_t>& gray) {
  return std::string(reinterpret_cast<const char*>(gray.data()), gray.size());
}

// Builds a one-page PDF with a text line near the top and an image XObject named /Pic. The picture
// is drawn, drawn again or boxed according to `layout`.
std::string page_with_picture(const testing::FixtureImage& printed, const PictureLayout& layout) {
  FixturePage page;
  page.texts = {{"Statement for the account holder", 72, 720, 12}};
  return testing::edit_pdf(testing::make_pdf({page}), [&](QPDF& pdf) {
    std::ostringstream dict;
    dict << "<< /Type /XObject /Subtype /Image /Width " << printed.width << " /Height " << printed.height
         << " /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
    // In the soft-mask and cleared layouts every sample is 0, so the picture's own pixels carry no
    // letters.
    const bool black = layout.in_soft_mask || layout.cleared;
    std::vector<std::uint8_t> samples = printed.gray;
    if (black) std::fill(samples.begin(), samples.end(), 0);
    QPDFObjectHandle picture = testing::add_stream(pdf, stream_bytes(samples), true, dict.str());
    if (layout.in_soft_mask) {
      // Opaque where the letters are.
      std::vector<std::uint8_t> mask = printed.gray;
      // Inverting the samples makes dark letter pixels opaque in the mask. For example, a sample
      // of 0 becomes 255 (opaque) and 255 becomes 0 (transparent).
      for (std::uint8_t& value : mask) value = static_cast<std::uint8_t>(255 - value);
      std::ostringstream mask_dict;
      mask_dict << "<< /Type /XObject /Subtype /Image /Width " << printed.width << " /Height " << printed.height
                << " /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
      picture.getDict().replaceKey("/SMask", testing::add_stream(pdf, stream_bytes(mask), true, mask_dict.str()));
    }
    std::ostringstream content;
    // The classic locale makes numbers print with '.' as the decimal point and with no digit
    // grouping, as PDF content syntax needs.
    content.imbue(std::locale::classic());
    // The `cm` operator scales the image's unit square to `width_pt` × `height_pt` at (x,
    // `kPictureY`). The q/Q pair keeps that matrix from affecting anything drawn after it.
    const auto place = [&](double x) {
      content << "q " << printed.width_pt << " 0 0 " << printed.height_pt << ' ' << x << ' ' << kPictureY
              << " cm /Pic Do Q\n";
    };
    place(kPictureX);
    // At x = 700 the second copy lies off the page, so the rendered page shows only the boxed copy
    // while the picture object still holds the letters.
    if (layout.drawn_again_off_the_page) place(700);
    // The box is written after the picture, so it paints over it, and it covers exactly the
    // picture's rectangle.
    if (layout.boxed) {
      content << "0 0 0 rg " << kPictureX << ' ' << kPictureY << ' ' << printed.width_pt << ' ' << printed.height_pt
              << " re f\n";
    }
    QPDFPageObjectHelper first = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Pic", picture);
    // This replaces the page's whole /XObject resource dictionary with one that holds only /Pic.
    first.getObjectHandle().getKey("/Resources").replaceKey("/XObject", xobjects);
    // Passing false appends this stream after the page's existing contents, so the picture and box
    // are drawn over the text line.
    first.addPageContents(QPDFObjectHandle::newStream(&pdf, content.str()), false);
  });
}

class PixelPass : public testing::PdfiumTest {
 protected:
  // Writes the document to out.pdf in the temporary directory and verifies it against the one
  // needle `kSsn`. No expected-removal count is given and the caller's scope is used.
  std::expected<VerifyReport, std::string> verify(const std::string& pdf, const VerifyScope& scope) {
    const std::vector<std::string> needles = {kSsn};
    return verify_output(PdfiumHandle{}, dir.write("out.pdf", pdf), prepare_needles(needles), std::nullopt, scope);
  }

  testing::TempDir dir;
  // The scope holds only a pointer to this engine, so it must outlive each verify call; as a
  // member it lives as long as the test.
  TesseractEngine engine;
};

TEST_F(PixelPass, ReadsTheRenderedPageAndThePicturesUnderItsBoxes) {
  const testing::FixtureImage printed = testing::printed_text("SSN 123-45-6789");
  // The picture's rectangle in page points; boxing exactly this area hides the picture on the
  // rendered page.
  const RectPt picture = {static_cast<float>(kPictureX), static_cast<float>(kPictureY),
                          static_cast<float>(kPictureX + printed.width_pt),
                          static_cast<float>(kPictureY + printed.height_pt)};
  // A box around the top text line that leaves the picture uncovered. Page index 0 still has a box
  // listed, so that page is still read by OCR.
  const RectPt elsewhere = {72, 715, 250, 732};
  struct Case {
    const char* name;
    PictureLayout layout;
    RectPt box;
    std::vector<KeptPlace> kept;
    // The locations found, each by its start and its end.
    std::vector<std::pair<std::string, std::string>> found;
  };
  // An unboxed picture is found on the rendered page. Under a box, the letters are found in the
  // soft mask or in the picture object, which the off-page copy still carries. A cleared picture
  // shows nothing. A kept place on page index 0 that covers the picture and holds the value
  // excuses it.
  const std::vector<Case> cases = {
      {"a picture under no box", {}, elsewhere, {}, {{"page 1 pixels (OCR)", ""}}},
      {"a soft mask under the box", {.in_soft_mask = true, .boxed = true}, picture, {},
       {{"page 1 picture object ", " soft mask (OCR)"}}},
      {"a picture under the box drawn again off the page", {.drawn_again_off_the_page = true, .boxed = true}, picture,
       {}, {{"page 1 picture object ", " (OCR)"}}},
      {"a picture cleared under the box", {.cleared = true, .boxed = true}, picture, {}, {}},
      {"the value kept where the picture shows it", {}, elsewhere, {{.page_index = 0, .rect = picture, .text = kSsn}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `boxes_by_page` is keyed by zero-based page index, while reports name pages from 1, so index
    // 0 appears as "page 1".
    VerifyScope scope{.kept = c.kept, .pixels = {.engine = &engine, .boxes_by_page = {{0, {c.box}}}}};
    auto report = verify(page_with_picture(printed, c.layout), scope);
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(report->pixel_leaks.size(), c.found.size()) << dump_json(Json(*report));
    for (size_t i = 0; i < c.found.size(); ++i) {
      const LeakHit& hit = report->pixel_leaks[i];
      EXPECT_EQ(hit.needle, kSsn);
      EXPECT_TRUE(hit.found_in.starts_with(c.found[i].first) && hit.found_in.ends_with(c.found[i].second))
          << hit.found_in;
      EXPECT_FALSE(hit.boxes.empty());
    }
    // The value exists only in the picture, so the report is clean exactly when no pixel finding
    // is expected.
    EXPECT_EQ(report->is_clean(), c.found.empty());
    if (!c.found.empty()) {
      // With no categories given, the summary's primary item must still be the pixel finding, with
      // page 1 taken from its location text.
      const std::optional<LeakSummary> summary = report->leak_summary_with_categories({});
      ASSERT_TRUE(summary.has_value());
      EXPECT_EQ(summary->primary.category, LeakCategory::pixels);
      EXPECT_EQ(summary->primary.page, std::optional<std::uint64_t>(1));
      EXPECT_EQ(extract_page_number(summary->primary.found_in), std::optional<std::uint64_t>(1));
    }
  }
}

// Only page index 1 has boxes, so only page 2 is read. Page 1's picture shows the value too, yet
// it produces no finding.
TEST_F(PixelPass, ReadsOnlyThePagesThatHadFindings) {
  // Both pages show the value in a picture; only the second had a finding.
  testing::FixtureImage printed = testing::printed_text("SSN 123-45-6789");
  printed.x = kPictureX;
  printed.y = kPictureY;
  std::string pdf = testing::make_pdf(std::vector<FixturePage>(2));
  for (int p = 0; p < 2; ++p) pdf = testing::add_page_image(pdf, p, printed);
  VerifyScope scope{.pixels = {.engine = &engine, .boxes_by_page = {{1, {{72, 715, 250, 732}}}}}};
  auto report = verify(pdf, scope);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_EQ(report->pixel_leaks.size(), 1u) << dump_json(Json(*report));
  EXPECT_EQ(report->pixel_leaks[0].found_in, "page 2 pixels (OCR)");
}

// The page text and the bytes of the page's content hold a value the user
// kept on one page and removed on the other; what the verification reports.
TEST_F(PixelPass, AKeptPlaceIsNoLeakInThePageTextOrTheContentBytes) {
  const std::vector<std::string> needles = {"415-555-0132"};
  std::vector<FixturePage> pages(2);
  // Both pages carry the phone number in a letterhead line at y = 750. Page 2 adds a second
  // occurrence at y = 600.
  for (FixturePage& page : pages) page.texts = {{"Acme Dental  Phone 415-555-0132", 72, 750, 12}};
  pages[1].texts.push_back({"Call 415-555-0132 after six", 72, 600, 12});
  const std::filesystem::path path = dir.write("out.pdf", testing::make_pdf(pages));
  // The rectangle taken here to hold the letterhead's phone number.
  const RectPt letterhead = {170, 745, 260, 762};
  struct Case {
    const char* name;
    std::vector<KeptPlace> kept;
    std::vector<std::string> body_text;
    size_t raw_bytes;
  };
  // Body text is excused only where the kept rectangle covers the occurrence, so "kept elsewhere"
  // still reports page 1 and page 2's second occurrence stays reported. The content-byte count
  // falls from 2 to 1 whenever the value is kept anywhere on a page. Keeping a different value
  // changes nothing.
  const std::vector<Case> cases = {
      {"nothing kept", {}, {"page 1 body text", "page 2 body text"}, 2},
      {"kept on page 1", {{0, letterhead, "415-555-0132"}}, {"page 2 body text"}, 1},
      {"kept elsewhere on page 1", {{0, {72, 600, 100, 612}, "415-555-0132"}}, {"page 1 body text", "page 2 body text"}, 1},
      {"kept once of twice on page 2", {{1, letterhead, "415-555-0132"}}, {"page 1 body text", "page 2 body text"}, 1},
      {"another value kept on page 1", {{0, letterhead, "Acme Dental"}}, {"page 1 body text", "page 2 body text"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only `kept` is set; the other scope members keep their defaults, so no pixel pass runs.
    auto report = verify_output(PdfiumHandle{}, path, prepare_needles(needles), std::nullopt, {.kept = c.kept});
    ASSERT_TRUE(report.has_value()) << report.error();
    std::vector<std::string> body_text;
    for (const LeakHit& hit : report->body_text_leaks) body_text.push_back(hit.found_in);
    EXPECT_EQ(body_text, c.body_text);
    EXPECT_EQ(report->raw_byte_leaks.size(), c.raw_bytes) << dump_json(Json(*report));
  }
}

}  // namespace
}  // namespace quorvane
