// Whole sessions with the real program under Xvfb, driven as a user would:
// the open and save dialogs answered from the keyboard, buttons and check
// boxes clicked, a word on the page clicked, and the saved files read back
// with pdftotext.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

#include "support/desktop_session.h"
#include "support/desktop_test.h"
#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/leak_fixtures.h"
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

// A word of a page as a reader shows it: `pdftotext -bbox` places words on
// the page as displayed (turned by its /Rotate, from its visible box's top
// left corner), in points.
struct ShownWord {
  std::string text;
  double left, top, right, bottom;
};
struct ShownPage {
  double width = 0, height = 0;
  std::vector<ShownWord> words;
  const ShownWord* find(const std::string& text) const {
    for (const ShownWord& w : words) {
      if (w.text == text) return &w;
    }
    return nullptr;
  }
};

// Page `page` (from 1) of `pdf` as pdftotext shows it. Its words are placed
// on the page as shown, but the size it gives is the unturned one, so a page
// turned by a quarter turn (`rotate` 90 or 270) has its sides swapped here.
ShownPage shown_page(const std::filesystem::path& pdf, int page, int rotate) {
  const std::string n = std::to_string(page);
  const std::string html = run_command("pdftotext -bbox -f " + n + " -l " + n + " " + quoted(pdf) + " - 2>/dev/null");
  ShownPage shown;
  std::smatch m;
  if (std::regex_search(html, m, std::regex(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re"))) {
    shown.width = std::stod(m[1]);
    shown.height = std::stod(m[2]);
    if (rotate % 180 != 0) std::swap(shown.width, shown.height);
  }
  const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    const std::smatch& w = *it;
    shown.words.push_back({w[5], std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4])});
  }
  return shown;
}

// A note whose only address, once its glyphs are cut, takes the page's only
// text object with it (a marked span whose ActualText repeats the line): the
// save reports far more text removed than marked.
std::filesystem::path write_note_that_leaks(const std::filesystem::path& pdf) {
  const std::string line = "Member Jane Roe \\(jroe@example.net\\) joined in the spring and has paid every "
                           "invoice on time since then.";
  std::ofstream(pdf, std::ios::binary) << make_pdf(
      {FixturePage{.extra_content = "/Span << /ActualText (" + line + ") >> BDC BT /F1 10 Tf 40 700 Td (" + line +
                                    ") Tj ET EMC\n"}});
  return pdf;
}

// Pages enough that saving them (each one read back by OCR) takes a while.
std::vector<FixturePage> long_document(int pages) {
  std::vector<FixturePage> out;
  for (int i = 0; i < pages; ++i) {
    out.push_back(FixturePage{.texts = {{.text = "Page " + std::to_string(i + 1), .x = 72, .y = 720, .size = 14},
                                        {.text = "Mail jane.doe@example.com", .x = 72, .y = 680, .size = 14},
                                        {.text = "Call (415) 555-0142", .x = 72, .y = 650, .size = 14}}});
  }
  return out;
}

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

  // Goes to the next page with the status bar's button and waits until it is shown.
  static void next_page(int shown_number, int page_count) {
    auto next = session().click("//button[@aria-label='Next page']");
    ASSERT_TRUE(next.has_value()) << next.error();
    auto shown =
        session().wait_for("const b = document.querySelector('button[aria-label=\"Next page\"]');"
                           "const img = document.querySelector('.page-box img');"
                           "return document.body.textContent.includes(arguments[0]) && img && img.complete && b &&"
                           "  (b.disabled === (arguments[1] === arguments[2]));",
                           Json::array({"Page " + std::to_string(shown_number) + " of " + std::to_string(page_count),
                                        shown_number, page_count}),
                           60s);
    ASSERT_TRUE(shown.has_value()) << shown.error();
  }

  // Every drawn box, as fractions [left, top, right, bottom] of the page box.
  static Json drawn_boxes() {
    auto boxes = session().execute("const page = document.querySelector('.page-box').getBoundingClientRect();"
                                   "return [...document.querySelectorAll('.page-box .overlay')].map((o) => {"
                                   "  const r = o.getBoundingClientRect();"
                                   "  return [(r.left - page.left) / page.width, (r.top - page.top) / page.height,"
                                   "          (r.right - page.left) / page.width, (r.bottom - page.top) / page.height];"
                                   "});");
    EXPECT_TRUE(boxes.has_value()) << boxes.error();
    return boxes ? *boxes : Json::array();
  }

  // Clicks a shown word in the middle of its first letter (a word's middle
  // may fall between two glyphs): the page is scrolled so that the point is
  // in the window, then the pointer goes there.
  static void click_word(const ShownPage& page, const ShownWord& word) {
    const double fx = (word.left + 0.15 * (word.right - word.left)) / page.width;
    const double fy = (word.top + word.bottom) / 2 / page.height;
    auto at = session().execute(
        "const box = () => document.querySelector('.page-box').getBoundingClientRect();"
        "const y = box().top + box().height * arguments[1];"
        "window.scrollBy(0, y - window.innerHeight / 2);"
        "const r = box();"
        "return [Math.round(r.left + r.width * arguments[0]), Math.round(r.top + r.height * arguments[1])];",
        Json::array({fx, fy}));
    ASSERT_TRUE(at.has_value()) << at.error();
    auto clicked = session().click_at((*at)[0].get<int>(), (*at)[1].get<int>());
    ASSERT_TRUE(clicked.has_value()) << clicked.error();
  }

  // Empties the keyword box, which keeps its text from one document to the next.
  static void clear_keywords() {
    auto cleared =
        session().execute("const box = document.querySelector('textarea.keywords');"
                          "box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); return 0;");
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
  }

  // Moves the pointer to a corner of the window, off the page, without a click.
  static void pointer_away() {
    const Json pointer = {
        {"type", "pointer"},
        {"id", "mouse"},
        {"parameters", {{"pointerType", "mouse"}}},
        {"actions", {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", 2}, {"y", 2}}}}};
    session().command("POST", "/actions", Json{{"actions", {pointer}}});
    session().command("DELETE", "/actions");
  }

  static void open_switches_and_toggle(const std::string& label) {
    auto opened = session().execute("document.querySelector('details.switches').open = true; return 0;");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto toggled = session().click("//label[contains(@class,'switch') and normalize-space(.)='" + label + "']/input");
    ASSERT_TRUE(toggled.has_value()) << toggled.error();
  }

  static std::string text_of(const std::string& selector) {
    auto text =
        session().execute("return document.querySelector(arguments[0])?.textContent ?? null;", Json::array({selector}));
    EXPECT_TRUE(text.has_value()) << text.error();
    return text && text->is_string() ? text->get<std::string>() : std::string();
  }

  // The review list as [group label, [matched texts]] in its order.
  static Json review_groups() {
    auto groups = session().execute("return [...document.querySelectorAll('.review-list .group')].map((g) => ["
                                    "  g.querySelector('.group-header .badge').textContent,"
                                    "  [...g.querySelectorAll('.row .matched')].map((m) => m.textContent)]);");
    EXPECT_TRUE(groups.has_value()) << groups.error();
    return groups ? *groups : Json();
  }

  // Clicks the name «Quince» on the expense report's page.
  static void click_name() {
    auto at = session().execute(
        "const r = document.querySelector('.page-box').getBoundingClientRect();"
        "return [Math.round(r.left + r.width * arguments[0]), Math.round(r.top + r.height * arguments[1])];",
        Json::array({kNameX / 612.0, 1.0 - kNameY / 792.0}));
    ASSERT_TRUE(at.has_value()) << at.error();
    auto picked = session().click_at((*at)[0].get<int>(), (*at)[1].get<int>());
    ASSERT_TRUE(picked.has_value()) << picked.error();
  }

  // The review row of the finding reading `text`.
  static std::string row(const std::string& text) {
    return "//label[contains(@class,'row')][span[@class='matched' and text()='" + text + "']]";
  }

  // Whether the check box of the finding reading `text` is ticked.
  static bool ticked(const std::string& text) {
    auto on = session().execute("return document.evaluate(arguments[0], document, null, "
                                "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.checked;",
                                Json::array({row(text) + "/input"}));
    EXPECT_TRUE(on.has_value()) << on.error();
    return on && on->is_boolean() && on->get<bool>();
  }

  // Presses and releases Escape, with the focus where it is.
  static void press_escape() {
    const Json keys = {{"type", "key"},
                       {"id", "keyboard"},
                       {"actions", {{{"type", "keyDown"}, {"value", "\uE00C"}}, {{"type", "keyUp"}, {"value", "\uE00C"}}}}};
    auto pressed = session().command("POST", "/actions", Json{{"actions", {keys}}});
    ASSERT_TRUE(pressed.has_value()) << pressed.error();
    session().command("DELETE", "/actions");
  }

  // Waits for the leak panel after a save and returns its headline.
  static std::string wait_for_leak_panel() {
    auto headline = session().wait_for("return document.querySelector('.leak-panel .leak-headline')?.textContent;",
                                       Json::array(), 180s);
    EXPECT_TRUE(headline.has_value()) << headline.error();
    return headline && headline->is_string() ? headline->get<std::string>() : std::string();
  }

  static void save_anyway() {
    auto typed = session().type_into("//input[@placeholder='save anyway']", "save anyway");
    ASSERT_TRUE(typed.has_value()) << typed.error();
    auto kept = session().click(button("Save anyway"));
    ASSERT_TRUE(kept.has_value()) << kept.error();
  }

  static void wait_for_result() {
    auto shown = session().wait_for(
        "return document.querySelector('.all-clear-line, .leak-panel, .save-error') !== null &&"
        "  !document.querySelector('.veil');",
        Json::array(), 300s);
    ASSERT_TRUE(shown.has_value()) << shown.error();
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
  click_name();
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
  const std::filesystem::path pdf = write_note_that_leaks(folder / "note.pdf");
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

// One page at each turn and one whose box starts below 0,0 (as page 2 of a
// filled tax form does): every box the page view draws covers its value
// where a reader shows it, and a click on a word picks that word.
TEST_F(InterfaceTest, DrawsEveryBoxOnItsValueAndPicksTheWordClickedOnTurnedAndShiftedPages) {
  const std::vector<std::string> trees = {"Alder", "Birch", "Cedar", "Maple", "Olive"};
  auto lines = [&](std::size_t page, double x, double y) {
    return std::vector<FixtureText>{{.text = "Desk " + trees[page], .x = x, .y = y + 100, .size = 16},
                                    {.text = "Call 212.555.0112 today", .x = x, .y = y, .size = 16},
                                    {.text = "Mail jane.roe@example.com", .x = x, .y = y - 100, .size = 16}};
  };
  std::vector<FixturePage> pages;
  for (int rotate : {0, 90, 180, 270}) pages.push_back(testing::upright_page(rotate, lines(pages.size(), 72, 300)));
  pages.push_back(FixturePage{.texts = lines(4, 72, 40), .page_entries = "/MediaBox [0 -66.45 612 725.55]"});
  const std::filesystem::path folder = desktop->dir.path() / "turns";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "turns.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf(pages);
  open_through_dialog(pdf);
  clear_keywords();
  scan();

  const int count = static_cast<int>(pages.size());
  for (int page = 0; page < count; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    if (page > 0) next_page(page + 1, count);
    const ShownPage shown = shown_page(pdf, page + 1, pages[static_cast<std::size_t>(page)].rotate);
    ASSERT_GT(shown.width, 0);
    const Json boxes = drawn_boxes();
    EXPECT_EQ(boxes.size(), 2u) << boxes.dump();
    for (const std::string value : {"212.555.0112", "jane.roe@example.com"}) {
      const ShownWord* word = shown.find(value);
      ASSERT_NE(word, nullptr) << value;
      const double left = word->left / shown.width, right = word->right / shown.width;
      const double top = word->top / shown.height, bottom = word->bottom / shown.height;
      int on_value = 0;
      for (const Json& b : boxes) {
        const double cx = (b[0].get<double>() + b[2].get<double>()) / 2;
        const double cy = (b[1].get<double>() + b[3].get<double>()) / 2;
        const double wx = (left + right) / 2, wy = (top + bottom) / 2;
        // Each centre lies inside the other box, allowing 1 % of the page.
        const bool box_on_word = left - 0.01 <= cx && cx <= right + 0.01 && top - 0.01 <= cy && cy <= bottom + 0.01;
        const bool word_in_box = b[0].get<double>() - 0.01 <= wx && wx <= b[2].get<double>() + 0.01 &&
                                 b[1].get<double>() - 0.01 <= wy && wy <= b[3].get<double>() + 0.01;
        if (box_on_word && word_in_box) ++on_value;
      }
      EXPECT_EQ(on_value, 1) << value << " at " << left << "," << top << "-" << right << "," << bottom << " boxes "
                             << boxes.dump();
    }

    if (page == 1 || page == 3 || page == 4) {
      keep_screenshot(page == 4 ? "quorvane-shifted-box.png" : "quorvane-turned-" + std::to_string(page * 90) + ".png");
    }

    const ShownWord* tree = shown.find(trees[static_cast<std::size_t>(page)]);
    ASSERT_NE(tree, nullptr);
    click_word(shown, *tree);
    auto picked = session().wait_for("return document.querySelector('textarea.keywords').value.includes(arguments[0]);",
                                     Json::array({tree->text}), 30s);
    EXPECT_TRUE(picked.has_value()) << "the word under the pointer, " << tree->text << ": " << picked.error();
    wait_for_scan_end();
    EXPECT_EQ(drawn_boxes().size(), 3u) << "the picked word is boxed too";
    pointer_away();
  }
  auto keywords = session().execute("return document.querySelector('textarea.keywords').value;");
  ASSERT_TRUE(keywords.has_value()) << keywords.error();
  EXPECT_EQ(*keywords, "Alder\nBirch\nCedar\nMaple\nOlive");
}

// A switch or a keyword changed after a scan: the findings are shown as out
// of date and Save waits for a new scan.
TEST_F(InterfaceTest, MarksTheFindingsOutOfDateAfterASwitchOrKeywordChangeUntilTheNextScan) {
  const std::filesystem::path pdf = desktop->dir.path() / "stale.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}});
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  const std::string save = "Save the redacted PDF (2 marked)";
  const std::string enabled = "return !document.evaluate(arguments[0], document, null, "
                              "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.disabled;";
  auto before = session().execute(enabled, Json::array({button(save)}));
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_EQ(*before, true);

  open_switches_and_toggle("Dates");
  EXPECT_EQ(text_of("p.out-of-date"), "The keywords or switches changed since the last scan, so these results are out "
                                      "of date. Scan again before saving.");
  auto stale = session().execute(enabled, Json::array({button(save)}));
  ASSERT_TRUE(stale.has_value()) << stale.error();
  EXPECT_EQ(*stale, false) << "Save waits for a new scan";
  keep_screenshot("quorvane-out-of-date.png");

  scan();
  EXPECT_EQ(text_of("p.out-of-date"), "");
  auto fresh = session().execute(enabled, Json::array({button(save)}));
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(*fresh, true);

  auto typed = session().type_into("//textarea[contains(@class,'keywords')]", "Quince");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_NE(text_of("p.out-of-date"), "") << "a typed keyword also puts the findings out of date";
  open_switches_and_toggle("Dates");  // back to the default for the tests after this one
}

// The save dialog starts in the folder of the user's file with the proposed
// name, and neither dialog adds a file to the desktop's recently used list.
TEST_F(InterfaceTest, SavesNextToTheOriginalAndLeavesNoRecentlyUsedEntry) {
  const std::filesystem::path folder = desktop->dir.path() / "letters";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "Letter.PDF";
  std::ofstream(pdf, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}});
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  auto answer = answer_dialog(*desktop, "Save Redacted PDF", {"key", "Return"});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto saved = session().click(button("Save the redacted PDF (2 marked)"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(answer->wait(90s), 0) << "the save dialog closed";
  auto clear =
      session().wait_for("return document.querySelector('.all-clear-line')?.textContent;", Json::array(), 180s);
  ASSERT_TRUE(clear.has_value()) << clear.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "Letter-redacted.pdf")) << "saved next to the original";

  // GTK writes the list when it is idle; a moment lets a write that should not happen happen.
  std::this_thread::sleep_for(2s);
  const std::filesystem::path recent = desktop->data_home() / "recently-used.xbel";
  const std::string listed = std::filesystem::exists(recent) ? read_file(recent) : "";
  EXPECT_EQ(listed.find("Letter"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("turns.pdf"), std::string::npos) << listed;
}

// Values that stand only in the file's own texts (a script, the bookmarks, a
// note) are listed in groups of their own, a keyword found nowhere says so,
// and the save takes them all and counts what went from each place.
TEST_F(InterfaceTest, ListsAndRemovesWhatOnlyTheFilesOwnTextsHold) {
  const std::filesystem::path folder = desktop->dir.path() / "refunds";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "refunds.pdf";
  std::ofstream(pdf, std::ios::binary) << values_outside_the_page_pdf();
  open_through_dialog(pdf);
  auto typed = session().execute("const box = document.querySelector('textarea.keywords');"
                                 "box.value = 'Okonkwo-Lindqvist\\nBerkshire';"
                                 "box.dispatchEvent(new Event('input', { bubbles: true })); return 0;");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  scan();
  EXPECT_EQ(review_groups(), Json::parse(R"([["In the bookmarks", ["6495-3091-6528-8923", "Okonkwo-Lindqvist"]],
                                             ["In notes", ["(212) 555-0135"]], ["In scripts", ["001-43-9286"]]])"));
  EXPECT_EQ(text_of(".keyword-missing"), "Berkshire — not found in this document");
  keep_screenshot("quorvane-file-texts-review.png");

  const std::filesystem::path output = folder / "refunds-redacted.pdf";
  save_through_dialog("Save the redacted PDF (4 marked)", output);
  auto clear =
      session().wait_for("return document.querySelector('.all-clear-line')?.textContent;", Json::array(), 180s);
  ASSERT_TRUE(clear.has_value()) << clear.error();
  EXPECT_EQ(*clear, "All clear. We double-checked refunds-redacted.pdf — the text you marked is gone.");
  EXPECT_EQ(text_of(".file-texts-removed"),
            "Also gone from the file's own texts: 2 in the bookmarks, 1 in notes, and 1 in scripts.");
  keep_screenshot("quorvane-file-texts-all-clear.png");
  const std::string bytes = qdf_bytes(output);
  for (const char* value : {"001-43-9286", "6495-3091-6528-8923", "555-0135", "Okonkwo"}) {
    EXPECT_EQ(bytes.find(value), std::string::npos) << value;
  }
}

// A short page is read by OCR because of a rule, and its text layer reads
// the "@" of the address OCR finds as an "x", so the page becomes a picture
// while the other page keeps its text: the result names the picture with
// its reason, and the OCR advisory counts the page OCR read.
TEST_F(InterfaceTest, NamesThePagesSavedAsPicturesWithTheirTrueReasons) {
  const std::filesystem::path folder = desktop->dir.path() / "pictures";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "short.pdf";
  const std::string two_pages = make_pdf(
      {FixturePage{.texts = kExpenseReport}, FixturePage{.texts = {{.text = "Mail a@b.org", .x = 72, .y = 720}}}});
  std::ofstream(pdf, std::ios::binary) << edit_pdf(two_pages, [](QPDF& file) {
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /AtAsX def\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "1 beginbfchar <40> <0078> endbfchar\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end";
    QPDFObjectHandle page = file.getAllPages().at(1);
    QPDFObjectHandle fonts = page.getKey("/Resources").getKey("/Font");
    QPDFObjectHandle misread = file.makeIndirectObject(fonts.getKey("/F1").shallowCopy());
    misread.replaceKey("/ToUnicode", add_stream(file, cmap, false));
    fonts.replaceKey("/F1", misread);
  });
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  save_through_dialog("Save the redacted PDF (3 marked)", folder / "short-redacted.pdf");
  auto clear =
      session().wait_for("return document.querySelector('.all-clear-line')?.textContent;", Json::array(), 180s);
  ASSERT_TRUE(clear.has_value()) << clear.error();
  EXPECT_EQ(text_of(".pictured-pages"), "Saved as pictures: page 2 (a text layer that could not be trusted).");
  EXPECT_EQ(text_of(".ocr-advisory p"), "We used OCR on 1 page because the text in your file was unreadable.")
      << "OCR read the short page, so the advisory says so";
  auto settled = session().wait_for("return !document.querySelector('.veil');");
  ASSERT_TRUE(settled.has_value()) << settled.error();
  std::this_thread::sleep_for(500ms);  // the picture is taken of a painted window
  keep_screenshot("quorvane-pictured-pages.png");
}

// An open that fails names the file, can be dismissed, and leaves the
// document on screen as it was.
TEST_F(InterfaceTest, AnOpenErrorNamesTheFileCanBeDismissedAndKeepsTheDocument) {
  const std::filesystem::path folder = desktop->dir.path() / "errors";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "two.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}, FixturePage{}});
  open_through_dialog(pdf);
  clear_keywords();
  const std::filesystem::path broken = folder / "broken.pdf";
  std::ofstream(broken, std::ios::binary) << "this is plain text, not a PDF\n";
  auto answer = answer_dialog(*desktop, "Open PDF", {"key", "ctrl+l", "key", "ctrl+a"}, broken.string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto chose = session().click(button("Choose PDF…"));
  ASSERT_TRUE(chose.has_value()) << chose.error();
  EXPECT_EQ(answer->wait(90s), 0) << "the open dialog closed";
  auto failed = session().wait_for("return document.querySelector('.open-error .open-error-file')?.textContent;",
                                   Json::array(), 90s);
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(*failed, "broken.pdf");
  EXPECT_NE(text_of(".open-error .open-error-text"), "");
  EXPECT_EQ(text_of(".file-name"), "two.pdf") << "the previous document stays";
  keep_screenshot("quorvane-open-error.png");

  auto dismissed = session().click("//div[contains(@class,'open-error')]/button[@aria-label='Dismiss']");
  ASSERT_TRUE(dismissed.has_value()) << dismissed.error();
  auto gone = session().wait_for("return document.querySelector('.open-error') === null;");
  ASSERT_TRUE(gone.has_value()) << gone.error();
  next_page(2, 2);
  scan();
  EXPECT_EQ(review_groups(), Json::parse(R"([["email", ["jane.doe@example.com"]], ["phone", ["(415) 555-0142"]]])"));
}

// A word clicked on the page scans again: the finding the user unticked
// stays unticked, the new keyword's finding comes ticked.
TEST_F(InterfaceTest, AnUntickStaysWhenAWordClickScansAgain) {
  const std::filesystem::path pdf = desktop->dir.path() / "untick.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}});
  open_through_dialog(pdf);
  scan();
  auto unticked = session().click(row("(415) 555-0142") + "/input");
  ASSERT_TRUE(unticked.has_value()) << unticked.error();
  ASSERT_FALSE(ticked("(415) 555-0142"));

  click_name();
  auto rescanned = session().wait_for("return document.querySelectorAll('.review-list .group').length === 3;");
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error();
  wait_for_scan_end();
  EXPECT_FALSE(ticked("(415) 555-0142")) << "the untick survived the scan";
  EXPECT_TRUE(ticked("jane.doe@example.com"));
  EXPECT_TRUE(ticked("Quince"));
  EXPECT_EQ(text_of("button.save"), "Save the redacted PDF (2 marked)");
  keep_screenshot("quorvane-untick-kept.png");
  clear_keywords();
}

// The review list is the way to a far page: a click on a finding's row shows
// its page and leaves its tick alone.
TEST_F(InterfaceTest, ARowClickGoesToThePageAndKeepsTheTick) {
  const std::filesystem::path pdf = desktop->dir.path() / "three.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf(
      {FixturePage{.texts = {{.text = "Cover page", .x = 72, .y = 720}}}, FixturePage{},
       FixturePage{.texts = {{.text = "Mail ann.lee@example.org", .x = 72, .y = 720, .size = 14}}}});
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  pointer_away();
  auto clicked = session().click(row("ann.lee@example.org") + "/span[@class='matched']");
  ASSERT_TRUE(clicked.has_value()) << clicked.error();
  auto shown = session().wait_for("return document.querySelector('.page-indicator')?.textContent === 'Page 3 of 3';");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_TRUE(ticked("ann.lee@example.org"));
  auto pill = session().click(row("ann.lee@example.org") + "/span[@class='page-pill']");
  ASSERT_TRUE(pill.has_value()) << pill.error();
  EXPECT_TRUE(ticked("ann.lee@example.org"));
  auto box = session().click(row("ann.lee@example.org") + "/input");
  ASSERT_TRUE(box.has_value()) << box.error();
  EXPECT_FALSE(ticked("ann.lee@example.org")) << "the check box itself still toggles";
}

// Escape, pressed by habit after reading the leak panel, leaves the panel
// and the sidebar holding it on screen.
TEST_F(InterfaceTest, EscapeLeavesTheLeakAlertOnScreen) {
  const std::filesystem::path folder = desktop->dir.path() / "escape";
  std::filesystem::create_directories(folder);
  // A name of its own: opening waits until the window shows it.
  open_through_dialog(write_note_that_leaks(folder / "escape-note.pdf"));
  clear_keywords();
  scan();
  save_through_dialog("Save the redacted PDF (1 marked)", folder / "note-redacted.pdf");
  ASSERT_NE(wait_for_leak_panel(), "");
  auto body = session().execute("document.body.focus(); document.activeElement.blur(); return 0;");
  ASSERT_TRUE(body.has_value()) << body.error();
  press_escape();
  std::this_thread::sleep_for(300ms);
  auto shown = session().execute("return [document.querySelector('.leak-panel[role=alert]') !== null,"
                                 "        document.querySelector('.content.collapsed') === null];");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(*shown, Json::array({true, true}));
  keep_screenshot("quorvane-leak-after-escape.png");

  // Set aside by a new scan, the file is still named with a way to discard it.
  scan();
  EXPECT_EQ(text_of(".leftover p"), "The file with the leak is still on disk: " + (folder / "note-redacted.pdf").string());
  keep_screenshot("quorvane-leftover.png");
  auto discarded = session().click(button("Discard it to Trash"));
  ASSERT_TRUE(discarded.has_value()) << discarded.error();
  auto notice = session().wait_for("return document.querySelector('.notice')?.textContent;");
  ASSERT_TRUE(notice.has_value()) << notice.error();
  EXPECT_EQ(*notice, "Moved to Trash.");
  EXPECT_FALSE(std::filesystem::exists(folder / "note-redacted.pdf"));
}

// Kept twice under the same name, both leaking files stay: the second takes
// the next free warning name, and the notice names it.
TEST_F(InterfaceTest, TwoSaveAnywayOfTheSameNameKeepBothFiles) {
  const std::filesystem::path folder = desktop->dir.path() / "twice";
  std::filesystem::create_directories(folder);
  open_through_dialog(write_note_that_leaks(folder / "twice-note.pdf"));
  clear_keywords();
  scan();
  const std::filesystem::path output = folder / "note-redacted.pdf";
  for (const std::string kept : {"note-redacted.UNREDACTED.pdf", "note-redacted.UNREDACTED (2).pdf"}) {
    SCOPED_TRACE(kept);
    save_through_dialog("Save the redacted PDF (1 marked)", output);
    ASSERT_NE(wait_for_leak_panel(), "");
    save_anyway();
    auto notice = session().wait_for("return document.querySelector('.notice')?.textContent;");
    ASSERT_TRUE(notice.has_value()) << notice.error();
    EXPECT_EQ(*notice, "Renamed to " + kept + " so it's harder to share by accident.");
  }
  keep_screenshot("quorvane-kept-twice.png");
  EXPECT_TRUE(std::filesystem::exists(folder / "note-redacted.UNREDACTED.pdf"));
  EXPECT_TRUE(std::filesystem::exists(folder / "note-redacted.UNREDACTED (2).pdf"));
  EXPECT_FALSE(std::filesystem::exists(output));
}

// While a save runs another file cannot replace the document: the open
// button waits and a drop is ignored; the save's result then stays.
TEST_F(InterfaceTest, AnOpenDuringASaveWaitsAndTheResultStays) {
  const std::filesystem::path folder = desktop->dir.path() / "busy";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "long.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf(long_document(30));
  const std::filesystem::path other = folder / "other.pdf";
  std::ofstream(other, std::ios::binary) << make_pdf({FixturePage{.texts = kExpenseReport}});
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  save_through_dialog("Save the redacted PDF (60 marked)", folder / "long-redacted.pdf");
  auto saving = session().wait_for("return document.querySelector('button.save')?.textContent === 'Saving…';");
  ASSERT_TRUE(saving.has_value()) << saving.error();
  auto blocked = session().execute(
      "const open = document.querySelector('.open-button');"
      "window.dispatchEvent(new CustomEvent('quorvane:drag-drop', { detail: { paths: [arguments[0]] } }));"
      "return [open.disabled, document.querySelector('button.save').textContent];",
      Json::array({other.string()}));
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  ASSERT_EQ((*blocked)[1], "Saving…") << "the save was still running when the file was dropped";
  EXPECT_EQ((*blocked)[0], true) << "the open button waits for the save";
  std::this_thread::sleep_for(200ms);
  keep_screenshot("quorvane-open-during-save.png");
  wait_for_result();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(text_of(".file-name"), "long.pdf") << "the dropped file did not replace the document";
  EXPECT_EQ(text_of(".all-clear-line"), "All clear. We double-checked long-redacted.pdf — the text you marked is gone.");
  auto enabled = session().execute("return !document.querySelector('.open-button').disabled;");
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  EXPECT_EQ(*enabled, true) << "once the result is shown another file may be opened";
}

// Lines of text as a coarse scan: drawn, then photographed at `dpi` dots per
// inch into a grey picture the size of a page.
FixtureImage coarse_scan_of(const std::vector<FixtureText>& lines, int dpi, const std::filesystem::path& work,
                            double width = 612, double height = 792) {
  const std::filesystem::path text = work / "scan-source.pdf";
  std::ofstream(text, std::ios::binary) << make_pdf({FixturePage{.width = width, .height = height, .texts = lines}});
  run_command("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " " + quoted(text) + " " +
              quoted(work / "scan"));
  const std::string pgm = read_file(work / "scan.pgm");
  // "P5 <width> <height> 255", one white space, then the rows.
  std::istringstream header(pgm);
  std::string magic;
  FixtureImage image{.x = 0, .y = 0, .width_pt = width, .height_pt = height};
  int depth = 0;
  header >> magic >> image.width >> image.height >> depth;
  const auto start = static_cast<std::ptrdiff_t>(header.tellg()) + 1;
  image.gray.assign(pgm.begin() + start, pgm.end());
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(image.gray.size(), static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  return image;
}

// A scanned page keeps its scan when saved: OCR read it, so the result says
// so, with its explanation, and lists the page, read with a recall below
// 0.85, for a closer look.
TEST_F(InterfaceTest, AKeptScanWithALowRecallShowsTheOcrAdvisoryAndTheCloserLookLine) {
  const std::filesystem::path folder = desktop->dir.path() / "coarse";
  std::filesystem::create_directories(folder);
  const FixtureImage scan_image =
      coarse_scan_of({{.text = "Offer letter for the analyst position", .x = 72, .y = 700, .size = 14},
                      {.text = "Salary and start date follow below", .x = 72, .y = 670, .size = 14}},
                     40, folder);
  // The text page brings a finding to save; the scan is the second page.
  const std::filesystem::path pdf = folder / "letter.pdf";
  std::ofstream(pdf, std::ios::binary)
      << add_page_image(make_pdf({FixturePage{.texts = kExpenseReport}, FixturePage{}}), 1, scan_image);
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  const std::string marked = text_of("button.save");
  save_through_dialog(marked, folder / "letter-redacted.pdf");
  wait_for_result();
  EXPECT_EQ(text_of(".ocr-advisory p"), "We used OCR on 1 page because the text in your file was unreadable.");
  EXPECT_EQ(text_of(".ocr-advisory summary"), "What does this mean?");
  auto listed = session().execute("return [...document.querySelectorAll('.look-again li')].map((li) => li.textContent);");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, Json::array({"Page 2 was hard to read clearly \u2014 worth double-checking before sharing."}));
  auto opened = session().execute("document.querySelector('.ocr-advisory details').open = true; return 0;");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  std::this_thread::sleep_for(300ms);
  keep_screenshot("quorvane-kept-scan-advisory.png");
}

// A scan of 106 short pages, each showing an address: the caps leave the
// last pages unread until "Scan remaining"; after it, the word clicked on
// the first page scans again with the caps still lifted, so the findings on
// the pages past the caps stay in the list.
TEST_F(InterfaceTest, AWordClickAfterScanRemainingKeepsTheFindingsPastTheCaps) {
  const std::filesystem::path folder = desktop->dir.path() / "long-scan";
  std::filesystem::create_directories(folder);
  constexpr double kWidth = 200, kHeight = 40;
  const FixtureImage page_image =
      coarse_scan_of({{.text = "Contact jane.doe@example.com", .x = 8, .y = 14, .size = 12}}, 150, folder, kWidth, kHeight);
  constexpr int kPages = 106;
  std::string pdf_bytes = make_pdf(std::vector<FixturePage>(kPages, FixturePage{.width = kWidth, .height = kHeight}));
  for (int p = 0; p < kPages; ++p) pdf_bytes = add_page_image(pdf_bytes, p, page_image);
  const std::filesystem::path pdf = folder / "long-scan.pdf";
  std::ofstream(pdf, std::ios::binary) << pdf_bytes;

  open_through_dialog(pdf);
  clear_keywords();
  scan();
  const auto email_pages = [] {
    auto pages = session().execute(
        "return [...document.querySelectorAll('.review-list .row')]"
        "  .filter((r) => r.querySelector('.matched')?.textContent === 'jane.doe@example.com')"
        "  .map((r) => Number(r.querySelector('.page-pill').textContent.slice(2)));");
    EXPECT_TRUE(pages.has_value()) << pages.error();
    return pages ? pages->get<std::vector<int>>() : std::vector<int>{};
  };
  std::vector<int> every_page(kPages);
  std::iota(every_page.begin(), every_page.end(), 1);
  ASSERT_LT(email_pages().size(), every_page.size()) << "the caps leave pages unread";

  auto lifted = session().click(button("Scan remaining 56 pages (~28 sec)"));
  ASSERT_TRUE(lifted.has_value()) << lifted.error();
  auto gone = session().wait_for("return !document.querySelector('button.scan-remaining');", Json::array(), 300s);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  wait_for_scan_end();
  ASSERT_EQ(email_pages(), every_page);

  const ShownPage first{.width = kWidth, .height = kHeight, .words = {}};
  click_word(first, {"Contact", 8, kHeight - 23, 50, kHeight - 14});
  auto rescanned = session().wait_for(
      "return [...document.querySelectorAll('.review-list .group-header .badge')]"
      "  .some((b) => b.textContent === 'keyword: Contact');",
      Json::array(), 300s);
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error();
  wait_for_scan_end();
  EXPECT_EQ(email_pages(), every_page) << "the findings past the caps stayed";
  EXPECT_EQ(session().execute("return !!document.querySelector('button.scan-remaining');").value_or(Json()), false);
  clear_keywords();
}

// Sixty text pages: the panel says how many the cross-check left and offers
// them; a save without them names them under "All clear.".
TEST_F(InterfaceTest, NamesTheTextPagesTheCrossCheckLeftInThePanelAndInAllClear) {
  const std::filesystem::path folder = desktop->dir.path() / "sixty";
  std::filesystem::create_directories(folder);
  std::vector<FixturePage> pages;
  for (int p = 0; p < 60; ++p) {
    pages.push_back(FixturePage{.width = 300, .height = 80,
                                .texts = {{.text = "Monthly statement, page " + std::to_string(p + 1), .x = 20, .y = 40}}});
  }
  pages[0].texts.push_back({.text = "Mail jane.doe@example.com", .x = 20, .y = 20});
  const std::filesystem::path pdf = folder / "sixty.pdf";
  std::ofstream(pdf, std::ios::binary) << make_pdf(pages);
  open_through_dialog(pdf);
  clear_keywords();
  scan();
  EXPECT_EQ(text_of(".not-cross-checked"), "10 pages were not cross-checked against their image.");
  EXPECT_EQ(text_of("button.scan-remaining"), "Scan remaining 10 pages (~5 sec)");
  keep_screenshot("quorvane-not-cross-checked-panel.png");

  save_through_dialog("Save the redacted PDF (1 marked)", folder / "sixty-redacted.pdf");
  wait_for_result();
  EXPECT_EQ(text_of(".all-clear .not-read-from-image"),
            "Pages 51\u201360 were not checked against their image; \"Scan remaining\" checks them.");
  keep_screenshot("quorvane-all-clear-not-read-pages.png");

  auto lifted = session().click(button("Scan remaining 10 pages (~5 sec)"));
  ASSERT_TRUE(lifted.has_value()) << lifted.error();
  auto gone = session().wait_for("return !document.querySelector('button.scan-remaining');", Json::array(), 300s);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  wait_for_scan_end();
  EXPECT_EQ(text_of(".not-cross-checked"), "");
  save_through_dialog("Save the redacted PDF (1 marked)", folder / "sixty-redacted-all.pdf");
  wait_for_result();
  EXPECT_EQ(text_of(".all-clear .not-read-from-image"), "");
  EXPECT_NE(text_of(".all-clear-line"), "");
  keep_screenshot("quorvane-all-clear-every-page-checked.png");
}

constexpr const char* kWindowTitle = "^Quorvane \\(development\\)$";

// Closing the window ends the program: its own desktop, since the program
// does not outlive the test.
class ClosingDuringASave : public InterfaceTest {
 protected:
  // Asks the program's window to close, as a window manager's close button does.
  static void close_window() {
    auto found = run_program({.argv = {find_program("xdotool")->string(), "search", "--name", kWindowTitle},
                              .environment = {desktop->display_variable()}},
                             30s);
    ASSERT_TRUE(found.has_value()) << found.error();
    // What the program printed: the window's id on a line.
    const std::string id = found->standard_error;
    ASSERT_EQ(found->exit_status, 0) << id;
    auto closed = run_program({.argv = {QUORVANE_CLOSE_WINDOW, id.substr(0, id.find('\n'))},
                               .environment = {desktop->display_variable()}},
                              30s);
    ASSERT_TRUE(closed.has_value()) << closed.error();
    ASSERT_EQ(closed->exit_status, 0) << closed->standard_error;
  }
};

// The question comes while a save runs; without an answer the window stays;
// stopping the save ends the program with nothing at the chosen name.
TEST_F(ClosingDuringASave, AsksAndStopsTheSaveLeavingNothingAtTheChosenName) {
  const std::filesystem::path folder = desktop->dir.path() / "closing";
  std::filesystem::create_directories(folder);
  const std::filesystem::path pdf = folder / "closing.pdf";
  // Long enough that its save is still running when the question is answered.
  std::ofstream(pdf, std::ios::binary) << make_pdf(long_document(1000));
  open_through_dialog(pdf);
  scan();
  const std::string save = "Save the redacted PDF (2000 marked)";
  const std::string saving = "return document.querySelector('button.save')?.textContent === 'Saving…';";

  save_through_dialog(save, folder / "first-redacted.pdf");
  ASSERT_TRUE(session().wait_for(saving).has_value());
  auto put_away = answer_dialog(*desktop, "Save in progress", {"key", "Escape"});
  ASSERT_TRUE(put_away.has_value()) << put_away.error();
  close_window();
  EXPECT_EQ(put_away->wait(90s), 0) << "the question was asked and put away";
  auto still = session().execute("return document.querySelector('.file-name')?.textContent;");
  ASSERT_TRUE(still.has_value()) << "the window stays without an answer: " << still.error();
  EXPECT_EQ(*still, "closing.pdf");
  wait_for_result();
  EXPECT_TRUE(std::filesystem::exists(folder / "first-redacted.pdf")) << "the save it waited for is kept";

  const std::filesystem::path output = folder / "second-redacted.pdf";
  save_through_dialog(save, output);
  ASSERT_TRUE(session().wait_for(saving).has_value());
  auto stopped = answer_dialog(*desktop, "Save in progress", {"key", "alt+s"});
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  close_window();
  EXPECT_EQ(stopped->wait(90s), 0) << "the question was answered";
  std::this_thread::sleep_for(3s);
  auto window = run_program({.argv = {find_program("xdotool")->string(), "search", "--name", kWindowTitle},
                             .environment = {desktop->display_variable()}},
                            30s);
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_NE(window->exit_status, 0) << "the program ended";
  EXPECT_FALSE(std::filesystem::exists(output)) << "nothing is left at the chosen name";
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"closing.pdf", "first-redacted.pdf"}));
}

}  // namespace
}  // namespace quorvane::testing
