/*
 * Finds, reads back and tallies values found in the texts a file holds outside its pages.
 * find_in_file_texts runs detect_in_text over each FileText and keeps each place, category and
 * text once. file_text_needle_sources turns those findings into needles for a save.
 * removed_per_place then checks the saved texts against each finding, one at a time.
 * read_file_text_findings parses the JSON that to_json writes and stops at the first item it
 * cannot read.
 */
#include "redact/file_texts.h"

#include "detect/plain_text.h"

#include <algorithm>

namespace quorvane {

void to_json(Json& json, const FileTextFinding& finding) {
  json = Json::object();
  json["place"] = std::string(place_name(finding.place));
  json["category"] = finding.category;
  json["matched_text"] = finding.matched_text;
}

void to_json(Json& json, const PlaceRemoval& removal) {
  json = Json::object();
  json["place"] = std::string(place_name(removal.place));
  json["removed"] = removal.removed;
}

// Linear scan of kFilePlaces comparing each place_name with the given name, so any name place_name
// produces maps back to its place.
std::optional<FilePlace> place_named(std::string_view name) {
  for (FilePlace place : kFilePlaces) {
    if (place_name(place) == name) return place;
  }
  return std::nullopt;
}

namespace {

// Only the three keys are looked up, so extra keys are ignored. The category JSON goes unchecked
// here and is handed whole to read_finding_category, whose own error text is passed on.
std::expected<FileTextFinding, std::string> read_one(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a file text finding must be an object"));
  const auto place = value.find("place");
  const auto category = value.find("category");
  const auto text = value.find("matched_text");
  if (place == value.end() || category == value.end() || text == value.end()) {
    return std::unexpected(std::string("a file text finding needs place, category and matched_text"));
  }
  if (!place->is_string() || !text->is_string()) {
    return std::unexpected(std::string("place and matched_text must be strings"));
  }
  const std::optional<FilePlace> known = place_named(place->get<std::string>());
  // The unknown name goes into the message so the caller can see which value was rejected.
  if (!known) return std::unexpected("unknown place " + place->get<std::string>());
  auto read_category = read_finding_category(*category);
  if (!read_category) return std::unexpected(std::move(read_category.error()));
  return FileTextFinding{*known, std::move(*read_category), text->get<std::string>()};
}

}  // namespace

std::expected<std::vector<FileTextFinding>, std::string> read_file_text_findings(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("file text findings must be a sequence"));
  std::vector<FileTextFinding> findings;
  // The first unreadable item ends the read with its error and no partial list. An empty array
  // gives an empty vector.
  for (const Json& item : value) {
    auto finding = read_one(item);
    if (!finding) return std::unexpected(std::move(finding.error()));
    findings.push_back(std::move(*finding));
  }
  return findings;
}

std::expected<std::vector<FileTextFinding>, std::string> find_in_file_texts(std::span<const FileText> texts,
                                                                            const std::vector<std::string>& keywords,
                                                                            bool case_insensitive) {
  std::vector<FileTextFinding> findings;
  for (const FileText& text : texts) {
    auto hits = detect_in_text(text.text, keywords, case_insensitive);
    // A failed search of any one text fails the whole call, and findings from earlier texts are
    // dropped.
    if (!hits) return std::unexpected("Search of the file's " + std::string(place_name(text.place)) +
                                      " failed: " + hits.error());
    for (TextHit& hit : *hits) {
      FileTextFinding finding{text.place, std::move(hit.category), std::move(hit.matched_text)};
      // The linear search uses operator== over place, category and text. The same value found
      // twice in bookmarks under one category stays one finding, but the same value in two places
      // is two findings.
      if (std::find(findings.begin(), findings.end(), finding) == findings.end()) findings.push_back(std::move(finding));
    }
  }
  return findings;
}

// One needle per finding, in finding order. A value found in two places therefore yields the same
// needle twice.
std::vector<NeedleSource> file_text_needle_sources(std::span<const FileTextFinding> findings) {
  std::vector<NeedleSource> sources;
  sources.reserve(findings.size());
  for (const FileTextFinding& finding : findings) {
    sources.push_back({finding.matched_text, needle_rule(finding.category)});
  }
  return sources;
}

// Walks kFilePlaces in order so the result follows place order, whatever order the findings come
// in.
std::vector<PlaceRemoval> removed_per_place(std::span<const FileTextFinding> findings,
                                            std::span<const FileText> saved_texts) {
  std::vector<PlaceRemoval> removals;
  for (FilePlace place : kFilePlaces) {
    bool any = false;
    std::uint64_t removed = 0;
    for (const FileTextFinding& finding : findings) {
      if (finding.place != place) continue;
      any = true;
      const NeedleSource source{finding.matched_text, needle_rule(finding.category)};
      // Each finding is prepared as its own single needle so that a hit counts against that
      // finding alone; a combined set would only tell that some needle remains.
      const PreparedNeedles needle = prepare_needles(std::span<const NeedleSource>(&source, 1));
      // Only saved texts of the same place count; the value still standing in another place does
      // not keep it here.
      const bool still_there = std::any_of(saved_texts.begin(), saved_texts.end(), [&](const FileText& text) {
        return text.place == place && holds_any_needle(text.text, needle);
      });
      if (!still_there) ++removed;
    }
    // A place with no findings gets no entry, while one whose findings all remain gets removed 0.
    // For example, 3 bookmark findings with 1 still present gives {bookmarks, 2}.
    if (any) removals.push_back({place, removed});
  }
  return removals;
}

}  // namespace quorvane
