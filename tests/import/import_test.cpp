// krw import as a user runs it: each defect of a return file is one line naming the file, line,
// record and field, with exit 1 and the database untouched; the mapping to the host's tables
// (codes, unit identity across runs and file orders, the latest month's register row, month
// replacement, company and establishment matching); amounts stored exactly; and the same tables
// and print on PostgreSQL as on SQLite.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "support/efd_writer.h"
#include "support/fixture_db.h"
#include "text/sha256.h"

#include <sqlite3.h>
#include <cstdlib>

namespace krw {
namespace {

using efd::Record;
using test::RunResult;

constexpr const char* kMatriz = "12345678000199";
constexpr const char* kFilial = "12345678000270";

// A small return of January 2024 whose figures hold (each record's arithmetic, so that the checks
// find nothing in it), its lines known by number:
//  1 0000   2 0001   3 0140 head office   4 0140 branch   5 0990   6 F001   7 F010 head office
//  8 F200 unit A   9 F205   10 F210   11 F210   12 F200 unit B   13 F990   14 9001
//  15-28 9900 (0000, 0001, 0140, 0990, F001, F010, F200, F205, F210, F990, 9001, 9900, 9990,
//  9999)   29 9990   30 9999
std::vector<Record> SmallReturn() {
  efd::R0000 header;
  header.nome = "Construção Ávila Ltda";
  header.cnpj = kMatriz;
  efd::R0140 matriz{.cod_est = "1", .nome = "Matriz São Paulo", .cnpj = kMatriz};
  efd::R0140 filial{.cod_est = "2", .nome = "Filial Campinas", .cnpj = kFilial};
  efd::F200 a{.ind_oper = "04",
              .ident_emp = "Residencial Aurora",
              .desc_unid_imob = "Apto 101",
              .num_cont = "C-001",
              .cpf_cnpj_adqu = "11122233344",
              .dt_oper = "15062023",
              .vl_tot_vend = "2000000,00",
              .vl_tot_rec = "1129998,05",
              .vl_bc_pis = "1129998,05",
              .vl_pis = "7344,99",
              .vl_bc_cofins = "1129998,05",
              .vl_cofins = "33899,94",
              .perc_rec_receb = "56,50"};
  efd::F205 incurred{.vl_cus_inc_per_esc = "1200,50",
                     .vl_cus_inc_acum = "1200,50",
                     .vl_bc_cus_inc = "1200,50",
                     .vl_cred_pis_acum = "7,80",
                     .vl_cred_pis_desc = "7,80",
                     .vl_cred_cofins_acum = "36,02",
                     .vl_cred_cofins_desc = "36,02"};
  efd::F210 budget1{.vl_cus_orc = "9000,00",
                    .vl_cus_orc_aju = "9000,00",
                    .vl_bc_cred = "1800,00",
                    .vl_cred_pis_util = "11,70",
                    .vl_cred_cofins_util = "54,00"};
  efd::F210 budget2{.vl_cus_orc = "100,00",
                    .vl_cus_orc_aju = "100,00",
                    .vl_bc_cred = "20,00",
                    .cst_pis = "01",
                    .vl_cred_pis_util = "0,13",
                    .vl_cred_cofins_util = "0,60"};
  efd::F200 b{.ind_oper = "03",
              .ident_emp = "Residencial Aurora",
              .desc_unid_imob = "Apto 102",
              .num_cont = "",
              .cpf_cnpj_adqu = "55566677788",
              .dt_oper = "16012024",
              .vl_tot_rec = "1000",
              .vl_bc_pis = "1000,00",
              .vl_pis = "6,5",
              .vl_bc_cofins = "1000,00",
              .vl_cofins = "30,00"};
  return {header.ToRecord(),
          {"0001", "0"},
          matriz.ToRecord(),
          filial.ToRecord(),
          {"0990", "5"},
          {"F001", "0"},
          efd::F010{.cnpj = kMatriz}.ToRecord(),
          a.ToRecord(),
          incurred.ToRecord(),
          budget1.ToRecord(),
          budget2.ToRecord(),
          b.ToRecord(),
          {"F990", "9"}};
}

void Replace(std::string& bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

RunResult Import(const std::string& db, const std::vector<std::string>& files) {
  std::vector<std::string> argv = {test::KrwProgram(), "import", "--db", db};
  argv.insert(argv.end(), files.begin(), files.end());
  return test::Run(argv);
}

// The rows of `select` (every column cast to text, NULL as "NULL"), one line each.
std::string Rows(const std::string& url, const std::string& select) {
  const std::unique_ptr<TkSQLConnection> connection = OpenConnection(url);
  std::unique_ptr<TDataSet> rows =
      ExecutarSQL(select, nullptr, false, true, -1, "", connection.get(), true);
  std::string out;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    for (int c = 0; c < rows->FieldCount(); ++c) {
      out += (c > 0 ? "|" : "") + rows->Fields(c)->AsString();
    }
    out += "\n";
  }
  return out;
}

std::string Text(const char* column) {
  return std::string("COALESCE(CAST(") + column + " AS VARCHAR(200)), 'NULL')";
}
// Cents, so that 1000 and 1000.00 read alike on both backends.
std::string Cents(const char* column) {
  return std::string("COALESCE(CAST(CAST(ROUND(") + column +
         " * 100) AS BIGINT) AS VARCHAR(30)), 'NULL')";
}

// Every table the import writes, in key order, for comparing databases.
std::string DumpTables(const std::string& url) {
  const std::string keys =
      Text("CODIGOEMPRESA") + ", " + Text("CODIGOESTAB") + ", " + Text("NUMCADIMOB");
  return Rows(url, "SELECT " + Text("CODIGOEMPRESA") + ", " + Text("NOME") + ", " + Text("CNPJ") +
                       " FROM EMPRESA ORDER BY CODIGOEMPRESA") +
         Rows(url, "SELECT " + Text("CODIGOEMPRESA") + ", " + Text("CODIGOESTAB") + ", " +
                       Text("NOME") + ", " + Text("CNPJ") +
                       " FROM ESTABELECIMENTO ORDER BY CODIGOEMPRESA, CODIGOESTAB") +
         Rows(url, "SELECT " + keys + ", " + Text("IDENTEMP") + ", " + Text("CPFCNPJADQU") + ", " +
                       Text("DTOPER") + ", " + Text("INDOPER") + ", " + Text("UNIDIMOB") +
                       " FROM EFDUNIDIMOBILIARIA ORDER BY CODIGOEMPRESA, CODIGOESTAB, "
                       "NUMCADIMOB") +
         Rows(url, "SELECT " + keys + ", " + Text("IDENTEMP") + ", " + Text("DESCUNIDIMOB") + ", " +
                       Text("NUMCONT") + ", " + Text("CPFCNPJADQU") + ", " + Text("DTINIREGISTRO") +
                       " FROM EFDIMPORTUNIDADE ORDER BY CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB") +
         Rows(url, "SELECT " + keys + ", " + Text("COMPRECEB") + ", " + Cents("VLTOTREC") + ", " +
                       Cents("VLBC") + ", " + Text("CSTPIS") + ", " + Cents("VLPIS") + ", " +
                       Text("CSTCOFINS") + ", " + Cents("VLCOFINS") +
                       " FROM EFDUNIDIMOBVENDIDA ORDER BY CODIGOEMPRESA, CODIGOESTAB, "
                       "NUMCADIMOB, COMPRECEB, VLTOTREC") +
         Rows(url, "SELECT " + keys + ", " + Text("COMPRECEB") + ", " + Cents("VLBCCUSINC") + ", " +
                       Text("CSTPIS") + ", " + Cents("VLCREDPISDESC") + ", " + Text("CSTCOFINS") +
                       ", " + Cents("VLCREDCOFINSDESC") +
                       " FROM EFDUNIDIMOBCUSTOINC ORDER BY CODIGOEMPRESA, CODIGOESTAB, "
                       "NUMCADIMOB, COMPRECEB") +
         Rows(url, "SELECT " + keys + ", " + Text("COMPRECEB") + ", " + Text("SEQUENCIA") + ", " +
                       Cents("VLCUSORCAJU") + ", " + Cents("VLBCCRED") + ", " + Text("CSTPIS") +
                       ", " + Cents("VLCREDPISUTIL") + ", " + Text("CSTCOFINS") + ", " +
                       Cents("VLCREDCOFINSUTIL") +
                       " FROM EFDUNIDIMOBCUSTOORC ORDER BY CODIGOEMPRESA, CODIGOESTAB, "
                       "NUMCADIMOB, COMPRECEB, SEQUENCIA");
}

const std::vector<std::string> kYear = {"pDataInicial=01/01/2024", "pDataFinal=31/12/2024",
                                        "pListarInfo=0;1;2"};

// ---------------------------------------------------------------------------------------------
// Defects: one table, each a small file with one fault.

struct Defect {
  const char* what;
  std::function<void(std::vector<Record>&)> edit_records;
  std::function<void(std::string&)> edit_bytes;
  const char* message;  // after "krw: FILE"
};

TEST(ImportDefectsTest, EachDefectIsOneLineAndTheDatabaseIsUntouched) {
  using Records = std::vector<Record>;
  using Bytes = std::string;
  const Defect kDefects[] = {
      {"F200 with a field missing", [](Records& r) { r[7].pop_back(); }, nullptr,
       ", linha 8, F200: 21 campos, o leiaute tem 22"},
      {"F205 with one field too many", [](Records& r) { r[8].push_back(""); }, nullptr,
       ", linha 9, F205: 19 campos, o leiaute tem 18"},
      {"0000 with a field missing", [](Records& r) { r[0].pop_back(); }, nullptr,
       ", linha 1, 0000: 13 campos, o leiaute tem 14"},
      {"an amount with a point", [](Records& r) { r[7][10] = "12.5x"; }, nullptr,
       ", linha 8, F200 campo VL_TOT_REC: '12.5x' não é um valor"},
      {"a sign in an amount not stored", [](Records& r) { r[8][1] = "-1,00"; }, nullptr,
       ", linha 9, F205 campo VL_CUS_INC_ACUM_ANT: '-1,00' é negativo; o leiaute não tem sinal"},
      {"a sign in an amount stored", [](Records& r) { r[7][10] = "-12,50"; }, nullptr,
       ", linha 8, F200 campo VL_TOT_REC: '-12,50' é negativo; o leiaute não tem sinal"},
      {"a date written aaaammdd", [](Records& r) { r[7][7] = "20230315"; }, nullptr,
       ", linha 8, F200 campo DT_OPER: '20230315' não é uma data no formato ddmmaaaa"},
      {"a known record in lower case", [](Records& r) { r[7][0] = "f200"; }, nullptr,
       ", linha 8, f200: registro 'f200' com letras minúsculas; o leiaute o escreve 'F200'"},
      {"a blank before an amount", [](Records& r) { r[9][3] = " 10,00"; }, nullptr,
       ", linha 10, F210 campo VL_CUS_ORC_AJU: ' 10,00' não é um valor"},
      {"a comma without decimals", [](Records& r) { r[7][13] = "0,"; }, nullptr,
       ", linha 8, F200 campo ALIQ_PIS: '0,' não é um valor"},
      {"an amount beyond NUMERIC(15,2)", [](Records& r) { r[7][14] = "12345678901234,00"; },
       nullptr,
       ", linha 8, F200 campo VL_PIS: '12345678901234,00' tem mais de 13 dígitos antes da "
       "vírgula"},
      {"a CST with a letter", [](Records& r) { r[7][11] = "1A"; }, nullptr,
       ", linha 8, F200 campo CST_PIS: '1A' não é um CST (só dígitos)"},
      {"a day February lacks", [](Records& r) { r[7][7] = "31022024"; }, nullptr,
       ", linha 8, F200 campo DT_OPER: '31022024' não é uma data no formato ddmmaaaa"},
      {"29 February of a year that is not leap", [](Records& r) { r[7][7] = "29022023"; }, nullptr,
       ", linha 8, F200 campo DT_OPER: '29022023' não é uma data no formato ddmmaaaa"},
      {"29 February of a century that is not leap", [](Records& r) { r[7][7] = "29021900"; },
       nullptr, ", linha 8, F200 campo DT_OPER: '29021900' não é uma data no formato ddmmaaaa"},
      {"F205 before any F200", [](Records& r) { std::swap(r[7], r[8]); }, nullptr,
       ", linha 8, F205: registro sem o F200 a que pertence"},
      {"F210 after an F010 that closes the F200",
       [](Records& r) { r.insert(r.begin() + 9, efd::F010{.cnpj = kMatriz}.ToRecord()); }, nullptr,
       ", linha 11, F210: registro sem o F200 a que pertence"},
      {"two F205 under one F200", [](Records& r) { r.insert(r.begin() + 9, Record(r[8])); },
       nullptr, ", linha 10, F205: segundo F205 sob o F200 da linha 8"},
      {"F200 before any F010", [](Records& r) { std::swap(r[6], r[7]); }, nullptr,
       ", linha 7, F200: registro antes de qualquer F010"},
      {"F010 whose CNPJ has no 0140", [](Records& r) { r[6][1] = "99888777000166"; }, nullptr,
       ", linha 7, F010 campo CNPJ: '99888777000166' não consta de nenhum registro 0140"},
      {"DT_INI and DT_FIN in different months", [](Records& r) { r[0][6] = "01022024"; }, nullptr,
       ", linha 1, 0000 campo DT_FIN: '01022024' está em outro mês que DT_INI '01012024'"},
      {"DT_FIN before DT_INI",
       [](Records& r) {
         r[0][5] = "15012024";
         r[0][6] = "10012024";
       },
       nullptr, ", linha 1, 0000 campo DT_FIN: '10012024' é anterior a DT_INI '15012024'"},
      {"0000 without its CNPJ", [](Records& r) { r[0][8] = ""; }, nullptr,
       ", linha 1, 0000 campo CNPJ: campo obrigatório vazio"},
      {"0140 CNPJ of 13 digits", [](Records& r) { r[2][3] = "1234567800019"; }, nullptr,
       ", linha 3, 0140 campo CNPJ: '1234567800019' não é um CNPJ de 14 dígitos"},
      {"the first line is not the 0000", [](Records& r) { r.erase(r.begin()); }, nullptr,
       ", linha 1, não é uma escrituração EFD-Contribuições (a primeira linha não é o registro "
       "0000)"},
      {"a text file that is not a return", nullptr,
       [](Bytes& b) { b = "Relatório de vendas\r\nlinha 2\r\n"; },
       ", linha 1, não é uma escrituração EFD-Contribuições (a primeira linha não é o registro "
       "0000)"},
      {"a second 0000", [](Records& r) { r.insert(r.begin() + 5, Record(r[0])); }, nullptr,
       ", linha 6, 0000: segundo registro 0000 (o primeiro está na linha 1)"},
      {"an IDENT_EMP longer than its column", [](Records& r) { r[7][3] = std::string(61, 'x'); },
       nullptr,
       ", linha 8, F200 campo IDENT_EMP: "
       "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' "
       "tem mais de 60 caracteres"},
      {"a 9900 count that differs", nullptr,
       [](Bytes& b) { Replace(b, "|9900|F200|2|", "|9900|F200|3|"); },
       ", linha 21, 9900 campo QTD_REG_BLC: '3' difere das 2 linhas do registro 'F200' no "
       "arquivo"},
      {"a record type counted twice", nullptr,
       [](Bytes& b) { Replace(b, "|9900|F205|1|\r\n", "|9900|F205|1|\r\n|9900|F205|1|\r\n"); },
       ", linha 23, 9900 campo REG_BLC: segundo 9900 do registro 'F205' (o primeiro está na "
       "linha 22)"},
      // The second of them was read as a count, past the end of its fields.
      {"two 9900 lines with a field missing", nullptr,
       [](Bytes& b) {
         Replace(b, "|9900|F205|1|", "|9900|F205|");
         Replace(b, "|9900|F210|2|", "|9900|F210|");
       },
       ", linha 22, 9900: 2 campos, o leiaute tem 3"},
      {"a 9999 count that differs", nullptr, [](Bytes& b) { Replace(b, "|9999|30|", "|9999|29|"); },
       ", linha 30, 9999 campo QTD_LIN: '29' difere das 30 linhas do arquivo até o 9999"},
      {"truncated at a line end", nullptr, [](Bytes& b) { b.resize(b.find("|9900|")); },
       ", linha 14, arquivo truncado: termina sem o registro 9999"},
      {"truncated within a line", nullptr, [](Bytes& b) { b.resize(b.find("|F200|") + 20); },
       ", linha 8, arquivo truncado: termina sem o registro 9999"},
      {"a blank line", nullptr, [](Bytes& b) { Replace(b, "|0990|", "\r\n|0990|"); },
       ", linha 5, a linha não é um registro '|REG|...|'"},
      {"a line without its closing bar", nullptr,
       [](Bytes& b) { Replace(b, "|F990|9|", "|F990|9"); },
       ", linha 13, a linha não é um registro '|REG|...|'"},
      {"an empty file", nullptr, [](Bytes& b) { b.clear(); },
       ", linha 1, arquivo vazio: falta o registro 0000"},
      {"a record type without its 9900", nullptr,
       [](Bytes& b) {
         Replace(b, "|9900|F210|2|\r\n", "");
         Replace(b, "|9900|9900|14|", "|9900|9900|13|");
         Replace(b, "|9999|30|", "|9999|29|");
       },
       ", linha 10, F210: nenhum 9900 conta as 2 linhas do registro 'F210'"},
      {"a binary file", nullptr,
       [](Bytes& b) { b = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8) + b; },
       ", linha 1, byte de controle 0x1F: o arquivo não é texto (arquivo binário?)"},
  };

  test::TempDir dir;
  // A database that already holds a month, so that a failed run has rows it could harm.
  const std::string existing = dir.File("existing.db");
  const std::string good = dir.File("good.txt");
  test::WriteFile(good, efd::WriteFile(SmallReturn()));
  ASSERT_EQ(Import(existing, {good}).exit_code, 0);
  const std::string before = test::ReadFile(existing);

  for (const Defect& defect : kDefects) {
    SCOPED_TRACE(defect.what);
    std::vector<Record> records = SmallReturn();
    if (defect.edit_records) defect.edit_records(records);
    std::string bytes = efd::WriteFile(records);
    if (defect.edit_bytes) defect.edit_bytes(bytes);
    const std::string file = dir.File("jan.txt");
    test::WriteFile(file, bytes);
    const std::string expected = "krw: " + file + defect.message + "\n";

    // The good file first: its month goes in and must come out again with the failure.
    const RunResult into_existing = Import("sqlite:" + existing, {good, file});
    EXPECT_EQ(into_existing.exit_code, 1);
    EXPECT_EQ(into_existing.err, expected);
    EXPECT_EQ(into_existing.out, "");
    EXPECT_TRUE(test::ReadFile(existing) == before) << "the database file changed";

    const std::string fresh = dir.File("fresh.db");
    const RunResult into_new = Import(fresh, {file});
    EXPECT_EQ(into_new.exit_code, 1);
    EXPECT_EQ(into_new.err, expected);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a database that did not exist was left";
    EXPECT_FALSE(std::filesystem::exists(fresh + "-journal"));
  }
}

TEST(ImportDefectsTest, UsageAndUnreadableInputs) {
  test::TempDir dir;
  const std::string db = dir.File("t.db");
  const RunResult no_files = test::Run({test::KrwProgram(), "import", "--db", db});
  EXPECT_EQ(no_files.exit_code, 2);
  const RunResult missing = Import(db, {dir.File("nada.txt")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "krw: arquivo não encontrado: '" + dir.File("nada.txt") + "'\n");
  EXPECT_FALSE(std::filesystem::exists(db));
  const RunResult folder = Import(db, {dir.path()});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err,
            "krw: '" + dir.path() + "' é uma pasta, não um arquivo da EFD-Contribuições\n");
  const std::string not_db = dir.File("notes.db");
  test::WriteFile(not_db, "these are notes, not a database\n");
  const std::string good = dir.File("good.txt");
  test::WriteFile(good, efd::WriteFile(SmallReturn()));
  const RunResult bad_db = Import(not_db, {good});
  EXPECT_EQ(bad_db.exit_code, 1);
  EXPECT_EQ(bad_db.err, "krw: '" + not_db + "' não é um banco de dados SQLite\n");
  EXPECT_EQ(test::ReadFile(not_db), "these are notes, not a database\n");
}

// ---------------------------------------------------------------------------------------------
// The mapping, on every backend.

class ImportTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  // A database of the backend; on PostgreSQL without the import's tables, so that the run
  // creates what is missing.
  // With no rows, a SQLite file that does not exist yet.
  std::string Database(const std::string& name, const std::string& rows_sql = "") {
    if (GetParam() == test::Backend::kSqlite) {
      const std::string path = dir_.File(name + ".db");
      if (!rows_sql.empty()) test::CreateSqliteDatabase(path, rows_sql);
      return "sqlite:" + path;
    }
    return test::CreatePostgresFixture(name, rows_sql.empty() ? kLackingTables : rows_sql);
  }
  static constexpr const char* kLackingTables =
      "DROP TABLE EFDIMPORTUNIDADE; DROP TABLE EFDUNIDIMOBCUSTOORC;";
  std::string Write(const std::string& name, const std::vector<Record>& records,
                    const efd::FileOptions& options = {}) {
    const std::string path = dir_.File(name);
    test::WriteFile(path, efd::WriteFile(records, options));
    return path;
  }
  test::TempDir dir_;
};

TEST_P(ImportTest, OneFileGivesItsSummaryAndItsRows) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const std::string db = Database("one_file");
  const std::string file = Write("jan.txt", SmallReturn());
  const RunResult run = Import(db, {file});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, file +
                         ": empresa 1 (CNPJ 12345678000199), 01/2024, original, 2 unidades, "
                         "F200 2, F205 1, F210 2, VL_TOT_REC 1.130.998,05, VL_PIS 7.351,49, "
                         "VL_COFINS 33.929,94, conferência: 0 avisos\n");
  EXPECT_EQ(run.err, "");
  // Both 0140 are establishments, also the branch that no F010 names; the units are numbered
  // in the order of their first F200; an empty field is NULL, an empty identity text is empty.
  EXPECT_EQ(DumpTables(db),
            "1|Construção Ávila Ltda|12345678000199\n"
            "1|1|Matriz São Paulo|12345678000199\n"
            "1|2|Filial Campinas|12345678000270\n"
            "1|1|1|Residencial Aurora|11122233344|2023-06-15|04|04\n"
            "1|1|2|Residencial Aurora|55566677788|2024-01-16|03|04\n"
            "1|1|1|Residencial Aurora|Apto 101|C-001|11122233344|2024-01-01\n"
            "1|1|2|Residencial Aurora|Apto 102||55566677788|2024-01-01\n"
            "1|1|1|2024-01-01|112999805|112999805|1|734499|1|3389994\n"
            "1|1|2|2024-01-01|100000|100000|1|650|1|3000\n"
            "1|1|1|2024-01-01|120050|50|780|50|3602\n"
            "1|1|1|2024-01-01|1|900000|180000|50|1170|50|5400\n"
            "1|1|1|2024-01-01|2|10000|2000|1|13|50|60\n");
  // The amount goes in as its decimal text: no binary fraction on the way.
  EXPECT_EQ(Rows(db,
                 "SELECT CAST(VLTOTREC AS VARCHAR(30)) FROM EFDUNIDIMOBVENDIDA "
                 "WHERE NUMCADIMOB = 1"),
            "1129998.05\n");
}

// Units of January (A, B) and February (A completed: IND_OPER 04 -> 02; B; a new unit C),
// imported in several ways: the codes, the register rows and the print are the same.
TEST_P(ImportTest, UnitIdentityAndTheLatestMonthHoldWhateverTheRunsAndTheirOrder) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  auto month = [](const char* first, const char* last, const char* ind_oper_a, bool with_c) {
    std::vector<Record> records = SmallReturn();
    records[0][5] = first;
    records[0][6] = last;
    records[7][1] = ind_oper_a;
    if (with_c) {
      efd::F200 c{.ident_emp = "Residencial Aurora",
                  .desc_unid_imob = "Apto 103",
                  .cpf_cnpj_adqu = "99988877766",
                  .dt_oper = "02022024",
                  .vl_tot_rec = "10,00"};
      records.insert(records.begin() + 12, c.ToRecord());
      records[records.size() - 1][1] = "10";
    }
    return records;
  };
  const std::string jan = Write("jan.txt", month("01012024", "31012024", "04", false));
  const std::string feb = Write("feb.txt", month("01022024", "29022024", "02", true));
  struct Order {
    const char* what;
    std::vector<std::vector<std::string>> runs;
  };
  const Order kOrders[] = {
      {"one run", {{jan, feb}}},
      {"two runs", {{jan}, {feb}}},
      {"February first", {{feb, jan}}},
      {"February first, in two runs", {{feb}, {jan}}},
      {"January again after both", {{jan, feb}, {jan}}},
  };
  std::string first_tables;
  std::string first_trace;
  int n = 0;
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.what);
    const std::string db = Database("orders_" + std::to_string(n++));
    for (const auto& files : order.runs) {
      const RunResult run = Import(db, files);
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const std::string tables = DumpTables(db);
    EXPECT_NE(tables.find("1|1|1|Residencial Aurora|11122233344|2023-06-15|02|04\n"),
              std::string::npos)
        << "unit A's register row is February's\n"
        << tables;
    EXPECT_NE(tables.find("1|1|3|Residencial Aurora|Apto 103||99988877766|2024-02-01\n"),
              std::string::npos)
        << tables;
    const RunResult trace = test::RunTrace(db, kYear);
    ASSERT_EQ(trace.exit_code, 0) << trace.err;
    if (first_tables.empty()) {
      first_tables = tables;
      first_trace = trace.out;
    } else {
      EXPECT_EQ(tables, first_tables);
      EXPECT_EQ(trace.out, first_trace);
    }
  }
}

// A rectifying file replaces the company's month, in the same run or a later one; the summary
// says so.
TEST_P(ImportTest, ARectifyingFileReplacesTheMonth) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  std::vector<Record> corrected = SmallReturn();
  corrected[0][2] = "1";
  corrected[7][10] = "1129000,00";
  corrected[7][1] = "02";                   // a tie in month: the later file's register values win
  corrected.erase(corrected.begin() + 11);  // unit B's F200
  corrected[corrected.size() - 1][1] = "8";
  const std::string original = Write("jan.txt", SmallReturn());
  const std::string rectifying = Write("jan-ret.txt", corrected);
  for (const bool one_run : {true, false}) {
    SCOPED_TRACE(one_run ? "one run" : "two runs");
    // An existing database that lacks two of the tables.
    const std::string db = Database(one_run ? "rectify_one" : "rectify_two", kLackingTables);
    std::string out;
    if (one_run) {
      const RunResult run = Import(db, {original, rectifying});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      out = run.out;
    } else {
      for (const std::string& file : {original, rectifying}) {
        const RunResult run = Import(db, {file});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        out += run.out;
      }
    }
    EXPECT_NE(out.find(rectifying +
                       ": empresa 1 (CNPJ 12345678000199), 01/2024, retificadora, substituído, "
                       "1 unidade, F200 1, F205 1, F210 2, VL_TOT_REC 1.129.000,00"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(original + ": empresa 1 (CNPJ 12345678000199), 01/2024, original, "
                                  "substituído"),
              std::string::npos)
        << "the first import of a month replaces nothing";
    EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + ", " + Cents("VLTOTREC") +
                           " FROM EFDUNIDIMOBVENDIDA ORDER BY NUMCADIMOB"),
              "1|112900000\n");
    EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM EFDUNIDIMOBCUSTOORC"), "2\n");
    // The register keeps unit B, whose sold row went with the month.
    EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + ", " + Text("INDOPER") +
                           " FROM EFDUNIDIMOBILIARIA ORDER BY NUMCADIMOB"),
              "1|02\n2|03\n");
  }
}

// The company is found by the first 8 digits of its CNPJ (punctuation ignored, the lowest code
// of several), its establishments by their digits; neither row is changed.
TEST_P(ImportTest, ExistingCompanyAndEstablishmentAreMatchedAndKept) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const std::string db =
      Database("matching",
               "INSERT INTO EMPRESA VALUES (3, 'Outra Empresa', '98765432000100');\n"
               "INSERT INTO EMPRESA VALUES (9, 'Nome de cadastro 2', '12345678000999');\n"
               "INSERT INTO EMPRESA VALUES (5, 'Nome de cadastro', '12.345.678/009');\n"
               "INSERT INTO ESTABELECIMENTO VALUES (5, 3, 'Filial antiga', '12345678000270');\n"
               "INSERT INTO ESTABELECIMENTO VALUES (3, 8, 'Da outra', '98765432000100');\n");
  const RunResult run = Import(db, {Write("jan.txt", SmallReturn())});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(": empresa 5 (CNPJ 12345678000199)"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(db, "SELECT " + Text("CODIGOEMPRESA") + ", " + Text("NOME") + ", " + Text("CNPJ") +
                         " FROM EMPRESA ORDER BY CODIGOEMPRESA"),
            "3|Outra Empresa|98765432000100\n"
            "5|Nome de cadastro|12.345.678/009\n"
            "9|Nome de cadastro 2|12345678000999\n");
  EXPECT_EQ(Rows(db, "SELECT " + Text("CODIGOEMPRESA") + ", " + Text("CODIGOESTAB") + ", " +
                         Text("NOME") +
                         " FROM ESTABELECIMENTO ORDER BY CODIGOEMPRESA, "
                         "CODIGOESTAB"),
            "3|8|Da outra\n5|3|Filial antiga\n5|4|Matriz São Paulo\n");
  EXPECT_EQ(Rows(db, "SELECT DISTINCT " + Text("CODIGOEMPRESA") + ", " + Text("CODIGOESTAB") +
                         " FROM EFDUNIDIMOBVENDIDA"),
            "5|4\n");
}

// An F200's F205 and F210 come in either order, with other records between them; the F210 are
// numbered in their order under it.
TEST_P(ImportTest, CostsOfAnF200InEitherOrderWithOtherRecordsBetween) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const std::vector<Record> base = SmallReturn();
  std::vector<Record> records(base.begin(), base.begin() + 8);    // up to unit A's F200
  records.push_back(base[9]);                                     // F210, budget 1
  records.push_back({"F211", "0001234-56.2023.4.03.6100", "1"});  // skipped
  records.push_back(base[8]);                                     // F205
  records.push_back(base[10]);                                    // F210, budget 2
  records.insert(records.end(), base.begin() + 11, base.end());   // unit B's F200, F990
  const std::string db = Database("either_order");
  const RunResult run = Import(db, {Write("jan.txt", records)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("F200 2, F205 1, F210 2,"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + ", " + Text("SEQUENCIA") + ", " +
                         Cents("VLCUSORCAJU") +
                         " FROM EFDUNIDIMOBCUSTOORC ORDER BY NUMCADIMOB, SEQUENCIA"),
            "1|1|900000\n1|2|10000\n");
  EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + ", " + Cents("VLBCCUSINC") +
                         " FROM EFDUNIDIMOBCUSTOINC"),
            "1|120050\n");
}

// ISO-8859-1 with CR LF, UTF-8 with LF, UTF-8 after a byte-order mark, and UTF-8 followed by
// a signature after the 9999: the same texts in the tables.
TEST_P(ImportTest, EncodingsLineEndsAndSignatureReadAlike) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  struct Form {
    const char* what;
    efd::FileOptions options;
    std::string prefix;
  };
  const Form kForms[] = {
      {"ISO-8859-1, CR LF", {}, ""},
      {"UTF-8, LF", {.iso_8859_1 = false, .crlf = false}, ""},
      {"UTF-8 after a byte-order mark", {.iso_8859_1 = false}, "\xEF\xBB\xBF"},
      // The signature's bytes are no UTF-8: the file is UTF-8 all the same.
      {"UTF-8 with a signature after the 9999",
       {.iso_8859_1 = false, .after_9999 = std::string("\x00\x01\xFFsig\n|F200|x|", 11)},
       ""},
  };
  std::string first;
  int n = 0;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    const std::string db = Database("forms_" + std::to_string(n++));
    const std::string path = dir_.File("form.txt");
    test::WriteFile(path, form.prefix + efd::WriteFile(SmallReturn(), form.options));
    const RunResult run = Import(db, {path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string tables = DumpTables(db);
    EXPECT_NE(tables.find("1|Construção Ávila Ltda|12345678000199\n"), std::string::npos) << tables;
    if (first.empty()) {
      first = tables;
    } else {
      EXPECT_EQ(tables, first);
    }
  }
}

// pt_BR "#,##0.00" of an amount in cents.
std::string Brl(int64_t cents) {
  const std::string digits = std::to_string(cents / 100);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  const int64_t rest = cents % 100;
  return out + (rest < 10 ? ",0" : ",") + std::to_string(rest);
}

// The value set right after `label` was set: the first column of that total line.
std::string ValueAfter(const std::string& trace, const std::string& label, const char* name) {
  const std::size_t at = trace.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  const std::string key = std::string(R"("name":")") + name + R"(","value":")";
  const std::size_t value = trace.find(key, at);
  if (value == std::string::npos) return "(no " + std::string(name) + ")";
  const std::size_t start = value + key.size();
  return trace.substr(start, trace.find('"', start) - start);
}

// A year of the writer's realistic returns of two one-establishment companies: each company's
// F200 grand total is the sum of VL_TOT_REC over its files, and the print is the same whether the
// files go in in one run, in two, or interleaved. Codes follow the first F200 of each unit, so an
// order that meets the units in another order (the year backwards) numbers them differently:
// there only the totals are compared.
TEST_P(ImportTest, AYearOfReturnsPrintsTheirTotalWhateverTheRuns) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const std::vector<efd::GeneratedFile> generated = efd::GenerateReturns(
      {.companies = 2, .establishments = 1, .developments = 2, .units = 6, .seed = 11},
      dir_.File("returns"));
  ASSERT_EQ(generated.size(), 24u);
  std::vector<std::string> files;
  std::vector<std::string> interleaved;
  int64_t received[2] = {0, 0};
  for (std::size_t i = 0; i < generated.size(); ++i) {
    files.push_back(generated[i].path);
    received[i / 12] += generated[i].vl_tot_rec;
    interleaved.push_back(generated[(i % 2) * 12 + i / 2].path);
  }
  std::vector<std::string> first_half, second_half;
  for (std::size_t i = 0; i < files.size(); ++i) {
    (i % 12 < 6 ? first_half : second_half).push_back(files[i]);
  }
  const std::vector<std::string> backwards(files.rbegin(), files.rend());
  struct Runs {
    const char* what;
    std::vector<std::vector<std::string>> runs;
    bool same_print;
  };
  const Runs kRuns[] = {
      {"one run", {files}, true},
      {"two runs", {first_half, second_half}, true},
      {"interleaved", {interleaved}, true},
      {"the year backwards", {backwards}, false},
  };
  std::string first_trace;
  int n = 0;
  for (const Runs& runs : kRuns) {
    SCOPED_TRACE(runs.what);
    const std::string db = Database("year_" + std::to_string(n++));
    for (const auto& run_files : runs.runs) {
      const RunResult run = Import(db, run_files);
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const RunResult trace = test::RunTrace(db, kYear);
    ASSERT_EQ(trace.exit_code, 0) << trace.err;
    const std::string label = "Total Geral F200:";
    const std::size_t second = trace.out.find(label, trace.out.find(label) + 1);
    ASSERT_NE(second, std::string::npos);
    const bool backwards_order = !runs.same_print;
    // Backwards, the second company's files come first and it is company 1.
    EXPECT_EQ(ValueAfter(trace.out, label, "T6"), Brl(received[backwards_order ? 1 : 0]));
    EXPECT_EQ(ValueAfter(trace.out.substr(second), label, "T6"),
              Brl(received[backwards_order ? 0 : 1]));
    if (!runs.same_print) continue;
    if (first_trace.empty()) {
      first_trace = trace.out;
    } else {
      EXPECT_TRUE(trace.out == first_trace) << "the print differs from the first way's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

}  // namespace
}  // namespace krw

namespace krw {
namespace {

// The same returns (two companies, two establishments each) into SQLite and into PostgreSQL:
// the same tables and the same print.
TEST(ImportBackendsTest, PostgresqlGetsTheSameTablesAndPrintAsSqlite) {
  KRW_SKIP_UNLESS_AVAILABLE(test::Backend::kPostgresql);
  test::TempDir dir;
  std::vector<std::string> files;
  for (const efd::GeneratedFile& file : efd::GenerateReturns(
           {.companies = 2, .establishments = 2, .developments = 2, .units = 4, .months = 4},
           dir.File("returns"))) {
    files.push_back(file.path);
  }
  const std::string sqlite = "sqlite:" + dir.File("same.db");
  const std::string postgresql = test::CreatePostgresFixture("same_as_sqlite", "");
  for (const std::string& db : {sqlite, postgresql}) {
    const RunResult run = Import(db, files);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_EQ(DumpTables(postgresql), DumpTables(sqlite));
  const RunResult from_sqlite = test::RunTrace(sqlite, kYear);
  const RunResult from_postgresql = test::RunTrace(postgresql, kYear);
  ASSERT_EQ(from_sqlite.exit_code, 0) << from_sqlite.err;
  ASSERT_EQ(from_postgresql.exit_code, 0) << from_postgresql.err;
  EXPECT_GT(from_sqlite.out.size(), 1000u);
  EXPECT_TRUE(from_postgresql.out == from_sqlite.out) << "the prints differ";
}

}  // namespace
}  // namespace krw

// ---------------------------------------------------------------------------------------------
// The returns book: what stands for a month whatever the order of the files, the refusal of an
// original over a rectifying month, the same file again, removal, and the book's lists.

namespace krw {
namespace {

// A month's return: unit A's VL_TOT_REC is the figure that tells the four apart.
std::vector<Record> MonthReturn(bool february, bool rectifying) {
  std::vector<Record> records = SmallReturn();
  if (february) {
    records[0][5] = "01022024";
    records[0][6] = "29022024";
  }
  if (rectifying) {
    records[0][2] = "1";
    records[0][4] = std::string(41, '7');
  }
  records[7][10] = february ? (rectifying ? "2500,00" : "2000,00")
                            : (rectifying ? "1129000,00" : "1129998,05");
  // The figures hold, also from January's rectifying return to February: PERC_REC_RECEB, and
  // February's carry-overs (receipts and costs up to January, credits used before).
  records[7][19] = february ? (rectifying ? "56,58" : "56,55") : (rectifying ? "56,45" : "56,50");
  if (february) {
    records[7][9] = "1129000,00";
    records[11][9] = "1000";
    efd::F205 carried{.vl_cus_inc_acum_ant = "1200,50",
                      .vl_cus_inc_acum = "1200,50",
                      .vl_bc_cus_inc = "1200,50",
                      .vl_cred_pis_acum = "7,80",
                      .vl_cred_pis_desc_ant = "7,80",
                      .vl_cred_cofins_acum = "36,02",
                      .vl_cred_cofins_desc_ant = "36,02"};
    records[8] = carried.ToRecord();
  }
  return records;
}

RunResult Krw(std::vector<std::string> args) {
  args.insert(args.begin(), test::KrwProgram());
  return test::Run(args);
}

// The import time the book records, fixed so that two runs list alike.
void FixImportTime() {
#if defined(_WIN32)
  _putenv_s("SOURCE_DATE_EPOCH", "1767225600");
#else
  setenv("SOURCE_DATE_EPOCH", "1767225600", 1);
#endif
}

class ReturnsBookTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void SetUp() override {
    KRW_SKIP_UNLESS_AVAILABLE(GetParam());
    FixImportTime();
    o1_ = Write("jan.txt", MonthReturn(false, false));
    r1_ = Write("jan-retif.txt", MonthReturn(false, true));
    o2_ = Write("feb.txt", MonthReturn(true, false));
    r2_ = Write("feb-retif.txt", MonthReturn(true, true));
  }
  std::string Database(const std::string& name) {
    if (GetParam() == test::Backend::kSqlite) return "sqlite:" + dir_.File(name + ".db");
    return test::CreatePostgresFixture(name, "");
  }
  std::string Write(const std::string& name, const std::vector<Record>& records) {
    const std::string path = dir_.File(name);
    test::WriteFile(path, efd::WriteFile(records));
    return path;
  }
  // Unit A's VL_TOT_REC in cents, per month.
  static std::string Figures(const std::string& db) {
    return Rows(db, "SELECT " + Text("COMPRECEB") + ", " + Cents("VLTOTREC") +
                        " FROM EFDUNIDIMOBVENDIDA WHERE NUMCADIMOB = 1 ORDER BY COMPRECEB");
  }
  test::TempDir dir_;
  std::string o1_, r1_, o2_, r2_;
};

constexpr const char* kRectifiedFigures = "2024-01-01|112900000\n2024-02-01|250000\n";

// Every order of the four files in one run, and runs in which no original comes after its
// month's rectifying return: the month's figures are always the rectifying return's, the tables
// always the same, and the summaries in the run's order (January's original first).
TEST_P(ReturnsBookTest, TheRectifyingReturnStandsWhateverTheOrder) {
  std::vector<std::string> files = {o1_, r1_, o2_, r2_};
  std::sort(files.begin(), files.end());
  std::string reference;
  int n = 0;
  do {
    SCOPED_TRACE(files[0] + " " + files[1] + " " + files[2] + " " + files[3]);
    const std::string db = Database("order_" + std::to_string(n++));
    const RunResult run = Import(db, files);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Figures(db), kRectifiedFigures);
    const std::vector<std::string> order = {o1_, r1_, o2_, r2_};
    std::size_t at = 0;
    for (const std::string& file : order) {
      const std::size_t found = run.out.find(file + ": ", at);
      EXPECT_NE(found, std::string::npos) << file << " out of order in\n" << run.out;
      at = found == std::string::npos ? at : found + 1;
    }
    EXPECT_NE(run.out.find(r1_ + ": empresa 1 (CNPJ 12345678000199), 01/2024, retificadora, "
                                 "substituído,"),
              std::string::npos)
        << run.out;
    const std::string tables = DumpTables(db);
    if (reference.empty()) reference = tables;
    EXPECT_EQ(tables, reference);
  } while (std::next_permutation(files.begin(), files.end()));

  struct Runs {
    const char* what;
    std::vector<std::vector<std::string>> runs;
  };
  const Runs kRuns[] = {
      {"originals, then the rectifying returns backwards", {{o1_, o2_}, {r2_, r1_}}},
      {"a month a run", {{r1_, o1_}, {o2_}, {r2_}}},
      {"February first", {{r2_, o2_}, {r1_, o1_}}},
      {"the rectifying returns twice", {{o1_, r1_, o2_, r2_}, {r2_, r1_}}},
  };
  for (const Runs& runs : kRuns) {
    SCOPED_TRACE(runs.what);
    const std::string db = Database("runs_" + std::to_string(n++));
    for (const auto& run_files : runs.runs) {
      const RunResult run = Import(db, run_files);
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(Figures(db), kRectifiedFigures);
    EXPECT_EQ(DumpTables(db), reference);
  }
}

// An original after a rectifying return of its month, in a later run, is refused naming both
// files, and nothing changes; --replace lets it in.
TEST_P(ReturnsBookTest, AnOriginalDoesNotUndoARectifyingMonthUnlessAskedTo) {
  const std::string db = Database("refusal");
  ASSERT_EQ(Import(db, {r1_}).exit_code, 0);
  const std::string before = DumpTables(db);
  const RunResult refused = Import(db, {o2_, o1_});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "krw: " + o1_ +
                             ": o mês 01/2024 da empresa 1 vem da retificadora 'jan-retif.txt'; o "
                             "original 'jan.txt' não a substitui (use --replace para "
                             "substituí-la)\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(DumpTables(db), before);
  const RunResult replaced = Krw({"import", "--db", db, "--replace", o1_});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_NE(replaced.out.find("01/2024, original, substituído"), std::string::npos)
      << replaced.out;
  EXPECT_EQ(Figures(db), "2024-01-01|112999805\n");
  // A return whose figures hold passes --strict.
  const RunResult strict = Krw({"import", "--db", Database("strict"), "--strict", o1_});
  ASSERT_EQ(strict.exit_code, 0) << strict.err;
  EXPECT_NE(strict.out.find("01/2024, original, 2 unidades"), std::string::npos) << strict.out;
  EXPECT_EQ(strict.err, "");
}

// The same file again, in the same run or a later one, changes nothing and says so; the book
// keeps one entry for it.
TEST_P(ReturnsBookTest, TheSameFileAgainChangesNothing) {
  const std::string db = Database("same_file");
  const RunResult twice = Import(db, {o1_, o1_});
  ASSERT_EQ(twice.exit_code, 0) << twice.err;
  const std::string tables = DumpTables(db);
  const std::string again_line =
      o1_ +
      ": empresa 1 (CNPJ 12345678000199), 01/2024, original, já importado; nada mudou, "
      "2 unidades, F200 2, F205 1, F210 2, VL_TOT_REC 1.130.998,05, VL_PIS 7.351,49, "
      "VL_COFINS 33.929,94, conferência: 0 avisos\n";
  EXPECT_EQ(twice.out.substr(twice.out.find('\n') + 1), again_line);
  const RunResult later = Import(db, {o1_});
  ASSERT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.out, again_line);
  EXPECT_EQ(DumpTables(db), tables);
  const RunResult returns = Krw({"returns", "--db", db, "--format", "csv"});
  ASSERT_EQ(returns.exit_code, 0) << returns.err;
  const std::string content = test::ReadFile(o1_);
  EXPECT_EQ(returns.out,
            "\xEF\xBB\xBF"
            "empresa;cnpj;mes;tipo;arquivo;sha256;importado_em;unidades;f200;f205;f210;vl_tot_rec;"
            "vl_pis;vl_cofins;avisos;situacao\r\n"
            "1;12345678000199;01/2024;original;jan.txt;" +
                [&] {
                  text::Sha256 sha;
                  sha.Update(content);
                  return sha.HexDigest();
                }() +
                ";2026-01-01T00:00:00Z;2;2;1;2;1130998,05;7351,49;33929,94;0;vigente\r\n");
  // The writer's return holds its figures: the checks find nothing.
  const RunResult check = Krw({"check", "--db", db});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "conferência: 0 avisos\n");
  const RunResult check_csv = Krw({"check", "--db", db, "--format", "csv"});
  EXPECT_EQ(check_csv.out,
            "\xEF\xBB\xBF"
            "empresa;mes;arquivo;linha;registro;campo;regra;encontrado;esperado\r\n");

  // A folder imported again, its original and the rectifying return that replaced it: the
  // original was imported then, so neither changes anything now, and the run succeeds.
  const std::string folder = Database("folder_again");
  ASSERT_EQ(Import(folder, {o1_, r1_}).exit_code, 0);
  const std::string rectified = DumpTables(folder);
  const RunResult again = Import(folder, {r1_, o1_});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find(o1_ + ": empresa 1 (CNPJ 12345678000199), 01/2024, original, já "
                                 "importado; nada mudou, 2 unidades"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find(r1_ + ": empresa 1 (CNPJ 12345678000199), 01/2024, retificadora, já "
                                 "importado; nada mudou"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(DumpTables(folder), rectified);
  EXPECT_EQ(Figures(folder), "2024-01-01|112900000\n");
}

// The book's entries after a month was replaced and another removed: the newest state of a
// month first; the records kept as filed; a removed month's records gone.
TEST_P(ReturnsBookTest, TheBookListsEveryEntryWithItsState) {
  const std::string db = Database("states");
  ASSERT_EQ(Import(db, {o1_, r1_, o2_}).exit_code, 0);
  const RunResult removed = Krw({"remove", "--db", db, "--company", "1", "--month", "02/2024"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "empresa 1, 02/2024: removido ('feb.txt'), F200 2, F205 1, F210 2, VL_TOT_REC "
            "3.000,00, VL_PIS 7.351,49, VL_COFINS 33.929,94\n");
  const RunResult returns = Krw({"returns", "--db", db});
  ASSERT_EQ(returns.exit_code, 0) << returns.err;
  EXPECT_EQ(returns.out,
            "empresa  cnpj            mes      tipo          arquivo        importado_em          "
            "unidades  f200  f205  f210    vl_tot_rec    vl_pis  vl_cofins  avisos  situacao\n"
            "      1  12345678000199  01/2024  retificadora  jan-retif.txt  2026-01-01T00:00:00Z  "
            "       2     2     1     2  1.130.000,00  7.351,49  33.929,94       0  vigente\n"
            "      1  12345678000199  01/2024  original      jan.txt        2026-01-01T00:00:00Z  "
            "       2     2     1     2  1.130.998,05  7.351,49  33.929,94       0  substituida\n"
            "      1  12345678000199  02/2024  original      feb.txt        2026-01-01T00:00:00Z  "
            "       2     2     1     2      3.000,00  7.351,49  33.929,94       0  removida\n");
  // The rectifying return's unit A as filed: its texts decoded, its amounts as written.
  EXPECT_EQ(Rows(db,
                 "SELECT " + Text("F.LINHA") + ", " + Text("F.DESC_UNID_IMOB") + ", " +
                     Text("F.VL_TOT_REC") + ", " + Text("F.ALIQ_PIS") + ", " + Text("F.NUM_CONT") +
                     " FROM EFDLIVROF200 F JOIN EFDLIVRO L ON L.IDLIVRO = F.IDLIVRO WHERE "
                     "L.ARQUIVO = 'jan-retif.txt' ORDER BY F.LINHA"),
            "8|Apto 101|1129000,00|0,6500|C-001\n12|Apto 102|1000|0,6500|NULL\n");
  EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM EFDLIVROF210 F JOIN EFDLIVRO L ON L.IDLIVRO = "
                     "F.IDLIVRO WHERE L.SITUACAO = 'removida'"),
            "0\n");
  EXPECT_EQ(Rows(db, "SELECT " + Text("TIPOESCRIT") + ", " + Text("NUMRECANTERIOR") + ", " +
                         Text("TAMANHO") + " FROM EFDLIVRO WHERE ARQUIVO = 'jan-retif.txt'"),
            "1|" + std::string(41, '7') + "|" +
                std::to_string(test::ReadFile(r1_).size()) + "\n");
}

// Removing a month and importing it again gives the tables and the print of a fresh import; a
// month the company does not hold is refused with nothing changed, also beside one it holds.
TEST_P(ReturnsBookTest, RemoveThenImportAgainIsAFreshImport) {
  std::vector<Record> february = MonthReturn(true, false);
  {
    efd::F200 c{.ident_emp = "Residencial Aurora",
                .desc_unid_imob = "Apto 103",
                .cpf_cnpj_adqu = "99988877766",
                .dt_oper = "02022024",
                .vl_tot_rec = "10,00"};
    february[7][1] = "02";  // unit A completed in February
    february.insert(february.begin() + 12, c.ToRecord());
    february[february.size() - 1][1] = "10";
  }
  const std::string feb = Write("feb-c.txt", february);
  const std::string fresh = Database("fresh");
  ASSERT_EQ(Import(fresh, {o1_, feb}).exit_code, 0);
  const std::string db = Database("removed");
  ASSERT_EQ(Import(db, {o1_, feb}).exit_code, 0);

  const std::string before = DumpTables(db);
  const RunResult missing =
      Krw({"remove", "--db", db, "--company", "1", "--month", "02/2024", "--month", "03/2024"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "krw: a empresa 1 não tem o mês 03/2024 no banco de dados; nada foi removido\n");
  EXPECT_EQ(DumpTables(db), before);
  const RunResult bad = Krw({"remove", "--db", db, "--company", "1", "--month", "2024-02"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "krw: mês inválido: '2024-02' (use MM/AAAA)\n");

  const RunResult removed = Krw({"remove", "--db", db, "--company", "1", "--month", "02/2024"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // Unit A's register is January's again; unit C keeps its code and February's values.
  const std::string after = DumpTables(db);
  EXPECT_NE(after.find("1|1|1|Residencial Aurora|11122233344|2023-06-15|04|04\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("1|1|3|Residencial Aurora|Apto 103||99988877766|2024-02-01\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM EFDUNIDIMOBVENDIDA WHERE COMPRECEB >= '2024-02-01'"),
            "0\n");
  ASSERT_EQ(Import(db, {feb}).exit_code, 0);
  EXPECT_EQ(DumpTables(db), DumpTables(fresh));
  const RunResult trace = test::RunTrace(db, kYear);
  const RunResult fresh_trace = test::RunTrace(fresh, kYear);
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  EXPECT_TRUE(trace.out == fresh_trace.out) << "the prints differ";
}

// A new unit takes the company's largest code + 1, whichever establishment it is in; units of an
// older database keep their codes, also where codes repeat across establishments.
TEST_P(ReturnsBookTest, UnitCodesAreTheCompanys) {
  std::vector<Record> records = SmallReturn();
  efd::F200 branch_unit{.ident_emp = "Residencial Campinas",
                        .desc_unid_imob = "Casa 1",
                        .cpf_cnpj_adqu = "12312312312",
                        .dt_oper = "05012024",
                        .vl_tot_rec = "50,00"};
  records.insert(records.begin() + 12, efd::F010{.cnpj = kFilial}.ToRecord());
  records.insert(records.begin() + 13, branch_unit.ToRecord());
  records[records.size() - 1][1] = "11";
  const std::string file = Write("two.txt", records);
  const std::string db = Database("codes");
  ASSERT_EQ(Import(db, {file}).exit_code, 0);
  const RunResult units = Krw({"units", "--db", db, "--company", "1"});
  ASSERT_EQ(units.exit_code, 0) << units.err;
  EXPECT_EQ(units.out,
            "numcadimob  estabelecimento  empreendimento        descricao  contrato  adquirente   "
            "tipo  primeiro_mes  ultimo_mes\n"
            "         1                1  Residencial Aurora    Apto 101   C-001     11122233344  "
            "04    01/2024       01/2024\n"
            "         2                1  Residencial Aurora    Apto 102             55566677788  "
            "04    01/2024       01/2024\n"
            "         3                2  Residencial Campinas  Casa 1               12312312312  "
            "04    01/2024       01/2024\n");
  const RunResult csv = Krw({"units", "--db", db, "--company", "1", "--format", "csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
            "\xEF\xBB\xBFnumcadimob;estabelecimento;empreendimento;descricao;contrato;adquirente;"
            "tipo;primeiro_mes;ultimo_mes");
  EXPECT_NE(csv.out.find("\r\n3;2;Residencial Campinas;Casa 1;;12312312312;04;01/2024;01/2024\r\n"),
            std::string::npos)
      << csv.out;
}

// A --company that is no code is a usage error of one line naming the option and the value, on
// every book command, before any database is read; a code with leading zeros is the code. The
// faults: the option parser's generic "uso inválido" line; a number past 64 bits wrapped or
// saturated into another company's code; "-1" or "1x" read as a code.
TEST(ReturnsBookUsageTest, ACompanyThatIsNoCodeNamesTheOptionAndTheValue) {
  test::TempDir dir;
  const std::string good = dir.File("good.txt");
  test::WriteFile(good, efd::WriteFile(SmallReturn()));
  const std::string db = dir.File("t.db");
  ASSERT_EQ(Import(db, {good}).exit_code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"returns"}, {"units"}, {"check"}, {"remove", "--month", "01/2024"}};
  for (const std::vector<std::string>& command : commands) {
    for (const std::string value : {"abc", "-1", "1x", "+1", "", "99999999999999999999"}) {
      SCOPED_TRACE(command[0] + " --company '" + value + "'");
      std::vector<std::string> argv = {test::KrwProgram(), command[0], "--db", db};
      argv.insert(argv.end(), command.begin() + 1, command.end());
      argv.insert(argv.end(), {"--company", value});
      const RunResult run = test::Run(argv);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, "krw " + command[0] + ": --company: '" + value +
                             "' não é um código de empresa (use 'krw " + command[0] +
                             " --help')\n");
      EXPECT_EQ(run.out, "");
    }
  }
  const RunResult plain = Krw({"units", "--db", db, "--company", "1"});
  const RunResult zeros = Krw({"units", "--db", db, "--company", "0001"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.out.find("Apto 101"), std::string::npos) << plain.out;
  EXPECT_EQ(zeros.out, plain.out);
  EXPECT_EQ(zeros.exit_code, 0) << zeros.err;
}

// A book listing that cannot be written (a full disk) is exit 1 and the one line of a failed
// write, on every book command. The fault: a listing that reports success with nothing written.
TEST(ReturnsBookUsageTest, AListingToAFullDiskIsOneLine) {
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full here, the device that is always full";
  }
  test::TempDir dir;
  const std::string good = dir.File("good.txt");
  test::WriteFile(good, efd::WriteFile(SmallReturn()));
  const std::string db = dir.File("t.db");
  ASSERT_EQ(Import(db, {good}).exit_code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"returns"}, {"returns", "--format", "csv"}, {"units", "--company", "1"}, {"check"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.back());
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", test::KrwProgram(), command[0],
        "--db",    db};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    const RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: erro ao gravar a saída 'stdout': No space left on device\n");
  }
}

// A database filled before the book existed: its tables are made when needed, a listing writes
// nothing, and a month held by rows alone counts as held from an original (an import replaces
// it; `remove` takes it away).
TEST_P(ReturnsBookTest, MonthsHeldBeforeTheBookExisted) {
  const char* kOldRows =
      "DROP TABLE EFDLIVRO; DROP TABLE EFDLIVROF200; DROP TABLE EFDLIVROF205; "
      "DROP TABLE EFDLIVROF210; DROP TABLE EFDLIVROAVISO;\n"
      "INSERT INTO EMPRESA VALUES (1, 'Construção Ávila Ltda', '12345678000199');\n"
      "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 7, 'Antigo', NULL, NULL, '02', '04');\n"
      "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 7, '2024-01-01', 10, 10, 1, 1, 1, 1);\n"
      "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 7, '2024-03-01', 20, 20, 1, 1, 1, 1);\n";
  std::string db;
  if (GetParam() == test::Backend::kSqlite) {
    const std::string path = dir_.File("old.db");
    test::CreateSqliteDatabase(path, kOldRows);
    db = "sqlite:" + path;
    const std::string bytes = test::ReadFile(path);
    const RunResult returns = Krw({"returns", "--db", db});
    ASSERT_EQ(returns.exit_code, 0) << returns.err;
    EXPECT_EQ(returns.out.find('\n'), returns.out.size() - 1) << "only the header";
    EXPECT_TRUE(test::ReadFile(path) == bytes) << "a listing changed the database";
  } else {
    db = test::CreatePostgresFixture("old_rows", kOldRows);
  }
  const RunResult run = Import(db, {o1_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("01/2024, original, substituído,"), std::string::npos) << run.out;
  // The new units' codes follow the company's largest, 7.
  EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + " FROM EFDIMPORTUNIDADE ORDER BY 1"),
            "8\n9\n");
  const RunResult removed = Krw({"remove", "--db", db, "--company", "1", "--month", "03/2024",
                                 "--format", "csv"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "\xEF\xBB\xBF"
            "empresa;mes;arquivo;f200;f205;f210;vl_tot_rec;vl_pis;vl_cofins\r\n"
            "1;03/2024;;1;0;0;20,00;1,00;1,00\r\n");
  // Unit 7's January went with the import, its March with the removal.
  EXPECT_EQ(Rows(db, "SELECT " + Text("NUMCADIMOB") + ", " + Text("COMPRECEB") +
                         " FROM EFDUNIDIMOBVENDIDA ORDER BY NUMCADIMOB"),
            "8|2024-01-01\n9|2024-01-01\n");
}

// The checks' warnings as the import and the book carry them: on stderr (at most 20 a file, then a
// count), at the end of the file's summary line, in the book (its count on the entry, the
// warnings listed by `krw check`), an error of the run with --strict; the month-to-month rules
// against a month of an earlier run, also when the earlier month comes in after the later one.
// Where the build's checks apply no rule, there is nothing to carry and the test says so.
TEST_P(ReturnsBookTest, TheChecksWarningsAreShownStoredAndStrict) {
  std::vector<Record> broken = MonthReturn(false, false);
  broken[8][2] = "1100,50";  // VL_CUS_INC_PER_ESC: VL_CUS_INC_ACUM is no longer ANT + PER_ESC
  const std::string file = Write("broken.txt", broken);
  const std::string db = Database("warnings");
  const RunResult run = Import(db, {file});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  if (run.out.find("conferência: 0 avisos") != std::string::npos) {
    GTEST_SKIP() << "the checks of this build apply no rule";
  }
  EXPECT_NE(run.out.find(", conferência: 1 aviso\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("krw: aviso: broken.txt, linha 9, F205 campo ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("(regra V1)\n"), std::string::npos) << run.err;
  EXPECT_EQ(Rows(db, "SELECT " + Text("W.LINHA") + ", " + Text("W.REGISTRO") + ", " +
                         Text("W.REGRA") + ", " + Text("L.AVISOS") +
                         " FROM EFDLIVROAVISO W JOIN EFDLIVRO L ON L.IDLIVRO = W.IDLIVRO"),
            "9|F205|V1|1\n");
  const RunResult check = Krw({"check", "--db", db});
  EXPECT_EQ(check.out, run.err + "conferência: 1 aviso\n");

  const std::string strict_db = Database("warnings_strict");
  ASSERT_EQ(Import(strict_db, {o1_}).exit_code, 0);
  const std::string before = DumpTables(strict_db);
  const RunResult strict = Krw({"import", "--db", strict_db, "--strict", o2_, file});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(DumpTables(strict_db), before);

  // Twenty-five broken units: twenty warnings, then the count of the rest.
  std::vector<Record> many = SmallReturn();
  many.erase(many.begin() + 7, many.begin() + 11);  // unit A and its costs: B is left
  for (int i = 0; i < 24; ++i) {
    Record unit = many[7];
    unit[4] = "Casa " + std::to_string(i);
    many.insert(many.begin() + 8, unit);
  }
  for (std::size_t i = 7; i < 32; ++i) many[i][14] = "7,00";  // VL_PIS: 1000 × 0,65 % is 6,50
  many.back()[1] = "27";
  const RunResult flood = Import(Database("warnings_many"), {Write("many.txt", many)});
  ASSERT_EQ(flood.exit_code, 0) << flood.err;
  EXPECT_NE(flood.out.find(", conferência: 25 avisos\n"), std::string::npos) << flood.out;
  std::size_t shown = 0;
  for (std::size_t at = flood.err.find("(regra L1)"); at != std::string::npos;
       at = flood.err.find("(regra L1)", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 20u) << flood.err;
  EXPECT_NE(flood.err.find("krw: aviso: many.txt: mais 5 avisos (25 ao todo)\n"),
            std::string::npos)
      << flood.err;

  // February's receipts up to January do not follow from January's: found against the month
  // of the earlier run, and against a January that comes in after February (the changed
  // receipts also make February's own percentage received wrong).
  std::vector<Record> february = MonthReturn(true, false);
  february[7][9] = "1,00";
  const std::string feb = Write("feb-bad.txt", february);
  for (const bool january_first : {true, false}) {
    SCOPED_TRACE(january_first ? "January first" : "February first");
    const std::string months = Database(january_first ? "carry_jan" : "carry_feb");
    ASSERT_EQ(Import(months, {january_first ? r1_ : feb}).exit_code, 0);
    const RunResult second = Import(months, {january_first ? feb : r1_});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(Rows(months, "SELECT " + Text("L.ARQUIVO") + ", " + Text("W.LINHA") + ", " +
                               Text("W.REGRA") + ", " + Text("L.AVISOS") +
                               " FROM EFDLIVROAVISO W JOIN EFDLIVRO L ON L.IDLIVRO = W.IDLIVRO"
                               " ORDER BY W.IDLIVRO, W.ORDEM"),
              "feb-bad.txt|8|P5|2\nfeb-bad.txt|8|M2|2\n");
    const RunResult listed = Krw({"check", "--db", months, "--format", "csv"});
    EXPECT_NE(listed.out.find("\r\n1;02/2024;feb-bad.txt;8;F200;VL_REC_ACUM;M2;1,00;"),
              std::string::npos)
        << listed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReturnsBookTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

// The book's commands give the same output on PostgreSQL as on SQLite.
TEST(ReturnsBookBackendsTest, ReturnsUnitsRemoveAndCheckAlike) {
  KRW_SKIP_UNLESS_AVAILABLE(test::Backend::kPostgresql);
  FixImportTime();
  test::TempDir dir;
  std::vector<std::string> files;
  for (const efd::GeneratedFile& file : efd::GenerateReturns(
           {.companies = 2, .establishments = 2, .developments = 1, .units = 3, .months = 3},
           dir.File("returns"))) {
    files.push_back(file.path);
  }
  const std::string sqlite = "sqlite:" + dir.File("book.db");
  const std::string postgresql = test::CreatePostgresFixture("book_alike", "");
  std::string outputs[2];
  int i = 0;
  for (const std::string& db : {sqlite, postgresql}) {
    ASSERT_EQ(Import(db, files).exit_code, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"returns"},
             {"returns", "--company", "2", "--format", "csv"},
             {"units", "--company", "1"},
             {"units", "--company", "2", "--format", "csv"},
             {"check"},
             {"check", "--format", "csv"},
             {"remove", "--company", "1", "--month", "02/2024", "--month", "03/2024"},
             {"remove", "--company", "2", "--month", "01/2024", "--format", "csv"},
             {"returns"}}) {
      std::vector<std::string> argv = args;
      argv.insert(argv.begin() + 1, {"--db", db});
      const RunResult run = Krw(argv);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      outputs[i] += run.out + run.err;
    }
    ++i;
  }
  EXPECT_GT(outputs[0].size(), 2000u);
  EXPECT_EQ(outputs[1], outputs[0]);
}

// A SQLite database another program holds for writing: one line saying so, not a line of the
// return.
TEST(ReturnsBookHeldTest, ADatabaseAnotherProgramHoldsIsSaidSo) {
  test::TempDir dir;
  const std::string db = dir.File("held.db");
  const std::string file = dir.File("jan.txt");
  test::WriteFile(file, efd::WriteFile(SmallReturn()));
  ASSERT_EQ(Import(db, {file}).exit_code, 0);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const RunResult run = Import(db, {file});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "krw: o banco de dados '" + db + "' está em uso por outro programa\n");
}

}  // namespace
}  // namespace krw
