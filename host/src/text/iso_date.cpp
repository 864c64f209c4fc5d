#include "text/iso_date.h"

#include <cstdint>

namespace krw::text {
namespace {

// `count` digits at text[pos] into `out`, moving `pos` past them.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool ParseIsoDateTime(std::string_view text, bool with_time, TDateTime& out) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day)) {
    return false;
  }
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  int64_t milliseconds = 0;
  if (pos < text.size()) {
    int hour = 0, minute = 0, second = 0, fraction = 0;
    if ((text[pos] != ' ' && text[pos] != 'T') || !ReadDigits(text, ++pos, 2, hour) ||
        !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute)) {
      return false;
    }
    if (pos < text.size() && text[pos] == ':') {
      if (!ReadDigits(text, ++pos, 2, second)) return false;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
          if (digits < 3) fraction = fraction * 10 + (text[pos] - '0');
        }
        if (digits == 0) return false;
        for (; digits < 3; ++digits) fraction *= 10;
      }
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
      int offset = 0;
      if (!ReadDigits(text, pos, 2, offset)) return false;
      while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == ':')) {
        ++pos;
      }
    }
    if (pos != text.size() || hour > 23 || minute > 59 || second > 59) return false;
    milliseconds = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + fraction;
  }
  const double time = with_time ? static_cast<double>(milliseconds) / 86400000.0 : 0.0;
  out = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace krw::text
