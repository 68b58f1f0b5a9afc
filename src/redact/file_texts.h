// Findings in the texts a file holds besides its pages (pdf_objects/
// file_texts.h): what detection reports of them, how a save takes them as
// needles, and what the saved file no longer holds of them.
#pragma once

#include "core/json_util.h"
#include "detect/detect.h"
#include "pdf_objects/file_texts.h"
#include "text/needles.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One value found in a text of the file outside its pages. A value found
// more than once in one place is one finding: the save removes it wherever
// it stands.
struct FileTextFinding {
  FilePlace place = FilePlace::bookmarks;
  Category category;
  std::string matched_text;
  bool operator==(const FileTextFinding&) const = default;
};

// {"place": "bookmarks", "category": {...}, "matched_text": "..."}.
void to_json(Json& json, const FileTextFinding& finding);

// The place its name stands for; none for an unknown name.
std::optional<FilePlace> place_named(std::string_view name);

// The findings a save is given back: objects with the three keys in any
// order, unknown keys ignored. The failure names what could not be read.
std::expected<std::vector<FileTextFinding>, std::string> read_file_text_findings(const Json& value);

// The detection rules and the keywords over every text, in the order of the
// texts; each value once per place and category.
std::expected<std::vector<FileTextFinding>, std::string> find_in_file_texts(std::span<const FileText> texts,
                                                                            const std::vector<std::string>& keywords,
                                                                            bool case_insensitive);

// The needles of the findings, each looked for as its category says.
std::vector<NeedleSource> file_text_needle_sources(std::span<const FileTextFinding> findings);

// How many findings of one place the saved file's texts of that place no
// longer hold.
struct PlaceRemoval {
  FilePlace place = FilePlace::bookmarks;
  std::uint64_t removed = 0;
  bool operator==(const PlaceRemoval&) const = default;
};

// {"place": "bookmarks", "removed": 2}.
void to_json(Json& json, const PlaceRemoval& removal);

// One entry per place that has findings, in place order.
std::vector<PlaceRemoval> removed_per_place(std::span<const FileTextFinding> findings,
                                            std::span<const FileText> saved_texts);

}  // namespace quorvane
