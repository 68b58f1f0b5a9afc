// Cleaning the hidden text carriers of a saved PDF that no viewer shows on the
// page: outline titles, page-label prefixes, optional-content names, JavaScript,
// font ToUnicode maps, structure-tree texts, the trailer's own strings, the
// keys of name trees and the private data that tools keep with a page. Works on
// the object model (qpdf), and rewrites the file only when something changed.
#pragma once

#include "core/json_util.h"
#include "text/needles.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

struct DeepSanitizeReport {
  uint64_t outline_titles_cleaned = 0;
  uint64_t page_label_prefixes_cleaned = 0;
  uint64_t js_actions_neutralised = 0;
  uint64_t ocg_strings_cleaned = 0;
  uint64_t tounicode_streams_dropped = 0;
  uint64_t struct_tree_strings_cleaned = 0;
  uint64_t trailer_strings_cleaned = 0;
  uint64_t name_tree_keys_cleaned = 0;
  // Entries of a page's /PieceInfo removed whole.
  uint64_t page_pieces_dropped = 0;
  // The form XObject stage is disabled; always 0.
  uint64_t xobject_form_streams_cleaned = 0;
  std::vector<std::string> vector_failures;

  bool changed_anything() const;
  friend bool operator==(const DeepSanitizeReport&, const DeepSanitizeReport&) = default;
};

void to_json(Json& json, const DeepSanitizeReport& report);
std::expected<DeepSanitizeReport, std::string> read_deep_sanitize_report(const Json& value);

inline constexpr const char* kDeepSanitizeProfileEnv = "DEEP_SANITIZE_PROFILE";

// "▓▓▓ redacted" in UTF-8 (18 bytes), what whole cleaned strings become.
inline constexpr std::string_view kSentinelText = "\xE2\x96\x93\xE2\x96\x93\xE2\x96\x93 redacted";
// "▓▓▓", what a needle inside a script becomes.
inline constexpr std::string_view kShadeReplacement = "\xE2\x96\x93\xE2\x96\x93\xE2\x96\x93";

// Cleans the carriers that hold a needle and rewrites the file at `path` when
// a stage changed something. With no usable needle the file is not even read.
std::expected<DeepSanitizeReport, std::string> deep_sanitize_in_file(const std::filesystem::path& path,
                                                                     const PreparedNeedles& needles);

// A duration as a number and its unit (s, ms, µs, ns), e.g. 3.25ms, 12µs.
std::string format_duration(std::chrono::nanoseconds elapsed);

// The catalog's `key` as it is written there (a reference or a value in
// place); null when it is missing.
QPDFObjectHandle catalog_value(QPDF& pdf, std::string_view key);

QPDFObjectHandle make_sentinel_string();

// Replaces each string written in place in `container` (a dictionary, array
// or stream dictionary) or below it that holds a needle by the sentinel, and
// counts them; what it refers to is left to its own turn.
void replace_needle_strings_in_place(QPDFObjectHandle container, std::span<const Needle> needles, uint64_t& replaced);

// "(?i)(n1|n2|...)" with every needle escaped to match literally.
std::string needle_pattern(std::span<const Needle> needles);

// The script with every needle (case-insensitively, leftmost-first in list
// order) replaced by the shade; UTF-8 stays UTF-8 and UTF-16 with a mark keeps
// its mark and byte order. None when nothing was replaced or the bytes are in
// another encoding.
std::optional<std::string> replace_needles_in_bytes(std::string_view bytes, std::span<const Needle> needles);

// The hexadecimal bodies of a CMap's destination strings: the second operand of
// each bfchar entry, the third of each bfrange entry (each element when it is
// an array). Source codes, comments and the map's own PostScript are left out.
std::vector<std::string_view> tounicode_destinations(std::string_view content);

// Whether a ToUnicode map spells a needle within one of its destination
// strings read as UTF-16BE. The map's own text (its "/Ordering (UCS)", its
// comments) is never tested: only what the map makes a viewer show counts.
bool tounicode_map_holds_needle(std::string_view content, std::span<const Needle> needles);

// --- The walks ---
// Each starts from a value as it is written: a reference (entered once per
// walk, through `visited`) or a dictionary in place (changed where it sits).
// Anything else, and a call at depth 64 or more, returns at once.

void walk_outline_node(QPDF& pdf, QPDFObjectHandle item, int depth, std::set<QPDFObjGen>& visited, uint64_t& cleaned,
                       std::span<const Needle> needles);
void walk_page_labels_node(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                           uint64_t& cleaned, std::span<const Needle> needles);

// An action, or an array of actions, and the actions chained after it.
void clean_js_action(QPDF& pdf, QPDFObjectHandle action, int depth, std::set<QPDFObjGen>& visited,
                     uint64_t& neutralised, std::span<const Needle> needles);
void clean_aa_dict(QPDF& pdf, QPDFObjectHandle additional_actions, std::set<QPDFObjGen>& visited, uint64_t& neutralised,
                   std::span<const Needle> needles);
// Calls `visit` on `node` and every node of the page tree below it.
void walk_page_tree(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                    const std::function<void(QPDFObjectHandle&)>& visit);
void walk_page_tree_for_aa(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                           uint64_t& neutralised, std::span<const Needle> needles);
// The entries of the name tree whose root is `root`, in the tree's order:
// each key and its value. Nodes are entered once; deeper than 63 levels, none.
std::vector<std::pair<std::string, QPDFObjectHandle>> name_tree_entries(QPDF& pdf, QPDFObjectHandle root);

// When a key of the tree holds a needle: every such key becomes the sentinel
// and the tree is written again as one node, its entries sorted by key, so
// that it stays a tree readers can search. Returns the keys replaced.
uint64_t clean_name_tree_keys(QPDF& pdf, QPDFObjectHandle root, std::span<const Needle> needles);

// Whether `value`, or anything it holds or refers to (strings, stream content),
// holds a needle. Pages, page trees and the catalog are not entered: a tool's
// private data may point back at its page.
bool private_data_holds_needle(QPDF& pdf, QPDFObjectHandle value, std::span<const Needle> needles);

void walk_names_tree_for_js(QPDF& pdf, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                            uint64_t& neutralised, std::span<const Needle> needles);

}  // namespace quorvane
