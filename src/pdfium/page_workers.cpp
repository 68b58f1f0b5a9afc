#include "pdfium/page_workers.h"

#include <atomic>

namespace quorvane::pdfium {
namespace {
std::atomic<int> g_max_reader_instances{1};
}  // namespace

void set_max_reader_instances(int count) { g_max_reader_instances.store(count < 1 ? 1 : count); }

int max_reader_instances() { return g_max_reader_instances.load(); }

std::optional<std::string> read_pages_into(FPDF_DOCUMENT primary, const DocumentSource& /*source*/, int page_count,
                                           const std::function<std::optional<std::string>(FPDF_DOCUMENT, int)>& read) {
  for (int page = 0; page < page_count; ++page) {
    if (auto failure = read(primary, page)) return failure;
  }
  return std::nullopt;
}

}  // namespace quorvane::pdfium
