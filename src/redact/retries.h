// The retry after a save: the text of the pages the verifier still reads a
// needle on loses its glyphs, and pages that still show one, in their text
// or in what they show, become pictures of the saved page.
#pragma once

#include "detect/detect.h"
#include "pdfium/matcher.h"
#include "redact/pictures.h"
#include "text/needles.h"
#include "verify/kept_places.h"
#include "verify/verify_redaction.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// --- Body-text retry ---

// The boxes of every occurrence of the needles in the page's text, found the
// way the verifier finds them (read as units, case-folded, each needle by
// its rule): one box per line an occurrence runs over, from its characters'
// rectangles. An occurrence that lies at one of the `kept` places of page
// `page_index` gets none.
std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles,
                                     std::span<const KeptPlace> kept = {}, std::uint64_t page_index = 0);

// What cutting the leftover occurrences out of a saved file did.
struct LeftoverCut {
  // The boxes drawn over them, by 0-based page: the pages whose text was cut.
  PageBoxes boxes;
  // The characters of the occurrences cut.
  std::uint64_t characters = 0;
};

// On each page of the saved output that a leak hit names, cuts the glyphs
// of every occurrence of the needles leaked there that the page's text
// shows outside the `kept` places (found as occurrence_boxes finds them), as
// the text-object step cuts a finding, and writes the file again. Nothing
// when nothing was cut; the file is then as it was. The failure is that of
// finishing the forms of the written file.
std::expected<std::optional<LeftoverCut>, std::string> cut_leaked_text_in_file(
    const std::filesystem::path& output_path, std::span<const LeakHit> leaks, const PreparedNeedles& needles,
    std::span<const KeptPlace> kept = {});

// The 0-based pages named by the locations of the leak hits, ascending,
// without repeats.
std::vector<std::uint32_t> leak_pages_of(std::span<const LeakHit> leaks);

// Replaces each page of the saved output that a leak hit names by a picture
// of itself (rendered from the output, the page's boxes in `finding_boxes`,
// the boxes the hits carry, and boxes of the leaked needles where the page's
// text shows them outside the `kept` places, painted in) and writes the file
// again. `needles` are the ones the leaks were found with.
std::expected<void, std::string> auto_retry_raster_on_body_leaks(const std::filesystem::path& output_path,
                                                                 std::span<const LeakHit> leaks,
                                                                 const PageBoxes& finding_boxes,
                                                                 const PreparedNeedles& needles,
                                                                 std::span<const KeptPlace> kept = {});

}  // namespace quorvane
