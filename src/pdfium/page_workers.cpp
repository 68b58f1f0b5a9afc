#include "pdfium/page_workers.h"

#include "pdfium/handles.h"
#include "pdfium/instances.h"
#include "pdfium/pdfium_binding.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::pdfium {
namespace {

int core_count() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::atomic<int> g_max_reader_instances{core_count()};

// Every further instance loads the whole document into its own memory and
// keeps it while it reads. Measured (bench/page_readers_bench), a further
// instance holds about 5 MiB after reading tracemonkey.pdf (1 MiB) and less
// again for the 348-page sample; the estimate below is several times that,
// since parsed objects and page caches grow with the file. One GiB for all
// further instances together leaves a desktop machine comfortable; a file
// so large that not even one more copy fits (about 250 MiB) is read by the
// calling thread alone.
constexpr std::uint64_t kReaderMemoryBudget = 1ull << 30;
constexpr std::uint64_t kInstanceBaseBytes = 32ull << 20;
constexpr std::uint64_t kInstanceBytesPerFileByte = 4;

std::uint64_t source_bytes(const DocumentSource& source) {
  if (!source.bytes.empty()) return source.bytes.size();
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(source.path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// What the readers of one call share: the next page to hand out (so every
// instance reads its pages in ascending order) and the failure of the
// lowest page so far, a failure text or an exception.
struct Reading {
  const std::function<std::optional<std::string>(FPDF_DOCUMENT, int)>& read;
  int page_count;
  std::atomic<int> next_page{0};
  // Pages after a failed one need not be read: that failure comes first.
  std::atomic<int> failed_page{INT_MAX};
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  std::exception_ptr exception;

  void fail(int page, std::optional<std::string> text, std::exception_ptr thrown) {
    std::lock_guard lock(failure_mutex);
    if (page >= failed_page.load()) return;
    failed_page.store(page);
    failure = std::move(text);
    exception = std::move(thrown);
  }

  void read_share(FPDF_DOCUMENT document) {
    for (;;) {
      const int page = next_page.fetch_add(1);
      if (page >= page_count || page > failed_page.load()) return;
      try {
        if (auto text = read(document, page)) {
          fail(page, std::move(text), nullptr);
          return;
        }
      } catch (...) {
        fail(page, std::nullopt, std::current_exception());
        return;
      }
    }
  }

  bool pages_left() const { return next_page.load() < page_count; }
};

Document load_copy(const DocumentSource& source) {
  if (!source.bytes.empty()) {
    return Document(api().FPDF_LoadMemDocument64(source.bytes.data(), source.bytes.size(), nullptr));
  }
  return Document(api().FPDF_LoadDocument(source.path.c_str(), nullptr));
}

// One further worker: its own instance, its own copy of the document. A
// worker that cannot get either reads nothing; the others read its pages.
// Instances are not kept between calls: starting one takes a few
// milliseconds (bench/page_readers_bench), while a kept one would hold on to
// all the memory its largest document made it grow to.
void run_worker(Reading& reading, const DocumentSource& source, int primary_page_count) {
  if (!reading.pages_left()) return;
  auto instance = Instance::create();
  if (!instance) return;
  InstanceSelection selection(*instance);
  Document copy = load_copy(source);
  // A copy that differs from the caller's document (the file changed since)
  // would read other pages.
  if (copy && api().FPDF_GetPageCount(copy.get()) == primary_page_count) reading.read_share(copy.get());
}

}  // namespace

void set_max_reader_instances(int count) { g_max_reader_instances.store(count < 1 ? 1 : count); }

int max_reader_instances() { return g_max_reader_instances.load(); }

int reader_instances_for(const DocumentSource& source, int page_count) {
  const std::uint64_t per_instance = kInstanceBaseBytes + kInstanceBytesPerFileByte * source_bytes(source);
  const std::uint64_t further = kReaderMemoryBudget / per_instance;
  const std::uint64_t by_memory = 1 + std::min<std::uint64_t>(further, INT_MAX - 1);
  return static_cast<int>(std::min<std::uint64_t>({by_memory, static_cast<std::uint64_t>(max_reader_instances()),
                                                   static_cast<std::uint64_t>(std::max(page_count, 1))}));
}

std::optional<std::string> read_pages_into(FPDF_DOCUMENT primary, const DocumentSource& source, int page_count,
                                           const std::function<std::optional<std::string>(FPDF_DOCUMENT, int)>& read) {
  const int instances = reader_instances_for(source, page_count);
  // A stopped engine fails every page: the calling thread alone then gives
  // the failure the lowest page would.
  if (instances <= 1 || engine_stopped()) {
    for (int page = 0; page < page_count; ++page) {
      if (auto failure = read(primary, page)) return failure;
    }
    return std::nullopt;
  }

  Reading reading{read, page_count};
  const int primary_page_count = api().FPDF_GetPageCount(primary);
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(instances - 1));
    for (int i = 1; i < instances; ++i) {
      try {
        workers.emplace_back([&] { run_worker(reading, source, primary_page_count); });
      } catch (const std::system_error&) {
        break;  // no more threads: the ones started and this one read the rest
      }
    }
    reading.read_share(primary);
  }
  if (reading.exception) std::rethrow_exception(reading.exception);
  return std::move(reading.failure);
}

}  // namespace quorvane::pdfium
