#pragma once

// What the web screen shows of the returns book, behind one seam: the companies, the months
// imported for each, the return checks' warnings, the unit register, and the removal of a month.
// The screen reads only through it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krw::serve {

struct BookCompany {
  int64_t code = 0;
  std::string name;
  std::string cnpj;
};

// One entry of the book: a return imported for a company's month. The texts as `krw returns`
// writes its CSV columns (month MM/AAAA, type original|retificadora, amounts with a decimal
// comma, state vigente|substituida|removida); empty where the database does not know.
struct BookReturn {
  int64_t company = 0;
  std::string cnpj;
  std::string month;
  std::string type;
  std::string file;
  std::string sha256;
  std::string imported_at;
  int64_t units = 0;
  int64_t f200 = 0;
  int64_t f205 = 0;
  int64_t f210 = 0;
  std::string total_received;  // VL_TOT_REC
  std::string total_pis;       // VL_PIS
  std::string total_cofins;    // VL_COFINS
  int64_t warnings = 0;
  std::string state;
};

// A return check's warning, as `krw check --format csv` writes it.
struct BookWarning {
  int64_t company = 0;
  std::string month;
  std::string file;
  int64_t line = 0;
  std::string record;
  std::string field;
  std::string rule;
  std::string found;
  std::string expected;
};

// A unit of the register, as `krw units --format csv` writes it (months MM/AAAA).
struct BookUnit {
  int64_t numcadimob = 0;
  int64_t establishment = 0;
  std::string development;
  std::string description;
  std::string contract;
  std::string buyer;
  std::string type;
  std::string first_month;
  std::string last_month;
};

// Called from the server's request threads, several at once: each call opens what it reads.
// RemoveMonths is never called twice at once, nor during an import.
class BookSource {
 public:
  virtual ~BookSource() = default;
  // The companies, in code order.
  virtual std::vector<BookCompany> ListCompanies() = 0;
  // The entries, of every company or of one, in company and month order (newest state first
  // within a month).
  virtual std::vector<BookReturn> ListReturns(std::optional<int64_t> company) = 0;
  // The warnings of the current entries, of every company or of one.
  virtual std::vector<BookWarning> ListWarnings(std::optional<int64_t> company) = 0;
  // The unit register of a company, in NUMCADIMOB order.
  virtual std::vector<BookUnit> ListUnits(int64_t company) = 0;
  // Removes the company's months ("MM/AAAA") in one transaction and returns a line per month
  // with its sums. Raises Exception (nothing changes) for a month the company does not hold.
  virtual std::vector<std::string> RemoveMonths(int64_t company,
                                                const std::vector<std::string>& months) = 0;
};

// The returns book of the database `url` (krw/host/returns_book.h): its entries, the warnings it
// stores, its unit register, and its removal of months. Each call opens the database and releases
// it before it returns; a SQLite file not made yet is an empty book.
std::unique_ptr<BookSource> MakeDatabaseBookSource(std::string url);

}  // namespace krw::serve
