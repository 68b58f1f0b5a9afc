// The `apply_redactions` command: the pages to rasterize, the command's
// diagnostic line and the pipeline run under the PDF lock.
#pragma once

#include "commands/app_state.h"
#include "detect/detect.h"
#include "redact/redact.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// The pages the open step marked for OCR and the blind pages, sorted, once each.
std::vector<std::uint32_t> merge_raster_list(std::span<const std::uint32_t> ocr_pages_pending,
                                             const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages);

// The command's diagnostic line, without its line feed.
std::string apply_redactions_diagnostic(std::span<const std::uint32_t> ocr_pages_pending,
                                        const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages,
                                        std::span<const std::uint32_t> raster_list, std::size_t finding_count);

// Whether a file can be created in the folder of `output_path`; the failure
// says in the user's words that the folder is missing or can't be written to.
std::expected<void, std::string> output_folder_writable(const std::filesystem::path& output_path);

// The body of the `apply_redactions` command: takes the PDF lock (failing
// with kPoisonedLockMessage once it is poisoned) and runs the pipeline under
// it. `kept_findings` are the findings the user left unticked, whose values
// stay where they are. An exception escaping the pipeline poisons the lock
// and propagates. The values of `file_texts` go wherever they stand.
std::expected<RedactionReport, std::string> apply_redactions(
    AppState& state, const std::filesystem::path& input_path, const std::filesystem::path& output_path,
    const std::vector<Detection>& detections, const std::vector<std::uint32_t>& ocr_pages_pending,
    const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages,
    const std::vector<Detection>& kept_findings = {}, const std::vector<FileTextFinding>& file_texts = {});

}  // namespace quorvane
