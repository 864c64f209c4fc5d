#include "import/efd_checks.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/efd_layout.h"

namespace krw::import {
namespace {

// Amounts of 15 and more digits times rates of 4 decimals, and a percentage of such amounts,
// need more than 64 bits; 128 bits hold every figure of the layout with room to spare.
__extension__ using Int128 = __int128;

constexpr int kMaxScale = 30;

bool Mul(Int128 a, Int128 b, Int128& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
bool Add(Int128 a, Int128 b, Int128& out) {
  return !__builtin_add_overflow(a, b, &out);
}
bool Sub(Int128 a, Int128 b, Int128& out) {
  return !__builtin_sub_overflow(a, b, &out);
}

bool Pow10(int exponent, Int128& out) {
  out = 1;
  for (int i = 0; i < exponent; ++i) {
    if (!Mul(out, 10, out)) return false;
  }
  return true;
}

// An exact decimal: units × 10^-scale. Every operation reports an overflow instead of wrapping,
// and a rule whose figures overflow is not applied.
struct Decimal {
  Int128 units = 0;
  int scale = 0;
};

// `digits[,digits]` as the layout writes an amount; nothing else (no sign, no blank, no point).
std::optional<Decimal> Parse(std::string_view text) {
  const std::size_t comma = text.find(',');
  std::string_view whole = text.substr(0, comma);
  std::string_view fraction =
      comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  if (whole.empty() || (comma != std::string_view::npos && fraction.empty())) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  // Leading zeros of the whole part and trailing zeros of the fraction do not count against
  // the width: "0000001,6500" is 1,65.
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (fraction.size() > static_cast<std::size_t>(kMaxScale)) return std::nullopt;
  Decimal value;
  value.scale = static_cast<int>(fraction.size());
  for (std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (!Mul(value.units, 10, value.units) || !Add(value.units, c - '0', value.units)) {
        return std::nullopt;
      }
    }
  }
  return value;
}

// `value` at `scale` (not below its own).
bool Rescale(const Decimal& value, int scale, Int128& out) {
  Int128 factor = 0;
  return Pow10(scale - value.scale, factor) && Mul(value.units, factor, out);
}

// Both at the larger of their scales.
bool Align(const Decimal& a, const Decimal& b, Int128& a_units, Int128& b_units, int& scale) {
  scale = std::max(a.scale, b.scale);
  return Rescale(a, scale, a_units) && Rescale(b, scale, b_units);
}

std::optional<Decimal> Plus(const Decimal& a, const Decimal& b) {
  Decimal sum;
  Int128 x = 0, y = 0;
  if (!Align(a, b, x, y, sum.scale) || !Add(x, y, sum.units)) return std::nullopt;
  return sum;
}
std::optional<Decimal> Minus(const Decimal& a, const Decimal& b) {
  Decimal difference;
  Int128 x = 0, y = 0;
  if (!Align(a, b, x, y, difference.scale) || !Sub(x, y, difference.units)) return std::nullopt;
  return difference;
}

// n / d rounded half up (away from zero at the half), d > 0.
Int128 DivideHalfUp(Int128 n, Int128 d) {
  const Int128 magnitude = n < 0 ? -n : n;
  const Int128 quotient = magnitude / d;
  const Int128 rounded = (magnitude % d) * 2 >= d ? quotient + 1 : quotient;
  return n < 0 ? -rounded : rounded;
}

// base × rate / 100, rounded half up to two decimals.
std::optional<Decimal> Product(const Decimal& base, const Decimal& rate) {
  Int128 product = 0, divisor = 0;
  // base × rate has scale base.scale + rate.scale; / 100 adds 2; to two decimals divides by
  // 10^(base.scale + rate.scale).
  if (!Mul(base.units, rate.units, product) || !Pow10(base.scale + rate.scale, divisor)) {
    return std::nullopt;
  }
  return Decimal{DivideHalfUp(product, divisor), 2};
}

// part / whole × 100, rounded half up to two decimals; whole > 0.
std::optional<Decimal> Percentage(const Decimal& part, const Decimal& whole) {
  Int128 p = 0, w = 0, numerator = 0;
  int scale = 0;
  if (!Align(part, whole, p, w, scale) || w <= 0 || !Mul(p, 10000, numerator)) return std::nullopt;
  return Decimal{DivideHalfUp(numerator, w), 2};
}

// -1, 0, 1 as a < b, a == b, a > b; nullopt on overflow.
std::optional<int> Compare(const Decimal& a, const Decimal& b) {
  Int128 x = 0, y = 0;
  int scale = 0;
  if (!Align(a, b, x, y, scale)) return std::nullopt;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Whether |a − b| ≤ 0,01; nullopt on overflow.
std::optional<bool> WithinACent(const Decimal& a, const Decimal& b) {
  const std::optional<Decimal> difference = Minus(a, b);
  if (!difference) return std::nullopt;
  Decimal magnitude = *difference;
  if (magnitude.units < 0) magnitude.units = -magnitude.units;
  const std::optional<int> order = Compare(magnitude, Decimal{1, 2});
  if (!order) return std::nullopt;
  return *order <= 0;
}

// With a decimal comma and at least two decimals (more only when the value has them), no
// thousands separator, as the layout writes amounts: 1129998,05; -5,00; 0,125.
std::string Format(const Decimal& value) {
  Decimal shown = value;
  if (shown.scale < 2) {
    Int128 units = 0;
    Rescale(value, 2, units);  // cannot overflow: a value this short came from a parse
    shown = {units, 2};
  }
  const bool negative = shown.units < 0;
  Int128 magnitude = negative ? -shown.units : shown.units;
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude > 0);
  while (digits.size() <= static_cast<std::size_t>(shown.scale)) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  digits.insert(digits.size() - static_cast<std::size_t>(shown.scale), 1, ',');
  return negative ? "-" + digits : digits;
}

const std::string& Field(const FiledRecord& record, int number) {
  static const std::string kEmpty;
  const auto index = static_cast<std::size_t>(number - 1);
  return index < record.fields.size() ? record.fields[index] : kEmpty;
}

std::optional<Decimal> Amount(const FiledRecord& record, int number) {
  return Parse(Field(record, number));
}

// The warnings of one file, one record at a time.
class Checker {
 public:
  Checker(const std::string& file, std::vector<CheckWarning>& out) : file_(file), out_(out) {}

  void Warn(const FiledRecord& record, const RecordLayout& layout, int number, std::string expected,
            const char* rule) {
    out_.push_back({.file = file_,
                    .line = record.line,
                    .record = record.fields.empty() ? std::string() : record.fields[0],
                    .field = layout.Name(static_cast<std::size_t>(number)),
                    .found = Field(record, number),
                    .expected = std::move(expected),
                    .rule = rule});
  }

  // The field equals `expected` exactly.
  void Exact(const FiledRecord& record, const RecordLayout& layout, int number,
             const std::optional<Decimal>& expected, const char* rule) {
    const std::optional<Decimal> found = Amount(record, number);
    if (!found || !expected) return;
    const std::optional<int> order = Compare(*found, *expected);
    if (order && *order != 0) Warn(record, layout, number, Format(*expected), rule);
  }

  // The field is within 0,01 of `expected` (a rounded product).
  void Near(const FiledRecord& record, const RecordLayout& layout, int number,
            const std::optional<Decimal>& expected, const char* rule) {
    const std::optional<Decimal> found = Amount(record, number);
    if (!found || !expected) return;
    const std::optional<bool> near = WithinACent(*found, *expected);
    if (near && !*near) Warn(record, layout, number, Format(*expected), rule);
  }

  // field = a + b, or a − b (− c).
  void Sum(const FiledRecord& record, const RecordLayout& layout, int number,
           const FiledRecord& from, int a, int b, const char* rule) {
    const std::optional<Decimal> x = Amount(from, a), y = Amount(from, b);
    if (x && y) Exact(record, layout, number, Plus(*x, *y), rule);
  }
  void Difference(const FiledRecord& record, const RecordLayout& layout, int number, int a, int b,
                  int c, const char* rule) {
    std::optional<Decimal> value = Amount(record, a);
    for (const int subtrahend : {b, c}) {
      if (subtrahend == 0 || !value) continue;
      const std::optional<Decimal> y = Amount(record, subtrahend);
      value = y ? Minus(*value, *y) : std::nullopt;
    }
    if (value) Exact(record, layout, number, value, rule);
  }
  // field ≈ base × rate / 100.
  void Credit(const FiledRecord& record, const RecordLayout& layout, int number, int base, int rate,
              const char* rule) {
    const std::optional<Decimal> x = Amount(record, base), y = Amount(record, rate);
    if (x && y) Near(record, layout, number, Product(*x, *y), rule);
  }

 private:
  const std::string& file_;
  std::vector<CheckWarning>& out_;
};

bool OneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

void CheckF200(Checker& check, const FiledRecord& r) {
  using namespace f200;
  const std::string& ind_oper = Field(r, kIndOper);
  if (!ind_oper.empty() && !OneOf(ind_oper, {"01", "02", "03", "04", "05"})) {
    check.Warn(r, kF200, kIndOper, "01 a 05", "V6");
  }
  const std::string& unid_imob = Field(r, kUnidImob);
  if (!unid_imob.empty() && !OneOf(unid_imob, {"01", "02", "03", "04", "05", "06"})) {
    check.Warn(r, kF200, kUnidImob, "01 a 06", "V6");
  }
  const std::string& ind_nat_emp = Field(r, kIndNatEmp);
  if (!ind_nat_emp.empty() && !OneOf(ind_nat_emp, {"1", "2", "3", "4"})) {
    check.Warn(r, kF200, kIndNatEmp, "vazio ou 1 a 4", "V6");
  }
  check.Credit(r, kF200, kVlPis, kVlBcPis, kAliqPis, "L1");
  check.Credit(r, kF200, kVlCofins, kVlBcCofins, kAliqCofins, "L2");
  const std::optional<Decimal> sold = Amount(r, kVlTotVend);
  const std::optional<Decimal> before = Amount(r, kVlRecAcum), month = Amount(r, kVlTotRec);
  if (sold && sold->units > 0 && before && month) {
    const std::optional<Decimal> received = Plus(*before, *month);
    if (received) check.Near(r, kF200, kPercRecReceb, Percentage(*received, *sold), "P5");
  }
}

void CheckF205(Checker& check, const FiledRecord& r) {
  using namespace f205;
  check.Sum(r, kF205, kAcum, r, kAcumAnt, kPerEsc, "V1");
  check.Credit(r, kF205, kCredPisAcum, kBc, kAliqPis, "V2");
  check.Credit(r, kF205, kCredCofinsAcum, kBc, kAliqCofins, "V3");
  check.Difference(r, kF205, kBc, kAcum, kExc, 0, "P1");
  check.Difference(r, kF205, kPisDescFut, kCredPisAcum, kPisDescAnt, kPisDesc, "P2");
  check.Difference(r, kF205, kCofinsDescFut, kCredCofinsAcum, kCofinsDescAnt, kCofinsDesc, "P3");
}

void CheckF210(Checker& check, const FiledRecord& r, const std::string& ind_oper) {
  using namespace f210;
  check.Credit(r, kF210, kCredPisUtil, kBcCred, kAliqPis, "V4");
  check.Credit(r, kF210, kCredCofinsUtil, kBcCred, kAliqCofins, "V5");
  check.Difference(r, kF210, kCusOrcAju, kCusOrc, kExc, 0, "P4");
  // A budgeted cost belongs to a unit under construction. The warning stands on the F210's line
  // and shows its F200's IND_OPER, the field that makes it misplaced.
  if (!ind_oper.empty() && ind_oper != "03" && ind_oper != "04") {
    FiledRecord shown{.line = r.line, .fields = {Field(r, 1), ind_oper}};
    check.Warn(shown, kF200, f200::kIndOper, "03 ou 04", "P6");
  }
}

// A unit's F205 may come before or after its F210s; the warnings follow the file.
void SortByLine(std::vector<CheckWarning>& warnings) {
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const CheckWarning& a, const CheckWarning& b) { return a.line < b.line; });
}

}  // namespace

std::vector<CheckWarning> CheckReturn(const std::string& file, const FiledRecord& record_0000,
                                      const std::vector<FiledUnitMonth>& units) {
  std::vector<CheckWarning> warnings;
  Checker check(file, warnings);
  if (Field(record_0000, f0000::kTipoEscrit) == "1" &&
      Field(record_0000, f0000::kNumRecAnterior).empty()) {
    check.Warn(record_0000, k0000, f0000::kNumRecAnterior, "o recibo da escrituração retificada",
               "V7");
  }
  for (const FiledUnitMonth& unit : units) {
    CheckF200(check, unit.f200);
    if (unit.f205) CheckF205(check, *unit.f205);
    const std::string& ind_oper = Field(unit.f200, f200::kIndOper);
    for (const FiledRecord& f210 : unit.f210) CheckF210(check, f210, ind_oper);
  }
  SortByLine(warnings);
  return warnings;
}

std::vector<CheckWarning> CheckCarryOver(const std::vector<FiledUnitMonth>& previous,
                                         const std::vector<FiledUnitMonth>& current) {
  std::map<std::string_view, const FiledUnitMonth*> before;
  for (const FiledUnitMonth& unit : previous) before[unit.unit_key] = &unit;
  std::vector<CheckWarning> warnings;
  for (const FiledUnitMonth& unit : current) {
    const auto found = before.find(unit.unit_key);
    if (found == before.end()) continue;
    const FiledUnitMonth& last = *found->second;
    if (last.year * 12 + last.month + 1 != unit.year * 12 + unit.month) continue;
    Checker check(unit.file, warnings);
    check.Sum(unit.f200, kF200, f200::kVlRecAcum, last.f200, f200::kVlRecAcum, f200::kVlTotRec,
              "M2");
    if (unit.f205 && last.f205) {
      const FiledRecord& now = *unit.f205;
      const FiledRecord& then = *last.f205;
      check.Exact(now, kF205, f205::kAcumAnt, Amount(then, f205::kAcum), "M1");
      check.Sum(now, kF205, f205::kPisDescAnt, then, f205::kPisDescAnt, f205::kPisDesc, "M3");
      check.Sum(now, kF205, f205::kCofinsDescAnt, then, f205::kCofinsDescAnt, f205::kCofinsDesc,
                "M4");
    }
  }
  return warnings;
}

std::string FormatWarning(const CheckWarning& warning) {
  return "krw: aviso: " + warning.file + ", linha " + std::to_string(warning.line) + ", " +
         warning.record + " campo " + warning.field + ": " +
         (warning.found.empty() ? std::string("vazio") : warning.found) + "; esperado " +
         warning.expected + " (regra " + warning.rule + ")";
}

}  // namespace krw::import
