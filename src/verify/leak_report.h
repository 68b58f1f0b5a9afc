// What the post-save audit reports: one list of hits per place it searched,
// and the user-facing digest of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_util.h"
#include "detect/detect.h"

namespace quorvane {

// One finding: the needle as the caller gave it (trimmed) and where it was
// found. The over-redaction finding has an empty needle.
struct LeakHit {
  std::string needle;
  std::string found_in;
  friend bool operator==(const LeakHit&, const LeakHit&) = default;
};

void to_json(Json& json, const LeakHit& hit);

// The source of a leak item, in declaration order.
enum class LeakCategory { over_redaction, body_text, raw_bytes, info_dict, xmp, annotation };

void to_json(Json& json, LeakCategory category);

struct LeakItem {
  LeakCategory category = LeakCategory::body_text;
  std::optional<Category> detect_category;
  std::string needle;
  std::optional<uint64_t> page;  // 1-based, for body-text and annotation items
  std::string found_in;
  friend bool operator==(const LeakItem&, const LeakItem&) = default;
};

void to_json(Json& json, const LeakItem& item);

struct LeakSummary {
  LeakItem primary;  // the most serious item
  std::vector<LeakItem> items;
  uint64_t total = 0;
};

void to_json(Json& json, const LeakSummary& summary);

// From a finding's matched text, trimmed and lowercased, to its category.
using NeedleCategories = std::unordered_map<std::string, Category>;

struct VerifyReport {
  std::vector<LeakHit> body_text_leaks;
  std::vector<LeakHit> raw_byte_leaks;
  std::vector<LeakHit> info_dict_leaks;
  std::vector<LeakHit> xmp_leaks;
  std::vector<LeakHit> annotation_leaks;
  std::vector<LeakHit> over_redaction_leaks;
  // Sources never searched, then whatever this file held that could not be
  // read (an object, a stream that does not decode, qpdf's warnings, a failed
  // character count).
  std::vector<std::string> not_checked;
  uint64_t needles_checked = 0;

  bool is_clean() const;

  // The user-facing digest; absent when the report is clean.
  std::optional<LeakSummary> leak_summary_with_categories(const NeedleCategories& categories) const;
};

void to_json(Json& json, const VerifyReport& report);

// The 1-based page number at the start of a location such as "page 12 body text".
std::optional<uint64_t> extract_page_number(std::string_view found_in);

}  // namespace quorvane
