#include "verify/verify_redaction.h"

#include "core/errors.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFExc.hh>

#include "pdf_objects/annot_strings.h"
#include "pdf_objects/qpdf_io.h"
#include "pdf_objects/xmp.h"
#include "pdfium/handles.h"
#include "pdfium/page_workers.h"

namespace quorvane {
namespace {

const char* const kNotChecked[] = {"optional content layers", "signed-document signature payloads",
                                   "embedded thumbnails"};

constexpr int kMaxWalkDepth = 63;

// Higher is more serious.
int leak_rank(LeakCategory category) {
  // In declaration order: over_redaction, body_text, raw_bytes, info_dict, xmp, annotation.
  static constexpr int kRanks[] = {6, 5, 4, 2, 1, 3};
  return kRanks[static_cast<size_t>(category)];
}

std::string stored_bytes(QPDFObjectHandle stream) { return stored_content(stream).value_or(std::string()); }

// A stream's content decoded through its filters; its stored bytes when it
// cannot be decoded. `decoded` tells which one it is.
std::string stream_content(QPDFObjectHandle stream, bool* decoded = nullptr) {
  if (decoded) *decoded = false;
  try {
    std::string out;
    Pl_String sink("stream content", nullptr, out);
    bool attempted = false;
    if (stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false) && attempted) {
      if (decoded) *decoded = true;
      return out;
    }
  } catch (const std::exception&) {
  }
  return stored_bytes(stream);
}

// Whether the stream names filters: content that did not decode through them
// is then known only in its encoded form.
bool has_filters(QPDFObjectHandle stream) {
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  return filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0);
}

void note_unread(std::vector<std::string>* unread, std::string what) {
  if (unread != nullptr && std::find(unread->begin(), unread->end(), what) == unread->end()) {
    unread->push_back(std::move(what));
  }
}

std::string stream_label(int object_number) { return "object " + std::to_string(object_number) + " stream"; }

std::string key_text(const std::string& qpdf_key) {
  // qpdf keeps the leading slash of a name.
  std::string_view key = qpdf_key;
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return text::utf8_lossy(key);
}

std::string object_location(int object_number, const std::string& path) {
  return "object " + std::to_string(object_number) + " " + path;
}

bool has_image_filter(QPDFObjectHandle filter) {
  auto is_image_codec = [](QPDFObjectHandle name) {
    return name.isName() && (name.getName() == "/DCTDecode" || name.getName() == "/JPXDecode" ||
                             name.getName() == "/JBIG2Decode" || name.getName() == "/CCITTFaxDecode");
  };
  if (filter.isName()) return is_image_codec(filter);
  if (filter.isArray()) {
    for (QPDFObjectHandle element : filter.aitems()) {
      if (is_image_codec(element)) return true;
    }
  }
  return false;
}

// --- Page pass (PDFium) ---

struct PerPageData {
  std::string body_text;
  uint64_t page_number = 0;
};

// The text of every page that loads, in page order, with what reading it for
// matching needs; the searching workers lowercase it.
struct PageBodyText {
  PageText characters;
  uint64_t page_number = 0;
};

// A text read as the matcher reads a page (white-space runs as one space,
// hyphen markers and line-end hyphens optional, wrapped values joined), each
// letter lowercased on its own, and its letters without spaces and hyphens:
// whatever the units match, those letters hold in a row.
struct UnitReading {
  std::vector<TextUnit> units;
  std::string letters;
};

UnitReading lowered_reading(std::vector<TextUnit> units) {
  UnitReading reading;
  for (TextUnit& unit : units) {
    if (unit.kind != TextUnit::letter) continue;
    unit.code = static_cast<char32_t>(u_tolower(static_cast<UChar32>(unit.code)));
    if (unit.code != U'-') text::append_utf8(reading.letters, unit.code);
  }
  reading.units = std::move(units);
  return reading;
}

UnitReading plain_text_reading(std::string_view utf8) {
  std::u32string codes;
  for (const text::Utf8Char& c : text::decode_utf8(utf8)) codes.push_back(c.code);
  return lowered_reading(text_units(codes));
}

std::vector<UnitReading> needle_readings(std::span<const Needle> needles) {
  std::vector<UnitReading> readings;
  readings.reserve(needles.size());
  for (const Needle& needle : needles) readings.push_back(plain_text_reading(needle.given));
  return readings;
}

// Adds to `mask` the needles the text holds once both are read as units: a
// tab-separated, wrapped, hyphenated or letter-spaced occurrence. The scan
// is leftmost-first and without overlaps, as the automaton's: at each place
// the first needle in list order that matches there wins.
void mark_unit_matches(const UnitReading& text, std::span<const UnitReading> needles, std::vector<bool>& mask) {
  std::vector<size_t> candidates;
  for (size_t n = 0; n < needles.size() && n < mask.size(); ++n) {
    if (needles[n].units.empty()) continue;
    if (!needles[n].letters.empty() && text.letters.find(needles[n].letters) == std::string::npos) continue;
    candidates.push_back(n);
  }
  if (candidates.empty()) return;
  size_t i = 0;
  while (i < text.units.size()) {
    std::optional<size_t> end;
    for (size_t n : candidates) {
      end = units_match_at(text.units, i, needles[n].units);
      if (end) {
        mask[n] = true;
        break;
      }
    }
    i = end ? *end : i + 1;
  }
}

std::expected<std::vector<PageBodyText>, std::string> extract_page_data(const std::filesystem::path& path) {
  auto document = pdfium::load_document(path);
  if (!document) {
    return std::unexpected("verify: couldn't open saved PDF for page-data extraction: " + document.error());
  }
  const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
  auto read = pdfium::read_pages<std::optional<PageBodyText>>(
      document->get(), {.path = path, .bytes = {}}, page_count,
      [](FPDF_DOCUMENT copy, int index) -> std::expected<std::optional<PageBodyText>, std::string> {
        auto page = pdfium::load_page(copy, index);
        if (!page) return std::optional<PageBodyText>();
        PageBodyText data;
        data.page_number = static_cast<uint64_t>(index) + 1;
        if (pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get())); text_page) {
          data.characters = whole_page_characters(text_page.get());
        }
        return data;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<PageBodyText> pages;
  for (std::optional<PageBodyText>& page : *read) {
    if (page) pages.push_back(std::move(*page));
  }
  return pages;
}

std::vector<LeakHit> search_page(const PerPageData& page, const UnitReading& reading, std::span<const Needle> needles,
                                 std::span<const UnitReading> needle_units, const text::AhoCorasick& automaton) {
  std::vector<LeakHit> hits;
  if (page.body_text.empty()) return hits;
  std::vector<bool> mask = ac_hit_mask(automaton, page.body_text, needles.size());
  mark_unit_matches(reading, needle_units, mask);
  for (size_t n = 0; n < needles.size(); ++n) {
    if (mask[n]) hits.push_back({needles[n].given, "page " + std::to_string(page.page_number) + " body text"});
  }
  return hits;
}

std::expected<void, std::string> run_page_pass(const std::filesystem::path& path, std::span<const Needle> needles,
                                               const std::shared_ptr<const text::AhoCorasick>& automaton,
                                               VerifyReport& report) {
  auto pages = TRY(extract_page_data(path));  // the document is closed when this returns
  const std::vector<UnitReading> needle_units = needle_readings(needles);
  std::vector<std::vector<LeakHit>> hits(pages.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pages.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      PageBodyText& page = pages[i];
      const PerPageData data{lowercase_full(page.characters.joined), page.page_number};
      const UnitReading reading = lowered_reading(read_for_matching(page.characters).units);
      page.characters = {};
      hits[i] = search_page(data, reading, needles, needle_units, *automaton);
    }
  });
  for (std::vector<LeakHit>& page : hits) {
    std::move(page.begin(), page.end(), std::back_inserter(report.body_text_leaks));
  }
  return {};
}

// --- Object-level helpers ---

void walk_value(QPDF& pdf, int object_number, QPDFObjectHandle value, const std::string& path,
                std::span<const Needle> needles, const text::AhoCorasick& automaton,
                const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                std::set<QPDFObjGen>& walk_visited, int depth) {
  if (depth > kMaxWalkDepth) return;
  if (!value.isIndirect()) {
    walk_object_for_strings(pdf, object_number, value, path, needles, automaton, excluded, findings, walk_visited,
                            depth);
    return;
  }
  const QPDFObjGen target = value.getObjGen();
  if (excluded.contains(target) || !walk_visited.insert(target).second) return;
  QPDFObjectHandle resolved = pdf.getObject(target);
  if (resolved.isNull()) return;
  walk_object_for_strings(pdf, target.getObj(), resolved, path, needles, automaton, excluded, findings, walk_visited,
                          depth + 1);
}

void search_string(int object_number, const std::string& bytes, const std::string& path,
                   std::span<const Needle> needles, const text::AhoCorasick& automaton,
                   std::vector<LeakHit>& findings) {
  std::vector<bool> marked(needles.size(), false);
  automaton.for_each_match(bytes, [&](const text::AcMatch& match) {
    if (!marked[match.pattern]) {
      marked[match.pattern] = true;
      findings.push_back({needles[match.pattern].given, object_location(object_number, path)});
    }
    return true;
  });
  if (bytes.size() <= 1) return;
  std::optional<std::string> decoded;
  const char* label = nullptr;
  if (bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    decoded = decode_utf16_be(bytes);
    label = " (UTF-16-BE)";
  } else if (bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    decoded = decode_utf16_le(bytes);
    label = " (UTF-16-LE)";
  }
  if (!decoded) return;
  const std::string lower = lowercase_full(*decoded);
  for (size_t n = 0; n < needles.size(); ++n) {
    if (!marked[n] && lower.find(needles[n].lower) != std::string::npos) {
      findings.push_back({needles[n].given, object_location(object_number, path) + label});
    }
  }
}

std::set<QPDFObjGen> excluded_ids(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids) {
  std::set<QPDFObjGen> excluded = xmp_ids;
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect()) excluded.insert(info.getObjGen());
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (root.isDictionary()) {
    QPDFObjectHandle pages = root.getKey("/Pages");
    if (pages.isIndirect()) {
      std::set<QPDFObjGen> visited;
      collect_annotation_ids(pdf, pages.getObjGen(), excluded, visited, 0);
    }
  }
  return excluded;
}

}  // namespace

void to_json(Json& json, const LeakHit& hit) {
  json = Json::object();
  json["needle"] = hit.needle;
  json["found_in"] = hit.found_in;
}

bool VerifyReport::is_clean() const {
  return body_text_leaks.empty() && raw_byte_leaks.empty() && info_dict_leaks.empty() && xmp_leaks.empty() &&
         annotation_leaks.empty() && over_redaction_leaks.empty();
}

void to_json(Json& json, const VerifyReport& report) {
  json = Json::object();
  json["body_text_leaks"] = report.body_text_leaks;
  json["raw_byte_leaks"] = report.raw_byte_leaks;
  json["info_dict_leaks"] = report.info_dict_leaks;
  json["xmp_leaks"] = report.xmp_leaks;
  json["annotation_leaks"] = report.annotation_leaks;
  json["over_redaction_leaks"] = report.over_redaction_leaks;
  json["not_checked"] = report.not_checked;
  json["needles_checked"] = report.needles_checked;
}

void to_json(Json& json, LeakCategory category) {
  // In declaration order.
  static constexpr const char* kNames[] = {"over_redaction", "body_text", "raw_bytes",
                                           "info_dict",      "xmp",       "annotation"};
  json = kNames[static_cast<size_t>(category)];
}

void to_json(Json& json, const LeakItem& item) {
  json = Json::object();
  json["category"] = item.category;
  if (item.detect_category) json["detect_category"] = *item.detect_category;
  json["needle"] = item.needle;
  json["page"] = json_or_null(item.page);
  json["found_in"] = item.found_in;
}

void to_json(Json& json, const LeakSummary& summary) {
  json = Json::object();
  json["primary"] = summary.primary;
  json["items"] = summary.items;
  json["total"] = summary.total;
}

std::optional<LeakSummary> VerifyReport::leak_summary_with_categories(const NeedleCategories& categories) const {
  if (is_clean()) return std::nullopt;
  const std::pair<const std::vector<LeakHit>*, LeakCategory> sources[] = {
      {&over_redaction_leaks, LeakCategory::over_redaction},
      {&body_text_leaks, LeakCategory::body_text},
      {&raw_byte_leaks, LeakCategory::raw_bytes},
      {&annotation_leaks, LeakCategory::annotation},
      {&info_dict_leaks, LeakCategory::info_dict},
      {&xmp_leaks, LeakCategory::xmp},
  };
  LeakSummary summary;
  for (const auto& [hits, category] : sources) {
    for (const LeakHit& hit : *hits) {
      LeakItem item{category, std::nullopt, hit.needle, std::nullopt, hit.found_in};
      if (auto found = categories.find(lowercase_full(hit.needle)); found != categories.end()) {
        item.detect_category = found->second;
      }
      if (category == LeakCategory::body_text || category == LeakCategory::annotation) {
        item.page = extract_page_number(hit.found_in);
      }
      summary.items.push_back(std::move(item));
    }
  }
  // Ties go to the last item of the highest rank.
  size_t primary = 0;
  for (size_t i = 1; i < summary.items.size(); ++i) {
    if (leak_rank(summary.items[i].category) >= leak_rank(summary.items[primary].category)) primary = i;
  }
  summary.primary = summary.items[primary];
  summary.total = summary.items.size();
  return summary;
}

std::vector<bool> ac_hit_mask(const text::AhoCorasick& automaton, std::string_view haystack, size_t needle_count) {
  std::vector<bool> mask(needle_count, false);
  if (haystack.empty()) return mask;
  size_t seen = 0;
  automaton.for_each_match(haystack, [&](const text::AcMatch& match) {
    if (match.pattern < needle_count && !mask[match.pattern]) {
      mask[match.pattern] = true;
      ++seen;
    }
    return seen < needle_count;
  });
  return mask;
}

std::optional<LeakHit> over_redaction_finding(uint64_t input_chars, uint64_t output_chars, uint64_t expected_removed) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t actual = output_chars > input_chars ? 0 : input_chars - output_chars;
  uint64_t tolerance = 8;
  if (expected_removed != 0) {
    const double product = static_cast<double>(expected_removed) * 1.5;
    // 2^64 is exactly representable; anything at or beyond it saturates.
    tolerance = product >= 18446744073709551616.0 ? kMax : static_cast<uint64_t>(product);
  }
  const uint64_t limit = expected_removed > kMax - tolerance ? kMax : expected_removed + tolerance;
  if (actual <= limit) return std::nullopt;
  return LeakHit{"", "expected ~" + std::to_string(expected_removed) + " chars removed, actual ~" +
                         std::to_string(actual) + " (tolerance: " + std::to_string(tolerance) +
                         "). Source PDF likely uses fonts our redactor can't safely edit; saved file "
                         "may be unusable."};
}

std::expected<uint64_t, std::string> count_total_body_chars(const PdfiumHandle&, const std::filesystem::path& path,
                                                            std::span<const uint32_t> raster_pages) {
  auto document = pdfium::load_document(path);
  if (!document) {
    return std::unexpected("over-redaction check: couldn't open " + path.string() + ": " + document.error());
  }
  const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
  auto counts = pdfium::read_pages<uint64_t>(
      document->get(), {.path = path, .bytes = {}}, page_count,
      [raster_pages](FPDF_DOCUMENT copy, int index) -> std::expected<uint64_t, std::string> {
        if (std::find(raster_pages.begin(), raster_pages.end(), static_cast<uint32_t>(index)) != raster_pages.end()) {
          return 0;
        }
        auto page = pdfium::load_page(copy, index);
        if (!page) return 0;
        pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get()));
        if (!text_page) return 0;
        return whole_page_text(text_page.get()).size();
      });
  if (!counts) return std::unexpected(std::move(counts.error()));
  return std::accumulate(counts->begin(), counts->end(), uint64_t{0});
}

std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       const PreparedNeedles& prepared,
                                                       const std::optional<OverRedactionCheck>& over_redaction) {
  VerifyReport report;
  report.not_checked.assign(std::begin(kNotChecked), std::end(kNotChecked));
  report.needles_checked = prepared.size();
  if (prepared.empty()) return report;

  if (over_redaction) {
    auto input = count_total_body_chars(pdfium, over_redaction->input_path, over_redaction->raster_pages);
    auto output = count_total_body_chars(pdfium, output_path, over_redaction->raster_pages);
    if (input && output) {
      if (auto hit = over_redaction_finding(*input, *output, over_redaction->expected_removed)) {
        report.over_redaction_leaks.push_back(std::move(*hit));
      }
    } else {
      // Without both counts nobody knows whether far more text went than was asked for.
      report.not_checked.push_back("how much text was removed (" + (input ? output.error() : input.error()) + ")");
    }
  }

  std::vector<std::string> patterns;
  patterns.reserve(prepared.size());
  for (const Needle& needle : prepared) patterns.push_back(needle.lower);
  auto automaton = text::AhoCorasick::build(patterns);
  if (!automaton) return std::unexpected("verify: couldn't build aho-corasick automaton: " + automaton.error());

  TRY(run_page_pass(output_path, prepared, *automaton, report));

  // qpdf reads the objects from the file as it needs them: a long document
  // is never held in memory whole.
  auto file = open_for_reading(output_path);
  if (!file) return std::unexpected("verify: couldn't read saved PDF for verifier audit: " + file.error());
  QPDF pdf;
  auto parsed = parse_pdf_file(pdf, std::move(*file), output_path);
  if (parsed) parsed = read_every_object(pdf);
  if (!parsed) return std::unexpected("verify: couldn't parse saved PDF for audit: " + parsed.error());

  report.annotation_leaks = search_annotation_strings(pdf, prepared, **automaton);
  const std::set<QPDFObjGen> xmp_ids = collect_xmp_stream_ids(pdf);
  std::vector<std::string> unread;
  report.raw_byte_leaks = search_object_strings_and_streams(pdf, xmp_ids, prepared, **automaton, &unread);
  report.info_dict_leaks = search_info_dict(pdf, prepared, &unread);
  report.xmp_leaks = search_xmp_streams(pdf, xmp_ids, prepared, **automaton, &unread);
  // What qpdf had to repair or pass over while reading may hold text that no
  // pass saw.
  for (const QPDFExc& warning : pdf.getWarnings()) note_unread(&unread, std::string("qpdf: ") + warning.what());
  std::move(unread.begin(), unread.end(), std::back_inserter(report.not_checked));
  return report;
}

std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       std::span<const std::string> needles,
                                                       const std::optional<OverRedactionCheck>& over_redaction) {
  return verify_output(pdfium, output_path, prepare_needles(needles), over_redaction);
}

std::set<QPDFObjGen> collect_xmp_stream_ids(QPDF& pdf) {
  return xmp_stream_ids(pdf, {.metadata_entry = MetadataEntry::listed,
                              .pass_over_unreadable_objects = true,
                              .read_content = [](QPDFObjectHandle stream) { return stream_content(stream); }});
}

void collect_annotation_ids(QPDF& pdf, QPDFObjGen node_id, std::set<QPDFObjGen>& annotations,
                            std::set<QPDFObjGen>& visited, int depth) {
  if (depth > 63 || !visited.insert(node_id).second) return;
  QPDFObjectHandle node = pdf.getObject(node_id);
  if (!node.isDictionary()) return;
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (kids.isArray()) {
    for (QPDFObjectHandle kid : kids.aitems()) {
      if (kid.isIndirect()) collect_annotation_ids(pdf, kid.getObjGen(), annotations, visited, depth + 1);
    }
  }
  QPDFObjectHandle annots = node.getKey("/Annots");
  if (annots.isArray()) {
    for (QPDFObjectHandle annotation : annots.aitems()) {
      if (annotation.isIndirect()) annotations.insert(annotation.getObjGen());
    }
  }
}

void walk_object_for_strings(QPDF& pdf, int object_number, QPDFObjectHandle object, const std::string& path,
                             std::span<const Needle> needles, const text::AhoCorasick& automaton,
                             const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                             std::set<QPDFObjGen>& walk_visited, int depth) {
  if (depth > kMaxWalkDepth) return;
  if (object.isString()) {
    search_string(object_number, object.getStringValue(), path, needles, automaton, findings);
  } else if (object.isArray()) {
    for (QPDFObjectHandle element : object.aitems()) {
      walk_value(pdf, object_number, element, path, needles, automaton, excluded, findings, walk_visited, depth + 1);
    }
  } else if (object.isDictionary()) {
    for (auto& [key, value] : object.ditems()) {
      walk_value(pdf, object_number, value, path + "/" + key_text(key), needles, automaton, excluded, findings,
                 walk_visited, depth + 1);
    }
  }
}

std::vector<LeakHit> search_object_strings_and_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids,
                                                       std::span<const Needle> needles,
                                                       const text::AhoCorasick& automaton,
                                                       std::vector<std::string>* unread) {
  const std::set<QPDFObjGen> excluded = excluded_ids(pdf, xmp_ids);
  const std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
  std::vector<LeakHit> findings;
  std::set<QPDFObjGen> walk_visited;
  for (QPDFObjectHandle object : objects) {
    if (excluded.contains(object.getObjGen())) continue;
    try {
      walk_object_for_strings(pdf, object.getObjectID(), object, "", needles, automaton, excluded, findings,
                              walk_visited, 0);
    } catch (const std::exception& e) {
      note_unread(unread, "object " + std::to_string(object.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  for (QPDFObjectHandle stream : objects) {
    if (!stream.isStream() || excluded.contains(stream.getObjGen())) continue;
    try {
      QPDFObjectHandle dict = stream.getDict();
      if (dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.getKey("/Type").isNameAndEquals("/Metadata") ||
          has_image_filter(dict.getKey("/Filter"))) {
        continue;
      }
      bool decoded = false;
      const std::string content = stream_content(stream, &decoded);
      const std::string location = stream_label(stream.getObjectID());
      if (!decoded && has_filters(stream)) note_unread(unread, location + " (could not be decoded)");
      if (content.empty()) continue;
      std::vector<bool> marked(needles.size(), false);
      size_t seen = 0;
      automaton.for_each_match(content, [&](const text::AcMatch& match) {
        if (!marked[match.pattern]) {
          marked[match.pattern] = true;
          ++seen;
          findings.push_back({needles[match.pattern].given, location});
        }
        return seen < needles.size();
      });
    } catch (const std::exception& e) {
      note_unread(unread, stream_label(stream.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  return findings;
}

std::vector<LeakHit> search_annotation_strings(QPDF& pdf, std::span<const Needle> needles,
                                               const text::AhoCorasick& automaton) {
  std::vector<LeakHit> findings;
  const std::vector<UnitReading> needle_units = needle_readings(needles);
  for (const NodeAnnotations& node : page_tree_annotations(pdf)) {
    const std::string where = node.page_number ? "page " + std::to_string(*node.page_number) : "page tree node";
    for (size_t index = 0; index < node.annotations.size(); ++index) {
      for (const AnnotationString& string : annotation_strings(node.annotations[index])) {
        std::vector<bool> mask(needles.size(), false);
        for (const std::string& text : string.texts) {
          std::vector<bool> seen = ac_hit_mask(automaton, lowercase_full(text), needles.size());
          mark_unit_matches(plain_text_reading(text), needle_units, seen);
          for (size_t n = 0; n < needles.size(); ++n) mask[n] = mask[n] || seen[n];
        }
        for (size_t n = 0; n < needles.size(); ++n) {
          if (!mask[n]) continue;
          findings.push_back(
              {needles[n].given, where + " annotation #" + std::to_string(index) + " /" + string.key_path});
        }
      }
    }
  }
  return findings;
}

std::vector<LeakHit> search_info_dict(QPDF& pdf, std::span<const Needle> needles, std::vector<std::string>* unread) {
  std::vector<LeakHit> findings;
  try {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return findings;
    for (auto& [key, value] : info.ditems()) {
      if (value.isIndirect() || !value.isString()) continue;
      const std::string bytes = value.getStringValue();
      const std::string as_utf8 = lowercase_full(bytes);
      std::optional<std::string> as_utf16 = decode_utf16_be(bytes);
      if (as_utf16) *as_utf16 = lowercase_full(*as_utf16);
      for (const Needle& needle : needles) {
        if (as_utf8.find(needle.lower) != std::string::npos ||
            (as_utf16 && as_utf16->find(needle.lower) != std::string::npos)) {
          findings.push_back({needle.given, "/Info /" + key_text(key)});
        }
      }
    }
  } catch (const std::exception& e) {
    note_unread(unread, std::string("/Info (could not be read: ") + e.what() + ")");
  }
  return findings;
}

std::vector<LeakHit> search_xmp_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids, std::span<const Needle> needles,
                                        const text::AhoCorasick& automaton, std::vector<std::string>* unread) {
  std::vector<LeakHit> findings;
  std::vector<bool> reported(needles.size(), false);
  for (QPDFObjGen id : xmp_ids) {
    try {
      QPDFObjectHandle stream = pdf.getObject(id);
      if (!stream.isStream()) continue;
      // A packet that decodes to nothing is still searched in its stored form.
      bool decoded = false;
      std::string content = stream_content(stream, &decoded);
      if (!decoded && has_filters(stream)) {
        note_unread(unread, "XMP /Metadata stream (object " + std::to_string(id.getObj()) + ") (could not be decoded)");
      }
      if (decoded && content.empty()) content = stored_bytes(stream);
      if (content.empty()) continue;
      std::vector<bool> mask = ac_hit_mask(automaton, content, needles.size());
      for (size_t n = 0; n < needles.size(); ++n) {
        if (mask[n] && !reported[n]) {
          reported[n] = true;
          findings.push_back({needles[n].given, "XMP /Metadata stream (object " + std::to_string(id.getObj()) + ")"});
        }
      }
    } catch (const std::exception& e) {
      note_unread(unread, "XMP /Metadata stream (object " + std::to_string(id.getObj()) +
                              ") (could not be read: " + e.what() + ")");
    }
  }
  return findings;
}

std::optional<uint64_t> extract_page_number(std::string_view found_in) {
  if (found_in.size() < 5 || !found_in.starts_with("page ")) return std::nullopt;
  std::string_view rest = found_in.substr(5);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t digit = static_cast<uint64_t>(rest[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quorvane
