/*
 * Serializes verification results to JSON and builds the user-facing summary.
 * leak_summary_with_categories flattens the six hit lists into items, tags each with its needle's
 * detector category when known and with a page number parsed from body-text and annotation
 * locations, then picks the most serious item by leak_rank. extract_page_number reads the number
 * that follows a leading "page ".
 */
#include "verify/leak_report.h"

#include <limits>

#include "text/needles.h"

namespace quorvane {
namespace {


// Higher is more serious.
int leak_rank(LeakCategory category) {
  // In declaration order: over_redaction, body_text, raw_bytes, info_dict, xmp, annotation.
  static constexpr int kRanks[] = {6, 5, 4, 2, 1, 3};
  // The enum value indexes the table, so kRanks must follow the enum's declaration order;
  // info_dict, value 3, ranks 2.
  return kRanks[static_cast<size_t>(category)];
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
  // Indexed the same way as kRanks, so the names must follow the enum's declaration order too.
  json = kNames[static_cast<size_t>(category)];
}

void to_json(Json& json, const LeakItem& item) {
  json = Json::object();
  json["category"] = item.category;
  // The key is left out entirely when no category is known.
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
  // A report that is not clean has at least one hit in one of the six lists, so items is never
  // empty below and items[primary] exists.
  if (is_clean()) return std::nullopt;
  // Items follow this order, which puts annotation before info_dict unlike the enum.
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
      // The needle is lowercased to the form the map's keys use.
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
    // With >=, a later item of equal rank takes over: ranks 5, 5, 4 pick index 1.
    if (leak_rank(summary.items[i].category) >= leak_rank(summary.items[primary].category)) primary = i;
  }
  summary.primary = summary.items[primary];
  summary.total = summary.items.size();
  return summary;
}

std::optional<uint64_t> extract_page_number(std::string_view found_in) {
  // Anything not starting with "page " has no page number.
  if (found_in.size() < 5 || !found_in.starts_with("page ")) return std::nullopt;
  std::string_view rest = found_in.substr(5);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // "page x" has no digits after the prefix and yields none.
  if (digits == 0) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t digit = static_cast<uint64_t>(rest[i] - '0');
    // value * 10 + digit fits in 64 bits exactly when value is at most (max - digit) / 10;
    // otherwise none is returned. "page 12 body text" gives 12.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quorvane
