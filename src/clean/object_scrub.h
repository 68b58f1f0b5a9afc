// The last cleaning of a saved file that its verification still finds
// redacted strings in outside the page content: whatever string object holds
// one becomes the sanitizer's sentinel, and what the pages no longer reach
// is left out when the file is written again. Page content is not touched.
#pragma once

#include "pdfium/pdfium_binding.h"
#include "verify/verify_redaction.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quorvane {

// Whether the report names a leak that a string object can carry: an
// object string or stream, an annotation or the document information.
bool has_object_string_leaks(const VerifyReport& report);

// Replaces every string holding a needle, in every object and the trailer
// (stream data aside), by the sentinel; returns how many it replaced.
std::uint64_t replace_needle_strings(QPDF& pdf, std::span<const Needle> needles);

// Drops the references to annotations no page lists, replaces the strings
// that hold a needle and writes the file again, which leaves out every
// object nothing reaches. Returns the number of strings replaced.
std::expected<std::uint64_t, std::string> scrub_object_strings_in_file(const std::filesystem::path& path,
                                                                       const PreparedNeedles& needles);

// When `current` has object-string leaks: scrubs the file and verifies it
// again with `over_redaction` and `scope`. None when there was nothing to do
// or the scrub failed (the file is then as it was); the failure is the
// verification's.
std::expected<std::optional<VerifyReport>, std::string> scrub_and_verify_again(
    const PdfiumHandle& pdfium, const std::filesystem::path& output_path, const PreparedNeedles& needles,
    const std::optional<OverRedactionCheck>& over_redaction, const VerifyReport& current,
    const VerifyScope& scope = {});

}  // namespace quorvane
