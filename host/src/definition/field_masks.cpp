// The printed forms of values a definition masks: CPF and CNPJ, dates written as digits.

#include <string>
#include <string_view>

#include "krw/host/definition.h"

namespace krw::render {
namespace {

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `digits` cut into pieces of the given lengths, each followed by its separator.
std::string Punctuate(std::string_view digits, std::initializer_list<std::pair<int, char>> parts) {
  std::string out;
  out.reserve(digits.size() + parts.size());
  std::size_t at = 0;
  for (const auto& [length, separator] : parts) {
    out.append(digits.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
    if (separator != '\0') out.push_back(separator);
  }
  return out;
}

}  // namespace

std::string FormatCnpj(std::string_view digits) {
  if (digits.size() != 14 || !AllDigits(digits)) return std::string(digits);
  return Punctuate(digits, {{2, '.'}, {3, '.'}, {3, '/'}, {4, '-'}, {2, '\0'}});
}

std::string FormatCpfCnpj(std::string_view digits) {
  if (digits.size() == 11 && AllDigits(digits)) {
    return Punctuate(digits, {{3, '.'}, {3, '.'}, {3, '-'}, {2, '\0'}});
  }
  return FormatCnpj(digits);
}

std::string FormatDateText(std::string_view text, char date_separator) {
  const char s = date_separator;
  if (text.size() == 8 && AllDigits(text)) {  // ddmmaaaa, as the return files write dates
    return Punctuate(text, {{2, s}, {2, s}, {4, '\0'}});
  }
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && AllDigits(text.substr(0, 4)) &&
      AllDigits(text.substr(5, 2)) && AllDigits(text.substr(8, 2))) {  // ISO yyyy-mm-dd
    std::string out(text.substr(8, 2));
    out.push_back(s);
    out.append(text.substr(5, 2)).push_back(s);
    out.append(text.substr(0, 4));
    return out;
  }
  return std::string(text);
}

}  // namespace krw::render
