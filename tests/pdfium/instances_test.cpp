// Module instances of their own: each keeps its documents, handles and fault
// state apart from the others, and threads on different instances run
// PDFium at the same time.
#include "pdfium/instances.h"

#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

const pdfium::Api& pdf() { return pdfium::api(); }

// A handle with the instance's tag that points nowhere: using it faults
// inside the module.
template <typename Handle>
Handle pointing_nowhere(Handle of_instance) {
  return reinterpret_cast<Handle>((reinterpret_cast<std::uintptr_t>(of_instance) & ~std::uintptr_t{0xFFFFFFFF}) |
                                  0xFFFFFF00u);
}

std::string first_page_text(FPDF_DOCUMENT document) {
  pdfium::Page page(pdf().FPDF_LoadPage(document, 0));
  pdfium::TextPage text(pdf().FPDFText_LoadPage(page.get()));
  std::string joined;
  const int count = pdf().FPDFText_CountChars(text.get());
  for (int i = 0; i < count; ++i) joined += static_cast<char>(pdf().FPDFText_GetUnicode(text.get(), i));
  return joined;
}

pdfium::Instance started_instance() {
  auto instance = pdfium::Instance::create();
  if (!instance) {
    ADD_FAILURE() << instance.error();
    std::abort();
  }
  return std::move(*instance);
}

class PdfiumInstances : public testing::PdfiumTest {
 protected:
  void SetUp() override {
    PdfiumTest::SetUp();
    path = dir.write("letter.pdf", make_pdf({FixturePage{.texts = {{"jane.doe@example.com"}}}}));
  }
  testing::TempDir dir;
  std::filesystem::path path;
};

TEST_F(PdfiumInstances, ASelectionLastsWhileItLivesAndRestoresThePreviousOne) {
  pdfium::Instance first = started_instance();
  pdfium::Instance second = started_instance();
  EXPECT_NE(first.id(), second.id());
  EXPECT_GT(first.id(), 0);

  pdfium::Document on_zero(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Document on_first;
  pdfium::Document on_second;
  {
    pdfium::InstanceSelection outer(first);
    on_first.reset(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
    {
      pdfium::InstanceSelection inner(second);
      on_second.reset(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
      EXPECT_EQ(pdf().FPDF_GetPageCount(on_second.get()), 1);
      EXPECT_EQ(pdf().FPDF_GetPageCount(on_first.get()), 0);
    }
    EXPECT_EQ(pdf().FPDF_GetPageCount(on_first.get()), 1);
    EXPECT_EQ(pdf().FPDF_GetPageCount(on_second.get()), 0);
    on_first.reset();  // closed on its own instance
  }
  EXPECT_EQ(pdf().FPDF_GetPageCount(on_zero.get()), 1);
  {
    pdfium::InstanceSelection again(second);
    on_second.reset();
  }
  // Another thread starts on instance 0, whatever this one selected.
  pdfium::InstanceSelection selected(first);
  std::thread([&] { EXPECT_EQ(pdf().FPDF_GetPageCount(on_zero.get()), 1); }).join();
}

// A document opened with one page and its text page on one instance.
struct OpenedPage {
  pdfium::Document document;
  pdfium::Page page;
  pdfium::TextPage text;

  explicit OpenedPage(const std::filesystem::path& path)
      : document(pdf().FPDF_LoadDocument(path.c_str(), nullptr)),
        page(pdf().FPDF_LoadPage(document.get(), 0)),
        text(pdf().FPDFText_LoadPage(page.get())) {}
};

TEST_F(PdfiumInstances, AHandleOfOneInstanceReachesNothingOnAnother) {
  // Two fresh instances that open the same file in the same way: the
  // other's handles name the very addresses of valid objects of this one.
  pdfium::Instance one = started_instance();
  pdfium::Instance two = started_instance();
  std::optional<OpenedPage> on_one, on_two;
  {
    pdfium::InstanceSelection selection(one);
    on_one.emplace(path);
    ASSERT_NE(on_one->text.get(), nullptr);
  }
  pdfium::InstanceSelection selection(two);
  on_two.emplace(path);
  ASSERT_NE(on_two->text.get(), nullptr);

  // Each call with the first instance's handles fails as for a NULL handle.
  const std::pair<const char*, std::function<bool(const OpenedPage&)>> calls[] = {
      {"page count", [](const OpenedPage& o) { return pdf().FPDF_GetPageCount(o.document.get()) == 0; }},
      {"load page",
       [](const OpenedPage& o) { return pdfium::Page(pdf().FPDF_LoadPage(o.document.get(), 0)) == nullptr; }},
      {"page width", [](const OpenedPage& o) { return pdf().FPDF_GetPageWidthF(o.page.get()) == 0.0f; }},
      {"text page",
       [](const OpenedPage& o) { return pdfium::TextPage(pdf().FPDFText_LoadPage(o.page.get())) == nullptr; }},
      {"character count", [](const OpenedPage& o) { return pdf().FPDFText_CountChars(o.text.get()) == -1; }},
      {"object count", [](const OpenedPage& o) { return pdf().FPDFPage_CountObjects(o.page.get()) == -1; }},
  };
  for (const auto& [what, fails] : calls) {
    EXPECT_TRUE(fails(*on_one)) << what;
    EXPECT_FALSE(fails(*on_two)) << what << " with the instance's own handles";
  }
  EXPECT_FALSE(pdfium::engine_stopped());
  on_two.reset();
  {
    pdfium::InstanceSelection back(one);
    EXPECT_EQ(pdf().FPDFText_CountChars(on_one->text.get()), 20);
    on_one.reset();
  }

  // A handle of an instance that has ended never reaches the one started
  // after it in its place, not even where that one has the same document.
  FPDF_DOCUMENT stale = nullptr;
  int ended_id = 0;
  {
    pdfium::Instance ended = started_instance();
    ended_id = ended.id();
    pdfium::InstanceSelection on_ended(ended);
    stale = pdf().FPDF_LoadDocument(path.c_str(), nullptr);
    ASSERT_EQ(pdf().FPDF_GetPageCount(stale), 1);
  }
  pdfium::Instance successor = started_instance();
  EXPECT_EQ(successor.id(), ended_id);
  pdfium::InstanceSelection on_successor(successor);
  pdfium::Document same(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
  EXPECT_EQ(pdf().FPDF_GetPageCount(same.get()), 1);
  EXPECT_EQ(pdf().FPDF_GetPageCount(stale), 0);
}

TEST_F(PdfiumInstances, ATrapStopsOnlyTheInstanceItHappenedIn) {
  // Instances started earlier and later than the one that traps: a fault is
  // contained in any live instance's memory, not only the newest one's.
  pdfium::Instance earlier = started_instance();
  pdfium::Instance trapping = started_instance();
  pdfium::Instance later = started_instance();
  pdfium::Document on_zero(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
  auto load_on = [&](const pdfium::Instance& instance) {
    pdfium::InstanceSelection selection(instance);
    return pdfium::Document(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
  };
  pdfium::Document on_earlier = load_on(earlier);
  pdfium::Document on_later = load_on(later);

  for (const pdfium::Instance* instance : {&earlier, &trapping}) {
    pdfium::InstanceSelection selection(*instance);
    pdfium::Document document(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
    ASSERT_EQ(pdf().FPDF_GetPageCount(document.get()), 1);
    if (instance == &earlier) continue;
    EXPECT_EQ(pdf().FPDF_LoadPage(pointing_nowhere(document.get()), 0), nullptr);
    EXPECT_TRUE(pdfium::engine_stopped());
    EXPECT_EQ(pdfium::failure_text("load", 4), "PDFium stopped on page 4 (the page may be damaged)");
    EXPECT_EQ(pdf().FPDF_GetPageCount(document.get()), 0);
    (void)document.release();  // belonged to the stopped module
  }
  EXPECT_FALSE(pdfium::engine_stopped());
  EXPECT_EQ(first_page_text(on_zero.get()), "jane.doe@example.com");
  for (const pdfium::Instance* instance : {&earlier, &later}) {
    pdfium::InstanceSelection selection(*instance);
    EXPECT_FALSE(pdfium::engine_stopped());
    EXPECT_EQ(first_page_text(instance == &earlier ? on_earlier.get() : on_later.get()), "jane.doe@example.com");
  }
  {
    pdfium::InstanceSelection selection(earlier);
    on_earlier.reset();
  }
  {
    pdfium::InstanceSelection selection(later);
    on_later.reset();
  }

  // A fault on instance 0 with the others alive is contained as well, and
  // each stopped instance starts afresh with its next document.
  EXPECT_EQ(pdf().FPDF_GetPageCount(pointing_nowhere(on_zero.get())), 0);
  EXPECT_TRUE(pdfium::engine_stopped());
  (void)on_zero.release();
  for (const pdfium::Instance* instance : {static_cast<const pdfium::Instance*>(nullptr), &std::as_const(trapping)}) {
    std::optional<pdfium::InstanceSelection> selection;
    if (instance != nullptr) selection.emplace(*instance);
    pdfium::Document fresh(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
    EXPECT_EQ(first_page_text(fresh.get()), "jane.doe@example.com");
    EXPECT_FALSE(pdfium::engine_stopped());
  }
}

TEST_F(PdfiumInstances, TwoThreadsRunPdfiumAtOnceOnTheirOwnInstances) {
  pdfium::Instance saving = started_instance();
  pdfium::Instance reading = started_instance();
  std::mutex mutex;
  std::condition_variable changed;
  bool saving_waits = false;
  bool read_done = false;
  std::string read_text;

  // The saving thread stays inside a call into its instance (in the save's
  // write callback) until the reading thread has loaded and read a document
  // on the other: with one lock for every instance the reader would wait for
  // the save to end, and the save for the reader.
  struct Writer : FPDF_FILEWRITE {
    std::function<void()> on_block;
    std::string bytes;
  } writer;
  writer.version = 1;
  writer.WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) -> int {
    auto* w = static_cast<Writer*>(self);
    if (w->bytes.empty()) w->on_block();
    w->bytes.append(static_cast<const char*>(data), size);
    return 1;
  };
  bool reader_finished_in_time = false;
  writer.on_block = [&] {
    std::unique_lock lock(mutex);
    saving_waits = true;
    changed.notify_all();
    reader_finished_in_time = changed.wait_for(lock, std::chrono::seconds(60), [&] { return read_done; });
  };

  std::thread saver([&] {
    pdfium::InstanceSelection selection(saving);
    pdfium::Document document(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
    EXPECT_TRUE(pdf().FPDF_SaveAsCopy(document.get(), &writer, FPDF_NO_INCREMENTAL));
  });
  std::thread reader([&] {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return saving_waits; });
    }
    pdfium::InstanceSelection selection(reading);
    pdfium::Document document(pdf().FPDF_LoadDocument(path.c_str(), nullptr));
    std::string text = first_page_text(document.get());
    std::lock_guard lock(mutex);
    read_text = std::move(text);
    read_done = true;
    changed.notify_all();
  });
  saver.join();
  reader.join();
  EXPECT_TRUE(reader_finished_in_time);
  EXPECT_EQ(read_text, "jane.doe@example.com");
  EXPECT_NE(writer.bytes.find("%%EOF"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
