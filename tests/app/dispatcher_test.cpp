// The command dispatcher as a plain function: name + JSON arguments in, one
// reply out.
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/commands.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/redact_fixtures.h"

namespace quorvane::app {
namespace {

using testing::FixturePage;

// Records whichever of ok or err the dispatcher called. Tests read it after dispatch returns,
// which works here only because both executors below run each job before post returns.
struct CapturedReply : Reply {
  std::optional<Json> ok_value;
  std::optional<Json> err_value;
  void ok(Json value) override { ok_value = std::move(value); }
  void err(Json value) override { err_value = std::move(value); }
};

// Runs each job at once on the posting thread and counts it. A command has therefore replied
// before dispatch returns, and tests can assert how many jobs went to each executor.
struct InlineExecutor : Executor {
  int jobs = 0;
  void post(std::function<void()> job) override {
    ++jobs;
    job();
  }
};

// move_to_trash fails with the configured message and leaves the file, or it records the path and
// deletes the file. emit_progress keeps every progress event in order.
struct FakePlatform : Platform {
  std::vector<std::filesystem::path> trashed;
  std::optional<std::string> trash_failure;
  std::vector<OcrProgress> progress;
  std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) override {
    if (trash_failure) return std::unexpected(*trash_failure);
    trashed.push_back(path);
    std::filesystem::remove(path);
    return {};
  }
  void emit_progress(const OcrProgress& p) override { progress.push_back(p); }
};

// Sets an environment variable (or unsets it, given nullopt) for one scope.
class ScopedEnv {
 public:
  // Saves the current value before changing it, so that the destructor restores it, or unsets the
  // variable if it had none.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Every page resolves at once to an empty word list, so pages sent to OCR yield no findings and no
// wait.
struct NoWords : OcrEngine {
  std::future<OcrResult> ocr_page(PageRaster) const override {
    std::promise<OcrResult> done;
    done.set_value(std::vector<OcrWord>{});
    return done.get_future();
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Binding once per suite is enough for every test. If binding fails, the suite stops before any
  // test runs.
  static void SetUpTestSuite() { ASSERT_TRUE(bind_pdfium().has_value()); }

  // Members are built in declaration order: dir, pdf, platform, serial, tasks, state, then
  // dispatcher. The dispatcher is therefore handed references to objects that already exist. pdf
  // is written in the body because it needs dir.
  DispatcherTest() : state(PdfiumHandle{}, std::make_unique<NoWords>()), dispatcher(state, platform, serial, tasks) {
    pdf = dir.write("doc.pdf", testing::make_pdf({FixturePage{.texts = {{.text = "a@b.org", .x = 72, .y = 700}}}}));
  }

  // Dispatches and returns the reply; fails the test when the name is declined.
  CapturedReply call(const std::string& name, Json args = Json::object()) {
    // Shared ownership lets the dispatcher keep the reply for a posted job. With inline executors,
    // it is filled by the time dispatch returns.
    auto reply = std::make_shared<CapturedReply>();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), reply)) << name;
    return *reply;
  }

  std::string error_of(const std::string& name, Json args) {
    CapturedReply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok_value.has_value()) << name;
    // Yields an empty string when there is no error or the error is not a string, such as
    // open_pdf's tagged object. A comparison against the expected text then fails visibly.
    return reply.err_value && reply.err_value->is_string() ? reply.err_value->get<std::string>() : "";
  }

  testing::TempDir dir;
  std::filesystem::path pdf;
  FakePlatform platform;
  InlineExecutor serial, tasks;
  AppState state;
  Dispatcher dispatcher;
};

// The window asks before closing while a save runs: a save counts from the
// moment it is taken until its reply is sent, whether it succeeds or fails;
// no other command counts.
TEST(DispatcherSaving, CountsASaveUntilItsReplyIsSent) {
  // Not a DispatcherTest, because the executors here must hold jobs instead of running them, so
  // the test decides when each command finishes.
  ASSERT_TRUE(bind_pdfium().has_value());
  struct HeldExecutor : Executor {
    std::vector<std::function<void()>> jobs;
    void post(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  };
  testing::TempDir dir;
  FakePlatform platform;
  HeldExecutor serial, tasks;
  AppState state(PdfiumHandle{}, std::make_unique<NoWords>());
  Dispatcher dispatcher(state, platform, serial, tasks);
  // Records saving() at the moment of the reply. A set optional later proves that the command
  // answered.
  struct SeenAtReply : Reply {
    const Dispatcher* dispatcher = nullptr;
    std::optional<bool> saving;
    void ok(Json) override { saving = dispatcher->saving(); }
    void err(Json) override { saving = dispatcher->saving(); }
  };
  auto send = [&](const std::string& name, Json args) {
    auto reply = std::make_shared<SeenAtReply>();
    reply->dispatcher = &dispatcher;
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), reply));
    return reply;
  };
  auto info = send("get_build_info", Json::object());
  // A page-text request for a file that does not exist is another non-save command, checked so
  // that it does not count as saving.
  auto page_text = send("get_page_text", {{"path", "/nowhere.pdf"}, {"pageIndex", 0}, {"ocrPagesPending", {}}});
  EXPECT_FALSE(dispatcher.saving());
  const Json save_args = {{"inputPath", (dir.path() / "missing.pdf").string()},
                          {"outputPath", (dir.path() / "out.pdf").string()},
                          {"detections", Json::array()},
                          {"ocrPagesPending", Json::array()}};
  auto first = send("apply_redactions", save_args);
  // Its arguments are invalid, yet it is still a save taken by the dispatcher, so it counts until
  // its error reply is sent.
  auto second = send("apply_redactions", {{"inputPath", 7}});
  // Already true before any job runs: a save counts from dispatch, not from when its work starts.
  EXPECT_TRUE(dispatcher.saving());
  for (auto& job : serial.jobs) job();
  // By the assertions that follow, task jobs 1 and 2 finish the two saves and job 0 is not a save.
  // After job 1 one save is still counted, after job 2 none is, and job 0 changes nothing.
  ASSERT_EQ(tasks.jobs.size(), 3u);
  tasks.jobs[1]();
  EXPECT_TRUE(dispatcher.saving()) << "the other save still runs";
  tasks.jobs[2]();
  EXPECT_FALSE(dispatcher.saving());
  tasks.jobs[0]();
  EXPECT_FALSE(dispatcher.saving());
  EXPECT_TRUE(info->saving && page_text->saving && first->saving && second->saving) << "every command answered";
}

TEST_F(DispatcherTest, DeclinesUnknownNamesWithoutAnswering) {
  // Names must match exactly: case, a trailing space, an empty name and the window permission
  // dialog_open are all declined.
  for (const char* name : {"", "Render_page", "open", "render_page ", "dialog_open"}) {
    auto reply = std::make_shared<CapturedReply>();
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), reply)) << name;
    EXPECT_FALSE(reply->ok_value || reply->err_value);
  }
  // Declining posts no job to either executor and leaves the cancel flag untouched.
  EXPECT_EQ(serial.jobs + tasks.jobs, 0);
  EXPECT_FALSE(state.ocr_cancel_flag->load());
}

// Each message has the form "invalid args `key` for command `name`: detail". A null value counts
// as a missing key, and 3000000000 exceeds the i32 maximum of 2147483647.
TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  const std::string path = pdf.string();
  const Case cases[] = {
      {"render_page",
       {{"path", path}, {"pageIndex", 1.5}, {"scale", 1}},
       "invalid args `pageIndex` for command `render_page`: invalid type: floating point `1.5`, expected i32"},
      {"render_page",
       {{"path", path}, {"pageIndex", 3000000000u}, {"scale", 1}},
       "invalid args `pageIndex` for command `render_page`: invalid value: integer `3000000000`, expected i32"},
      {"render_page",
       {{"pageIndex", 0}, {"scale", 1}},
       "invalid args `path` for command `render_page`: command render_page missing required key path"},
      {"render_page",
       {{"path", path}, {"pageIndex", 0}, {"scale", "big"}},
       "invalid args `scale` for command `render_page`: invalid type: string \"big\", expected f32"},
      {"render_page",
       {{"path", path}, {"pageIndex", 0}, {"scale", nullptr}},
       "invalid args `scale` for command `render_page`: command render_page missing required key scale"},
      {"get_page_text",
       {{"path", path}, {"pageIndex", 0}, {"ocrPagesPending", {1, -1}}},
       "invalid args `ocrPagesPending` for command `get_page_text`: invalid value: integer `-1`, expected u32"},
      {"detect_pii",
       {{"path", path},
        {"keywords", {"x", 3}},
        {"caseInsensitive", true},
        {"ocrPagesPending", Json::array()},
        {"overrideCap", false}},
       "invalid args `keywords` for command `detect_pii`: invalid type: integer `3`, expected a string"},
      {"detect_pii",
       {{"path", path}, {"keywords", Json::array()}, {"ocrPagesPending", Json::array()}, {"overrideCap", false}},
       "invalid args `caseInsensitive` for command `detect_pii`: command detect_pii missing required key caseInsensitive"},
      {"save_anyway",
       {{"savedPath", 7}},
       "invalid args `savedPath` for command `save_anyway`: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.message);
}

// An unknown finding kind fails while the arguments are parsed, so no output file is written.
TEST_F(DispatcherTest, FindingsThatCannotBeReadFailBeforeTheRedactionRuns) {
  const auto output = dir.path() / "out.pdf";
  Json args = {{"inputPath", pdf.string()},
               {"outputPath", output.string()},
               {"detections", {{{"category", {{"kind", "Email"}}}}}},
               {"ocrPagesPending", Json::array()}};
  std::string message = error_of("apply_redactions", args);
  EXPECT_TRUE(message.starts_with("invalid args `detections` for command `apply_redactions`: ")) << message;
  EXPECT_NE(message.find("unknown variant `Email`"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(error_of("open_pdf", {{"path", pdf.string()}}),
            "invalid args `scale` for command `open_pdf`: command open_pdf missing required key scale");
  // Across the two refused commands, exactly one job reached the task executor.
  EXPECT_EQ(tasks.jobs, 1);
}

// An address on each of two pages: the second is removed, the first kept
// when the window says so (otherwise the verifier reads it and it is cut
// too).
TEST_F(DispatcherTest, KeptFindingsAreThoseGivenAndNoneWhenMissingOrNull) {
  const std::filesystem::path two = dir.write(
      "two.pdf", testing::make_pdf({FixturePage{.texts = {{.text = "a@b.org", .x = 72, .y = 700}}},
                                    FixturePage{.texts = {{.text = "a@b.org", .x = 72, .y = 700}}}}));
  ::testing::internal::CaptureStderr();
  // Standard error is captured and dropped only to keep the run quiet.
  auto found = call("detect_pii", {{"path", two.string()},
                                   {"keywords", Json::array()},
                                   {"caseInsensitive", true},
                                   {"ocrPagesPending", Json::array()},
                                   {"overrideCap", false}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok_value.has_value());
  const Json& detections = (*found.ok_value)["detections"];
  ASSERT_EQ(detections.size(), 2u);
  // The first finding is on page 0, so detections[1] is page 1's address, the one always given to
  // cut.
  ASSERT_EQ(detections[0]["page_index"], 0);
  struct Case {
    const char* name;
    std::optional<Json> kept;  // absent: the key is left out
    bool page_one_cut;
  };
  // Missing, null and an empty list all mean nothing is kept. Only an explicit page-0 finding
  // survives, and the verifier finds and cuts it in every other case.
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"null", Json(nullptr), true},
      {"an empty list", Json::array(), true},
      {"the first page's", Json::array({detections[0]}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"inputPath", two.string()},
                 {"outputPath", (dir.path() / "out.pdf").string()},
                 {"detections", Json::array({detections[1]})},
                 {"ocrPagesPending", Json::array()}};
    if (c.kept) args["keptFindings"] = *c.kept;
    ::testing::internal::CaptureStderr();
    auto reply = call("apply_redactions", args);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.ok_value.has_value()) << dump_json(*reply.err_value);
    // No leaks are reported and no page was pictured, so each cut came from text.
    EXPECT_EQ((*reply.ok_value)["leak_summary"], nullptr);
    EXPECT_EQ((*reply.ok_value)["pictured_pages"].size(), 0u) << dump_json((*reply.ok_value)["pictured_pages"]);
    const std::string page_one = testing::page_text_of(dir.path() / "out.pdf", 0).joined;
    EXPECT_EQ(page_one.find("a@b.org") == std::string::npos, c.page_one_cut) << page_one;
  }
  const std::string invalid = error_of("apply_redactions", {{"inputPath", two.string()},
                                                            {"outputPath", (dir.path() / "out.pdf").string()},
                                                            {"detections", Json::array({detections[1]})},
                                                            {"ocrPagesPending", Json::array()},
                                                            {"keptFindings", 3}});
  // A kept value that is not a list is an argument error, not an empty list.
  EXPECT_TRUE(invalid.starts_with("invalid args `keptFindings` for command `apply_redactions`: ")) << invalid;
}

// Once a run lifts the caps for a document, its later runs keep them lifted,
// whatever they ask, until a document is opened.
TEST_F(DispatcherTest, ACapLiftedForADocumentStaysLiftedUntilADocumentIsOpened) {
  // 110 small pages, the first 55 asked for OCR: the OCR cap leaves 5 of
  // them, searched as text, and the cross-check cap 10 of the 60 text pages.
  std::vector<FixturePage> pages(110, FixturePage{.width = 72, .height = 72, .texts = {{.text = "x", .x = 4, .y = 30}}});
  const std::filesystem::path many = dir.write("many.pdf", testing::make_pdf(pages));
  Json ocr_pages = Json::array();
  // Pages 0 to 54 are the ones marked for OCR.
  for (int p = 0; p < 55; ++p) ocr_pages.push_back(p);
  auto run = [&](bool override_cap) -> std::pair<Json, Json> {
    ::testing::internal::CaptureStderr();
    auto found = call("detect_pii", {{"path", many.string()},
                                     {"keywords", Json::array()},
                                     {"caseInsensitive", true},
                                     {"ocrPagesPending", ocr_pages},
                                     {"overrideCap", override_cap}});
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.ok_value.has_value()) << dump_json(found.err_value.value_or(Json()));
    // A failed call returns an empty pair, so the comparison fails instead of reading a missing
    // reply.
    if (!found.ok_value) return {};
    return {(*found.ok_value)["ocr_pages_remaining"], (*found.ok_value)["crosscheck_pages_remaining"]};
  };
  // With the caps in force, OCR stops before page 50 and the cross-check stops before page 100,
  // leaving these lists.
  const std::pair<Json, Json> capped = {Json::array({50, 51, 52, 53, 54}),
                                        Json::array({100, 101, 102, 103, 104, 105, 106, 107, 108, 109})};
  const std::pair<Json, Json> lifted = {Json::array(), Json::array()};
  EXPECT_EQ(run(false), capped);
  EXPECT_EQ(run(true), lifted);
  EXPECT_EQ(run(false), lifted) << "a later run of the document keeps the caps lifted";
  // Opening any document, here the one-page one, drops the lifted caps for the next run.
  auto opened = call("open_pdf", {{"path", pdf.string()}, {"scale", 1}});
  ASSERT_TRUE(opened.ok_value.has_value());
  EXPECT_EQ(run(false), capped) << "another document was opened";
}

TEST_F(DispatcherTest, RendersPagesAndPassesRendererFailuresOn) {
  // The extra key is ignored. The 306 pixels come from 612 points × 0.5, and page_number counts
  // from 1.
  auto reply = call("render_page", {{"path", pdf.string()}, {"pageIndex", 0}, {"scale", 0.5}, {"extra", true}});
  ASSERT_TRUE(reply.ok_value.has_value());
  EXPECT_EQ((*reply.ok_value)["px_width"], 306);
  EXPECT_EQ((*reply.ok_value)["page_number"], 1);
  EXPECT_TRUE((*reply.ok_value)["png_data_url"].get<std::string>().starts_with("data:image/png;base64,"));
  // A negative page reaches the renderer, which reports it.
  EXPECT_FALSE(
      error_of("render_page", {{"path", pdf.string()}, {"pageIndex", -1}, {"scale", 1}}).starts_with("invalid args"));
}

TEST_F(DispatcherTest, TaskCommandsRunOnTheTaskExecutor) {
  auto text = call("get_page_text", {{"path", pdf.string()}, {"pageIndex", 0}, {"ocrPagesPending", Json::array()}});
  ASSERT_TRUE(text.ok_value.has_value());
  EXPECT_EQ((*text.ok_value)["joined"], "a@b.org");
  ::testing::internal::CaptureStderr();
  auto found = call("detect_pii", {{"path", pdf.string()},
                                   {"keywords", Json::array()},
                                   {"caseInsensitive", true},
                                   {"ocrPagesPending", Json::array()},
                                   {"overrideCap", false}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok_value.has_value()) << dump_json(*found.err_value);
  EXPECT_EQ((*found.ok_value)["detections"].size(), 1u);
  EXPECT_EQ(platform.progress.size(), 1u);  // the one cross-check page
  // Both commands ran as one job each on the task executor and none on the serial one.
  EXPECT_EQ(tasks.jobs, 2);
  EXPECT_EQ(serial.jobs, 0);
}

TEST_F(DispatcherTest, APoisonedLockFailsExactlyTheCommandsThatTakeIt) {
  // Poisoning the shared PDF lock makes every command that takes it reply with this message.
  // Commands that do not take it still succeed below.
  state.pdfium.poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  // Points the fixture commands at the test document, so that they reach the lock.
  setenv("QUORVANE_FIXTURE_PDF", pdf.c_str(), 1);
  EXPECT_EQ(error_of("render_page", {{"path", pdf.string()}, {"pageIndex", 0}, {"scale", 1}}), poisoned);
  EXPECT_EQ(error_of("get_page_text", {{"path", pdf.string()}, {"pageIndex", 0}, {"ocrPagesPending", Json::array()}}),
            poisoned);
  EXPECT_EQ(error_of("detect_pii", {{"path", pdf.string()},
                                    {"keywords", Json::array()},
                                    {"caseInsensitive", true},
                                    {"ocrPagesPending", Json::array()},
                                    {"overrideCap", false}}),
            poisoned);
  EXPECT_EQ(error_of("load_test_pdf", Json::object()), poisoned);
  EXPECT_EQ(error_of("apply_redactions", {{"inputPath", pdf.string()},
                                          {"outputPath", (dir.path() / "o.pdf").string()},
                                          {"detections", Json::array()},
                                          {"ocrPagesPending", Json::array()}}),
            poisoned);
  // open_pdf fails with its tagged error, so the interface can tell the kinds apart.
  auto opened = call("open_pdf", {{"path", pdf.string()}, {"scale", 1}});
  ASSERT_TRUE(opened.err_value.has_value());
  // open_pdf replies with a kind and data object instead of a bare string.
  EXPECT_EQ(dump_json(*opened.err_value), "{\"kind\":\"message\",\"data\":\"" + poisoned + "\"}");
  EXPECT_EQ(error_of("render_test_page", {{"pageIndex", 0}, {"scale", 1}}), poisoned);
  unsetenv("QUORVANE_FIXTURE_PDF");

  EXPECT_EQ((*call("get_build_info").ok_value)["version"], "0.1.6");
  EXPECT_TRUE(call("ocr_cancel").ok_value->is_null());
  auto saved = dir.write("out.pdf", "x");
  // out.pdf has no warning name yet, so it is renamed to out.UNREDACTED.pdf, which
  // discard_redacted then trashes: one trashed path.
  EXPECT_EQ(*call("save_anyway", {{"savedPath", saved.string()}}).ok_value,
            (dir.path() / "out.UNREDACTED.pdf").string());
  EXPECT_TRUE(
      call("discard_redacted", {{"savedPath", (dir.path() / "out.UNREDACTED.pdf").string()}}).ok_value->is_null());
  EXPECT_EQ(platform.trashed.size(), 1u);
}

TEST_F(DispatcherTest, SaveAnywayRenamesToTheWarningName) {
  struct Case {
    const char* name;
    const char* target;
  };
  // The extension matches in any case and is written as .pdf, a name without one gains
  // .UNREDACTED.pdf, a name already warning in any case is kept as is, and non-ASCII letters pass
  // through.
  const Case cases[] = {
      {"Report.PDF", "Report.UNREDACTED.pdf"},   {"scan", "scan.UNREDACTED.pdf"},
      {"a.Unredacted.PDF", "a.Unredacted.PDF"},  {"tax.pdf", "tax.UNREDACTED.pdf"},
      {"Ünïcode.pdf", "Ünïcode.UNREDACTED.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = dir.write(c.name, "bytes");
    auto reply = call("save_anyway", {{"savedPath", saved.string()}});
    ASSERT_TRUE(reply.ok_value.has_value()) << dump_json(*reply.err_value);
    EXPECT_EQ(*reply.ok_value, (dir.path() / c.target).string());
    EXPECT_EQ(testing::read_file(dir.path() / c.target), "bytes");
    // Only a real rename removes the source. An unchanged name leaves the file in place.
    if (std::string(c.name) != c.target) {
      EXPECT_FALSE(std::filesystem::exists(saved));
    }
  }
  const std::string gone = (dir.path() / "gone.pdf").string();
  // A missing source gets this message instead of an error from the file system.
  EXPECT_EQ(error_of("save_anyway", {{"savedPath", gone}}),
            "Couldn't rename \u2014 the file isn't there anymore: " + gone);
}

TEST_F(DispatcherTest, DiscardMovesToTheTrashAndAcceptsAVanishedFile) {
  // A file that is already gone counts as discarded: null, and nothing is trashed.
  EXPECT_TRUE(call("discard_redacted", {{"savedPath", (dir.path() / "never.pdf").string()}}).ok_value->is_null());
  EXPECT_TRUE(platform.trashed.empty());
  auto saved = dir.write("out.pdf", "x");
  platform.trash_failure = "Trashing on system internal mounts is not supported";
  // When trashing fails, the reply names the file and the platform's reason and tells the user how
  // to discard it, and the file stays on disk.
  EXPECT_EQ(error_of("discard_redacted", {{"savedPath", saved.string()}}),
            "Couldn't move " + saved.string() +
                " to Trash: Trashing on system internal mounts is not supported. You can drag it to the Trash "
                "yourself if you want to discard it.");
  EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(DispatcherTest, SmallCommands) {
  // Cancelling twice is accepted, and the flag stays set until a detection run clears it.
  EXPECT_TRUE(call("ocr_cancel").ok_value->is_null());
  EXPECT_TRUE(call("ocr_cancel").ok_value->is_null());
  EXPECT_TRUE(state.ocr_cancel_flag->load());

  auto first = call("get_build_info");
  // The build info is the same on every call, with version before build_unix_ts in the output.
  EXPECT_EQ(*first.ok_value, *call("get_build_info").ok_value);
  EXPECT_EQ(dump_json(*first.ok_value).rfind("{\"version\":\"0.1.6\",\"build_unix_ts\":", 0), 0u);
  EXPECT_GT((*first.ok_value)["build_unix_ts"].get<std::uint64_t>(), 1700000000u);

  auto link = dir.path() / "link.pdf";
  std::filesystem::create_symlink(pdf, link);
  // A symlink is given, and the reply reports the canonical path of the file it points to.
  setenv("QUORVANE_FIXTURE_PDF", link.c_str(), 1);
  auto info = call("load_test_pdf");
  ASSERT_TRUE(info.ok_value.has_value()) << dump_json(*info.err_value);
  EXPECT_EQ(dump_json(*info.ok_value),
            "{\"path\":" + dump_json(Json(std::filesystem::canonical(pdf).string())) +
                ",\"total_pages\":1,\"page_one_pt_width\":612,\"page_one_pt_height\":792,\"page_one_text_chars\":7,"
                "\"pdfium_version\":\"quorvane-pdfium 0.1.6\"}");
  auto page = call("render_test_page", {{"pageIndex", 0}, {"scale", 0.25}});
  ASSERT_TRUE(page.ok_value.has_value());
  // 612 points × 0.25 = 153 pixels.
  EXPECT_EQ((*page.ok_value)["px_width"], 153);
  unsetenv("QUORVANE_FIXTURE_PDF");
}

// The edges of each argument type: the values just inside reach the command
// body, the values just outside stop in the bridge.
TEST_F(DispatcherTest, ArgumentRangesStopAtTheirBounds) {
  struct Case {
    const char* command;
    Json args;
    bool reaches_body;
  };
  const std::string path = pdf.string();
  auto render = [&](Json page_index, Json scale) {
    return Json{{"path", path}, {"pageIndex", std::move(page_index)}, {"scale", std::move(scale)}};
  };
  auto text = [&](Json pages) { return Json{{"path", path}, {"pageIndex", 0}, {"ocrPagesPending", std::move(pages)}}; };
  // pageIndex is an i32 from -2147483648 to 2147483647, and ocrPagesPending holds u32 values up to
  // 4294967295. Strings, booleans, fractions, arrays and null for a list are stopped, while a
  // scale of 2 or 0.001 reaches the body.
  const Case cases[] = {
      {"render_page", render(-2147483648LL, 1), true},
      {"render_page", render(2147483647, 1), true},
      {"render_page", render(-2147483649LL, 1), false},
      {"render_page", render(2147483648LL, 1), false},
      {"render_page", render("0", 1), false},
      {"render_page", render(true, 1), false},
      {"render_page", render(0, 2), true},
      {"render_page", render(0, 1e-3), true},
      {"render_page", render(0, Json::array()), false},
      {"render_test_page", {{"pageIndex", 2147483648LL}, {"scale", 1}}, false},
      {"get_page_text", text({4294967295LL}), true},
      {"get_page_text", text({0, 4294967296LL}), false},
      {"get_page_text", text({0.5}), false},
      {"get_page_text", text(nullptr), false},
      {"get_page_text", text(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dump_json(c.args));
    CapturedReply reply = call(c.command, c.args);
    // A case counts as stopped only when the error is a string starting with "invalid args ". An
    // error from the command body still counts as reaching it.
    const bool stopped = reply.err_value && reply.err_value->is_string() &&
                         reply.err_value->get<std::string>().starts_with("invalid args ");
    EXPECT_EQ(!stopped, c.reaches_body) << (reply.err_value ? dump_json(*reply.err_value) : "ok");
  }
}

// A missing or null flag is absent, so a fillable form is refused with the
// kind that lets the interface offer flattening; each flag reaches its own
// place in the open flow.
TEST_F(DispatcherTest, OpenPdfPassesTheFormFlagsThrough) {
  testing::TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());  // the flattened copy goes here
  // A single page with an AcroForm field that holds a value, so that open_pdf treats the file as a
  // fillable form.
  const auto form =
      dir.write("form.pdf", testing::make_one_page_pdf(testing::RawPage{
                                .content = "BT /F1 12 Tf 72 700 Td (Application form) Tj ET",
                                .catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
                                .page_entries = "/Annots [8 0 R]",
                                .extra_objects = {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Roe) "
                                                  "/Rect [100 600 300 620] /P 3 0 R >>"}}));
  struct Case {
    Json flags;
    bool opens;
  };
  // Only flattenForm true opens the form. acceptSignedForm alone does not, because this form
  // carries no signature for it to accept.
  const Case cases[] = {
      {Json::object(), false},
      {{{"flattenForm", nullptr}, {"acceptSignedForm", nullptr}}, false},
      {{{"flattenForm", false}}, false},
      {{{"flattenForm", nullptr}, {"acceptSignedForm", true}}, false},
      {{{"flattenForm", true}, {"acceptSignedForm", nullptr}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dump_json(c.flags));
    Json args = c.flags;
    args["path"] = form.string();
    args["scale"] = 0.25;
    CapturedReply reply = call("open_pdf", args);
    if (c.opens) {
      ASSERT_TRUE(reply.ok_value.has_value()) << dump_json(*reply.err_value);
      EXPECT_TRUE((*reply.ok_value)["flattened_path"].is_string());
    } else {
      ASSERT_TRUE(reply.err_value.has_value());
      EXPECT_EQ(dump_json(*reply.err_value), "{\"kind\":\"fillable_form\"}");
    }
  }
}

// A cancel given while no detection runs is cleared by the next run, which
// then recognizes its pages.
TEST_F(DispatcherTest, AStaleCancelNeverStopsTheNextRun) {
  // The cancel is given while no run is active, leaving the flag set for the run that follows.
  EXPECT_TRUE(call("ocr_cancel").ok_value->is_null());
  ::testing::internal::CaptureStderr();
  auto found = call("detect_pii", {{"path", pdf.string()},
                                   {"keywords", Json::array()},
                                   {"caseInsensitive", true},
                                   {"ocrPagesPending", {0}},
                                   {"overrideCap", false}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok_value.has_value()) << dump_json(*found.err_value);
  // The run reports a recall entry for page 0, so it recognized the page instead of stopping, and
  // the flag ends cleared.
  EXPECT_EQ(dump_json((*found.ok_value)["ocr_recall_per_page"]), "[[0,0]]");
  EXPECT_FALSE(state.ocr_cancel_flag->load());
}

TEST_F(DispatcherTest, SaveAnywayThatCannotRenameSaysWhereTheFileStillIs) {
  // The warning name is longer than a file name may be.
  auto saved = dir.write(std::string(245, 'b') + ".pdf", "bytes");
  // The name grows from 249 to 260 bytes, past the usual 255-byte limit for a file name, so the
  // rename fails with ENAMETOOLONG.
  const auto target = dir.path() / (std::string(245, 'b') + ".UNREDACTED.pdf");
  EXPECT_EQ(error_of("save_anyway", {{"savedPath", saved.string()}}),
            "Couldn't rename to " + target.string() + ": " + std::strerror(ENAMETOOLONG) + ". The file is still at " +
                saved.string() + ".");
  // The failed rename leaves the file and its bytes where they were.
  EXPECT_EQ(testing::read_file(saved), "bytes");
}

// Whatever already has a warning name (an earlier kept file, a folder)
// stays as it is; the file takes the next free name.
TEST_F(DispatcherTest, SaveAnywayNeverReplacesWhatHasTheWarningName) {
  dir.write("out.UNREDACTED.pdf", "kept first");
  std::filesystem::create_directory(dir.path() / "out.UNREDACTED (2).pdf");
  auto saved = dir.write("out.pdf", "kept second");
  auto reply = call("save_anyway", {{"savedPath", saved.string()}});
  ASSERT_TRUE(reply.ok_value.has_value()) << dump_json(*reply.err_value);
  // The plain warning name and "(2)" are both taken, one by a file and one by a folder, so
  // numbering goes on to "(3)".
  EXPECT_EQ(*reply.ok_value, (dir.path() / "out.UNREDACTED (3).pdf").string());
  EXPECT_EQ(testing::read_file(dir.path() / "out.UNREDACTED.pdf"), "kept first");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out.UNREDACTED (2).pdf"));
  EXPECT_EQ(testing::read_file(dir.path() / "out.UNREDACTED (3).pdf"), "kept second");
  EXPECT_FALSE(std::filesystem::exists(saved));
}

// The fixture comes from QUORVANE_FIXTURE_PDF whenever it holds valid UTF-8,
// even an empty text; otherwise from the sample fixed at build time.
TEST_F(DispatcherTest, TheFixturePathComesFromTheEnvironment) {
  ScopedEnv fixture("QUORVANE_FIXTURE_PDF", std::nullopt);
  auto sample = call("load_test_pdf");
  // Bytes that are not valid UTF-8 are ignored, so the reply, success or failure, matches the
  // unset case.
  fixture.set("\xff\xfe.pdf");
  auto not_unicode = call("load_test_pdf");
  EXPECT_EQ(dump_json(not_unicode.ok_value.value_or(Json())), dump_json(sample.ok_value.value_or(Json())));
  EXPECT_EQ(dump_json(not_unicode.err_value.value_or(Json())), dump_json(sample.err_value.value_or(Json())));

  fixture.set("");
  auto empty = call("load_test_pdf");
  // An empty value is used as given, so it names no file and the sample is not loaded.
  EXPECT_FALSE(empty.ok_value.has_value()) << "an empty value names no document, not the sample";
  EXPECT_TRUE(call("render_test_page", {{"pageIndex", 0}, {"scale", 1}}).err_value.has_value());
}

// The part of such a path before its NUL byte names a real file, which must
// be neither renamed nor trashed.
TEST_F(DispatcherTest, APathWithANulByteNamesNoFile) {
  auto saved = dir.write("out.pdf", "bytes");
  // Each suffix begins with a NUL: alone, before ".pdf", or before a path part.
  for (const std::string& suffix : {std::string("\0", 1), std::string("\0.pdf", 5), std::string("\0/x", 3)}) {
    const std::string path = saved.string() + suffix;
    SCOPED_TRACE(dump_json(Json(path)));
    EXPECT_EQ(error_of("save_anyway", {{"savedPath", path}}),
              "Couldn't rename \u2014 the file isn't there anymore: " + path);
    // Discarding such a path succeeds as a no-op, the same as a file that is gone.
    EXPECT_TRUE(call("discard_redacted", {{"savedPath", path}}).ok_value->is_null());
  }
  EXPECT_TRUE(platform.trashed.empty());
  EXPECT_EQ(testing::read_file(saved), "bytes");
  // Only doc.pdf and out.pdf remain, so nothing was created, renamed or removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

// Cut at its NUL byte, such a path would name another, real file: the
// document would be opened, read or overwritten in its place.
TEST_F(DispatcherTest, EveryCommandRefusesADocumentPathWithANulByte) {
  const std::string nul_pdf = pdf.string() + std::string("\0.pdf", 5);
  const std::filesystem::path output = dir.path() / "out.pdf";
  const std::string nul_output = output.string() + std::string("\0", 1);
  const auto redaction = [&](const std::string& input, const std::string& output_path) {
    return Json{{"inputPath", input},
                {"outputPath", output_path},
                {"detections", Json::array()},
                {"ocrPagesPending", Json::array()}};
  };
  struct Case {
    const char* command;
    const char* key;
    Json args;
  };
  const Case cases[] = {
      {"open_pdf", "path", {{"path", nul_pdf}, {"scale", 1}}},
      {"render_page", "path", {{"path", nul_pdf}, {"pageIndex", 0}, {"scale", 1}}},
      {"get_page_text", "path", {{"path", nul_pdf}, {"pageIndex", 0}, {"ocrPagesPending", Json::array()}}},
      {"detect_pii",
       "path",
       {{"path", nul_pdf},
        {"keywords", Json::array()},
        {"caseInsensitive", false},
        {"ocrPagesPending", Json::array()},
        {"overrideCap", false}}},
      {"apply_redactions", "inputPath", redaction(nul_pdf, output.string())},
      {"apply_redactions", "outputPath", redaction(pdf.string(), nul_output)},
  };
  const std::string original = testing::read_file(pdf);
  for (const Case& c : cases) {
    // Every document path, input or output, is refused while the arguments are parsed, with the
    // key named. The output therefore never appears and the input stays byte for byte the same.
    EXPECT_EQ(error_of(c.command, c.args), std::string("invalid args `") + c.key + "` for command `" + c.command +
                                               "`: the path holds a NUL byte, which no file name can contain");
  }
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(testing::read_file(pdf), original);
}

}  // namespace
}  // namespace quorvane::app
