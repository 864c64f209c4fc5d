#include "support/efd_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace krw::efd {
namespace {

bool IsBlock9(const std::string& reg) {
  return reg == "9001" || reg == "9900" || reg == "9990" || reg == "9999";
}

// Lines of a block without data: its opening record saying so (IND_MOV 1) and its closing count.
void AppendEmptyBlock(std::vector<Record>& records, char block) {
  records.push_back({std::string(1, block) + "001", "1"});
  records.push_back({std::string(1, block) + "990", "2"});
}

}  // namespace

std::string ToIso88591(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    // A character at or below U+00FF takes two bytes in UTF-8, with the lead byte C2 or C3.
    const bool latin1 = (byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size() &&
                        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
    if (!latin1) throw std::invalid_argument("texto não cabe em ISO-8859-1: " + std::string(utf8));
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    out.push_back(static_cast<char>(((byte & 0x1F) << 6) | (next & 0x3F)));
    ++i;
  }
  return out;
}

std::string Amount(std::int64_t cents) {
  const bool negative = cents < 0;
  // Magnitude in unsigned arithmetic, so that INT64_MIN is written too.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "," + fraction;
}

std::string WriteFile(const std::vector<Record>& records, const FileOptions& options) {
  const char* eol = options.crlf ? "\r\n" : "\n";
  std::string out;
  auto write_line = [&](const Record& record) {
    if (record.empty() || record.front().empty()) {
      throw std::invalid_argument("registro sem REG");
    }
    out.push_back('|');
    for (const std::string& field : record) {
      if (field.find_first_of("|\r\n") != std::string::npos) {
        throw std::invalid_argument("campo com '|', CR ou LF no registro " + record.front());
      }
      out += options.iso_8859_1 ? ToIso88591(field) : field;
      out.push_back('|');
    }
    out += eol;
  };

  // Record types in order of first appearance, with their line counts.
  std::vector<std::pair<std::string, std::int64_t>> types;
  std::map<std::string, std::size_t> type_index;
  auto count = [&](const std::string& reg, std::int64_t lines) {
    const auto [it, inserted] = type_index.emplace(reg, types.size());
    if (inserted) types.emplace_back(reg, 0);
    types[it->second].second += lines;
  };

  for (const Record& record : records) {
    if (options.counts && !record.empty() && IsBlock9(record.front())) {
      throw std::invalid_argument("registro do bloco 9 com contagem automática: " + record.front());
    }
    write_line(record);
    if (options.counts) count(record.front(), 1);
  }
  if (options.counts) {
    count("9001", 1);
    // One 9900 per type: the types seen, plus 9900, 9990 and 9999 themselves.
    count("9900", 0);
    count("9990", 1);
    count("9999", 1);
    types[type_index.at("9900")].second = static_cast<std::int64_t>(types.size());
    write_line({"9001", "0"});
    for (const auto& [reg, lines] : types) write_line({"9900", reg, std::to_string(lines)});
    // Block 9's lines: 9001, the 9900s, 9990 and 9999.
    const auto block9_lines = static_cast<std::int64_t>(types.size()) + 3;
    write_line({"9990", std::to_string(block9_lines)});
    const auto all_lines = static_cast<std::int64_t>(records.size()) + block9_lines;
    write_line({"9999", std::to_string(all_lines)});
  }
  out += options.after_9999;
  return out;
}

Record R0000::ToRecord() const {
  return {"0000", cod_ver, tipo_escrit, ind_sit_esp, num_rec_anterior, dt_ini,     dt_fin,
          nome,   cnpj,    uf,          cod_mun,     suframa,          ind_nat_pj, ind_ativ};
}

Record R0140::ToRecord() const {
  return {"0140", cod_est, nome, cnpj, uf, ie, cod_mun, im, suframa};
}

Record F010::ToRecord() const {
  return {"F010", cnpj};
}

Record F200::ToRecord() const {
  return {"F200",        ind_oper,       unid_imob,   ident_emp,   desc_unid_imob, num_cont,
          cpf_cnpj_adqu, dt_oper,        vl_tot_vend, vl_rec_acum, vl_tot_rec,     cst_pis,
          vl_bc_pis,     aliq_pis,       vl_pis,      cst_cofins,  vl_bc_cofins,   aliq_cofins,
          vl_cofins,     perc_rec_receb, ind_nat_emp, inf_comp};
}

Record F205::ToRecord() const {
  return {"F205",
          vl_cus_inc_acum_ant,
          vl_cus_inc_per_esc,
          vl_cus_inc_acum,
          vl_exc_bc_cus_inc_acum,
          vl_bc_cus_inc,
          cst_pis,
          aliq_pis,
          vl_cred_pis_acum,
          vl_cred_pis_desc_ant,
          vl_cred_pis_desc,
          vl_cred_pis_desc_fut,
          cst_cofins,
          aliq_cofins,
          vl_cred_cofins_acum,
          vl_cred_cofins_desc_ant,
          vl_cred_cofins_desc,
          vl_cred_cofins_desc_fut};
}

Record F210::ToRecord() const {
  return {"F210",   vl_cus_orc,       vl_exc,     vl_cus_orc_aju, vl_bc_cred,         cst_pis,
          aliq_pis, vl_cred_pis_util, cst_cofins, aliq_cofins,    vl_cred_cofins_util};
}

std::vector<Record> ReturnRecords(const Return& ret) {
  std::vector<Record> records;
  records.reserve(ret.block_f.size() + ret.establishments.size() + 24);
  records.push_back(ret.header.ToRecord());
  records.push_back({"0001", "0"});
  // Cumulative regime (presumed profit), basic rates, accrual basis with detailed records.
  records.push_back({"0110", "2", "", "1", "9"});
  for (const R0140& establishment : ret.establishments) {
    records.push_back(establishment.ToRecord());
  }
  records.push_back({"0990", std::to_string(records.size() + 1)});
  for (const char block : {'A', 'C', 'D'}) AppendEmptyBlock(records, block);
  records.push_back({"F001", ret.block_f.empty() ? "1" : "0"});
  records.insert(records.end(), ret.block_f.begin(), ret.block_f.end());
  records.push_back({"F990", std::to_string(ret.block_f.size() + 2)});
  for (const char block : {'I', 'M', 'P', '1'}) AppendEmptyBlock(records, block);
  return records;
}

// ---------------------------------------------------------------------------------------------
// The realistic generator.

namespace {

// splitmix64: a fixed, portable sequence (the standard distributions differ between libraries).
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(std::uint64_t state) : state_(state) {}
  // A stream of its own for each thing named by `keys`, so that a unit's draws do not depend on
  // how many draws came before it.
  Rng(std::uint64_t seed, std::initializer_list<std::uint64_t> keys) : state_(Mix(seed)) {
    for (const std::uint64_t key : keys) state_ = Mix(state_ ^ Mix(key));
  }
  std::uint64_t Next() { return Mix(state_++); }
  // Uniform in [lo, hi].
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

// A month as a count of months since January of year 0.
int MonthIndex(int year, int month) {
  return year * 12 + (month - 1);
}
int YearOf(int index) {
  return index / 12;
}
int MonthOf(int index) {
  return index % 12 + 1;
}

int DaysIn(int index) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = YearOf(index);
  const int month = MonthOf(index);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::string TwoDigits(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string Date(int day, int index) {
  return TwoDigits(day) + TwoDigits(MonthOf(index)) + std::to_string(YearOf(index));
}

// Check digits of the federal registers, so that the documents look like real ones.
std::string WithCheckDigits(std::string digits, const std::vector<int>& first_weights) {
  for (int round = 0; round < 2; ++round) {
    std::vector<int> weights = first_weights;
    if (round == 1) {
      // The second digit's weights: the first one's, one position longer.
      weights.insert(weights.begin(), first_weights.front() == 10 ? 11 : 6);
    }
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * weights[i];
    const int rest = sum % 11;
    digits.push_back(static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest)));
  }
  return digits;
}

std::string Cpf(Rng& rng) {
  std::string digits;
  for (int i = 0; i < 9; ++i) digits.push_back(static_cast<char>('0' + rng.Between(0, 9)));
  return WithCheckDigits(digits, {10, 9, 8, 7, 6, 5, 4, 3, 2});
}

std::string Cnpj(const std::string& base8, int branch) {
  std::string order = std::to_string(branch);
  order.insert(0, 4 - std::min<std::size_t>(order.size(), 4), '0');
  return WithCheckDigits(base8 + order, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
}

std::string RandomCnpj(Rng& rng) {
  std::string base;
  for (int i = 0; i < 8; ++i) base.push_back(static_cast<char>('0' + rng.Between(0, 9)));
  return Cnpj(base, static_cast<int>(rng.Between(1, 3)));
}

// a × b / c rounded half up, for non-negative amounts small enough that a × b fits.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  return (a * b + c / 2) / c;
}
std::int64_t Pis(std::int64_t base) {
  return MulDiv(base, 65, 10000);
}
std::int64_t Cofins(std::int64_t base) {
  return MulDiv(base, 3, 100);
}

struct City {
  const char* name;
  const char* uf;
  const char* cod_mun;
};
constexpr std::array<City, 9> kCities = {{
    {"São Paulo", "SP", "3550308"},
    {"Rio de Janeiro", "RJ", "3304557"},
    {"Campinas", "SP", "3509502"},
    {"Ribeirão Preto", "SP", "3543402"},
    {"Curitiba", "PR", "4106902"},
    {"Belo Horizonte", "MG", "3106200"},
    {"Porto Alegre", "RS", "4314902"},
    {"Florianópolis", "SC", "4205407"},
    {"Goiânia", "GO", "5208707"},
}};

// A company's name and the city of its head office (an index into kCities).
struct CompanyName {
  const char* nome;
  std::size_t city;
};
constexpr std::array<CompanyName, 6> kCompanies = {{
    {"Construtora Horizonte Ltda.", 0},
    {"Incorporadora Vale Verde S.A.", 4},
    {"Araújo & Irmãos Empreendimentos Imobiliários Ltda.", 5},
    {"Pinheiro Construções e Incorporações Ltda.", 6},
    {"Construtora São Conrado S.A.", 1},
    {"Ribeirão Urbanismo Ltda.", 3},
}};

// A development's name and its kind of unit (UNID_IMOB): 04 units of an incorporation, 02 lots of
// a land division, 05 a building built for sale.
struct DevelopmentKind {
  const char* name;
  const char* unid_imob;
};
constexpr std::array<DevelopmentKind, 10> kDevelopments = {{
    {"Residencial Parque das Águas", "04"},
    {"Edifício Solar dos Ipês", "04"},
    {"Loteamento Recanto das Araucárias", "02"},
    {"Condomínio Jardim São José", "04"},
    {"Centro Empresarial Paulínia", "05"},
    {"Residencial Monte Sião", "04"},
    {"Loteamento Chácaras Ipê Amarelo", "02"},
    {"Edifício Maestro Villa-Lobos", "04"},
    {"Residencial Bela Vista do Paraíso", "04"},
    {"Vila Açores - Casas Térreas", "05"},
}};

std::string Letters(int index) {
  std::string text(1, static_cast<char>('A' + index % 26));
  if (index >= 26) text += std::to_string(index / 26 + 1);
  return text;
}

std::string UnitDescription(const std::string& unid_imob, int unit) {
  if (unid_imob == "02") {
    return "Lote " + TwoDigits(unit % 40 + 1) + " - Quadra " + Letters(unit / 40);
  }
  if (unid_imob == "05") {
    return unit % 10 == 0 ? "Loja " + std::to_string(unit / 10 + 1) + " - Térreo"
                          : "Casa " + std::to_string(unit + 1) + " - Rua das Acácias";
  }
  const int tower = unit / 120;
  const int floor = unit % 120 / 8 + 1;
  return "Apartamento " + std::to_string(floor) + TwoDigits(unit % 8 + 1) + " - Torre " +
         Letters(tower);
}

struct Unit {
  std::string desc, num_cont, buyer, inf_comp;
  int sale = 0;  // month index of the sale
  int sale_day = 1;
  bool cash = false;
  std::int64_t price = 0, installment = 0, cost = 0;
  std::vector<std::int64_t> budget_items;  // VL_CUS_ORC of each F210
  std::int64_t exclusion = 0;              // VL_EXC of the first F210
  std::int64_t received = 0;               // receipts before the month being written
  std::uint64_t key = 0;
};

struct Development {
  std::string name, unid_imob, ind_nat_emp;
  int construction_start = 0, completion = 0;  // month indexes
  std::vector<Unit> units;
};

struct Establishment {
  R0140 record;
  std::vector<Development> developments;
};

// The instalment due in `month`, before the cap at the price: a down payment in the month of the
// sale, then monthly instalments corrected by 0,4 % a month, four times as large every sixth.
std::int64_t Scheduled(const Unit& unit, int month) {
  if (month < unit.sale) return 0;
  if (unit.cash) return month == unit.sale ? unit.price : 0;
  if (month == unit.sale) return unit.price / 10;
  const int age = month - unit.sale;
  const std::int64_t corrected = MulDiv(unit.installment, 1000 + 4 * age, 1000);
  return age % 6 == 0 ? 4 * corrected : corrected;
}

// A buyer now and then pays late: nothing that month, both instalments the next.
bool Late(const Unit& unit, int month) {
  return !unit.cash && month > unit.sale &&
         Mix(unit.key ^ static_cast<std::uint64_t>(month)) % 29 == 0;
}

std::int64_t Receipt(const Unit& unit, int month) {
  if (Late(unit, month)) return 0;
  std::int64_t due = Scheduled(unit, month);
  if (Late(unit, month - 1)) due += Scheduled(unit, month - 1);
  return std::min(due, unit.price - unit.received);
}

// The share of construction done by the end of `month`, in parts per million.
std::int64_t Progress(const Development& dev, int month) {
  if (month < dev.construction_start) return 0;
  if (month >= dev.completion) return 1000000;
  return MulDiv(month - dev.construction_start + 1, 1000000,
                dev.completion - dev.construction_start + 1);
}

// Of the credit on the incurred cost, the part usable once `received` of the price has come in.
std::int64_t Usable(std::int64_t credit, std::int64_t received, std::int64_t price) {
  return std::min(credit, MulDiv(credit, received, price));
}

struct Company {
  std::string nome, cnpj, uf, cod_mun;
  std::vector<Establishment> establishments;
};

std::uint64_t Key(int value) {
  return static_cast<std::uint64_t>(value);
}

Unit MakeUnit(const GeneratorOptions& options, const Development& dev, int company, int est, int d,
              int u, int first, const Unit* previous) {
  Rng rng(options.seed, {2, Key(company), Key(est), Key(d), Key(u)});
  Unit unit;
  unit.key = rng.Next();
  const int launch = dev.construction_start - 6;
  // One unit in ten is sold during the months written; the others are being paid already.
  const bool sold_later = rng.Chance(10);
  unit.sale = sold_later ? first + static_cast<int>(rng.Between(0, options.months - 1))
                         : static_cast<int>(rng.Between(std::max(launch, first - 36), first - 1));
  unit.sale_day = static_cast<int>(rng.Between(1, DaysIn(unit.sale)));
  unit.cash = sold_later && rng.Chance(10);
  const std::int64_t reais = dev.unid_imob == "02"   ? rng.Between(90000, 350000)
                             : dev.unid_imob == "05" ? rng.Between(350000, 900000)
                                                     : rng.Between(280000, 1200000);
  unit.price = reais * 100 + rng.Between(0, 99);
  unit.installment = unit.price / rng.Between(100, 180);
  unit.cost = MulDiv(unit.price, rng.Between(45, 60), 100);
  const std::int64_t budget = MulDiv(unit.cost, 105, 100);
  static constexpr std::array<std::array<int, 3>, 3> kShares = {
      {{1000, 0, 0}, {700, 300, 0}, {600, 250, 150}}};
  // One, two or (as often as the other two together) three budget items.
  const auto items = static_cast<std::size_t>(std::min<std::int64_t>(3, rng.Between(1, 4)));
  for (std::size_t i = 0; i < items; ++i) {
    unit.budget_items.push_back(MulDiv(budget, kShares[items - 1][i], 1000));
  }
  if (rng.Chance(15)) unit.exclusion = MulDiv(unit.budget_items[0], 2, 100);
  unit.desc = UnitDescription(dev.unid_imob, u);
  unit.num_cont =
      "CV " + std::to_string(YearOf(unit.sale)) + "/" + std::to_string((d + 1) * 100000 + u + 1);
  // A buyer of two units now and then; some buyers are companies.
  if (previous != nullptr && rng.Chance(3)) {
    unit.buyer = previous->buyer;
  } else {
    unit.buyer = rng.Chance(15) ? RandomCnpj(rng) : Cpf(rng);
  }
  if (rng.Chance(10)) unit.inf_comp = "Contrato com correção monetária pelo INCC";
  for (int month = unit.sale; month < first; ++month) unit.received += Receipt(unit, month);
  return unit;
}

Company MakeCompany(const GeneratorOptions& options, int c, std::set<std::string>& bases,
                    int first) {
  Rng rng(options.seed, {1, Key(c)});
  Company company;
  const CompanyName& name = kCompanies[static_cast<std::size_t>(c) % kCompanies.size()];
  company.nome = name.nome;
  if (static_cast<std::size_t>(c) >= kCompanies.size()) {
    company.nome +=
        " (" + std::to_string(static_cast<std::size_t>(c) / kCompanies.size() + 1) + ")";
  }
  std::string base;
  do {
    base.clear();
    for (int i = 0; i < 8; ++i) base.push_back(static_cast<char>('0' + rng.Between(i == 0, 9)));
  } while (!bases.insert(base).second);
  company.cnpj = Cnpj(base, 1);
  const City& home = kCities[name.city];
  company.uf = home.uf;
  company.cod_mun = home.cod_mun;
  for (int e = 0; e < options.establishments; ++e) {
    Establishment est;
    // Branches in other cities than the head office's.
    const City& city = kCities[(name.city + static_cast<std::size_t>(e)) % kCities.size()];
    est.record = {.cod_est = std::to_string(e + 1),
                  .nome = e == 0
                              ? std::string("Matriz - ") + city.name + "/" + city.uf
                              : "Filial " + std::to_string(e) + " - " + city.name + "/" + city.uf,
                  .cnpj = Cnpj(base, e + 1),
                  .uf = city.uf,
                  .cod_mun = city.cod_mun};
    for (int d = 0; d < options.developments; ++d) {
      Development dev;
      const DevelopmentKind& kind =
          kDevelopments[static_cast<std::size_t>(c * 5 + e * 3 + d) % kDevelopments.size()];
      dev.name = kind.name;
      if (static_cast<std::size_t>(d) >= kDevelopments.size()) {
        dev.name +=
            " - Fase " + std::to_string(static_cast<std::size_t>(d) / kDevelopments.size() + 1);
      }
      dev.unid_imob = kind.unid_imob;
      dev.ind_nat_emp = dev.unid_imob == "04" ? "3" : "4";
      Rng dev_rng(options.seed, {3, Key(c), Key(e), Key(d)});
      // Each establishment's first development is completed halfway through the months written.
      dev.completion =
          d == 0 ? first + options.months / 2 : first + static_cast<int>(dev_rng.Between(-18, 24));
      dev.construction_start = dev.completion - static_cast<int>(dev_rng.Between(24, 36));
      for (int u = 0; u < options.units; ++u) {
        dev.units.push_back(MakeUnit(options, dev, c, e, d, u, first,
                                     dev.units.empty() ? nullptr : &dev.units.back()));
      }
      est.developments.push_back(std::move(dev));
    }
    company.establishments.push_back(std::move(est));
  }
  return company;
}

// The F200 of a unit that received `receipt` in `month`, and its F205 and F210s.
void AppendUnit(const Development& dev, const Unit& unit, int month, std::int64_t receipt,
                std::vector<Record>& out, GeneratedFile& file) {
  const bool completed = month >= dev.completion;
  const std::int64_t received = unit.received + receipt;
  const std::int64_t pis = Pis(receipt);
  const std::int64_t cofins = Cofins(receipt);
  out.push_back(F200{
      .ind_oper = unit.cash ? (completed ? "01" : "03") : (completed ? "02" : "04"),
      .unid_imob = dev.unid_imob,
      .ident_emp = dev.name,
      .desc_unid_imob = unit.desc,
      .num_cont = unit.num_cont,
      .cpf_cnpj_adqu = unit.buyer,
      .dt_oper = Date(unit.sale_day, unit.sale),
      .vl_tot_vend = Amount(unit.price),
      .vl_rec_acum = Amount(unit.received),
      .vl_tot_rec = Amount(receipt),
      .vl_bc_pis = Amount(receipt),
      .vl_pis = Amount(pis),
      .vl_bc_cofins = Amount(receipt),
      .vl_cofins = Amount(cofins),
      .perc_rec_receb = Amount(std::min<std::int64_t>(10000, MulDiv(received, 10000, unit.price))),
      .ind_nat_emp = dev.ind_nat_emp,
      .inf_comp = unit.inf_comp}
                    .ToRecord());
  ++file.f200;
  file.vl_tot_rec += receipt;
  file.vl_pis += pis;
  file.vl_cofins += cofins;

  const std::int64_t progress = Progress(dev, month);
  if (progress > 0) {
    const std::int64_t before = MulDiv(unit.cost, Progress(dev, month - 1), 1000000);
    const std::int64_t incurred = MulDiv(unit.cost, progress, 1000000);
    const std::int64_t pis_credit = Pis(incurred);
    const std::int64_t cofins_credit = Cofins(incurred);
    // The credit is used in proportion to the price received: what became usable this month.
    const std::int64_t pis_before = Usable(Pis(before), unit.received, unit.price);
    const std::int64_t pis_now = Usable(pis_credit, received, unit.price);
    const std::int64_t cofins_before = Usable(Cofins(before), unit.received, unit.price);
    const std::int64_t cofins_now = Usable(cofins_credit, received, unit.price);
    out.push_back(F205{.vl_cus_inc_acum_ant = Amount(before),
                       .vl_cus_inc_per_esc = Amount(incurred - before),
                       .vl_cus_inc_acum = Amount(incurred),
                       .vl_exc_bc_cus_inc_acum = Amount(0),
                       .vl_bc_cus_inc = Amount(incurred),
                       .vl_cred_pis_acum = Amount(pis_credit),
                       .vl_cred_pis_desc_ant = Amount(pis_before),
                       .vl_cred_pis_desc = Amount(pis_now - pis_before),
                       .vl_cred_pis_desc_fut = Amount(pis_credit - pis_now),
                       .vl_cred_cofins_acum = Amount(cofins_credit),
                       .vl_cred_cofins_desc_ant = Amount(cofins_before),
                       .vl_cred_cofins_desc = Amount(cofins_now - cofins_before),
                       .vl_cred_cofins_desc_fut = Amount(cofins_credit - cofins_now)}
                      .ToRecord());
    ++file.f205;
  }
  // A budgeted cost is filed only for a unit under construction (IND_OPER 03 or 04).
  if (completed) return;
  for (std::size_t i = 0; i < unit.budget_items.size(); ++i) {
    const std::int64_t budget = unit.budget_items[i];
    const std::int64_t exclusion = i == 0 ? unit.exclusion : 0;
    const std::int64_t base = MulDiv(budget - exclusion, receipt, unit.price);
    out.push_back(F210{.vl_cus_orc = Amount(budget),
                       .vl_exc = Amount(exclusion),
                       .vl_cus_orc_aju = Amount(budget - exclusion),
                       .vl_bc_cred = Amount(base),
                       .vl_cred_pis_util = Amount(Pis(base)),
                       .vl_cred_cofins_util = Amount(Cofins(base))}
                      .ToRecord());
    ++file.f210;
  }
}

}  // namespace

void GenerateRecords(const GeneratorOptions& options, const RecordsSink& sink) {
  if (options.companies < 1 || options.establishments < 1 || options.developments < 1 ||
      options.units < 1 || options.months < 1) {
    throw std::invalid_argument("contagens do gerador devem ser ao menos 1");
  }
  const int first = MonthIndex(options.year, 1);
  std::set<std::string> bases;
  for (int c = 0; c < options.companies; ++c) {
    Company company = MakeCompany(options, c, bases, first);
    for (int month = first; month < first + options.months; ++month) {
      GeneratedFile file;
      file.cnpj = company.cnpj;
      file.year = YearOf(month);
      file.month = MonthOf(month);
      Return ret;
      ret.header = {.dt_ini = Date(1, month),
                    .dt_fin = Date(DaysIn(month), month),
                    .nome = company.nome,
                    .cnpj = company.cnpj,
                    .uf = company.uf,
                    .cod_mun = company.cod_mun};
      for (Establishment& est : company.establishments) {
        ret.establishments.push_back(est.record);
        std::vector<Record> records;
        for (Development& dev : est.developments) {
          for (Unit& unit : dev.units) {
            const std::int64_t receipt = Receipt(unit, month);
            if (receipt <= 0) continue;
            AppendUnit(dev, unit, month, receipt, records, file);
            unit.received += receipt;
          }
        }
        if (records.empty()) continue;
        ret.block_f.push_back(F010{.cnpj = est.record.cnpj}.ToRecord());
        ret.block_f.insert(ret.block_f.end(), std::make_move_iterator(records.begin()),
                           std::make_move_iterator(records.end()));
      }
      sink(file, ReturnRecords(ret));
    }
  }
}

namespace {

// A path from UTF-8 text, on every system.
std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::vector<GeneratedFile> GenerateReturns(const GeneratorOptions& options,
                                           const std::string& dir) {
  std::vector<GeneratedFile> files;
  bool dir_made = false;
  GenerateRecords(options, [&](const GeneratedFile& generated, const std::vector<Record>& records) {
    if (!dir_made) {
      std::filesystem::create_directories(Utf8Path(dir));
      dir_made = true;
    }
    GeneratedFile file = generated;
    const std::string name =
        file.cnpj + "_" + std::to_string(file.year) + "-" + TwoDigits(file.month) + ".txt";
    // Joined with "/" as text: the path is named the same way on every system (the path
    // library's "/" joins with "\\" on Windows, and its string() is not UTF-8 there).
    file.path = dir + (!dir.empty() && dir.back() != '/' ? "/" : "") + name;
    const std::string bytes = WriteFile(records);
    std::ofstream out(Utf8Path(file.path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("não foi possível gravar " + file.path);
    files.push_back(std::move(file));
  });
  return files;
}

}  // namespace krw::efd
