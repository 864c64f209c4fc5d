// The checks of a return's own figures. Each rule is broken on a unit whose figures otherwise
// hold, and the warning must name the line, the record, the field, the value as filed and the
// value expected; the figures the writer generates and the demo's returns must hold throughout.

#include "import/efd_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "import/efd_reader.h"
#include "support/efd_writer.h"
#include "support/fixture_db.h"

namespace krw::import {
namespace {

FiledRecord Filed(std::int64_t line, efd::Record fields) {
  return {.line = line, .fields = std::move(fields)};
}

// A rectifying-capable header and one unit under construction whose figures all hold:
// F200 on line 10, F205 on line 11, F210 on line 12.
struct Return {
  efd::R0000 header{.tipo_escrit = "0"};
  efd::F200 f200{.ind_oper = "04",
                 .unid_imob = "04",
                 .ident_emp = "Residencial Aurora",
                 .desc_unid_imob = "Apartamento 101",
                 .num_cont = "CV 1",
                 .cpf_cnpj_adqu = "12345678909",
                 .vl_tot_vend = "200000,00",
                 .vl_rec_acum = "50000,00",
                 .vl_tot_rec = "10000,00",
                 .vl_bc_pis = "10000,00",
                 .aliq_pis = "0,6500",
                 .vl_pis = "65,00",
                 .vl_bc_cofins = "10000,00",
                 .aliq_cofins = "3,0000",
                 .vl_cofins = "300,00",
                 .perc_rec_receb = "30,00",  // (50000 + 10000) / 200000 × 100
                 .ind_nat_emp = "3"};
  bool with_f205 = true;
  efd::F205 f205{.vl_cus_inc_acum_ant = "1000,00",
                 .vl_cus_inc_per_esc = "500,00",
                 .vl_cus_inc_acum = "1500,00",
                 .vl_exc_bc_cus_inc_acum = "100,00",
                 .vl_bc_cus_inc = "1400,00",
                 .aliq_pis = "1,6500",
                 .vl_cred_pis_acum = "23,10",
                 .vl_cred_pis_desc_ant = "5,00",
                 .vl_cred_pis_desc = "3,10",
                 .vl_cred_pis_desc_fut = "15,00",
                 .aliq_cofins = "7,6000",
                 .vl_cred_cofins_acum = "106,40",
                 .vl_cred_cofins_desc_ant = "20,00",
                 .vl_cred_cofins_desc = "6,40",
                 .vl_cred_cofins_desc_fut = "80,00"};
  std::vector<efd::F210> f210{{.vl_cus_orc = "8000,00",
                               .vl_exc = "500,00",
                               .vl_cus_orc_aju = "7500,00",
                               .vl_bc_cred = "375,00",
                               .aliq_pis = "1,6500",
                               .vl_cred_pis_util = "6,19",  // 6,1875
                               .aliq_cofins = "7,6000",
                               .vl_cred_cofins_util = "28,50"}};

  FiledUnitMonth Unit(int year = 2024, int month = 3) const {
    FiledUnitMonth unit{.unit_key = "1/1/Apartamento 101",
                        .year = year,
                        .month = month,
                        .file = "mar.txt",
                        .f200 = Filed(10, f200.ToRecord()),
                        .f205 = {},
                        .f210 = {}};
    if (with_f205) unit.f205 = Filed(11, f205.ToRecord());
    for (std::size_t i = 0; i < f210.size(); ++i) {
      unit.f210.push_back(Filed(12 + static_cast<std::int64_t>(i), f210[i].ToRecord()));
    }
    return unit;
  }
  std::vector<CheckWarning> Check() const {
    return CheckReturn("mar.txt", Filed(1, header.ToRecord()), {Unit()});
  }
};

std::string Describe(const std::vector<CheckWarning>& warnings) {
  std::string text;
  for (const CheckWarning& w : warnings) text += FormatWarning(w) + "\n";
  return text;
}

struct RuleCase {
  const char* rule;
  std::function<void(Return&)> breaks;
  std::int64_t line;
  const char* record;
  const char* field;
  const char* found;
  const char* expected;
  // Emptying this field (of the broken return) leaves the rule without a figure: no warning.
  std::function<void(Return&)> empties;
};

const std::vector<RuleCase>& RuleCases() {
  static const std::vector<RuleCase> cases = {
      {"V1", [](Return& r) { r.f205.vl_cus_inc_per_esc = "499,99"; }, 11, "F205", "VL_CUS_INC_ACUM",
       "1500,00", "1499,99", [](Return& r) { r.f205.vl_cus_inc_acum_ant = ""; }},
      {"V2", [](Return& r) { r.f205.aliq_pis = "1,6600"; }, 11, "F205", "VL_CRED_PIS_ACUM", "23,10",
       "23,24", [](Return& r) { r.f205.aliq_pis = ""; }},
      {"V3", [](Return& r) { r.f205.aliq_cofins = "7,7"; }, 11, "F205", "VL_CRED_COFINS_ACUM",
       "106,40", "107,80", [](Return& r) { r.f205.vl_cred_cofins_acum = ""; }},
      // 375 × 1,66 / 100 = 6,225: half up gives 6,23 (a binary double holds 6,2249…).
      {"V4", [](Return& r) { r.f210[0].aliq_pis = "1,6600"; }, 12, "F210", "VL_CRED_PIS_UTIL",
       "6,19", "6,23", [](Return& r) { r.f210[0].vl_bc_cred = ""; }},
      {"V5", [](Return& r) { r.f210[0].aliq_cofins = "7,7000"; }, 12, "F210", "VL_CRED_COFINS_UTIL",
       "28,50", "28,88", [](Return& r) { r.f210[0].aliq_cofins = ""; }},
      {"V6",
       [](Return& r) {
         r.f200.ind_oper = "06";
         r.f210.clear();
       },
       10, "F200", "IND_OPER", "06", "01 a 05", [](Return& r) { r.f200.ind_oper = ""; }},
      {"V6", [](Return& r) { r.f200.unid_imob = "4"; }, 10, "F200", "UNID_IMOB", "4", "01 a 06",
       [](Return& r) { r.f200.unid_imob = ""; }},
      {"V6", [](Return& r) { r.f200.ind_nat_emp = "5"; }, 10, "F200", "IND_NAT_EMP", "5",
       "vazio ou 1 a 4", [](Return& r) { r.f200.ind_nat_emp = ""; }},
      {"V7", [](Return& r) { r.header.tipo_escrit = "1"; }, 1, "0000", "NUM_REC_ANTERIOR", "",
       "o recibo da escrituração retificada", [](Return& r) { r.header.tipo_escrit = ""; }},
      {"P1", [](Return& r) { r.f205.vl_exc_bc_cus_inc_acum = "200,00"; }, 11, "F205",
       "VL_BC_CUS_INC", "1400,00", "1300,00",
       [](Return& r) { r.f205.vl_exc_bc_cus_inc_acum = ""; }},
      {"P2", [](Return& r) { r.f205.vl_cred_pis_desc_ant = "5,01"; }, 11, "F205",
       "VL_CRED_PIS_DESC_FUT", "15,00", "14,99", [](Return& r) { r.f205.vl_cred_pis_desc = ""; }},
      // More than the credit used: the future credit would be negative.
      {"P3", [](Return& r) { r.f205.vl_cred_cofins_desc = "87,40"; }, 11, "F205",
       "VL_CRED_COFINS_DESC_FUT", "80,00", "-1,00",
       [](Return& r) { r.f205.vl_cred_cofins_desc_fut = ""; }},
      {"P4", [](Return& r) { r.f210[0].vl_exc = "500,5"; }, 12, "F210", "VL_CUS_ORC_AJU", "7500,00",
       "7499,50", [](Return& r) { r.f210[0].vl_cus_orc = ""; }},
      {"P5", [](Return& r) { r.f200.perc_rec_receb = "30,02"; }, 10, "F200", "PERC_REC_RECEB",
       "30,02", "30,00", [](Return& r) { r.f200.vl_rec_acum = ""; }},
      {"P6", [](Return& r) { r.f200.ind_oper = "02"; }, 12, "F210", "IND_OPER", "02", "03 ou 04",
       [](Return& r) { r.f200.ind_oper = ""; }},
      {"L1", [](Return& r) { r.f200.vl_pis = "65,02"; }, 10, "F200", "VL_PIS", "65,02", "65,00",
       [](Return& r) { r.f200.vl_bc_pis = ""; }},
      {"L2", [](Return& r) { r.f200.vl_cofins = "299,98"; }, 10, "F200", "VL_COFINS", "299,98",
       "300,00", [](Return& r) { r.f200.aliq_cofins = ""; }},
  };
  return cases;
}

TEST(EfdChecksTest, ARecordWhoseFiguresHoldGivesNoWarning) {
  const Return holding;
  EXPECT_EQ(Describe(holding.Check()), "");
}

TEST(EfdChecksTest, EachRuleBrokenNamesItsLineFieldAndFigures) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.field);
    Return ret;
    c.breaks(ret);
    const std::vector<CheckWarning> warnings = ret.Check();
    ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
    const CheckWarning& w = warnings[0];
    EXPECT_EQ(w.rule, c.rule);
    EXPECT_EQ(w.file, "mar.txt");
    EXPECT_EQ(w.line, c.line);
    EXPECT_EQ(w.record, c.record);
    EXPECT_EQ(w.field, c.field);
    EXPECT_EQ(w.found, c.found);
    EXPECT_EQ(w.expected, c.expected);
  }
}

TEST(EfdChecksTest, ARuleWithAnEmptyFieldIsNotApplied) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.field);
    Return ret;
    c.breaks(ret);
    c.empties(ret);
    EXPECT_EQ(Describe(ret.Check()), "");
  }
}

TEST(EfdChecksTest, AFieldThatIsNotAnAmountLeavesItsRuleOut) {
  for (const char* text : {"12,5x", "-65,02", "65.02", ",5", "5,", " 65,02"}) {
    SCOPED_TRACE(text);
    Return ret;
    ret.f200.vl_pis = text;
    EXPECT_EQ(Describe(ret.Check()), "");
  }
  // A product beyond 128 bits is not computed, rather than wrapped into a wrong expectation.
  Return huge;
  huge.f200.vl_bc_pis = std::string(30, '9') + ",99";
  huge.f200.aliq_pis = std::string(10, '9');
  EXPECT_EQ(Describe(huge.Check()), "");
  // A record cut short reads its missing fields as empty.
  FiledUnitMonth cut = huge.Unit();
  cut.f200.fields.resize(2);
  cut.f205->fields.resize(1);
  cut.f210[0].fields.resize(4);
  EXPECT_EQ(Describe(CheckReturn("mar.txt", Filed(1, {"0000"}), {cut})), "");
  EXPECT_EQ(Describe(CheckCarryOver({cut}, {huge.Unit(2024, 4)})), "");
}

// A product rounds half up to the cent and may differ from the field by one cent; a sum or a
// difference must match to the cent.
TEST(EfdChecksTest, ProductsHaveACentOfToleranceAndSumsNone) {
  struct Case {
    const char* base;
    const char* rate;
    const char* found;
    const char* expected;  // nullptr: no warning
  };
  const Case cases[] = {
      {"10000,00", "0,6500", "65,01", nullptr},
      {"10000,00", "0,6500", "64,99", nullptr},
      {"10000,00", "0,6500", "65,02", "65,00"},
      {"10000,00", "0,6500", "64,98", "65,00"},
      {"10000,00", "0,6500", "65,0100", nullptr},
      {"10000,00", "0,6500", "65,011", "65,00"},
      // 1,00 × 0,5 / 100 = 0,005, half up 0,01: 0,02 is within a cent of it, 0,03 is not.
      {"1,00", "0,5000", "0,02", nullptr},
      {"1,00", "0,5000", "0,03", "0,01"},
      {"1", "0,5", "0", nullptr},
      // Amounts of 15 and more digits stay exact.
      {"123456789012345,67", "7,6000", "9382715964938,27", nullptr},
      {"123456789012345,67", "7,6000", "9382715964938,29", "9382715964938,27"},
      {"98765432109876543,21", "1,6500", "1629629629812962,95", nullptr},
      {"98765432109876543,21", "1,6500", "1629629629812962,94", "1629629629812962,96"},
      {"00000000000000000000000000000000000000010000,00", "0,65", "65,00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " x " + c.rate + " vs " + c.found);
    Return ret;
    ret.f200.vl_bc_pis = c.base;
    ret.f200.aliq_pis = c.rate;
    ret.f200.vl_pis = c.found;
    const std::vector<CheckWarning> warnings = ret.Check();
    if (c.expected == nullptr) {
      EXPECT_EQ(Describe(warnings), "");
    } else {
      ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
      EXPECT_EQ(warnings[0].rule, "L1");
      EXPECT_EQ(warnings[0].expected, c.expected);
    }
  }

  for (const char* acum : {"1500,01", "1499,99", "1500,001"}) {
    SCOPED_TRACE(acum);
    Return ret;
    ret.f205.vl_cus_inc_acum = acum;
    ret.f205.vl_bc_cus_inc = "1400,00";
    ret.f205.vl_exc_bc_cus_inc_acum = "";  // P1 out of the way
    const std::vector<CheckWarning> warnings = ret.Check();
    ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
    EXPECT_EQ(warnings[0].rule, "V1");
    EXPECT_EQ(warnings[0].expected, "1500,00");
  }
  Return same;
  same.f205.vl_cus_inc_acum = "1500";
  same.f205.vl_bc_cus_inc = "1400,0000";
  EXPECT_EQ(Describe(same.Check()), "") << "1500 is 1500,00";
}

TEST(EfdChecksTest, TheReceivedShareIsCheckedOnlyOnAPositiveTotalPrice) {
  struct Case {
    const char* tot_vend;
    const char* rec_acum;
    const char* tot_rec;
    const char* perc;
    const char* expected;  // nullptr: no warning
  };
  const Case cases[] = {
      {"200000,00", "50000,00", "10000,00", "30,01", nullptr},
      {"200000,00", "50000,00", "10000,00", "29,98", "30,00"},
      {"0,00", "50000,00", "10000,00", "30,02", nullptr},
      {"0", "0", "0", "0", nullptr},
      {"", "50000,00", "10000,00", "12,00", nullptr},
      {"200000,00", "50000,00", "10000,00", "", nullptr},
      // 2 / 3 × 100 = 66,666…: 66,67 half up.
      {"3,00", "1,00", "1,00", "66,65", "66,67"},
      {"3,00", "1,00", "1,00", "66,66", nullptr},
      // 123456789012346,00 / 987654321098765,43 × 100 = 12,4999998…: 12,50.
      {"987654321098765,43", "123456789012345,67", "0,33", "12,49", nullptr},
      {"987654321098765,43", "123456789012345,67", "0,33", "12,48", "12,50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tot_vend) + " " + c.perc);
    Return ret;
    ret.f200.vl_tot_vend = c.tot_vend;
    ret.f200.vl_rec_acum = c.rec_acum;
    ret.f200.vl_tot_rec = c.tot_rec;
    ret.f200.perc_rec_receb = c.perc;
    // L1 and L2 out of the way.
    ret.f200.vl_bc_pis = ret.f200.vl_bc_cofins = "";
    const std::vector<CheckWarning> warnings = ret.Check();
    if (c.expected == nullptr) {
      EXPECT_EQ(Describe(warnings), "");
    } else {
      ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
      EXPECT_EQ(warnings[0].rule, "P5");
      EXPECT_EQ(warnings[0].expected, c.expected);
    }
  }
}

TEST(EfdChecksTest, BudgetedCostsOnlyUnderAUnitUnderConstruction) {
  const std::map<std::string, bool> warns = {
      {"01", true}, {"02", true}, {"03", false}, {"04", false}, {"05", true}};
  for (const auto& [ind_oper, expected] : warns) {
    SCOPED_TRACE(ind_oper);
    Return ret;
    ret.f200.ind_oper = ind_oper;
    ret.f210.push_back(ret.f210[0]);
    const std::vector<CheckWarning> warnings = ret.Check();
    if (!expected) {
      EXPECT_EQ(Describe(warnings), "");
      continue;
    }
    // One warning on each F210's line.
    ASSERT_EQ(warnings.size(), 2u) << Describe(warnings);
    EXPECT_EQ(warnings[0].line, 12);
    EXPECT_EQ(warnings[1].line, 13);
    EXPECT_EQ(warnings[1].rule, "P6");
    EXPECT_EQ(warnings[1].found, ind_oper);
  }
  Return finished;
  finished.f200.ind_oper = "02";
  finished.f210.clear();
  EXPECT_EQ(Describe(finished.Check()), "") << "a finished unit without F210";
}

TEST(EfdChecksTest, WarningsComeInLineOrder) {
  Return ret;
  ret.header.tipo_escrit = "1";
  ret.f200.vl_cofins = "1,00";
  ret.f200.vl_pis = "1,00";
  ret.f205.vl_cus_inc_acum_ant = "0,00";
  ret.f210[0].vl_cus_orc_aju = "0,00";
  FiledUnitMonth unit = ret.Unit();
  // The F210 before the F205, as a file may have them.
  unit.f205->line = 13;
  const std::vector<CheckWarning> warnings =
      CheckReturn("mar.txt", Filed(1, ret.header.ToRecord()), {unit});
  std::vector<std::string> order;
  for (const CheckWarning& w : warnings) order.push_back(std::to_string(w.line) + " " + w.rule);
  EXPECT_EQ(order, (std::vector<std::string>{"1 V7", "10 L1", "10 L2", "12 P4", "13 V1"}));
}

// Month to month: the same unit's March against its February.
struct TwoMonths {
  Return february;
  Return march;
  TwoMonths() {
    march.f200.vl_rec_acum = "60000,00";  // 50000 + 10000
    march.f205.vl_cus_inc_acum_ant = "1500,00";
    march.f205.vl_cred_pis_desc_ant = "8,10";      // 5,00 + 3,10
    march.f205.vl_cred_cofins_desc_ant = "26,40";  // 20,00 + 6,40
  }
  FiledUnitMonth Previous() const {
    FiledUnitMonth unit = february.Unit(2024, 2);
    unit.file = "fev.txt";
    return unit;
  }
  FiledUnitMonth Current() const { return march.Unit(2024, 3); }
};

TEST(EfdChecksTest, CarryOversMatchTheUnitsPreviousMonth) {
  const TwoMonths holding;
  EXPECT_EQ(Describe(CheckCarryOver({holding.Previous()}, {holding.Current()})), "");

  struct Case {
    const char* rule;
    std::function<void(TwoMonths&)> breaks;
    std::int64_t line;
    const char* record;
    const char* field;
    const char* found;
    const char* expected;
  };
  const Case cases[] = {
      {"M1", [](TwoMonths& m) { m.march.f205.vl_cus_inc_acum_ant = "1499,99"; }, 11, "F205",
       "VL_CUS_INC_ACUM_ANT", "1499,99", "1500,00"},
      {"M2", [](TwoMonths& m) { m.february.f200.vl_tot_rec = "9000,00"; }, 10, "F200",
       "VL_REC_ACUM", "60000,00", "59000,00"},
      {"M3", [](TwoMonths& m) { m.february.f205.vl_cred_pis_desc = "3,11"; }, 11, "F205",
       "VL_CRED_PIS_DESC_ANT", "8,10", "8,11"},
      {"M4", [](TwoMonths& m) { m.march.f205.vl_cred_cofins_desc_ant = "6,40"; }, 11, "F205",
       "VL_CRED_COFINS_DESC_ANT", "6,40", "26,40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TwoMonths months;
    c.breaks(months);
    const std::vector<CheckWarning> warnings =
        CheckCarryOver({months.Previous()}, {months.Current()});
    ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
    const CheckWarning& w = warnings[0];
    EXPECT_EQ(w.rule, c.rule);
    EXPECT_EQ(w.file, "mar.txt") << "the warning stands on month m's line";
    EXPECT_EQ(w.line, c.line);
    EXPECT_EQ(w.record, c.record);
    EXPECT_EQ(w.field, c.field);
    EXPECT_EQ(w.found, c.found);
    EXPECT_EQ(w.expected, c.expected);
  }
}

TEST(EfdChecksTest, CarryOversNeedTheSameUnitInTwoConsecutiveMonths) {
  TwoMonths broken;
  broken.march.f200.vl_rec_acum = "1,00";
  broken.march.f205.vl_cus_inc_acum_ant = "1,00";
  broken.march.f205.vl_cred_pis_desc_ant = "1,00";
  broken.march.f205.vl_cred_cofins_desc_ant = "1,00";

  // Another unit in February, and this one in March only.
  FiledUnitMonth other = broken.Previous();
  other.unit_key = "1/1/Apartamento 102";
  EXPECT_EQ(Describe(CheckCarryOver({other}, {broken.Current()})), "");
  // This unit in January and in March: not consecutive months.
  FiledUnitMonth january = broken.february.Unit(2024, 1);
  EXPECT_EQ(Describe(CheckCarryOver({january}, {broken.Current()})), "");
  // December to January crosses the year.
  FiledUnitMonth december = broken.february.Unit(2023, 12);
  FiledUnitMonth next_january = broken.march.Unit(2024, 1);
  EXPECT_EQ(CheckCarryOver({december}, {next_january}).size(), 4u);
  // Without an F205 in one of the months only M2 applies.
  FiledUnitMonth without_f205 = broken.Previous();
  without_f205.f205.reset();
  const std::vector<CheckWarning> warnings = CheckCarryOver({without_f205}, {broken.Current()});
  ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
  EXPECT_EQ(warnings[0].rule, "M2");
  // Matched by key, whatever the order of the units.
  EXPECT_EQ(CheckCarryOver({other, broken.Previous()}, {broken.Current()}).size(), 4u);
}

TEST(EfdChecksTest, TheWarningLine) {
  CheckWarning w{.file = "jan.txt",
                 .line = 812,
                 .record = "F205",
                 .field = "VL_CUS_INC_ACUM",
                 .found = "1500,00",
                 .expected = "1400,00",
                 .rule = "V1"};
  EXPECT_EQ(FormatWarning(w),
            "krw: aviso: jan.txt, linha 812, F205 campo VL_CUS_INC_ACUM: 1500,00; esperado 1400,00 "
            "(regra V1)");
  w.found = "";
  w.record = "0000";
  w.field = "NUM_REC_ANTERIOR";
  w.expected = "o recibo da escrituração retificada";
  w.rule = "V7";
  w.line = 1;
  EXPECT_EQ(FormatWarning(w),
            "krw: aviso: jan.txt, linha 1, 0000 campo NUM_REC_ANTERIOR: vazio; esperado o recibo "
            "da escrituração retificada (regra V7)");
}

// ---------------------------------------------------------------------------------------------
// Whole returns: the writer's and the demo's must hold every rule.

// One return's records, grouped as the book keeps them: the F205 and F210 after each F200 up to
// the next F200 or F010. A unit is its establishment (the F010's CNPJ) and its four texts.
struct GroupedReturn {
  std::string file;
  std::string company;
  FiledRecord r0000;
  int year = 0, month = 0;
  std::vector<FiledUnitMonth> units;
};

GroupedReturn Group(const std::string& file, const std::vector<FiledRecord>& records) {
  GroupedReturn ret;
  ret.file = file;
  std::string establishment;
  for (const FiledRecord& record : records) {
    const std::string& reg = record.fields.at(0);
    if (reg == "0000") {
      ret.r0000 = record;
      ret.company = record.fields.at(8).substr(0, 8);
      const std::string& dt_ini = record.fields.at(5);
      ret.year = std::stoi(dt_ini.substr(4));
      ret.month = std::stoi(dt_ini.substr(2, 2));
    } else if (reg == "F010") {
      establishment = record.fields.at(1);
    } else if (reg == "F200") {
      const std::vector<std::string>& f = record.fields;
      ret.units.push_back({.unit_key = establishment + "|" + f.at(3) + "|" + f.at(4) + "|" +
                                       f.at(5) + "|" + f.at(6),
                           .year = ret.year,
                           .month = ret.month,
                           .file = file,
                           .f200 = record,
                           .f205 = {},
                           .f210 = {}});
    } else if (reg == "F205" && !ret.units.empty()) {
      ret.units.back().f205 = record;
    } else if (reg == "F210" && !ret.units.empty()) {
      ret.units.back().f210.push_back(record);
    }
  }
  return ret;
}

// Every rule over a company's months, in month order: the number of warnings and the first few.
std::string CheckMonths(const std::vector<GroupedReturn>& months) {
  std::vector<CheckWarning> warnings;
  std::map<std::string, const GroupedReturn*> last_of_company;
  std::size_t units = 0;
  for (const GroupedReturn& ret : months) {
    for (CheckWarning& w : CheckReturn(ret.file, ret.r0000, ret.units)) warnings.push_back(w);
    const auto last = last_of_company.find(ret.company);
    if (last != last_of_company.end()) {
      for (CheckWarning& w : CheckCarryOver(last->second->units, ret.units)) warnings.push_back(w);
    }
    last_of_company[ret.company] = &ret;
    units += ret.units.size();
  }
  EXPECT_GT(units, 0u);
  if (warnings.empty()) return "";
  const std::size_t total = warnings.size();
  warnings.resize(std::min<std::size_t>(total, 10));
  return std::to_string(total) + " avisos:\n" + Describe(warnings);
}

TEST(EfdChecksTest, TheWritersReturnsHoldEveryRule) {
  for (const std::uint64_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE(seed);
    const efd::GeneratorOptions options{.companies = 2,
                                        .establishments = 2,
                                        .developments = 3,
                                        .units = 12,
                                        .months = 14,
                                        .seed = seed};
    std::vector<GroupedReturn> months;
    std::size_t carried = 0;
    efd::GenerateRecords(
        options, [&](const efd::GeneratedFile& file, const std::vector<efd::Record>& records) {
          std::vector<FiledRecord> filed;
          for (std::size_t i = 0; i < records.size(); ++i) {
            filed.push_back(Filed(static_cast<std::int64_t>(i + 1), records[i]));
          }
          months.push_back(Group(file.cnpj + "_" + std::to_string(file.month) + ".txt", filed));
        });
    for (std::size_t i = 1; i < months.size(); ++i) {
      if (months[i].company != months[i - 1].company) continue;
      for (const FiledUnitMonth& unit : months[i].units) {
        carried += static_cast<std::size_t>(std::count_if(
            months[i - 1].units.begin(), months[i - 1].units.end(),
            [&](const FiledUnitMonth& before) { return before.unit_key == unit.unit_key; }));
      }
    }
    EXPECT_GT(carried, 100u) << "units recur from month to month";
    EXPECT_EQ(CheckMonths(months), "");
  }
}

// The demo's shipped returns, read with the import's own reader.
TEST(EfdChecksTest, TheDemosReturnsHoldEveryRule) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(test::SourcePath("db/efd"))) {
    if (entry.path().extension() == ".txt") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());  // <CNPJ>_<yyyy>-<mm>.txt: company, then month
  ASSERT_EQ(paths.size(), 24u);
  std::vector<GroupedReturn> months;
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).filename().string();
    EfdReader reader(path, name);
    reader.Scan();
    std::vector<FiledRecord> records;
    while (reader.Next()) {
      FiledRecord record{.line = static_cast<std::int64_t>(reader.Line()), .fields = {}};
      for (std::size_t n = 1; n <= reader.FieldCount(); ++n) {
        record.fields.emplace_back();
        reader.Decode(reader.Field(n), record.fields.back());
      }
      records.push_back(std::move(record));
    }
    months.push_back(Group(name, records));
  }
  EXPECT_EQ(CheckMonths(months), "");
}

}  // namespace
}  // namespace krw::import
