// Date-times: encoding, decoding, months, text to date-time and date-time to text.
//
// A TDateTime counts days from 1899-12-30 at midnight. As on the platform, a negative value keeps
// the time of day as the absolute value of its fraction: -1.25 is 1899-12-29 at 06:00.

#include <cmath>
#include <cstdint>

#include "krw/platform.h"
#include "text/ascii.h"

namespace krw {
namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
// Day 0 (1899-12-30) counted from 1970-01-01.
constexpr int64_t kEpochOffsetDays = 25569;
// Day numbers of 0001-01-01 and 9999-12-31: decoding clamps to them so that nothing overflows.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

bool ValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

double TimeFraction(int hour, int minute, int second, int millisecond) {
  const int64_t ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
}

// A day number and a time of day as one value, the fraction taken away for negative days.
TDateTime Compose(TDateTime date, double time) {
  return date >= 0 ? date + time : date - time;
}

// The day number and the millisecond of the day, rounded to the nearest millisecond.
void SplitDateTime(TDateTime value, int64_t& day, int64_t& millisecond_of_day) {
  if (!std::isfinite(value)) value = 0;
  if (value < kFirstDay) value = kFirstDay;
  if (value > kLastDay + 1) value = kLastDay + 1;
  const double whole = std::trunc(value);
  day = static_cast<int64_t>(whole);
  millisecond_of_day = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  if (millisecond_of_day >= kMillisecondsPerDay) {
    millisecond_of_day -= kMillisecondsPerDay;
    ++day;
  }
}

[[noreturn]] void ThrowNotADate(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 26);
  message += '\'';
  message += text;
  message += "' não é uma data válida";
  throw EConvertError(std::move(message));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `min_digits` to `max_digits` ASCII digits at `pos`; false when fewer are there.
bool ReadNumber(std::string_view text, std::size_t& pos, int min_digits, int max_digits,
                int& value) {
  value = 0;
  int count = 0;
  while (count < max_digits && pos < text.size() && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= min_digits;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

void AppendNumber(std::string& out, int value, int width) {
  char digits[12];
  int length = 0;
  auto rest = static_cast<unsigned>(value < 0 ? -value : value);
  do {
    digits[length++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (int i = length; i < width; ++i) out += '0';
  while (length > 0) out += digits[--length];
}

std::string_view ShortDateMask(const FormatSettings& settings) {
  return settings.date_order == FormatSettings::DateOrder::kMonthDayYear ? "m/d/yyyy"
                                                                         : "dd/mm/yyyy";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding and decoding

bool IsLeapYear(int year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept {
  if (!ValidDate(year, month, day)) return false;
  out = static_cast<double>(DaysFromCivil(year, month, day) + kEpochOffsetDays);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value)) {
    throw EConvertError("argumento inválido para codificar a data " + std::to_string(year) + "-" +
                        std::to_string(month) + "-" + std::to_string(day));
  }
  return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    throw EConvertError("argumento inválido para codificar a hora " + std::to_string(hour) + ":" +
                        std::to_string(minute) + ":" + std::to_string(second) + "." +
                        std::to_string(millisecond));
  }
  return TimeFraction(hour, minute, second, millisecond);
}

DateParts DecodeDateTime(TDateTime value) noexcept {
  int64_t day = 0;
  int64_t ms = 0;
  SplitDateTime(value, day, ms);
  DateParts parts{};
  CivilFromDays(day - kEpochOffsetDays, parts.year, parts.month, parts.day);
  parts.millisecond = static_cast<int>(ms % 1000);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.hour = static_cast<int>(ms / 3600000);
  return parts;
}

TDateTime StartOfTheMonth(TDateTime value) noexcept {
  const DateParts parts = DecodeDateTime(value);
  TDateTime start = 0;
  TryEncodeDate(parts.year, parts.month, 1, start);
  return start;
}

TDateTime EndOfTheMonth(TDateTime value) noexcept {
  const DateParts parts = DecodeDateTime(value);
  TDateTime last_day = 0;
  TryEncodeDate(parts.year, parts.month, DaysInMonth(parts.year, parts.month), last_day);
  return Compose(last_day, TimeFraction(23, 59, 59, 999));
}

// ---------------------------------------------------------------------------------------------
// Text to date-time

TDateTime StrToDateTime(std::string_view text) {
  return StrToDateTime(text, CurrentFormatSettings());
}

TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings) {
  std::size_t pos = 0;
  int first = 0;
  int second_field = 0;
  int year = 0;
  const char separator = settings.date_separator;
  if (!ReadNumber(text, pos, 1, 2, first) || !Expect(text, pos, separator) ||
      !ReadNumber(text, pos, 1, 2, second_field) || !Expect(text, pos, separator) ||
      !ReadNumber(text, pos, 4, 4, year)) {
    ThrowNotADate(text);
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (pos < text.size()) {
    if (!Expect(text, pos, ' ') || !ReadNumber(text, pos, 2, 2, hour) || !Expect(text, pos, ':') ||
        !ReadNumber(text, pos, 2, 2, minute)) {
      ThrowNotADate(text);
    }
    if (pos < text.size() && (!Expect(text, pos, ':') || !ReadNumber(text, pos, 2, 2, second))) {
      ThrowNotADate(text);
    }
    if (pos != text.size() || hour > 23 || minute > 59 || second > 59) ThrowNotADate(text);
  }
  const bool month_first = settings.date_order == FormatSettings::DateOrder::kMonthDayYear;
  const int day = month_first ? second_field : first;
  const int month = month_first ? first : second_field;
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) ThrowNotADate(text);
  return Compose(date, TimeFraction(hour, minute, second, 0));
}

// ---------------------------------------------------------------------------------------------
// Date-time to text

std::string FormatDateTime(std::string_view mask, TDateTime value) {
  return FormatDateTime(mask, value, CurrentFormatSettings());
}

std::string FormatDateTime(std::string_view mask, TDateTime value, const FormatSettings& settings) {
  const DateParts parts = DecodeDateTime(value);
  std::string out;
  out.reserve(mask.size() + 8);
  // The last letter seen: "m" right after an hour (blanks, separators and literals between them
  // allowed) means minutes.
  char last_letter = 0;
  std::size_t i = 0;
  while (i < mask.size()) {
    const char c = mask[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = mask.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? mask.size() : close;
      out.append(mask.substr(i + 1, end - i - 1));
      i = end == mask.size() ? end : end + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < mask.size() && mask[i + run] == c) ++run;
    char token = text::UpperAscii(c);
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && last_letter == 'H') token = 'N';
      last_letter = token;
    }
    // Day, month, hour, minute and second take one or two letters; a longer run is read again
    // from the third letter on.
    const std::size_t pair = run < 2 ? run : 2;
    const int width = static_cast<int>(pair);
    switch (token) {
      case 'Y':
        if (run <= 2) {
          AppendNumber(out, parts.year % 100, 2);
        } else {
          AppendNumber(out, parts.year, 4);
        }
        i += run;
        break;
      case 'M':
        AppendNumber(out, parts.month, width);
        i += pair;
        break;
      case 'D':
        AppendNumber(out, parts.day, width);
        i += pair;
        break;
      case 'H':
        AppendNumber(out, parts.hour, width);
        i += pair;
        break;
      case 'N':
        AppendNumber(out, parts.minute, width);
        i += pair;
        break;
      case 'S':
        AppendNumber(out, parts.second, width);
        i += pair;
        break;
      case 'Z':
        if (run == 1) {
          AppendNumber(out, parts.millisecond, 1);
          i += 1;
        } else {
          AppendNumber(out, parts.millisecond, 3);
          i += run < 3 ? run : 3;
        }
        break;
      case '/':
        out += settings.date_separator;
        i += 1;
        break;
      default:
        out += c;
        i += 1;
        break;
    }
  }
  return out;
}

std::string DateToStr(TDateTime value) {
  return DateToStr(value, CurrentFormatSettings());
}

std::string DateToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime(ShortDateMask(settings), value, settings);
}

std::string DateTimeToStr(TDateTime value) {
  return DateTimeToStr(value, CurrentFormatSettings());
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& settings) {
  int64_t day = 0;
  int64_t ms = 0;
  SplitDateTime(value, day, ms);
  std::string text = FormatDateTime(ShortDateMask(settings), value, settings);
  if (ms != 0) text += FormatDateTime(" hh:nn:ss", value, settings);
  return text;
}

}  // namespace krw
