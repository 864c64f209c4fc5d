// The interval filter on any text: it either refuses the text (Exception) or writes a condition
// in which every value is a literal. Checked on each result: outside quoted literals there are
// only the column, the words IN, BETWEEN, AND, OR, parentheses, commas and blanks — and, for
// integer columns, numbers of ASCII digits; every quote that opens a literal closes it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "krw/util.h"

namespace {

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigits(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckCondition(std::string_view sql, bool integers) {
  constexpr std::string_view kLead = " AND (";
  Check(sql.substr(0, kLead.size()) == kLead && !sql.empty() && sql.back() == ')');
  int depth = 0;
  std::size_t pos = 0;
  while (pos < sql.size()) {
    const char c = sql[pos];
    if (c == '\'') {
      Check(!integers);
      // A literal: up to the next quote that is not doubled.
      for (++pos;; ++pos) {
        Check(pos < sql.size());
        if (sql[pos] != '\'') continue;
        if (pos + 1 < sql.size() && sql[pos + 1] == '\'') {
          ++pos;
          continue;
        }
        break;
      }
      ++pos;
    } else if (IsWordChar(c)) {
      std::size_t end = pos;
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      const std::string_view word = sql.substr(pos, end - pos);
      Check(word == "COL" || word == "IN" || word == "BETWEEN" || word == "AND" || word == "OR" ||
            (integers && IsDigits(word)));
      pos = end;
    } else if (c == '(') {
      ++depth;
      ++pos;
    } else if (c == ')') {
      Check(--depth >= 0);
      ++pos;
    } else {
      Check(c == ' ' || c == ',');
      ++pos;
    }
  }
  Check(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool integers = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const krw::TkpqTypeInclusionExV type =
      integers ? krw::TkpqTypeInclusionExV::tieInteger : krw::TkpqTypeInclusionExV::tieString;
  std::string sql;
  try {
    sql = krw::FilterInterval(krw::TkStringArray{"COL"}, text, {type}, true, 1);
  } catch (const krw::Exception&) {
    return 0;  // a refused text
  }
  CheckCondition(sql, integers);
  return 0;
}
