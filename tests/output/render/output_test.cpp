// krw print in the rendered formats, end to end: the statement fixture as text (compared with an
// expected file), as PDF (read back with pdftotext, fonts embedded) and as HTML; definition
// errors that stop the print and leave nothing behind; krw describe.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

using test::RunResult;

const std::vector<std::string> kParams = {"--param", "pDataInicial=01/01/2024",
                                          "--param", "pDataFinal=31/03/2024",
                                          "--param", "pListarInfo=0;1;2"};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed date of issue, so that the output can be compared.
    epoch_.emplace("SOURCE_DATE_EPOCH", "1714642200");
    db_ = dir_.File("statement.db");
    test::CreateSqliteDatabase(
        db_, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")) +
                 test::ReadFile(test::SourcePath("tests/output/fixtures/names.sql")));
  }
  void TearDown() override { epoch_.reset(); }

  RunResult Print(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {test::KrwProgram(), "print", "--db", "sqlite:" + db_};
    argv.insert(argv.end(), kParams.begin(), kParams.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::Run(argv);
  }

  test::TempDir dir_;
  std::string db_;
  std::optional<test::EnvironmentScope> epoch_;
};

TEST_F(OutputTest, TextIsTheExpectedStatement) {
  const RunResult run = Print({"--format", "text"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, test::ReadFile(test::SourcePath("tests/output/fixtures/statement.txt")));
  // Without --format the statement is text too.
  EXPECT_EQ(Print({}).out, run.out);
}

TEST_F(OutputTest, PdfHoldsTheStatementWithItsFontsEmbedded) {
  const std::string pdf = dir_.File("statement.pdf");
  const RunResult run = Print({"--format", "pdf", "--output", pdf});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");

  const RunResult text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string& t = text.out;
  EXPECT_EQ(Count(t, "\f"), 3u);  // three pages, each ended by a form feed
  for (const char* expected :
       {"Demonstrativo de Receitas e Custos de Unidades Imobiliárias - Lucro Presumido",
        "Página 1 de 3", "Página 2 de 3", "Página 3 de 3", "Emissão: 02/05/2024 09:30",
        "Período de 01/2024 a 03/2024", "Empresa: 1 - Construtora Aurora Ltda.",
        "CNPJ: 12.345.678/0001-95", "Estabelecimento: 1 - Matriz", "Estabelecimento: 2",
        "Empresa: 2", "Indicador de Operação: 01 - a Vista Unid.Concl.",
        "Empreendimento: Residencial Aurora", "Custo Orçado Unidade Imobiliária - F210",
        "Unid.Inc.Imob.", "Prédio p/Venda", "1.234.567,89", "-6.000,00",
        "Responsável pela empresa"}) {
    EXPECT_NE(t.find(expected), std::string::npos) << expected;
  }
  // Total lines: label and the four amounts, in this order, on one line.
  for (const char* total : {"Total Geral F200: 290.175,50 290.175,50 1.886,14 8.705,27",
                            "Total Geral F200: 1.294.567,89 1.294.567,89 8.414,69 38.837,04",
                            "Total F205 Empreendimento 60.000,00 60.000,00 390,00 1.800,00"}) {
    std::string squeezed;
    for (char c : t) {
      if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
      squeezed.push_back(c);
    }
    EXPECT_NE(squeezed.find(total), std::string::npos) << total;
  }

  const RunResult fonts = test::Run({"/usr/bin/pdffonts", pdf});
  ASSERT_EQ(fonts.exit_code, 0) << fonts.err;
  EXPECT_NE(fonts.out.find("DejaVuSans "), std::string::npos) << fonts.out;
  EXPECT_NE(fonts.out.find("DejaVuSans-Bold "), std::string::npos) << fonts.out;
  EXPECT_EQ(fonts.out.find(" no "), std::string::npos) << "a font is not embedded:\n" << fonts.out;
}

// The PDF says what it is: the title, the companies it is about, the period, the program and its
// version, and the date of issue as its creation date.
TEST_F(OutputTest, PdfMetadataNamesTheCompaniesTheProgramAndTheDate) {
  const std::string pdf = dir_.File("statement.pdf");
  ASSERT_EQ(Print({"--format", "pdf", "--output", pdf}).exit_code, 0);
  const RunResult info = test::Run({"/usr/bin/pdfinfo", "-isodates", pdf});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const std::string line :
       {"Title:           Demonstrativo de Receitas e Custos de Unidades Imobiliárias - Lucro "
        "Presumido\n",
        "Author:          1 - Construtora Aurora Ltda.; 2\n",
        "Subject:         Período de 01/2024 a 03/2024\n", "Creator:         krw " KRW_VERSION "\n",
        "CreationDate:    2024-05-02T09:30:00Z\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
  }
}

TEST_F(OutputTest, HtmlIsOneStandaloneFileWithAPageTablePerSheet) {
  const std::string html = dir_.File("statement.html");
  const RunResult run = Print({"--format", "html", "--output", html});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string page = test::ReadFile(html);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(Count(page, "<div class=\"page\""), 3u);
  EXPECT_NE(page.find("@page { size: A4 landscape; margin: 0; }"), std::string::npos);
  EXPECT_NE(page.find("page-break-after: always"), std::string::npos);
  EXPECT_NE(page.find(">Página 3 de 3<"), std::string::npos);
  // A table per page, its header lines as the table's head, an amount as one cell.
  EXPECT_EQ(Count(page, "<table>"), 3u);
  EXPECT_EQ(Count(page, "<thead>"), 3u);
  EXPECT_NE(page.find("<td class=\"f b d shade\" colspan=\"17\">290.175,50</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("position: absolute"), std::string::npos);
  for (const char* external : {"<link", "src=", "http:", "https:", "@import"}) {
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }
}

// The company summary comes after each company's last line and before its signatures, in every
// format; a definition without [resumo] prints none and is otherwise the same statement.
TEST_F(OutputTest, TheSummaryComesBeforeTheSignaturesAndOnlyWhenTheDefinitionHasIt) {
  const std::string html = dir_.File("statement.html");
  ASSERT_EQ(Print({"--format", "html", "--output", html}).exit_code, 0);
  const std::string page = test::ReadFile(html);
  const std::string pdf = dir_.File("statement.pdf");
  ASSERT_EQ(Print({"--format", "pdf", "--output", pdf}).exit_code, 0);
  const RunResult pdf_text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(pdf_text.exit_code, 0) << pdf_text.err;
  const RunResult text = Print({"--format", "text"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const std::string* out : {&page, &pdf_text.out, &text.out}) {
    // Two companies: two summaries, the first with its two establishments and company total.
    EXPECT_EQ(Count(*out, "Resumo por empreendimento"), 2u);
    EXPECT_EQ(Count(*out, "Total da empresa"), 1u);
    EXPECT_EQ(Count(*out, "Total do estabelecimento 1 - Matriz"), 1u);
    const std::size_t summary = out->find("Resumo por empreendimento");
    const std::size_t signatures = out->find("Responsável pela empresa");
    EXPECT_LT(out->rfind("Total Geral F200:", summary), summary);
    EXPECT_LT(summary, signatures);
    EXPECT_LT(out->find("Total da empresa"), signatures);
  }

  std::string shipped = test::ReadFile(test::SourcePath(
      "definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::size_t from = shipped.find("\n[resumo.titulo]");
  const std::size_t to = shipped.find("# ---- Encerramento");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string without = dir_.File("without.toml");
  test::WriteFile(without, shipped.substr(0, from) + shipped.substr(to));
  const RunResult plain = Print({"--format", "text", "--definition", without});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out.find("Resumo"), std::string::npos);
  EXPECT_EQ(plain.out.find("Total da empresa"), std::string::npos);
  EXPECT_NE(plain.out.find("Total Geral F200:"), std::string::npos);
}

// The '#' runs and the amounts a text shows, as words: what separates them is the layout's.
std::map<std::string, int> Words(const std::string& text) {
  std::map<std::string, int> words;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' || c == '\n' || c == '\f' || c == '<' || c == '>') {
      const bool marks = !word.empty() && word.find_first_not_of('#') == std::string::npos;
      if (marks || (!word.empty() && (word == "99.999.999.999,99" ||
                            word == "99.999.999,99"))) {
        ++words[word];
      }
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

// One rule for an amount that does not fit its column, in text, PDF and HTML: more characters
// than its columns and it shows as a '#' for each column, the same amounts in all three; in the
// PDF the marks stay within the column and are drawn over the total line's shading.
TEST_F(OutputTest, AnAmountThatDoesNotFitIsTheSameMarksInEveryFormat) {
  // Value 18 characters in 17 columns, base 17 in 17, PIS 13 in 14, COFINS 16 in 14.
  test::ExecuteSqlite(db_,
                      "UPDATE EFDUNIDIMOBVENDIDA SET VLTOTREC = 999999999999.99, VLBC = "
                      "99999999999.99, VLPIS = 99999999.99, VLCOFINS = 9999999999.99 WHERE "
                      "NUMCADIMOB = 302");
  const RunResult text = Print({"--format", "text"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string html_path = dir_.File("overflow.html");
  ASSERT_EQ(Print({"--format", "html", "--output", html_path}).exit_code, 0);
  const std::string html = test::ReadFile(html_path);
  const std::string pdf = dir_.File("overflow.pdf");
  ASSERT_EQ(Print({"--format", "pdf", "--output", pdf}).exit_code, 0);
  const RunResult pdf_text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(pdf_text.exit_code, 0) << pdf_text.err;

  const std::map<std::string, int> in_text = Words(text.out);
  // The detail line's value, its unit's and the grand total's, the summary's rows.
  EXPECT_GE(in_text.at(std::string(17, '#')), 3) << text.out;
  EXPECT_GE(in_text.at(std::string(14, '#')), 1);
  EXPECT_GE(in_text.at("99.999.999.999,99"), 1);
  EXPECT_GE(in_text.at("99.999.999,99"), 1);
  EXPECT_EQ(Words(pdf_text.out), in_text);
  EXPECT_EQ(Words(html), in_text);
  EXPECT_NE(html.find("class=\"f b d o shade\" colspan=\"17\">#################<"),
            std::string::npos);

  // In the PDF: each run of marks within its 17 or 14 columns, and drawn (dark pixels in its
  // box), also on the shaded total lines.
  const RunResult boxes = test::Run({"/usr/bin/pdftotext", "-bbox", pdf, "-"});
  ASSERT_EQ(boxes.exit_code, 0) << boxes.err;
  const double column = (841.89 - 20 * 72 / 25.4) / 132;
  int page = 0, checked = 0;
  std::string image;
  std::size_t width = 0, pixels = 0;
  for (std::size_t at = 0; (at = boxes.out.find('<', at)) != std::string::npos; ++at) {
    if (boxes.out.compare(at, 6, "<page ") == 0) {
      ++page;
      const std::string prefix = dir_.File("overflow-page");
      const RunResult render =
          test::Run({"/usr/bin/pdftoppm", "-r", "72", "-gray", "-f", std::to_string(page), "-l",
                     std::to_string(page), pdf, prefix});
      ASSERT_EQ(render.exit_code, 0) << render.err;
      std::string name = prefix + "-" + std::to_string(page) + ".pgm";
      if (!std::filesystem::exists(name)) name = prefix + "-0" + std::to_string(page) + ".pgm";
      image = test::ReadFile(name);
      std::size_t header = 0;
      std::vector<std::size_t> numbers;
      for (int field = 0; field < 4; ++field) {
        const std::size_t start = image.find_first_not_of(" \n", header);
        header = image.find_first_of(" \n", start);
        if (field > 0) numbers.push_back(std::stoul(image.substr(start, header - start)));
        ++header;
      }
      width = numbers[0];
      pixels = header;
      continue;
    }
    if (boxes.out.compare(at, 6, "<word ") != 0) continue;
    const std::size_t close = boxes.out.find('>', at);
    const std::size_t end = boxes.out.find('<', close);
    const std::string word = boxes.out.substr(close + 1, end - close - 1);
    if (word.empty() || word[0] != '#') continue;
    const auto number = [&](const char* key) {
      const std::size_t k = boxes.out.find(std::string(key) + "=\"", at);
      return std::stod(boxes.out.substr(k + std::strlen(key) + 2));
    };
    const double x0 = number("xMin"), x1 = number("xMax"), y0 = number("yMin"),
                 y1 = number("yMax");
    SCOPED_TRACE(word + " on page " + std::to_string(page));
    EXPECT_LE(x1 - x0, static_cast<double>(word.size()) * column + 0.5);
    std::size_t dark = 0;
    for (auto y = static_cast<std::size_t>(y0) + 1; y + 1 < static_cast<std::size_t>(y1); ++y) {
      for (auto x = static_cast<std::size_t>(x0) + 1; x + 1 < static_cast<std::size_t>(x1);
           ++x) {
        dark += static_cast<unsigned char>(image[pixels + y * width + x]) < 128;
      }
    }
    EXPECT_GT(dark, 20u);
    ++checked;
  }
  EXPECT_EQ(checked, in_text.at(std::string(17, '#')) + in_text.at(std::string(14, '#')));
}

// A name longer than its field is cut at the field's end in HTML, as in the text output, and
// shown whole where the pointer rests, instead of widening every column of the page.
TEST_F(OutputTest, ALongNameIsCutInHtmlAndKeptWholeInItsTitle) {
  std::string name = "Condomínio ";
  while (name.size() < 300) name += "Residencial & Comercial \"Águas\" ";
  test::ExecuteSqlite(
      db_, "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = '" + name + "' WHERE NUMCADIMOB = 302");
  const std::string path = dir_.File("long.html");
  ASSERT_EQ(Print({"--format", "html", "--output", path}).exit_code, 0);
  const std::string html = test::ReadFile(path);
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    }
    return out;
  };
  const std::string whole = "Empreendimento: " + name;
  // The text shows the field's 132 characters (the name as the text output cuts it).
  const RunResult text = Print({"--format", "text"});
  const std::size_t at = text.out.find("Empreendimento: Condomínio");
  ASSERT_NE(at, std::string::npos);
  const std::string shown = text.out.substr(at, text.out.find('\n', at) - at);
  EXPECT_NE(html.find(" title=\"" + escaped(whole) + "\">" + escaped(shown) + "</td>"),
            std::string::npos);
  EXPECT_EQ(html.find(">" + escaped(whole) + "<"), std::string::npos);
}

// Names in the database with a line break, an escape, a byte that is no UTF-8 and a C1
// control: every format prints them on their line, the blanks for the controls and U+FFFD for
// the byte; the PDF is made, with no warning on stderr.
TEST_F(OutputTest, NamesWithControlsAndBytesThatAreNoUtf8PrintOnTheirLine) {
  test::ExecuteSqlite(
      db_,
      "UPDATE EMPRESA SET NOME = CAST(x'4c696e6861310a4c696e6861321b5b316dff41c28542'"
      " AS TEXT) WHERE CODIGOEMPRESA = 1");
  const std::string shown =
      "Empresa: 1 - Linha1 Linha2 [1m\xEF\xBF\xBD"
      "A B";
  const RunResult text = Print({"--format", "text"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\n" + shown + " "), std::string::npos) << text.out.substr(0, 400);
  const RunResult html = Print({"--format", "html"});
  ASSERT_EQ(html.exit_code, 0) << html.err;
  EXPECT_NE(html.out.find(">" + shown + "<"), std::string::npos);

  const std::string pdf = dir_.File("names.pdf");
  const RunResult run = Print({"--format", "pdf", "--output", pdf});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
#if defined(_WIN32)
  // pdftotext is a Linux program, which Wine starts without waiting for it: under Wine the PDF is
  // checked whole here, and its text read back Linux-side (scripts/test-windows.sh).
  const std::string made = test::ReadFile(pdf);
  EXPECT_EQ(made.rfind("%PDF-", 0), 0u);
  EXPECT_NE(made.find("%%EOF", made.size() > 16 ? made.size() - 16 : 0), std::string::npos);
#else
  const RunResult pdf_text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(pdf_text.exit_code, 0) << pdf_text.err;
  EXPECT_NE(pdf_text.out.find(shown), std::string::npos) << pdf_text.out.substr(0, 400);
#endif
}

// A definition that cannot be used stops the print with one line and leaves no file.
TEST_F(OutputTest, DefinitionErrorsStopThePrintAndLeaveNothing) {
  const std::string shipped =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::string without_23 = dir_.File("sem23.toml");
  const std::size_t from = shipped.find("[secao.23]");
  const std::size_t to = shipped.find("# ----", from);
  ASSERT_NE(from, std::string::npos);
  test::WriteFile(without_23, shipped.substr(0, from) + shipped.substr(to));
  const std::string typo = dir_.File("typo.toml");
  test::WriteFile(typo, "titulo = \"x\"\n[secao.9]\nlinhass = 1\n");

  struct Case {
    std::string definition;
    std::string format;
    std::string message;
  };
  const Case cases[] = {
      {without_23, "pdf", "krw: definição '" + without_23 + "': seção 23 não definida\n"},
      {without_23, "text", "krw: definição '" + without_23 + "': seção 23 não definida\n"},
      {typo, "html",
       "krw: definição '" + typo + "', linha 3: chave desconhecida 'secao.9.linhass'\n"},
      {dir_.File("none.toml"), "pdf",
       "krw: definição não encontrada: '" + dir_.File("none.toml") + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition + " " + c.format);
    const std::string out = dir_.File("out." + c.format);
    RunResult run = Print({"--definition", c.definition, "--format", c.format, "--output", out});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_FALSE(std::filesystem::exists(out));
    run = Print({"--definition", c.definition, "--format", c.format});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".krw-"), std::string::npos) << entry.path();
  }
}

TEST(DescribeTest, ListsTheUserParametersWithCaptionsAndDefaults) {
  const RunResult run = test::Run({test::KrwProgram(), "describe"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* expected : {
           "  pDataInicial     Data inicial (data), obrigatório\n"
           "                   dd/mm/aaaa; vale o mês inteiro\n",
           "  pListarInfo      Blocos a listar (opções), padrão: 0;1;2\n",
           "                   2 = custo orçado (F210)\n",
           "  pCodigoEmpresa   Empresas (filtro de códigos), padrão: vazio\n",
           "  pNumCadImob      Unidades imobiliárias (filtro de números), padrão: vazio\n",
           "\nseções:\n  8     empreendimento\n  9     linha de detalhe (F200, F205 ou F210)\n",
           "  23    separador depois de cada mês de recebimento\n",
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\nin:\n" << run.out;
  }

  test::TempDir dir;
  const RunResult bad = test::Run({test::KrwProgram(), "describe", "--definition", dir.File("x")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "krw: definição não encontrada: '" + dir.File("x") + "'\n");
}

}  // namespace
}  // namespace krw
