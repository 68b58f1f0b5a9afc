// Read-only passes over every page of a document, spread over PDFium
// instances: the calling thread reads with the document it already has, and
// each further worker loads its own copy on an instance of its own.
#pragma once

#include "pdfium/fpdf_api.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::pdfium {

// Where a worker loads its own copy of the document from: `bytes` when not
// empty (the caller keeps them alive for the call), else `path`.
struct DocumentSource {
  std::filesystem::path path;
  std::span<const std::uint8_t> bytes;
};

// How many instances read_pages may use at most (1: the calling thread reads
// every page); by default the machine's core count. A call uses fewer for a
// document with fewer pages, and for a large file (each instance holds a copy
// of it), down to one. Values below 1 count as 1.
void set_max_reader_instances(int count);
int max_reader_instances();

// How many instances read_pages uses for `page_count` pages of `source`: at
// most max_reader_instances(), one per page at most, and as many as the
// memory budget for copies of a file of that size allows.
int reader_instances_for(const DocumentSource& source, int page_count);

// Runs `read(document, page)` for every page in [0, page_count): the calling
// thread with `primary` (a document of its current instance), each further
// worker with its own copy loaded from `source` on its own instance, which
// the worker's thread has selected while it reads, so failure_text and
// engine_stopped speak of that instance. The reads of one instance run one
// after another in ascending page order; reads of different instances run at
// the same time, so `read` may share nothing it changes except its result
// for that page. Returns the failure of the lowest failing page, else
// nothing; an exception thrown by `read` reaches the caller the same way.
// A trap stops only the instance it happened in. The caller holds the PDF
// lock for the whole call.
std::optional<std::string> read_pages_into(FPDF_DOCUMENT primary, const DocumentSource& source, int page_count,
                                           const std::function<std::optional<std::string>(FPDF_DOCUMENT, int)>& read);

// read_pages_into with one result per page, in page order.
template <typename T, typename Read>
std::expected<std::vector<T>, std::string> read_pages(FPDF_DOCUMENT primary, const DocumentSource& source,
                                                      int page_count, Read&& read) {
  std::vector<std::optional<T>> slots(page_count > 0 ? static_cast<std::size_t>(page_count) : 0);
  auto failure =
      read_pages_into(primary, source, page_count, [&](FPDF_DOCUMENT document, int page) -> std::optional<std::string> {
        std::expected<T, std::string> value = read(document, page);
        if (!value) return std::move(value.error());
        slots[static_cast<std::size_t>(page)].emplace(std::move(*value));
        return std::nullopt;
      });
  if (failure) return std::unexpected(std::move(*failure));
  std::vector<T> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace quorvane::pdfium
