// The printed form of a CNPJ.

#include <string>
#include <string_view>

#include "krw/host/render_sink.h"

namespace krw::render {

std::string FormatCnpj(std::string_view digits) {
  if (digits.size() != 14) return std::string(digits);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string(digits);
  }
  std::string out;
  out.reserve(18);
  out.append(digits.substr(0, 2)).push_back('.');
  out.append(digits.substr(2, 3)).push_back('.');
  out.append(digits.substr(5, 3)).push_back('/');
  out.append(digits.substr(8, 4)).push_back('-');
  out.append(digits.substr(12, 2));
  return out;
}

}  // namespace krw::render
