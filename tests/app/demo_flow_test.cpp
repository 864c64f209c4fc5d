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
        "Total Geral F210:", "Residencial Parque das Águas"}) {
    SCOPED_TRACE(heading);
    EXPECT_NE(text.out.find(heading), std::string::npos);
    if (pdf_text) {
      EXPECT_NE(pdf_text->find(heading), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace krw
