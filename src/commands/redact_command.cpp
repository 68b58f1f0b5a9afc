/*
 * Carries out the redaction command: it takes the PDF lock, checks that a new file can be created
 * in the output folder, merges the OCR-pending and blind page lists into the pages to rasterize,
 * writes one diagnostic line, and hands everything to apply_redactions_to_doc with the lock's
 * handle. The helpers are exposed on their own, but apply_redactions calls them in that order, so
 * a bad output folder fails before any page is worked on.
 */
#include "commands/redact_command.h"

#include "core/diagnostics.h"
#include "core/errors.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane {

namespace fs = std::filesystem;

std::vector<std::uint32_t> merge_raster_list(std::span<const std::uint32_t> ocr_pages_pending,
                                             const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages) {
  // An absent blind list counts as an empty span, so the result is then the OCR-pending pages
  // alone, as join_pages gives them.
  return join_pages(ocr_pages_pending, pdfium_blind_pages ? std::span<const std::uint32_t>(*pdfium_blind_pages)
                                                          : std::span<const std::uint32_t>());
}

std::string apply_redactions_diagnostic(std::span<const std::uint32_t> ocr_pages_pending,
                                        const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages,
                                        std::span<const std::uint32_t> raster_list, std::size_t finding_count) {
  // An absent list and an empty one print differently, "None" against "Some(" and the empty list's
  // text, so the line shows whether the blind step ran at all.
  const std::string blind =
      pdfium_blind_pages ? "Some(" + page_list_text(*pdfium_blind_pages) + ")" : std::string("None");
  return "[PLAN_101] apply_redactions: ocrPagesPending=" + page_list_text(ocr_pages_pending) +
         " pdfiumBlindPages=" + blind + " merged_raster=" + page_list_text(raster_list) +
         " dets=" + std::to_string(finding_count);
}

std::expected<void, std::string> output_folder_writable(const fs::path& output_path) {
  // A bare file name such as "out.pdf" has no parent path, so the current folder is the one
  // checked.
  const fs::path folder = output_path.has_parent_path() ? output_path.parent_path() : fs::path(".");
  std::error_code error;
  // With an error_code, is_directory returns false when the status can't be read, so that case is
  // reported as a missing folder as well.
  if (!fs::is_directory(folder, error)) {
    return std::unexpected("Couldn't save to " + folder.string() + ": that folder doesn't exist.");
  }
  // Only creating a file tells: a folder of a system file system (/proc)
  // refuses new files whatever its permission bits say.
  std::string probe = (folder / ".quorvane-write-check-XXXXXX").string();
  // mkstemp overwrites the XXXXXX in `probe` with the name it created, which is what the unlink
  // below removes; the exclusive creation never opens a file that is already there.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return std::unexpected("Couldn't save to " + folder.string() + ": that folder can't be written to (" +
                           std::strerror(errno) + ").");
  }
  ::close(fd);
  ::unlink(probe.c_str());
  // The probe's unlink result is not checked; only the creation decides the answer.
  return {};
}

std::expected<RedactionReport, std::string> apply_redactions(
    AppState& state, const fs::path& input_path, const fs::path& output_path, const std::vector<Detection>& detections,
    const std::vector<std::uint32_t>& ocr_pages_pending,
    const std::optional<std::vector<std::uint32_t>>& pdfium_blind_pages, const std::vector<Detection>& kept_findings,
    const std::vector<FileTextFinding>& file_texts) {
  // The guard lives until the pipeline returns, so the folder check and the whole pipeline run
  // under one holding of the lock.
  auto guard = TRY(state.pdfium.lock());
  // Found out before the whole document is worked on, and said as it is.
  TRY(output_folder_writable(output_path));
  const std::vector<std::uint32_t> raster_list = merge_raster_list(ocr_pages_pending, pdfium_blind_pages);
  diagnostic(apply_redactions_diagnostic(ocr_pages_pending, pdfium_blind_pages, raster_list, detections.size()));
  return apply_redactions_to_doc(guard.handle(), *state.ocr_engine, input_path, output_path, detections, raster_list,
                                 kept_findings, file_texts);
}

}  // namespace quorvane
