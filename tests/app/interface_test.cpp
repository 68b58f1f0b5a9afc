// Whole sessions with the real program under Xvfb, driven as a user would:
// the open and save dialogs answered from the keyboard, buttons and check
// boxes clicked, a word on the page clicked, and the saved files read back
// with pdftotext.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "support/desktop_session.h"
#include "support/desktop_test.h"
#include "support/fixtures.h"
#include "support/redact_fixtures.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each scenario's page. Every line's value is its own text object, so
// removing one removes only that value.
const std::vector<FixtureText> kExpenseReport = {
    {.text = "Expense report", .x = 72, .y = 720, .size = 18},
    {.text = "Contact", .x = 72, .y = 660, .size = 14},
    {.text = "jane.doe@example.com", .x = 160, .y = 660, .size = 14},
    {.text = "Phone", .x = 72, .y = 630, .size = 14},
    {.text = "(415) 555-0142", .x = 160, .y = 630, .size = 14},
    {.text = "Approved by", .x = 72, .y = 600, .size = 14},
    {.text = "Bartholomew", .x = 160, .y = 600, .size = 14},
    {.text = "Quince", .x = 260, .y = 600, .size = 14},
};
// A point inside the drawn word «Quince», in PDF points.
constexpr double kNameX = 280;
constexpr double kNameY = 604;

// The button reading `label` (none of the labels here holds a quote).
std::string button(const std::string& label) { return "//button[normalize-space(.)='" + label + "']"; }

class InterfaceTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!find_program("xdotool") || !find_program("pdftotext")) GTEST_SKIP() << "needs xdotool and pdftotext";
  }

  static WebDriverSession& session() { return *desktop->session; }

  // Kept next to the test for whoever changes the interface to look at.
  static void keep_screenshot(const std::string& name) {
    auto shot = session().screenshot();
    ASSERT_TRUE(shot.has_value()) << shot.error();
    std::ofstream(name, std::ios::binary) << *shot;
  }

  // Opens `pdf` through "Choose PDF…" and the open dialog, typing its path.
  static void open_through_dialog(const std::filesystem::path& pdf) {
    auto answer = answer_dialog(*desktop, "Open PDF", {"key", "ctrl+l", "key", "ctrl+a"}, pdf.string());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto chose = session().click(button("Choose PDF…"));
    ASSERT_TRUE(chose.has_value()) << chose.error();
    EXPECT_EQ(answer->wait(90s), 0) << "the open dialog closed";
    auto opened =
        session().wait_for("const name = document.querySelector('.file-name');"
                           "return name && name.textContent === arguments[0] && !document.querySelector('.veil');",
                           Json::array({pdf.filename().string()}), 90s);
    ASSERT_TRUE(opened.has_value()) << opened.error();
  }

  // Saves through the save button and the save dialog, typing `output`.
  static void save_through_dialog(const std::string& save_label, const std::filesystem::path& output) {
    auto answer = answer_dialog(*desktop, "Save Redacted PDF", {"key", "ctrl+a"}, output.string());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto saved = session().click(button(save_label));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(answer->wait(90s), 0) << "the save dialog closed";
  }

  static void scan() {
    auto scanned = session().click(button("Scan for sensitive info"));
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    wait_for_scan_end();
  }

  static void wait_for_scan_end() {
    auto idle = session().wait_for(
        "const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Scan for sensitive info');"
        "return b && !b.disabled && !document.querySelector('.veil');",
        Json::array(), 120s);
    ASSERT_TRUE(idle.has_value()) << idle.error();
  }

  // The review list as [group label, [matched texts]] in its order.
  static Json review_groups() {
    auto groups = session().execute("return [...document.querySelectorAll('.review-list .group')].map((g) => ["
                                    "  g.querySelector('.group-header .badge').textContent,"
                                    "  [...g.querySelectorAll('.row .matched')].map((m) => m.textContent)]);");
    EXPECT_TRUE(groups.has_value()) << groups.error();
    return groups ? *groups : Json();
  }
};

// First, so its picture shows the window as it starts.
TEST_F(InterfaceTest, StartsEmpty) {
  auto empty = session().execute(
      "return [document.querySelector('.no-doc')?.textContent, document.querySelector('.drop-title')?.textContent];");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, Json::array({"No PDF open.", "Drop a PDF here"}));
  keep_screenshot("quorvane-empty.png");
}

// Open, scan, pick a name on the page, untick one finding, save: the saved
// file holds none of the marked strings and still holds the unticked one.
TEST_F(InterfaceTest, RedactsWhatTheUserMarksAndKeepsWhatTheyUntick) {
  const std::filesystem::path folder = desktop->dir.path() / "expenses";
  std::filesystem::create_directories(folder / "out");
  const std::filesystem::path pdf = folder / "report.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}});
  open_through_dialog(pdf);

  scan();
  EXPECT_EQ(review_groups(), Json::parse(R"([["email", ["jane.doe@example.com"]], ["phone", ["(415) 555-0142"]]])"));

  // A click on the name adds it to the keywords and scans again.
  auto at = session().execute(
      "const r = document.querySelector('.page-box').getBoundingClientRect();"
      "return [Math.round(r.left + r.width * arguments[0]), Math.round(r.top + r.height * arguments[1])];",
      Json::array({kNameX / 612.0, 1.0 - kNameY / 792.0}));
  ASSERT_TRUE(at.has_value()) << at.error();
  auto picked = session().click_at((*at)[0].get<int>(), (*at)[1].get<int>());
  ASSERT_TRUE(picked.has_value()) << picked.error();
  auto keyword = session().wait_for("return document.querySelector('textarea.keywords').value || null;");
  ASSERT_TRUE(keyword.has_value()) << keyword.error();
  EXPECT_EQ(*keyword, "Quince");
  auto rescanned = session().wait_for("return document.querySelectorAll('.review-list .group').length === 3;");
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error();
  wait_for_scan_end();
  EXPECT_EQ(review_groups(), Json::parse(R"([["email", ["jane.doe@example.com"]], ["phone", ["(415) 555-0142"]],
                                             ["keyword: Quince", ["Quince"]]])"));
  auto overlays = session().execute("return document.querySelectorAll('.page-box .overlay').length;");
  ASSERT_TRUE(overlays.has_value()) << overlays.error();
  EXPECT_EQ(*overlays, 3) << "every marked finding is boxed on the page";
  keep_screenshot("quorvane-findings.png");

  auto unticked =
      session().click("//label[contains(@class,'row')][span[@class='matched' and text()='(415) 555-0142']]/input");
  ASSERT_TRUE(unticked.has_value()) << unticked.error();

  const std::filesystem::path output = folder / "out" / "report-redacted.pdf";
  save_through_dialog("Save the redacted PDF (2 marked)", output);
  auto clear =
      session().wait_for("return document.querySelector('.all-clear-line')?.textContent;", Json::array(), 180s);
  ASSERT_TRUE(clear.has_value()) << clear.error();
  EXPECT_EQ(*clear, "All clear. We double-checked report-redacted.pdf — the text you marked is gone.");
  keep_screenshot("quorvane-all-clear.png");

  const std::string text = pdftotext(output);
  EXPECT_EQ(text.find("jane.doe@example.com"), std::string::npos) << text;
  EXPECT_EQ(text.find("Quince"), std::string::npos) << text;
  EXPECT_NE(text.find("(415) 555-0142"), std::string::npos) << text;
  EXPECT_NE(text.find("Expense report"), std::string::npos) << text;
  EXPECT_NE(pdftotext(pdf).find("Quince"), std::string::npos) << "the original is untouched";
}

// An address the page still reads after its glyphs are cut (a marked span
// whose ActualText repeats the line) takes the page's only text object with
// it: the check on how much text disappeared stops the save, and the typed
// phrase keeps the file under a warning name.
TEST_F(InterfaceTest, WarnsWhenFarMoreTextWasRemovedAndKeepsTheFileOnlyWhenConfirmed) {
  const std::filesystem::path folder = desktop->dir.path() / "members";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "note.pdf";
  const std::string line = "Member Jane Roe \\(jroe@example.net\\) joined in the spring and has paid every "
                           "invoice on time since then.";
  std::ofstream(pdf, std::ios::binary) << make_pdf(
      {FixturePage{.extra_content = "/Span << /ActualText (" + line + ") >> BDC BT /F1 10 Tf 40 700 Td (" + line +
                                    ") Tj ET EMC\n"}});
  open_through_dialog(pdf);
  scan();
  EXPECT_EQ(review_groups(), Json::parse(R"([["email", ["jroe@example.net"]]])"));

  const std::filesystem::path output = folder / "note-redacted.pdf";
  save_through_dialog("Save the redacted PDF (1 marked)", output);
  auto headline = session().wait_for("return document.querySelector('.leak-panel .leak-headline')?.textContent;",
                                     Json::array(), 180s);
  ASSERT_TRUE(headline.has_value()) << headline.error();
  EXPECT_EQ(*headline, "The saved file may be unusable — much more text was removed than you asked for.");
  keep_screenshot("quorvane-leak.png");

  const std::string keep_button = button("Save anyway");
  const std::string enabled = "return !document.evaluate(arguments[0], document, null, "
                              "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.disabled;";
  auto before = session().execute(enabled, Json::array({keep_button}));
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_EQ(*before, false) << "nothing typed yet";
  auto typed = session().type_into("//input[@placeholder='save anyway']", "Save Anyway ");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  auto after = session().wait_for(enabled, Json::array({keep_button}), 10s);
  ASSERT_TRUE(after.has_value()) << after.error();

  auto kept = session().click(keep_button);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  auto notice = session().wait_for("return document.querySelector('.notice')?.textContent;");
  ASSERT_TRUE(notice.has_value()) << notice.error();
  EXPECT_EQ(*notice, "Renamed to note-redacted.UNREDACTED.pdf so it's harder to share by accident.");
  EXPECT_TRUE(std::filesystem::exists(folder / "note-redacted.UNREDACTED.pdf"));
  EXPECT_FALSE(std::filesystem::exists(output));
  auto panel = session().execute("return document.querySelector('.leak-panel') === null;");
  ASSERT_TRUE(panel.has_value()) << panel.error();
  EXPECT_EQ(*panel, true) << "the leak panel closed";
}

}  // namespace
}  // namespace quorvane::testing
