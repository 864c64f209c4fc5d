// The host's text and SQL utilities: interval filters, SQL literals, text arrays, padding.

#include "krw/util.h"

#include "text/ascii.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace krw {
namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// An integer of the interval syntax: ASCII digits only (no sign, no blanks) whose value fits
// in a signed 64-bit integer.
bool IsInteger64(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Column names come from the caller's code, never from the interval text; still, anything but a
// plain (optionally qualified) identifier is refused so that no text can widen the condition.
bool IsColumnName(std::string_view name) {
  if (name.empty()) return false;
  bool at_start = true;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    if (!letter && !(digit && !at_start)) return false;
    at_start = false;
  }
  return !at_start;
}

std::string InvalidFilterPrefix(std::string_view column) {
  std::string message = "Filtro inválido para ";
  message += column;
  message += ": ";
  return message;
}

[[noreturn]] void ThrowFilterError(std::string_view column, std::string_view quoted,
                                   std::string_view reason) {
  std::string message = InvalidFilterPrefix(column);
  message += '\'';
  message += quoted;
  message += "' ";
  message += reason;
  throw Exception(std::move(message));
}

// One column's condition, " AND (" ... ")", appended to `out`.
void AppendColumnCondition(std::string& out, std::string_view column, std::string_view text,
                           TkpqTypeInclusionExV type) {
  if (!IsColumnName(column)) {
    throw Exception("Filtro inválido: nome de coluna '" + std::string(column) + "' inválido");
  }
  const bool integer = type == TkpqTypeInclusionExV::tieInteger;
  // Every value goes through here: an integer is checked and written as typed, anything else
  // becomes a quoted literal.
  auto append_literal = [&](std::string& to, std::string_view value) {
    if (integer) {
      if (!IsInteger64(value)) ThrowFilterError(column, value, "não é um número inteiro");
      to += value;
    } else {
      AppendQuoted(to, value);
    }
  };

  std::string singles;
  std::string ranges;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text::TrimView(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    any = true;
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!singles.empty()) singles += ", ";
      append_literal(singles, item);
      continue;
    }
    const std::string_view low = text::TrimView(item.substr(0, dash));
    const std::string_view high = text::TrimView(item.substr(dash + 1));
    if (low.empty() || high.empty()) {
      std::string message = InvalidFilterPrefix(column);
      message += "intervalo '";
      message += item;
      message += "' incompleto";
      throw Exception(std::move(message));
    }
    if (!ranges.empty()) ranges += " OR ";
    ranges += column;
    ranges += " BETWEEN ";
    append_literal(ranges, low);
    ranges += " AND ";
    append_literal(ranges, high);
  }
  if (!any) ThrowFilterError(column, text, "não contém nenhum valor");

  out += " AND (";
  if (!singles.empty()) {
    out += column;
    out += " IN (";
    out += singles;
    out += ')';
    if (!ranges.empty()) out += " OR ";
  }
  out += ranges;
  out += ')';
}

void AppendPadded(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  for (auto i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

}  // namespace

std::string FilterInterval(const TkStringArray& columns, std::string_view text,
                           const std::vector<TkpqTypeInclusionExV>& types,
                           [[maybe_unused]] bool and_connective, [[maybe_unused]] int mode) {
  if (columns.size() != types.size()) {
    throw Exception("Filtro inválido: " + std::to_string(columns.size()) + " coluna(s) e " +
                    std::to_string(types.size()) + " tipo(s)");
  }
  std::string condition;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    AppendColumnCondition(condition, columns[i], text, types[i]);
  }
  return condition;
}

std::string ValorParaSQL(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::kNull:
      return "NULL";
    case Variant::Type::kInteger:
      return std::to_string(value.AsInteger());
    case Variant::Type::kFloat: {
      const double number = value.AsFloat();
      if (!std::isfinite(number)) {
        throw Exception("valor sem literal SQL: " + FloatToStr(number, EnUsSettings()));
      }
      // The general float text with "." as decimal separator; its exponent form ("1E20") is a
      // valid SQL numeric literal too.
      return FloatToStr(number, EnUsSettings());
    }
    case Variant::Type::kDateTime: {
      // Decoded to the nearest millisecond, never further: 23:59:59.999 stays on its day.
      const DateParts parts = DecodeDateTime(value.AsFloat());
      std::string literal;
      literal.reserve(25);
      literal += '\'';
      AppendPadded(literal, parts.year, 4);
      literal += '-';
      AppendPadded(literal, parts.month, 2);
      literal += '-';
      AppendPadded(literal, parts.day, 2);
      if (parts.hour != 0 || parts.minute != 0 || parts.second != 0 || parts.millisecond != 0) {
        literal += ' ';
        AppendPadded(literal, parts.hour, 2);
        literal += ':';
        AppendPadded(literal, parts.minute, 2);
        literal += ':';
        AppendPadded(literal, parts.second, 2);
        literal += '.';
        AppendPadded(literal, parts.millisecond, 3);
      }
      literal += '\'';
      return literal;
    }
    case Variant::Type::kText: {
      std::string literal;
      AppendQuoted(literal, value.AsText());
      return literal;
    }
  }
  return "NULL";
}

std::string PreencherEsquerda(std::string_view text, int width, std::string_view fill) {
  std::string result(text);
  if (fill.empty() || width <= 0) return result;
  const auto target = static_cast<std::size_t>(width);
  const std::size_t fill_count = CodePointCount(fill);
  std::size_t count = CodePointCount(text);
  if (count >= target) return result;
  // A fill of several characters is prepended whole; the result may then pass the width.
  std::string prefix;
  while (count < target) {
    prefix += fill;
    count += fill_count;
  }
  return prefix + result;
}

TkStringArray StrToStrArray(std::string_view text, std::string_view separator) {
  TkStringArray pieces;
  if (text::TrimView(text).empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text::TrimView(text));
    return pieces;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text::TrimView(text.substr(start)));
      return pieces;
    }
    pieces.emplace_back(text::TrimView(text.substr(start, end - start)));
    start = end + separator.size();
  }
}

bool InStrArray(std::string_view text, const TkStringArray& array) noexcept {
  for (const std::string& element : array) {
    if (element == text) return true;
  }
  return false;
}

}  // namespace krw
