// The post-save leak audit: a saved PDF is read back and searched, source by
// source, for every string that was meant to be removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_util.h"
#include "detect/detect.h"
#include "pdfium/pdfium_binding.h"
#include "text/aho_corasick.h"
#include "text/needles.h"
#include "text/utf.h"
#include "verify/leak_report.h"
#include "verify/metadata_pass.h"
#include "verify/object_pass.h"
#include "verify/page_text_pass.h"
#include "verify/pass_support.h"

namespace quorvane {

// What the redaction expected to take away, for the over-redaction check.
struct OverRedactionCheck {
  std::filesystem::path input_path;
  std::vector<uint32_t> raster_pages;
  uint64_t expected_removed = 0;
};

// The over-redaction finding for the given character counts, if any.
std::optional<LeakHit> over_redaction_finding(uint64_t input_chars, uint64_t output_chars, uint64_t expected_removed);

// Characters of page text in the document, leaving out the raster pages.
std::expected<uint64_t, std::string> count_total_body_chars(const PdfiumHandle& pdfium,
                                                            const std::filesystem::path& path,
                                                            std::span<const uint32_t> raster_pages);

// Reads the saved file back and searches it for every needle. The caller must
// give it exclusive use of PDFium for the duration of the call.
std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       const PreparedNeedles& prepared,
                                                       const std::optional<OverRedactionCheck>& over_redaction);

// The same for needles as a caller has them, prepared here first.
std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       std::span<const std::string> needles,
                                                       const std::optional<OverRedactionCheck>& over_redaction);

// --- Object-level helpers, shared with the metadata strip and the sanitizer ---

// The UTF-16 readers of the string passes, where their callers find them.
using text::decode_utf16_be;
using text::decode_utf16_le;

}  // namespace quorvane
