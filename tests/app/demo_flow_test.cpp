// The demo's flow as scripts/demo.sh runs it: the shipped returns (db/efd) imported into a new
// SQLite file, then the 2024 statement printed from it. Each establishment's grand totals must tie
// to the F200 records of its returns, read here from the files' own bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

using Totals = std::array<std::int64_t, 3>;  // VL_TOT_REC, VL_PIS, VL_COFINS in cents

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// "1.154.825,77" or "1154825,77" -> 115482577.
std::int64_t Cents(std::string amount) {
  amount.erase(std::remove(amount.begin(), amount.end(), '.'), amount.end());
  const std::size_t comma = amount.find(',');
  EXPECT_EQ(comma + 3, amount.size()) << amount;
  return std::stoll(amount.substr(0, comma)) * 100 + std::stoll(amount.substr(comma + 1));
}

std::string Digits(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// The F200 sums of each establishment (by its CNPJ in F010) over the files.
std::map<std::string, Totals> SumsInFiles(const std::vector<std::string>& files) {
  std::map<std::string, Totals> sums;
  for (const std::string& file : files) {
    std::string establishment;
    for (std::string line : Split(test::ReadFile(file), '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::vector<std::string> f = Split(line, '|');  // f[0] is the text before the first |
      if (f.size() < 2) continue;
      if (f[1] == "F010") establishment = f[2];
      if (f[1] == "F200") {
        Totals& totals = sums[establishment];
        totals[0] += Cents(f[11]);
        totals[1] += Cents(f[15]);
        totals[2] += Cents(f[19]);
      }
    }
  }
  return sums;
}

// The "Total Geral F200" line of each establishment, by the CNPJ of the page it is printed on.
std::map<std::string, Totals> GrandTotalsPrinted(const std::string& text) {
  std::map<std::string, Totals> printed;
  std::string establishment;
  for (const std::string& line : Split(text, '\n')) {
    if (line.rfind("Estabelecimento:", 0) == 0) {
      establishment = Digits(line.substr(line.find("CNPJ:")).substr(0, 25));
    }
    const std::string label = "Total Geral F200:";
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream in(line.substr(label.size()));
    std::string value, base, pis, cofins;
    in >> value >> base >> pis >> cofins;
    printed[establishment] = {Cents(value), Cents(pis), Cents(cofins)};
  }
  return printed;
}

TEST(DemoFlowTest, ShippedReturnsImportAndPrintTiedToTheirFiles) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::SourcePath("db/efd"))) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 24u) << "two companies, twelve months";

  test::TempDir dir;
  const std::string db = "sqlite:" + dir.File("demo.db");
  std::vector<std::string> import = {test::KrwProgram(), "import", "--db", db};
  import.insert(import.end(), files.begin(), files.end());
  const test::RunResult imported = test::Run(import);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(Split(imported.out, '\n').size(), files.size()) << imported.out;

  const std::vector<std::string> params = {"--param", "pDataInicial=01/01/2024",
                                           "--param", "pDataFinal=31/12/2024",
                                           "--param", "pListarInfo=0;1;2"};
  std::vector<std::string> text_argv = {test::KrwProgram(), "print", "--db", db,
                                        "--format",         "text"};
  text_argv.insert(text_argv.end(), params.begin(), params.end());
  const test::RunResult text = test::Run(text_argv);
  ASSERT_EQ(text.exit_code, 0) << text.err;

  const std::map<std::string, Totals> expected = SumsInFiles(files);
  EXPECT_EQ(expected.size(), 4u) << "two establishments per company";
  EXPECT_EQ(GrandTotalsPrinted(text.out), expected);

  const std::string pdf = dir.File("demonstrativo.pdf");
  std::vector<std::string> pdf_argv = {test::KrwProgram(), "print", "--db",     db,
                                       "--format",         "pdf",   "--output", pdf};
  pdf_argv.insert(pdf_argv.end(), params.begin(), params.end());
  const test::RunResult printed_pdf = test::Run(pdf_argv);
  ASSERT_EQ(printed_pdf.exit_code, 0) << printed_pdf.err;
  std::optional<std::string> pdf_text;  // the PDF read back as text, where that can be done
#if defined(_WIN32)
  // pdftotext is a Linux program, which Wine starts without waiting for it: under Wine the PDF is
  // checked whole here, and scripts/test-windows.sh reads the demo's PDF back Linux-side.
  const std::string pdf_bytes = test::ReadFile(pdf);
  EXPECT_EQ(pdf_bytes.rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf_bytes.find("%%EOF", pdf_bytes.size() > 16 ? pdf_bytes.size() - 16 : 0),
            std::string::npos);
#else
  const test::RunResult read_back = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  ASSERT_EQ(read_back.exit_code, 0) << read_back.err;
  pdf_text = read_back.out;
#endif

  // The three blocks, with their lines and grand totals, in both outputs.
  for (const char* heading :
       {"Unidade Imobiliária Vendida - F200", "Custo Incorrido Unidade Imobiliária - F205",
        "Custo Orçado Unidade Imobiliária - F210", "Total Geral F200:", "Total Geral F205:",
        "Total Geral F210:", "Residencial Parque das Águas", "Resumo por empreendimento",
        "Total do estabelecimento 2 - Filial 1 - Belo Horizonte/MG", "Total da empresa"}) {
    SCOPED_TRACE(heading);
    EXPECT_NE(text.out.find(heading), std::string::npos);
    if (pdf_text) {
      EXPECT_NE(pdf_text->find(heading), std::string::npos);
    }
  }
}

// The statement's text read back per company: the per-unit totals under each development
// heading, the establishments' grand totals, and the company summary's rows.
struct CompanyFigures {
  using Sums = std::array<std::int64_t, 4>;  // value, base, PIS, COFINS in cents
  std::map<std::string, Sums> unit_totals;   // "development|F200"
  Sums grand_f200{};                         // the establishments' "Total Geral F200:", added
  std::map<std::string, Sums> summary;       // "group|F200": the summary's rows
  int establishments = 0;                    // "Total do estabelecimento" groups
};

std::map<int, CompanyFigures> FiguresPrinted(const std::string& text) {
  std::map<int, CompanyFigures> companies;
  int company = 0;
  std::string development, group;
  bool in_summary = false;
  const auto amounts = [](std::istringstream& in) {
    CompanyFigures::Sums sums{};
    std::string value, base, pis, cofins;
    in >> value >> base >> pis >> cofins;
    sums = {Cents(value), Cents(base), Cents(pis), Cents(cofins)};
    return sums;
  };
  const auto add = [](CompanyFigures::Sums& into, const CompanyFigures::Sums& sums) {
    for (std::size_t k = 0; k < 4; ++k) into[k] += sums[k];
  };
  for (const std::string& line : Split(text, '\n')) {
    if (line.rfind("Empresa: ", 0) == 0) {
      company = std::stoi(line.substr(9));
      continue;
    }
    CompanyFigures& figures = companies[company];
    if (line.rfind("Resumo por empreendimento", 0) == 0) {
      in_summary = true;
      continue;
    }
    if (line.find("Responsável pela empresa") != std::string::npos) in_summary = false;
    if (in_summary) {
      if (line.rfind("    F2", 0) == 0) {
        std::istringstream in(line);
        std::string block;
        long long lines = 0;
        in >> block >> lines;
        add(figures.summary[group + "|" + block], amounts(in));
      } else if (line.rfind("Empreendimento", 0) == 0 || line.rfind("Total d", 0) == 0) {
        group = line.substr(0, line.find_last_not_of(' ') + 1);
        if (group.rfind("Total do estabelecimento", 0) == 0) ++figures.establishments;
      }
      continue;
    }
    if (line.rfind("Empreendimento: ", 0) == 0) {
      development = line.substr(0, line.find_last_not_of(' ') + 1);
    }
    for (const char* block : {"F200", "F205", "F210"}) {
      const std::string label = std::string("Total ") + block + " Empreendimento";
      if (line.rfind(label, 0) != 0) continue;
      std::istringstream in(line.substr(label.size()));
      add(figures.unit_totals[development + "|" + block], amounts(in));
    }
    const std::string grand = "Total Geral F200:";
    if (line.rfind(grand, 0) == 0) {
      std::istringstream in(line.substr(grand.size()));
      add(figures.grand_f200, amounts(in));
    }
  }
  return companies;
}

// The company summary of a company with two establishments ties to everything else the office
// holds: each development's sums are its units' printed totals, the company's total is the sum of
// the establishments' grand totals and of the import summary's VL_TOT_REC, VL_PIS and VL_COFINS.
TEST(DemoFlowTest, TheCompanySummaryTiesToTheUnitsTheGrandTotalsAndTheImport) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::SourcePath("db/efd"))) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  test::TempDir dir;
  const std::string db = "sqlite:" + dir.File("demo.db");
  std::vector<std::string> import = {test::KrwProgram(), "import", "--db", db};
  import.insert(import.end(), files.begin(), files.end());
  const test::RunResult imported = test::Run(import);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  // The import's own figures, by company: "empresa 1 (...), ..., VL_TOT_REC 1.130.998,05,
  // VL_PIS 7.351,49, VL_COFINS 33.929,94".
  std::map<int, Totals> from_import;
  for (const std::string& line : Split(imported.out, '\n')) {
    const std::size_t at = line.find("empresa ");
    ASSERT_NE(at, std::string::npos) << line;
    Totals& totals = from_import[std::stoi(line.substr(at + 8))];
    const auto field = [&](const std::string& name) {
      const std::size_t start = line.find(name + " ") + name.size() + 1;
      return Cents(line.substr(start, line.find_first_of(", ", start) == std::string::npos
                                          ? std::string::npos
                                          : line.find(", ", start) - start));
    };
    totals[0] += field("VL_TOT_REC");
    totals[1] += field("VL_PIS");
    totals[2] += field("VL_COFINS");
  }
  ASSERT_EQ(from_import.size(), 2u);

  const test::RunResult text =
      test::Run({test::KrwProgram(), "print", "--db", db, "--format", "text", "--param",
                 "pDataInicial=01/01/2024", "--param", "pDataFinal=31/12/2024"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::map<int, CompanyFigures> printed = FiguresPrinted(text.out);
  for (const auto& [company, import_totals] : from_import) {
    SCOPED_TRACE("empresa " + std::to_string(company));
    ASSERT_EQ(printed.count(company), 1u);
    const CompanyFigures& figures = printed.at(company);
    EXPECT_EQ(figures.establishments, 2);
    // Each development: the sums of its units' per-unit totals.
    std::size_t developments = 0;
    for (const auto& [key, sums] : figures.summary) {
      if (key.rfind("Empreendimento: ", 0) != 0) continue;
      ++developments;
      const auto found = figures.unit_totals.find(key);
      ASSERT_NE(found, figures.unit_totals.end()) << key;
      EXPECT_EQ(found->second, sums) << key;
    }
    EXPECT_EQ(developments, figures.unit_totals.size());
    // The company: the establishments' grand totals, and the returns' figures.
    const auto total = figures.summary.find("Total da empresa|F200");
    ASSERT_NE(total, figures.summary.end());
    EXPECT_EQ(total->second, figures.grand_f200);
    const Totals company_total = {total->second[0], total->second[2], total->second[3]};
    EXPECT_EQ(company_total, import_totals);
  }
}

// Each line knows its unit: the registration, and the description and contract of the returns
// (DESC_UNID_IMOB, NUM_CONT), in the CSV's columns and on the printed unit line.
TEST(DemoFlowTest, EachLineNamesItsUnitAsTheReturnsDo) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::SourcePath("db/efd"))) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::set<std::pair<std::string, std::string>> units;  // description and contract, as filed
  for (const std::string& file : files) {
    for (std::string line : Split(test::ReadFile(file), '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::vector<std::string> f = Split(line, '|');
      // The shipped returns are ISO-8859-1, as the layout says; the statement shows UTF-8.
      const auto utf8 = [](const std::string& latin1) {
        std::string out;
        for (const char c : latin1) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte < 0x80) {
            out.push_back(c);
          } else {
            out.push_back(static_cast<char>(0xC0 | byte >> 6));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
          }
        }
        return out;
      };
      if (f.size() > 6 && f[1] == "F200") units.emplace(utf8(f[5]), utf8(f[6]));
    }
  }
  ASSERT_GT(units.size(), 10u);
  test::TempDir dir;
  const std::string db = "sqlite:" + dir.File("demo.db");
  std::vector<std::string> import = {test::KrwProgram(), "import", "--db", db};
  import.insert(import.end(), files.begin(), files.end());
  ASSERT_EQ(test::Run(import).exit_code, 0);
  const std::vector<std::string> period = {"--param", "pDataInicial=01/01/2024", "--param",
                                           "pDataFinal=31/12/2024"};
  std::vector<std::string> csv_argv = {test::KrwProgram(), "print", "--db", db, "--format", "csv"};
  csv_argv.insert(csv_argv.end(), period.begin(), period.end());
  const test::RunResult csv = test::Run(csv_argv);
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  const std::vector<std::string> rows = Split(csv.out, '\n');
  const std::vector<std::string> header = Split(rows.at(0), ';');
  ASSERT_GE(header.size(), 7u);
  EXPECT_EQ(header[4], "Unidade");
  EXPECT_EQ(header[5], "Descrição da Unidade");
  EXPECT_EQ(header[6], "Contrato");
  std::size_t details = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].find(";detalhe;") == std::string::npos) continue;
    ++details;
    const std::vector<std::string> cells = Split(rows[r], ';');
    SCOPED_TRACE(rows[r]);
    EXPECT_FALSE(cells[4].empty());
    EXPECT_EQ(cells[4].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(units.count({cells[5], cells[6]}), 1u);
  }
  EXPECT_GT(details, 1000u);

  std::vector<std::string> text_argv = {test::KrwProgram(), "print", "--db", db, "--format",
                                        "text"};
  text_argv.insert(text_argv.end(), period.begin(), period.end());
  const test::RunResult text = test::Run(text_argv);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string description = units.begin()->first.substr(0, 34);
  const std::size_t at = text.out.find("  " + description);
  ASSERT_NE(at, std::string::npos) << description;
  const std::size_t line = text.out.rfind('\n', at) + 1;
  // The buyer's CPF or CNPJ begins the unit line, the registration stands before the description.
  EXPECT_TRUE(text.out[line] >= '0' && text.out[line] <= '9') << text.out.substr(line, 132);
}

}  // namespace
}  // namespace krw
