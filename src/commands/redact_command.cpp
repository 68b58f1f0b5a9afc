#include "commands/redact_command.h"

#include "core/diagnostics.h"
#include "core/errors.h"

namespace quorvane {

namespace fs = std::filesystem;

std::vector<std::uint32_t> merge_raster_list(std::span<const std::uint32_t> ocr_pages_pending,
                                             const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages) {
  return join_pages(ocr_pages_pending, pdfium_blind_pages ? std::span<const std::uint32_t>(*pdfium_blind_pages)
                                                          : std::span<const std::uint32_t>());
}

std::string apply_redactions_diagnostic(std::span<const std::uint32_t> ocr_pages_pending,
                                        const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages,
                                        std::span<const std::uint32_t> raster_list, std::size_t finding_count) {
  const std::string blind =
      pdfium_blind_pages ? "Some(" + page_list_text(*pdfium_blind_pages) + ")" : std::string("None");
  return "[PLAN_101] apply_redactions: ocrPagesPending=" + page_list_text(ocr_pages_pending) +
         " pdfiumBlindPages=" + blind + " merged_raster=" + page_list_text(raster_list) +
         " dets=" + std::to_string(finding_count);
}

std::expected<RedactionReport, std::string> apply_redactions(
    AppState& state, const fs::path& input_path, const fs::path& output_path, const std::vector<Detection>& detections,
    const std::vector<std::uint32_t>& ocr_pages_pending,
    const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages, const std::vector<Detection>& kept_findings) {
  auto guard = TRY(state.pdfium.lock());
  const std::vector<std::uint32_t> raster_list = merge_raster_list(ocr_pages_pending, pdfium_blind_pages);
  diagnostic(apply_redactions_diagnostic(ocr_pages_pending, pdfium_blind_pages, raster_list, detections.size()));
  return apply_redactions_to_doc(guard.handle(), *state.ocr_engine, input_path, output_path, detections, raster_list,
                                 kept_findings);
}

}  // namespace quorvane
