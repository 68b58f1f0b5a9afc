// Findings of the detection rules: their records and JSON forms, the pattern
// table of the built-in categories with its validators, the rules that turn
// one page's text into findings, and the OCR rectangles of OCR'd pages.
#pragma once

#include "core/json_util.h"
#include "pdfium/matcher.h"
#include "text/needles.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace quorvane {

// The kind of a finding. Plain kinds carry no term; `term` is the keyword of
// a Keyword finding as the user gave it after trimming.
struct Category {
  enum Kind : std::uint8_t { Email, PhoneUs, Ssn, CreditCard, ZipUs, Date, Keyword };

  Kind kind = Email;
  std::string term;

  Category() = default;
  Category(Kind plain_kind) : kind(plain_kind) {}
  static Category keyword(std::string term) {
    Category category(Keyword);
    category.term = std::move(term);
    return category;
  }

  // The kind name, or "keyword:" followed by the term as stored.
  std::string tag() const;

  // Same kind and, for keywords, the same term byte for byte.
  friend bool operator==(const Category& a, const Category& b) {
    return a.kind == b.kind && (a.kind != Keyword || a.term == b.term);
  }
};

// How the saved file is searched for a finding's matched text: a keyword
// wherever it stands, as the user asked for a substring; a value a pattern
// found only where it stands as a whole word; a phone, social security or
// card number also by its bare digits.
NeedleRule needle_rule(const Category& category);

// One text object a finding touches: characters [start_char, end_char) of
// text object `object_index` (on an OCR'd page: OCR word `object_index`).
struct TextObjectSpanWire {
  std::uint64_t object_index = 0;
  std::uint64_t start_char = 0;
  std::uint64_t end_char = 0;
  bool operator==(const TextObjectSpanWire&) const = default;
};

// Where a finding lies on its page: bytes [start, end) of the joined text.
struct MatchWire {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<TextObjectSpanWire> spans;
  RectPt rect_pt;
  // The OCR word boxes the spans point at; absent on pages with a text layer.
  std::optional<std::vector<RectPt>> ocr_rects_pt;
  // For a finding in what an annotation draws instead of the page's own
  // text: the annotation's position in its page's /Annots. Absent otherwise.
  std::optional<std::uint64_t> annotation;
  bool operator==(const MatchWire&) const = default;
};

struct Detection {
  Category category;
  std::uint64_t page_index = 0;
  std::string matched_text;
  MatchWire match_info;
  bool operator==(const Detection&) const = default;
};

// Payload of the "ocr:progress" event.
struct OcrProgress {
  std::uint32_t page = 0;
  std::uint32_t total = 0;
  std::uint32_t elapsed_ms = 0;
  bool operator==(const OcrProgress&) const = default;
};

void to_json(Json& json, const RectPt& rect);
void to_json(Json& json, const Category& category);
void to_json(Json& json, const TextObjectSpanWire& span);
void to_json(Json& json, const MatchWire& match);
void to_json(Json& json, const Detection& detection);
void to_json(Json& json, const OcrProgress& progress);

// Lenient readers of the findings the user interface sends back: every
// record as an object (keys in any order, unknown keys ignored, each defined
// key once) or as an array of its field values. The failure is the message
// naming what could not be read.
std::expected<Detection, std::string> read_detection(const Json& value);
std::expected<std::vector<Detection>, std::string> read_detections(const Json& value);
// A finding's category alone, read as leniently.
std::expected<Category, std::string> read_finding_category(const Json& value);

namespace patterns {

// A compiled regular expression over UTF-8 text with Unicode classes, `\b`
// and case folding. Matching is thread-safe: each search has its own match
// data.
class Regex {
 public:
  struct Group {
    std::size_t start = 0;
    std::size_t end = 0;
    bool matched = false;
  };
  // Group 0 is the whole match.
  struct Hit {
    std::vector<Group> groups;
    std::size_t start() const { return groups[0].start; }
    std::size_t end() const { return groups[0].end; }
    // The text of group `i`, or nothing when the group took no part.
    std::optional<std::string_view> group_text(std::string_view text, std::size_t i) const;
  };

  // Compiles `source`; a pattern that does not compile ends the program with
  // `what_compiles` and the engine's message.
  Regex(std::string_view source, const char* what_compiles);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The successive non-overlapping matches from byte `from` of `text` (the
  // text before it still counts for `\b`), each search resuming where the
  // previous match ended. The failure is the engine's message when a search
  // stops with an error (a match limit, the JIT stack, text that is not
  // valid UTF-8) instead of ending.
  std::expected<std::vector<Hit>, std::string> find_all(std::string_view text, std::size_t from = 0) const;

  const std::string& source() const { return source_; }

 private:
  std::string source_;
  pcre2_real_code_8* code_ = nullptr;
};

// Source text of the verbose phone pattern.
inline constexpr std::string_view kPhoneSource = "(?x)\n"
                                                 "                (?:\\+?1[\\s.\\-]?)?  # optional country code\n"
                                                 "                (?:\n"
                                                 "                    \\( \\s* \\d{3} \\s* \\)  # (415)\n"
                                                 "                    |\n"
                                                 "                    \\d{3}  # 415\n"
                                                 "                )\n"
                                                 "                [\\s.\\-]\\s*\\d{3}  # separator + exchange\n"
                                                 "                [\\s.\\-]\\s*\\d{4}  # separator + line\n"
                                                 "                \\b\n"
                                                 "                ";

inline constexpr std::string_view kMonthAlternation =
    "(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|Jun(?:e)?|Jul(?:y)?|Aug(?:ust)?"
    "|Sep(?:t(?:ember)?)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)";

// The patterns of the built-in categories, in the order the rules run them.
struct Table {
  Regex email;
  Regex phone;
  Regex ssn;
  Regex credit_card;
  Regex zip_us;
  Regex date_numeric_slash;
  Regex date_iso;
  Regex date_long_md;
  Regex date_long_dm;
};

// The table, built on first use (concurrent first callers wait for that one
// build) and shared read-only until the process ends.
const Table& P();

}  // namespace patterns

// Validators of the regular-expression hits.

// The three parts of a social security number hit: refused when the area is
// 000, 666 or begins with 9, the group is 00 or the serial is 0000.
bool ssn_parts_valid(std::string_view area, std::string_view group, std::string_view serial);

// A card-number hit, separators included: 13 to 19 ASCII digits whose length
// and leading digits name an issuer and which pass the Luhn check.
bool card_number_valid(std::string_view hit);

// A ZIP hit starting at byte `start` of `joined`, unless a "#" or "$" sits
// right before it, or before one space or tab before it.
bool zip_hit_kept(std::string_view joined, std::size_t start);

// Every finding on one page: the six built-in categories, then each keyword
// (trimmed; blank ones skipped) with the case-insensitive flag. Fails, naming
// the category and the page, when a pattern search stops with an error, so
// that no finding goes missing without a word.
std::expected<std::vector<Detection>, std::string> detect_in_page(const PageText& page, std::uint64_t page_index,
                                                                  const std::vector<std::string>& keywords,
                                                                  bool case_insensitive);

// The finding of a placed hit, its matched text as the page reads it (a
// wrapped value as one, a hyphen marker as "-"), which is also what the other
// places of the file hold. Nothing when none of its characters has a box.
std::optional<Detection> finding_of(const PageText& page, const Match& hit, const Category& category,
                                    std::uint64_t page_index);

// Places the regular-expression hit at bytes [start, end) on the page: the
// matcher's case-sensitive hit of that text starting at `start`, with its
// rectangle. Nothing when the range is empty or off a character boundary, or
// the hit cannot be placed.
std::optional<Detection> detection_from_byte_range(const PageText& page, std::uint64_t start, std::uint64_t end,
                                                   const Category& category, std::uint64_t page_index);

// Gives each finding of an OCR'd page the boxes of the words its spans point
// at (entry k of `word_boxes` is the box of OCR word k), in span order. A
// finding none of whose spans points at a word keeps what it had.
void attach_ocr_rects(std::vector<Detection>& findings, const std::vector<TextRect>& word_boxes);

// The letters and digits of the page text whose character centres lie
// inside one of the rectangles, in page order, case folded.
std::u16string letters_inside(const PageText& page, std::span<const RectPt> rects);

// Whether the text layer spells the OCR finding's letters and digits where
// OCR saw it: among the layer's letters and digits inside its rectangle, or
// inside its word boxes. OCR may join words the layer keeps apart, or read
// them in another case; that is the same text.
bool layer_spells(const PageText& layer, const Detection& ocr_finding);

// One rectangle per line that characters [first_char, end_char) of the page
// text run over, each the hull of that line's character boxes with area: a
// character joins the line before it when their heights overlap.
std::vector<RectPt> char_line_rects(const PageText& page, std::uint64_t first_char, std::uint64_t end_char);

// char_line_rects of the finding's characters on the page text it was found
// in; its rectangle when none of them has a box.
std::vector<RectPt> finding_line_rects(const PageText& page, const Detection& finding);

// The share of the area of `own` (rectangles that do not overlap each other,
// as the lines of one finding) that lies inside `cover` (the same); 0 when
// `own` has no area.
float covered_share(std::span<const RectPt> own, std::span<const RectPt> cover);

// The `rect_pt` of every finding on page `page_index` of category `category`,
// in list order.
std::vector<RectPt> same_category_rects(const std::vector<Detection>& findings, std::uint64_t page_index,
                                        const Category& category);

}  // namespace quorvane
