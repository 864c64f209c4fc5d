#pragma once

// The returns book: what `krw import` recorded of every file it read, the unit register it keeps,
// the checks' warnings, and the removal of a company's months. For `krw returns`, `krw units`,
// `krw remove` and `krw check`, and for any screen that shows them. Each call opens the database
// `url` (as ImportEfdFiles does; a SQLite file must exist) and releases it before it returns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "krw/export.h"

namespace krw {

// One entry of the book. Amounts are cents.
struct ReturnEntry {
  int64_t id = 0;  // IDLIVRO
  int64_t company = 0;
  std::string cnpj;
  std::string month;  // "mm/aaaa"
  bool rectifying = false;
  std::string previous_receipt;  // NUM_REC_ANTERIOR, empty when none
  std::string file;              // base name
  int64_t size = 0;
  std::string sha256;
  std::string imported_at;  // "aaaa-mm-ddThh:mm:ssZ"
  int64_t units = 0, f200 = 0, f205 = 0, f210 = 0;
  int64_t total_received = 0, total_pis = 0, total_cofins = 0;
  int64_t warnings = 0;
  std::string state;  // "vigente", "substituida", "removida"
};

// The book's entries (of one company, or all), by company and month, the newest entry of a month
// first.
KRW_HOST_API std::vector<ReturnEntry> ListReturns(const std::string& url,
                                                  std::optional<int64_t> company = {});

// One unit of a company's register.
struct UnitEntry {
  int64_t unit = 0;  // NUMCADIMOB
  int64_t establishment = 0;
  std::string development;  // IDENT_EMP (the register's IDENTEMP)
  std::string description;  // DESC_UNID_IMOB, empty for a unit the import did not register
  std::string contract;     // NUM_CONT
  std::string buyer;        // CPF_CNPJ_ADQU
  std::string type;         // UNID_IMOB
  std::string first_month;  // "mm/aaaa" of its first and last sold-unit rows, empty when none
  std::string last_month;
};

KRW_HOST_API std::vector<UnitEntry> ListUnits(const std::string& url, int64_t company);

// One warning of the checks.
struct BookWarning {
  int64_t entry = 0;  // IDLIVRO
  int64_t company = 0;
  std::string month;  // "mm/aaaa"
  std::string file;
  int64_t line = 0;
  std::string record, field, rule, found, expected;
  std::string text;  // the warning's line, "krw: aviso: ..."
};

// The warnings the book stores for its current entries (of one company, or all), by company,
// month and the order they were found.
KRW_HOST_API std::vector<BookWarning> ListWarnings(const std::string& url,
                                                   std::optional<int64_t> company = {});
// The checks run afresh over the current entries: each return's rules, and the month-to-month
// rules between consecutive current months of a company. Nothing is written.
KRW_HOST_API std::vector<BookWarning> CheckBook(const std::string& url,
                                                std::optional<int64_t> company = {});

// What removing a month took away. Amounts are cents.
struct RemovedMonth {
  int64_t company = 0;
  std::string month;  // "mm/aaaa"
  std::string file;   // the current entry's file, empty for rows imported before the book
  int64_t f200 = 0, f205 = 0, f210 = 0;
  int64_t total_received = 0, total_pis = 0, total_cofins = 0;
};

// Removes the company's months ("mm/aaaa" each) in one transaction: their rows of the three
// detail tables and the records the book kept for them; their current entries are marked
// removed; a unit whose latest month went takes the register values of its latest remaining
// month. A month given twice counts once. Raises Exception, and nothing changes, for a month
// that is not "mm/aaaa" or that the company does not hold.
KRW_HOST_API std::vector<RemovedMonth> RemoveMonths(const std::string& url, int64_t company,
                                                    const std::vector<std::string>& months);

// The lists as the program prints them: a text table (`csv` false) or the contract's CSV
// (UTF-8 with a byte-order mark, `;`, CR LF, amounts with a decimal comma).
KRW_HOST_API std::string FormatReturns(const std::vector<ReturnEntry>& entries, bool csv);
KRW_HOST_API std::string FormatUnits(const std::vector<UnitEntry>& units, bool csv);
KRW_HOST_API std::string FormatRemoved(const std::vector<RemovedMonth>& removed, bool csv);
KRW_HOST_API std::string FormatWarnings(const std::vector<BookWarning>& warnings, bool csv);

}  // namespace krw
