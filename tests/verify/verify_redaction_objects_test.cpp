// The audit's pure pieces and its object-level passes (qpdf only, no PDFium).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "pdf_objects/xmp.h"
#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "verify/verify_redaction.h"

namespace quorvane {

// GoogleTest uses this to print a LeakHit in failure messages. It lives in the `quorvane`
// namespace so argument-dependent lookup finds it.
void PrintTo(const LeakHit& hit, std::ostream* os) { *os << "{\"" << hit.needle << "\", \"" << hit.found_in << "\"}"; }

namespace {

using testing::add_annotation;
using testing::add_stream;
using testing::edit_pdf;
using testing::FixturePage;
using testing::link_annotation;
using testing::make_pdf;
using testing::pdf_string;
using testing::set_info;
using testing::utf16be;
using testing::utf16le;
using testing::xmp_packet;

// Pairs the prepared needles with an Aho-Corasick automaton built from their lowercase forms in
// the same order. Automaton index i therefore stands for `needles[i]`, as the search passes
// expect.
struct Search {
  PreparedNeedles needles;
  std::shared_ptr<const text::AhoCorasick> automaton;

  explicit Search(const std::vector<std::string>& raw) : needles(prepare_needles(raw)) {
    std::vector<std::string> lower;
    for (const Needle& n : needles) lower.push_back(n.lower);
    automaton = *text::AhoCorasick::build(lower);
  }
};

// qpdf reads from the buffer it is given for as long as the document lives,
// so the bytes sit in a base that is destroyed after the document.
struct PdfBytes {
  std::string bytes;
};
// The base listed first is constructed first and destroyed last, so swapping the two bases would
// leave QPDF holding a buffer that is freed before it.
struct ParsedPdf : PdfBytes, QPDF {};

// The bytes are moved in before `processMemoryFile` so the buffer QPDF reads is the member itself.
// The object lives on the heap, so moving the `unique_ptr` never moves that buffer.
std::unique_ptr<ParsedPdf> parse(std::string bytes) {
  auto parsed = std::make_unique<ParsedPdf>();
  parsed->bytes = std::move(bytes);
  parsed->setSuppressWarnings(true);
  parsed->processMemoryFile("audit", parsed->bytes.data(), parsed->bytes.size());
  return parsed;
}

// The default text contains none of the needles the tests use.
std::string one_page(const std::string& text = "nothing to see") { return make_pdf({FixturePage{.texts = {{text}}}}); }

// The object number that the trailer or catalog entry `key` refers to.
int trailer_ref(QPDF& pdf, const std::string& key) { return pdf.getTrailer().getKey(key).getObjectID(); }
int catalog_ref(QPDF& pdf, const std::string& key) { return pdf.getRoot().getKey(key).getObjectID(); }

// Builds the location text of the object pass, "object N path". An empty path leaves a trailing
// space, e.g. "object 7 ".
std::string at(int object_number, const std::string& path) {
  return "object " + std::to_string(object_number) + " " + path;
}

// The mask holds one flag per needle, set when the automaton reports that needle at least once.
TEST(AcHitMask, ReportsWhatTheAutomatonSees) {
  struct Case {
    const char* name;
    std::vector<std::string> needles;
    std::string haystack;
    std::vector<bool> expected;
  };
  // These cases show that matches do not overlap and that, where two needles start at the same
  // place, the one listed first wins. Hence "jane" before "jane doe" hides the longer needle,
  // while "jane doe, jane" reports both. ASCII capitals in the haystack match lowercase needles,
  // but "ÉTÉ" does not match "été".
  const std::vector<Case> cases = {
      {"empty haystack", {"a"}, "", {false}},
      {"each needle once however often it occurs", {"ab", "cd"}, "ab ab cd", {true, true}},
      {"shorter needle listed first hides the longer", {"jane", "jane doe"}, "JANE DOE", {true, false}},
      {"longer needle listed first is seen", {"jane doe", "jane"}, "jane doe", {true, false}},
      {"longer first, and the shorter elsewhere", {"jane doe", "jane"}, "jane doe, jane", {true, true}},
      {"non-ASCII letters only match in lowercase", {"\xC3\xA9t\xC3\xA9"}, "\xC3\x89T\xC3\x89", {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ac = text::AhoCorasick::build(c.needles);
    ASSERT_TRUE(ac.has_value());
    // The needles here are already lowercase, and the mask length is the needle count.
    EXPECT_EQ(ac_hit_mask(**ac, c.haystack, c.needles.size()), c.expected);
  }
}

// With nothing expected the tolerance is 8. Otherwise it is the expected count × 1.5, truncated:
// 10 gives 15 and 3 gives 4. A finding comes only when the removed count exceeds expected plus
// tolerance. For example, 100→74 removes 26 > 10 + 15, but 100→75 removes 25 and passes.
TEST(OverRedaction, ThresholdsAndMessage) {
  struct Case {
    uint64_t input, output, expected_removed;
    std::optional<std::string> found_in;
  };
  const std::string tail =
      "). Source PDF likely uses fonts our redactor can't safely edit; saved file may be unusable.";
  const std::vector<Case> cases = {
      {100, 92, 0, std::nullopt},
      {100, 91, 0, "expected ~0 chars removed, actual ~9 (tolerance: 8" + tail},
      {100, 75, 10, std::nullopt},
      {100, 74, 10, "expected ~10 chars removed, actual ~26 (tolerance: 15" + tail},
      {100, 120, 0, std::nullopt},  // output larger: actual 0
      {100, 97, 3, std::nullopt},  // 3 * 1.5 = 4.5 truncates to 4; actual 3
      {100, 92, 3, "expected ~3 chars removed, actual ~8 (tolerance: 4" + tail},
      {UINT64_MAX, 0, UINT64_MAX / 2, std::nullopt},  // no wrap-around in the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " -> " + std::to_string(c.output) + " expecting " +
                 std::to_string(c.expected_removed));
    std::optional<LeakHit> hit = over_redaction_finding(c.input, c.output, c.expected_removed);
    ASSERT_EQ(hit.has_value(), c.found_in.has_value());
    if (hit) {
      // An over-redaction finding names no needle; its message is carried in `found_in`.
      EXPECT_EQ(hit->needle, "");
      EXPECT_EQ(hit->found_in, *c.found_in);
    }
  }
}

TEST(ExtractPageNumber, Cases) {
  // Only a lowercase "page " followed by digits counts. Text after the digits is ignored, so "page
  // 007x" gives 7. A number above UINT64_MAX gives no page instead of wrapping.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"page 12 body text", 12},
      {"page 3 annotation #2 /A/URI", 3},
      {"page 7", 7},
      {"page ", std::nullopt},
      {"page x body text", std::nullopt},
      {"Page 12 body text", std::nullopt},
      {"pages 2", std::nullopt},
      {"object 12 /Outer/Inner", std::nullopt},
      {"object 4 stream", std::nullopt},
      {"/Info /Title", std::nullopt},
      {"XMP /Metadata stream (object 9)", std::nullopt},
      {"page 18446744073709551615 body text", UINT64_MAX},
      {"page 18446744073709551616 body text", std::nullopt},
      {"page 007x", 7},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_page_number(text), expected) << text;
}

TEST(VerifyReportJson, KeysInFieldOrder) {
  VerifyReport report;
  report.body_text_leaks.push_back({"Jane", "page 1 body text"});
  report.over_redaction_leaks.push_back({"", "expected ~0"});
  report.not_checked = {"optional content layers"};
  report.needles_checked = 2;
  // Every list is written even when empty, in field order.
  EXPECT_EQ(dump_json(Json(report)),
            R"({"body_text_leaks":[{"needle":"Jane","found_in":"page 1 body text"}],"raw_byte_leaks":[],)"
            R"("info_dict_leaks":[],"xmp_leaks":[],"annotation_leaks":[],)"
            R"("over_redaction_leaks":[{"needle":"","found_in":"expected ~0"}],"pixel_leaks":[],)"
            R"("not_checked":["optional content layers"],"needles_checked":2})");
  VerifyReport shown;
  shown.pixel_leaks.push_back({"Jane", "page 2 pixels (OCR)", {{1, 2, 3, 4}}});
  EXPECT_FALSE(shown.is_clean());
  // The search includes the closing brace right after `found_in`, so it proves the hit's boxes are
  // not written to JSON.
  EXPECT_NE(dump_json(Json(shown)).find(R"j("pixel_leaks":[{"needle":"Jane","found_in":"page 2 pixels (OCR)"}])j"),
            std::string::npos);
  EXPECT_FALSE(report.is_clean());
  EXPECT_TRUE(VerifyReport{}.is_clean());
}

TEST(LeakSummary, ItemsPrimaryAndCategories) {
  struct Case {
    const char* name;
    VerifyReport report;
    std::vector<std::pair<LeakCategory, std::optional<uint64_t>>> items;  // category, page
    size_t primary;
  };
  // Builds a report by running the given filler on a fresh one.
  auto with = [](auto fill) {
    VerifyReport r;
    fill(r);
    return r;
  };
  // Items are ordered over-redaction first, then body text and pixels together by page, then raw
  // bytes, annotations, /Info and XMP. In these cases the primary is the last item of the
  // first-ranked group, e.g. index 1 for the body findings on pages 2 and 5.
  const std::vector<Case> cases = {
      {"only an over-redaction finding",
       with([](VerifyReport& r) {
         r.over_redaction_leaks = {{"", "expected ~0 chars removed"}};
       }),
       {{LeakCategory::over_redaction, std::nullopt}},
       0},
      {"body pages 2 and 5 and raw bytes: the last body item is primary",
       with([](VerifyReport& r) {
         r.body_text_leaks = {{"a", "page 2 body text"}, {"a", "page 5 body text"}};
         r.raw_byte_leaks = {{"a", "object 4 stream"}};
       }),
       {{LeakCategory::body_text, 2}, {LeakCategory::body_text, 5}, {LeakCategory::raw_bytes, std::nullopt}},
       1},
      {"annotations come before /Info and XMP and outrank them",
       with([](VerifyReport& r) {
         r.xmp_leaks = {{"a", "XMP /Metadata stream (object 9)"}};
         r.info_dict_leaks = {{"a", "/Info /Title"}};
         r.annotation_leaks = {{"a", "page 3 annotation #0 /Contents"}};
       }),
       {{LeakCategory::annotation, 3}, {LeakCategory::info_dict, std::nullopt}, {LeakCategory::xmp, std::nullopt}},
       0},
      {"what a page shows ranks with its text, on its page: the last of them is primary",
       with([](VerifyReport& r) {
         r.raw_byte_leaks = {{"a", "object 4 stream"}};
         r.pixel_leaks = {{"a", "page 3 picture object 12 (OCR)"}};
         r.body_text_leaks = {{"a", "page 2 body text"}};
       }),
       {{LeakCategory::body_text, 2}, {LeakCategory::pixels, 3}, {LeakCategory::raw_bytes, std::nullopt}},
       1},
      {"raw bytes outrank annotations",
       with([](VerifyReport& r) {
         r.raw_byte_leaks = {{"a", "object 4 stream"}};
         r.annotation_leaks = {{"a", "page 1 annotation #0 /T"}};
       }),
       {{LeakCategory::raw_bytes, std::nullopt}, {LeakCategory::annotation, 1}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LeakSummary> summary = c.report.leak_summary_with_categories({});
    ASSERT_TRUE(summary.has_value());
    std::vector<std::pair<LeakCategory, std::optional<uint64_t>>> got;
    for (const LeakItem& item : summary->items) got.emplace_back(item.category, item.page);
    EXPECT_EQ(got, c.items);
    EXPECT_EQ(summary->total, c.items.size());
    EXPECT_EQ(summary->primary, summary->items[c.primary]);
  }
  // A report with no findings yields no summary.
  EXPECT_FALSE(VerifyReport{}.leak_summary_with_categories({}).has_value());
}

TEST(LeakSummary, DetectCategoryAndJson) {
  VerifyReport report;
  report.body_text_leaks = {{"ACME", "page 12 body text"}, {"Jane Roe", "page 12 body text"}};
  report.over_redaction_leaks = {{"", "expected ~0 chars removed, actual ~9 (tolerance: 8)"}};
  // Categories are keyed by the lowercase needle, so "ACME" gets the keyword category of "acme".
  // "Jane Roe" has no entry, so its item carries no `detect_category` key.
  const NeedleCategories categories{{"acme", Category::keyword("Acme")}, {"jane@roe.org", Category(Category::Email)}};
  std::optional<LeakSummary> summary = report.leak_summary_with_categories(categories);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(dump_json(Json(*summary)),
            R"j({"primary":{"category":"over_redaction","needle":"","page":null,)j"
            R"j("found_in":"expected ~0 chars removed, actual ~9 (tolerance: 8)"},)j"
            R"j("items":[{"category":"over_redaction","needle":"","page":null,)j"
            R"j("found_in":"expected ~0 chars removed, actual ~9 (tolerance: 8)"},)j"
            R"j({"category":"body_text","detect_category":{"kind":"keyword","term":"Acme"},"needle":"ACME",)j"
            R"j("page":12,"found_in":"page 12 body text"},)j"
            R"j({"category":"body_text","needle":"Jane Roe","page":12,"found_in":"page 12 body text"}],"total":3})j");
}

// `expected` is computed from the reparsed document because object numbers are known only after
// saving.
struct ObjectCase {
  const char* name;
  std::function<void(QPDF&)> edit;
  std::vector<std::string> needles;
  // The expected findings, given the saved and reparsed document.
  std::function<std::vector<LeakHit>(QPDF&)> expected;
};

TEST(ObjectStringAndStreamPass, Cases) {
  const std::vector<ObjectCase> cases = {
      {"a string object reached at the top level and through a reference",
       [](QPDF& pdf) {
         QPDFObjectHandle secret = pdf.makeIndirectObject(pdf_string("Jane Roe"));
         QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
         holder.replaceKey("/Ref", secret);
         pdf.getRoot().replaceKey("/QvHolder", holder);
       },
       {"jane roe"},
       [](QPDF& pdf) {
         int root = pdf.getRoot().getObjectID();
         int secret = pdf.getRoot().getKey("/QvHolder").getKey("/Ref").getObjectID();
         LeakHit via_ref{"jane roe", at(secret, "/QvHolder/Ref")};
         LeakHit top{"jane roe", at(secret, "")};
         // Both findings carry the string object's number. The one reached from the root adds the
         // key path, and findings come in object-number order.
         return root < secret ? std::vector{via_ref, top} : std::vector{top, via_ref};
       }},
      {"a value two dictionary levels down",
       [](QPDF& pdf) {
         pdf.getTrailer().replaceKey(
             "/QvHolder", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Outer << /Inner (ACME Corp) >> >>")));
       },
       {"acme"},
       [](QPDF& pdf) {
         // Direct dictionaries inside an object are followed, and their keys are joined into the
         // path.
         return std::vector<LeakHit>{{"acme", at(trailer_ref(pdf, "/QvHolder"), "/Outer/Inner")}};
       }},
      {"UTF-16 strings with a mark are decoded, without one they are not",
       [](QPDF& pdf) {
         QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
         holder.replaceKey("/Be", pdf_string(utf16be("Dear Jos\xC3\xA9")));
         holder.replaceKey("/BeBare", pdf_string(utf16be("Dear Jos\xC3\xA9", false)));
         holder.replaceKey("/Le", pdf_string(utf16le("JOS\xC3\x89 again")));
         pdf.getTrailer().replaceKey("/QvHolder", pdf.makeIndirectObject(holder));
       },
       {"Jos\xC3\xA9"},
       [](QPDF& pdf) {
         int h = trailer_ref(pdf, "/QvHolder");
         // Strings with a byte-order mark are decoded and tagged with their encoding. The bare
         // big-endian string gives no finding. The little-endian value matches although its
         // accented capital differs in case from the needle.
         return std::vector<LeakHit>{{"Jos\xC3\xA9", at(h, "/Be") + " (UTF-16-BE)"},
                                     {"Jos\xC3\xA9", at(h, "/Le") + " (UTF-16-LE)"}};
       }},
      {"raw findings in order of first occurrence, then UTF-16, once per visit",
       [](QPDF& pdf) {
         pdf.getTrailer().replaceKey("/QvHolder", pdf.makeIndirectObject(QPDFObjectHandle::parse("[(bb aa BB AA)]")));
       },
       {"aa", "bb"},
       [](QPDF& pdf) {
         int h = trailer_ref(pdf, "/QvHolder");
         // The needles appear in the order of their first occurrence in the bytes, each once
         // although both occur twice.
         return std::vector<LeakHit>{{"bb", at(h, "")}, {"aa", at(h, "")}};
       }},
      {"names and stream dictionaries are not searched",
       [](QPDF& pdf) {
         pdf.getTrailer().replaceKey("/QvHolder",
                                     pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Who /Secretary >>")));
         // A name is not a string, strings in a stream's dictionary are skipped, and the stream
         // body "plain" holds no needle.
         pdf.getTrailer().replaceKey("/QvStream", add_stream(pdf, "plain", false, "<< /Note (secretary) >>"));
       },
       {"secretary"},
       [](QPDF&) { return std::vector<LeakHit>{}; }},
      {"strings written in the trailer, document information written there aside",
       [](QPDF& pdf) {
         pdf.getTrailer().replaceKey("/QvNote", pdf_string("secretary"));
         pdf.getTrailer().replaceKey("/QvList", QPDFObjectHandle::parse("[(fine) << /Who (the SECRETARY) >>]"));
         pdf.getTrailer().replaceKey("/Info", QPDFObjectHandle::parse("<< /Title (secretary) >>"));
       },
       {"secretary"},
       [](QPDF&) {
         // Strings held directly in the trailer get a "trailer" prefix and their key path. The
         // /Info dictionary here is left to its own pass.
         return std::vector<LeakHit>{{"secretary", "trailer /QvList/Who"}, {"secretary", "trailer /QvNote"}};
       }},
      {"image, codec, Metadata and excluded streams are never searched",
       [](QPDF& pdf) {
         QPDFObjectHandle list = QPDFObjectHandle::newArray();
         list.appendItem(add_stream(pdf, "Jane Roe", true, "<< /Subtype /Image >>"));
         list.appendItem(add_stream(pdf, "Jane Roe", false, "<< /Filter /DCTDecode >>"));
         list.appendItem(add_stream(pdf, "Jane Roe", false, "<< /Filter [/ASCIIHexDecode /JPXDecode] >>"));
         list.appendItem(add_stream(pdf, "Jane Roe", false, "<< /Filter /JBIG2Decode >>"));
         list.appendItem(add_stream(pdf, "Jane Roe", false, "<< /Filter [1 /CCITTFaxDecode] >>"));
         list.appendItem(add_stream(pdf, "Jane Roe", false, "<< /Type /Metadata >>"));
         pdf.getTrailer().replaceKey("/QvHolder", pdf.makeIndirectObject(list));
         set_info(pdf, {{"Title", "Jane Roe"}});
         // Image streams, streams using DCT, JPX, JBIG2 or CCITT filters anywhere in their filter
         // list, /Type /Metadata streams, the catalog's XMP stream and the /Info strings all give
         // no finding here.
         pdf.getRoot().replaceKey("/Metadata", add_stream(pdf, xmp_packet("Jane Roe"), true));
       },
       {"jane roe"},
       [](QPDF&) { return std::vector<LeakHit>{}; }},
      {"a stream that cannot be decoded is searched in its stored bytes",
       [](QPDF& pdf) {
         // This stream claims Flate but stores plain bytes, so decoding fails and its stored bytes
         // are searched instead. The /Crypt stream is searched in its stored bytes too.
         pdf.getTrailer().replaceKey("/QvStream",
                                     add_stream(pdf, "not flate: Jane Roe", false, "<< /Filter /FlateDecode >>"));
         pdf.getTrailer().replaceKey("/QvOther", add_stream(pdf, "Jane Roe", false, "<< /Filter /Crypt >>"));
       },
       {"jane roe"},
       [](QPDF& pdf) {
         std::vector<LeakHit> hits{{"jane roe", at(trailer_ref(pdf, "/QvStream"), "stream")},
                                   {"jane roe", at(trailer_ref(pdf, "/QvOther"), "stream")}};
         // Findings follow object-number order, which is known only after saving.
         if (trailer_ref(pdf, "/QvOther") < trailer_ref(pdf, "/QvStream")) std::swap(hits[0], hits[1]);
         return hits;
       }},
      {"annotations are left to the page pass, what they reference is not",
       [](QPDF& pdf) {
         QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>");
         annot.replaceKey("/Contents", pdf_string("Jane Roe"));
         QPDFObjectHandle appearance = add_stream(pdf, "BT (Jane Roe) Tj ET", true, "<< /Subtype /Form >>");
         QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
         normal.replaceKey("/N", appearance);
         annot.replaceKey("/AP", normal);
         annot.replaceKey("/A",
                          pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /S /URI /URI (http://jane.roe) >>")));
         add_annotation(pdf, 0, annot);
       },
       {"jane roe", "jane.roe"},
       [](QPDF& pdf) {
         QPDFObjectHandle page = pdf.getAllPages()[0];
         QPDFObjectHandle annot = page.getKey("/Annots").getArrayItem(0);
         int action = annot.getKey("/A").getObjectID();
         int stream = annot.getKey("/AP").getKey("/N").getObjectID();
         // The annotation's own /Contents is left to the page pass. The action it references and
         // its appearance stream are searched here. "jane.roe" matches the URI, and "jane roe"
         // matches the appearance stream's text.
         std::vector<LeakHit> hits{{"jane.roe", at(action, "/URI")}, {"jane roe", at(stream, "stream")}};
         return hits;
       }},
      {"text-showing operators of a compressed content stream",
       [](QPDF&) {},
       {"top secret"},
       [](QPDF& pdf) {
         // The page's compressed content stream says "TOP SECRET", which is found after
         // decompression despite the case.
         QPDFObjectHandle page = pdf.getAllPages()[0];
         int content = page.getKey("/Contents").getObjectID();
         return std::vector<LeakHit>{{"top secret", at(content, "stream")}};
       }},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a page saying "This is TOP SECRET."; only the last case searches for
    // it.
    const std::string bytes = edit_pdf(one_page("This is TOP SECRET."), c.edit);
    auto pdf = parse(bytes);
    Search search(c.needles);
    // The XMP stream ids are passed so those streams are left to the XMP pass.
    EXPECT_EQ(search_object_strings_and_streams(*pdf, collect_xmp_stream_ids(*pdf), search.needles, *search.automaton),
              c.expected(*pdf));
  }
}

TEST(ObjectStringAndStreamPass, DepthLimitAndCycles) {
  // 70 nested arrays: the string at the bottom lies deeper than 64 levels.
  std::string deep = "(Jane Roe)";
  // With 63 arrays the string is still within 64 levels and is found; with 70 it lies too deep and
  // is not.
  for (int i = 0; i < 70; ++i) deep = "[" + deep + "]";
  std::string shallow = "(Jane Roe)";
  for (int i = 0; i < 63; ++i) shallow = "[" + shallow + "]";
  const std::string bytes = edit_pdf(one_page(), [&](QPDF& pdf) {
    pdf.getTrailer().replaceKey("/QvDeep", pdf.makeIndirectObject(QPDFObjectHandle::parse(deep)));
    pdf.getTrailer().replaceKey("/QvShallow", pdf.makeIndirectObject(QPDFObjectHandle::parse(shallow)));
    // Two dictionaries that refer to each other.
    QPDFObjectHandle a = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle b = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    a.replaceKey("/Next", b);
    b.replaceKey("/Next", a);
    b.replaceKey("/Name", pdf_string("Jane Roe"));
    pdf.getTrailer().replaceKey("/QvCycle", a);
  });
  auto pdf = parse(bytes);
  Search search({"Jane Roe"});
  std::vector<LeakHit> hits =
      search_object_strings_and_streams(*pdf, collect_xmp_stream_ids(*pdf), search.needles, *search.automaton);
  const int shallow_id = trailer_ref(*pdf, "/QvShallow");
  const int a_id = trailer_ref(*pdf, "/QvCycle");
  const int b_id = pdf->getTrailer().getKey("/QvCycle").getKey("/Next").getObjectID();
  // Whichever of the pair comes first in the table walks around the cycle once.
  std::vector<LeakHit> expected{{"Jane Roe", at(shallow_id, "")},
                                {"Jane Roe", at(b_id, "/Name")},
                                {"Jane Roe", at(b_id, a_id < b_id ? "/Next/Name" : "/Next/Next/Name")}};
  auto by_location = [](const LeakHit& l, const LeakHit& r) { return l.found_in < r.found_in; };
  std::sort(hits.begin(), hits.end(), by_location);
  std::sort(expected.begin(), expected.end(), by_location);
  EXPECT_EQ(hits, expected);
}

TEST(XmpStreams, WhichStreamsCount) {
  const std::string bytes = edit_pdf(one_page(), [](QPDF& pdf) {
    pdf.getRoot().replaceKey("/Metadata", add_stream(pdf, "no packet here", false));  // referenced, untyped
    pdf.getTrailer().replaceKey("/QvTyped", add_stream(pdf, "x", false, "<< /Type /Metadata >>"));
    pdf.getTrailer().replaceKey("/QvLoose", add_stream(pdf, " \r\n\t" + xmp_packet("t"), true));
    pdf.getTrailer().replaceKey("/QvPlain", add_stream(pdf, "<?xpacke", false));
    // A /Metadata entry that is not a reference, inside an array.
    pdf.getTrailer().replaceKey("/QvArray", pdf.makeIndirectObject(QPDFObjectHandle::parse("[<< /Metadata 5 >>]")));
  });
  auto pdf = parse(bytes);
  // Counted as XMP are the stream the catalog's /Metadata refers to (even without a packet), a
  // stream typed /Metadata, and an unreferenced stream whose packet header follows leading
  // whitespace. A truncated header and a /Metadata entry that is not a reference are not counted.
  std::set<QPDFObjGen> expected{pdf->getRoot().getKey("/Metadata").getObjGen(),
                                pdf->getTrailer().getKey("/QvTyped").getObjGen(),
                                pdf->getTrailer().getKey("/QvLoose").getObjGen()};
  EXPECT_EQ(collect_xmp_stream_ids(*pdf), expected);

  // The candidates come sorted, include the stream with the truncated header, and share no id with
  // the counted set.
  std::vector<QPDFObjGen> candidates = xmp_candidate_ids(*pdf, expected);
  EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), pdf->getTrailer().getKey("/QvPlain").getObjGen()),
            candidates.end());
  for (QPDFObjGen id : candidates) EXPECT_FALSE(expected.contains(id));
}

TEST(MetadataPasses, InfoDictionary) {
  struct Case {
    const char* name;
    std::function<void(QPDF&)> edit;
    std::vector<std::string> needles;
    std::vector<LeakHit> expected;
  };
  // "JANE" equals "jane" ignoring case and adds no second finding. A Latin-1 é byte does not match
  // a UTF-8 é, and an indirect string is not followed by this pass.
  const std::vector<Case> cases = {
      // qpdf keeps dictionary keys sorted, so Subject comes before Title.
      {"Title and Subject both hold the needle",
       [](QPDF& pdf) {
         set_info(pdf, {{"Title", "Memo for Jane Roe"}, {"Subject", "JANE ROE"}, {"Author", "x"}});
       },
       {"Jane Roe"},
       {{"Jane Roe", "/Info /Subject"}, {"Jane Roe", "/Info /Title"}}},
      {"UTF-16BE with and without the mark",
       [](QPDF& pdf) {
         set_info(pdf, {{"Title", utf16be("Jos\xC3\xA9 Roe")}, {"Keywords", utf16be("Jos\xC3\xA9", false)}});
       },
       {"JOS\xC3\x89"},
       {{"JOS\xC3\x89", "/Info /Keywords"}, {"JOS\xC3\x89", "/Info /Title"}}},
      {"single-byte letters outside ASCII do not match",
       [](QPDF& pdf) {
         set_info(pdf, {{"Title", "Jos\xE9"}});
       },
       {"jos\xC3\xA9"},
       {}},
      {"several needles in needle order, one finding per entry",
       [](QPDF& pdf) {
         set_info(pdf, {{"Title", "Roe, Jane"}});
       },
       {"jane", "roe", "JANE"},
       {{"jane", "/Info /Title"}, {"roe", "/Info /Title"}}},
      {"a reference to a string object is not searched here",
       [](QPDF& pdf) {
         QPDFObjectHandle info = set_info(pdf, {});
         info.replaceKey("/Title", pdf.makeIndirectObject(pdf_string("Jane Roe")));
       },
       {"jane roe"},
       {}},
      {"an inline dictionary is searched",
       [](QPDF& pdf) { pdf.getTrailer().replaceKey("/Info", QPDFObjectHandle::parse("<< /Author (Jane Roe) >>")); },
       {"jane roe"},
       {{"jane roe", "/Info /Author"}}},
      {"no /Info", [](QPDF& pdf) { pdf.getTrailer().removeKey("/Info"); }, {"jane roe"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pdf = parse(edit_pdf(one_page(), c.edit));
    Search search(c.needles);
    EXPECT_EQ(search_info_dict(*pdf, search.needles), c.expected);
  }
}

TEST(MetadataPasses, InfoReferenceTargetIsLeftToTheObjectPass) {
  auto pdf = parse(edit_pdf(one_page(), [](QPDF& pdf) {
    QPDFObjectHandle info = set_info(pdf, {});
    info.replaceKey("/Title", pdf.makeIndirectObject(pdf_string("Jane Roe")));
  }));
  Search search({"jane roe"});
  // The indirect title string is found by the object pass, named by its own object number with an
  // empty path.
  const int title = pdf->getTrailer().getKey("/Info").getKey("/Title").getObjectID();
  EXPECT_EQ(search_object_strings_and_streams(*pdf, collect_xmp_stream_ids(*pdf), search.needles, *search.automaton),
            (std::vector<LeakHit>{{"jane roe", at(title, "")}}));
}

TEST(MetadataPasses, XmpPackets) {
  struct Case {
    const char* name;
    std::function<void(QPDF&)> edit;
    std::vector<std::string> needles;
    std::function<std::vector<LeakHit>(QPDF&)> expected;
  };
  // An XMP finding is named by the stream's object number.
  auto xmp_at = [](int object) { return "XMP /Metadata stream (object " + std::to_string(object) + ")"; };
  // A needle found in two packets is reported once, against the lower object number. A compressed
  // packet is searched after decompression, ignoring case, with findings in needle order. An
  // unreferenced stream counts when its packet header follows a newline.
  const std::vector<Case> cases = {
      {"a needle in two packets is reported once, against the first id",
       [](QPDF& pdf) {
         pdf.getRoot().replaceKey("/Metadata", add_stream(pdf, xmp_packet("Jane Roe"), false));
         pdf.getTrailer().replaceKey("/QvXmp", add_stream(pdf, xmp_packet("jane roe"), false));
       },
       {"jane roe"},
       [&](QPDF& pdf) {
         int first = std::min(catalog_ref(pdf, "/Metadata"), trailer_ref(pdf, "/QvXmp"));
         return std::vector<LeakHit>{{"jane roe", xmp_at(first)}};
       }},
      {"a compressed packet, searched case-insensitively after decompression",
       [](QPDF& pdf) { pdf.getRoot().replaceKey("/Metadata", add_stream(pdf, xmp_packet("ACME Corp"), true)); },
       {"Corp", "acme"},
       [&](QPDF& pdf) {
         return std::vector<LeakHit>{{"Corp", xmp_at(catalog_ref(pdf, "/Metadata"))},
                                     {"acme", xmp_at(catalog_ref(pdf, "/Metadata"))}};
       }},
      {"an unreferenced packet is found by its header",
       [](QPDF& pdf) {
         // Inserted rather than "\n" + packet: GCC 12 at -O3 takes that for an overlapping copy.
         std::string packet = xmp_packet("Jane Roe");
         packet.insert(packet.begin(), '\n');
         pdf.getTrailer().replaceKey("/QvXmp", add_stream(pdf, packet, true));
       },
       {"jane roe"},
       [&](QPDF& pdf) {
         return std::vector<LeakHit>{{"jane roe", xmp_at(trailer_ref(pdf, "/QvXmp"))}};
       }},
      {"no XMP at all", [](QPDF&) {}, {"jane roe"}, [](QPDF&) { return std::vector<LeakHit>{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pdf = parse(edit_pdf(one_page(), c.edit));
    Search search(c.needles);
    EXPECT_EQ(search_xmp_streams(*pdf, collect_xmp_stream_ids(*pdf), search.needles, *search.automaton),
              c.expected(*pdf));
  }
}

}  // namespace
}  // namespace quorvane
