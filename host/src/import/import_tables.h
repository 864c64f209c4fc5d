#pragma once

// The import's writing: every statement `krw import` runs on the host's tables and the returns
// book, prepared once per run and bound with parameters (no value of a file reaches the SQL
// text). The mapping decides what goes where; this layer only reads and writes rows.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/efd_checks.h"
#include "import/efd_layout.h"
#include "import/efd_values.h"

namespace krw::import {

// A unit's keys in the host's tables.
struct UnitRow {
  std::int64_t company = 0;
  std::int64_t establishment = 0;
  std::int64_t unit = 0;
};

// A column of a detail table filled from one field of its record: an amount as its decimal
// text, a CST as an integer (the field's kind in the layout says which), NULL when empty.
struct ColumnFrom {
  const char* column;
  int field;
};

// A detail table and where its columns come from: the keys (CODIGOEMPRESA, CODIGOESTAB,
// NUMCADIMOB, COMPRECEB), SEQUENCIA when `sequenced`, then `columns`.
struct DetailTable {
  const char* table;
  const RecordLayout* layout;
  bool sequenced;
  std::span<const ColumnFrom> columns;
};

// The rows of one detail table, added in batches.
class DetailRows {
 public:
  DetailRows(data::ImportConnection& db, const DetailTable& table);
  // The row of the record whose values are `values`, for the unit's month ('aaaa-mm-01').
  void Add(const UnitRow& keys, const std::string& month, std::int64_t sequence,
           const RecordValues& values);

 private:
  const DetailTable& table_;
  std::unique_ptr<data::ImportStatement> insert_;
};

// The book's copy of every F200, F205 or F210 record as filed.
class KeptRecords {
 public:
  // `under_f200`: the record's row names its F200's line (LINHAF200).
  KeptRecords(data::ImportConnection& db, const char* table, const RecordLayout& layout,
              bool under_f200);
  // The record of entry `entry`; `parent_line` is its F200's line when under_f200.
  void Add(std::int64_t entry, const FiledRecord& record, std::size_t parent_line,
           const UnitRow& keys);

 private:
  bool under_f200_;
  std::unique_ptr<data::ImportStatement> insert_;
};

// A book entry's figures, as the summary of a file that changes nothing shows them.
struct EntryFigures {
  std::string type;  // TIPOESCRIT
  std::string sha256;
  std::string file;
  std::int64_t units = 0, f200 = 0, f205 = 0, f210 = 0;
  std::string sums[3];  // VLTOTREC, VLPIS, VLCOFINS as the database gives them
  std::int64_t warnings = 0;
};

// A new book entry (EFDLIVRO).
struct NewEntry {
  std::int64_t id = 0;
  std::int64_t company = 0;
  std::string cnpj;
  std::string month;             // 'aaaa-mm-01'
  std::string type;              // TIPO_ESCRIT
  std::string previous_receipt;  // NUM_REC_ANTERIOR, empty is NULL
  std::string record_0000;       // the 0000's fields as filed, joined by '|'
  std::string file;              // base name
  std::uint64_t size = 0;
  std::string sha256;
  std::string imported_at;
  std::int64_t units = 0, f200 = 0, f205 = 0, f210 = 0;
  std::string sums[3];  // 'digits.dd'
  std::int64_t warnings = 0;
};

// A unit the database already knows, from the import's own table.
struct KnownUnit {
  std::int64_t number = 0;
  std::string identity[4];  // IDENTEMP, DESCUNIDIMOB, NUMCONT, CPFCNPJADQU
  std::string latest;       // DTINIREGISTRO, 'aaaa-mm-dd'
};

// A unit's register row: IDENTEMP, CPFCNPJADQU, DTOPER, INDOPER, UNIDIMOB (empty is NULL).
struct RegisterValues {
  std::string_view values[5];
};

class ImportTables {
 public:
  explicit ImportTables(data::ImportConnection& db);

  // EMPRESA's (code, CNPJ) in code order, and a new company.
  std::vector<std::pair<std::int64_t, std::string>> Companies();
  void InsertCompany(std::int64_t code, const std::string& name, const std::string& cnpj);
  // A company's establishments, (code, CNPJ) in code order, and a new one.
  std::vector<std::pair<std::int64_t, std::string>> Establishments(std::int64_t company);
  void InsertEstablishment(std::int64_t company, std::int64_t code, const std::string& name,
                           const std::string& cnpj);
  // The largest unit code of the company in the register or the import's table, 0 when none.
  std::int64_t LargestUnit(std::int64_t company);
  // The establishment's units the import has numbered, in code order.
  std::vector<KnownUnit> KnownUnits(std::int64_t company, std::int64_t establishment);

  // Entry `entry`'s figures (none when it does not exist).
  std::optional<EntryFigures> Entry(std::int64_t entry);
  // The latest replaced entry of the company's month whose file had `sha256`.
  std::optional<EntryFigures> ReplacedEntry(std::int64_t company, const std::string& month,
                                            const std::string& sha256);
  void MarkReplaced(std::int64_t entry);
  // Removes the company's sold, incurred-cost and budgeted-cost rows of the month; the count.
  std::int64_t RemoveMonthRows(std::int64_t company, const std::string& month);
  // The largest entry id of the book, 0 when empty.
  std::int64_t LargestEntry();
  void InsertEntry(const NewEntry& entry);

  // The register row of a unit whose latest month came in this run, and its identity row:
  // inserted for a new unit, else updated (a register row removed by hand is written again).
  void WriteRegister(const UnitRow& keys, bool is_new, const RegisterValues& register_values,
                     std::span<const std::string_view, 4> identity, const std::string& latest);

 private:
  data::ImportConnection& db_;
  std::unique_ptr<data::ImportStatement> insert_establishment_, insert_entry_, insert_register_,
      update_register_, insert_identity_, update_identity_;
  std::map<std::string, std::unique_ptr<data::ImportStatement>> remove_month_;
};

}  // namespace krw::import
