// The PDF writer on its own: texts placed by the renderer read back with pdftotext (accents,
// characters outside Latin-1 and characters the font lacks), the fonts embedded as subsets, the
// file's structure checked by qpdf, composite glyphs drawn whole in a pdftoppm render, the same
// file whatever the threads compressing its pages, and a failed write or a missing font as one
// line.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "output/render/renderer.h"
#include "support/environment.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw::render {
namespace {

struct Placed {
  std::string text;
  bool bold = false;
  double size = 0;  // 0: the definition's
};

class PdfTest : public ::testing::Test {
 protected:
  // Writes `pages` pages each holding each text on its own line, left aligned, and the page's
  // number; `compressors` as MakePdfRenderer takes it. Raises what the renderer raises.
  void Render(const std::string& path, const std::vector<Placed>& texts, int compressors = -1,
              int pages = 1, const PdfOptions& options = {},
              const DocumentInfo& info = {"Título", "Empresa Ação", "Período"}) const {
    std::FILE* out = os::OpenFile(path, "wb");
    ASSERT_NE(out, nullptr);
    struct Closer {
      std::FILE* file;
      ~Closer() { std::fclose(file); }
    } closer{out};
    std::unique_ptr<Renderer> renderer = MakePdfRenderer(out, ',', compressors, options);
    renderer->BeginDocument(definition_, pages);
    for (int page = 1; page <= pages; ++page) {
      renderer->BeginPage(page);
      int line = 0;
      for (const Placed& placed : texts) {
        Field field;
        field.column = 2;
        field.width = 120;
        field.bold = placed.bold;
        field.font_size = placed.size;
        renderer->Text(field, line, placed.text);
        line += placed.size > 20 ? 8 : 2;
      }
      if (pages > 1) {
        Field number;
        number.column = 2;
        number.width = 40;
        renderer->Text(number, line, "Página " + std::to_string(page) + " — ção");
      }
      renderer->EndPage();
    }
    renderer->Describe(info);
    renderer->EndDocument();
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // The pages rendered in gray at 50 dpi, one after the other.
  std::string Pixels(const std::string& pdf) const {
    const std::string prefix = dir_.File("pixels");
    const test::RunResult run = test::Run({"/usr/bin/pdftoppm", "-r", "50", "-gray", pdf, prefix});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string pixels;
    for (int page = 1; std::filesystem::exists(prefix + "-" + std::to_string(page) + ".pgm");
         ++page) {
      const std::string file = prefix + "-" + std::to_string(page) + ".pgm";
      pixels += test::ReadFile(file);
      std::filesystem::remove(file);
    }
    return pixels;
  }

  // What tests/render/check_pdfa.py finds in the file, one fact a line.
  static std::string ArchiveFacts(const std::string& pdf) {
    const test::RunResult run =
        test::Run({"/usr/bin/python3", test::SourcePath("tests/render/check_pdfa.py"), pdf});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.out;
  }

  // The dark pixels of the first page rendered in gray at 50 dpi.
  std::size_t DarkPixels(const std::string& pdf) const {
    const std::string prefix = dir_.File("page");
    const test::RunResult run =
        test::Run({"/usr/bin/pdftoppm", "-r", "50", "-gray", "-f", "1", "-l", "1", pdf, prefix});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string image = test::ReadFile(prefix + "-1.pgm");
    // P5 header: magic, width, height, maximum, each followed by one blank.
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) at = image.find_first_of(" \n", at) + 1;
    std::size_t dark = 0;
    for (std::size_t i = at; i < image.size(); ++i)
      dark += static_cast<unsigned char>(image[i]) < 128;
    return dark;
  }

  test::TempDir dir_;
  Definition definition_ = [] {
    Definition definition;
    definition.title = "Título do PDF";
    definition.page.landscape = true;
    return definition;
  }();
};

// What pdftotext gives is what was printed, character for character: accents, signs outside
// Latin-1 (U+2014, U+20AC, U+2264, Greek), and characters DejaVu Sans lacks (CJK, a character
// beyond U+FFFF), which the page shows as the missing glyph while the text keeps them.
TEST_F(PdfTest, TextExtractsExactlyAsPrinted) {
  const std::vector<Placed> texts = {
      {"Ação São João — Crédito Orçado", false},
      {"Unidade Imobiliária Vendida - F200 ÇÃÕÉÍÚ", true},
      {"Valor € 1.234,56 ≤ Ω ∑ ±", false},
      {"漢字 e 𝄞 na mesma linha", false},
      {"ãã ÇÇ", true, 14},
  };
  const std::string pdf = dir_.File("text.pdf");
  ASSERT_NO_THROW(Render(pdf, texts));
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), texts.size()) << text.out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].text);
    EXPECT_EQ(lines[i], texts[i].text);
  }
  const test::RunResult info = test::Run({"/usr/bin/pdfinfo", pdf});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const char* line : {"Title:           Título do PDF\n", "Author:          Empresa Ação\n",
                           "Subject:         Período\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << info.out;
  }
}

// Both faces embedded as subsets (a six-letter tag, far smaller than the font files), in a file
// whose structure and streams qpdf finds sound.
TEST_F(PdfTest, FontsAreEmbeddedSubsetsInASoundFile) {
  const std::string pdf = dir_.File("fonts.pdf");
  ASSERT_NO_THROW(Render(pdf, {{"Regular ação", false}, {"Negrito ação", true}}));
  const test::RunResult fonts = test::Run({"/usr/bin/pdffonts", pdf});
  ASSERT_EQ(fonts.exit_code, 0) << fonts.err;
  const std::vector<std::string> lines = Lines(fonts.out);
  ASSERT_EQ(lines.size(), 4u) << fonts.out;  // two heading lines, two fonts
  for (const std::string& line : {lines[2], lines[3]}) {
    SCOPED_TRACE(line);
    ASSERT_GT(line.size(), 8u);
    EXPECT_EQ(line[6], '+');
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(line[i] >= 'A' && line[i] <= 'Z');
    EXPECT_NE(line.find("CID TrueType      Identity-H       yes yes yes"), std::string::npos);
  }
  EXPECT_NE(lines[2].find("+DejaVuSans "), std::string::npos);
  EXPECT_NE(lines[3].find("+DejaVuSans-Bold "), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(pdf), 60000u);  // each font file is over 700 kB

  const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
      << check.out;
}

// Accented letters are composite glyphs (a base letter and an accent): the subset keeps the
// components, so that the rendered page shows the accents, not only the base letters or nothing.
TEST_F(PdfTest, CompositeGlyphsAreDrawnWhole) {
  struct Case {
    const char* bare;
    const char* accented;
  };
  const Case cases[] = {{"CCCC", "ÇÇÇÇ"}, {"aaaa", "ãããã"}, {"AAAA", "ÃÃÃÃ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accented);
    const std::string bare = dir_.File("bare.pdf"), accented = dir_.File("accented.pdf");
    ASSERT_NO_THROW(Render(bare, {{c.bare, false, 72}}));
    ASSERT_NO_THROW(Render(accented, {{c.accented, false, 72}}));
    const std::size_t bare_dark = DarkPixels(bare);
    EXPECT_GT(bare_dark, 200u);
    EXPECT_GT(DarkPixels(accented), bare_dark + bare_dark / 20);
  }
}

// A write that fails at any point, from the file's first bytes to its last, raises one line, as
// does a family no font folder has.
TEST_F(PdfTest, AFailedWriteOrAMissingFontIsOneLine) {
  const std::vector<Placed> texts = {{"Uma página", false}, {"Duas linhas", true}};
  const std::string pdf = dir_.File("fault.pdf");
  fault::StartCounting();
  ASSERT_NO_THROW(Render(pdf, texts));
  const int writes = fault::Calls(fault::Site::kOutputWrite);
  fault::DisarmAll();
  ASSERT_GE(writes, 1);
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE(nth);
    fault::Arm(fault::Site::kOutputWrite, nth);
    KRW_EXPECT_THROW_MSG(Render(pdf, texts), Exception,
                         "erro ao gravar a saída: No space left on device");
    fault::DisarmAll();
  }

  definition_.page.font_family = "Fonte Que Não Existe";
  KRW_EXPECT_THROW_MSG(Render(pdf, texts), Exception,
                       "fonte não encontrada: 'Fonte Que Não Existe'");
}

// The pages compressed on threads beside the renderer give the file the renderer writes alone,
// byte for byte, with more pages than wait at a time; a write failing while they compress is
// one line.
TEST_F(PdfTest, PagesCompressedBesideTheRendererGiveTheSameFile) {
  // The creation date pinned: the files are written in different seconds.
  const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", "1735689600");
  const std::vector<Placed> texts = {{"Unidade Imobiliária Vendida", false},
                                     {"Total Geral F200: 1.154.825,77", true},
                                     {"Grande", false, 30}};
  const std::string alone = dir_.File("alone.pdf");
  ASSERT_NO_THROW(Render(alone, texts, 0, 2000));
  const std::string expected = test::ReadFile(alone);
  ASSERT_GT(expected.size(), 10000u);
  for (const int compressors : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(compressors) + " compressing threads");
    const std::string beside = dir_.File("beside.pdf");
    ASSERT_NO_THROW(Render(beside, texts, compressors, 2000));
    EXPECT_TRUE(test::ReadFile(beside) == expected) << "the files differ";
  }

  fault::StartCounting();
  ASSERT_NO_THROW(Render(alone, texts, 3, 2000));
  const int writes = fault::Calls(fault::Site::kOutputWrite);
  fault::DisarmAll();
  ASSERT_GE(writes, 3);
  for (const int nth : {1, writes / 2, writes}) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes));
    fault::Arm(fault::Site::kOutputWrite, nth);
    KRW_EXPECT_THROW_MSG(Render(alone, texts, 3, 2000), Exception,
                         "erro ao gravar a saída: No space left on device");
    fault::DisarmAll();
  }
}

// A PDF/A-2b file as an archive's checker reads it: the trailer's identifier, the XMP packet
// (part 2, conformance B, the document information repeated), the sRGB output intent with a
// sound ICC profile, the faces embedded with the cap height the face gives (729, not the
// bounding box's 1232), and no glyph reference that reaches glyph 0: a character DejaVu Sans
// lacks (U+1D49C, in DejaVu Math TeX Gyre only) comes from a fallback face and still extracts
// as itself. The ordinary file of the same texts draws it as glyph 0, which the checker sees.
TEST_F(PdfTest, ArchiveFileIsIdentifiedAndDrawsNoMissingGlyph) {
  const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", "1735689600");
  const std::vector<Placed> texts = {
      {"Ação São João — 𝒜 Crédito", false}, {"Negrito 𝒜𝒜 Orçado", true}, {"Grande 𝒜", false, 30}};
  PdfOptions archive;
  archive.archive = true;
  archive.fallback_families = {"DejaVu Sans", "DejaVu Serif", "DejaVu Math TeX Gyre"};
  const std::string pdf = dir_.File("archive.pdf"), plain = dir_.File("plain.pdf");
  // Markup and a control character in the companies' names: XML escapes the one and cannot
  // hold the other, which both the XMP and the Info leave out.
  ASSERT_NO_THROW(Render(pdf, texts, -1, 1, archive, {"Título", "A & <B>\x01 Ação", "Período"}));
  ASSERT_NO_THROW(Render(plain, texts));

  const std::string facts = ArchiveFacts(pdf);
  for (const char* fact : {"id: yes\n", "xmp: 2 B\n", "xmp-matches-info: yes\n",
                           "output-intent: /GTS_PDFA1 3 mntr RGB 2\n",
                           "font: DejaVuSans embedded=yes cap-height=729\n",
                           "font: DejaVuSans-Bold embedded=yes cap-height=729\n",
                           "font: DejaVuMathTeXGyre-Regular embedded=yes", " glyph0: 0\n"}) {
    EXPECT_NE(facts.find(fact), std::string::npos) << fact << " in\n" << facts;
  }
  EXPECT_EQ(facts.find("error:"), std::string::npos) << facts;
  const std::string plain_facts = ArchiveFacts(plain);
  EXPECT_NE(plain_facts.find("id: no\n"), std::string::npos) << plain_facts;
  EXPECT_EQ(plain_facts.find("xmp:"), std::string::npos) << plain_facts;
  EXPECT_EQ(plain_facts.find(" glyph0: 0\n"), std::string::npos) << plain_facts;

  const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), texts.size()) << text.out;
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i], texts[i].text);
}

// A character no face has is refused in a PDF/A file, naming it, its page and its text; a text
// of the characters the face has makes pages that look exactly like the ordinary file's.
TEST_F(PdfTest, ArchiveRefusesWhatNoFaceDrawsAndOtherwiseLooksTheSame) {
  PdfOptions archive;
  archive.archive = true;
  archive.fallback_families = definition_.page.fallback_families;
  const std::string pdf = dir_.File("refused.pdf");
  KRW_EXPECT_THROW_MSG(
      Render(pdf, {{"Comprador 漢 Ltda", false}}, -1, 1, archive), Exception,
      "o caractere '漢' (U+6F22) não existe na fonte 'DejaVu Sans' nem nas de reserva, e o "
      "PDF/A não admite o glifo ausente (página 1: 'Comprador 漢 Ltda')");

  const std::vector<Placed> texts = {{"Unidade Imobiliária Vendida — Ação", false},
                                     {"Total Geral F200: 1.154.825,77 ≤ Ω", true},
                                     {"Grande ÇÃ", false, 30}};
  const std::string plain = dir_.File("plain.pdf");
  ASSERT_NO_THROW(Render(plain, texts, -1, 2));
  ASSERT_NO_THROW(Render(pdf, texts, -1, 2, archive));
  const std::string expected = Pixels(plain);
  ASSERT_GT(expected.size(), 10000u);
  EXPECT_TRUE(Pixels(pdf) == expected) << "the pages render differently";
}

}  // namespace
}  // namespace krw::render
