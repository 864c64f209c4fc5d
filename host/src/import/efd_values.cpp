/*
 * Turns the raw text of a record's fields into values that can be bound to database columns, and
 * adds amounts up without floating point. RecordValues::Read walks a record by its layout, puts
 * each filled field through the check for its kind and keeps the result under the field's number;
 * a field that fails ends in Fail, which raises through the reader. DecimalSum takes amounts in
 * the form ParseAmount writes, with a point, and rounds only when the sum is read out.
 */
#include "import/efd_values.h"

#include <cstdio>
#include <cstdlib>

#include "import/efd_reader.h"

namespace krw::import {
namespace {

// NUMERIC(15,2) holds 13 digits before the point.
constexpr std::size_t kAmountWholeDigits = 13;
// A CST is a code of a few digits; a longer one is no CST (and would not fit the column).
constexpr std::int64_t kLargestCst = 999999999;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string MonthText(int year, int month) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-01", year, month);
  return text;
}

}  // namespace

// `out` is overwritten even when the answer is false, so it means something only after true. The
// digit count starts again at the comma, so both sides need a digit: "1234,5" gives "1234.5",
// while "", ",5" and "12," are refused.
bool ParseAmount(std::string_view field, std::string& out) {
  out.assign(field);
  // digits, then optionally one comma and digits.
  std::size_t digits = 0;
  bool comma = false;
  for (char& c : out) {
    if (IsDigit(c)) {
      ++digits;
    } else if (c == ',' && !comma && digits > 0) {
      comma = true;
      digits = 0;
      c = '.';
    } else {
      return false;
    }
  }
  return digits > 0;
}

// Keeps the same grammar as ParseAmount without a copy of the text; a change to one belongs in the
// other too.
bool IsAmount(std::string_view field) {
  std::size_t digits = 0;
  bool comma = false;
  for (const char c : field) {
    if (IsDigit(c)) {
      ++digits;
    } else if (c == ',' && !comma && digits > 0) {
      comma = true;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0;
}

bool ParseDate(std::string_view field, std::string& out) {
  if (field.size() != 8) return false;
  for (const char c : field) {
    if (!IsDigit(c)) return false;
  }
  const int day = (field[0] - '0') * 10 + (field[1] - '0');
  const int month = (field[2] - '0') * 10 + (field[3] - '0');
  int year = 0;
  for (const char c : field.substr(4)) year = year * 10 + (c - '0');
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it indexes kDays below. With the leap rule, 29022024
  // passes and 29022023 does not.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // `out` is touched only once the day is known to exist, so a refused field leaves it as it was.
  out.clear();
  out.append(field.substr(4, 4)).push_back('-');
  out.append(field.substr(2, 2)).push_back('-');
  out.append(field.substr(0, 2));
  return true;
}

bool Is14Digits(std::string_view text) {
  if (text.size() != 14) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (IsDigit(c)) digits.push_back(c);
  }
  return digits;
}

// "2024-03-15" gives 20240315, so the numbers compare in date order. Whatever follows the tenth
// character, such as a time of day, is ignored.
std::int32_t DateNumber(std::string_view iso) {
  std::int32_t number = 0;
  for (const char c : iso.substr(0, 10)) {
    if (IsDigit(c)) number = number * 10 + (c - '0');
  }
  return number;
}

std::string DateText(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(number / 10000),
                static_cast<int>(number / 100 % 100), static_cast<int>(number % 100));
  return text;
}

// The day is not looked at: '2024-01-31' gives month 0, which becomes December of the year before,
// '2023-12-01'.
std::string MonthBefore(const std::string& date) {
  int year = std::atoi(date.substr(0, 4).c_str());
  int month = std::atoi(date.substr(5, 2).c_str()) - 1;
  if (month < 1) {
    month = 12;
    --year;
  }
  return MonthText(year, month);
}

std::string MonthAfter(const std::string& date) {
  int year = std::atoi(date.substr(0, 4).c_str());
  int month = std::atoi(date.substr(5, 2).c_str()) + 1;
  if (month > 12) {
    month = 1;
    ++year;
  }
  return MonthText(year, month);
}

void RecordValues::Read(const EfdReader& reader, const RecordLayout& layout) {
  const std::size_t count = layout.FieldCount();
  if (reader.FieldCount() != count) {
    reader.FailRecord(std::to_string(reader.FieldCount()) + " campos, o leiaute tem " +
                      std::to_string(count));
  }
  // The vectors grow and never shrink, and are indexed by field number, so slots 0 and 1 go
  // unused. A value of an earlier record can remain in a slot; ask Null before Value or Integer.
  if (values_.size() < count + 1) {
    values_.resize(count + 1);
    null_.resize(count + 1);
    integers_.resize(count + 1);
  }
  for (std::size_t number = 2; number <= count; ++number) {
    const FieldKind kind = layout.Spec(number).kind;
    const std::string_view raw = reader.Field(number);
    null_[number] = raw.empty();
    if (raw.empty() || kind == FieldKind::kText) continue;
    std::string& value = values_[number];
    switch (kind) {
      case FieldKind::kNumber:
        // Only the form is checked for this kind; nothing is written to values_.
        if (!IsAmount(raw)) FailAmount(reader, layout, number, raw);
        break;
      case FieldKind::kAmount: {
        if (!ParseAmount(raw, value)) FailAmount(reader, layout, number, raw);
        // Leading zeros do not count towards the width: "0001234.50" has four whole digits. A
        // whole part of zeros alone has no first digit and passes.
        const std::string_view whole = std::string_view(value).substr(0, value.find('.'));
        const std::size_t first = whole.find_first_not_of('0');
        if (first != std::string_view::npos && whole.size() - first > kAmountWholeDigits) {
          Fail(reader, layout, number, raw, "tem mais de 13 dígitos antes da vírgula");
        }
        break;
      }
      case FieldKind::kCst: {
        std::int64_t cst = 0;
        for (const char c : raw) {
          if (!IsDigit(c)) Fail(reader, layout, number, raw, "não é um CST (só dígitos)");
          cst = cst * 10 + (c - '0');
          // Tested after each digit, so `cst` cannot overflow however long the field is.
          if (cst > kLargestCst) Fail(reader, layout, number, raw, "não é um CST (só dígitos)");
        }
        integers_[number] = cst;
        break;
      }
      case FieldKind::kDate:
        if (!ParseDate(raw, value)) {
          Fail(reader, layout, number, raw, "não é uma data no formato ddmmaaaa");
        }
        break;
      case FieldKind::kText:
        break;
    }
  }
}

void RecordValues::FailAmount(const EfdReader& reader, const RecordLayout& layout,
                              std::size_t number, std::string_view raw) {
  // A sign is named: the layout's numbers have none, and "-1,00" is otherwise a number.
  if (raw.size() > 1 && raw[0] == '-' && IsAmount(raw.substr(1))) {
    Fail(reader, layout, number, raw, "é negativo; o leiaute não tem sinal");
  }
  Fail(reader, layout, number, raw, "não é um valor");
}

void RecordValues::Fail(const EfdReader& reader, const RecordLayout& layout, std::size_t number,
                        std::string_view raw, const char* message) {
  std::string shown;
  reader.Decode(raw, shown);
  reader.FailField(layout.Name(number), "'" + shown + "' " + message);
}

// REQUIRES: text as ParseAmount writes it; characters are not checked here. "1234.5" adds 1234 to
// the whole part and 500000000 billionths; digits after the ninth are dropped.
void DecimalSum::Add(std::string_view amount) {
  const std::size_t point = amount.find('.');
  std::uint64_t whole = 0;
  for (const char c : amount.substr(0, point)) {
    whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::uint64_t nanos = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = amount.substr(point + 1);
    std::uint64_t scale = 100000000;
    for (std::size_t i = 0; i < fraction.size() && i < 9; ++i, scale /= 10) {
      nanos += static_cast<std::uint64_t>(fraction[i] - '0') * scale;
    }
  }
  whole_ += whole;
  nanos_ += nanos;
  // Keeps nanos_ below one whole between calls: 0.7 + 0.6 makes 1300000000, which carries 1 and
  // leaves 300000000.
  if (nanos_ >= 1000000000) {
    whole_ += nanos_ / 1000000000;
    nanos_ %= 1000000000;
  }
}

std::string DecimalSum::Decimal() const {
  const auto [whole, cents] = Cents();
  return std::to_string(whole) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

std::string DecimalSum::Format() const {
  const auto [whole, cents] = Cents();
  const std::string digits = std::to_string(whole);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A point goes in wherever a multiple of three digits is still to come: 1234567 becomes
    // 1.234.567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  out.push_back(',');
  out.push_back(static_cast<char>('0' + cents / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
  return out;
}

// Rounds a copy, so reading the sum does not disturb later additions. 1.995 has 99 cents and a
// remainder of 5000000, which rounds to 100 cents and carries to 2.00.
std::pair<std::uint64_t, std::uint64_t> DecimalSum::Cents() const {
  std::uint64_t whole = whole_;
  std::uint64_t cents = nanos_ / 10000000;
  if (nanos_ % 10000000 >= 5000000) ++cents;
  if (cents == 100) {
    ++whole;
    cents = 0;
  }
  return {whole, cents};
}

}  // namespace krw::import
