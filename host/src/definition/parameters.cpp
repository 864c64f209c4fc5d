// The parameter intake: what a person typed, checked against the definition's declarations
// before the statement library reads it.

#include "krw/host/parameters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "krw/util.h"
#include "text/utf8.h"

namespace krw {
namespace {

// Turns the name and value pairs a person gave into one value per declared parameter, or throws a
// ParameterError that says what to correct. TakeParameters matches names, fills in defaults, has
// CheckValue test each value by its kind, and compares the months of period parameters last.
// ParameterValueProblem runs the same CheckValue on a single value but returns the message as
// text, so both entry points accept the same values. The failures found here end in Refuse, except
// an unknown name, which TakeParameters reports itself because there is no declaration to cite.
constexpr std::array<std::pair<ParameterKind, const char*>, 5> kKindNames = {{
    {ParameterKind::kDate, "data"},
    {ParameterKind::kCodes, "codigos"},
    {ParameterKind::kNumbers, "numeros"},
    {ParameterKind::kTexts, "textos"},
    {ParameterKind::kOptions, "opcoes"},
}};

// A value as a message shows it: quoted, cut after 60 characters.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  // A length in bytes, ready for substr. The ellipsis below is added only when something was cut,
  // so a text that fits is shown whole between its quotes.
  const std::size_t shown = text::Utf8PrefixBytes(text, kShown);
  std::string out = "'" + std::string(text.substr(0, shown));
  if (shown < text.size()) out += "…";
  out += '\'';
  return out;
}

// Refuse puts this text and ": " before its reason, and ParameterValueProblem rebuilds the same
// prefix to strip it. Change the form in both places or the name will stay in the stripped
// message.
std::string Named(const UserParameter& parameter) {
  std::string text = "parâmetro " + parameter.name;
  if (!parameter.caption.empty()) text += " (" + parameter.caption + ")";
  return text;
}

[[noreturn]] void Refuse(const UserParameter& parameter, const std::string& reason) {
  throw ParameterError(parameter.name, Named(parameter) + ": " + reason);
}

// Edit distance, for suggesting the declared name a person meant.
std::size_t Distance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: row[j] holds the distance from the part of `a` read so
  // far to the first j bytes of `b`. For "mes" and "mse" the rows go 0 1 2 3, 1 0 1 2, 2 1 1 1, 3
  // 2 1 2, so the result is 2: a swap of neighbours costs two edits. It counts bytes, so an
  // accented letter can weigh more than one.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left, saved before row[0] is overwritten; `up` does the same for
    // each later cell.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, 'A' (65) to 'a' (97). The bytes of accented letters must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// False for an empty text, so a caller that permits an empty bound has to test for it first, as
// CheckFilter does.
bool AllAsciiDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops spaces and control bytes, codes 0 to 32, at both ends. The cast matters where char is
// signed: without it the bytes of a UTF-8 letter would be negative and be trimmed too. The result
// points into the caller's text.
std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// An interval filter's text, checked as the statement will use it: the interval filter's own
// rules (through the filter itself, so that the two never disagree), the digits of a numbers
// filter, and the limits on its length.
void CheckFilter(const UserParameter& parameter, std::string_view value) {
  const std::string_view text = TrimmedView(value);
  if (text.empty()) return;  // no restriction
  std::size_t items = 0;
  std::size_t ranges = 0;
  std::size_t start = 0;
  // The `<=` lets the last piece be read even when it is empty; `end + 1` then passes the size and
  // stops the loop. Empty pieces are not counted: "1-5;;8" gives two items and one range.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = TrimmedView(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    ++items;
    const std::size_t dash = item.find('-');
    if (dash != std::string_view::npos) ++ranges;
    if (parameter.kind != ParameterKind::kNumbers) continue;
    const auto check = [&](std::string_view bound) {
      // An empty bound passes, so "10-" and "-20" get through this digit check. Only the first
      // dash splits, so "1-2-3" fails on its second bound, "2-3".
      if (!bound.empty() && !AllAsciiDigits(bound)) {
        Refuse(parameter, Quoted(bound) + " não é um número (só algarismos)");
      }
    };
    if (dash == std::string_view::npos) {
      check(item);
    } else {
      check(TrimmedView(item.substr(0, dash)));
      check(TrimmedView(item.substr(dash + 1)));
    }
  }
  if (ranges > kMaxFilterRanges) {
    Refuse(parameter, "filtro com " + std::to_string(ranges) + " faixas; o máximo é " +
                          std::to_string(kMaxFilterRanges));
  }
  if (items > kMaxFilterItems) {
    Refuse(parameter, "filtro com " + std::to_string(items) + " itens; o máximo é " +
                          std::to_string(kMaxFilterItems));
  }
  // Only codes are filtered as integers. Numbers go as strings, which is why their digits are
  // checked in the loop above.
  const TkpqTypeInclusionExV type = parameter.kind == ParameterKind::kCodes
                                        ? TkpqTypeInclusionExV::tieInteger
                                        : TkpqTypeInclusionExV::tieString;
  // Built only to see whether it throws; the result is dropped. An Exception becomes a refusal
  // that names the parameter.
  try {
    FilterInterval({parameter.name}, text, {type}, true, 1);
  } catch (const Exception& e) {
    // "Filtro inválido para NAME: why" names the parameter already; say it once.
    std::string why = e.what();
    const std::string prefix = "Filtro inválido para " + parameter.name + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    Refuse(parameter, "filtro inválido: " + why);
  }
}

void CheckOptions(const UserParameter& parameter, std::string_view value) {
  // Empty pieces are skipped, so an empty value selects nothing and passes. The others must equal
  // a declared option exactly, including case.
  for (const std::string& piece : StrToStrArray(value, ";")) {
    if (piece.empty()) continue;
    const bool declared = std::any_of(parameter.options.begin(), parameter.options.end(),
                                      [&](const auto& option) { return option.first == piece; });
    if (declared) continue;
    std::string allowed;
    for (std::size_t i = 0; i < parameter.options.size(); ++i) {
      // The last option is joined with " ou ": A, B and C read "A, B ou C", and a single option
      // stands alone.
      if (i > 0) allowed += i + 1 == parameter.options.size() ? " ou " : ", ";
      allowed += parameter.options[i].first;
    }
    Refuse(parameter,
           Quoted(piece) + " não é uma opção (as opções são " + allowed + ", separadas por ';')");
  }
}

TDateTime CheckDate(const UserParameter& parameter, const std::string& value,
                    const FormatSettings& locale) {
  try {
    return StrToDateTime(value, locale);
  } catch (const EConvertError&) {
    const char* form =
        locale.date_order == FormatSettings::DateOrder::kDayMonthYear ? "dd/mm/aaaa" : "mm/dd/aaaa";
    std::string form_text = form;
    // The hint shows the separator the locale uses: with '-' it reads "dd-mm-aaaa".
    std::replace(form_text.begin(), form_text.end(), '/', locale.date_separator);
    Refuse(parameter, Quoted(value) + " não é uma data válida (" + form_text + ")");
  }
}

std::string MonthText(TDateTime value, const FormatSettings& locale) {
  return FormatDateTime("mm/yyyy", value, locale);
}

// Checks a value as its kind reads it; raises ParameterError naming the parameter. A date's
// value, for the period's order.
std::optional<TDateTime> CheckValue(const UserParameter& parameter, const std::string& value,
                                    const FormatSettings& locale) {
  // There is no default branch, so a new kind needs its own case here; without one its values
  // would pass unchecked.
  switch (parameter.kind) {
    case ParameterKind::kDate:
      return CheckDate(parameter, value, locale);
    case ParameterKind::kCodes:
    case ParameterKind::kNumbers:
    case ParameterKind::kTexts:
      CheckFilter(parameter, value);
      break;
    case ParameterKind::kOptions:
      CheckOptions(parameter, value);
      break;
  }
  return std::nullopt;
}

}  // namespace

ParameterError::~ParameterError() = default;

const char* ParameterKindName(ParameterKind kind) noexcept {
  for (const auto& [each, name] : kKindNames) {
    if (each == kind) return name;
  }
  return "";
}

std::optional<ParameterKind> ParameterKindNamed(std::string_view word) noexcept {
  for (const auto& [kind, name] : kKindNames) {
    if (word == name) return kind;
  }
  return std::nullopt;
}

std::string CloseParameterName(const std::vector<UserParameter>& declared, std::string_view name) {
  std::string best;
  // Only names at distance 0 to 2 are suggested. The strict comparison below keeps the first
  // declared of equally close names, and an empty result means nothing is close. A name that
  // differs only in ASCII case wins at once, whatever was found before it.
  std::size_t best_distance = 3;
  for (const UserParameter& parameter : declared) {
    if (SameIgnoringAsciiCase(parameter.name, name)) return parameter.name;
    const std::size_t distance = Distance(parameter.name, name);
    if (distance < best_distance) {
      best_distance = distance;
      best = parameter.name;
    }
  }
  return best;
}

std::string ParameterValueProblem(const UserParameter& parameter, const std::string& value,
                                  const FormatSettings& locale) {
  try {
    // An empty result means the value is accepted. Only the value itself is checked; the order of
    // a period needs the other parameters and is left to TakeParameters.
    CheckValue(parameter, value, locale);
  } catch (const Exception& e) {
    // Refuse's message without the parameter's name, which the caller says its own way.
    const std::string named = Named(parameter) + ": ";
    const std::string message = e.what();
    return message.compare(0, named.size(), named) == 0 ? message.substr(named.size()) : message;
  }
  return {};
}

std::vector<GivenParameter> TakeParameters(const std::vector<UserParameter>& declared,
                                           const std::vector<GivenParameter>& given,
                                           const FormatSettings& locale) {
  // Parallel to `declared`; null marks a parameter not given yet. The pointers lead into `given`
  // or to a declared default, both of which outlive this function's use of them.
  std::vector<const std::string*> values(declared.size(), nullptr);
  for (const GivenParameter& parameter : given) {
    const auto found = std::find_if(declared.begin(), declared.end(), [&](const UserParameter& d) {
      return d.name == parameter.name;
    });
    if (found == declared.end()) {
      std::string message = "parâmetro desconhecido " + Quoted(parameter.name);
      const std::string close = CloseParameterName(declared, parameter.name);
      if (!close.empty()) message += ": você quis dizer " + close + "?";
      message += " (os parâmetros são";
      for (std::size_t i = 0; i < declared.size(); ++i) {
        message += (i == 0 ? " " : ", ") + declared[i].name;
      }
      if (declared.empty()) message += ": nenhum";
      message += ")";
      throw ParameterError("", std::move(message));
    }
    // A name given twice keeps its last value, and only that one is checked.
    values[static_cast<std::size_t>(found - declared.begin())] = &parameter.value;
  }

  std::vector<GivenParameter> taken;
  taken.reserve(declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const UserParameter& parameter = declared[i];
    if (values[i] == nullptr) {
      // A default stands in only when the name was not given at all; an empty value that was given
      // stays as it is. Defaults go through the same checks below.
      if (!parameter.default_value) {
        Refuse(parameter, "obrigatório; informe --param " + parameter.name + "=...");
      }
      values[i] = &*parameter.default_value;
    }
    // The result follows the order of the declarations, not the order in which values were given,
    // so `taken[i]` belongs to `declared[i]`.
    taken.push_back({parameter.name, *values[i]});
  }

  // Each value on its own, then the period's order, so that a bad date is named before a
  // period that cannot be compared.
  std::vector<std::optional<TDateTime>> dates(declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    dates[i] = CheckValue(declared[i], taken[i].value, locale);
  }
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const UserParameter& parameter = declared[i];
    // `dates[i]` is empty for kinds other than dates, so they take no part in the comparison.
    if (parameter.not_before.empty() || !dates[i]) continue;
    for (std::size_t j = 0; j < declared.size(); ++j) {
      if (declared[j].name != parameter.not_before || !dates[j]) continue;
      // Whole months are compared, so 05/03 after 20/03 of the same year passes, while a date in
      // March is refused against a start in April.
      if (StartOfTheMonth(*dates[i]) < StartOfTheMonth(*dates[j])) {
        Refuse(parameter, "o mês " + MonthText(*dates[i], locale) + " vem antes do mês " +
                              MonthText(*dates[j], locale) + " de " + declared[j].name +
                              " (o período termina antes de começar)");
      }
    }
  }
  return taken;
}

}  // namespace krw
