// Numbers to text: masks such as "#,##0.00" and the general float text.
//
// Every rule starts from the value's first 15 significant decimal digits, correctly rounded
// (what printf's "%.14e" gives), and rounds further on that digit string, never on the binary
// value: 1.005 is 1.00499999999999989... in binary but 1.00500000000000 in 15 digits, so it
// prints "1,01".

#include <charconv>
#include <cmath>
#include <cstring>

#include "krw/platform.h"

namespace krw {
namespace {

constexpr int kSignificantDigits = 15;

// |value| == 0.d[0]d[1]...d[14] * 10^(exponent + 1), i.e. d[0] stands at 10^exponent.
struct SignificantDigits {
  char digits[kSignificantDigits];
  int exponent;
  bool negative;
};

// For finite values only.
SignificantDigits ToSignificantDigits(double value) {
  SignificantDigits result{};
  char text[40];
  // to_chars rounds correctly and, unlike printf, never looks at the C locale.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value,
                                          std::chars_format::scientific, kSignificantDigits - 1);
  (void)error;  // 40 characters always suffice for 15 digits and an exponent.
  const char* p = text;
  result.negative = *p == '-';
  if (result.negative) ++p;
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9' && count < kSignificantDigits) result.digits[count++] = *p;
  }
  while (count < kSignificantDigits) result.digits[count++] = '0';
  int exponent = 0;
  bool negative_exponent = false;
  if (p < end) ++p;  // 'e'
  if (p < end && (*p == '-' || *p == '+')) negative_exponent = *p++ == '-';
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  result.exponent = negative_exponent ? -exponent : exponent;
  return result;
}

// How a mask lays a number out.
struct FixedLayout {
  int min_integer_digits;  // "0" before the decimal point
  int min_decimals;        // "0" after it
  int max_decimals;        // "0" and "#" after it
  bool grouping;           // "," before it
};

constexpr FixedLayout kAmountLayout{1, 2, 2, true};

// The largest integer part of a double has 309 digits.
constexpr int kMaxIntegerDigits = 309;

std::size_t FixedCapacity(const FixedLayout& layout) {
  const int integer_digits =
      (layout.min_integer_digits > kMaxIntegerDigits ? layout.min_integer_digits
                                                     : kMaxIntegerDigits) +
      1;
  return static_cast<std::size_t>(1 + integer_digits + integer_digits / 3 + 1 +
                                  layout.max_decimals + 8);
}

std::size_t WriteSpecial(char* out, double value) {
  const char* text = std::isnan(value) ? "NAN" : value < 0 ? "-INF" : "INF";
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return length;
}

// Writes `value` laid out by `layout` into `out`, which holds FixedCapacity(layout) characters;
// returns the length written. Rounds half away from zero on the 15-digit string.
std::size_t WriteFixed(char* out, double value, const FixedLayout& layout,
                       const FormatSettings& settings) {
  if (!std::isfinite(value)) return WriteSpecial(out, value);
  const SignificantDigits source = ToSignificantDigits(value);

  // The rounded digits: `kept` digits, kept[0] standing at 10^top.
  char kept[kSignificantDigits + 1];
  int kept_count = 0;
  int top = source.exponent;
  const int keep = source.exponent + layout.max_decimals + 1;
  if (keep <= 0) {
    // Every digit lies beyond the last decimal; only the first one can round up into it.
    if (keep == 0 && source.digits[0] >= '5') {
      kept[0] = '1';
      kept_count = 1;
      top = -layout.max_decimals;
    }
  } else if (keep >= kSignificantDigits) {
    std::memcpy(kept, source.digits, kSignificantDigits);
    kept_count = kSignificantDigits;
  } else {
    std::memcpy(kept, source.digits, static_cast<std::size_t>(keep));
    kept_count = keep;
    if (source.digits[keep] >= '5') {
      int i = keep - 1;
      while (i >= 0 && kept[i] == '9') kept[i--] = '0';
      if (i >= 0) {
        ++kept[i];
      } else {
        // 99.995 -> 100.00: one more digit in front.
        std::memmove(kept + 1, kept, static_cast<std::size_t>(kept_count));
        kept[0] = '1';
        ++kept_count;
        ++top;
      }
    }
  }
  bool zero = true;
  for (int i = 0; i < kept_count; ++i) zero = zero && kept[i] == '0';
  auto digit_at = [&](int power) {
    const int index = top - power;
    return index >= 0 && index < kept_count ? kept[index] : '0';
  };

  char* p = out;
  if (source.negative && !zero) *p++ = '-';
  int integer_digits = top >= 0 ? top + 1 : 0;
  if (integer_digits < layout.min_integer_digits) integer_digits = layout.min_integer_digits;
  for (int power = integer_digits - 1; power >= 0; --power) {
    *p++ = digit_at(power);
    if (layout.grouping && power > 0 && power % 3 == 0) *p++ = settings.thousand_separator;
  }
  int decimals = layout.max_decimals;
  while (decimals > layout.min_decimals && digit_at(-decimals) == '0') --decimals;
  if (decimals > 0) {
    *p++ = settings.decimal_separator;
    for (int power = -1; power >= -decimals; --power) *p++ = digit_at(power);
  }
  return static_cast<std::size_t>(p - out);
}

// A mask split into its literal text around the digit placeholders and their layout. Sections
// (";") and exponents are not supported: the text from an unquoted ";" on is ignored.
struct ParsedMask {
  std::string prefix;
  std::string suffix;
  FixedLayout layout{0, 0, 0, false};
  bool has_number = false;
};

bool IsPlaceholder(char c) {
  return c == '0' || c == '#' || c == '.' || c == ',';
}

ParsedMask ParseMask(std::string_view mask) {
  ParsedMask parsed;
  bool after_point = false;
  int decimals_seen = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (c == ';') break;
    if (c == '"' || c == '\'') {
      const std::size_t close = mask.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? mask.size() : close;
      (parsed.has_number ? parsed.suffix : parsed.prefix).append(mask.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (!IsPlaceholder(c)) {
      (parsed.has_number ? parsed.suffix : parsed.prefix) += c;
      continue;
    }
    // Placeholders after literal text that followed the number start no second number.
    if (!parsed.suffix.empty()) continue;
    parsed.has_number = true;
    FixedLayout& layout = parsed.layout;
    if (c == '.') {
      after_point = true;
    } else if (c == ',') {
      if (!after_point) layout.grouping = true;
    } else if (after_point) {
      ++decimals_seen;
      layout.max_decimals = decimals_seen;
      if (c == '0') layout.min_decimals = decimals_seen;
    } else if (c == '0') {
      ++layout.min_integer_digits;
    }
  }
  return parsed;
}

// Writes a signed number of cents, |cents| below 10^15, as the amount mask lays it out; returns
// the length. A zero has no sign.
std::size_t WriteCents(char* out, int64_t cents, const FormatSettings& settings) {
  const uint64_t magnitude =
      cents < 0 ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
  // The integer part in groups of three digits, lowest first; at most five groups below 10^13.
  uint64_t integer = magnitude / 100;
  const auto decimals = static_cast<unsigned>(magnitude % 100);
  unsigned groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<unsigned>(integer % 1000);
    integer /= 1000;
  } while (integer != 0);
  char* p = out;
  if (cents < 0) *p++ = '-';
  const unsigned top = groups[--count];
  if (top >= 100) *p++ = static_cast<char>('0' + top / 100);
  if (top >= 10) *p++ = static_cast<char>('0' + top / 10 % 10);
  *p++ = static_cast<char>('0' + top % 10);
  while (count > 0) {
    const unsigned group = groups[--count];
    p[0] = settings.thousand_separator;
    p[1] = static_cast<char>('0' + group / 100);
    p[2] = static_cast<char>('0' + group / 10 % 10);
    p[3] = static_cast<char>('0' + group % 10);
    p += 4;
  }
  p[0] = settings.decimal_separator;
  p[1] = static_cast<char>('0' + decimals / 10);
  p[2] = static_cast<char>('0' + decimals % 10);
  p += 3;
  return static_cast<std::size_t>(p - out);
}

}  // namespace

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// The amount mask's cents of `value` by integer arithmetic, when that is exact. The value is
// taken to 15 significant digits as an integer N = value * 10^(15 - k), k being the count of its
// integer digits: below 10^15 the product in double is off by at most 1/16, so N is the correctly
// rounded digit string unless the product lies near a half. N is then rounded half away from zero
// to two decimals. Returns false for values below 1 or from 10^13 on in magnitude, and near a
// half, which take the general route.
bool CentsOf(double value, int64_t& cents) {
  const double magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1 && magnitude < 1e13)) return false;
  int k = 1;
  while (magnitude >= kPowersOfTen[k]) ++k;
  const double scaled = magnitude * kPowersOfTen[15 - k];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (fraction > 0.375 && fraction < 0.625) return false;
  const auto digits = static_cast<int64_t>(whole) + (fraction >= 0.5 ? 1 : 0);
  const auto drop = static_cast<int64_t>(kPowersOfTen[13 - k]);
  int64_t result = digits / drop;
  if ((digits % drop) * 2 >= drop) ++result;
  cents = value < 0 ? -result : result;
  return true;
}

std::size_t FormatAmount(char* out, double value, const FormatSettings& settings) {
  static_assert(kAmountTextCapacity >= 1 + (kMaxIntegerDigits + 1) * 4 / 3 + 1 + 2 + 8);
  // An amount read from a NUMERIC(15,2) column is the double nearest to a whole number of cents:
  // such a decimal has at most 15 significant digits, so its 15-digit text is the decimal itself
  // (the round trip 15 digits guarantee) and the rounding to two decimals leaves it unchanged.
  if (value > -1e13 && value < 1e13) {
    const double scaled = value * 100.0;
    const auto cents = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (static_cast<double>(cents) / 100.0 == value) return WriteCents(out, cents, settings);
  }
  int64_t cents = 0;
  if (CentsOf(value, cents)) return WriteCents(out, cents, settings);
  return WriteFixed(out, value, kAmountLayout, settings);
}

void AppendAmount(std::string& out, double value, const FormatSettings& settings) {
  char buffer[kAmountTextCapacity];
  out.append(buffer, FormatAmount(buffer, value, settings));
}

std::string FormatFloat(std::string_view mask, double value) {
  return FormatFloat(mask, value, CurrentFormatSettings());
}

std::string FormatFloat(std::string_view mask, double value, const FormatSettings& settings) {
  if (mask == "#,##0.00") {
    std::string text;
    AppendAmount(text, value, settings);
    return text;
  }
  if (mask.empty()) return FloatToStr(value, settings);
  const ParsedMask parsed = ParseMask(mask);
  std::string text = parsed.prefix;
  if (parsed.has_number) {
    const std::size_t start = text.size();
    text.resize(start + FixedCapacity(parsed.layout));
    text.resize(start + WriteFixed(text.data() + start, value, parsed.layout, settings));
  }
  text += parsed.suffix;
  return text;
}

std::string FloatToStr(double value) {
  return FloatToStr(value, CurrentFormatSettings());
}

std::string FloatToStr(double value, const FormatSettings& settings) {
  if (!std::isfinite(value)) {
    char special[8];
    return std::string(special, WriteSpecial(special, value));
  }
  if (value == 0) return "0";
  const SignificantDigits source = ToSignificantDigits(value);
  int count = kSignificantDigits;
  while (count > 1 && source.digits[count - 1] == '0') --count;
  const int exponent = source.exponent;
  std::string text;
  if (source.negative) text += '-';
  if (exponent >= kSignificantDigits || exponent < -5) {
    // 1E20, -1,5E-7: an exponent without "+" or leading zeros.
    text += source.digits[0];
    if (count > 1) {
      text += settings.decimal_separator;
      text.append(source.digits + 1, static_cast<std::size_t>(count - 1));
    }
    text += 'E';
    text += std::to_string(exponent);
  } else if (exponent >= 0) {
    const int integer_digits = exponent + 1;
    for (int i = 0; i < integer_digits; ++i) text += i < count ? source.digits[i] : '0';
    if (count > integer_digits) {
      text += settings.decimal_separator;
      text.append(source.digits + integer_digits, static_cast<std::size_t>(count - integer_digits));
    }
  } else {
    text += '0';
    text += settings.decimal_separator;
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text.append(source.digits, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace krw
