// The screen's book: the returns book's own lists and removal (krw/host/returns_book.h), in the
// texts `krw returns`, `krw units` and `krw check` write.

#include "book_source.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/returns_book.h"
#include "krw/platform.h"

namespace krw::serve {
namespace {

// Cents as pt_BR "#,##0.00", exactly (no floating point on the way).
std::string CentsText(int64_t cents) {
  const bool negative = cents < 0;
  const uint64_t value =
      negative ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  std::string whole = std::to_string(value / 100);
  for (std::size_t at = whole.size(); at > 3; at -= 3) whole.insert(at - 3, ".");
  const unsigned rest = static_cast<unsigned>(value % 100);
  return (negative ? "-" : "") + whole + "," + static_cast<char>('0' + rest / 10) +
         static_cast<char>('0' + rest % 10);
}

// "aaaa-mm-ddThh:mm:ssZ" as "dd/mm/aaaa hh:mm:ss UTC"; anything else as it is.
std::string ImportedAtText(const std::string& iso) {
  if (iso.size() != 20 || iso[4] != '-' || iso[10] != 'T' || iso[19] != 'Z') return iso;
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " +
         iso.substr(11, 8) + " UTC";
}

class ReturnsBookSource : public BookSource {
 public:
  explicit ReturnsBookSource(std::string url) : url_(std::move(url)) {}

  // A SQLite file not made yet (the first import makes it) is an empty book.
  bool Missing() const {
    if (IsPostgresqlUrl(url_)) return false;
    std::error_code error;
    return !std::filesystem::exists(os::PathFromUtf8(SqlitePathOf(url_)), error);
  }

  std::vector<BookCompany> ListCompanies() override {
    std::vector<BookCompany> companies;
    if (Missing()) return companies;
    const std::unique_ptr<HostConnection> connection = OpenConnection(url_);
    if (!connection->HasTable("EMPRESA")) return companies;
    const std::unique_ptr<TDataSet> rows =
        ExecutarSQL("SELECT CODIGOEMPRESA, NOME, CNPJ FROM EMPRESA ORDER BY CODIGOEMPRESA", nullptr,
                    false, true, -1, "", connection.get(), true);
    for (rows->First(); !rows->Eof(); rows->Next()) {
      companies.push_back({rows->Fields(0)->AsInteger(), Trim(rows->Fields(1)->AsString()),
                           Trim(rows->Fields(2)->AsString())});
    }
    return companies;
  }

  std::vector<BookReturn> ListReturns(std::optional<int64_t> company) override {
    std::vector<BookReturn> entries;
    if (Missing()) return entries;
    for (const ReturnEntry& each : krw::ListReturns(url_, company)) {
      BookReturn entry;
      entry.company = each.company;
      entry.cnpj = each.cnpj;
      entry.month = each.month;
      entry.type = each.rectifying ? "retificadora" : "original";
      entry.file = each.file;
      entry.sha256 = each.sha256;
      entry.imported_at = ImportedAtText(each.imported_at);
      entry.units = each.units;
      entry.f200 = each.f200;
      entry.f205 = each.f205;
      entry.f210 = each.f210;
      entry.total_received = CentsText(each.total_received);
      entry.total_pis = CentsText(each.total_pis);
      entry.total_cofins = CentsText(each.total_cofins);
      entry.warnings = each.warnings;
      entry.state = each.state;
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::vector<BookWarning> ListWarnings(std::optional<int64_t> company) override {
    std::vector<BookWarning> warnings;
    if (Missing()) return warnings;
    for (const krw::BookWarning& each : krw::ListWarnings(url_, company)) {
      warnings.push_back({each.company, each.month, each.file, each.line, each.record, each.field,
                          each.rule, each.found, each.expected});
    }
    return warnings;
  }

  std::vector<BookUnit> ListUnits(int64_t company) override {
    std::vector<BookUnit> units;
    if (Missing()) return units;
    for (const UnitEntry& each : krw::ListUnits(url_, company)) {
      units.push_back({each.unit, each.establishment, each.development, each.description,
                       each.contract, each.buyer, each.type, each.first_month, each.last_month});
    }
    return units;
  }

  std::vector<std::string> RemoveMonths(int64_t company,
                                        const std::vector<std::string>& months) override {
    // The lines `krw remove` prints, one a month.
    const std::string text = FormatRemoved(krw::RemoveMonths(url_, company, months), false);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<BookSource> MakeDatabaseBookSource(std::string url) {
  return std::make_unique<ReturnsBookSource>(std::move(url));
}

}  // namespace krw::serve
