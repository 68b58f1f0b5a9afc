/*
 * Turns a page's text into findings of sensitive data, and moves findings to and from JSON.
 * detect_in_page reads the page for matching and runs each pattern from the shared table P over it
 * through hits_in_lines. It filters the SSN, card and ZIP hits with the validators, then maps each
 * kept byte range back to page characters and a rectangle; keywords are searched apart from the
 * patterns. The readers rebuild Detection records from object or positional array form, report the
 * first fault met, and catch exceptions at their public entry points. The geometry helpers at the
 * end compare findings' boxes with OCR word boxes and with another text layer's character bounds.
 */
#include "detect/detect.h"

// PCRE2 needs the code unit width before its header; 8 selects the UTF-8 API, which matches the
// std::string_view subjects used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/utf.h"

namespace quorvane {

// ---------------------------------------------------------------------------
// Categories and JSON writers

namespace {

// Indexed by Category::Kind, so the order must follow the enum: tag() and to_json look names up by
// kind, and kind_from_name casts the matching index back to a Kind.
constexpr std::array<std::string_view, 7> kKindNames = {"email",  "phone_us", "ssn",    "credit_card",
                                                        "zip_us", "date",     "keyword"};

// The enumerator names, for the messages about a plain kind given a term.
constexpr std::array<std::string_view, 6> kPlainVariantNames = {"Email",      "PhoneUs", "Ssn",
                                                                "CreditCard", "ZipUs",   "Date"};

}  // namespace

// A keyword carries its term, so term "secret" gives "keyword:secret"; every other kind gives its
// bare name, such as "ssn".
std::string Category::tag() const {
  if (kind == Keyword) return "keyword:" + term;
  return std::string(kKindNames[kind]);
}

// Keywords match as substrings, phones by the phone rule, SSN and card numbers by the number rule,
// and email, ZIP and date fall to the default whole-word rule.
NeedleRule needle_rule(const Category& category) {
  switch (category.kind) {
    case Category::Keyword:
      return NeedleRule::substring;
    case Category::PhoneUs:
      return NeedleRule::phone;
    case Category::Ssn:
    case Category::CreditCard:
      return NeedleRule::number;
    default:
      return NeedleRule::whole_word;
  }
}

// The keys are kRectShape's field names, so read_rect accepts what this writes.
void to_json(Json& json, const RectPt& rect) {
  json = Json::object();
  json["left"] = rect.left;
  json["bottom"] = rect.bottom;
  json["right"] = rect.right;
  json["top"] = rect.top;
}

// The term is written only for keywords; read_term rejects a non-null term on any other kind, so
// writing one would not read back.
void to_json(Json& json, const Category& category) {
  json = Json::object();
  json["kind"] = kKindNames[category.kind];
  if (category.kind == Category::Keyword) json["term"] = category.term;
}

void to_json(Json& json, const TextObjectSpanWire& span) {
  json = Json::object();
  json["object_index"] = span.object_index;
  json["start_char"] = span.start_char;
  json["end_char"] = span.end_char;
}

// Absent optionals are left out rather than written as null; read_match treats a missing key and a
// null alike, so both forms read back the same.
void to_json(Json& json, const MatchWire& match) {
  json = Json::object();
  json["start"] = match.start;
  json["end"] = match.end;
  json["spans"] = match.spans;
  json["rect_pt"] = match.rect_pt;
  if (match.ocr_rects_pt) json["ocr_rects_pt"] = *match.ocr_rects_pt;
  if (match.annotation) json["annotation"] = *match.annotation;
}

// The keys are kDetectionShape's fields, all four required by read_detection.
void to_json(Json& json, const Detection& detection) {
  json = Json::object();
  json["category"] = detection.category;
  json["page_index"] = detection.page_index;
  json["matched_text"] = detection.matched_text;
  json["match_info"] = detection.match_info;
}

void to_json(Json& json, const OcrProgress& progress) {
  json = Json::object();
  json["page"] = progress.page;
  json["total"] = progress.total;
  json["elapsed_ms"] = progress.elapsed_ms;
}

// ---------------------------------------------------------------------------
// JSON readers

namespace {

using Failure = std::unexpected<std::string>;
// A read value or the message for the first fault found.
template <typename T>
using Read = std::expected<T, std::string>;

std::string backticked(std::string_view name) {
  std::string text = "`";
  text.append(name).push_back('`');
  return text;
}

// to_chars gives the shortest text that reads back to the same double. For example 2.0 prints "2"
// and becomes "2.0", "1e+300" keeps its exponent, and infinity is left without a fraction because
// it is not finite.
std::string format_double(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("?");
  // Keep a fraction visible, so 2.0 does not read as the integer 2.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// How a value appears in a message: integer `-1`, floating point `1.5`,
// string "x", null, boolean `true`, map, sequence.
std::string describe(const Json& value) {
  // Strings are dumped with JSON quoting and escapes; invalid UTF-8 is replaced instead of making
  // dump throw. A discarded value reads as null.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer " + backticked(std::to_string(value.get<std::uint64_t>()));
    case Json::value_t::number_integer:
      return "integer " + backticked(std::to_string(value.get<std::int64_t>()));
    case Json::value_t::number_float:
      return "floating point " + backticked(format_double(value.get<double>()));
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "value";
}

// The message builders return Failure, so any Read<T> or Status function can return them directly.
Failure invalid_type(const Json& value, std::string_view expected) {
  return Failure("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Failure invalid_value(std::string_view found, std::string_view expected) {
  return Failure("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Failure invalid_length(std::size_t length, std::string_view expected) {
  return Failure("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Failure missing_field(std::string_view name) { return Failure("missing field " + backticked(name)); }

Failure duplicate_field(std::string_view name) { return Failure("duplicate field " + backticked(name)); }

// Signed JSON integers are accepted when not negative. A negative one gives "invalid value:
// integer `-1`, expected u64", and a float such as 1.0 is an invalid type.
Read<std::uint64_t> read_u64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      const std::int64_t number = value.get<std::int64_t>();
      if (number < 0) return invalid_value(describe(value), "u64");
      return static_cast<std::uint64_t>(number);
    }
    default:
      return invalid_type(value, "u64");
  }
}

// The nearest 32-bit float; beyond the largest float the nearest is infinity.
float nearest_float(double value) {
  // A plain cast of a double beyond the float range is undefined behaviour in C++, hence this
  // branch. For example twice FLT_MAX gives infinity, while a value just above FLT_MAX gives
  // FLT_MAX.
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    // Half a unit in the last place above the largest float rounds up.
    const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    // Floats at the top of the range are 2^104 apart, so half a step is 2^103. At exactly halfway,
    // round-to-even picks infinity because FLT_MAX's significand is odd, hence >=.
    const float limit = std::fabs(value) >= halfway ? INFINITY : FLT_MAX;
    return std::signbit(value) ? -limit : limit;
  }
  return static_cast<float>(value);
}

// Any 64-bit integer lies well below FLT_MAX, so the integer casts only round and never overflow.
Read<float> read_f32(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<float>(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<float>(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return nearest_float(value.get<double>());
    default:
      return invalid_type(value, "f32");
  }
}

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// Stops at the first element that fails and returns its message unchanged, without the element's
// position.
template <typename T, typename ReadItem>
Read<std::vector<T>> read_list(const Json& value, ReadItem read_item) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    auto item = read_item(element);
    if (!item) return Failure(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// What the reader knows of a record: its name for messages, its field names
// in order, and how many leading fields are required (the others may be
// missing from an object and left off the end of an array).
template <typename Record, std::size_t N>
struct RecordShape {
  std::string_view name;
  std::array<std::string_view, N> fields;
  // Counts a prefix of fields: MatchWire's five with 4 required leave only ocr_rects_pt optional.
  std::size_t required;
};

// Record starts value-initialized, so optional fields that are not given keep their defaults. The
// object form goes by key and the array form by position.
template <typename Record, std::size_t N, typename ReadField>
Read<Record> read_record(const Json& value, const RecordShape<Record, N>& shape, ReadField read_field) {
  Record record{};
  const std::string struct_name = "struct " + std::string(shape.name);
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // Fields are read as their keys come, so the first fault in the text is
    // the one reported.
    for (const auto& [key, item] : value.items()) {
      std::size_t field = 0;
      while (field < N && shape.fields[field] != key) ++field;
      // Keys not in the shape are skipped, which is how read_match leaves "annotation" for itself.
      if (field == N) continue;
      if (seen[field]) return duplicate_field(shape.fields[field]);
      seen[field] = true;
      if (auto read = read_field(record, field, item); !read) return Failure(std::move(read.error()));
    }
    // Required fields are checked only after every present key is read, so a bad value is reported
    // before a missing field.
    for (std::size_t field = 0; field < shape.required; ++field) {
      if (!seen[field]) return missing_field(shape.fields[field]);
    }
    return record;
  }
  // Positional form: element i fills field i.
  if (value.is_array()) {
    const std::string with_count = struct_name + " with " + std::to_string(N) + " elements";
    for (std::size_t field = 0; field < N; ++field) {
      if (field >= value.size()) {
        // An array that ends within the optional tail succeeds. MatchWire's four-element array
        // stops at field 4; a three-element one gives "invalid length 3, expected struct MatchWire
        // with 5 elements".
        if (field >= shape.required) break;
        return invalid_length(field, with_count);
      }
      if (auto read = read_field(record, field, value[field]); !read) {
        return Failure(std::move(read.error()));
      }
    }
    // Extra elements are reported only after all N fields read cleanly; a five-element RectPt
    // array gives "invalid length 5, expected fewer elements in array".
    if (value.size() > N) return invalid_length(value.size(), "fewer elements in array");
    return record;
  }
  return invalid_type(value, struct_name);
}

using Status = std::expected<void, std::string>;

template <typename T>
Status store(T& target, Read<T> read) {
  if (!read) return Failure(std::move(read.error()));
  target = std::move(*read);
  return {};
}

constexpr RecordShape<RectPt, 4> kRectShape{"RectPt", {"left", "bottom", "right", "top"}, 4};

Read<RectPt> read_rect(const Json& value) {
  return read_record(value, kRectShape, [](RectPt& rect, std::size_t field, const Json& item) {
    // The pointers follow kRectShape's field order, so field indexes the matching side.
    float* sides[] = {&rect.left, &rect.bottom, &rect.right, &rect.top};
    return store(*sides[field], read_f32(item));
  });
}

constexpr RecordShape<TextObjectSpanWire, 3> kSpanShape{"TextObjectSpanWire",
                                                        {"object_index", "start_char", "end_char"},
                                                        3};

Read<TextObjectSpanWire> read_span(const Json& value) {
  return read_record(value, kSpanShape, [](TextObjectSpanWire& span, std::size_t field, const Json& item) {
    std::uint64_t* parts[] = {&span.object_index, &span.start_char, &span.end_char};
    return store(*parts[field], read_u64(item));
  });
}

// annotation is not a field here: read_record skips that key, and read_match reads it afterwards.
constexpr RecordShape<MatchWire, 5> kMatchShape{"MatchWire", {"start", "end", "spans", "rect_pt", "ocr_rects_pt"}, 4};

Read<MatchWire> read_match(const Json& value) {
  Read<MatchWire> match = read_record(value, kMatchShape, [](MatchWire& match, std::size_t field, const Json& item) {
    switch (field) {
      case 0:
        return store(match.start, read_u64(item));
      case 1:
        return store(match.end, read_u64(item));
      case 2:
        return store(match.spans, read_list<TextObjectSpanWire>(item, read_span));
      case 3:
        return store(match.rect_pt, read_rect(item));
      default:
        // An explicit null clears the list, the same result as leaving the key out.
        if (item.is_null()) {
          match.ocr_rects_pt.reset();
          return Status{};
        }
        // The vector result is wrapped as an optional result through std::expected's converting
        // constructor, so store can assign it to the optional member.
        return store(match.ocr_rects_pt, Read<std::optional<std::vector<RectPt>>>(read_list<RectPt>(item, read_rect)));
    }
  });
  // The annotation a finding lies in comes by its key only: the array form
  // stays the four or five fields it always had.
  if (!match || !value.is_object()) return match;
  // A null or absent annotation leaves it empty; any value that is not a non-negative integer
  // fails the whole match.
  if (auto annotation = value.find("annotation"); annotation != value.end() && !annotation->is_null()) {
    if (auto read = store(match->annotation, Read<std::optional<std::uint64_t>>(read_u64(*annotation))); !read) {
      return Failure(std::move(read.error()));
    }
  }
  return match;
}

// Category is tagged by `kind` with the keyword's `term` beside it.
constexpr std::string_view kCategoryName = "adjacently tagged enum Category";

// A linear search over the names. A miss lists every known name, e.g. "unknown variant `foo`,
// expected one of `email`, `phone_us`, ...".
Read<Category::Kind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<Category::Kind>(i);
  }
  std::string expected;
  for (std::string_view known : kKindNames) {
    if (!expected.empty()) expected += ", ";
    expected += backticked(known);
  }
  return Failure("unknown variant " + backticked(name) + ", expected one of " + expected);
}

// The `kind` value: the kind's name, or an object whose single key names it
// with a null value.
Read<Category::Kind> read_kind(const Json& value) {
  // For example {"ssn": null} gives Ssn. {"ssn": 1} fails as not a unit, and {} or a two-key map
  // fails before the name is looked at.
  if (value.is_string()) return kind_from_name(value.get_ref<const std::string&>());
  if (!value.is_object()) return invalid_type(value, "string or map");
  if (value.size() != 1) return invalid_value("map", "map with a single key");
  const auto entry = value.items().begin();
  auto kind = kind_from_name(entry.key());
  if (!kind) return kind;
  if (!entry.value().is_null()) return invalid_type(entry.value(), "unit");
  return kind;
}

// The `term` value of a category whose kind is known.
Status read_term(Category& category, const Json& value) {
  // Only keywords take a string term. The message below indexes kPlainVariantNames, which has the
  // six non-keyword kinds, and is reached only for those kinds.
  if (category.kind == Category::Keyword) return store(category.term, read_string(value));
  if (!value.is_null()) {
    return invalid_type(value, "unit variant Category::" + std::string(kPlainVariantNames[category.kind]));
  }
  return {};
}

// In object form the keys may come in either order. In array form there are exactly two elements,
// kind then term.
Read<Category> read_category(const Json& value) {
  Category category;
  if (value.is_object()) {
    bool have_kind = false;
    bool have_term = false;
    // A term that comes before the kind waits until the kind is known.
    const Json* pending_term = nullptr;
    for (const auto& [key, item] : value.items()) {
      if (key == "kind") {
        if (have_kind) return duplicate_field("kind");
        have_kind = true;
        if (auto status = store(category.kind, read_kind(item)); !status) {
          return Failure(std::move(status.error()));
        }
        // A term seen earlier is checked now, so {"term":"x","kind":"keyword"} reads the same as
        // the other key order.
        if (pending_term) {
          if (auto status = read_term(category, *pending_term); !status) {
            return Failure(std::move(status.error()));
          }
        }
      } else if (key == "term") {
        if (have_term) return duplicate_field("term");
        have_term = true;
        if (!have_kind) {
          pending_term = &item;
        } else if (auto status = read_term(category, item); !status) {
          return Failure(std::move(status.error()));
        }
      }
    }
    if (!have_kind) return missing_field("kind");
    // Non-keyword kinds need no term; a keyword without one fails.
    if (!have_term && category.kind == Category::Keyword) return missing_field("term");
    return category;
  }
  // Even plain kinds need the second element, as null: ["ssn", null] reads, and ["ssn"] gives
  // invalid length 1.
  if (value.is_array()) {
    if (value.empty()) return invalid_length(0, kCategoryName);
    if (auto status = store(category.kind, read_kind(value[0])); !status) {
      return Failure(std::move(status.error()));
    }
    if (value.size() < 2) return invalid_length(1, kCategoryName);
    if (auto status = read_term(category, value[1]); !status) {
      return Failure(std::move(status.error()));
    }
    if (value.size() > 2) return invalid_length(value.size(), "fewer elements in array");
    return category;
  }
  return invalid_type(value, kCategoryName);
}

constexpr RecordShape<Detection, 4> kDetectionShape{"Detection",
                                                    {"category", "page_index", "matched_text", "match_info"},
                                                    4};

}  // namespace

// Exceptions from allocation become a failure message, so callers only ever see std::expected.
std::expected<Detection, std::string> read_detection(const Json& value) {
  try {
    return read_record(value, kDetectionShape, [](Detection& detection, std::size_t field, const Json& item) {
      switch (field) {
        case 0:
          return store(detection.category, read_category(item));
        case 1:
          return store(detection.page_index, read_u64(item));
        case 2:
          return store(detection.matched_text, read_string(item));
        default:
          return store(detection.match_info, read_match(item));
      }
    });
  } catch (const std::exception& e) {
    // Only allocation can throw here; keep it inside the module.
    return Failure(e.what());
  }
}

// The result is either every detection or the message of the first one that fails.
std::expected<std::vector<Detection>, std::string> read_detections(const Json& value) {
  try {
    return read_list<Detection>(value, read_detection);
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::expected<Category, std::string> read_finding_category(const Json& value) {
  try {
    return read_category(value);
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

// ---------------------------------------------------------------------------
// Patterns

namespace patterns {

// Compiled with UTF and UCP, so the patterns see characters rather than bytes and \b, \d and \s
// use Unicode properties. A pattern that does not compile prints what_compiles, PCRE2's message
// and the offset, then ends the process.
Regex::Regex(std::string_view source, const char* what_compiles) : source_(source) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), PCRE2_UTF | PCRE2_UCP, &error,
                        &error_offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "%s: %s at offset %zu\n", what_compiles, reinterpret_cast<const char*>(message),
                 static_cast<std::size_t>(error_offset));
    std::abort();
  }
  // Without JIT support the interpreter matches the same way, only slower.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(code_); }

// Group offsets are bytes in the text the search ran on. After hits_in_lines they are shifted to
// offsets in pattern_text, so text must be that string.
std::optional<std::string_view> Regex::Hit::group_text(std::string_view text, std::size_t i) const {
  if (i >= groups.size() || !groups[i].matched) return std::nullopt;
  return text.substr(groups[i].start, groups[i].end - groups[i].start);
}

// Collects every non-overlapping match from byte offset from onward, each with its groups' byte
// ranges. A failed match call frees the match data and returns PCRE2's message and code.
std::expected<std::vector<Regex::Hit>, std::string> Regex::find_all(std::string_view text, std::size_t from) const {
  std::vector<Hit> hits;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
  if (data == nullptr) return std::unexpected(std::string("out of memory for the match data"));
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE offset = from;
  // The whole text is checked for valid UTF-8 once, on the first search.
  uint32_t options = 0;
  // The <= allows an empty match at the very end of the text.
  while (offset <= text.size()) {
    const int rc = pcre2_match(code_, subject, text.size(), offset, options, data, nullptr);
    options = PCRE2_NO_UTF_CHECK;
    // No further match ends the scan normally; any other negative code is an error.
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      PCRE2_UCHAR message[256];
      // If the code has no message, the error text is only the code.
      if (pcre2_get_error_message(rc, message, sizeof message) < 0) message[0] = 0;
      pcre2_match_data_free(data);
      return std::unexpected(std::string(reinterpret_cast<const char*>(message)) + " (PCRE2 error " +
                             std::to_string(rc) + ")");
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Match data made from the pattern has one pair for the whole match plus one per capturing
    // group.
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    Hit hit;
    hit.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      // Groups that took no part keep the value resize gave them.
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      hit.groups[i] = {ovector[2 * i], ovector[2 * i + 1], true};
    }
    const std::size_t start = hit.start();
    const std::size_t end = hit.end();
    hits.push_back(std::move(hit));
    // The next search starts where this hit ended, so hits never overlap.
    offset = end;
    if (end == start) {
      // An empty match: step over one character so the scan moves on.
      if (offset == text.size()) break;
      ++offset;
      // Skips UTF-8 continuation bytes (10xxxxxx) so the next start is a character boundary, which
      // PCRE2_NO_UTF_CHECK relies on. An empty match before a two-byte character steps two bytes.
      while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
        ++offset;
      }
    }
  }
  pcre2_match_data_free(data);
  return hits;
}

namespace {

// A month from kMonthAlternation, then a day from 1 to 31 with an optional ordinal suffix and
// comma, then a year from 1900 to 2099, case-insensitive.
std::string long_date_month_first() {
  return "(?i)\\b" + std::string(kMonthAlternation) +
         "\\s+(?:0?[1-9]|[12]\\d|3[01])(?:st|nd|rd|th)?,?\\s+(?:19|20)\\d{2}\\b";
}

std::string long_date_day_first() {
  return "(?i)\\b(?:0?[1-9]|[12]\\d|3[01])(?:st|nd|rd|th)?\\s+" + std::string(kMonthAlternation) +
         "\\s+(?:19|20)\\d{2}\\b";
}

}  // namespace

// A function-local static, so the patterns compile once, on the first call, with thread-safe
// initialization. The brace order must follow Table's member order; each second string is printed
// if that pattern fails to compile. The SSN pattern has groups 1-3 for the hyphenated form and 4-6
// for the spaced one. The card pattern takes 13 to 19 digits, each optionally preceded by a space
// or hyphen.
const Table& P() {
  static const Table table{
      {"(?i)\\b[A-Z0-9._%+\\-]+@[A-Z0-9.\\-]+\\.[A-Z]{2,24}\\b", "email regex compiles"},
      {kPhoneSource, "phone regex compiles"},
      {"\\b(\\d{3})-(\\d{2})-(\\d{4})\\b|\\b(\\d{3}) (\\d{2}) (\\d{4})\\b", "ssn regex compiles"},
      {"\\b\\d(?:[ \\-]?\\d){12,18}\\b", "credit_card regex compiles"},
      {"\\b\\d{5}(?:-\\d{4})?\\b", "zip_us regex compiles"},
      {"\\b(0?[1-9]|1[0-2])/(0?[1-9]|[12]\\d|3[01])/((?:19|20)\\d{2})\\b", "date_numeric_slash regex compiles"},
      {"\\b((?:19|20)\\d{2})-(0[1-9]|1[0-2])-(0[1-9]|[12]\\d|3[01])\\b", "date_iso regex compiles"},
      {long_date_month_first(), "date_long_md regex compiles"},
      {long_date_day_first(), "date_long_dm regex compiles"},
  };
  return table;
}

}  // namespace patterns

// ---------------------------------------------------------------------------
// Validators

bool ssn_parts_valid(std::string_view area, std::string_view group, std::string_view serial) {
  // Rejects area 000, 666 and any 9xx, group 00 and serial 0000.
  if (area == "000" || area == "666" || area.starts_with('9')) return false;
  return group != "00" && serial != "0000";
}

namespace {

// The leading `count` digits as a number (all of them when fewer).
unsigned leading_number(std::string_view digits, std::size_t count) {
  // Expects only digits; for example ("601112", 4) gives 6011. At most six digits are read, which
  // fits in unsigned.
  unsigned number = 0;
  for (std::size_t i = 0; i < count && i < digits.size(); ++i) {
    number = number * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  return number;
}

bool discover_prefix(std::string_view digits) {
  // True for prefixes 6011, 65, 644 to 649, and 622126 to 622925.
  if (digits.starts_with("6011") || digits.starts_with("65")) return true;
  const unsigned three = leading_number(digits, 3);
  const unsigned six = leading_number(digits, 6);
  return (three >= 644 && three <= 649) || (six >= 622126 && six <= 622925);
}

bool issuer_known(std::string_view digits) {
  const unsigned first = leading_number(digits, 1);
  const unsigned two = leading_number(digits, 2);
  const unsigned four = leading_number(digits, 4);
  // Each length has its own prefixes: 13 digits start with 4; 15 with 34 or 37; 16 with 4, 51 to
  // 55, 2221 to 2720 or a discover_prefix prefix; 19 with 4 or a discover_prefix prefix. Lengths
  // 14, 17 and 18 never pass. For example, a 16-digit number starting 5412 passes on two == 54.
  switch (digits.size()) {
    case 13:
      return first == 4;
    case 15:
      return two == 34 || two == 37;
    case 16:
      return first == 4 || (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || discover_prefix(digits);
    case 19:
      return first == 4 || discover_prefix(digits);
    default:
      return false;
  }
}

// Doubles every second digit from the right. For "79927398713" the undoubled digits sum to 42 and
// the doubled ones to 28, so the total is 70 and it passes.
bool luhn_passes(std::string_view digits) {
  unsigned total = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned digit = static_cast<unsigned>(*it - '0');
    // 2d - 9 equals the digit sum of 2d for d from 5 to 9; for example 7 gives 14, and 1 + 4 = 5.
    if (doubled) digit = digit < 5 ? 2 * digit : 2 * digit - 9;
    total += digit;
    doubled = !doubled;
  }
  return total % 10 == 0;
}

}  // namespace

// Separators are dropped first, so "4111 1111 1111 1111" is checked as 16 digits.
bool card_number_valid(std::string_view hit) {
  std::string digits;
  for (char c : hit) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  return issuer_known(digits) && luhn_passes(digits);
}

bool zip_hit_kept(std::string_view joined, std::size_t start) {
  auto is_mark = [](char c) { return c == '#' || c == '$'; };
  // Drops hits right after '#' or '$', or after one space or tab that follows them; "#12345" and
  // "$ 12345" are both dropped. The start <= size test keeps the indexing inside joined.
  if (start > 0 && start <= joined.size() && is_mark(joined[start - 1])) return false;
  if (start > 1 && start <= joined.size() && (joined[start - 1] == ' ' || joined[start - 1] == '\t') &&
      is_mark(joined[start - 2])) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Rules

namespace {

bool is_char_boundary(std::string_view text, std::uint64_t offset) {
  // The ends of the text are boundaries and offsets past it are not; inside, any byte that is not
  // a UTF-8 continuation byte starts a character.
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::vector<TextObjectSpanWire> spans_of(const Match& match) {
  std::vector<TextObjectSpanWire> spans;
  spans.reserve(match.spans.size());
  for (const MatchSpan& span : match.spans) {
    spans.push_back({span.object_index, span.start_char, span.end_char});
  }
  return spans;
}

}  // namespace

// Returns nothing when match_bounds_pt finds no rectangle. The matched text is the hit's reading,
// not the raw bytes.
std::optional<Detection> finding_of(const PageText& page, const Match& hit, const Category& category,
                                    std::uint64_t page_index) {
  std::optional<RectPt> rect = match_bounds_pt(page, hit);
  if (!rect) return std::nullopt;
  return Detection{category, page_index, hit.reading,
                   MatchWire{hit.start, hit.end, spans_of(hit), *rect, std::nullopt}};
}

namespace {

// The hits of a pattern in the page as matching reads it, where a value runs
// over at most one line break (a value wrapped at the line end): each search
// sees one line and, past a single line break, the next; of its hits those
// that start on the first line are kept, and the next search resumes past
// them. A run of two or more line breaks, or a column of values on lines of
// their own, ends a value.
std::expected<std::vector<patterns::Regex::Hit>, std::string> hits_in_lines(const patterns::Regex& regex,
                                                                            const MatchText& reading) {
  const std::string_view text = reading.pattern_text;
  const auto& ends = reading.line_ends;
  std::vector<patterns::Regex::Hit> hits;
  std::uint64_t resume = 0;
  for (std::size_t line = 0; line <= ends.size(); ++line) {
    // ends[].at is the byte offset of the line break, and the next line starts one byte later.
    const std::uint64_t start = line == 0 ? 0 : ends[line - 1].at + 1;
    const std::uint64_t end = line < ends.size() ? ends[line].at : text.size();
    std::uint64_t until = end;
    // Only a single break lets the window run on to the next line's end. After two or more breaks
    // the window stops at this line's end.
    if (line < ends.size() && ends[line].line_breaks == 1) {
      until = line + 1 < ends.size() ? ends[line + 1].at : text.size();
    }
    // A hit kept from the previous line already ran past this whole line, so the line has nothing
    // left to search.
    if (resume > end) continue;
    const std::string_view window = text.substr(start, until - start);
    // The resume point is turned into an offset within the window.
    auto found = regex.find_all(window, resume > start ? resume - start : 0);
    if (!found) return std::unexpected(std::move(found.error()));
    for (patterns::Regex::Hit& hit : *found) {
      // A hit starting past this line's end belongs to the next line's search, and the later hits
      // start later still. A hit starting right at the break is kept.
      if (start + hit.start() > end) break;
      for (patterns::Regex::Group& group : hit.groups) {
        group.start += start;
        group.end += start;
      }
      // resume is a page offset, since the groups were shifted just above.
      resume = hit.end();
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

// A pattern hit lies in the page as matching reads it, where a value wrapped
// at a line end reads as one; the finding covers the characters of both lines.
void append_placed(std::vector<Detection>& findings, const PageText& page, const MatchText& reading,
                   std::uint64_t page_index, const patterns::Regex::Hit& hit, const Category& category) {
  // Hits that cannot be mapped back to page characters, or that have no rectangle, are dropped
  // without a message.
  const std::optional<Match> match = match_pattern_bytes(page, reading, hit.start(), hit.end());
  if (!match) return;
  if (auto finding = finding_of(page, *match, category, page_index)) findings.push_back(std::move(*finding));
}

}  // namespace

std::optional<Detection> detection_from_byte_range(const PageText& page, std::uint64_t start, std::uint64_t end,
                                                   const Category& category, std::uint64_t page_index) {
  const std::string_view joined = page.joined;
  // Rejects reversed, empty or mid-character ranges before slicing, so the substr below cuts whole
  // characters.
  if (end < start || !is_char_boundary(joined, start) || !is_char_boundary(joined, end) || start == end) {
    return std::nullopt;
  }
  std::string text(joined.substr(start, end - start));
  // Searches the page for the range's own text and takes the occurrence that starts at start; if
  // the text appears twice, the one at start is chosen. If that hit has no rectangle the result is
  // empty, with no other hit tried.
  for (const Match& hit : search(page, text, false)) {
    if (hit.start != start) continue;
    std::optional<RectPt> rect = match_bounds_pt(page, hit);
    if (!rect) return std::nullopt;
    return Detection{category, page_index, std::move(text),
                     MatchWire{hit.start, hit.end, spans_of(hit), *rect, std::nullopt}};
  }
  return std::nullopt;
}

std::expected<std::vector<Detection>, std::string> detect_in_page(const PageText& page, std::uint64_t page_index,
                                                                  const std::vector<std::string>& keywords,
                                                                  bool case_insensitive) {
  // Findings come out grouped as email, phone, SSN, card, ZIP, the four date patterns, then
  // keywords, each group in text order.
  const patterns::Table& table = patterns::P();
  // Tabs and line breaks read as spaces, a value wrapped after a hyphen or
  // "@" as one value; the validators see the same text.
  const MatchText reading = read_for_matching(page);
  const std::string_view text = reading.pattern_text;
  std::vector<Detection> findings;
  std::optional<std::string> failure;
  // The hits of one pattern; none, and the failure kept, once a search fails.
  const auto hits_of = [&](const patterns::Regex& regex, Category::Kind kind) {
    if (failure) return std::vector<patterns::Regex::Hit>{};
    auto hits = hits_in_lines(regex, reading);
    if (hits) return std::move(*hits);
    // For example "Search for ssn failed on page 3: ...". Later patterns then yield nothing, and
    // the failure replaces all findings at the end.
    failure =
        "Search for " + Category(kind).tag() + " failed on page " + std::to_string(page_index) + ": " + hits.error();
    return std::vector<patterns::Regex::Hit>{};
  };

  for (const auto& hit : hits_of(table.email, Category::Email)) {
    append_placed(findings, page, reading, page_index, hit, Category::Email);
  }
  for (const auto& hit : hits_of(table.phone, Category::PhoneUs)) {
    append_placed(findings, page, reading, page_index, hit, Category::PhoneUs);
  }
  for (const auto& hit : hits_of(table.ssn, Category::Ssn)) {
    // Groups 1-3 are the hyphenated form, 4-6 the spaced one.
    const bool hyphenated = hit.group_text(text, 1).has_value();
    const std::size_t first = hyphenated ? 1 : 4;
    const auto area = hit.group_text(text, first);
    const auto group = hit.group_text(text, first + 1);
    const auto serial = hit.group_text(text, first + 2);
    if (!area || !group || !serial || !ssn_parts_valid(*area, *group, *serial)) continue;
    append_placed(findings, page, reading, page_index, hit, Category::Ssn);
  }
  for (const auto& hit : hits_of(table.credit_card, Category::CreditCard)) {
    // The validator sees the hit's bytes in pattern_text, so a number wrapped across a line is
    // checked whole.
    if (!card_number_valid(text.substr(hit.start(), hit.end() - hit.start()))) continue;
    append_placed(findings, page, reading, page_index, hit, Category::CreditCard);
  }
  for (const auto& hit : hits_of(table.zip_us, Category::ZipUs)) {
    if (!zip_hit_kept(text, hit.start())) continue;
    append_placed(findings, page, reading, page_index, hit, Category::ZipUs);
  }
  for (const patterns::Regex* date :
       {&table.date_numeric_slash, &table.date_iso, &table.date_long_md, &table.date_long_dm}) {
    for (const auto& hit : hits_of(*date, Category::Date)) {
      append_placed(findings, page, reading, page_index, hit, Category::Date);
    }
  }

  for (const std::string& keyword : keywords) {
    // Keywords are trimmed, and blank ones are skipped. Duplicates are not removed, so a keyword
    // listed twice yields its findings twice.
    const std::string_view term = text::trim_white_space(keyword);
    if (term.empty()) continue;
    for (const Match& hit : search(page, reading, term, case_insensitive)) {
      if (auto finding = finding_of(page, hit, Category::keyword(std::string(term)), page_index)) {
        findings.push_back(std::move(*finding));
      }
    }
  }
  // The keyword findings were gathered, but any earlier pattern failure still returns only the
  // error.
  if (failure) return std::unexpected(std::move(*failure));
  return findings;
}

// Treats each span's object_index as an index into word_boxes. Spans out of range are skipped, and
// a finding with no boxes keeps its ocr_rects_pt unchanged.
void attach_ocr_rects(std::vector<Detection>& findings, const std::vector<TextRect>& word_boxes) {
  for (Detection& finding : findings) {
    std::vector<RectPt> rects;
    for (const TextObjectSpanWire& span : finding.match_info.spans) {
      if (span.object_index >= word_boxes.size()) continue;
      const TextRect& box = word_boxes[span.object_index];
      rects.push_back({box.left, box.bottom, box.right, box.top});
    }
    if (!rects.empty()) finding.match_info.ocr_rects_pt = std::move(rects);
  }
}

namespace {

// Puts the smaller coordinates in left and bottom, for rectangles given with their sides swapped.
RectPt sides_in_order(const RectPt& r) {
  return {std::min(r.left, r.right), std::min(r.bottom, r.top), std::max(r.left, r.right), std::max(r.bottom, r.top)};
}

// Negative widths or heights count as 0, so the intersection of disjoint rectangles adds nothing
// in covered_share.
float area_of(const RectPt& r) { return std::max(r.right - r.left, 0.0f) * std::max(r.top - r.bottom, 0.0f); }

}  // namespace

// Walks joined one UTF-8 character at a time. ordinal counts every character, malformed ones
// included, so it stays in step with char_bounds. A character counts when its box centre lies in
// any rectangle, edges included, and the kept characters are folded by alphanumeric_folded.
std::u16string letters_inside(const PageText& page, std::span<const RectPt> rects) {
  std::string inside_text;
  std::size_t ordinal = 0;
  for (std::size_t offset = 0; offset < page.joined.size(); ++ordinal) {
    const text::Utf8Char c = text::decode_utf8_at(page.joined, offset);
    offset = c.end;
    if (!c.well_formed || ordinal >= page.char_bounds.size() || !page.char_bounds[ordinal]) continue;
    const TextRect& box = *page.char_bounds[ordinal];
    const float x = (box.left + box.right) / 2;
    const float y = (box.bottom + box.top) / 2;
    const bool inside = std::any_of(rects.begin(), rects.end(), [&](const RectPt& given) {
      const RectPt r = sides_in_order(given);
      return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
    });
    if (inside) text::append_utf8(inside_text, c.code);
  }
  return alphanumeric_folded(inside_text);
}

// True when the OCR finding's folded text appears among the layer's letters inside its overall
// rectangle, or failing that inside its word rectangles. Text with no letters or digits never
// matches.
bool layer_spells(const PageText& layer, const Detection& ocr_finding) {
  const std::u16string wanted = alphanumeric_folded(ocr_finding.matched_text);
  if (wanted.empty()) return false;
  // OCR's boxes hug the ink, which may leave a glyph's centre just outside
  // (the hook of a "j"): each box is widened by a quarter of its smaller
  // side, and letters of a neighbour it then takes in do not count against.
  const auto spelled_inside = [&](std::vector<RectPt> rects) {
    for (RectPt& r : rects) {
      r = sides_in_order(r);
      // A box 40 wide and 12 tall gets a margin of 3 on every side.
      const float margin = std::min(r.right - r.left, r.top - r.bottom) / 4;
      r = {r.left - margin, r.bottom - margin, r.right + margin, r.top + margin};
    }
    return letters_inside(layer, rects).find(wanted) != std::u16string::npos;
  };
  if (spelled_inside({ocr_finding.match_info.rect_pt})) return true;
  const auto& words = ocr_finding.match_info.ocr_rects_pt;
  return words && !words->empty() && spelled_inside(*words);
}

// Merges consecutive character boxes into line boxes. A character joins the current line only when
// its vertical extent overlaps the line's strictly, so boxes spanning 700-710 and then 680-690
// make two lines. Characters without bounds or with zero area are skipped.
std::vector<RectPt> char_line_rects(const PageText& page, std::uint64_t first_char, std::uint64_t end_char) {
  std::vector<RectPt> lines;
  std::optional<RectPt> line;
  for (std::uint64_t k = first_char; k < end_char && k < page.char_bounds.size(); ++k) {
    if (!page.char_bounds[k]) continue;
    const TextRect& c = *page.char_bounds[k];
    const RectPt rect{c.left, c.bottom, c.right, c.top};
    if (area_of(rect) <= 0) continue;
    if (line && rect.bottom < line->top && rect.top > line->bottom) {
      line = RectPt{std::min(line->left, rect.left), std::min(line->bottom, rect.bottom),
                    std::max(line->right, rect.right), std::max(line->top, rect.top)};
    } else {
      if (line) lines.push_back(*line);
      line = rect;
    }
  }
  if (line) lines.push_back(*line);
  return lines;
}

std::vector<RectPt> finding_line_rects(const PageText& page, const Detection& finding) {
  const std::vector<std::uint64_t> starts = build_char_start_table(page.joined);
  // Byte offsets become character ordinals. An offset at or past the table's end maps to the
  // character count, so a finding ending at the text's end covers its last character.
  const auto ordinal_at = [&](std::uint64_t offset) {
    return offset < starts.size() ? starts[offset] : static_cast<std::uint64_t>(page.char_bounds.size());
  };
  std::vector<RectPt> lines = char_line_rects(page, ordinal_at(finding.match_info.start), ordinal_at(finding.match_info.end));
  // Falls back to the finding's own rectangle when no character has a usable box, as long as that
  // rectangle has area.
  if (lines.empty() && area_of(sides_in_order(finding.match_info.rect_pt)) > 0) {
    lines.push_back(sides_in_order(finding.match_info.rect_pt));
  }
  return lines;
}

// Intersection areas are summed over every pair and capped at 1, because overlapping cover
// rectangles count shared area twice. For example, a 10 by 10 box fully inside two cover
// rectangles gives 200/100, reported as 1. A total own area of zero gives 0.
float covered_share(std::span<const RectPt> own, std::span<const RectPt> cover) {
  float total = 0;
  float inside = 0;
  for (const RectPt& given : own) {
    const RectPt o = sides_in_order(given);
    total += area_of(o);
    for (const RectPt& other : cover) {
      const RectPt c = sides_in_order(other);
      inside += area_of({std::max(o.left, c.left), std::max(o.bottom, c.bottom), std::min(o.right, c.right),
                         std::min(o.top, c.top)});
    }
  }
  return total > 0 ? std::min(inside / total, 1.0f) : 0.0f;
}

// Collects the rectangles of findings on the given page whose category compares equal under
// Category's ==.
std::vector<RectPt> same_category_rects(const std::vector<Detection>& findings, std::uint64_t page_index,
                                        const Category& category) {
  std::vector<RectPt> rects;
  for (const Detection& finding : findings) {
    if (finding.page_index == page_index && finding.category == category) {
      rects.push_back(finding.match_info.rect_pt);
    }
  }
  return rects;
}

}  // namespace quorvane
