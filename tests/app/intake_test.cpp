// The parameter intake as a person meets it through krw: every mistake is refused before the
// library runs, with one line naming the parameter; defaults apply; pt_BR whatever the
// environment says.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

using test::RunResult;

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("statement.db");
    test::CreateSqliteDatabase(
        db_, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
  }
  RunResult Print(const std::vector<std::string>& params, std::vector<std::string> prefix = {},
                  const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {test::KrwProgram(), "print", "--db", db_, "--format", "trace"});
    for (const std::string& param : params) argv.insert(argv.end(), {"--param", param});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::Run(argv);
  }
  test::TempDir dir_;
  std::string db_;
};

const std::string kStart = "pDataInicial=01/01/2024";
const std::string kEnd = "pDataFinal=31/03/2024";

std::string Ranges(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += (i == 0 ? "" : ";") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 5);
  }
  return text;
}

TEST_F(IntakeTest, EachMistakeIsOneLineNamingTheParameterAndNothingIsPrinted) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::string message;  // stderr without "krw: " and the line break
  };
  const std::vector<Case> cases = {
      {"no date",
       {},
       "parâmetro pDataInicial (Data inicial): obrigatório; informe --param pDataInicial=..."},
      {"no end",
       {kStart},
       "parâmetro pDataFinal (Data final): obrigatório; informe --param pDataFinal=..."},
      {"empty date",
       {kStart, "pDataFinal="},
       "parâmetro pDataFinal (Data final): '' não é uma data válida (dd/mm/aaaa)"},
      {"date the locale does not read",
       {kStart, "pDataFinal=2024-03-31"},
       "parâmetro pDataFinal (Data final): '2024-03-31' não é uma data válida (dd/mm/aaaa)"},
      {"a date with a blank before it, not trimmed",
       {"pDataInicial= 01/01/2024", kEnd},
       "parâmetro pDataInicial (Data inicial): ' 01/01/2024' não é uma data válida (dd/mm/aaaa)"},
      {"a name with an extra letter",
       {kStart, kEnd, "pCodigoEmpresas=2"},
       "parâmetro desconhecido 'pCodigoEmpresas': você quis dizer pCodigoEmpresa? (os parâmetros "
       "são pDataInicial, pDataFinal, pCodigoEmpresa, pCodigoEstab, pIndOper, pIndUnidImob, "
       "pNumCadImob, pListarInfo)"},
      {"a name in the wrong case",
       {kStart, kEnd, "pcodigoempresa=2"},
       "parâmetro desconhecido 'pcodigoempresa': você quis dizer pCodigoEmpresa? (os parâmetros "
       "são pDataInicial, pDataFinal, pCodigoEmpresa, pCodigoEstab, pIndOper, pIndUnidImob, "
       "pNumCadImob, pListarInfo)"},
      {"a name nothing is close to",
       {kStart, kEnd, "empresa=2"},
       "parâmetro desconhecido 'empresa' (os parâmetros são pDataInicial, pDataFinal, "
       "pCodigoEmpresa, pCodigoEstab, pIndOper, pIndUnidImob, pNumCadImob, pListarInfo)"},
      {"a block that does not exist",
       {kStart, kEnd, "pListarInfo=3"},
       "parâmetro pListarInfo (Blocos a listar): '3' não é uma opção (as opções são 0, 1 ou 2, "
       "separadas por ';')"},
      {"a block with a leading zero",
       {kStart, kEnd, "pListarInfo=0;00"},
       "parâmetro pListarInfo (Blocos a listar): '00' não é uma opção (as opções são 0, 1 ou 2, "
       "separadas por ';')"},
      {"blocks separated by commas",
       {kStart, kEnd, "pListarInfo=0,1,2"},
       "parâmetro pListarInfo (Blocos a listar): '0,1,2' não é uma opção (as opções são 0, 1 ou "
       "2, separadas por ';')"},
      {"a period that ends before it starts",
       {"pDataInicial=01/06/2024", "pDataFinal=01/01/2024"},
       "parâmetro pDataFinal (Data final): o mês 01/2024 vem antes do mês 06/2024 de "
       "pDataInicial (o período termina antes de começar)"},
      {"a period a month backwards",
       {"pDataInicial=01/04/2024", "pDataFinal=28/02/2024"},
       "parâmetro pDataFinal (Data final): o mês 02/2024 vem antes do mês 04/2024 de "
       "pDataInicial (o período termina antes de começar)"},
      {"a company that is no number",
       {kStart, kEnd, "pCodigoEmpresa=1;x"},
       "parâmetro pCodigoEmpresa (Empresas): filtro inválido: 'x' não é um número inteiro"},
      {"an establishment range without its end",
       {kStart, kEnd, "pCodigoEstab=1-"},
       "parâmetro pCodigoEstab (Estabelecimentos): filtro inválido: intervalo '1-' incompleto"},
      {"an indicator filter with no value",
       {kStart, kEnd, "pIndOper=;;"},
       "parâmetro pIndOper (Indicadores de operação): filtro inválido: ';;' não contém nenhum "
       "valor"},
      {"a unit that is no number",
       {kStart, kEnd, "pNumCadImob=abc"},
       "parâmetro pNumCadImob (Unidades imobiliárias): 'abc' não é um número (só algarismos)"},
      {"a unit range bound that is no number",
       {kStart, kEnd, "pNumCadImob=100-1x"},
       "parâmetro pNumCadImob (Unidades imobiliárias): '1x' não é um número (só algarismos)"},
      {"a signed unit",
       {kStart, kEnd, "pNumCadImob=+101"},
       "parâmetro pNumCadImob (Unidades imobiliárias): '+101' não é um número (só algarismos)"},
      {"more ranges than every database reads alike",
       {kStart, kEnd, "pNumCadImob=" + Ranges(501)},
       "parâmetro pNumCadImob (Unidades imobiliárias): filtro com 501 faixas; o máximo é 500"},
      {"a long bad value is cut",
       {kStart, kEnd, "pNumCadImob=" + std::string(5000, 'z')},
       "parâmetro pNumCadImob (Unidades imobiliárias): '" + std::string(60, 'z') +
           "…' não é um número (só algarismos)"},
  };
  const std::string before = test::ReadFile(db_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Print(c.params);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "krw: " + c.message + "\n");
  }
  EXPECT_EQ(test::ReadFile(db_), before);
}

TEST_F(IntakeTest, DefaultsApplyAndWhatIsGivenCountsAsTyped) {
  const RunResult all = Print({kStart, kEnd, "pListarInfo=0;1;2"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  for (const char* block :
       {"Unidade Imobiliária Vendida - F200", "Custo Incorrido Unidade", "Custo Orçado Unidade"}) {
    EXPECT_NE(all.out.find(block), std::string::npos) << block;
  }
  struct Case {
    const char* name;
    std::vector<std::string> params;
    bool same_as_all;
  };
  const std::vector<Case> cases = {
      {"no list option: all three blocks", {kStart, kEnd}, true},
      {"empty filters: everything", {kStart, kEnd, "pCodigoEmpresa=", "pNumCadImob= "}, true},
      {"the last of a name counts", {kStart, "pDataFinal=01/01/2024", kEnd}, true},
      {"unit numbers with leading zeros",
       {kStart, kEnd, "pNumCadImob=0101;00102-103;104;301;302"},
       true},
      {"the most ranges every database reads", {kStart, kEnd, "pNumCadImob=" + Ranges(500)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Print(c.params);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (c.same_as_all) {
      EXPECT_EQ(run.out, all.out);
    }
  }
  // One month, backwards inside it, is that month.
  const RunResult march = Print({"pDataInicial=31/03/2024", "pDataFinal=01/03/2024"});
  EXPECT_EQ(march.exit_code, 0) << march.err;
  EXPECT_NE(march.out.find("Período de 03/2024 a 03/2024"), std::string::npos) << march.out;
  // An empty list option lists no block: only the period and the headings remain.
  const RunResult none = Print({kStart, kEnd, "pListarInfo="});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out.find("F200"), std::string::npos);
}

TEST_F(IntakeTest, TheLocaleIsPtBrWhateverTheEnvironmentAndEnUsOnlyWhenAsked) {
  const RunResult plain = Print({kStart, kEnd});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  for (const char* lang : {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8", "LANG=C"}) {
    SCOPED_TRACE(lang);
    const RunResult run = Print({kStart, kEnd}, {"/usr/bin/env", lang});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, plain.out);
  }
  const RunResult en_us =
      Print({"pDataInicial=1/1/2024", "pDataFinal=3/31/2024"}, {}, {"--locale", "en_US"});
  EXPECT_EQ(en_us.exit_code, 0) << en_us.err;
  EXPECT_NE(en_us.out.find("\"value\":\"150,000.00\""), std::string::npos);
  const RunResult wrong = Print({kStart, kEnd}, {}, {"--locale", "en_US"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err,
            "krw: parâmetro pDataFinal (Data final): '31/03/2024' não é uma data válida "
            "(mm/dd/aaaa)\n");
}

// A definition declares the parameters: one with none refuses every --param, a required
// parameter of its own is asked for, and its defaults are what the report reads.
TEST_F(IntakeTest, TheDefinitionDeclaresTheParameters) {
  std::string shipped =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::string with_defaults = dir_.File("defaults.toml");
  std::string text = shipped;
  const std::string start_decl = "tipo = \"data\"\najuda = \"dd/mm/aaaa; vale o mês inteiro\"\n";
  ASSERT_NE(text.find(start_decl), std::string::npos);
  text.replace(text.find(start_decl), start_decl.size(), start_decl + "padrao = \"01/01/2024\"\n");
  const std::size_t second = text.find(start_decl, text.find("pDataFinal"));
  ASSERT_NE(second, std::string::npos);
  text.replace(second, start_decl.size(), start_decl + "padrao = \"31/03/2024\"\n");
  test::WriteFile(with_defaults, text);
  const RunResult defaults = Print({}, {}, {"--definition", with_defaults});
  EXPECT_EQ(defaults.exit_code, 0) << defaults.err;
  EXPECT_EQ(defaults.out, Print({kStart, kEnd}).out);

  const std::string none = dir_.File("none.toml");
  const std::size_t first = shipped.find("\n[[parametro]]");
  const std::size_t header = shipped.find("\n[cabecalho]");
  shipped.erase(first, header - first);
  test::WriteFile(none, shipped);
  const RunResult refused = Print({kStart}, {}, {"--definition", none});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "krw: parâmetro desconhecido 'pDataInicial' (os parâmetros são: nenhum)\n");
}

TEST_F(IntakeTest, UsageErrorsAreOneLineInPortugueseWithExitTwo) {
  struct Case {
    std::vector<std::string> args;  // after "krw"
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "krw: falta o comando (print, describe, import, returns, units, remove, check) (use "
       "'krw --help')"},
      {{"imprimir"}, "krw: comando desconhecido 'imprimir' (use 'krw --help')"},
      {{"print"}, "krw print: falta a opção --db (use 'krw print --help')"},
      {{"print", "--db"}, "krw print: a opção --db precisa de um valor (use 'krw print --help')"},
      {{"print", "--db", "x.db", "--banco", "y"},
       "krw print: opção desconhecida '--banco' (use 'krw print --help')"},
      {{"print", "--db", "x.db", "--param", "pListarInfo"},
       "krw print: --param espera NOME=VALOR, não 'pListarInfo' (use 'krw print --help')"},
      {{"print", "--db", "x.db", "--format", "docx"},
       "krw print: formato desconhecido 'docx' (trace, text, pdf, html, xlsx, csv) (use 'krw print "
       "--help')"},
      {{"print", "--db", "x.db", "--locale", "fr_FR"},
       "krw print: locale não suportado 'fr_FR' (pt_BR ou en_US) (use 'krw print --help')"},
      {{"print", "--db", "x.db", "--format", "\x1b[31mred"},
       "krw print: formato desconhecido ' [31mred' (trace, text, pdf, html, xlsx, csv) (use 'krw "
       "print "
       "--help')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {test::KrwProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
  }
}

TEST_F(IntakeTest, HelpAndVersionSpeakPortugueseAndListTheParameters) {
  const RunResult help = test::Run({test::KrwProgram(), "print", "--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;
  for (const char* expected :
       {"uso: krw print [opções]\n", "  --db URL ", "(obrigatória)\n",
        "  pDataInicial     Data inicial (data), obrigatório\n",
        "  pListarInfo      Blocos a listar (opções), padrão: 0;1;2\n",
        "                   1 = custo incorrido (F205)\n", "exemplo:\n  krw print --db "}) {
    EXPECT_NE(help.out.find(expected), std::string::npos) << expected << "\nin:\n" << help.out;
  }
  const RunResult top = test::Run({test::KrwProgram(), "--help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_NE(top.out.find("comandos:\n  print "), std::string::npos) << top.out;

  const RunResult version = test::Run({test::KrwProgram(), "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("krw ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("\nbiblioteca do relatório: [versao: 1.1.103.0] ("), std::string::npos)
      << version.out;
}

TEST_F(IntakeTest, TheFormatFollowsTheOutputsExtensionAndDashIsStdout) {
  const std::vector<std::string> params = {kStart, kEnd};
  struct Case {
    const char* file;
    const char* starts_with;
  };
  const Case cases[] = {
      {"a.pdf", "%PDF-"},
      {"A.PDF", "%PDF-"},
      {"a.html", "<!DOCTYPE html>"},
      {"a.jsonl", R"({"call":"SetValues","name":"pPeriodo")"},
      {"a.txt", "Demonstrativo de Receitas"},
      {"a.xlsx", "PK"},
      {"a.csv", "\xEF\xBB\xBF"},
      {"a.statement", "Demonstrativo de Receitas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> argv = {test::KrwProgram(), "print",          "--db", db_,
                                     "--output",         dir_.File(c.file)};
    for (const std::string& param : params) argv.insert(argv.end(), {"--param", param});
    const RunResult run = test::Run(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::ReadFile(dir_.File(c.file)).rfind(c.starts_with, 0), 0u);
  }
  // --format wins over the extension; "-" is stdout.
  const RunResult dash = Print(params, {}, {"--output", "-"});
  ASSERT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(dash.out, Print(params).out);
  const RunResult text = test::Run({test::KrwProgram(), "print", "--db", db_, "--param", kStart,
                                    "--param", kEnd, "--format", "text", "--output", "-"});
  EXPECT_EQ(text.out.rfind("Demonstrativo de Receitas", 0), 0u);

  // A --format that the --output's extension contradicts is a usage error, and nothing is
  // written; an extension no format has, or the same format, is no contradiction.
  struct Mismatch {
    const char* format;
    const char* file;
    bool refused;
  };
  const Mismatch mismatches[] = {
      {"xlsx", "x.pdf", true},  {"pdf", "x.XLSX", true},     {"csv", "x.txt", true},
      {"text", "x.htm", true},  {"xlsx", "x.xlsx", false},   {"html", "x.HTM", false},
      {"pdf", "x.dat", false},  {"trace", "x.jsonl", false},
  };
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(std::string(m.format) + " " + m.file);
    const std::string path = dir_.File(std::string("mismatch-") + m.format + "-" + m.file);
    const RunResult run =
        test::Run({test::KrwProgram(), "print", "--db", db_, "--param", kStart, "--param", kEnd,
                   "--format", m.format, "--output", path});
    if (m.refused) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, std::string("krw print: --format ") + m.format +
                             " não combina com a extensão de --output '" + path + "' (" +
                             (std::string(m.file).find("pdf") != std::string::npos    ? "pdf"
                              : std::string(m.file).find("XLSX") != std::string::npos ? "xlsx"
                              : std::string(m.file).find("txt") != std::string::npos  ? "text"
                                                                                       : "html") +
                             ") (use 'krw print --help')\n");
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(std::filesystem::exists(path));
    }
  }
}

// A PDF is never written to a terminal; text is.
TEST_F(IntakeTest, ABinaryFormatToATerminalIsRefused) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
  // script(1) needs a pseudo-terminal, which a container without /dev/pts cannot give: then the
  // test's precondition is missing, not the program's behaviour.
  const RunResult terminal = test::Run({"/usr/bin/script", "-qec", "true", "/dev/null"});
  if (terminal.exit_code != 0) {
    std::string reason = terminal.err.empty() ? terminal.out : terminal.err;
    if (const std::size_t end = reason.find_last_not_of("\r\n"); end != std::string::npos) {
      reason.erase(end + 1);
    }
    GTEST_SKIP() << "no pseudo-terminal here: script(1) exits " << terminal.exit_code << ": "
                 << reason;
  }
  const std::string command = "'" + test::KrwProgram() + "' print --db '" + db_ + "' --param " +
                              kStart + " --param " + kEnd + " --format ";
  const RunResult pdf = test::Run({"/usr/bin/script", "-qec", command + "pdf", "/dev/null"});
  EXPECT_EQ(pdf.exit_code, 2);
  EXPECT_NE(pdf.out.find("krw print: a saída pdf é binária e não vai para o terminal: use "
                         "--output ARQUIVO.pdf ou redirecione a saída (use 'krw print --help')"),
            std::string::npos)
      << pdf.out;
  const RunResult text = test::Run({"/usr/bin/script", "-qec", command + "text", "/dev/null"});
  EXPECT_EQ(text.exit_code, 0) << text.out;
  EXPECT_NE(text.out.find("Total Geral F200:"), std::string::npos);
}

}  // namespace
}  // namespace krw
