// The annotation strip: annotations whose own text holds a redacted string
// are deleted, and links whose target holds one keep their place with an
// empty URI. Works on the open document before it is first saved.
#pragma once

#include "core/json_util.h"
#include "pdfium/fpdf_api.h"
#include "pdfium/matcher.h"
#include "text/needles.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

struct AnnotStripReport {
  // Links changed in place (URI emptied); always equal to uris_neutralised.
  std::uint64_t annotations_modified = 0;
  std::uint64_t annotations_removed = 0;
  std::uint64_t uris_neutralised = 0;
  bool operator==(const AnnotStripReport&) const = default;
};

void to_json(Json& json, const AnnotStripReport& report);

// Where a save's findings lie, by 0-based page, in page space.
using FindingAreas = std::map<std::uint32_t, std::vector<RectPt>>;

// Deletes every annotation one of whose strings holds a needle (compared in
// lowercase): any string of its dictionary or of its actions, read from
// `source_path`, the file the document was loaded from and whose annotations
// it still has. What its appearance streams draw counts the same (every
// state of /N, /R and /D, through the forms, pattern cells and Type 3 glyphs
// they paint with), and a printed annotation whose rectangle overlaps one of
// its page's `finding_areas` goes too, as it is drawn over the boxes. A link
// whose only matches lie in its action keeps its place with an empty URI.
// Where the file cannot be read or its pages do not match the document's,
// the strings PDFium reads are used: "Contents", "T", "NM" and a link's URI.
// The only failure is a page that cannot be loaded, "Couldn't read page {}:
// {}"; an annotation that cannot be changed is reported on standard error and
// left or deleted instead. The caller holds the PDF lock.
std::expected<AnnotStripReport, std::string> strip_annotations(FPDF_DOCUMENT document, const PreparedNeedles& needles,
                                                               const std::filesystem::path& source_path,
                                                               const FindingAreas& finding_areas = {});

// What a saved document still holds that reaches annotations no page lists
// any more (the ones the strip removed): annotations that are the popup of
// one, name one as /Parent or reply to one (/IRT) leave their page as well,
// /Popup entries that name one go, and so do the structure tree's object
// references to one (/OBJR) and its parent-tree entry. The writer then leaves
// the unlisted annotations out of the file, as nothing reaches them.
struct UnlistedAnnotationDrop {
  std::uint64_t annotations_removed = 0;  // from their pages, in this step
  std::uint64_t references_dropped = 0;
  bool changed() const { return annotations_removed > 0 || references_dropped > 0; }
};

UnlistedAnnotationDrop drop_references_to_unlisted_annotations(QPDF& pdf);

// The same on the file at `path`, rewritten when something changed. Returns
// the number of annotations it took from their pages.
std::expected<std::uint64_t, std::string> drop_references_to_unlisted_annotations_in_file(
    const std::filesystem::path& path);

}  // namespace quorvane
