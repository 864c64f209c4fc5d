// The HTML statement as a browser lays it out: headless Chromium opens a copy of the demo's
// HTML with a script appended that measures, in the browser's own layout, every element whose
// overflow is hidden and every table cell, and writes what it found into the page, which
// --dump-dom gives back. Text cut by a box still shows in a PDF's text layer, so only a layout
// engine sees this fault.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

// Appended to the page: the boxes that clip their text, the cells whose text is wider than the
// cell, and the text of every cell, as JSON in <pre id="krw-layout">.
constexpr const char* kProbe = R"(<script>
const clipped = [], cut = [], cells = [], wide = [];
for (const e of document.querySelectorAll('.page')) {
  if (e.offsetWidth > parseFloat(getComputedStyle(e).minWidth) + 1) wide.push(e.offsetWidth);
}
for (const e of document.querySelectorAll('body *')) {
  const s = getComputedStyle(e);
  const hides = s.overflowX === 'hidden' || s.overflowX === 'clip';
  if (hides && e.scrollWidth > e.clientWidth) clipped.push(e.tagName + ' ' + e.textContent);
}
for (const td of document.querySelectorAll('td')) {
  if (td.scrollWidth > td.clientWidth) cut.push(td.textContent);
  cells.push(td.textContent);
}
const pre = document.createElement('pre');
pre.id = 'krw-layout';
pre.textContent = JSON.stringify({clipped, cut, cells, wide});
document.body.appendChild(pre);
</script>
)";

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  return text;
}

class HtmlLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SOURCE_DATE_EPOCH", "1735689600", 1);
    db_ = dir_.File("demo.db");
    test::CreateSqliteDatabase(db_, test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }

  test::RunResult Print(const std::string& format, const std::string& out,
                        const std::string& definition = "") const {
    std::vector<std::string> extra = {"--param", "pListarInfo=0;1;2", "--format", format};
    if (!out.empty()) extra.insert(extra.end(), {"--output", out});
    if (!definition.empty()) extra.insert(extra.end(), {"--definition", definition});
    return test::PrintYear("sqlite:" + db_, extra);
  }

  // Every amount the statement sets, detail and total, from the trace.
  std::set<std::string> Amounts() const {
    const test::RunResult trace = Print("trace", "");
    EXPECT_EQ(trace.exit_code, 0) << trace.err;
    std::set<std::string> amounts;
    for (std::size_t at = 0; at < trace.out.size();) {
      const std::size_t end = trace.out.find('\n', at);
      const json call = json::parse(trace.out.substr(at, end - at));
      at = end + 1;
      if (call["call"] != "SetValues") continue;
      const std::string name = call["name"];
      if (name == "R6" || name == "R9" || name == "R11" || name == "T6" || name == "T11") {
        amounts.insert(call["value"].get<std::string>());
      }
    }
    return amounts;
  }

  // Headless Chromium with a profile of its own and nothing that reaches the network.
  static std::vector<std::string> Chromium(const test::TempDir& profile,
                                           const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path()};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The page laid out by Chromium at a device scale factor, as the probe measured it.
  json Measure(const std::string& page, const std::string& scale) const {
    const std::string probe = dir_.File("probe-" + scale + ".html");
    const std::size_t end = page.rfind("</body>");
    EXPECT_NE(end, std::string::npos);
    test::WriteFile(probe, page.substr(0, end) + kProbe + page.substr(end));
    const test::TempDir profile;
    const test::RunResult run = test::Run(Chromium(
        profile, {"--force-device-scale-factor=" + scale, "--dump-dom", "file://" + probe}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string open = "<pre id=\"krw-layout\">";
    const std::size_t from = run.out.find(open);
    const std::size_t to = run.out.find("</pre>", from);
    if (from == std::string::npos || to == std::string::npos) {
      ADD_FAILURE() << "no measurement in the page Chromium gave back:\n"
                    << run.out.substr(0, 400) << run.err.substr(0, 400);
      return json::object();
    }
    return json::parse(Unescape(run.out.substr(from + open.size(), to - from - open.size())));
  }

  test::TempDir dir_;
  std::string db_;
};

TEST_F(HtmlLayoutTest, NoTextIsCutAndTheCellsHoldTheAmounts) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is missing: scripts/setup.sh --test";
  const std::string html = dir_.File("demo.html");
  const test::RunResult run = Print("html", html);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string page = test::ReadFile(html);

  const std::set<std::string> amounts = Amounts();
  ASSERT_GT(amounts.size(), 100u);

  for (const char* scale : {"1", "1.25", "2"}) {
    SCOPED_TRACE(std::string("device scale factor ") + scale);
    const json layout = Measure(page, scale);
    ASSERT_TRUE(layout.contains("cells"));
    EXPECT_EQ(layout["clipped"].size(), 0u) << layout["clipped"].dump().substr(0, 600);
    EXPECT_EQ(layout["cut"].size(), 0u) << layout["cut"].dump().substr(0, 600);
    EXPECT_EQ(layout["wide"].size(), 0u) << layout["wide"].dump().substr(0, 600);
    const std::set<std::string> cells(layout["cells"].begin(), layout["cells"].end());
    for (const std::string& amount : amounts) {
      EXPECT_EQ(cells.count(amount), 1u) << "no cell holds " << amount;
    }
  }
}

// The shipped definition turned to portrait: 132 columns on the narrower sheet. The fonts shrink
// to the columns, so the browser clips nothing and no page is wider than its sheet, and every
// word of the PDF lies inside the sheet's printable width, with every amount in full.
TEST_F(HtmlLayoutTest, APortraitStatementFitsItsSheet) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is missing: scripts/setup.sh --test";
  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::string landscape = "orientacao = \"paisagem\"";
  ASSERT_NE(definition.find(landscape), std::string::npos);
  definition.replace(definition.find(landscape), landscape.size(), "orientacao = \"retrato\"");
  const std::string portrait = dir_.File("retrato.toml");
  test::WriteFile(portrait, definition);
  const std::set<std::string> amounts = Amounts();
  ASSERT_GT(amounts.size(), 100u);

  const std::string html = dir_.File("retrato.html");
  const test::RunResult run = Print("html", html, portrait);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json layout = Measure(test::ReadFile(html), "1");
  ASSERT_TRUE(layout.contains("cells"));
  EXPECT_EQ(layout["clipped"].size(), 0u) << layout["clipped"].dump().substr(0, 600);
  EXPECT_EQ(layout["cut"].size(), 0u) << layout["cut"].dump().substr(0, 600);
  EXPECT_EQ(layout["wide"].size(), 0u) << layout["wide"].dump().substr(0, 600);

  const std::string pdf = dir_.File("retrato.pdf");
  const test::RunResult printed = Print("pdf", pdf, portrait);
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out.find('#'), std::string::npos);
  for (const std::string& amount : amounts) {
    EXPECT_NE(text.out.find(amount), std::string::npos) << "the PDF lacks " << amount;
  }
  // A4 portrait, 10 mm margins: words from 28.3 pt to 567 pt.
  const test::RunResult boxes = test::Run({"/usr/bin/pdftotext", "-bbox", pdf, "-"});
  ASSERT_EQ(boxes.exit_code, 0) << boxes.err;
  std::size_t words = 0;
  for (std::size_t at = boxes.out.find("<word xMin=\""); at != std::string::npos;
       at = boxes.out.find("<word xMin=\"", at + 1)) {
    const double x_min = std::stod(boxes.out.substr(at + 12));
    const std::size_t x_max_at = boxes.out.find("xMax=\"", at);
    const double x_max = std::stod(boxes.out.substr(x_max_at + 6));
    ++words;
    EXPECT_GE(x_min, 28.3 - 0.5) << boxes.out.substr(at, 120);
    EXPECT_LE(x_max, 595.28 - 28.3 + 0.5) << boxes.out.substr(at, 120);
  }
  EXPECT_GT(words, 1000u);
}

// Printed from the browser, every page of the statement is one sheet of paper: none spills onto
// a second sheet (a page a little taller than the sheet would, with its header repeated).
TEST_F(HtmlLayoutTest, EachPagePrintsOnOneSheet) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is missing: scripts/setup.sh --test";
  const std::string html = dir_.File("demo.html");
  const test::RunResult run = Print("html", html);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string pdf = dir_.File("printed.pdf");
  const test::TempDir profile;
  const test::RunResult printed = test::Run(
      Chromium(profile, {"--no-pdf-header-footer", "--print-to-pdf=" + pdf, "file://" + html}));
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;

  const std::string& t = text.out;
  const std::string html_text = test::ReadFile(html);
  std::size_t pages = 0;
  for (std::size_t at = html_text.find("<div class=\"page\""); at != std::string::npos;
       at = html_text.find("<div class=\"page\"", at + 1)) {
    ++pages;
  }
  ASSERT_GT(pages, 1u);
  // pdftotext ends each sheet with a form feed; sheet N shows "Página N de M" and no other.
  std::size_t sheet = 0, from = 0;
  for (std::size_t end = t.find('\f'); end != std::string::npos; end = t.find('\f', from)) {
    ++sheet;
    const std::string content = t.substr(from, end - from);
    const std::string expected = "Página " + std::to_string(sheet) + " de " + std::to_string(pages);
    EXPECT_NE(content.find(expected), std::string::npos) << "sheet " << sheet;
    EXPECT_EQ(content.find("Página "), content.rfind("Página ")) << "sheet " << sheet;
    from = end + 1;
  }
  EXPECT_EQ(sheet, pages);
}

}  // namespace
}  // namespace krw
