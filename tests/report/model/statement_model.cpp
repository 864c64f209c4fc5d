#include "report/model/statement_model.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "krw/platform.h"
#include "krw/util.h"

namespace krw::model {
namespace {

using nlohmann::ordered_json;

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> SplitTrimmed(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t semicolon = text.find(';', start);
    pieces.push_back(TrimBlanks(text.substr(start, semicolon - start)));
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return pieces;
}

// ---------------------------------------------------------------------------------------------
// The interval filters, evaluated as SQLite evaluates the condition the filter writes: integer
// literals against integer columns (type 1), quoted texts against text columns (type 2), and
// quoted texts against the integer column NUMCADIMOB, where SQLite's numeric affinity turns a
// numeric text into its number and any other text sorts after every number.

struct Interval {
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> ranges;
};

Interval ParseInterval(std::string_view text) {
  Interval interval;
  for (const std::string& item : SplitTrimmed(text)) {
    if (item.empty()) continue;
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      interval.values.push_back(item);
    } else {
      interval.ranges.emplace_back(TrimBlanks(item.substr(0, dash)),
                                   TrimBlanks(item.substr(dash + 1)));
    }
  }
  return interval;
}

std::optional<int64_t> ParseInteger(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An integer column against the literals of an interval. A literal that is no integer (only
// possible for quoted texts) compares greater than every integer.
bool MatchesInteger(int64_t value, const Interval& interval) {
  const auto less_equal = [](int64_t v, const std::string& literal) {
    const std::optional<int64_t> number = ParseInteger(literal);
    return !number || v <= *number;
  };
  const auto greater_equal = [](int64_t v, const std::string& literal) {
    const std::optional<int64_t> number = ParseInteger(literal);
    return number && v >= *number;
  };
  for (const std::string& literal : interval.values) {
    const std::optional<int64_t> number = ParseInteger(literal);
    if (number && *number == value) return true;
  }
  for (const auto& [low, high] : interval.ranges) {
    if (greater_equal(value, low) && less_equal(value, high)) return true;
  }
  return false;
}

bool MatchesText(const std::optional<std::string>& value, const Interval& interval) {
  if (!value) return false;
  for (const std::string& literal : interval.values) {
    if (*value == literal) return true;
  }
  for (const auto& [low, high] : interval.ranges) {
    if (*value >= low && *value <= high) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Field reads.

std::string Text(const std::optional<std::string>& value) {
  return value.value_or("");
}
std::string Text(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}
double Amount(const std::optional<double>& value) {
  return value.value_or(0.0);
}

// A DATE column as text: the locale's short date of its day (a time of day in the stored text
// is dropped); NULL is empty text.
std::string ShortDate(const std::optional<std::string>& iso, const FormatSettings& settings) {
  if (!iso || iso->size() < 10) return "";
  const std::string year = iso->substr(0, 4), month = iso->substr(5, 2), day = iso->substr(8, 2);
  const char separator = settings.date_separator;
  if (settings.date_order == FormatSettings::DateOrder::kMonthDayYear) {
    const auto unpadded = [](const std::string& two) {
      return two[0] == '0' ? two.substr(1) : two;
    };
    return unpadded(month) + separator + unpadded(day) + separator + year;
  }
  return day + separator + month + separator + year;
}

std::string Day(const std::string& iso) {
  return iso.substr(0, 10);
}

std::string Code(const std::optional<int64_t>& value) {
  return PreencherEsquerda(Text(value), 2, "0");
}

std::string DescricaoIndOper(const std::string& code) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"01", "a Vista Unid.Concl."},
      {"02", "a Prazo Unid.Concl."},
      {"03", "a Vista Unid.Constr."},
      {"04", "a Prazo Unid.Constr."},
      {"05", "Outras"},
  };
  for (const auto& [key, description] : kCodes) {
    if (code == key) return description;
  }
  return "";
}

std::string DescricaoIndUnidImob(const std::string& code) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"01", "Terr. p/Venda"},  {"02", "Terr. Loteamento"}, {"03", "Lote Desm.Terr."},
      {"04", "Unid.Inc.Imob."}, {"05", "Prédio p/Venda"},   {"06", "Outras"},
  };
  for (const auto& [key, description] : kCodes) {
    if (code == key) return description;
  }
  return "";
}

struct Totals {
  double value = 0, base = 0, pis = 0, cofins = 0;
  bool Positive() const { return value + base + pis + cofins > 0; }
};

enum Block { kF200 = 0, kF205 = 1, kF210 = 2 };

// One print, with the report object's state as fields and one method per described step.
class Print {
 public:
  Print(const Tables& tables, const Params& params, const FormatSettings& settings)
      : tables_(tables), params_(params), settings_(settings) {}

  std::vector<std::string> Run() {
    LerParametros();
    AbrirConsultas();
    if (master_.empty()) return std::move(lines_);
    IniciarImpressao();
    cursor_ = 0;
    eof_ = false;
    while (!eof_) {
      LimparIndicadores();
      ImprimirUnidade();
      if (cursor_ + 1 < master_.size()) {
        ++cursor_;
      } else {
        eof_ = true;
      }
      TotalizarEmpreendimento();
      ImprimirTotalGeral();
    }
    return std::move(lines_);
  }

 private:
  // ---- the trace
  void SetValues(const std::string& name, const std::string& value) {
    lines_.push_back(ordered_json{{"call", "SetValues"}, {"name", name}, {"value", value}}.dump());
  }
  void RepPrintSection(int section) {
    lines_.push_back(ordered_json{{"call", "RepPrintSection"}, {"section", section}}.dump());
  }

  std::string FormatAmount(double value) const { return FormatFloat("#,##0.00", value, settings_); }
  std::string ShortDate(const std::optional<std::string>& iso) const {
    return model::ShortDate(iso, settings_);
  }

  std::string Param(const char* name) const {
    const auto found = params_.find(name);
    return found == params_.end() ? std::string() : found->second;
  }

  const UnitRow& Master() const { return *master_[cursor_]; }

  // ---- parameters and datasets
  void LerParametros() {
    const DateParts start = DecodeDateTime(StrToDateTime(Param("pDataInicial"), settings_));
    const DateParts end = DecodeDateTime(StrToDateTime(Param("pDataFinal"), settings_));
    codigo_empresa_ = TrimBlanks(Param("pCodigoEmpresa"));
    codigo_estab_ = TrimBlanks(Param("pCodigoEstab"));
    ind_oper_ = TrimBlanks(Param("pIndOper"));
    ind_unid_imob_ = TrimBlanks(Param("pIndUnidImob"));
    num_cad_imob_ = TrimBlanks(Param("pNumCadImob"));
    lista_info_ = SplitTrimmed(TrimBlanks(Param("pListarInfo")));

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-01", start.year, start.month);
    period_start_ = buffer;
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d 23:59:59.999", end.year, end.month,
                  DaysInMonth(end.year, end.month));
    period_end_ = buffer;
    const char separator = settings_.date_separator;
    std::snprintf(buffer, sizeof buffer, "Período de %02d%c%04d a %02d%c%04d", start.month,
                  separator, start.year, end.month, separator, end.year);
    SetValues("pPeriodo", buffer);
  }

  template <class Row>
  bool PassesCommonCondition(const Row& row) const {
    if (!codigo_empresa_.empty() &&
        !MatchesInteger(row.codigo_empresa, ParseInterval(codigo_empresa_))) {
      return false;
    }
    if (!codigo_estab_.empty() && !MatchesInteger(row.codigo_estab, ParseInterval(codigo_estab_))) {
      return false;
    }
    if (!num_cad_imob_.empty() && !MatchesInteger(row.num_cad_imob, ParseInterval(num_cad_imob_))) {
      return false;
    }
    return true;
  }

  template <class Row>
  static auto UnitKey(const Row* row) {
    return std::make_tuple(row->codigo_empresa, row->codigo_estab, row->num_cad_imob);
  }

  void AbrirConsultas() {
    for (const UnitRow& row : tables_.units) {
      if (!ind_oper_.empty() && !MatchesText(row.ind_oper, ParseInterval(ind_oper_))) continue;
      if (!ind_unid_imob_.empty() && !MatchesText(row.unid_imob, ParseInterval(ind_unid_imob_))) {
        continue;
      }
      if (PassesCommonCondition(row)) master_.push_back(&row);
    }
    std::stable_sort(master_.begin(), master_.end(),
                     [](const UnitRow* a, const UnitRow* b) { return UnitKey(a) < UnitKey(b); });

    for (const SoldRow& row : tables_.sold) {
      if (row.comp_receb >= period_start_ && row.comp_receb <= period_end_ &&
          PassesCommonCondition(row)) {
        sold_.push_back(&row);
      }
    }
    std::stable_sort(sold_.begin(), sold_.end(), [](const SoldRow* a, const SoldRow* b) {
      return std::tuple_cat(UnitKey(a), std::tie(a->comp_receb)) <
             std::tuple_cat(UnitKey(b), std::tie(b->comp_receb));
    });

    for (const IncurredCostRow& row : tables_.incurred) {
      if (PassesCommonCondition(row)) incurred_.push_back(&row);
    }
    std::stable_sort(incurred_.begin(), incurred_.end(),
                     [](const IncurredCostRow* a, const IncurredCostRow* b) {
                       return std::tuple_cat(UnitKey(a), std::tie(a->comp_receb)) <
                              std::tuple_cat(UnitKey(b), std::tie(b->comp_receb));
                     });

    for (const BudgetedCostRow& row : tables_.budgeted) {
      if (PassesCommonCondition(row)) budgeted_.push_back(&row);
    }
    std::stable_sort(budgeted_.begin(), budgeted_.end(),
                     [](const BudgetedCostRow* a, const BudgetedCostRow* b) {
                       return std::tuple_cat(UnitKey(a), std::tie(a->comp_receb, a->sequencia)) <
                              std::tuple_cat(UnitKey(b), std::tie(b->comp_receb, b->sequencia));
                     });
  }

  // The rows of a detail dataset in the range of the current unit (and, for costs, of one day),
  // in the dataset's order.
  template <class Row>
  std::vector<const Row*> Range(const std::vector<const Row*>& rows, const std::string* day) const {
    std::vector<const Row*> range;
    const auto key =
        std::make_tuple(codigo_empresa_filtro_, codigo_estab_filtro_, num_cad_imob_filtro_);
    for (const Row* row : rows) {
      if (UnitKey(row) == key && (day == nullptr || Day(row->comp_receb) == *day)) {
        range.push_back(row);
      }
    }
    return range;
  }

  // ---- unit headings and breaks
  void IniciarImpressao() {
    lines_.push_back(ordered_json{{"call", "TkCabecalhoRelatorio.Create"}}.dump());
    const auto listed = [this](const char* code) {
      return std::find(lista_info_.begin(), lista_info_.end(), code) != lista_info_.end();
    };
    imprime_[kF200] = listed("0");
    imprime_[kF205] = listed("1");
    imprime_[kF210] = listed("2");
    old_empreendimento_.clear();
    old_cod_estab_.clear();
    old_quebra_.clear();
    old_cod_empresa_ = -1;
    old_num_cad_imob_ = -1;
    FecharEmpreendimento();
  }

  void LimparIndicadores() {
    for (int b = 0; b < 3; ++b) apurado_nao_zerado_[b] = geral_nao_zerado_[b] = false;
  }

  void ImprimirUnidade() {
    codigo_empresa_filtro_ = Master().codigo_empresa;
    codigo_estab_filtro_ = Master().codigo_estab;
    num_cad_imob_filtro_ = Master().num_cad_imob;
    // A new range always starts on its first row, also when it equals the one in force.
    sold_range_ = Range(sold_, nullptr);
    if (sold_range_.empty()) return;
    if (imprime_[kF200]) ImprimirCabecalhoUnidade();
    for (const SoldRow* row : sold_range_) {
      teve_impressao_ = false;
      ImprimirF200(*row);
      ImprimirF205(Day(row->comp_receb));
      ImprimirF210(Day(row->comp_receb));
      if (teve_impressao_) RepPrintSection(23);
    }
  }

  bool QuebrouEmpresaEstab() const {
    return old_cod_empresa_ != Master().codigo_empresa ||
           old_cod_estab_ != std::to_string(Master().codigo_estab);
  }

  bool VariosIndUnidImob() const {
    return ind_unid_imob_.empty() || ind_unid_imob_.find(';') != std::string::npos;
  }

  void ImprimirCabecalhoUnidade() {
    const UnitRow& unit = Master();
    const std::string estab = std::to_string(unit.codigo_estab);
    lines_.push_back(ordered_json{{"call", "Executar"}, {"company", unit.codigo_empresa}}.dump());
    lines_.push_back(ordered_json{{"call", "SetCodigoEstab"}, {"estab", estab}}.dump());
    if (QuebrouEmpresaEstab()) {
      old_cod_empresa_ = unit.codigo_empresa;
      old_cod_estab_ = estab;
      // Fixed rule: a company or establishment break clears the heading memory as well.
      old_empreendimento_.clear();
      old_quebra_.clear();
      if (teve_impressao_) {
        lines_.push_back(ordered_json{{"call", "RepEndOfPage"}, {"flag", true}}.dump());
      }
    }
    if (old_num_cad_imob_ != unit.num_cad_imob) {
      old_empreendimento_.clear();
      old_quebra_.clear();
      old_num_cad_imob_ = unit.num_cad_imob;
    }
    const std::string ind_oper = Text(unit.ind_oper);
    if (ind_oper != old_quebra_) {
      RepPrintSection(20);
      SetValues("A1", "Indicador de Operação: " + ind_oper + " - " + DescricaoIndOper(ind_oper));
      old_quebra_ = ind_oper;
      RepPrintSection(17);
    }
    const std::string ident_emp = Text(unit.ident_emp);
    if (ident_emp != old_empreendimento_) {
      old_empreendimento_ = ident_emp;
      SetValues("R1", ident_emp);
      RepPrintSection(8);
      RepPrintSection(VariosIndUnidImob() ? 13 : 15);
    }
    SetValues("R2", Text(unit.cpf_cnpj_adqu));
    SetValues("R3", ShortDate(unit.dt_oper));
    SetValues("R5", DescricaoIndUnidImob(Text(unit.unid_imob)));
    RepPrintSection(VariosIndUnidImob() ? 14 : 16);
  }

  bool DeveImprimirCabecalho(Block block) const {
    if (block == kF205) return !imprime_[kF200];
    return !imprime_[kF200] && !imprime_[kF205];
  }

  // ---- detail lines
  void Accumulate(Block block, double value, double base, double pis, double cofins) {
    Totals& t = apurado_[block];
    t.value += value;
    t.base += base;
    t.pis += pis;
    t.cofins += cofins;
    apurado_nao_zerado_[block] = t.Positive();
  }

  void ImprimirF200(const SoldRow& row) {
    if (!imprime_[kF200]) return;
    SetValues("R12", ShortDate(row.comp_receb));
    SetValues("R13", "Unidade Imobiliária Vendida - F200");
    SetValues("R6", FormatAmount(Amount(row.vl_tot_rec)));
    SetValues("R7", FormatAmount(Amount(row.vl_bc)));
    SetValues("R8", Code(row.cst_pis));
    SetValues("R9", FormatAmount(Amount(row.vl_pis)));
    SetValues("R10", Code(row.cst_cofins));
    SetValues("R11", FormatAmount(Amount(row.vl_cofins)));
    teve_impressao_ = true;
    RepPrintSection(9);
    Accumulate(kF200, Amount(row.vl_tot_rec), Amount(row.vl_bc), Amount(row.vl_pis),
               Amount(row.vl_cofins));
  }

  void ImprimirF205(const std::string& day) {
    if (!imprime_[kF205]) return;
    const std::vector<const IncurredCostRow*> range = Range(incurred_, &day);
    if (!range.empty() && DeveImprimirCabecalho(kF205)) ImprimirCabecalhoUnidade();
    for (const IncurredCostRow* row : range) {
      const std::string base = FormatAmount(Amount(row->vl_bc_cus_inc));
      SetValues("R6", base);
      SetValues("R7", base);
      SetValues("R8", Code(row->cst_pis));
      SetValues("R9", FormatAmount(Amount(row->vl_cred_pis_desc)));
      SetValues("R10", Code(row->cst_cofins));
      SetValues("R11", FormatAmount(Amount(row->vl_cred_cofins_desc)));
      SetValues("R12", "");
      SetValues("R13", "Custo Incorrido Unidade Imobiliária - F205");
      teve_impressao_ = true;
      RepPrintSection(9);
      Accumulate(kF205, Amount(row->vl_bc_cus_inc), Amount(row->vl_bc_cus_inc),
                 Amount(row->vl_cred_pis_desc), Amount(row->vl_cred_cofins_desc));
    }
  }

  void ImprimirF210(const std::string& day) {
    if (!imprime_[kF210]) return;
    const std::vector<const BudgetedCostRow*> range = Range(budgeted_, &day);
    if (!range.empty() && DeveImprimirCabecalho(kF210)) ImprimirCabecalhoUnidade();
    for (const BudgetedCostRow* row : range) {
      SetValues("R12", "");
      SetValues("R13", "Custo Orçado Unidade Imobiliária - F210");
      SetValues("R6", FormatAmount(Amount(row->vl_cus_orc_aju)));
      SetValues("R7", FormatAmount(Amount(row->vl_bc_cred)));
      SetValues("R8", Code(row->cst_pis));
      SetValues("R9", FormatAmount(Amount(row->vl_cred_pis_util)));
      SetValues("R10", Code(row->cst_cofins));
      SetValues("R11", FormatAmount(Amount(row->vl_cred_cofins_util)));
      teve_impressao_ = true;
      RepPrintSection(9);
      Accumulate(kF210, Amount(row->vl_cus_orc_aju), Amount(row->vl_bc_cred),
                 Amount(row->vl_cred_pis_util), Amount(row->vl_cred_cofins_util));
    }
  }

  // ---- totals
  bool QuebrouEmpreendimento() const {
    const std::string ind_oper = Text(Master().ind_oper);
    if (old_quebra_ != ind_oper) return true;
    // The break key reads the master at the position cached for the sold units' CSTPIS, which
    // in the master is INDOPER, and the sold-unit dataset's CSTCOFINS as its cursor left it.
    const std::string cst_cofins =
        sold_range_.empty() ? std::string() : Text(sold_range_.back()->cst_cofins);
    const std::string key =
        PreencherEsquerda(ind_oper, 2, "0") + PreencherEsquerda(cst_cofins, 2, "0");
    if (old_quebra_ != key) return true;
    if (QuebrouEmpresaEstab()) return true;
    return eof_;
  }

  void ImprimirTotalLine(const char* label, const Totals& t) {
    SetValues("T1", label);
    SetValues("T6", FormatAmount(t.value));
    SetValues("T7", FormatAmount(t.base));
    SetValues("T9", FormatAmount(t.pis));
    SetValues("T11", FormatAmount(t.cofins));
    RepPrintSection(18);
  }

  void TotalizarEmpreendimento() {
    if (!QuebrouEmpreendimento()) return;
    static const char* const kLabels[] = {"Total F200 Empreendimento", "Total F205 Empreendimento",
                                          "Total F210 Empreendimento"};
    for (int b = 0; b < 3; ++b) {
      if (apurado_nao_zerado_[b]) ImprimirTotalLine(kLabels[b], apurado_[b]);
    }
    if (apurado_nao_zerado_[kF200] || apurado_nao_zerado_[kF205] || apurado_nao_zerado_[kF210]) {
      RepPrintSection(19);
    }
    FecharEmpreendimento();
  }

  void FecharEmpreendimento() {
    for (int b = 0; b < 3; ++b) {
      geral_[b].value += apurado_[b].value;
      geral_[b].base += apurado_[b].base;
      geral_[b].pis += apurado_[b].pis;
      geral_[b].cofins += apurado_[b].cofins;
      geral_nao_zerado_[b] = geral_[b].Positive();
    }
    for (Totals& t : apurado_) t = Totals();
  }

  void ImprimirTotalGeral() {
    if (!QuebrouEmpresaEstab() && !eof_) return;
    if (geral_nao_zerado_[kF200] || geral_nao_zerado_[kF205] || geral_nao_zerado_[kF210]) {
      RepPrintSection(20);
    }
    static const char* const kLabels[] = {
        "Total Geral F200:", "Total Geral F205:", "Total Geral F210:"};
    for (int b = 0; b < 3; ++b) {
      if (geral_nao_zerado_[b]) ImprimirTotalLine(kLabels[b], geral_[b]);
    }
    for (Totals& t : geral_) t = Totals();
  }

  const Tables& tables_;
  const Params& params_;
  const FormatSettings& settings_;
  std::vector<std::string> lines_;

  std::string codigo_empresa_, codigo_estab_, ind_oper_, ind_unid_imob_, num_cad_imob_;
  std::vector<std::string> lista_info_;
  std::string period_start_, period_end_;

  std::vector<const UnitRow*> master_;
  std::vector<const SoldRow*> sold_;
  std::vector<const IncurredCostRow*> incurred_;
  std::vector<const BudgetedCostRow*> budgeted_;
  std::size_t cursor_ = 0;
  bool eof_ = true;
  std::vector<const SoldRow*> sold_range_;

  bool imprime_[3] = {false, false, false};
  bool teve_impressao_ = false;
  bool apurado_nao_zerado_[3] = {false, false, false};
  bool geral_nao_zerado_[3] = {false, false, false};
  Totals apurado_[3];
  Totals geral_[3];

  std::string old_empreendimento_, old_quebra_, old_cod_estab_;
  int64_t old_cod_empresa_ = -1;
  int64_t old_num_cad_imob_ = -1;
  int64_t codigo_empresa_filtro_ = 0, codigo_estab_filtro_ = 0, num_cad_imob_filtro_ = 0;
};

}  // namespace

std::vector<std::string> ExpectedTrace(const Tables& tables, const Params& params,
                                       const FormatSettings& settings) {
  return Print(tables, params, settings).Run();
}

}  // namespace krw::model
