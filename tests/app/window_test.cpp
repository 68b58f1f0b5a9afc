// The real program under Xvfb, driven through WebKitWebDriver: the window,
// the served page and its policy, the command bridge and the progress event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "support/desktop_session.h"
#include "support/desktop_test.h"
#include "support/fixtures.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Posts one message to the command bridge and settles with what the page got.
constexpr const char* kPostHelper = R"(
  const post = (message) => window.webkit.messageHandlers.quorvane.postMessage(message).then(
      (value) => ({ resolved: value }),
      (reason) => ({ rejected: String(reason && reason.message !== undefined ? reason.message : reason) }));
)";

class WindowTest : public DesktopTest {
 protected:
  // Runs the script with the session's asynchronous execute, so the script must call its last
  // argument to settle. A failed call is recorded with EXPECT rather than ASSERT so a value can
  // still be returned; the null Json it then yields makes the caller's later field checks fail
  // instead of crashing.
  static Json run_async(const std::string& script) {
    auto result = desktop->session->execute_async(script);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : Json();
  }

  // Unwraps what kPostHelper settled with: the bridge resolves with a JSON string, parsed here
  // with exceptions off. For example, {"resolved": "{\"ok\":null}"} gives {"ok":null}. A rejection
  // or a non-string value gives null Json, and unparsable text gives the library's discarded
  // value; neither equals an expected envelope.
  static Json reply_envelope(const Json& settled) {
    EXPECT_TRUE(settled.contains("resolved")) << settled.dump();
    if (!settled.contains("resolved") || !settled["resolved"].is_string()) return Json();
    return Json::parse(settled["resolved"].get<std::string>(), nullptr, false);
  }
};

// First, so the picture shows the interface as it starts.
TEST_F(WindowTest, ShowsTheInterfaceInTheWholeWindow) {
  auto shot = desktop->session->screenshot();
  ASSERT_TRUE(shot.has_value()) << shot.error();
  const std::string& png = *shot;
  // A PNG's width and height sit at bytes 16–23, after the 8-byte signature and the IHDR chunk's
  // length and type, so at least 24 bytes must be present before reading them.
  ASSERT_GT(png.size(), 24u);
  // The PNG signature's first byte is not ASCII; bytes 1 to 3 spell "PNG".
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Reads a big-endian 32-bit value; for example, bytes 00 00 04 4C give 1100.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // The screenshot's size matching the window's 1100 by 900 shows the page fills the whole window
  // rather than a part of it.
  EXPECT_EQ(be32(16), 1100u);
  EXPECT_EQ(be32(20), 900u);
  // Children under #app show the interface script actually ran, not just that the page loaded.
  auto rendered = desktop->session->execute("return document.getElementById('app').childElementCount;");
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_GT(rendered->get<int>(), 0) << "the interface rendered into the page";
  // Kept next to the test for whoever changes the window to look at.
  std::ofstream("quorvane-window.png", std::ios::binary) << png;
}

TEST_F(WindowTest, OpensAtItsSizeAndCannotBeMadeSmallerThanTheMinimum) {
  auto rect = desktop->session->command("GET", "/window/rect");
  ASSERT_TRUE(rect.has_value()) << rect.error();
  EXPECT_EQ((*rect)["width"], 1100);
  EXPECT_EQ((*rect)["height"], 900);

  // Asking for 400 by 300 must be clamped to at least the 720 by 480 minimum.
  auto shrunk = desktop->session->command("POST", "/window/rect", Json{{"width", 400}, {"height", 300}});
  ASSERT_TRUE(shrunk.has_value()) << shrunk.error();
  EXPECT_GE((*shrunk)["width"].get<int>(), 720);
  EXPECT_GE((*shrunk)["height"].get<int>(), 480);
  // Puts the window back to its starting size because the following tests share this window; the
  // reply is not checked.
  desktop->session->command("POST", "/window/rect", Json{{"width", 1100}, {"height", 900}});
}

// The script tries an inline script (blocked), an inline style (allowed by 'unsafe-inline', so the
// probe is 37 pixels wide), a data: image (a one-pixel PNG, so naturalWidth 1) and a remote image
// (blocked). It also fetches a served file and a missing one for their headers. The 100 ms delay
// gives securitypolicyviolation events time to arrive.
TEST_F(WindowTest, ServesThePageUnderItsContentSecurityPolicy) {
  Json result = run_async(R"(
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineScriptRan = true;';
    document.head.appendChild(inline);
    const probe = document.createElement('div');
    probe.setAttribute('style', 'width: 37px; position: absolute');
    document.body.appendChild(probe);
    const image = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve('blocked');
      img.src = src;
    });
    const status = (path) => fetch(path).then((r) => [r.status, r.headers.get('content-security-policy'),
                                                      r.headers.get('x-content-type-options'),
                                                      r.headers.get('content-type')],
                                              (e) => 'fetch failed: ' + e);
    Promise.all([
      image('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='),
      image('http://127.0.0.1:9/remote.png'),
      status('/index.html'),
      status('/no-such-file.js'),
    ]).then(([dataImage, remoteImage, page, missing]) => setTimeout(() => done({
      inlineScriptRan: window.inlineScriptRan === true,
      inlineStyleWidth: probe.getBoundingClientRect().width,
      styleSheets: [...document.styleSheets].filter((s) => s.href && s.href.startsWith('app://localhost/assets/'))
                                             .map((s) => s.cssRules.length > 0),
      dataImage, remoteImage, page, missing, violations,
    }), 100));
  )");
  EXPECT_FALSE(result["inlineScriptRan"]) << result.dump();
  EXPECT_EQ(result["inlineStyleWidth"], 37);
  EXPECT_EQ(result["styleSheets"], Json::array({true})) << "the embedded style sheet loads and applies";
  EXPECT_EQ(result["dataImage"], 1);
  EXPECT_EQ(result["remoteImage"], "blocked");
  EXPECT_EQ(result["page"], Json::array({200,
                                         "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                         "script-src 'self'; connect-src 'self'",
                                         "nosniff", "text/html"}));
  // Only the status is checked for the missing file; its headers are not compared.
  EXPECT_EQ(result["missing"][0], 404);
  // The violation list must name both the blocked inline script and the blocked remote image.
  EXPECT_NE(result["violations"].dump().find("script-src"), std::string::npos) << result.dump();
  EXPECT_NE(result["violations"].dump().find("img-src"), std::string::npos) << result.dump();
}

TEST_F(WindowTest, RefusesNavigationAwayAndPageDialogs) {
  // A refused confirm returns false, and alert returns undefined without blocking, so the script
  // returns instead of hanging on a dialog.
  auto dialogs = desktop->session->execute("return [window.confirm('Discard?'), window.alert('Hello') === undefined];");
  ASSERT_TRUE(dialogs.has_value()) << dialogs.error();
  EXPECT_EQ(*dialogs, Json::array({false, true}));

  // The navigation is deferred with setTimeout so this execute returns before the page would
  // leave; one second later the location must still be the start page.
  ASSERT_TRUE(desktop->session->execute("setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 0); return 0;"));
  std::this_thread::sleep_for(1s);
  auto url = desktop->session->execute("return location.href;");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, kStartPage);
}

// Five messages settle together: build info with and without args (args may be omitted), a
// fractional pageIndex, an unknown command and text that is not JSON.
TEST_F(WindowTest, AnswersCommandsThroughTheBridge) {
  Json results = run_async(std::string(kPostHelper) + R"(
    const done = arguments[arguments.length - 1];
    Promise.all([
      post(JSON.stringify({ cmd: 'get_build_info', args: {} })),
      post(JSON.stringify({ cmd: 'get_build_info' })),
      post(JSON.stringify({ cmd: 'render_test_page', args: { pageIndex: 1.5, scale: 1 } })),
      post(JSON.stringify({ cmd: 'no_such_command', args: {} })),
      post('not json'),
    ]).then(done);
  )");
  ASSERT_EQ(results.size(), 5u) << results.dump();
  for (int i : {0, 1}) {
    Json build = reply_envelope(results[i]);
    EXPECT_EQ(build["ok"]["version"], "0.1.6") << results[i].dump();
    EXPECT_TRUE(build["ok"]["build_unix_ts"].is_number_unsigned()) << results[i].dump();
  }
  // An argument error still resolves, with an err naming the argument and the command, whereas an
  // unknown command or unparsable message rejects the promise.
  Json argument_error = reply_envelope(results[2]);
  ASSERT_TRUE(argument_error["err"].is_string()) << results[2].dump();
  EXPECT_NE(argument_error["err"].get<std::string>().find("pageIndex"), std::string::npos);
  EXPECT_NE(argument_error["err"].get<std::string>().find("render_test_page"), std::string::npos);
  ASSERT_TRUE(results[3].contains("rejected")) << results[3].dump();
  EXPECT_NE(results[3]["rejected"].get<std::string>().find("no_such_command"), std::string::npos);
  EXPECT_TRUE(results[4].contains("rejected")) << results[4].dump();
}

// A file dragged from another window reaches the page as the window's own
// events only: enter, over, then drop with the path, no leave in between
// (GTK's leave just before the drop is held back), and no DOM drag event.
TEST_F(WindowTest, DeliversDraggedFilesAsItsOwnEvents) {
  auto xdotool = find_program("xdotool");
  if (!xdotool) GTEST_SKIP() << "needs xdotool";
  const std::filesystem::path pdf = desktop->dir.write("dragged.pdf", make_pdf({FixturePage{}}));
  // Listeners are installed before the drag starts: the window's own quorvane:drag-* events are
  // logged with their paths. Capturing DOM drag listeners are counted on the document, so any DOM
  // drag event that got through would be seen.
  ASSERT_TRUE(desktop->session->execute(R"(
    window.dragLog = [];
    for (const kind of ['enter', 'over', 'leave', 'drop']) {
      window.addEventListener('quorvane:drag-' + kind, (e) => window.dragLog.push([kind, e.detail.paths]));
    }
    window.domDragEvents = 0;
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
      document.addEventListener(type, () => { window.domDragEvents++; }, true);
    }
    return 0;
  )"));
  // The drag source runs on the same X display as the window under test, under X11.
  const std::string display = desktop->display_variable();
  auto source = ChildProcess::start({.argv = {QUORVANE_DRAG_SOURCE, "1150", "100", pdf.string()},
                                     .environment = {display, "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"},
                                     .log = desktop->dir.path() / "drag_source.log"});
  ASSERT_TRUE(source.has_value()) << source.error();
  // The drag starts only once the source's window is on the screen, however
  // long a loaded machine takes to show it.
  auto shown = run_program({.argv = {xdotool->string(), "search", "--sync", "--onlyvisible", "--name", "drag source"},
                            .environment = {display}},
                           60s);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_EQ(shown->exit_status, 0) << shown->standard_error;
  // A short pause after the source window is visible before the pointer starts moving.
  std::this_thread::sleep_for(300ms);
  // Presses at 1200,150, nudges to 1190,160 to begin the drag, then moves through 900,300 and
  // 600,400 to 610,410 before releasing. The sleeps give each step time to be delivered as
  // separate motion events.
  auto dragged = run_program(
      {.argv =
           {xdotool->string(), "mousemove", "1200", "150",   "sleep", "0.3",       "mousedown", "1",   "sleep", "0.2",
            "mousemove",       "1190",      "160",  "sleep", "0.2",   "mousemove", "900",       "300", "sleep", "0.3",
            "mousemove",       "600",       "400",  "sleep", "0.3",   "mousemove", "610",       "410", "sleep", "0.5",
            "mouseup",         "1"},
       .environment = {display}},
      30s);
  ASSERT_TRUE(dragged.has_value()) << dragged.error();
  ASSERT_EQ(dragged->exit_status, 0) << dragged->standard_error;
  // Waits for the page to receive the drop events before reading the log.
  std::this_thread::sleep_for(1s);

  auto seen = desktop->session->execute("return [window.dragLog, window.domDragEvents, location.href];");
  ASSERT_TRUE(seen.has_value()) << seen.error();
  const Json& log = (*seen)[0];
  ASSERT_GE(log.size(), 2u) << seen->dump();
  EXPECT_EQ(log.front(), Json::array({"enter", {pdf.string()}})) << seen->dump();
  EXPECT_EQ(log.back(), Json::array({"drop", {pdf.string()}})) << seen->dump();
  // Every entry between the first and the last must be "over", so a leave anywhere in between
  // fails the test.
  for (std::size_t i = 1; i + 1 < log.size(); ++i) EXPECT_EQ(log[i][0], "over") << seen->dump();
  EXPECT_EQ((*seen)[1], 0) << "no DOM drag events reach the page";
  // The drop must not have navigated the page to the dropped file.
  EXPECT_EQ((*seen)[2], kStartPage);
}

// The two file dialogs the page may open: cancelled, the open dialog gives
// null; accepted, the save dialog gives its suggested name in its folder.
TEST_F(WindowTest, AnswersTheFileDialogs) {
  if (!find_program("xdotool")) GTEST_SKIP() << "needs xdotool";
  struct Case {
    const char* command;
    Json args;
    const char* title;
    const char* key;
    Json expected;
  };
  const std::string suggested = (desktop->dir.path() / "report.redacted.pdf").string();
  // The open dialog is cancelled with Escape and must answer ok null; the save dialog is accepted
  // with Return and must answer its suggested path unchanged.
  for (const Case& c : {
           Case{"dialog_open", {{"multiple", false}, {"directory", false}}, "Open PDF", "Escape", nullptr},
           Case{"dialog_save", {{"defaultPath", suggested}}, "Save Redacted PDF", "Return", suggested},
       }) {
    // The helper that presses the key is started before the command is posted, so it is already
    // waiting when the dialog appears; its exit status is checked only after the reply has come
    // back.
    auto answer = answer_dialog(*desktop, c.title, {"key", c.key});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto result = desktop->session->execute_async(std::string(kPostHelper) + R"(
      const done = arguments[arguments.length - 1];
      post(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(done);
    )",
                                                  Json::array({c.command, c.args}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(answer->wait(60s), 0) << c.command;
    EXPECT_EQ(reply_envelope(*result), (Json{{"ok", c.expected}})) << c.command << ": " << result->dump();
  }
}

// Both pages are listed as pending OCR, so detect_pii must emit one progress event per page.
TEST_F(WindowTest, DeliversOcrProgressEventsInOrder) {
  const std::filesystem::path pdf =
      desktop->dir.write("scan.pdf", make_pdf({FixturePage{.texts = {{.text = "Call 555-123-4567", .size = 24}}},
                                               FixturePage{.texts = {{.text = "Mail a@b.org", .size = 24}}}}));
  Json args = {{"path", pdf.string()},
               {"keywords", Json::array()},
               {"caseInsensitive", true},
               {"ocrPagesPending", {0, 1}},
               {"overrideCap", false}};
  // The listener is added before posting so no event is missed, and the 200 ms wait after the
  // reply lets events still queued behind it arrive.
  auto result = desktop->session->execute_async(std::string(kPostHelper) + R"(
    const done = arguments[arguments.length - 1];
    const events = [];
    window.addEventListener('ocr:progress', (e) => events.push(e.detail));
    post(JSON.stringify({ cmd: 'detect_pii', args: arguments[0] }))
        .then((reply) => setTimeout(() => done({ reply, events }), 200));
  )",
                                                Json::array({args}));
  ASSERT_TRUE(result.has_value()) << result.error();
  Json detected = reply_envelope((*result)["reply"]);
  ASSERT_TRUE(detected.contains("ok")) << result->dump();
  const Json& events = (*result)["events"];
  ASSERT_EQ(events.size(), 2u) << result->dump();
  std::uint64_t last_elapsed = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Pages in the events count from 1 while the pending indexes count from 0, so page i+1 is
    // expected at position i; elapsed_ms must never decrease from one event to the next, starting
    // from 0.
    EXPECT_EQ(events[i]["page"], i + 1) << events.dump();
    EXPECT_EQ(events[i]["total"], 2) << events.dump();
    EXPECT_GE(events[i]["elapsed_ms"].get<std::uint64_t>(), last_elapsed);
    last_elapsed = events[i]["elapsed_ms"].get<std::uint64_t>();
  }
}

}  // namespace
}  // namespace quorvane::testing
