/*
 * Runs a fixed series of clean-up stages over a PDF file loaded with qpdf and writes the file back
 * only when some stage changed something. Most stages replace strings that hold a needle with a
 * sentinel string, through outlines, page labels, optional content, structure elements, the
 * trailer and name-tree keys. The JavaScript stage instead rewrites each match in place with a
 * shade replacement, using a single PCRE2 expression built from the needles. Other stages remove
 * ToUnicode maps whose destinations spell a needle and PieceInfo entries that hold one. Each stage
 * runs under run_stage, so an exception ends only that stage and keeps what it had already done.
 * Depth caps and visited sets bound every walk.
 */
#include "clean/deep_sanitize.h"

#include "clean/metadata_strip.h"
#include "pdf_objects/qpdf_io.h"
#include "pdf_objects/struct_tree.h"
#include "pdfium/pdfium_binding.h"
#include "text/utf.h"

// PCRE2 needs the code unit width defined before its header is included; 8 selects the API used
// with UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace quorvane {
namespace {

using Failure = std::unexpected<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kMaxDepth = 63;

// ---------------------------------------------------------------------------
// The needle expression

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The compiled needle pattern; matches only valid UTF-8 text.
class NeedleExpression {
 public:
  // Empty needles, a pattern that fails to compile or match data that cannot be made all give no
  // expression, and callers treat that as nothing to match.
  static std::optional<NeedleExpression> compile(std::span<const Needle> needles) {
    if (needles.empty()) return std::nullopt;
    const std::string pattern = needle_pattern(needles);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                             pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS,
                                                             &error, &error_offset, nullptr));
    if (!code) return std::nullopt;
    // The match data is sized from the pattern and reused by every find on this expression.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return std::nullopt;
    return NeedleExpression(std::move(code), std::move(data));
  }

  // The first match [start, end) at or after `offset`. `text` must be valid
  // UTF-8 and `offset` on a character boundary. A matching error (a resource
  // limit) counts as no match.
  std::optional<std::pair<size_t, size_t>> find(std::string_view text, size_t offset) const {
    // PCRE2_NO_UTF_CHECK skips validation, which is why callers must pass valid UTF-8. Any
    // negative result, whether no match or an error, gives no value.
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                               PCRE2_NO_UTF_CHECK, data_.get(), nullptr);
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
    return std::pair<size_t, size_t>(ovector[0], ovector[1]);
  }

  bool matches(std::string_view text) const { return find(text, 0).has_value(); }

  // `text` with every match replaced by the shade, or none without a match.
  std::optional<std::string> replace_all(std::string_view text) const {
    std::string out;
    size_t offset = 0;
    bool replaced = false;
    while (offset <= text.size()) {
      auto hit = find(text, offset);
      // An empty match stops the loop, since otherwise the offset would never advance. Matches are
      // joined left to right: for example "a bob b" with needle bob becomes "a " + shade + " b".
      if (!hit || hit->second == hit->first) break;
      out.append(text.substr(offset, hit->first - offset));
      out.append(kShadeReplacement);
      offset = hit->second;
      replaced = true;
    }
    // When nothing was replaced, no value is returned, so callers can tell that the text is
    // unchanged.
    if (!replaced) return std::nullopt;
    out.append(text.substr(offset));
    return out;
  }

 private:
  NeedleExpression(std::unique_ptr<pcre2_code, CodeFree> code, std::unique_ptr<pcre2_match_data, MatchDataFree> data)
      : code_(std::move(code)), data_(std::move(data)) {}

  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
};

bool starts_with_bytes(std::string_view bytes, char first, char second) {
  // This checks for a two-byte prefix; replace_needles_in_bytes uses it to spot UTF-16 byte-order
  // marks.
  return bytes.size() >= 2 && bytes[0] == first && bytes[1] == second;
}

int hex_value(char c) {
  // A non-hex character gives -1, which hex_string_bytes takes as "not a hex string".
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These are PDF whitespace characters except NUL, which tounicode_destinations tests for
// separately.
bool is_pdf_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The bytes of a hexadecimal string body, when it is at least one whole byte of
// hexadecimal digits (blanks left out).
std::optional<std::string> hex_string_bytes(std::string_view body) {
  std::string digits;
  for (char c : body) {
    if (!is_pdf_blank(c)) digits += c;
  }
  // Blanks are dropped first. An odd digit count is refused rather than padded: "a1 b" leaves
  // "a1b" and gives no bytes, while "0 04 1" leaves "0041" and gives 2 bytes.
  if (digits.size() < 2 || digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_value(digits[i]);
    const int low = hex_value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Object access

std::optional<QPDFObjectHandle> fetch_dictionary(QPDF& pdf, QPDFObjGen id) {
  // Missing objects and objects that are not dictionaries both give no value.
  auto object = fetch_object(pdf, id);
  if (!object || !object->isDictionary()) return std::nullopt;
  return *object;
}

// The dictionary a value stands for, whether it is a reference or written in
// place. A dictionary written in place is changed where it sits.
std::optional<QPDFObjectHandle> dictionary_of(QPDF& pdf, QPDFObjectHandle value) {
  if (value.isIndirect()) return fetch_dictionary(pdf, value.getObjGen());
  if (value.isDictionary()) return value;
  return std::nullopt;
}

// As dictionary_of, for a walk: a reference already in `visited` gives none.
// A dictionary written in place needs no mark, as nothing else can reach it.
std::optional<QPDFObjectHandle> enter_dictionary(QPDF& pdf, QPDFObjectHandle value, std::set<QPDFObjGen>& visited) {
  // visited.insert returns false for a reference seen before, and that ends the walk at that
  // point.
  if (value.isIndirect() && !visited.insert(value.getObjGen()).second) return std::nullopt;
  return dictionary_of(pdf, value);
}

bool holds_needle(QPDFObjectHandle value, std::span<const Needle> needles) {
  // Only strings are tested; names, numbers and containers never match here.
  return value.isString() && string_contains_any_needle(value.getStringValue(), needles);
}

// ---------------------------------------------------------------------------
// Stages that belong to the driver itself

void clean_outlines(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  // The walk starts at /First of the outline root; the root's own keys are not checked.
  auto outlines = dictionary_of(pdf, catalog_value(pdf, "/Outlines"));
  if (!outlines) return;
  std::set<QPDFObjGen> visited;
  walk_outline_node(pdf, outlines->getKey("/First"), 0, visited, cleaned, needles);
}

void clean_page_labels(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  std::set<QPDFObjGen> visited;
  walk_page_labels_node(pdf, catalog_value(pdf, "/PageLabels"), 0, visited, cleaned, needles);
}

void clean_optional_content(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  auto properties = dictionary_of(pdf, catalog_value(pdf, "/OCProperties"));
  if (!properties) return;
  // Only the /OCGs list is visited. For each group, /Name and /Usage /CreatorInfo /Creator are
  // checked, and a match is replaced with the sentinel.
  QPDFObjectHandle groups = properties->getKey("/OCGs");
  if (!groups.isArray()) return;
  for (QPDFObjectHandle entry : groups.getArrayAsVector()) {
    auto group = dictionary_of(pdf, entry);
    if (!group) continue;
    if (holds_needle(group->getKey("/Name"), needles)) {
      group->replaceKey("/Name", make_sentinel_string());
      ++cleaned;
    }
    auto usage = dictionary_of(pdf, group->getKey("/Usage"));
    if (!usage) continue;
    auto creator_info = dictionary_of(pdf, usage->getKey("/CreatorInfo"));
    if (!creator_info) continue;
    if (holds_needle(creator_info->getKey("/Creator"), needles)) {
      creator_info->replaceKey("/Creator", make_sentinel_string());
      ++cleaned;
    }
  }
}

void clean_javascript(QPDF& pdf, uint64_t& neutralised, std::span<const Needle> needles) {
  // Each source of scripts gets its own visited set, so an action already seen from one root is
  // still checked from another.
  if (auto names = dictionary_of(pdf, catalog_value(pdf, "/Names"))) {
    std::set<QPDFObjGen> visited;
    walk_names_tree_for_js(pdf, names->getKey("/JavaScript"), 0, visited, neutralised, needles);
  }
  {
    std::set<QPDFObjGen> visited;
    clean_js_action(pdf, catalog_value(pdf, "/OpenAction"), 0, visited, neutralised, needles);
  }
  {
    std::set<QPDFObjGen> visited;
    clean_aa_dict(pdf, catalog_value(pdf, "/AA"), visited, neutralised, needles);
  }
  std::set<QPDFObjGen> visited;
  walk_page_tree_for_aa(pdf, catalog_value(pdf, "/Pages"), 0, visited, neutralised, needles);
}

// Adds every font dictionary of `value` and of what it holds in place;
// references are left to their own turn.
void collect_fonts(QPDFObjectHandle value, int depth, std::vector<QPDFObjectHandle>& fonts) {
  // Depth is capped. References are not followed, because pdf.getAllObjects in
  // drop_matching_tounicode visits each indirect object on its own turn.
  if (depth > kMaxDepth) return;
  if (value.isStream()) {
    collect_fonts(value.getDict(), depth + 1, fonts);
  } else if (value.isArray()) {
    for (QPDFObjectHandle element : value.aitems()) {
      if (!element.isIndirect()) collect_fonts(element, depth + 1, fonts);
    }
  } else if (value.isDictionary()) {
    // The dictionary is recorded and its direct entries are still searched, since fonts can hold
    // font dictionaries written in place.
    if (value.getKey("/Type").isNameAndEquals("/Font")) fonts.push_back(value);
    for (auto& [key, entry] : value.ditems()) {
      if (!entry.isIndirect()) collect_fonts(entry, depth + 1, fonts);
    }
  }
}

void drop_matching_tounicode(QPDF& pdf, uint64_t& dropped, std::span<const Needle> needles) {
  std::vector<QPDFObjectHandle> fonts;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    try {
      // An object that throws while being searched is skipped, and the other objects are still
      // collected.
      collect_fonts(object, 0, fonts);
    } catch (const std::exception&) {
    }
  }
  std::map<QPDFObjGen, bool> verdicts;  // a map shared by several fonts is read once
  for (QPDFObjectHandle& font : fonts) {
    QPDFObjectHandle map_ref = font.getKey("/ToUnicode");
    // Only a ToUnicode map held by reference is read; a map written in place is never dropped.
    if (!map_ref.isIndirect()) continue;
    auto [verdict, fresh] = verdicts.try_emplace(map_ref.getObjGen(), false);
    if (fresh) {
      auto map = fetch_object(pdf, map_ref.getObjGen());
      // The verdict is false when the map cannot be fetched or is not a stream. The verdict is
      // computed once, on the first font that names the map.
      verdict->second = map && map->isStream() && tounicode_map_holds_needle(decoded_or_stored_content(*map), needles);
    }
    if (!verdict->second) continue;
    // Only the font's key is removed; the map object stays and any other font naming it is handled
    // on its own turn.
    font.removeKey("/ToUnicode");
    ++dropped;
  }
}

void clean_struct_tree(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  // Gathered first: when the walk meets an object it cannot read, the stage
  // changes nothing.
  std::vector<QPDFObjectHandle> nodes;
  // Every element the walk reaches is gathered; returning enter asks the walk to continue into its
  // kids.
  walk_struct_tree(pdf, catalog_value(pdf, "/StructTreeRoot"), [&nodes](QPDFObjectHandle element) {
    nodes.push_back(element);
    return StructKids::enter;
  });
  for (QPDFObjectHandle& element : nodes) {
    // Only these four text keys are checked on each element, and each match is replaced with the
    // sentinel.
    for (const char* key : {"/Alt", "/ActualText", "/T", "/E"}) {
      if (holds_needle(element.getKey(key), needles)) {
        element.replaceKey(key, make_sentinel_string());
        ++cleaned;
      }
    }
  }
}

// The strings written in the trailer itself: the trailer is no object, so
// nothing else reaches them. Its /Info is the metadata strip's.
void clean_trailer_strings(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  for (auto& [key, value] : trailer.ditems()) {
    // Indirect entries are left alone because their objects are reached in other ways, and /Info
    // is handled by the metadata strip.
    if (value.isIndirect() || key == "/Info") continue;
    if (holds_needle(value, needles)) {
      trailer.replaceKey(key, make_sentinel_string());
      ++cleaned;
    } else {
      // Non-matching containers such as arrays are searched, and their direct strings are replaced
      // in place.
      replace_needle_strings_in_place(value, needles, cleaned);
    }
  }
}

// Every name tree of the document: those of the catalog's /Names and the
// structure tree's element identifiers.
void clean_name_trees(QPDF& pdf, uint64_t& cleaned, std::span<const Needle> needles) {
  if (auto names = dictionary_of(pdf, catalog_value(pdf, "/Names"))) {
    // Every entry of /Names is treated as a name-tree root. clean_name_tree_keys returns 0 for any
    // root that is not a dictionary.
    for (auto& [key, root] : names->ditems()) cleaned += clean_name_tree_keys(pdf, root, needles);
  }
  if (auto structure = dictionary_of(pdf, catalog_value(pdf, "/StructTreeRoot"))) {
    cleaned += clean_name_tree_keys(pdf, structure->getKey("/IDTree"), needles);
  }
}

// A tool's data dictionary is its own: what it holds besides the needle was
// written with it and goes with it.
void drop_pieces_of_node(QPDF& pdf, QPDFObjectHandle& node, uint64_t& dropped, std::span<const Needle> needles) {
  auto pieces = dictionary_of(pdf, node.getKey("/PieceInfo"));
  if (!pieces) return;
  for (const std::string& key : pieces->getKeys()) {
    // The whole tool entry goes when anything below it holds a needle, not just the matching
    // string.
    if (!private_data_holds_needle(pdf, pieces->getKey(key), needles)) continue;
    pieces->removeKey(key);
    ++dropped;
  }
  // An emptied /PieceInfo is removed from the page or page-tree node.
  if (pieces->getKeys().empty()) node.removeKey("/PieceInfo");
}

void drop_page_pieces(QPDF& pdf, uint64_t& dropped, std::span<const Needle> needles) {
  std::set<QPDFObjGen> visited;
  // The visitor runs on every node of the page tree, on /Pages nodes as well as on leaf pages.
  walk_page_tree(pdf, catalog_value(pdf, "/Pages"), 0, visited,
                 [&](QPDFObjectHandle& node) { drop_pieces_of_node(pdf, node, dropped, needles); });
}

bool holds_needle_below(QPDF& pdf, QPDFObjectHandle value, int depth, std::set<QPDFObjGen>& visited,
                        std::span<const Needle> needles) {
  // The depth cap and visited set end the search on deep or cyclic data; a reference that cannot
  // be fetched counts as no needle.
  if (depth > kMaxDepth) return false;
  if (value.isIndirect()) {
    if (!visited.insert(value.getObjGen()).second) return false;
    auto object = fetch_object(pdf, value.getObjGen());
    if (!object) return false;
    value = *object;
  }
  if (value.isString()) return holds_needle(value, needles);
  if (value.isStream()) {
    // A stream matches on its content, decoded where possible, or on anything in its dictionary.
    return string_contains_any_needle(decoded_or_stored_content(value), needles) ||
           holds_needle_below(pdf, value.getDict(), depth + 1, visited, needles);
  }
  if (value.isArray()) {
    for (QPDFObjectHandle element : value.aitems()) {
      if (holds_needle_below(pdf, element, depth + 1, visited, needles)) return true;
    }
    return false;
  }
  if (!value.isDictionary()) return false;
  QPDFObjectHandle type = value.getKey("/Type");
  // The search stops at page-tree and catalog dictionaries, so a back-reference to the page does
  // not pull the whole document into the search.
  if (type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages") || type.isNameAndEquals("/Catalog")) {
    return false;
  }
  for (auto& [key, entry] : value.ditems()) {
    if (holds_needle_below(pdf, entry, depth + 1, visited, needles)) return true;
  }
  return false;
}

void collect_name_tree_entries(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                               std::vector<std::pair<std::string, QPDFObjectHandle>>& entries) {
  if (depth > kMaxDepth) return;
  auto dict = enter_dictionary(pdf, node, visited);
  if (!dict) return;
  if (QPDFObjectHandle names = dict->getKey("/Names"); names.isArray()) {
    std::vector<QPDFObjectHandle> items = names.getArrayAsVector();
    // Entries come in key and value pairs. A pair whose key is not a string is skipped, and a
    // trailing unpaired item is ignored.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].isString()) entries.emplace_back(items[i].getStringValue(), items[i + 1]);
    }
  }
  if (QPDFObjectHandle kids = dict->getKey("/Kids"); kids.isArray()) {
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) collect_name_tree_entries(pdf, kid, depth + 1, visited, entries);
  }
}

// ---------------------------------------------------------------------------
// The driver

bool profiling_enabled() {
  // Profiling is on when the variable is set to any valid UTF-8 text, an empty value included.
  const char* value = std::getenv(kDeepSanitizeProfileEnv);
  return value != nullptr && is_valid_utf8(value);
}

void profile_line(bool profiling, std::string_view label, Clock::time_point since) {
  if (!profiling) return;
  // Lines look like "[deep-sanitize] outlines: 1.5ms", with the duration in format_duration's
  // form.
  const std::string line =
      "[deep-sanitize] " + std::string(label) + ": " + format_duration(Clock::now() - since) + "\n";
  std::fputs(line.c_str(), stderr);
}

// Runs one stage; whatever goes wrong inside it is passed over.
template <typename Stage>
void run_stage(bool profiling, std::string_view label, Stage&& stage) {
  const Clock::time_point start = Clock::now();
  // Changes made before the exception stay in the document and are saved with the rest.
  try {
    stage();
  } catch (const std::exception&) {
    // A damaged object met half-way: the stage keeps what it did so far.
  }
  // The timing line is written even when the stage threw.
  profile_line(profiling, label, start);
}

}  // namespace

bool DeepSanitizeReport::changed_anything() const {
  // vector_failures is not tested, so failures alone do not count as a change.
  return outline_titles_cleaned != 0 || page_label_prefixes_cleaned != 0 || js_actions_neutralised != 0 ||
         ocg_strings_cleaned != 0 || tounicode_streams_dropped != 0 || struct_tree_strings_cleaned != 0 ||
         trailer_strings_cleaned != 0 || name_tree_keys_cleaned != 0 || page_pieces_dropped != 0 ||
         xobject_form_streams_cleaned != 0;
}

void to_json(Json& json, const DeepSanitizeReport& report) {
  json = Json::object();
  json["outline_titles_cleaned"] = report.outline_titles_cleaned;
  json["page_label_prefixes_cleaned"] = report.page_label_prefixes_cleaned;
  json["js_actions_neutralised"] = report.js_actions_neutralised;
  json["ocg_strings_cleaned"] = report.ocg_strings_cleaned;
  json["tounicode_streams_dropped"] = report.tounicode_streams_dropped;
  json["struct_tree_strings_cleaned"] = report.struct_tree_strings_cleaned;
  json["trailer_strings_cleaned"] = report.trailer_strings_cleaned;
  json["name_tree_keys_cleaned"] = report.name_tree_keys_cleaned;
  json["page_pieces_dropped"] = report.page_pieces_dropped;
  json["xobject_form_streams_cleaned"] = report.xobject_form_streams_cleaned;
  json["vector_failures"] = report.vector_failures;
}

std::expected<DeepSanitizeReport, std::string> read_deep_sanitize_report(const Json& value) {
  // Every key is required: a missing key or a wrong type makes at() or get() throw, and the
  // exception's text becomes the error.
  try {
    DeepSanitizeReport report;
    report.outline_titles_cleaned = value.at("outline_titles_cleaned").get<uint64_t>();
    report.page_label_prefixes_cleaned = value.at("page_label_prefixes_cleaned").get<uint64_t>();
    report.js_actions_neutralised = value.at("js_actions_neutralised").get<uint64_t>();
    report.ocg_strings_cleaned = value.at("ocg_strings_cleaned").get<uint64_t>();
    report.tounicode_streams_dropped = value.at("tounicode_streams_dropped").get<uint64_t>();
    report.struct_tree_strings_cleaned = value.at("struct_tree_strings_cleaned").get<uint64_t>();
    report.trailer_strings_cleaned = value.at("trailer_strings_cleaned").get<uint64_t>();
    report.name_tree_keys_cleaned = value.at("name_tree_keys_cleaned").get<uint64_t>();
    report.page_pieces_dropped = value.at("page_pieces_dropped").get<uint64_t>();
    report.xobject_form_streams_cleaned = value.at("xobject_form_streams_cleaned").get<uint64_t>();
    report.vector_failures = value.at("vector_failures").get<std::vector<std::string>>();
    return report;
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::expected<DeepSanitizeReport, std::string> deep_sanitize_in_file(const std::filesystem::path& path,
                                                                     const PreparedNeedles& needles) {
  DeepSanitizeReport report;
  // With no needles the file is neither read nor rewritten, and every count stays zero.
  if (needles.empty()) return report;

  const bool profiling = profiling_enabled();
  const Clock::time_point total_start = Clock::now();
  const Clock::time_point load_start = total_start;
  auto file = open_for_reading(path);
  if (!file) return Failure("deep-sanitize: couldn't read file: " + file.error());
  QPDF pdf;
  if (auto parsed = parse_pdf_file(pdf, std::move(*file), path); !parsed) {
    return Failure("deep-sanitize: couldn't parse PDF: " + parsed.error());
  }
  profile_line(profiling, "load", load_start);

  // The stages run in this fixed order on the same in-memory document, so later stages see the
  // earlier stages' replacements.
  run_stage(profiling, "outlines", [&] { clean_outlines(pdf, report.outline_titles_cleaned, needles); });
  run_stage(profiling, "page_labels", [&] { clean_page_labels(pdf, report.page_label_prefixes_cleaned, needles); });
  run_stage(profiling, "ocg", [&] { clean_optional_content(pdf, report.ocg_strings_cleaned, needles); });
  run_stage(profiling, "js_actions", [&] { clean_javascript(pdf, report.js_actions_neutralised, needles); });
  run_stage(profiling, "tounicode_cmaps",
            [&] { drop_matching_tounicode(pdf, report.tounicode_streams_dropped, needles); });
  run_stage(profiling, "struct_tree", [&] { clean_struct_tree(pdf, report.struct_tree_strings_cleaned, needles); });
  run_stage(profiling, "trailer", [&] { clean_trailer_strings(pdf, report.trailer_strings_cleaned, needles); });
  run_stage(profiling, "name_trees", [&] { clean_name_trees(pdf, report.name_tree_keys_cleaned, needles); });
  run_stage(profiling, "page_pieces", [&] { drop_page_pieces(pdf, report.page_pieces_dropped, needles); });
  if (profiling) {
    std::fputs("[deep-sanitize] xobject_form_streams: DISABLED (PLAN_101 v4 supersedes)\n", stderr);
  }

  // When no stage changed anything the file is not rewritten.
  if (!report.changed_anything()) {
    if (profiling) {
      const std::string line =
          "[deep-sanitize] no-op short-circuit; total: " + format_duration(Clock::now() - total_start) + "\n";
      std::fputs(line.c_str(), stderr);
    }
    return report;
  }
  const Clock::time_point save_start = Clock::now();
  // The file at path is overwritten in place; a failed write returns an error, not the report.
  if (auto saved = write_pdf_over(pdf, path); !saved) {
    return Failure("deep-sanitize: couldn't save PDF: " + saved.error());
  }
  profile_line(profiling, "save", save_start);
  profile_line(profiling, "TOTAL", total_start);
  return report;
}

std::string format_duration(std::chrono::nanoseconds elapsed) {
  // Negative durations are clamped to 0.
  const uint64_t nanos = elapsed.count() > 0 ? static_cast<uint64_t>(elapsed.count()) : 0;
  struct Unit {
    uint64_t nanos;
    int digits;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\xC2\xB5s"}, {1, 0, "ns"}};
  // The nanosecond unit is the fallback, for a zero duration that no unit's threshold reaches; 0
  // gives "0ns".
  const Unit* unit = &kUnits[3];
  for (const Unit& candidate : kUnits) {
    // Units run from largest to smallest, so the first one not above the duration is used:
    // 1,500,000 ns picks the millisecond unit.
    if (nanos >= candidate.nanos) {
      unit = &candidate;
      break;
    }
  }
  // The whole part is the quotient: 1,500,000 / 1,000,000 gives "1".
  std::string out = std::to_string(nanos / unit->nanos);
  if (const uint64_t fraction = nanos % unit->nanos; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction is left-padded to the unit's digit count and then stripped of trailing zeros. A
    // fraction of 500000 stays "500000" and trims to "5", giving "1.5ms"; a fraction of 50 pads to
    // "000050" and trims to "00005". The fraction is always below unit->nanos, so the padding
    // count is never negative.
    digits.insert(0, static_cast<size_t>(unit->digits) - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  out += unit->suffix;
  return out;
}

QPDFObjectHandle catalog_value(QPDF& pdf, std::string_view key) {
  try {
    // A missing or non-dictionary /Root, or an exception while reading it, gives a null object,
    // which every caller's dictionary_of turns into no value.
    QPDFObjectHandle catalog = pdf.getTrailer().getKey("/Root");
    if (!catalog.isDictionary()) return QPDFObjectHandle::newNull();
    return catalog.getKey(std::string(key));
  } catch (const std::exception&) {
    return QPDFObjectHandle::newNull();
  }
}

QPDFObjectHandle make_sentinel_string() { return QPDFObjectHandle::newString(std::string(kSentinelText)); }

namespace {

void replace_in_place(QPDFObjectHandle container, int depth, std::span<const Needle> needles, uint64_t& replaced) {
  // The same depth cap as the other walks applies. A stream's content is not examined, only its
  // dictionary.
  if (depth > kMaxDepth) return;
  if (container.isStream()) {
    replace_in_place(container.getDict(), depth + 1, needles, replaced);
  } else if (container.isArray()) {
    for (int i = 0; i < container.getArrayNItems(); ++i) {
      QPDFObjectHandle item = container.getArrayItem(i);
      // Indirect items are not followed, so only strings written directly in this container are
      // replaced.
      if (item.isIndirect()) continue;
      if (holds_needle(item, needles)) {
        container.setArrayItem(i, make_sentinel_string());
        ++replaced;
      } else {
        replace_in_place(item, depth + 1, needles, replaced);
      }
    }
  } else if (container.isDictionary()) {
    for (auto& [key, value] : container.ditems()) {
      if (value.isIndirect()) continue;
      if (holds_needle(value, needles)) {
        container.replaceKey(key, make_sentinel_string());
        ++replaced;
      } else {
        replace_in_place(value, depth + 1, needles, replaced);
      }
    }
  }
}

}  // namespace

void replace_needle_strings_in_place(QPDFObjectHandle container, std::span<const Needle> needles, uint64_t& replaced) {
  // The recursion starts at depth 0 below the depth cap.
  replace_in_place(container, 0, needles, replaced);
}

std::vector<std::pair<std::string, QPDFObjectHandle>> name_tree_entries(QPDF& pdf, QPDFObjectHandle root) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> entries;
  std::set<QPDFObjGen> visited;
  // A fresh visited set per call lets each tree be read in full, even if it shares nodes with
  // another tree.
  collect_name_tree_entries(pdf, root, 0, visited, entries);
  return entries;
}

uint64_t clean_name_tree_keys(QPDF& pdf, QPDFObjectHandle root, std::span<const Needle> needles) {
  auto root_dict = dictionary_of(pdf, root);
  // A root that is not a dictionary cannot be rewritten, so nothing is counted.
  if (!root_dict) return 0;
  std::vector<std::pair<std::string, QPDFObjectHandle>> entries = name_tree_entries(pdf, root);
  uint64_t cleaned = 0;
  for (auto& [key, value] : entries) {
    if (!string_contains_any_needle(key, needles)) continue;
    // Matching keys become the sentinel, so several cleaned keys can end up equal.
    key = std::string(kSentinelText);
    ++cleaned;
  }
  // With no matching key the tree is left exactly as it was.
  if (cleaned == 0) return 0;
  // Keys in byte order, as readers search them; equal keys keep their order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  QPDFObjectHandle names = QPDFObjectHandle::newArray();
  for (auto& [key, value] : entries) {
    names.appendItem(QPDFObjectHandle::newString(key));
    names.appendItem(value);
  }
  // The tree is flattened: all pairs go into the root's own /Names, and /Kids and /Limits are
  // dropped, so the former intermediate nodes are no longer reached from this root.
  root_dict->removeKey("/Kids");
  root_dict->removeKey("/Limits");
  root_dict->replaceKey("/Names", names);
  return cleaned;
}

bool private_data_holds_needle(QPDF& pdf, QPDFObjectHandle value, std::span<const Needle> needles) {
  std::set<QPDFObjGen> visited;
  // A fresh visited set means each call searches the value in full.
  return holds_needle_below(pdf, value, 0, visited, needles);
}

std::string needle_pattern(std::span<const Needle> needles) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A value found as a whole word is replaced only where it stands as one,
  // and a number's bare digits only as a number of their own.
  static constexpr std::string_view kWordBefore = "(?<![\\p{L}\\p{Nd}\\p{M}])";
  // The lookarounds treat letters, decimal digits and combining marks as word characters, so a
  // whole-word needle does not match inside a longer word.
  static constexpr std::string_view kWordAfter = "(?![\\p{L}\\p{Nd}\\p{M}])";
  std::string alternatives;
  for (const Needle& needle : needles) {
    if (!alternatives.empty()) alternatives += '|';
    if (!needle.digits.empty()) {
      // A needle with digits adds an alternative of those bare digits, not touching other digits,
      // with an optional leading 1 when country_code is set. For example digits "123" with a
      // country code give "(?<!\d)1?123(?!\d)|", followed by the needle's text alternative.
      alternatives += "(?<!\\d)";
      if (needle.country_code) alternatives += "1?";
      alternatives += needle.digits + "(?!\\d)|";
    }
    if (needle.whole_word) alternatives += kWordBefore;
    for (char c : needle.lower) {
      const auto byte = static_cast<unsigned char>(c);
      const bool ascii_alnum =
          (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      // Bytes of 0x80 and above are copied as they are, so a multi-byte UTF-8 character stays one
      // literal sequence.
      if (byte >= 0x80 || ascii_alnum) {
        alternatives += c;  // letters, digits and the bytes of non-ASCII characters
      } else if (byte >= 0x20 && byte < 0x7F) {
        // Printable ASCII punctuation is escaped with a backslash: "a.b" becomes "a\.b".
        alternatives += '\\';
        alternatives += c;
      } else {
        // Control bytes are written as two-digit hex escapes, so the pattern never holds a raw
        // control character.
        alternatives += "\\x{";
        alternatives += kHex[byte >> 4];
        alternatives += kHex[byte & 0xF];
        alternatives += '}';
      }
    }
    if (needle.whole_word) alternatives += kWordAfter;
  }
  // The whole alternation is caseless, and PCRE2_CASELESS is set again at compile time.
  return "(?i)(" + alternatives + ")";
}

std::optional<std::string> replace_needles_in_bytes(std::string_view bytes, std::span<const Needle> needles) {
  const auto expression = NeedleExpression::compile(needles);
  if (!expression) return std::nullopt;
  // Valid UTF-8 is matched directly. Anything else must start with a UTF-16 byte-order mark, or no
  // change is made.
  if (is_valid_utf8(bytes)) {
    auto replaced = expression->replace_all(bytes);
    // A replacement that equals the input counts as no change, so the caller leaves the object
    // alone.
    if (!replaced || *replaced == bytes) return std::nullopt;
    return replaced;
  }
  const bool little_endian = starts_with_bytes(bytes, '\xFF', '\xFE');
  if (!little_endian && !starts_with_bytes(bytes, '\xFE', '\xFF')) return std::nullopt;
  const auto text = little_endian ? text::decode_utf16_le(bytes) : text::decode_utf16_be(bytes);
  if (!text) return std::nullopt;
  auto replaced = expression->replace_all(*text);
  if (!replaced || *replaced == *text) return std::nullopt;
  // The result keeps the input's byte-order mark and byte order.
  std::string out = little_endian ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  out += text::encode_utf16(*replaced, !little_endian);
  return out;
}

std::vector<std::string_view> tounicode_destinations(std::string_view content) {
  enum class Section { none, bfchar, bfrange };
  std::vector<std::string_view> destinations;
  Section section = Section::none;
  // Operands are counted within a section: bfchar gives source and destination pairs (0, 1), and
  // bfrange gives triples (low, high, destination).
  size_t operand = 0;  // position of the next operand within the section
  bool in_array = false;
  auto is_delimiter = [](char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  };
  auto is_destination = [&] {
    // In bfchar every odd operand is a destination. For example, "beginbfchar <01> <0062>
    // endbfchar" collects only "0062".
    if (section == Section::bfchar) return operand % 2 == 1;
    // In bfrange the third operand of each triple is a destination, and so is every element of an
    // array written in that place.
    if (section == Section::bfrange) return in_array || operand % 3 == 2;
    return false;
  };
  auto operand_done = [&] {
    // An array counts as one operand, and only when it closes.
    if (!in_array) ++operand;
  };
  size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (is_pdf_blank(c) || c == '\0') {
      ++i;
    } else if (c == '%') {
      while (i < content.size() && content[i] != '\n' && content[i] != '\r') ++i;
    } else if (c == '(') {
      // The string starts at '(' so depth reaches 1 at once. A backslash skips the next character,
      // and the string ends at the ')' that brings depth back to 0.
      int depth = 0;
      for (; i < content.size(); ++i) {
        if (content[i] == '\\') {
          ++i;
        } else if (content[i] == '(') {
          ++depth;
        } else if (content[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      // Literal strings take up an operand place but are never collected as destinations.
      operand_done();
    } else if (c == '<' && i + 1 < content.size() && content[i + 1] == '<') {
      // A dictionary opener is skipped without counting as an operand.
      i += 2;
    } else if (c == '<') {
      const size_t close = content.find('>', i + 1);
      // An unclosed hex string ends the scan, keeping what was collected so far.
      if (close == std::string_view::npos) break;
      if (is_destination()) destinations.push_back(content.substr(i + 1, close - i - 1));
      operand_done();
      i = close + 1;
    } else if (c == '[') {
      in_array = true;
      ++i;
    } else if (c == ']') {
      if (in_array) {
        in_array = false;
        operand_done();
      }
      ++i;
    } else if (c == '>' || c == ')' || c == '{' || c == '}') {
      ++i;
    } else {
      const size_t begin = i;
      // The first character is taken even when it is '/', so a name is read as one word.
      ++i;  // a name's slash, or the first character of a word
      while (i < content.size() && !is_pdf_blank(content[i]) && content[i] != '\0' && !is_delimiter(content[i])) ++i;
      const std::string_view word = content.substr(begin, i - begin);
      if (word == "beginbfchar") {
        section = Section::bfchar;
      } else if (word == "beginbfrange") {
        section = Section::bfrange;
      } else if (word == "endbfchar" || word == "endbfrange") {
        section = Section::none;
      } else {
        // Any other word, such as a count or an operator, takes up an operand place; the continue
        // skips the section reset below.
        operand_done();
        continue;
      }
      // Section keywords restart the operand count and leave any array.
      operand = 0;
      in_array = false;
    }
  }
  return destinations;
}

bool tounicode_map_holds_needle(std::string_view content, std::span<const Needle> needles) {
  const auto expression = NeedleExpression::compile(needles);
  // Without a compiled expression no map matches, so no ToUnicode map is dropped.
  if (!expression) return false;
  for (std::string_view body : tounicode_destinations(content)) {
    const auto bytes = hex_string_bytes(body);
    // Destinations that are not whole UTF-16 units (an odd byte count) are skipped.
    if (!bytes || bytes->size() % 2 != 0) continue;
    // Each destination is tested on its own, so a needle spread across several mappings is not
    // found.
    if (expression->matches(text::utf16_to_utf8(text::utf16_units(*bytes, true)))) return true;
  }
  return false;
}

void walk_outline_node(QPDF& pdf, QPDFObjectHandle item, int depth, std::set<QPDFObjGen>& visited, uint64_t& cleaned,
                       std::span<const Needle> needles) {
  // Siblings reached through /Next count toward the depth cap just as children do.
  if (depth > kMaxDepth) return;
  // A repeated or unreadable item ends that branch.
  auto dict = enter_dictionary(pdf, item, visited);
  if (!dict) return;
  if (holds_needle(dict->getKey("/Title"), needles)) {
    dict->replaceKey("/Title", make_sentinel_string());
    ++cleaned;
  }
  walk_outline_node(pdf, dict->getKey("/First"), depth + 1, visited, cleaned, needles);
  walk_outline_node(pdf, dict->getKey("/Next"), depth + 1, visited, cleaned, needles);
}

void walk_page_labels_node(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                           uint64_t& cleaned, std::span<const Needle> needles) {
  if (depth > kMaxDepth) return;
  auto dict = enter_dictionary(pdf, node, visited);
  if (!dict) return;
  QPDFObjectHandle nums = dict->getKey("/Nums");
  std::vector<QPDFObjectHandle> labels;
  // Values sit at the odd indices of /Nums, which is why the loop starts at 1.
  if (nums.isArray()) labels = nums.getArrayAsVector();
  std::vector<QPDFObjectHandle> kids;
  if (QPDFObjectHandle kid_array = dict->getKey("/Kids"); kid_array.isArray()) {
    kids = kid_array.getArrayAsVector();
  }
  bool changed = false;
  for (size_t i = 1; i < labels.size(); i += 2) {
    QPDFObjectHandle label = labels[i];
    if (label.isIndirect()) {
      auto target = fetch_dictionary(pdf, label.getObjGen());
      if (target && holds_needle(target->getKey("/P"), needles)) {
        // A matching prefix becomes an empty string, not the sentinel.
        target->replaceKey("/P", QPDFObjectHandle::newString(""));
        ++cleaned;
      }
    } else if (label.isDictionary() && holds_needle(label.getKey("/P"), needles)) {
      // A label written in place is copied and changed, and the rebuilt /Nums array is stored at
      // the end.
      QPDFObjectHandle copy = label.shallowCopy();
      copy.replaceKey("/P", QPDFObjectHandle::newString(""));
      labels[i] = copy;
      ++cleaned;
      changed = true;
    }
  }
  // /Nums is replaced only when an in-place label changed; indirect labels were changed in their
  // own objects.
  if (changed) dict->replaceKey("/Nums", QPDFObjectHandle::newArray(labels));
  for (QPDFObjectHandle& kid : kids) walk_page_labels_node(pdf, kid, depth + 1, visited, cleaned, needles);
}

void clean_js_action(QPDF& pdf, QPDFObjectHandle action, int depth, std::set<QPDFObjGen>& visited,
                     uint64_t& neutralised, std::span<const Needle> needles) {
  if (depth > kMaxDepth) return;
  // Each element of an array is handled as an action of its own, one level deeper.
  if (action.isArray()) {  // a /Next may list several actions
    for (QPDFObjectHandle element : action.getArrayAsVector()) {
      clean_js_action(pdf, element, depth + 1, visited, neutralised, needles);
    }
    return;
  }
  auto dict = enter_dictionary(pdf, action, visited);
  if (!dict) return;
  // Non-JavaScript actions are not changed, but their /Next chain is still followed.
  const bool is_javascript = dict->getKey("/S").isNameAndEquals("/JavaScript");
  QPDFObjectHandle script = dict->getKey("/JS");
  if (is_javascript && script.isIndirect()) {
    const QPDFObjGen script_id = script.getObjGen();
    auto target = fetch_object(pdf, script_id);
    if (target && target->isStream()) {
      // A stream's script is rewritten from its decoded content when possible and stored back as
      // plain content.
      if (auto rewritten = replace_needles_in_bytes(decoded_or_stored_content(*target), needles)) {
        replace_with_plain_content(*target, std::move(*rewritten));
        ++neutralised;
      }
    } else if (target && target->isString()) {
      if (auto rewritten = replace_needles_in_bytes(target->getStringValue(), needles)) {
        // An indirect string script is replaced as a whole object, so every reference to it sees
        // the new text.
        pdf.replaceObject(script_id, QPDFObjectHandle::newString(*rewritten));
        ++neutralised;
      }
    }
  } else if (is_javascript && script.isString()) {
    if (auto rewritten = replace_needles_in_bytes(script.getStringValue(), needles)) {
      dict->replaceKey("/JS", QPDFObjectHandle::newString(*rewritten));
      ++neutralised;
    }
  }
  clean_js_action(pdf, dict->getKey("/Next"), depth + 1, visited, neutralised, needles);
}

void clean_aa_dict(QPDF& pdf, QPDFObjectHandle additional_actions, std::set<QPDFObjGen>& visited, uint64_t& neutralised,
                   std::span<const Needle> needles) {
  auto dict = dictionary_of(pdf, additional_actions);
  if (!dict) return;
  // Each trigger of the additional-actions dictionary starts its own chain at depth 0, while all
  // of them share one visited set.
  for (auto& [key, value] : dict->ditems()) clean_js_action(pdf, value, 0, visited, neutralised, needles);
}

void walk_page_tree(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                    const std::function<void(QPDFObjectHandle&)>& visit) {
  // Every node is visited once, before its kids; repeated references and depths past the cap are
  // skipped.
  if (depth > kMaxDepth) return;
  auto dict = enter_dictionary(pdf, node, visited);
  if (!dict) return;
  visit(*dict);
  if (QPDFObjectHandle kids = dict->getKey("/Kids"); kids.isArray()) {
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) walk_page_tree(pdf, kid, depth + 1, visited, visit);
  }
}

void walk_page_tree_for_aa(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                           uint64_t& neutralised, std::span<const Needle> needles) {
  walk_page_tree(pdf, node, depth, visited, [&](QPDFObjectHandle& dict) {
    // Each node gets a fresh actions set, so an action shared by several pages is checked from
    // each of them.
    std::set<QPDFObjGen> actions_visited;
    clean_aa_dict(pdf, dict.getKey("/AA"), actions_visited, neutralised, needles);
  });
}

void walk_names_tree_for_js(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                            uint64_t& neutralised, std::span<const Needle> needles) {
  if (depth > kMaxDepth) return;
  auto dict = enter_dictionary(pdf, node, visited);
  if (!dict) return;
  if (QPDFObjectHandle names = dict->getKey("/Names"); names.isArray()) {
    const std::vector<QPDFObjectHandle> entries = names.getArrayAsVector();
    // Values sit at the odd indices, and each starts a fresh action walk.
    for (size_t i = 1; i < entries.size(); i += 2) {
      std::set<QPDFObjGen> action_visited;
      clean_js_action(pdf, entries[i], 0, action_visited, neutralised, needles);
    }
  }
  if (QPDFObjectHandle kids = dict->getKey("/Kids"); kids.isArray()) {
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
      walk_names_tree_for_js(pdf, kid, depth + 1, visited, neutralised, needles);
    }
  }
}

}  // namespace quorvane
