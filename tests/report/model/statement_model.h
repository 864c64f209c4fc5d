#pragma once

// An independent model of the statement's print: from the rows of the four tables and the
// user's parameter texts it computes the trace that `krw print --format trace` must write, one
// JSON object per line. It follows the statement's described behaviour step by step, including
// its odd consequences, so that a difference from the program points at one of the two.
//
// The model reads the tables as the program's SQLite backend does: dates are ISO texts
// 'YYYY-MM-DD' with an optional ' HH:MM:SS'; a DATE column reads as the day at midnight; NULL
// reads as 0 or empty text; rows come in the statement's Order by, and rows whose sort keys are
// equal keep their insertion order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "krw/platform.h"

namespace krw::model {

// EFDUNIDIMOBILIARIA.
struct UnitRow {
  int64_t codigo_empresa = 0;
  int64_t codigo_estab = 0;
  int64_t num_cad_imob = 0;
  std::optional<std::string> ident_emp;
  std::optional<std::string> cpf_cnpj_adqu;
  std::optional<std::string> dt_oper;  // ISO date text
  std::optional<std::string> ind_oper;
  std::optional<std::string> unid_imob;
};

// EFDUNIDIMOBVENDIDA.
struct SoldRow {
  int64_t codigo_empresa = 0;
  int64_t codigo_estab = 0;
  int64_t num_cad_imob = 0;
  std::string comp_receb;  // ISO date text, never null
  std::optional<double> vl_tot_rec;
  std::optional<double> vl_bc;
  std::optional<int64_t> cst_pis;
  std::optional<double> vl_pis;
  std::optional<int64_t> cst_cofins;
  std::optional<double> vl_cofins;
};

// EFDUNIDIMOBCUSTOINC.
struct IncurredCostRow {
  int64_t codigo_empresa = 0;
  int64_t codigo_estab = 0;
  int64_t num_cad_imob = 0;
  std::string comp_receb;
  std::optional<double> vl_bc_cus_inc;
  std::optional<int64_t> cst_pis;
  std::optional<double> vl_cred_pis_desc;
  std::optional<int64_t> cst_cofins;
  std::optional<double> vl_cred_cofins_desc;
};

// EFDUNIDIMOBCUSTOORC.
struct BudgetedCostRow {
  int64_t codigo_empresa = 0;
  int64_t codigo_estab = 0;
  int64_t num_cad_imob = 0;
  std::string comp_receb;
  int64_t sequencia = 0;
  std::optional<double> vl_cus_orc_aju;
  std::optional<double> vl_bc_cred;
  std::optional<int64_t> cst_pis;
  std::optional<double> vl_cred_pis_util;
  std::optional<int64_t> cst_cofins;
  std::optional<double> vl_cred_cofins_util;
};

// The four tables, each in insertion order.
struct Tables {
  std::vector<UnitRow> units;
  std::vector<SoldRow> sold;
  std::vector<IncurredCostRow> incurred;
  std::vector<BudgetedCostRow> budgeted;
};

// The report parameters by name, each value as the user typed it; a missing name reads as empty
// text.
using Params = std::map<std::string, std::string>;

// The trace lines of one print under the given locale settings, in call order. Raises
// krw::Exception (the conversion error) for a date parameter that is not a date, as the print
// does; the interval filters must be of the valid syntax (the model does not reproduce the
// filter's errors).
std::vector<std::string> ExpectedTrace(const Tables& tables, const Params& params,
                                       const FormatSettings& settings = PtBrSettings());

}  // namespace krw::model
