// Read-only passes over every page spread over several PDFium instances give
// what one instance gives: the same results in page order, the failure of
// the lowest failing page, and a trap stops only the instance it happened in.
#include "pdfium/page_workers.h"

#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

constexpr int kPages = 40;

// Pages that differ in their text, their number of text objects and their size.
std::string many_page_pdf() {
  std::vector<FixturePage> pages;
  for (int i = 0; i < kPages; ++i) {
    FixturePage page{.width = 400.0 + i, .height = 600};
    for (int line = 0; line <= i % 4; ++line) {
      page.texts.push_back(FixtureText{
          .text = "page " + std::to_string(i) + " line " + std::to_string(line), .x = 72, .y = 500.0 - 20 * line});
    }
    pages.push_back(std::move(page));
  }
  return testing::make_pdf(pages);
}

std::expected<PageText, std::string> page_text_of(FPDF_DOCUMENT document, int index) {
  auto page = pdfium::load_page(document, index);
  if (!page) return std::unexpected(page.error());
  return extract_page_text(page->get());
}

// Which document read which pages, in the order it read them.
struct ReadLog {
  std::mutex mutex;
  std::condition_variable added;
  std::map<FPDF_DOCUMENT, std::vector<int>> pages_by_document;

  void add(FPDF_DOCUMENT document, int page) {
    std::lock_guard lock(mutex);
    pages_by_document[document].push_back(page);
    added.notify_all();
  }
  // Holds a reader until that many documents have begun reading, so that
  // every instance of the call reads, however fast the first ones are.
  void wait_for_documents(size_t count) {
    std::unique_lock lock(mutex);
    added.wait_for(lock, std::chrono::seconds(30), [&] { return pages_by_document.size() >= count; });
  }
  // Holds a reader until another document than `document` began to read `page`.
  void wait_for_other(FPDF_DOCUMENT document, int page) {
    std::unique_lock lock(mutex);
    added.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [on, pages] : pages_by_document) {
        if (on != document && std::find(pages.begin(), pages.end(), page) != pages.end()) return true;
      }
      return false;
    });
  }
  std::set<int> pages() {
    std::set<int> all;
    for (const auto& [document, pages] : pages_by_document) all.insert(pages.begin(), pages.end());
    return all;
  }
  bool read_with(FPDF_DOCUMENT document, int page) {
    const auto& pages = pages_by_document[document];
    return std::find(pages.begin(), pages.end(), page) != pages.end();
  }
};

class PageWorkers : public testing::PdfiumTest {
 protected:
  void SetUp() override {
    PdfiumTest::SetUp();
    bytes = many_page_pdf();
    path = dir.write("many.pdf", bytes);
  }
  void TearDown() override { pdfium::set_max_reader_instances(saved_max); }

  pdfium::DocumentSource source(bool from_bytes) const {
    if (!from_bytes) return {.path = path};
    return {.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}};
  }
  pdfium::Document primary() const {
    auto document = pdfium::load_document(path);
    if (!document) ADD_FAILURE() << document.error();
    return document ? std::move(*document) : pdfium::Document();
  }

  testing::TempDir dir;
  std::string bytes;
  std::filesystem::path path;
  const int saved_max = pdfium::max_reader_instances();
};

TEST_F(PageWorkers, EveryInstanceCountReadsWhatOneInstanceReads) {
  pdfium::set_max_reader_instances(1);
  pdfium::Document reference_document = primary();
  auto reference = pdfium::read_pages<PageText>(reference_document.get(), source(false), kPages, page_text_of);
  ASSERT_TRUE(reference.has_value()) << reference.error();
  ASSERT_EQ(reference->size(), static_cast<size_t>(kPages));
  EXPECT_NE((*reference)[7].joined.find("page 7 line 3"), std::string::npos);

  for (int instances : {1, 2, 3, 8}) {
    for (bool from_bytes : {false, true}) {
      SCOPED_TRACE(std::to_string(instances) +
                   (from_bytes ? " instances, copies from bytes" : " instances, copies from the file"));
      pdfium::set_max_reader_instances(instances);
      pdfium::Document document = primary();
      ReadLog log;
      auto texts =
          pdfium::read_pages<PageText>(document.get(), source(from_bytes), kPages, [&](FPDF_DOCUMENT on, int page) {
            log.add(on, page);
            log.wait_for_documents(static_cast<size_t>(instances));
            return page_text_of(on, page);
          });
      ASSERT_TRUE(texts.has_value()) << texts.error();
      EXPECT_TRUE(*texts == *reference);
      EXPECT_EQ(log.pages().size(), static_cast<size_t>(kPages));
      EXPECT_EQ(log.pages_by_document.size(), static_cast<size_t>(instances));
      for (const auto& [on, pages] : log.pages_by_document) {
        (void)on;
        EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end())) << "each instance reads in ascending page order";
      }
    }
  }
}

TEST_F(PageWorkers, TheLowestFailingPageGivesTheFailure) {
  // A handle of the reading instance that points nowhere: the engine traps.
  auto trap = [](FPDF_DOCUMENT document) {
    auto nowhere = reinterpret_cast<FPDF_DOCUMENT>(
        (reinterpret_cast<std::uintptr_t>(document) & ~std::uintptr_t{0xFFFFFFFF}) | 0xFFFFFF00u);
    return pdfium::api().FPDF_LoadPage(nowhere, 0) == nullptr;
  };
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(FPDF_DOCUMENT, int)> read;
    // With several instances the caller waits in its first page until a
    // worker has begun this one, so that workers meet the failures.
    int worker_page;
    int failing_page;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"refused pages, the lowest one refused last",
       [](FPDF_DOCUMENT, int page) -> std::optional<std::string> {
         if (page == 29 || page == 0) return "page " + std::to_string(page) + " refused";
         return std::nullopt;
       },
       29, 0, "page 0 refused"},
      {"a page that stops the engine",
       [&](FPDF_DOCUMENT document, int page) -> std::optional<std::string> {
         if (page == 23 && trap(document)) return pdfium::failure_text("load", page);
         return std::nullopt;
       },
       23, 23, "PDFium stopped on page 23 (the page may be damaged)"},
      {"a reader that throws",
       [](FPDF_DOCUMENT, int page) -> std::optional<std::string> {
         if (page == 36) throw std::runtime_error("thrown on page 36");
         if (page == 38) return "page 38 refused";
         return std::nullopt;
       },
       36, 36, "thrown on page 36"},
  };
  for (const Case& c : cases) {
    for (int instances : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(instances) + " instances");
      pdfium::set_max_reader_instances(instances);
      pdfium::Document document = primary();
      ReadLog log;
      std::string failure;
      try {
        auto result = pdfium::read_pages_into(document.get(), source(false), kPages, [&](FPDF_DOCUMENT on, int page) {
          log.add(on, page);
          if (instances > 1 && on == document.get()) log.wait_for_other(on, c.worker_page);
          return c.read(on, page);
        });
        failure = result.value_or("no failure");
      } catch (const std::runtime_error& error) {
        failure = error.what();
      }
      EXPECT_EQ(failure, c.expected);
      // Every page before the failing one was read.
      const std::set<int> read = log.pages();
      for (int page = 0; page <= c.failing_page; ++page) EXPECT_TRUE(read.contains(page)) << page;
      if (instances > 1) {
        EXPECT_FALSE(log.read_with(document.get(), c.worker_page)) << "a worker read it";
      }
      // Only the instance that read the failing page stops: the caller's
      // when it reads every page itself, never for a worker's trap.
      const bool caller_trapped = c.failing_page == 23 && log.read_with(document.get(), c.failing_page);
      EXPECT_EQ(pdfium::engine_stopped(), caller_trapped);
      if (caller_trapped) (void)document.release();  // belonged to the stopped module
    }
  }

  // The instances of a call that trapped read the next call's pages as before.
  pdfium::set_max_reader_instances(8);
  pdfium::Document document = primary();
  auto texts = pdfium::read_pages<PageText>(document.get(), source(false), kPages, page_text_of);
  ASSERT_TRUE(texts.has_value()) << texts.error();
  EXPECT_NE((*texts)[kPages - 1].joined.find("page 39 line 3"), std::string::npos);
}

TEST_F(PageWorkers, EveryInstanceHoldsACopySoLargeFilesGetFewer) {
  // Sparse files stand for large documents; only their size counts here.
  auto sized = [&](const char* name, off_t size) {
    const auto file = dir.path() / name;
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return file;
  };
  const auto mid = sized("mid.pdf", off_t{100} << 20);
  const auto large = sized("large.pdf", off_t{256} << 20);
  const std::size_t large_in_memory = std::size_t{256} << 20;
  const auto untouched = std::make_unique_for_overwrite<std::uint8_t[]>(large_in_memory);
  pdfium::set_max_reader_instances(8);
  struct Case {
    const char* name;
    pdfium::DocumentSource source;
    int pages;
    int instances;
  };
  const Case cases[] = {
      {"small file", source(false), kPages, 8},
      {"small file in memory", source(true), kPages, 8},
      {"fewer pages than instances", source(false), 3, 3},
      {"no pages", source(false), 0, 1},
      {"100 MiB", {.path = mid}, kPages, 3},
      {"256 MiB: not even one more copy", {.path = large}, kPages, 1},
      {"256 MiB in memory", {.bytes = {untouched.get(), large_in_memory}}, kPages, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(pdfium::reader_instances_for(c.source, c.pages), c.instances) << c.name;
  pdfium::set_max_reader_instances(2);
  EXPECT_EQ(pdfium::reader_instances_for(source(false), kPages), 2);
}

}  // namespace
}  // namespace quorvane
