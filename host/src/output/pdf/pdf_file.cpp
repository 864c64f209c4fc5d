// PDF syntax for numbers, strings and dates.

#include "output/pdf/pdf_file.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "krw/host/os.h"
#include "krw/host/write_error.h"
#include "text/utf8.h"

namespace krw::render::pdf {

[[noreturn]] void WriteError(int error) {
  text::ThrowWriteError(error);
}

// Appends `value` with at most `decimals` decimals, trailing zeros left out ("12.5", "-3", "0").
void AppendNumber(std::string& out, double value, int decimals) {
  static constexpr long long kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  long long scaled = std::llround(value * static_cast<double>(kScale[decimals]));
  // Written into a buffer and appended once: this runs for every position of every page.
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* at = end;
  const bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  long long whole = scaled / kScale[decimals];
  long long fraction = scaled % kScale[decimals];
  if (fraction != 0) {
    int places = decimals;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    for (int i = 0; i < places; ++i) {
      *--at = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--at = '.';
  }
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  if (negative) *--at = '-';
  out.append(at, static_cast<std::size_t>(end - at));
}

void AppendInt(std::string& out, long long value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

void AppendHex4(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char digits[4] = {kHex[value >> 12 & 15], kHex[value >> 8 & 15], kHex[value >> 4 & 15],
                          kHex[value & 15]};
  out.append(digits, 4);
}


std::string TextString(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.push_back('(');
    for (const char c : text) {
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out.push_back(c);
      }
    }
    out.push_back(')');
    return out;
  }
  out = "<FEFF";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = NextCodePoint(text, i);
    if (code >= 0x10000) {
      AppendHex4(out, 0xD800 + ((code - 0x10000) >> 10));
      AppendHex4(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      AppendHex4(out, code);
    }
  }
  out.push_back('>');
  return out;
}

// A moment (seconds since 1970) as a PDF date in UTC.
std::string PdfDate(long long seconds) {
  const DateParts day =
      DecodeDateTime(EncodeDate(1970, 1, 1) + static_cast<double>(seconds / 86400));
  const long long time = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02lld%02lld%02lldZ", day.year, day.month,
                day.day, time / 3600, time / 60 % 60, time % 60);
  return text;
}

// The creation date as a PDF date in UTC: SOURCE_DATE_EPOCH (seconds since 1970) when set, so
// that the same print gives the same file, else now.
std::string CreationDate() {
  long long seconds = 0;
  if (!os::SourceDateEpoch(seconds)) seconds = static_cast<long long>(std::time(nullptr));
  return PdfDate(seconds);
}

}  // namespace krw::render::pdf
