// The statement as an electronic document, printed as a user prints it: `krw print --pdfa` (and
// `pdfa = true` in the definition) read back as an archive's checker reads it, its pages drawn
// like the ordinary PDF's.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::CreateFixture(test::Backend::kSqlite, dir_, "demo",
                              test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }

  test::RunResult Print(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {test::KrwProgram(),
                                     "print",
                                     "--db",
                                     db_,
                                     "--param",
                                     "pDataInicial=01/01/2024",
                                     "--param",
                                     "pDataFinal=31/12/2024"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::Run(argv);
  }

  // The pages rendered in gray at 40 dpi, one after the other.
  std::string Pixels(const std::string& pdf) const {
    const std::string prefix = dir_.File("pixels");
    const test::RunResult run = test::Run({"/usr/bin/pdftoppm", "-r", "40", "-gray", pdf, prefix});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // pdftoppm numbers the pages with as many digits as the last page's number has.
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind("pixels-", 0) == 0) {
        pages.push_back(entry.path().string());
      }
    }
    std::sort(pages.begin(), pages.end());
    std::string pixels;
    for (const std::string& page : pages) {
      pixels += test::ReadFile(page);
      std::filesystem::remove(page);
    }
    return pixels;
  }

  static std::string Facts(const std::string& pdf) {
    const test::RunResult run =
        test::Run({"/usr/bin/python3", test::SourcePath("tests/render/check_pdfa.py"), pdf});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.out;
  }

  test::EnvironmentScope epoch_{"SOURCE_DATE_EPOCH", "1735689600"};
  test::TempDir dir_;
  std::string db_;
};

// The demo as PDF/A-2b: identified, described alike in XMP and Info, with its sRGB output
// intent, no glyph 0 drawn, sound to qpdf, and its pages pixel for pixel the ordinary file's;
// `pdfa = true` in a definition writes the very same file.
TEST_F(ArchiveTest, DemoAsPdfaReadsAsAnArchiveAndLooksLikeTheOrdinaryPdf) {
  const std::string pdfa = dir_.File("pdfa.pdf"), plain = dir_.File("plain.pdf");
  const test::RunResult run = Print({"--pdfa", "--output", pdfa});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Print({"--output", plain}).exit_code, 0);

  const std::string facts = Facts(pdfa);
  for (const char* fact : {"id: yes\n", "xmp: 2 B\n", "xmp-matches-info: yes\n",
                           "output-intent: /GTS_PDFA1 3 mntr RGB 2\n",
                           "font: DejaVuSans embedded=yes cap-height=729\n",
                           "font: DejaVuSans-Bold embedded=yes cap-height=729\n", " glyph0: 0\n"}) {
    EXPECT_NE(facts.find(fact), std::string::npos) << fact << " in\n" << facts;
  }
  const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdfa});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::string pixels = Pixels(plain);
  ASSERT_GT(pixels.size(), 100000u);
  EXPECT_TRUE(Pixels(pdfa) == pixels) << "the pages render differently";

  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  definition.insert(definition.find("\ntitulo = "), "\npdfa = true");
  const std::string path = dir_.File("pdfa.toml"), by_definition = dir_.File("by_definition.pdf");
  test::WriteFile(path, definition);
  const test::RunResult defined = Print({"--definition", path, "--output", by_definition});
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
  EXPECT_TRUE(test::ReadFile(by_definition) == test::ReadFile(pdfa)) << "the files differ";
}

TEST_F(ArchiveTest, PdfaGoesWithThePdfFormatOnly) {
  const test::RunResult run = Print({"--pdfa", "--format", "text"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--pdfa vai com o formato pdf"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace krw
