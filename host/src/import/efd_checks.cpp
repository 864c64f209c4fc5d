// The checks' seam as the returns book calls it. This build applies no rule yet: every return
// passes, and the warnings' path (stderr, the book's table, --strict) carries nothing.

#include "import/efd_checks.h"

namespace krw::import {

std::vector<CheckWarning> CheckReturn(const std::string&, const FiledRecord&,
                                      const std::vector<FiledUnitMonth>&) {
  return {};
}

std::vector<CheckWarning> CheckCarryOver(const std::vector<FiledUnitMonth>&,
                                         const std::vector<FiledUnitMonth>&) {
  return {};
}

std::string FormatWarning(const CheckWarning& w) {
  return "krw: aviso: " + w.file + ", linha " + std::to_string(w.line) + ", " + w.record +
         " campo " + w.field + ": " + (w.found.empty() ? std::string("vazio") : w.found) +
         "; esperado " + w.expected + " (regra " + w.rule + ")";
}

}  // namespace krw::import
