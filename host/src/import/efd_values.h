#pragma once

// The values of a return's fields: a number's text checked and given a decimal point, a date
// `ddmmaaaa` checked as a calendar day and written 'aaaa-mm-dd', a CST read as an integer; the
// exact sums of amounts; the months of the book. Every check of a field's form is here, so that
// the mapping reads values already known to be good.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/efd_layout.h"

namespace krw::import {

class EfdReader;

// The number text of a field: `digits[,digits]`, no sign, no blank. Writes the text with a
// decimal point to `out`; false when the field is not such a number.
bool ParseAmount(std::string_view field, std::string& out);
// Whether the field is such a number.
bool IsAmount(std::string_view field);
// `ddmmaaaa`, a real calendar day. Writes 'aaaa-mm-dd' to `out`.
bool ParseDate(std::string_view field, std::string& out);

// Exactly fourteen ASCII digits, as a CNPJ is filed.
bool Is14Digits(std::string_view text);
// The ASCII digits of `text`, punctuation dropped ("12.345.678/0001-99" gives 14 digits).
std::string DigitsOf(std::string_view text);

// 'aaaa-mm-dd' as the number aaaammdd, and back.
std::int32_t DateNumber(std::string_view iso);
std::string DateText(std::int32_t number);
// 'aaaa-mm-01' of the month before / after the one of 'aaaa-mm-dd'.
std::string MonthBefore(const std::string& date);
std::string MonthAfter(const std::string& date);

// The parsed values of the reader's current record, by field number: an amount or a number with
// a point, a date 'aaaa-mm-dd', a CST as an integer. Texts stay in the reader until they are
// decoded.
class RecordValues {
 public:
  // Checks the field count and every number, CST and date of the current record against
  // `layout`; raises the reader's one-line error naming the field that does not parse (a
  // negative amount names its sign, an amount too wide for NUMERIC(15,2) its digits).
  void Read(const EfdReader& reader, const RecordLayout& layout);

  bool Null(std::size_t number) const { return null_[number] != 0; }
  const std::string& Value(std::size_t number) const { return values_[number]; }
  std::int64_t Integer(std::size_t number) const { return integers_[number]; }

  // "'SHOWN' message" for field `number` of the current record, decoded as the file is.
  [[noreturn]] static void Fail(const EfdReader& reader, const RecordLayout& layout,
                                std::size_t number, std::string_view raw, const char* message);

 private:
  [[noreturn]] static void FailAmount(const EfdReader& reader, const RecordLayout& layout,
                                      std::size_t number, std::string_view raw);

  std::vector<std::string> values_;
  std::vector<char> null_;
  std::vector<std::int64_t> integers_;
};

// An exact sum of amounts written `digits[.digits]`, to the billionth.
class DecimalSum {
 public:
  void Add(std::string_view amount);
  // The sum as 'digits.dd', half away from zero, for a NUMERIC column.
  std::string Decimal() const;
  // pt_BR "#,##0.00", half away from zero.
  std::string Format() const;

 private:
  std::pair<std::uint64_t, std::uint64_t> Cents() const;

  std::uint64_t whole_ = 0;
  std::uint64_t nanos_ = 0;
};

}  // namespace krw::import
