// The PDF writer on its own: texts placed by the renderer read back with pdftotext (accents,
// characters outside Latin-1 and characters the font lacks), the fonts embedded as subsets, the
// file's structure checked by qpdf, composite glyphs drawn whole in a pdftoppm render, the same
// file whatever the threads compressing its pages, and a failed write or a missing font as one
// line.

#include <gtest/gtest.h>

#include <chrono>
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
#include "text/utf8.h"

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

  // What tests/support/check_pdfa.py finds in the file, one fact a line.
  static std::string ArchiveFacts(const std::string& pdf) {
    const test::RunResult run =
        test::Run({"/usr/bin/python3", test::SourcePath("tests/support/check_pdfa.py"), pdf});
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

// Character codes of one, two and three bytes, with bytes a literal string must escape ('(',
// ')', '\\' and a carriage return) in every place, extract as the characters they name: some 300
// characters from U+0021 (the one-byte codes '(' ')' '\\', and the two-byte codes of U+00A8,
// U+00A9 and U+00DC, whose low byte is one of those), and three-byte codes of characters past
// U+407F whose middle and low bytes are.
TEST_F(PdfTest, EveryCharacterCodeExtractsWhateverItsBytes) {
  std::vector<Placed> texts;
  std::string line;
  int in_line = 0;
  std::vector<char32_t> codes;
  for (char32_t code = 0x21; code < 0x180; ++code) codes.push_back(code);
  for (const char32_t code : {U'\u5C28', U'\u5C29', U'\u295C', U'\u28AC', U'\U00010D29',
                              U'\U0001D40D', U'\uFFFD'}) {
    codes.push_back(code);
  }
  for (const char32_t code : codes) {
    if ((code >= 0x7F && code <= 0xA0) || code == 0xAD) continue;
    char bytes[4];
    line.append(bytes, static_cast<std::size_t>(text::EncodeUtf8(bytes, code) - bytes));
    if (++in_line == 50) {
      texts.push_back({line, false});
      line.clear();
      in_line = 0;
    }
  }
  texts.push_back({line, false});
  const std::string pdf = dir_.File("ids.pdf");
  ASSERT_NO_THROW(Render(pdf, texts));
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), texts.size()) << text.out;
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i], texts[i].text);
}

// A byte that starts no valid UTF-8 sequence reads as U+FFFD, one byte at a time, as everywhere
// else in the host: an overlong form is not the character it spells (E0 80 A9 is no ')', C0 AF
// no '/'), nor is an encoded surrogate or a sequence cut short a character.
TEST_F(PdfTest, MalformedUtf8ReadsAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text, extracted;
  };
  const std::vector<Case> cases = {
      {"overlong three bytes",
       "a\xE0\x80\xA9"
       "b",
       "a\uFFFD\uFFFD\uFFFD"
       "b"},
      {"overlong two bytes",
       "a\xC0\xAF"
       "b",
       "a\uFFFD\uFFFD"
       "b"},
      {"surrogate",
       "a\xED\xA0\x80"
       "b",
       "a\uFFFD\uFFFD\uFFFD"
       "b"},
      {"past U+10FFFF",
       "a\xF4\x90\x80\x80"
       "b",
       "a\uFFFD\uFFFD\uFFFD\uFFFD"
       "b"},
      {"cut short", "a\xC3", "a\uFFFD"},
      {"valid",
       "a\xC3\xA7\xE2\x82\xAC\xF0\x9D\x84\x9E"
       "b",
       "aç€𝄞b"},
  };
  std::vector<Placed> texts;
  for (const Case& each : cases) texts.push_back({each.text, false});
  const std::string pdf = dir_.File("malformed.pdf");
  ASSERT_NO_THROW(Render(pdf, texts, -1, 1, {}, {"", "T\xE0\x80\xA9", ""}));
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), cases.size()) << text.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i], cases[i].extracted);
  }
  // The document information goes through the same decoding (the Info dictionary's author).
  const std::string bytes = test::ReadFile(pdf);
  EXPECT_NE(bytes.find("/Author <FEFF0054FFFDFFFDFFFD>"), std::string::npos);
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
    // The encoding is the file's own (one byte a character of ASCII), embedded.
    EXPECT_NE(line.find("CID TrueType      Custom           yes yes yes"), std::string::npos);
  }
  EXPECT_NE(lines[2].find("+DejaVuSans "), std::string::npos);
  EXPECT_NE(lines[3].find("+DejaVuSans-Bold "), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(pdf), 60000u);  // each font file is over 700 kB

  const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
      << check.out;
}

uint32_t Read32(const std::string& bytes, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}
uint16_t Read16(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void Set16(std::string& bytes, std::size_t at, uint32_t v) {
  bytes[at] = static_cast<char>(v >> 8 & 0xFF);
  bytes[at + 1] = static_cast<char>(v & 0xFF);
}

// Where table `tag` of `font` starts, and its length.
std::pair<std::size_t, std::size_t> TableOf(const std::string& font, const std::string& tag) {
  const std::size_t count = Read16(font, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * i;
    if (font.compare(record, 4, tag) == 0) {
      return {Read32(font, record + 8), Read32(font, record + 12)};
    }
  }
  return {0, 0};
}

// `font` (a TrueType file) with table `tag` replaced by `table`.
std::string ReplaceTable(const std::string& font, const std::string& tag,
                         const std::string& table) {
  const std::size_t count = Read16(font, 4);
  std::string directory = font.substr(0, 12), data;
  uint32_t offset = static_cast<uint32_t>(12 + 16 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * i;
    const std::string name = font.substr(record, 4);
    std::string bytes =
        name == tag ? table : font.substr(Read32(font, record + 8), Read32(font, record + 12));
    directory += name;
    Put32(directory, Read32(font, record + 4));
    Put32(directory, offset);
    Put32(directory, static_cast<uint32_t>(bytes.size()));
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    offset += static_cast<uint32_t>(bytes.size());
    data += bytes;
  }
  return directory + data;
}

// `font` with its 'name' table replaced by one that gives `family` (name 1), "Regular" (2) and
// `postscript` (6), in Windows Unicode, US English.
std::string WithNames(const std::string& font, const std::u16string& family,
                      const std::u16string& postscript) {
  const std::u16string names[] = {family, u"Regular", postscript};
  const uint16_t ids[] = {1, 2, 6};
  std::string table, strings;
  Put16(table, 0);
  Put16(table, 3);
  Put16(table, 6 + 12 * 3);
  for (int i = 0; i < 3; ++i) {
    for (const uint32_t v :
         {3u, 1u, 0x409u, uint32_t{ids[i]}, static_cast<uint32_t>(2 * names[i].size()),
          static_cast<uint32_t>(strings.size())}) {
      Put16(table, v);
    }
    for (const char16_t c : names[i]) Put16(strings, c);
  }
  return ReplaceTable(font, "name", table + strings);
}

std::u16string Utf16(const std::string& ascii) {
  std::u16string out;
  for (const char c : ascii) out.push_back(static_cast<char16_t>(c));
  return out;
}

// A face named `Evil)>>/Type/XObject%` (or with NUL, brackets, 12,000 characters, raw UTF-8) was
// written into /BaseFont and /FontName as it was: qpdf found 19 to 25 errors and half the text
// did not extract. The name is a PDF name: escaped, ASCII, at most 127 bytes, never empty.
TEST_F(PdfTest, AFacesOwnNameIsWrittenAsAPdfName) {
  const std::string dejavu = test::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string home = dir_.File("home");
  const std::string fonts = home + "/.local/share/fonts";
  std::filesystem::create_directories(fonts);
  const test::EnvironmentScope scope("HOME", home.c_str());
  struct Case {
    const char* name;
    std::u16string postscript;
    std::string written;  // after the subset's tag and '+'
  };
  const Case cases[] = {
      {"delimiters", u"Evil)>>/Type/XObject%", "Evil#29#3E#3E#2FType#2FXObject#25"},
      {"NUL and controls", std::u16string(u"Ev\0il\x01\x1B]0;x\a", 12), "Evil#5D0;x"},
      {"brackets, blank and number sign", u"[A] {B} <C> #1", "#5BA#5D#20#7BB#7D#20#3CC#3E#20#231"},
      {"letters past ASCII", u"Fonte-Ação-\u202E漢", "Fonte-Ao-"},
      {"nothing left", u"çã\u202E", "Font"},
      {"empty", u"", "Font"},
      {"12,000 characters", std::u16string(12000, u'A'), std::string(120, 'A')},
      {"an escape at the limit", std::u16string(119, u'A') + u"%%", std::string(119, 'A')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string family = "Krw Hostil " + std::to_string(++n);
    test::WriteFile(fonts + "/hostil" + std::to_string(n) + ".ttf",
                    WithNames(dejavu, Utf16(family), c.postscript));
    definition_.page.font_family = family;
    const std::string pdf = dir_.File("name" + std::to_string(n) + ".pdf");
    ASSERT_NO_THROW(Render(pdf, {{"Regular ação", false}, {"Negrito ação", true}}));
    const std::string bytes = test::ReadFile(pdf);
    for (const char* key : {"/BaseFont /", "/FontName /"}) {
      SCOPED_TRACE(key);
      const std::size_t at = bytes.find(key);
      ASSERT_NE(at, std::string::npos);
      const std::size_t start = at + std::string(key).size();
      const std::size_t end = bytes.find_first_of(" \n/<>[]", start);
      ASSERT_NE(end, std::string::npos);
      const std::string name = bytes.substr(start, end - start);
      ASSERT_GT(name.size(), 7u);
      EXPECT_EQ(name[6], '+');
      EXPECT_EQ(name.substr(7), c.written);
      EXPECT_LE(name.size(), 127u);
    }
    const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdf});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
        << check.out;
    const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
    EXPECT_EQ(Lines(text.out), (std::vector<std::string>{"Regular ação", "Negrito ação"}))
        << text.err;
  }
}

// Broken glyph data was subset as it was (readers warned on every page and drew nothing), a
// file of gigabytes among the fonts was read whole, and a character map of 80,000 overlapping
// groups cost seconds a print. A face whose glyphs cannot be right is refused when read (the
// family is then not found), a face file past the size cap is skipped, and the map's read
// stops at a group that overlaps.
TEST_F(PdfTest, BrokenOrOversizedFacesAreRefusedAndTheCharacterMapsWorkIsBounded) {
  const std::string dejavu = test::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string home = dir_.File("home");
  const std::string fonts = home + "/.local/share/fonts";
  std::filesystem::create_directories(fonts);
  const test::EnvironmentScope scope("HOME", home.c_str());
  // The composite glyphs, in glyph order (DejaVu's 'loca' is long).
  const auto [glyf, glyf_size] = TableOf(dejavu, "glyf");
  const auto [loca, loca_size] = TableOf(dejavu, "loca");
  std::vector<std::size_t> composites;  // each glyph's offset in the file
  for (std::size_t g = 0; g + 1 < loca_size / 4; ++g) {
    const std::size_t at = glyf + Read32(dejavu, loca + 4 * g);
    if (Read32(dejavu, loca + 4 * g + 4) - Read32(dejavu, loca + 4 * g) >= 10 &&
        static_cast<int16_t>(Read16(dejavu, at)) < 0) {
      composites.push_back(at);
    }
  }
  ASSERT_GE(composites.size(), 2u);
  const auto glyph_of = [&](std::size_t at) {
    for (std::size_t g = 0; g + 1 < loca_size / 4; ++g) {
      if (glyf + Read32(dejavu, loca + 4 * g) == at) return static_cast<uint16_t>(g);
    }
    return uint16_t{0};
  };
  const auto [head, head_size] = TableOf(dejavu, "head");
  struct Case {
    const char* name;
    std::string font;
    std::size_t file_size;  // 0: as it is
  };
  std::vector<Case> cases;
  std::string bytes = dejavu;
  Set16(bytes, head + 18, 1);
  cases.push_back({"units per em 1", bytes, 0});
  bytes = dejavu;
  Set16(bytes, head + 18, 20000);
  cases.push_back({"units per em 20,000", bytes, 0});
  bytes = dejavu;
  Set16(bytes, composites[0] + 12, glyph_of(composites[0]));
  cases.push_back({"a composite that contains itself", bytes, 0});
  bytes = dejavu;
  Set16(bytes, composites[0] + 12, glyph_of(composites[1]));
  Set16(bytes, composites[1] + 12, glyph_of(composites[0]));
  cases.push_back({"two composites that contain each other", bytes, 0});
  bytes = dejavu;
  Set16(bytes, composites[0] + 12, 0xFFFE);
  cases.push_back({"a component past the glyph count", bytes, 0});
  cases.push_back({"a face file past the size cap", dejavu, std::size_t{17} << 20});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string family = "Krw Quebrada " + std::to_string(++n);
    const std::string file = fonts + "/quebrada" + std::to_string(n) + ".ttf";
    test::WriteFile(file, WithNames(c.font, Utf16(family), u"Quebrada"));
    if (c.file_size != 0) std::filesystem::resize_file(file, c.file_size);
    definition_.page.font_family = family;
    KRW_EXPECT_THROW_MSG(Render(dir_.File("broken.pdf"), {{"Regular ação", false}}), Exception,
                         "fonte não encontrada: '" + family + "'");
  }

  // 80,000 groups of U+0020 to U+FFFF each, in a map of format 12 alone.
  std::string cmap;
  Put16(cmap, 0);
  Put16(cmap, 1);
  Put16(cmap, 3);
  Put16(cmap, 10);
  Put32(cmap, 12);
  Put16(cmap, 12);
  Put16(cmap, 0);
  Put32(cmap, 16 + 12 * 80000);
  Put32(cmap, 0);
  Put32(cmap, 80000);
  for (int i = 0; i < 80000; ++i) {
    Put32(cmap, 0x20);
    Put32(cmap, 0xFFFF);
    Put32(cmap, 3);
  }
  definition_.page.font_family = "Krw Grupos";
  test::WriteFile(fonts + "/grupos.ttf",
                  WithNames(ReplaceTable(dejavu, "cmap", cmap), u"Krw Grupos", u"Grupos"));
  const auto start = std::chrono::steady_clock::now();
  const std::string pdf = dir_.File("groups.pdf");
  ASSERT_NO_THROW(Render(pdf, {{"Regular ação", false}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  EXPECT_EQ(Lines(text.out), std::vector<std::string>{"Regular ação"});
}

// Past 65,534 distinct characters in one face, every new character got id 0: drawn as the
// missing glyph and lost to the text, without a word. It is an error naming the face.
TEST_F(PdfTest, PastTheCharacterIdsOfAFaceIsAnError) {
  std::vector<Placed> texts;
  std::string line;
  for (char32_t code = 0x100, count = 0; count < 65535; ++code) {
    if (code >= 0xD800 && code < 0xE000) continue;
    char utf8[4];
    const std::size_t size = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (size == 2) {
      utf8[0] = static_cast<char>(0xC0 | code >> 6);
    } else if (size == 3) {
      utf8[0] = static_cast<char>(0xE0 | code >> 12);
    } else {
      utf8[0] = static_cast<char>(0xF0 | code >> 18);
      utf8[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    }
    if (size == 3) utf8[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    if (size == 4) utf8[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    utf8[size - 1] = static_cast<char>(0x80 | (code & 0x3F));
    line.append(utf8, size);
    ++count;
    if (count % 100 == 0) {
      texts.push_back({line, false});
      line.clear();
    }
  }
  texts.push_back({line, false});
  KRW_EXPECT_THROW_MSG(Render(dir_.File("many.pdf"), texts), Exception,
                       "o documento usa mais de 65534 caracteres diferentes na fonte 'DejaVu "
                       "Sans', mais do que uma fonte do PDF distingue");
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
