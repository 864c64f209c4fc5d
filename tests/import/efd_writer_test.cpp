// The return-file writer that the import's tests, the demo and the benchmark rely on: a file it
// writes must hold the layout's field order, block 9's counts, ISO-8859-1 texts and CR LF lines,
// or every test built on it checks the importer against a wrong file.

#include "support/efd_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace krw::efd
