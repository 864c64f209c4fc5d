// The rendering sink driven with recorded report calls: pages break by themselves and on
// RepEndOfPage, every page has the header with "Página N de M", headings stay with what follows,
// column captions repeat on continuation pages, and the header's company and establishment come
// from the host's tables when the database has them.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/render_sink.h"
#include "krw/platform.h"
#include "support/page_definitions.h"
#include "support/fixture_db.h"

namespace krw::render {
namespace {

// Ten lines a page at this font: a header of two lines and eight lines of body.
const std::string kDefinition = R"(titulo = "Teste"
sem_dados = "Nada a imprimir."
)" + test::kTenLinePage + R"([[cabecalho.campo]]
valor = "estabelecimento"
prefixo = "Estab "
coluna = 20
largura = 20
linha = 1
[secao.1]
manter_com_proxima = true
[[secao.1.campo]]
parametro = "H"
prefixo = "# "
coluna = 0
largura = 40
[secao.2]
[[secao.2.campo]]
parametro = "D"
coluna = 0
largura = 20
[[secao.2.campo]]
parametro = "V"
coluna = 20
largura = 12
alinhamento = "decimal"
[secao.3]
linhas = 2
repetir = true
[[secao.3.campo]]
texto = "Descrição"
coluna = 0
largura = 20
[[secao.3.regua]]
linha = 1
ate = 32
[secao.4]
linhas = 0
fim_repeticao = true
[[secao.4.regua]]
)";

// Each test describes a report as a lambda of sink calls, and Pages() runs it and splits the text
// output for Lines() to compare. The sink is built inside Pages(), so a test that changes
// definition_ or options_ must do so before calling it. googletest builds a new fixture for each
// test, so such changes do not reach the next one.
class PaginationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    definition_ = ParseDefinition(kDefinition, "t.toml");
    // The page and line counts expected below rest on ten lines, two of header and eight of body.
    // If the shared page definition changes, this stops each test before its body rather than
    // letting it fail on a confusing count.
    ASSERT_EQ(definition_.page.LinesPerPage(), 10);
    options_.issued = EncodeDate(2024, 5, 2) + EncodeTime(9, 30, 0, 0);
  }

  // Runs the calls on a text sink and returns the pages of the output.
  std::vector<std::string> Pages(const std::function<void(RenderSink&)>& calls) {
    std::FILE* out = os::OpenTemporaryFile(std::string());
    {
      // The sink lives in a block of its own so that it is gone before the file is read back and
      // closed.
      RenderSink sink(definition_, out, options_);
      calls(sink);
      // The M of "Página N de M" is known only once the last call is in, so the document is
      // written here. Without this call the file would stay empty.
      sink.Finish();
    }
    std::string text;
    // The stream stands at its end after the writing, and C requires a repositioning between
    // writing and reading the same stream.
    std::rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fclose(out);
    std::vector<std::string> pages;
    std::size_t start = 0;
    // Form feeds separate pages and do not end them: "a\fb" gives "a" and "b", and a feed at the
    // very end would add an empty page. An empty output still gives one empty page, so a count of
    // one does not prove by itself that something was printed.
    for (;;) {
      const std::size_t feed = text.find('\f', start);
      // On the last page feed is npos, and the huge length that results is clamped by substr to
      // the rest of the text.
      pages.push_back(text.substr(start, feed - start));
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
    return pages;
  }

  // Both values are set at each call because the sink keeps them from one line to the next: the
  // default empty value clears the amount of the line before.
  static void Detail(RenderSink& sink, const std::string& text, const std::string& value = "") {
    sink.SetValue("D", text);
    sink.SetValue("V", value);
    sink.PrintSection(2);
  }

  // Blank lines inside the page are kept, but a newline at its end adds none: "a\n\nb\n" gives
  // "a", "" and "b". An empty page gives no lines at all, so tests check the size before they
  // index where the count is in doubt.
  static std::vector<std::string> Lines(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < page.size()) {
      const std::size_t end = page.find('\n', start);
      lines.push_back(page.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  Definition definition_;
  RenderOptions options_;
};

TEST_F(PaginationTest, FullPagesBreakByThemselvesAndEveryPageHasTheHeader) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.HeaderCompany(7);
    sink.HeaderEstab("3");
    // Twenty lines at eight a page make pages of 8, 8 and 4, with no EndOfPage call to help.
    for (int i = 1; i <= 20; ++i) Detail(sink, "linha " + std::to_string(i));
  });
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p + 1);
    const std::vector<std::string> lines = Lines(pages[p]);
    const std::string number = "Página " + std::to_string(p + 1) + " de 3";
    ASSERT_GE(lines.size(), 3u);
    // Right-aligned: the page number ends in the last of the 40 columns.
    EXPECT_EQ(lines[0], "Teste" + std::string(40 - 5 - CodePointCount(number), ' ') + number);
    // No table of names was given to the sink, so the header shows the bare codes, the
    // establishment at column 20 after its prefix.
    EXPECT_EQ(lines[1], "7                   Estab 3");
    // The first body line of each page is 1, 9 and 17, so no line is lost or printed twice at a
    // break.
    EXPECT_EQ(lines[2], "linha " + std::to_string(p * 8 + 1));
    // The last page holds its two header lines and the four lines left over, without padding to
    // ten.
    EXPECT_EQ(lines.size(), p < 2 ? 10u : 6u);
  }
  EXPECT_EQ(Lines(pages[2]).back(), "linha 20");
}

TEST_F(PaginationTest, EndOfPageEndsThePageButNeverPrintsAnEmptyOne) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.EndOfPage(true);  // nothing printed yet
    Detail(sink, "a");
    Detail(sink, "b");
    // The first of these three calls ends the page of "a" and "b". The other two find nothing
    // printed since and must do nothing, whichever argument they get, or the count below would
    // exceed two.
    sink.EndOfPage(true);
    sink.EndOfPage(true);
    sink.EndOfPage(false);
    Detail(sink, "c");
  });
  ASSERT_EQ(pages.size(), 2u);
  // With no company or establishment announced the second header line is empty: the "Estab "
  // prefix is not shown without a value.
  EXPECT_EQ(Lines(pages[0]),
            (std::vector<std::string>{"Teste                      Página 1 de 2", "", "a", "b"}));
  EXPECT_EQ(Lines(pages[1]),
            (std::vector<std::string>{"Teste                      Página 2 de 2", "", "c"}));
}

TEST_F(PaginationTest, TheHeaderShowsTheCompanyOfTheLinesThatOpenThePage) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.HeaderCreated();
    sink.HeaderCompany(1);
    sink.HeaderEstab("1");
    Detail(sink, "empresa 1");
    // The new company is announced while the first page is still open. That page must keep the
    // header of the lines that opened it, so a header filled in from the latest values when the
    // page ends would wrongly show company 2 here.
    sink.HeaderCompany(2);
    sink.HeaderEstab("5");
    sink.EndOfPage(true);
    Detail(sink, "empresa 2");
  });
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Lines(pages[0])[1], "1                   Estab 1");
  EXPECT_EQ(Lines(pages[1])[1], "2                   Estab 5");
  EXPECT_EQ(Lines(pages[1])[2], "empresa 2");
}

// The signature band closes each company's statement on its last page, with the names the
// definition gives (the company's own responsible, else the general one) or blank lines.
TEST_F(PaginationTest, EachCompanyEndsWithItsSignaturesOnItsLastPage) {
  const std::string closing = R"([encerramento]
linhas = 2
[[encerramento.campo]]
valor = "responsavel"
coluna = 0
largura = 20
[[encerramento.campo]]
valor = "contador"
coluna = 20
largura = 20
[[encerramento.campo]]
texto = "Responsável"
linha = 1
coluna = 0
largura = 20
)";
  // The definition is parsed anew for each case, before Pages() builds its sink. The signatures
  // come last in the text because they open TOML tables of their own.
  const auto print = [&](const std::string& signatures) {
    definition_ = ParseDefinition(kDefinition + closing + signatures, "t.toml");
    return Pages([](RenderSink& sink) {
      // Eight lines fill company 1's page, so its two-line band needs a second page. Companies 2
      // and 3 have one line each, and their bands fit below it: three companies, four pages.
      sink.HeaderCompany(1);
      for (int i = 1; i <= 7; ++i) Detail(sink, "a" + std::to_string(i));
      sink.HeaderCompany(1);  // announced again within the company: no signatures
      Detail(sink, "a8");
      // The change of company is what calls for company 1's band, and it comes before EndOfPage,
      // so the band belongs to the pages still under company 1's header. Company 3 has no
      // successor, and its band comes from the end of the print.
      sink.HeaderCompany(2);
      sink.EndOfPage(true);
      Detail(sink, "b1");
      sink.HeaderCompany(3);
      sink.EndOfPage(true);
      Detail(sink, "c1");
    });
  };
  const std::string head = "Teste                      Página ";
  struct Case {
    const char* signatures;
    std::vector<std::vector<std::string>> pages;
  };
  // In the first case only company 2 has a responsible of its own, so "Eva" replaces "Rui" there
  // and nowhere else, while the accountant stays the same throughout. In the second no names are
  // given: the line for them stays blank, and the caption still stands on the band's second line.
  const Case cases[] = {
      // Company 1's eight lines fill its page: its signatures go on a page of their own, under
      // its header.
      {"[assinaturas]\nresponsavel = \"Rui\"\ncontador = \"Ana CRC 1\"\n"
       "[assinaturas.responsaveis]\n2 = \"Eva\"\n",
       {{head + "1 de 4", "1", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"},
        {head + "2 de 4", "1", "Rui                 Ana CRC 1", "Responsável"},
        {head + "3 de 4", "2", "b1", "Eva                 Ana CRC 1", "Responsável"},
        {head + "4 de 4", "3", "c1", "Rui                 Ana CRC 1", "Responsável"}}},
      {"",
       {{head + "1 de 4", "1", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"},
        {head + "2 de 4", "1", "", "Responsável"},
        {head + "3 de 4", "2", "b1", "", "Responsável"},
        {head + "4 de 4", "3", "c1", "", "Responsável"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signatures);
    const std::vector<std::string> pages = print(c.signatures);
    // A fatal check, since the loop below indexes both lists with the same p.
    ASSERT_EQ(pages.size(), c.pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE(p + 1);
      EXPECT_EQ(Lines(pages[p]), c.pages[p]);
    }
  }
}

TEST_F(PaginationTest, AHeadingIsNotLeftAloneAtTheFootOfAPage) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    // Seven lines leave one body line free. The heading would fit there, but "d8" would not fit
    // after it, so section 1's manter_com_proxima moves both to the next page.
    for (int i = 1; i <= 7; ++i) Detail(sink, "d" + std::to_string(i));
    sink.SetValue("H", "título");
    sink.PrintSection(1);
    Detail(sink, "d8");
  });
  ASSERT_EQ(pages.size(), 2u);
  // Two header lines and seven details: the tenth line stays unused rather than hold the heading.
  EXPECT_EQ(Lines(pages[0]).size(), 9u);
  EXPECT_EQ(Lines(pages[0]).back(), "d7");
  EXPECT_EQ(Lines(pages[1])[2], "# título");
  EXPECT_EQ(Lines(pages[1])[3], "d8");
}

TEST_F(PaginationTest, CaptionsRepeatOnContinuationPagesUntilTheirGroupEnds) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.PrintSection(3);
    // The captions take two of the eight body lines, which leaves six details a page: d1 to d6,
    // then d7 to d12.
    for (int i = 1; i <= 9; ++i) Detail(sink, "d" + std::to_string(i));
    // Section 4 has no lines, so d10 follows d9 directly. It leaves the captions already on page 2
    // alone and only stops them from coming again on page 3.
    sink.PrintSection(4);
    for (int i = 10; i <= 17; ++i) Detail(sink, "d" + std::to_string(i));
  });
  ASSERT_EQ(pages.size(), 3u);
  const std::string rule(32, '-');
  EXPECT_EQ(Lines(pages[0]),
            (std::vector<std::string>{"Teste                      Página 1 de 3", "", "Descrição",
                                      rule, "d1", "d2", "d3", "d4", "d5", "d6"}));
  // Automatic break: the captions come again; after section 4 they do not.
  EXPECT_EQ(Lines(pages[1]),
            (std::vector<std::string>{"Teste                      Página 2 de 3", "", "Descrição",
                                      rule, "d7", "d8", "d9", "d10", "d11", "d12"}));
  EXPECT_EQ(Lines(pages[2])[2], "d13");
}

TEST_F(PaginationTest, ValuesKeepUntilSetAgainAndUnsetOnesPrintEmpty) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.SetValue("V", "1,00");
    sink.PrintSection(2);  // D never set
    sink.SetValue("D", "x");
    sink.PrintSection(2);  // V kept
    // A name that no field of the definition shows is accepted and leaves the output as it was.
    sink.SetValue("NaoMostrado", "y");
    // Setting an empty value is not the same as leaving it unset: it clears the amount kept from
    // the two lines before.
    sink.SetValue("V", "");
    sink.PrintSection(2);
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> lines = Lines(pages[0]);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], std::string(20, ' ') + "        1,00");
  EXPECT_EQ(lines[3], "x" + std::string(19, ' ') + "        1,00");
  // Blanks after the last character shown are not written, so the line ends at "x" although the
  // fields reach column 32.
  EXPECT_EQ(lines[4], "x");
}

TEST_F(PaginationTest, ValuesGoToTheirFieldsWhateverTheOrderTheyAreSetIn) {
  // The order changes from line to line, with names no field shows between (one the start of a
  // shown name), and a name is followed by more different names than the sink keeps in mind.
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.SetValue("D", "a");
    sink.SetValue("X", "1");
    sink.SetValue("V", "1,00");
    sink.PrintSection(2);
    sink.SetValue("V", "2,00");
    sink.SetValue("D", "b");
    sink.PrintSection(2);
    sink.SetValue("DD", "z");
    sink.SetValue("D", "c");
    sink.SetValue("Y", "q");
    sink.SetValue("V", "3,00");
    sink.PrintSection(2);
    // V is not set for this line, so it shows the 3,00 of the line before.
    sink.SetValue("D", "d");
    sink.PrintSection(2);
    sink.SetValue("X", "9");
    sink.SetValue("V", "4,00");
    sink.SetValue("D", "e");
    sink.PrintSection(2);
    // Two values for one field before the section is printed: the later one, "g", is shown.
    sink.SetValue("D", "f");
    sink.SetValue("D", "g");
    sink.SetValue("V", "5,00");
    sink.PrintSection(2);
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> lines = Lines(pages[0]);
  ASSERT_EQ(lines.size(), 8u);
  // The 19 columns left of the description's 20 plus the 8 before a four-character amount in its
  // 12.
  const std::string gap(27, ' ');
  EXPECT_EQ(lines[2], "a" + gap + "1,00");
  EXPECT_EQ(lines[3], "b" + gap + "2,00");
  EXPECT_EQ(lines[4], "c" + gap + "3,00");
  EXPECT_EQ(lines[5], "d" + gap + "3,00");
  EXPECT_EQ(lines[6], "e" + gap + "4,00");
  EXPECT_EQ(lines[7], "g" + gap + "5,00");
}

TEST_F(PaginationTest, TextsBeyondAsciiTakeOneColumnPerCharacter) {
  struct Case {
    const char* text;
    const char* value;
    std::string line;
  };
  // Twenty characters but forty bytes in UTF-8, so a cut that counted bytes would stop after ten
  // of them.
  const std::string e20 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "é";
    return s;
  }();
  // A text too wide for its column is cut at 20 characters, whereas an amount too wide for its 12
  // becomes twelve # signs. The literals with the stray byte are split before "b" because a hex
  // escape takes in the hex digits that follow it, and b is one.
  const std::vector<Case> cases = {
      {"Descrição", "1,00", "Descrição" + std::string(19, ' ') + "1,00"},
      {"", "€1,00", std::string(27, ' ') + "€1,00"},
      // A byte that starts no character shows as U+FFFD.
      {"a\xff"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"éééééééééééééééééééééé", "", e20},
      {"", "€€€€€€€€€€€,00", std::string(20, ' ') + "############"},
  };
  const std::vector<std::string> pages = Pages([&](RenderSink& sink) {
    for (const Case& c : cases) Detail(sink, c.text, c.value);
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> lines = Lines(pages[0]);
  // The two header lines come first, hence the i + 2 below.
  ASSERT_EQ(lines.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i + 2], cases[i].line) << "case " << i;
  }
}

TEST_F(PaginationTest, AFieldTakingTurnsAmongManyTextsBeyondAsciiShowsEachAsItIs) {
  // Five different texts, then the first two again after others have come between. They have the
  // same length and differ only in their last character, so a text left over from an earlier line
  // would show up in the comparison.
  const std::vector<std::string> texts = {"ação 1", "ação 2", "ação 3", "ação 4",
                                          "ação 5", "ação 1", "ação 2"};
  const std::vector<std::string> pages = Pages([&](RenderSink& sink) {
    for (const std::string& text : texts) Detail(sink, text);
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> lines = Lines(pages[0]);
  ASSERT_EQ(lines.size(), texts.size() + 2);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i + 2], texts[i]);
}

TEST_F(PaginationTest, AmountsLineUpOnTheirDecimalComma) {
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    for (const char* value : {"1,00", "-12.345,67", "0,5", "7", "123.456.789.012,00"}) {
      Detail(sink, "", value);
    }
  });
  const std::vector<std::string> lines = Lines(pages[0]);
  ASSERT_EQ(lines.size(), 7u);
  // The amount's field covers columns 20 to 31, counted from 0, and the comma falls on column 29,
  // leaving room for two decimals.
  EXPECT_EQ(lines[2], "                            1,00");
  EXPECT_EQ(lines[3], "                      -12.345,67");
  // With one decimal the amount ends a column early instead of moving right.
  EXPECT_EQ(lines[4], "                            0,5");
  // Without a separator the digit stands in the units place, column 28, as if a comma followed it.
  EXPECT_EQ(lines[5], "                            7");
  // Wider than its 12 columns: shown as overflowing, never with digits cut off.
  EXPECT_EQ(lines[6], "                    ############");
}

TEST_F(PaginationTest, ASectionTheDefinitionLacksStopsThePrint) {
  std::FILE* out = os::OpenTemporaryFile(std::string());
  {
    RenderSink sink(definition_, out, options_);
    // A valid section comes first, so the sink holds something it could have written by the time
    // the next call fails.
    sink.PrintSection(2);
    try {
      sink.PrintSection(9);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "definição 't.toml': seção 9 não definida");
    }
  }
  // Nothing is written before Finish(), so a failed print leaves no partial document.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST_F(PaginationTest, APrintWithoutSectionsGivesOnePageSayingSo) {
  // Finish() alone makes this page, from the header and the definition's sem_dados text.
  const std::vector<std::string> pages = Pages([](RenderSink&) {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Lines(pages[0]), (std::vector<std::string>{"Teste                      Página 1 de 1",
                                                       "", "Nada a imprimir."}));
}

// The company and establishment tables of a real database give the names; a database without
// them, or a code that matches no row, shows the codes. On every backend.
class PaginationOnBackendTest : public PaginationTest,
                                public ::testing::WithParamInterface<test::Backend> {};

TEST_P(PaginationOnBackendTest, TheHeaderNamesCompanyAndEstablishmentFromTheDatabase) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  // An establishment is keyed by its company and its own code: this row is establishment 2 of
  // company 1.
  const std::string names =
      "INSERT INTO EMPRESA VALUES (1, 'Construtora Ápice', '12345678000195');\n"
      "INSERT INTO ESTABELECIMENTO VALUES (1, 2, 'Filial Sul', '12345678000276');\n";
  const std::string no_tables = "DROP TABLE EMPRESA;\nDROP TABLE ESTABELECIMENTO;\n";
  struct Case {
    const std::string* rows;
    std::vector<std::string> estabs;  // set one after the other, each followed by a line
    std::vector<std::string> header_lines;
  };
  // "1 - Construtora Ápice" has 21 characters and loses its last in a field of 20, so it runs
  // straight into "Estab", while "Estab 2 - Filial Sul" fills its own 20 exactly. In the second
  // case code 9 matches no row and shows bare, and the next page must still find the name of 2.
  const Case cases[] = {
      {&names, {"2"}, {"1 - Construtora ÁpicEstab 2 - Filial Sul"}},
      {&names,
       {"9", "2"},
       {"1 - Construtora ÁpicEstab 9", "1 - Construtora ÁpicEstab 2 - Filial Sul"}},
      {&no_tables, {"2", "3"}, {"1                   Estab 2", "1                   Estab 3"}},
  };
  int fixture = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(fixture));
    // Declared before the connection, so it is destroyed after it, when the database is closed.
    test::TempDir dir;
    // The number gives each case a database name of its own. It is increased only here, after the
    // trace above has used it.
    const std::unique_ptr<HostConnection> connection = OpenConnection(
        test::CreateFixture(GetParam(), dir, "cabecalho" + std::to_string(fixture++), *c.rows));
    const NameTable table = ReadNames(*connection);
    // The options hold only a pointer, so the table must outlive the sink built in Pages(). It
    // lasts until the end of this iteration, and the next one sets the pointer again.
    options_.names = &table;
    const std::vector<std::string> pages = Pages([&](RenderSink& sink) {
      sink.HeaderCompany(1);
      for (const std::string& estab : c.estabs) {
        sink.HeaderEstab(estab);
        Detail(sink, "d");
        // Each establishment gets a page of its own, and the call after the last one adds no empty
        // page, so the pages match the expected header lines one to one.
        sink.EndOfPage(true);
      }
    });
    ASSERT_EQ(pages.size(), c.header_lines.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(Lines(pages[p])[1], c.header_lines[p]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PaginationOnBackendTest,
                         ::testing::ValuesIn(test::AllBackends()), [](const auto& param_info) {
                           // The backend's name becomes part of the test's name, so a failure
                           // tells which database it came from.
                           return std::string(test::BackendName(param_info.param));
                         });

// An establishment text that is not a code names no establishment: it matches nothing and
// changes nothing.
TEST_F(PaginationTest, AnEstablishmentTextIsOnlyEverALiteral) {
  test::TempDir dir;
  const std::unique_ptr<HostConnection> connection = OpenConnection(
      test::CreateFixture(test::Backend::kSqlite, dir, "literal",
                          "INSERT INTO EMPRESA VALUES (1, 'A', NULL);\n"
                          "INSERT INTO ESTABELECIMENTO VALUES (1, 2, 'Filial Sul', NULL);\n"));
  const NameTable table = ReadNames(*connection);
  options_.names = &table;
  const std::vector<std::string> pages = Pages([](RenderSink& sink) {
    sink.HeaderCompany(1);
    // As part of an SQL condition this text would hold for every row. The names were read before
    // the sink saw it, so it is only compared with codes, matches none and is shown as it stands,
    // without "Filial Sul".
    sink.HeaderEstab("2' OR '1'='1");
    Detail(sink, "d");
  });
  EXPECT_EQ(Lines(pages[0])[1], "1 - A               Estab 2' OR '1'='1");
}

// Decimal-aligned amounts line up on the separator of the locale the sink was given, whatever
// the locale in force says: a renderer that read the one in force would line en_US amounts up on
// their thousands commas.
TEST_F(PaginationTest, AmountsLineUpOnTheSinksOwnDecimalSeparator) {
  struct Case {
    const FormatSettings* sink;
    const FormatSettings* in_force;
    const char* small;
    const char* large;
    char separator;
  };
  // Each pair crosses the two locales. Read with the pt-BR settings in force, the comma of
  // "1,234.50" would pass for the decimal one and the two amounts would not line up.
  const Case cases[] = {
      {&EnUsSettings(), &PtBrSettings(), "12.5", "1,234.50", '.'},
      {&PtBrSettings(), &EnUsSettings(), "12,5", "1.234,50", ','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sink->name);
    SetCurrentFormatSettings(*c.in_force);
    options_.settings = c.sink;
    const std::vector<std::string> pages = Pages([&](RenderSink& sink) {
      Detail(sink, "a", c.small);
      Detail(sink, "b", c.large);
    });
    // The settings in force are not part of the fixture and would carry over to later tests. They
    // are put back before the checks because a failed ASSERT leaves the test at once.
    SetCurrentFormatSettings(PtBrSettings());
    const std::vector<std::string> lines = Lines(pages.at(0));
    ASSERT_GE(lines.size(), 4u);
    // Without this check two lines that both lack the separator would compare equal below, npos
    // with npos.
    EXPECT_NE(lines[2].rfind(c.separator), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].rfind(c.separator), lines[3].rfind(c.separator)) << lines[2] << "\n"
                                                                        << lines[3];
  }
}

// The two conditions are tried apart: the second input has only 13 digits, and the third has 14
// characters but one is a letter. Both come back unchanged, as does the empty text, rather than
// raise an error.
TEST(CnpjTest, FourteenDigitsAreFormattedAndAnythingElseIsKept) {
  EXPECT_EQ(FormatCnpj("12345678000195"), "12.345.678/0001-95");
  EXPECT_EQ(FormatCnpj("1234567800019"), "1234567800019");
  EXPECT_EQ(FormatCnpj("12345678A00195"), "12345678A00195");
  EXPECT_EQ(FormatCnpj(""), "");
}

}  // namespace
}  // namespace krw::render
