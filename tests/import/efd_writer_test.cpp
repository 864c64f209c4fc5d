// The return-file writer that the import's tests, the demo and the benchmark rely on: a file it
// writes must hold the layout's field order, block 9's counts, ISO-8859-1 texts and CR LF lines,
// or every test built on it checks the importer against a wrong file.

#include "support/efd_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixture_db.h"

namespace krw::efd {
namespace {

// The file's lines up to and including the first |9999| line, split at LF with the CR removed,
// and the bytes after it.
struct Lines {
  std::vector<std::string> lines;
  std::string after_9999;
  bool all_crlf = true;
};

Lines SplitLines(const std::string& bytes) {
  Lines result;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) {
      result.after_9999 = bytes.substr(start);
      break;
    }
    std::string line = bytes.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    } else {
      result.all_crlf = false;
    }
    result.lines.push_back(line);
    start = lf + 1;
    if (line.rfind("|9999|", 0) == 0) {
      result.after_9999 = bytes.substr(start);
      break;
    }
  }
  return result;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 1;
  while (start < line.size()) {
    const std::size_t bar = line.find('|', start);
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

// Checks block 9 of `bytes` against its lines, counting them afresh: one 9900 per type, each with
// its real count, 9990 = block 9's lines, 9999 = all lines.
void ExpectCountsRight(const std::string& bytes) {
  const Lines split = SplitLines(bytes);
  ASSERT_FALSE(split.lines.empty());
  std::map<std::string, std::int64_t> real;
  std::map<std::string, int> listed;
  std::map<std::string, std::string> claimed;
  std::int64_t block9 = 0;
  for (const std::string& line : split.lines) {
    const std::vector<std::string> fields = Fields(line);
    ASSERT_FALSE(fields.empty()) << line;
    ++real[fields[0]];
    if (fields[0][0] == '9') ++block9;
    if (fields[0] == "9900") {
      ASSERT_EQ(fields.size(), 3u) << line;
      ++listed[fields[1]];
      claimed[fields[1]] = fields[2];
    }
  }
  for (const auto& [reg, lines] : real) {
    SCOPED_TRACE(reg);
    EXPECT_EQ(listed[reg], 1);
    EXPECT_EQ(claimed[reg], std::to_string(lines));
  }
  EXPECT_EQ(listed.size(), real.size());
  EXPECT_EQ(Fields(split.lines[split.lines.size() - 2]),
            (std::vector<std::string>{"9990", std::to_string(block9)}));
  EXPECT_EQ(Fields(split.lines.back()),
            (std::vector<std::string>{"9999", std::to_string(split.lines.size())}));
}

Return SmallReturn() {
  Return ret;
  ret.header = {.nome = "Construtora Horizonte Ltda.", .cnpj = "12345678000195"};
  ret.establishments = {{.cod_est = "1", .nome = "Matriz", .cnpj = "12345678000195"},
                        {.cod_est = "2", .nome = "Filial", .cnpj = "12345678000276"}};
  ret.block_f = {F010{.cnpj = "12345678000195"}.ToRecord(),
                 F200{.ident_emp = "Torre A", .vl_tot_rec = "1000,00"}.ToRecord(),
                 F205{}.ToRecord(),
                 F210{}.ToRecord(),
                 F210{}.ToRecord(),
                 F200{.ident_emp = "Torre B", .vl_tot_rec = "10,50"}.ToRecord(),
                 F010{.cnpj = "12345678000276"}.ToRecord(),
                 F200{.ident_emp = "Torre C"}.ToRecord()};
  return ret;
}

TEST(EfdWriterTest, Block9CountsMatchTheLines) {
  struct Case {
    const char* name;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"only the opening record", {R0000{.cnpj = "12345678000195"}.ToRecord()}},
      {"a whole return", ReturnRecords(SmallReturn())},
      {"a return without F records",
       ReturnRecords({.header = {.cnpj = "12345678000195"}, .establishments = {}, .block_f = {}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCountsRight(WriteFile(c.records));
    ExpectCountsRight(WriteFile(c.records, {.crlf = false}));
  }
}

TEST(EfdWriterTest, BlockClosingCountsMatchTheirBlocks) {
  const Lines split = SplitLines(WriteFile(ReturnRecords(SmallReturn())));
  std::map<char, std::int64_t> lines_of_block;
  std::map<char, std::string> closing;
  for (const std::string& line : split.lines) {
    const std::vector<std::string> fields = Fields(line);
    ++lines_of_block[fields[0][0]];
    if (fields[0].substr(1) == "990" && fields[0][0] != '9') closing[fields[0][0]] = fields[1];
  }
  EXPECT_EQ(closing.size(), 9u);  // blocks 0, A, C, D, F, I, M, P, 1
  for (const auto& [block, count] : closing) {
    SCOPED_TRACE(std::string(1, block));
    EXPECT_EQ(count, std::to_string(lines_of_block[block]));
  }
}

TEST(EfdWriterTest, LinesAndBytes) {
  struct Case {
    const char* name;
    Record record;
    FileOptions options;
    std::string first_line;  // the bytes of the first line, its end included
  };
  const std::vector<Case> cases = {
      {"accents as ISO-8859-1, CR LF",
       {"0140", "1", "Edifício Solar dos Ipês - Açaí", ""},
       {},
       "|0140|1|Edif\xED"
       "cio Solar dos Ip\xEAs - A\xE7"
       "a\xED||\r\n"},
      {"the whole Latin-1 range", {"0140", "\u00A0\u00C0\u00FF"}, {}, "|0140|\xA0\xC0\xFF|\r\n"},
      {"UTF-8 kept when asked, LF",
       {"0140", "Água"},
       {.iso_8859_1 = false, .crlf = false},
       "|0140|\xC3\x81gua|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = WriteFile({c.record}, c.options);
    EXPECT_EQ(bytes.substr(0, c.first_line.size()), c.first_line);
    EXPECT_EQ(SplitLines(bytes).all_crlf, c.options.crlf);
  }
}

TEST(EfdWriterTest, SignatureFollowsThe9999Line) {
  const std::string signature("SBRCAAEPDR\0\x01\xFF", 13);
  const std::string bytes =
      WriteFile({R0000{.cnpj = "12345678000195"}.ToRecord()}, {.after_9999 = signature});
  const Lines split = SplitLines(bytes);
  EXPECT_EQ(split.after_9999, signature);
  EXPECT_EQ(Fields(split.lines.back())[0], "9999");
}

TEST(EfdWriterTest, WithoutCountsTheRecordsAreWrittenAsGiven) {
  const std::string bytes = WriteFile({{"0000", "x"}, {"9900", "0000", "7"}, {"9999", "99"}},
                                      {.crlf = false, .counts = false});
  EXPECT_EQ(bytes, "|0000|x|\n|9900|0000|7|\n|9999|99|\n");
}

TEST(EfdWriterTest, RefusesWhatTheLayoutCannotHold) {
  struct Case {
    const char* name;
    Record record;
    FileOptions options;
  };
  const std::vector<Case> cases = {
      {"a field holding the separator", {"F200", "a|b"}, {}},
      {"a field holding a line end", {"F200", "a\nb"}, {}},
      {"an empty record", {}, {}},
      {"a character beyond Latin-1", {"0140", "R$ 10 \xE2\x82\xAC"}, {}},
      {"invalid UTF-8", {"0140", "\xC3"}, {}},
      {"block 9 given while the writer counts", {"9999", "3"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(WriteFile({c.record}, c.options), std::invalid_argument);
  }
}

TEST(EfdWriterTest, AmountsWithDecimalComma) {
  struct Case {
    std::int64_t cents;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0,00"},     {5, "0,05"},
      {100, "1,00"},   {112999805, "1129998,05"},
      {-150, "-1,50"}, {INT64_MIN, "-92233720368547758,08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Amount(c.cents), c.text);
  }
}

// Every field set to its own name: a builder that puts a field in the wrong place shows here.
TEST(EfdWriterTest, BuildersWriteTheLayoutOrder) {
  struct Case {
    Record built;
    Record layout;
  };
  const std::vector<Case> cases = {
      {R0000{"COD_VER", "TIPO_ESCRIT", "IND_SIT_ESP", "NUM_REC_ANTERIOR", "DT_INI", "DT_FIN",
             "NOME", "CNPJ", "UF", "COD_MUN", "SUFRAMA", "IND_NAT_PJ", "IND_ATIV"}
           .ToRecord(),
       {"0000", "COD_VER", "TIPO_ESCRIT", "IND_SIT_ESP", "NUM_REC_ANTERIOR", "DT_INI", "DT_FIN",
        "NOME", "CNPJ", "UF", "COD_MUN", "SUFRAMA", "IND_NAT_PJ", "IND_ATIV"}},
      {R0140{.cod_est = "COD_EST",
             .nome = "NOME",
             .cnpj = "CNPJ",
             .uf = "UF",
             .ie = "IE",
             .cod_mun = "COD_MUN",
             .im = "IM",
             .suframa = "SUFRAMA"}
           .ToRecord(),
       {"0140", "COD_EST", "NOME", "CNPJ", "UF", "IE", "COD_MUN", "IM", "SUFRAMA"}},
      {F200{.ind_oper = "IND_OPER",
            .unid_imob = "UNID_IMOB",
            .ident_emp = "IDENT_EMP",
            .desc_unid_imob = "DESC_UNID_IMOB",
            .num_cont = "NUM_CONT",
            .cpf_cnpj_adqu = "CPF_CNPJ_ADQU",
            .dt_oper = "DT_OPER",
            .vl_tot_vend = "VL_TOT_VEND",
            .vl_rec_acum = "VL_REC_ACUM",
            .vl_tot_rec = "VL_TOT_REC",
            .cst_pis = "CST_PIS",
            .vl_bc_pis = "VL_BC_PIS",
            .aliq_pis = "ALIQ_PIS",
            .vl_pis = "VL_PIS",
            .cst_cofins = "CST_COFINS",
            .vl_bc_cofins = "VL_BC_COFINS",
            .aliq_cofins = "ALIQ_COFINS",
            .vl_cofins = "VL_COFINS",
            .perc_rec_receb = "PERC_REC_RECEB",
            .ind_nat_emp = "IND_NAT_EMP",
            .inf_comp = "INF_COMP"}
           .ToRecord(),
       {"F200",        "IND_OPER",      "UNID_IMOB",   "IDENT_EMP",   "DESC_UNID_IMOB",
        "NUM_CONT",    "CPF_CNPJ_ADQU", "DT_OPER",     "VL_TOT_VEND", "VL_REC_ACUM",
        "VL_TOT_REC",  "CST_PIS",       "VL_BC_PIS",   "ALIQ_PIS",    "VL_PIS",
        "CST_COFINS",  "VL_BC_COFINS",  "ALIQ_COFINS", "VL_COFINS",   "PERC_REC_RECEB",
        "IND_NAT_EMP", "INF_COMP"}},
      {F205{.vl_cus_inc_acum_ant = "VL_CUS_INC_ACUM_ANT",
            .vl_cus_inc_per_esc = "VL_CUS_INC_PER_ESC",
            .vl_cus_inc_acum = "VL_CUS_INC_ACUM",
            .vl_exc_bc_cus_inc_acum = "VL_EXC_BC_CUS_INC_ACUM",
            .vl_bc_cus_inc = "VL_BC_CUS_INC",
            .cst_pis = "CST_PIS",
            .aliq_pis = "ALIQ_PIS",
            .vl_cred_pis_acum = "VL_CRED_PIS_ACUM",
            .vl_cred_pis_desc_ant = "VL_CRED_PIS_DESC_ANT",
            .vl_cred_pis_desc = "VL_CRED_PIS_DESC",
            .vl_cred_pis_desc_fut = "VL_CRED_PIS_DESC_FUT",
            .cst_cofins = "CST_COFINS",
            .aliq_cofins = "ALIQ_COFINS",
            .vl_cred_cofins_acum = "VL_CRED_COFINS_ACUM",
            .vl_cred_cofins_desc_ant = "VL_CRED_COFINS_DESC_ANT",
            .vl_cred_cofins_desc = "VL_CRED_COFINS_DESC",
            .vl_cred_cofins_desc_fut = "VL_CRED_COFINS_DESC_FUT"}
           .ToRecord(),
       {"F205", "VL_CUS_INC_ACUM_ANT", "VL_CUS_INC_PER_ESC", "VL_CUS_INC_ACUM",
        "VL_EXC_BC_CUS_INC_ACUM", "VL_BC_CUS_INC", "CST_PIS", "ALIQ_PIS", "VL_CRED_PIS_ACUM",
        "VL_CRED_PIS_DESC_ANT", "VL_CRED_PIS_DESC", "VL_CRED_PIS_DESC_FUT", "CST_COFINS",
        "ALIQ_COFINS", "VL_CRED_COFINS_ACUM", "VL_CRED_COFINS_DESC_ANT", "VL_CRED_COFINS_DESC",
        "VL_CRED_COFINS_DESC_FUT"}},
      {F210{.vl_cus_orc = "VL_CUS_ORC",
            .vl_exc = "VL_EXC",
            .vl_cus_orc_aju = "VL_CUS_ORC_AJU",
            .vl_bc_cred = "VL_BC_CRED",
            .cst_pis = "CST_PIS",
            .aliq_pis = "ALIQ_PIS",
            .vl_cred_pis_util = "VL_CRED_PIS_UTIL",
            .cst_cofins = "CST_COFINS",
            .aliq_cofins = "ALIQ_COFINS",
            .vl_cred_cofins_util = "VL_CRED_COFINS_UTIL"}
           .ToRecord(),
       {"F210", "VL_CUS_ORC", "VL_EXC", "VL_CUS_ORC_AJU", "VL_BC_CRED", "CST_PIS", "ALIQ_PIS",
        "VL_CRED_PIS_UTIL", "CST_COFINS", "ALIQ_COFINS", "VL_CRED_COFINS_UTIL"}},
      {F010{.cnpj = "CNPJ"}.ToRecord(), {"F010", "CNPJ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.front());
    EXPECT_EQ(c.built, c.layout);
  }
}

// ---------------------------------------------------------------------------------------------
// The generator's files, read back as text.

// "1129998,05" -> 112999805; a text that is not digits, a comma and two digits fails the test.
std::int64_t Cents(const std::string& text) {
  static const std::regex kAmount("[0-9]+,[0-9]{2}");
  EXPECT_TRUE(std::regex_match(text, kAmount)) << "'" << text << "'";
  if (!std::regex_match(text, kAmount)) return 0;
  return std::stoll(text.substr(0, text.size() - 3)) * 100 +
         std::stoll(text.substr(text.size() - 2));
}

// Half a cent either way of the rate: the rounding of a tax.
void ExpectRate(std::int64_t tax, std::int64_t base, std::int64_t per_ten_thousand) {
  EXPECT_LE(std::llabs(tax * 10000 - base * per_ten_thousand), 5000)
      << "tax " << tax << " of base " << base;
}

struct ParsedFile {
  std::vector<std::vector<std::string>> records;  // fields, REG first, up to the 9999
  std::int64_t f200 = 0, f205 = 0, f210 = 0;
  std::int64_t vl_tot_rec = 0, vl_pis = 0, vl_cofins = 0;
};

ParsedFile Parse(const std::string& bytes) {
  ParsedFile parsed;
  for (const std::string& line : SplitLines(bytes).lines) {
    parsed.records.push_back(Fields(line));
    const std::vector<std::string>& f = parsed.records.back();
    if (f[0] == "F200") {
      ++parsed.f200;
      parsed.vl_tot_rec += Cents(f[10]);
      parsed.vl_pis += Cents(f[14]);
      parsed.vl_cofins += Cents(f[18]);
    }
    if (f[0] == "F205") ++parsed.f205;
    if (f[0] == "F210") ++parsed.f210;
  }
  return parsed;
}

class GeneratedReturnsTest : public testing::Test {
 protected:
  static constexpr GeneratorOptions kOptions = {
      .companies = 2, .establishments = 2, .developments = 3, .units = 12, .seed = 7};

  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    files_ = GenerateReturns(kOptions, dir_->path());
  }
  static void TearDownTestSuite() {
    files_.clear();
    dir_.reset();
  }

  static std::unique_ptr<test::TempDir> dir_;
  static std::vector<GeneratedFile> files_;
};
std::unique_ptr<test::TempDir> GeneratedReturnsTest::dir_;
std::vector<GeneratedFile> GeneratedReturnsTest::files_;

TEST_F(GeneratedReturnsTest, WhatIsReturnedIsWhatTheFilesHold) {
  ASSERT_EQ(files_.size(), 24u);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const GeneratedFile& file = files_[i];
    SCOPED_TRACE(file.path);
    const int month = static_cast<int>(i % 12) + 1;
    EXPECT_EQ(file.month, month);
    EXPECT_EQ(file.year, 2024);
    const std::string mm = (month < 10 ? "0" : "") + std::to_string(month);
    EXPECT_EQ(file.path, dir_->File(file.cnpj + "_2024-" + mm + ".txt"));
    const std::string bytes = test::ReadFile(file.path);
    EXPECT_TRUE(SplitLines(bytes).all_crlf);
    EXPECT_TRUE(SplitLines(bytes).after_9999.empty());
    ExpectCountsRight(bytes);
    const ParsedFile parsed = Parse(bytes);
    EXPECT_EQ(parsed.f200, file.f200);
    EXPECT_EQ(parsed.f205, file.f205);
    EXPECT_EQ(parsed.f210, file.f210);
    EXPECT_EQ(parsed.vl_tot_rec, file.vl_tot_rec);
    EXPECT_EQ(parsed.vl_pis, file.vl_pis);
    EXPECT_EQ(parsed.vl_cofins, file.vl_cofins);
    EXPECT_GT(file.f200, 0);
    const std::vector<std::string>& header = parsed.records.front();
    ASSERT_EQ(header.size(), 14u);
    EXPECT_EQ(header[8], file.cnpj);
    EXPECT_EQ(header[5], "01" + mm + "2024");
    static constexpr int kLastDay[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 2024
    EXPECT_EQ(header[6], std::to_string(kLastDay[i % 12]) + mm + "2024");
    std::set<std::string> establishments;
    for (const auto& record : parsed.records) {
      if (record[0] == "0140") establishments.insert(record[3]);
    }
    EXPECT_EQ(establishments.size(), 2u);
    EXPECT_TRUE(establishments.count(file.cnpj));
  }
  EXPECT_NE(files_[1].vl_tot_rec, files_[13].vl_tot_rec) << "the companies differ";
}

// Field counts, amounts with a decimal comma, the rates, and the accents as ISO-8859-1 bytes.
TEST_F(GeneratedReturnsTest, RecordsFollowTheLayoutAndTheRates) {
  const std::map<std::string, std::size_t> kFields = {{"F200", 22}, {"F205", 18}, {"F210", 11}};
  for (const GeneratedFile& file : files_) {
    SCOPED_TRACE(file.path);
    const std::string bytes = test::ReadFile(file.path);
    EXPECT_NE(bytes.find(ToIso88591("Águas")), std::string::npos);
    EXPECT_EQ(bytes.find("Águas"), std::string::npos) << "UTF-8 bytes in the file";
    for (const auto& f : Parse(bytes).records) {
      const auto fields = kFields.find(f[0]);
      if (fields == kFields.end()) continue;
      ASSERT_EQ(f.size(), fields->second) << f[0];
      if (f[0] == "F200") {
        for (const std::size_t amount : {8, 9, 10, 12, 14, 16, 18, 19}) Cents(f[amount]);
        EXPECT_EQ(f[12], f[10]);  // the base is the receipt
        EXPECT_EQ(std::tie(f[11], f[13], f[15], f[17]),
                  std::make_tuple("01", "0,6500", "01", "3,0000"));
        ExpectRate(Cents(f[14]), Cents(f[12]), 65);
        ExpectRate(Cents(f[18]), Cents(f[16]), 300);
      } else if (f[0] == "F205") {
        for (const std::size_t amount : {1, 2, 3, 4, 5, 8, 9, 10, 11, 14, 15, 16, 17}) {
          Cents(f[amount]);
        }
        EXPECT_EQ(Cents(f[1]) + Cents(f[2]), Cents(f[3]));  // incurred before + in the month
        ExpectRate(Cents(f[8]), Cents(f[5]), 65);
        ExpectRate(Cents(f[14]), Cents(f[5]), 300);
        // The credit splits into what was used before, now and later.
        EXPECT_EQ(Cents(f[9]) + Cents(f[10]) + Cents(f[11]), Cents(f[8]));
        EXPECT_EQ(Cents(f[15]) + Cents(f[16]) + Cents(f[17]), Cents(f[14]));
      } else {
        for (const std::size_t amount : {1, 2, 3, 4, 7, 10}) Cents(f[amount]);
        EXPECT_EQ(Cents(f[1]) - Cents(f[2]), Cents(f[3]));
        ExpectRate(Cents(f[7]), Cents(f[4]), 65);
        ExpectRate(Cents(f[10]), Cents(f[4]), 300);
      }
    }
  }
}

// Over the year a unit recurs, carries its receipts forward, turns from "under construction" to
// "completed" once, and new units appear; an F200 has at most one F205 and may have several F210.
TEST_F(GeneratedReturnsTest, UnitsBehaveAsOverAYear) {
  struct Seen {
    int first_month = 0, months = 0;
    std::string last_ind_oper;
    std::int64_t next_rec_acum = -1;  // VL_REC_ACUM the next month must show
    bool turned_completed = false;
  };
  for (const std::string& cnpj : {files_.front().cnpj, files_.back().cnpj}) {
    SCOPED_TRACE(cnpj);
    std::map<std::string, Seen> units;
    int most_f210 = 0, most_f205 = 0;
    for (const GeneratedFile& file : files_) {
      if (file.cnpj != cnpj) continue;
      std::string establishment;
      int f205 = 0, f210 = 0;
      bool in_f200 = false;
      for (const auto& f : Parse(test::ReadFile(file.path)).records) {
        if (f[0] == "F010") establishment = f[1];
        if (f[0] == "F200" || f[0] == "F010" || f[0] == "F990") {
          most_f205 = std::max(most_f205, f205);
          most_f210 = std::max(most_f210, f210);
          f205 = f210 = 0;
          in_f200 = f[0] == "F200";
        }
        if (f[0] == "F205" || f[0] == "F210") {
          EXPECT_TRUE(in_f200) << f[0] << " without its F200";
          (f[0] == "F205" ? f205 : f210) += 1;
        }
        if (f[0] != "F200") continue;
        Seen& seen = units[establishment + "|" + f[3] + "|" + f[4] + "|" + f[5] + "|" + f[6]];
        if (seen.months == 0) seen.first_month = file.month;
        ++seen.months;
        const std::string& ind_oper = f[1];
        if (!seen.last_ind_oper.empty() && seen.last_ind_oper != ind_oper) {
          const bool to_completed = (seen.last_ind_oper == "04" && ind_oper == "02") ||
                                    (seen.last_ind_oper == "03" && ind_oper == "01");
          EXPECT_TRUE(to_completed) << f[4] << ": " << seen.last_ind_oper << " -> " << ind_oper;
          seen.turned_completed = true;
        }
        seen.last_ind_oper = ind_oper;
        if (seen.next_rec_acum >= 0) {
          EXPECT_EQ(Cents(f[9]), seen.next_rec_acum) << f[4];
        }
        seen.next_rec_acum = Cents(f[9]) + Cents(f[10]);
        EXPECT_LE(seen.next_rec_acum, Cents(f[8])) << f[4] << " received more than its price";
      }
    }
    int recurring = 0, appearing = 0, completed = 0;
    for (const auto& [identity, seen] : units) {
      recurring += seen.months >= 10;
      appearing += seen.first_month > 1;
      completed += seen.turned_completed;
    }
    EXPECT_GT(recurring, 0);
    EXPECT_GT(appearing, 0);
    EXPECT_GT(completed, 0);
    EXPECT_EQ(most_f205, 1);
    EXPECT_GE(most_f210, 2);
  }
}

// A CNPJ (14 digits) or CPF (11) whose two check digits are right: weights from 2 upward, read
// from the right, restarting at 2 after 9 for a CNPJ.
bool ValidDocument(const std::string& digits) {
  if (digits.size() != 11 && digits.size() != 14) return false;
  for (std::size_t length = digits.size() - 2; length < digits.size(); ++length) {
    int sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t from_right = length - 1 - i;
      const int weight = digits.size() == 14 ? 2 + static_cast<int>(from_right % 8)
                                             : 2 + static_cast<int>(from_right);
      sum += (digits[i] - '0') * weight;
    }
    const int check = sum % 11 < 2 ? 0 : 11 - sum % 11;
    if (digits[length] - '0' != check) return false;
  }
  return true;
}

// An outside reader may check the documents: every CNPJ and CPF the files carry is a valid one.
TEST_F(GeneratedReturnsTest, DocumentsCarryValidCheckDigits) {
  ASSERT_TRUE(ValidDocument("11222333000181"));
  ASSERT_TRUE(ValidDocument("52998224725"));
  ASSERT_FALSE(ValidDocument("11222333000182"));
  ASSERT_FALSE(ValidDocument("52998224724"));
  const std::map<std::string, std::size_t> kDocument = {
      {"0000", 8}, {"0140", 3}, {"F010", 1}, {"F200", 6}};
  std::set<std::size_t> lengths;
  for (const GeneratedFile& file : files_) {
    for (const auto& f : Parse(test::ReadFile(file.path)).records) {
      const auto field = kDocument.find(f[0]);
      if (field == kDocument.end()) continue;
      EXPECT_TRUE(ValidDocument(f[field->second])) << f[0] << " " << f[field->second];
      lengths.insert(f[field->second].size());
    }
  }
  EXPECT_EQ(lengths, (std::set<std::size_t>{11, 14})) << "buyers are people and companies";
}

TEST_F(GeneratedReturnsTest, SameOptionsSameBytes) {
  test::TempDir again, other_seed;
  const std::vector<GeneratedFile> same = GenerateReturns(kOptions, again.path());
  GeneratorOptions changed = kOptions;
  changed.seed = 8;
  const std::vector<GeneratedFile> other = GenerateReturns(changed, other_seed.path());
  ASSERT_EQ(same.size(), files_.size());
  ASSERT_EQ(other.size(), files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    SCOPED_TRACE(files_[i].path);
    EXPECT_EQ(test::ReadFile(same[i].path), test::ReadFile(files_[i].path));
    EXPECT_NE(test::ReadFile(other[i].path), test::ReadFile(files_[i].path));
  }
}

TEST(EfdGeneratorTest, OptionsShapeTheFolder) {
  struct Case {
    const char* name;
    GeneratorOptions options;
    std::vector<std::string> last_names;  // the last files' names, CNPJ cut off
    std::size_t establishments;
  };
  const std::vector<Case> cases = {
      {"one small company", {.developments = 1, .units = 1, .months = 1}, {"_2024-01.txt"}, 1},
      {"months into the next year",
       {.establishments = 3, .units = 3, .year = 2023, .months = 14},
       {"_2024-01.txt", "_2024-02.txt"},
       3},
      {"more companies than the name list", {.companies = 7, .units = 2, .months = 1}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::vector<GeneratedFile> files = GenerateReturns(c.options, dir.path() + "/new/sub");
    ASSERT_EQ(files.size(), static_cast<std::size_t>(c.options.companies * c.options.months));
    for (std::size_t i = 0; i < c.last_names.size(); ++i) {
      const std::string& path = files[files.size() - c.last_names.size() + i].path;
      EXPECT_EQ(path.substr(path.size() - c.last_names[i].size()), c.last_names[i]);
    }
    std::set<std::string> companies, names;
    for (const GeneratedFile& file : files) {
      companies.insert(file.cnpj.substr(0, 8));
      const ParsedFile parsed = Parse(test::ReadFile(file.path));
      names.insert(parsed.records.front()[7]);
      std::size_t establishments = 0;
      for (const auto& record : parsed.records) establishments += record[0] == "0140";
      EXPECT_EQ(establishments, c.establishments);
    }
    EXPECT_EQ(companies.size(), static_cast<std::size_t>(c.options.companies));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(c.options.companies));
  }
  for (const GeneratorOptions& bad :
       {GeneratorOptions{.companies = 0}, GeneratorOptions{.units = 0},
        GeneratorOptions{.months = 0}}) {
    test::TempDir dir;
    EXPECT_THROW(GenerateReturns(bad, dir.path()), std::invalid_argument);
  }
}

}  // namespace
}  // namespace krw::efd
