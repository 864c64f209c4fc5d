// The table outputs: the amounts and dates read back from the statement's own texts, CSV fields
// quoted as RFC 4180 says, and, end to end on the demo data, an XLSX that a spreadsheet reader
// (openpyxl) sees with typed cells whose sums are the statement's grand totals, and a CSV with
// the same cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "krw/host/render_sink.h"
#include "krw/host/table_sink.h"
#include "krw/platform.h"
#include "support/environment.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

using nlohmann::json;
using table::AppendCsvField;
using table::ParseAmount;

TEST(TableValuesTest, AmountsAreReadBackExactlyFromTheirPrintedText) {
  struct Case {
    const char* text;
    bool en_us;
    bool ok;
    int64_t cents;
  };
  const Case cases[] = {
      {"1.234,50", false, true, 123450},
      {"-1.234.567,89", false, true, -123456789},
      {"0,00", false, true, 0},
      {"2,68", false, true, 268},
      {"1234,5", false, true, 123450},
      {"999.999.999.999,99", false, true, 99999999999999},
      {"1.234", false, true, 123400},  // grouped, no decimals
      {"1,234.50", true, true, 123450},
      {"-0.04", true, true, -4},
      // Not amounts: they are kept as the text they are.
      {"", false, false, 0},
      {"-", false, false, 0},
      {",50", false, false, 0},
      {"1,234", false, false, 0},        // three decimals
      {"12.34,00", false, false, 0},     // a group of two
      {"1234.567,00", false, false, 0},  // a first group of four
      {"1.234.", false, false, 0},
      {"1,234.50", false, false, 0},  // en_US text read in pt_BR
      {"1 234,50", false, false, 0},
      {"12a,00", false, false, 0},
      {"99999999999999999999,00", false, false, 0},  // does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.en_us ? " en_US" : " pt_BR"));
    int64_t cents = -1;
    const bool ok = ParseAmount(c.text, c.en_us ? EnUsSettings() : PtBrSettings(), cents);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(cents, c.cents);
    }
  }
}

TEST(TableValuesTest, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"Residencial Aurora", "Residencial Aurora"},
      {"", ""},
      {"01", "01"},
      {"Torre A; fase 2", "\"Torre A; fase 2\""},
      {"Edifício \"Sol\"", "\"Edifício \"\"Sol\"\"\""},
      {"linha 1\nlinha 2", "\"linha 1\nlinha 2\""},
      {"fim\r", "\"fim\r\""},
      {" 01", "\" 01\""},  // a blank a spreadsheet would drop
      {"a,b", "a,b"},      // the comma is no separator here
      // What a spreadsheet would run as a formula is text behind a "'".
      {"=1+1", "'=1+1"},
      {"+5511999", "'+5511999"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=1", "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendCsvField(out, c.text, ';');
    EXPECT_EQ(out, c.field);
  }
  std::string out;
  AppendCsvField(out, "a,b", ',');
  EXPECT_EQ(out, "\"a,b\"");
}

// RFC 4180 records: fields separated by `separator`, quoted fields with doubled quotes, records
// ended by CR LF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          field.push_back(text[i]);
        }
      }
    }
    if (i >= text.size()) break;
    if (text[i] == separator) {
      record.push_back(field);
      field.clear();
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      i += 2;
    } else {
      field.push_back(text[i++]);
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CR LF";
  return records;
}

int64_t Cents(double value) {
  return static_cast<int64_t>(std::llround(value * 100));
}

class TableOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    // A development name that CSV must quote, and a buyer whose leading zero must stay.
    test::CreateSqliteDatabase(
        db_, test::ReadFile(test::SourcePath("db/demo_data.sql")) +
                 "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = 'Edifício \"Sol\"; fase 2',"
                 " CPFCNPJADQU = '01234567890' WHERE NUMCADIMOB = 1102 AND CODIGOEMPRESA = 1"
                 " AND CODIGOESTAB = 1;\n");
  }

  test::RunResult Print(const std::string& format, const std::string& out,
                        const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"--param", "pListarInfo=0;1;2", "--format", format};
    if (!out.empty()) args.insert(args.end(), {"--output", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return test::PrintYear("sqlite:" + db_, args);
  }

  // The workbook as openpyxl reads it.
  json ReadWorkbook(const std::string& path) const {
    const test::RunResult read =
        test::Run({"/usr/bin/python3", test::SourcePath("tests/support/read_xlsx.py"), path});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return json::parse(read.out);
  }

  // The grand totals the statement prints (section 18 after the group separator), by block,
  // each as its four amounts in cents, from the trace.
  std::map<std::string, std::vector<int64_t>> PrintedGrandTotals() const {
    const test::RunResult trace = Print("trace", "");
    EXPECT_EQ(trace.exit_code, 0) << trace.err;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<int64_t>> totals;
    std::size_t at = 0;
    while (at < trace.out.size()) {
      const std::size_t end = trace.out.find('\n', at);
      const json call = json::parse(trace.out.substr(at, end - at));
      at = end + 1;
      if (call["call"] == "SetValues") values[call["name"]] = call["value"];
      if (call["call"] != "RepPrintSection" || call["section"] != 18) continue;
      const std::string label = values["T1"];
      if (label.rfind("Total Geral ", 0) != 0) continue;
      const std::string block = label.substr(12, 4);
      std::vector<int64_t>& sums = totals[block];
      sums.resize(4);
      int k = 0;
      for (const char* name : {"T6", "T7", "T9", "T11"}) {
        int64_t cents = 0;
        EXPECT_TRUE(ParseAmount(values[name], PtBrSettings(), cents)) << values[name];
        sums[k++] += cents;
      }
    }
    return totals;
  }

  test::TempDir dir_;
  std::string db_;
};

TEST_F(TableOutputTest, XlsxHasTypedCellsWhoseSumsAreThePrintedGrandTotals) {
  const std::string path = dir_.File("demo.xlsx");
  const test::RunResult run = Print("xlsx", path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const json book = ReadWorkbook(path);
  EXPECT_EQ(book["title"],
            "Demonstrativo de Receitas e Custos de Unidades Imobiliárias - Lucro Presumido");
  ASSERT_EQ(book["sheets"].size(), 2u);
  const json& lines = book["sheets"][0];
  const json& rows = lines["rows"];
  ASSERT_GT(rows.size(), 100u);
  EXPECT_EQ(lines["freeze"], "A2");
  // Printed as the statement is: landscape A4, one page wide, the header row on every page,
  // the title and the page number at the top.
  for (const json& sheet : book["sheets"]) {
    SCOPED_TRACE(sheet["name"].get<std::string>());
    const json& print = sheet["print"];
    EXPECT_EQ(print["orientation"], "landscape");
    EXPECT_EQ(print["paper"], 9);
    EXPECT_EQ(print["fit"], true);
    EXPECT_EQ(print["fit_width"], 1);
    EXPECT_EQ(print["fit_height"], 0);
    EXPECT_EQ(print["title_rows"], "$1:$1");
    EXPECT_EQ(print["header"],
              "&BDemonstrativo de Receitas e Custos de Unidades Imobiliárias - Lucro "
              "Presumido&B|Página &P de &N");
  }
  EXPECT_EQ(lines["filter"], "A1:R" + std::to_string(rows.size()));
  for (int column = 0; column < table::kColumnCount; ++column) {
    EXPECT_EQ(rows[0][column][1], table::ColumnCaption(column));
  }

  std::map<std::string, std::vector<int64_t>> sums;
  bool saw_leading_zero = false, saw_quoted_name = false;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    const json& row = rows[r];
    const std::string block = row[table::kBlock][1];
    ASSERT_TRUE(block == "F200" || block == "F205" || block == "F210") << block;
    // Codes stay text with their leading zeros; amounts are numbers in the statement's mask.
    for (int column :
         {table::kCompany, table::kEstab, table::kBuyer, table::kCstPis, table::kCstCofins}) {
      EXPECT_EQ(row[column][0], "s") << column;
    }
    EXPECT_EQ(std::string(row[table::kCstPis][1]).size(), 2u);
    EXPECT_EQ(row[table::kCstPis][2], "@");
    EXPECT_EQ(row[table::kOperationDate][0], "d");
    EXPECT_EQ(row[table::kOperationDate][2], "dd/mm/yyyy");
    // Every line has its month, the cost lines that of the sold-unit line above them.
    EXPECT_EQ(row[table::kCompetence][0], "d");
    std::vector<int64_t>& block_sums = sums[block];
    block_sums.resize(4);
    int k = 0;
    for (int column : {table::kValue, table::kBase, table::kPis, table::kCofins}) {
      ASSERT_EQ(row[column][0], "n") << column;
      EXPECT_EQ(row[column][2], "#,##0.00");
      block_sums[k++] += Cents(row[column][1]);
    }
    saw_leading_zero = saw_leading_zero || row[table::kBuyer][1] == "01234567890";
    saw_quoted_name = saw_quoted_name || row[table::kDevelopment][1] == "Edifício \"Sol\"; fase 2";
  }
  EXPECT_TRUE(saw_leading_zero);
  EXPECT_TRUE(saw_quoted_name);
  const std::map<std::string, std::vector<int64_t>> printed = PrintedGrandTotals();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(sums, printed);

  // The totals sheet: the same grand totals, as numbers, with no development on them; each
  // unit's totals name their unit; the company summary's rows tie to the lines.
  const json& totals = book["sheets"][1]["rows"];
  std::map<std::string, std::vector<int64_t>> grand;
  std::size_t development_totals = 0;
  // Keys: company, development or establishment, block; values: lines and the four sums.
  using Key = std::tuple<std::string, std::string, std::string>;
  std::map<Key, std::vector<int64_t>> by_development, unit_totals, summary_development,
      summary_estab, summary_company;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<int64_t>& line_sums = by_development[{rows[r][table::kCompany][1],
                                                 rows[r][table::kDevelopment][1].is_null()
                                                     ? std::string()
                                                     : std::string(rows[r][table::kDevelopment][1]),
                                                 rows[r][table::kBlock][1]}];
    line_sums.resize(5);
    line_sums[0] += 1;
    int k = 1;
    for (int column : {table::kValue, table::kBase, table::kPis, table::kCofins}) {
      line_sums[k++] += Cents(rows[r][column][1]);
    }
  }
  const auto text = [](const json& cell) {
    return cell[1].is_null() ? std::string() : std::string(cell[1]);
  };
  for (std::size_t r = 1; r < totals.size(); ++r) {
    const std::string label = totals[r][table::kTotalLabel][1];
    const std::string company = text(totals[r][table::kTotalCompany]);
    const auto amounts = [&](std::vector<int64_t>& into, int64_t count) {
      into.resize(5);
      into[0] += count;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(totals[r][table::kTotalValue + k][0], "n") << label;
        into[1 + k] += Cents(totals[r][table::kTotalValue + k][1]);
      }
    };
    const std::string block = label.substr(label.size() - 4);
    if (label.rfind("Resumo por empreendimento - ", 0) == 0) {
      EXPECT_EQ(totals[r][table::kTotalLines][0], "n") << label;
      amounts(summary_development[{company, text(totals[r][table::kTotalDevelopment]), block}],
              totals[r][table::kTotalLines][1].get<int64_t>());
      continue;
    }
    if (label.rfind("Resumo por estabelecimento - ", 0) == 0) {
      amounts(summary_estab[{company, text(totals[r][table::kTotalEstab]), block}],
              totals[r][table::kTotalLines][1].get<int64_t>());
      continue;
    }
    if (label.rfind("Total da empresa - ", 0) == 0) {
      amounts(summary_company[{company, "", block}],
              totals[r][table::kTotalLines][1].get<int64_t>());
      continue;
    }
    if (label.rfind("Total Geral ", 0) != 0) {
      EXPECT_EQ(totals[r][table::kTotalDevelopment][0], "s") << label;
      EXPECT_EQ(totals[r][table::kTotalUnit][0], "s") << "row " << r + 1 << " names no unit";
      ++development_totals;
      amounts(unit_totals[{company, text(totals[r][table::kTotalDevelopment]),
                           label.substr(6, 4)}],
              0);
      continue;
    }
    EXPECT_EQ(totals[r][table::kTotalDevelopment][0], "") << "row " << r + 1;
    std::vector<int64_t>& block_sums = grand[label.substr(12, 4)];
    block_sums.resize(4);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(totals[r][table::kTotalValue + k][0], "n");
      block_sums[k] += Cents(totals[r][table::kTotalValue + k][1]);
    }
  }
  EXPECT_GT(development_totals, 0u);
  EXPECT_EQ(grand, printed);

  // The summary of each development is the sum of its lines, and of its units' totals.
  EXPECT_EQ(summary_development, by_development);
  for (auto [key, development] : summary_development) {
    development[0] = 0;
    EXPECT_EQ(unit_totals[key], development) << std::get<1>(key) << " " << std::get<2>(key);
  }
  // Each establishment's, and the company's, is the sum of its developments'.
  std::map<std::string, std::vector<int64_t>> from_estabs, from_developments;
  for (const auto& [key, estab] : summary_estab) {
    std::vector<int64_t>& into = from_estabs[std::get<2>(key)];
    into.resize(5);
    for (std::size_t k = 0; k < 5; ++k) into[k] += estab[k];
  }
  for (const auto& [key, development] : summary_development) {
    std::vector<int64_t>& into = from_developments[std::get<2>(key)];
    into.resize(5);
    for (std::size_t k = 0; k < 5; ++k) into[k] += development[k];
  }
  EXPECT_EQ(from_estabs, from_developments);
  for (auto& [block, estab] : from_estabs) estab.erase(estab.begin());
  EXPECT_EQ(from_estabs, printed);
}

// The CSV holds the cells the workbook holds: amounts with a decimal comma, dates as the
// statement prints them, codes and names as they are.
TEST_F(TableOutputTest, CsvHoldsTheWorkbooksCells) {
  const std::string xlsx = dir_.File("demo.xlsx");
  ASSERT_EQ(Print("xlsx", xlsx).exit_code, 0);
  const json rows = ReadWorkbook(xlsx)["sheets"][0]["rows"];
  const test::RunResult run = Print("csv", "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.out.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  const auto all_records = ParseCsv(run.out.substr(3), ';');
  const json totals = ReadWorkbook(xlsx)["sheets"][1]["rows"];
  std::size_t summary_rows = 0;
  for (const json& total : totals) {
    const std::string label = total[table::kTotalLabel][1];
    summary_rows += label.rfind("Resumo ", 0) == 0 || label.rfind("Total da empresa", 0) == 0;
  }
  EXPECT_GT(summary_rows, 0u);
  // The detail rows, each company's followed by its summary's; two columns of the CSV's own
  // after the workbook's.
  ASSERT_EQ(all_records.size(), rows.size() + summary_rows);
  ASSERT_EQ(all_records[0].size(), static_cast<std::size_t>(table::kColumnCount + 2));
  EXPECT_EQ(all_records[0][table::kColumnCount], "Linha");
  EXPECT_EQ(all_records[0][table::kColumnCount + 1], "Linhas");
  std::vector<std::vector<std::string>> records = {all_records[0]};
  for (std::size_t r = 1; r < all_records.size(); ++r) {
    ASSERT_EQ(all_records[r].size(), static_cast<std::size_t>(table::kColumnCount + 2));
    const std::string& kind = all_records[r][table::kColumnCount];
    if (kind == "detalhe") {
      EXPECT_TRUE(all_records[r][table::kColumnCount + 1].empty());
      records.push_back(all_records[r]);
      continue;
    }
    EXPECT_TRUE(kind == "Resumo por empreendimento" || kind == "Resumo por estabelecimento" ||
                kind == "Total da empresa")
        << kind;
    EXPECT_FALSE(all_records[r][table::kColumnCount + 1].empty());
  }
  ASSERT_EQ(records.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    for (int column = 0; column < table::kColumnCount; ++column) {
      const json& cell = rows[r][column];
      std::string expected;
      if (cell[0] == "n" && table::ColumnKind(column) == table::CellKind::kCount) {
        expected = std::to_string(cell[1].get<int64_t>());
      } else if (cell[0] == "n") {
        const int64_t cents = Cents(cell[1]);
        char text[32];
        std::snprintf(text, sizeof text, "%s%lld,%02lld", cents < 0 ? "-" : "",
                      static_cast<long long>(std::llabs(cents) / 100),
                      static_cast<long long>(std::llabs(cents) % 100));
        expected = text;
      } else if (cell[0] != "") {
        expected = cell[1];
      }
      // The buyer as the statement prints it, which stays text in a spreadsheet.
      if (column == table::kBuyer && r > 0) expected = render::FormatCpfCnpj(expected);
      EXPECT_EQ(records[r][column], expected) << table::ColumnCaption(column);
    }
  }

  // In en_US the separators follow the locale.
  const test::RunResult en = Print("csv", "",
                                   {"--locale", "en_US", "--param", "pDataInicial=1/1/2024",
                                    "--param", "pDataFinal=12/31/2024"});
  ASSERT_EQ(en.exit_code, 0) << en.err;
  const auto en_records = ParseCsv(en.out.substr(3), ',');
  ASSERT_EQ(en_records.size(), all_records.size());

  // Without the sold-unit lines, the cost lines still carry the month they were filed for.
  const test::RunResult costs = Print("csv", "", {"--param", "pListarInfo=1;2"});
  ASSERT_EQ(costs.exit_code, 0) << costs.err;
  std::size_t cost_lines = 0;
  for (const auto& record : ParseCsv(costs.out.substr(3), ';')) {
    if (record[table::kColumnCount] != "detalhe") continue;
    ++cost_lines;
    const std::string& month = record[table::kCompetence];
    EXPECT_EQ(month.size(), 10u) << month;
    EXPECT_EQ(month.rfind("01/", 0), 0u) << month;
    EXPECT_EQ(month.substr(6), "2024") << month;
  }
  EXPECT_GT(cost_lines, 100u);
  EXPECT_EQ(en_records[1][table::kValue], [&] {
    std::string text = records[1][table::kValue];
    text[text.find(',')] = '.';
    return text;
  }());
}

// A development name with a line break, an escape, a byte that is no UTF-8 and a C1 control: the
// workbook still opens (its XML takes no such bytes) and both tables show the name as the
// statement prints it, blanks for the controls and U+FFFD for the byte.
TEST_F(TableOutputTest, NamesWithControlsAndBytesThatAreNoUtf8StayReadable) {
  test::ExecuteSqlite(
      db_,
      "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = "
      "CAST(x'4c696e6861310a4c696e6861321b5b316dff41c28542' AS TEXT) WHERE NUMCADIMOB = 1101");
  const std::string shown =
      "Linha1 Linha2 [1m\xEF\xBF\xBD"
      "A B";
  const std::string xlsx = dir_.File("names.xlsx");
  ASSERT_EQ(Print("xlsx", xlsx).exit_code, 0);
  const json rows = ReadWorkbook(xlsx)["sheets"][0]["rows"];
  std::size_t in_workbook = 0;
  for (const json& row : rows) in_workbook += row[table::kDevelopment][1] == shown ? 1 : 0;
  EXPECT_GT(in_workbook, 0u);

  const test::RunResult csv = Print("csv", "");
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  std::size_t in_csv = 0;
  for (const auto& record : ParseCsv(csv.out.substr(3), ';')) {
    in_csv += record[table::kDevelopment] == shown && record[table::kColumnCount] == "detalhe";
  }
  EXPECT_EQ(in_csv, in_workbook);
}

// A name a cell cannot hold whole is cut at 32,767 characters with one warning line; the
// noncharacters U+FFFE and U+FFFF, which XML cannot hold, read back as U+FFFD; the CSV keeps a
// name that looks like a formula as text and the buyer punctuated.
TEST_F(TableOutputTest, LongNamesNoncharactersAndFormulasStayInTheirCells) {
  const std::string long_name = "Torre " + std::string(40000, 'x');
  test::ExecuteSqlite(db_, "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = '" + long_name +
                               "' WHERE NUMCADIMOB = 1101; UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP "
                               "= CAST(x'3d312b31efbfbe41efbfbf' AS TEXT) WHERE NUMCADIMOB = 1102");
  const std::string xlsx = dir_.File("long.xlsx");
  const test::RunResult run = Print("xlsx", xlsx);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("krw: aviso: o texto da coluna Empreendimento passou de 32.767 "
                         "caracteres em "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;  // Linhas, Totais
  const json rows = ReadWorkbook(xlsx)["sheets"][0]["rows"];
  bool saw_cut = false, saw_replaced = false;
  for (const json& row : rows) {
    const json& cell = row[table::kDevelopment][1];
    if (!cell.is_string()) continue;
    const std::string name = cell;
    if (name.rfind("Torre ", 0) == 0) {
      EXPECT_EQ(name, long_name.substr(0, 32767));
      saw_cut = true;
    }
    if (name.rfind("=1+1", 0) == 0) {
      EXPECT_EQ(name, "=1+1\xEF\xBF\xBD" "A\xEF\xBF\xBD");
      saw_replaced = true;
    }
  }
  EXPECT_TRUE(saw_cut);
  EXPECT_TRUE(saw_replaced);

  const test::RunResult csv = Print("csv", "");
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  bool saw_guarded = false;
  for (const auto& record : ParseCsv(csv.out.substr(3), ';')) {
    if (record[table::kColumnCount] != "detalhe") continue;
    saw_guarded = saw_guarded || record[table::kDevelopment].rfind("'=1+1", 0) == 0;
    EXPECT_NE(record[table::kDevelopment].rfind("=", 0), 0u);
    const std::string& buyer = record[table::kBuyer];
    EXPECT_TRUE(buyer.size() == 14 || buyer.size() == 18) << buyer;  // 000.000.000-00
  }
  EXPECT_TRUE(saw_guarded);
}

// The CSV as a pt-BR spreadsheet opens it (LibreOffice, formulas evaluated): a name that looks
// like a formula stays text, the buyer keeps its leading zero as text, amounts are numbers.
TEST_F(TableOutputTest, ASpreadsheetOpensTheCsvWithoutRunningItsTexts) {
  constexpr const char* kOffice = "/usr/bin/soffice";
  if (!std::filesystem::exists(kOffice)) {
    GTEST_SKIP() << "no LibreOffice (libreoffice-calc-nogui): scripts/setup.sh --test";
  }
  test::ExecuteSqlite(db_, "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = '=1+1' WHERE NUMCADIMOB = 1102");
  const std::string csv = dir_.File("lines.csv");
  ASSERT_EQ(Print("csv", csv).exit_code, 0);
  const test::TempDir profile;
  const test::RunResult convert = test::Run(
      {kOffice, "-env:UserInstallation=file://" + profile.path(), "--headless",
       "--convert-to", "xlsx",
       // ";" separated, '"' quoted, UTF-8, from line 1, pt-BR, formulas evaluated.
       "--infilter=CSV:59,34,76,1,,1046,false,false,false,false,false,true", "--outdir",
       dir_.path(), csv});
  ASSERT_EQ(convert.exit_code, 0) << convert.err;
  const json rows = ReadWorkbook(dir_.File("lines.xlsx"))["sheets"][0]["rows"];
  ASSERT_GT(rows.size(), 100u);
  std::size_t formulas = 0, guarded = 0, leading_zero = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const json& row = rows[r];
    for (const json& cell : row) formulas += cell[0] == "f";
    if (row[table::kColumnCount][1] != "detalhe") continue;
    if (row[table::kDevelopment][1] == "'=1+1") {
      EXPECT_EQ(row[table::kDevelopment][0], "s");
      ++guarded;
    }
    EXPECT_EQ(row[table::kBuyer][0], "s") << row[table::kBuyer].dump();
    leading_zero += std::string(row[table::kBuyer][1]).rfind("0", 0) == 0;
    EXPECT_EQ(row[table::kValue][0], "n");
  }
  EXPECT_EQ(formulas, 0u);
  EXPECT_GT(guarded, 0u);
  EXPECT_GT(leading_zero, 0u);
}

// A failed print leaves no workbook behind, and no temporary folder of its own, and writes
// nothing to stdout.
TEST_F(TableOutputTest, AFailedPrintLeavesNothing) {
  const test::TempDir tmp;
  std::optional<test::EnvironmentScope> tmpdir(std::in_place, "TMPDIR", tmp.path().c_str());
  for (const char* format : {"xlsx", "csv"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_.File(std::string("broken.") + format);
    test::RunResult run = Print(format, out, {"--param", "pCodigoEmpresa=x"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    run = Print(format, "", {"--param", "pCodigoEmpresa=x"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
  }
  ASSERT_EQ(Print("xlsx", dir_.File("good.xlsx")).exit_code, 0);
  tmpdir.reset();
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace krw
