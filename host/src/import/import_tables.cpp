/*
 * Holds the SQL of the import: it reads the companies, establishments, units and book entries
 * already stored, and writes the new ones. DetailRows and KeptRecords each build one INSERT from a
 * table description or a record layout, then bind it again for every row. ImportTables does the
 * rest, and keeps the statements it repeats prepared after their first use. Parameters are bound
 * by position, counted from 0, while the SQL text lists the columns, so a column added, dropped or
 * moved in one has to be changed in the other.
 */
#include "import/import_tables.h"

#include <algorithm>

#include "import/book_store.h"

namespace krw::import {
namespace {

// For columns where a field left blank in the file has to be stored as NULL and not as an empty
// string.
void BindTextOrNull(data::ImportStatement& statement, int index, std::string_view text) {
  if (text.empty()) {
    statement.BindNull(index);
  } else {
    statement.BindText(index, text);
  }
}

// "?, ?, ..." with `count` marks.
std::string Marks(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// The tables RemoveMonthRows clears. Each has CODIGOEMPRESA and COMPRECEB, which that DELETE
// filters on; a detail table not listed here would keep its old rows when a month is removed.
constexpr const char* kDetailTables[] = {"EFDUNIDIMOBVENDIDA", "EFDUNIDIMOBCUSTOINC",
                                         "EFDUNIDIMOBCUSTOORC"};

}  // namespace

// The column order is fixed here and followed by Add: four keys, the sequence when the table has
// one, then the table's own columns. The marks are counted from the same parts, so a sequenced
// table with five columns gets 4 + 1 + 5 = 10.
DetailRows::DetailRows(data::ImportConnection& db, const DetailTable& table) : table_(table) {
  std::string sql = std::string("INSERT INTO ") + table.table +
                    " (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB";
  if (table.sequenced) sql += ", SEQUENCIA";
  for (const ColumnFrom& column : table.columns) sql += std::string(", ") + column.column;
  const std::size_t count = 4 + (table.sequenced ? 1 : 0) + table.columns.size();
  insert_ = db.Prepare(sql + ") VALUES (" + Marks(count) + ")");
}

// REQUIRES: `values` read from a record of this table's layout, since the columns point at fields
// by their number in it. `sequence` is ignored for a table without that column.
void DetailRows::Add(const UnitRow& keys, const std::string& month, std::int64_t sequence,
                     const RecordValues& values) {
  data::ImportStatement& s = *insert_;
  s.BindInteger(0, keys.company);
  s.BindInteger(1, keys.establishment);
  s.BindInteger(2, keys.unit);
  s.BindText(3, month);
  int next = 4;
  if (table_.sequenced) s.BindInteger(next++, sequence);
  for (const ColumnFrom& column : table_.columns) {
    const auto field = static_cast<std::size_t>(column.field);
    // The null test comes first because RecordValues keeps its slots between records: for an empty
    // field, Value could still give the text of an earlier one.
    if (values.Null(field)) {
      s.BindNull(next++);
    } else if (table_.layout->Spec(field).kind == FieldKind::kCst) {
      // A CST is read into the integers of RecordValues and has no text there, so it cannot go
      // through Value.
      s.BindInteger(next++, values.Integer(field));
    } else {
      s.BindText(next++, values.Value(field));
    }
  }
  s.Add();
}

// The layout's field names serve as column names, so the table needs a column for each field from
// 2 on; REG, field 1, is not stored. The count is the five keys, or six with LINHAF200, plus the
// fields without REG: a layout of 10 fields under an F200 gives 6 + 9 = 15 marks.
KeptRecords::KeptRecords(data::ImportConnection& db, const char* table, const RecordLayout& layout,
                         bool under_f200)
    : under_f200_(under_f200) {
  std::string sql = std::string("INSERT INTO ") + table + " (IDLIVRO, LINHA";
  if (under_f200) sql += ", LINHAF200";
  sql += ", CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB";
  for (std::size_t number = 2; number <= layout.FieldCount(); ++number) {
    sql += std::string(", ") + layout.Name(number);
  }
  const std::size_t count = (under_f200 ? 6 : 5) + layout.FieldCount() - 1;
  insert_ = db.Prepare(sql + ") VALUES (" + Marks(count) + ")");
}

// REQUIRES: `record.fields` as long as the layout given to the constructor, or the values bound
// would not match the marks. `parent_line` is used only for records kept under an F200.
void KeptRecords::Add(std::int64_t entry, const FiledRecord& record, std::size_t parent_line,
                      const UnitRow& keys) {
  data::ImportStatement& s = *insert_;
  s.BindInteger(0, entry);
  s.BindInteger(1, record.line);
  int next = 2;
  if (under_f200_) s.BindInteger(next++, static_cast<std::int64_t>(parent_line));
  s.BindInteger(next++, keys.company);
  s.BindInteger(next++, keys.establishment);
  s.BindInteger(next++, keys.unit);
  // Starts at 1 because fields[0] is REG.
  for (std::size_t i = 1; i < record.fields.size(); ++i) {
    BindTextOrNull(s, next++, record.fields[i]);
  }
  s.Add();
}

ImportTables::ImportTables(data::ImportConnection& db) : db_(db) {}

std::vector<std::pair<std::int64_t, std::string>> ImportTables::Companies() {
  std::vector<std::pair<std::int64_t, std::string>> companies;
  const auto select = db_.Prepare("SELECT CODIGOEMPRESA, CNPJ FROM EMPRESA ORDER BY CODIGOEMPRESA");
  while (select->Step()) companies.emplace_back(select->ColumnInteger(0), select->ColumnText(1));
  return companies;
}

void ImportTables::InsertCompany(std::int64_t code, const std::string& name,
                                 const std::string& cnpj) {
  const auto insert =
      db_.Prepare("INSERT INTO EMPRESA (CODIGOEMPRESA, NOME, CNPJ) VALUES (?, ?, ?)");
  insert->BindInteger(0, code);
  insert->BindText(1, name);
  insert->BindText(2, cnpj);
  insert->Execute();
}

std::vector<std::pair<std::int64_t, std::string>> ImportTables::Establishments(
    std::int64_t company) {
  std::vector<std::pair<std::int64_t, std::string>> establishments;
  const auto select = db_.Prepare(
      "SELECT CODIGOESTAB, CNPJ FROM ESTABELECIMENTO WHERE CODIGOEMPRESA = ? ORDER BY "
      "CODIGOESTAB");
  select->BindInteger(0, company);
  while (select->Step()) {
    establishments.emplace_back(select->ColumnInteger(0), select->ColumnText(1));
  }
  return establishments;
}

void ImportTables::InsertEstablishment(std::int64_t company, std::int64_t code,
                                       const std::string& name, const std::string& cnpj) {
  // Prepared on the first call and kept, so that later establishments only bind and execute.
  if (!insert_establishment_) {
    insert_establishment_ = db_.Prepare(
        "INSERT INTO ESTABELECIMENTO (CODIGOEMPRESA, CODIGOESTAB, NOME, CNPJ) VALUES (?, ?, ?, "
        "?)");
  }
  insert_establishment_->BindInteger(0, company);
  insert_establishment_->BindInteger(1, code);
  insert_establishment_->BindText(2, name);
  insert_establishment_->BindText(3, cnpj);
  insert_establishment_->Execute();
}

// Looks in both tables because they can differ: a register row removed by hand leaves its identity
// row, whose number is still taken. With 40 as the largest in one and 42 in the other the answer
// is 42; with no units at all it is 0.
std::int64_t ImportTables::LargestUnit(std::int64_t company) {
  std::int64_t largest_unit = 0;
  for (const char* table : {"EFDUNIDIMOBILIARIA", "EFDIMPORTUNIDADE"}) {
    const auto largest = db_.Prepare(std::string("SELECT MAX(NUMCADIMOB) FROM ") + table +
                                     " WHERE CODIGOEMPRESA = ?");
    largest->BindInteger(0, company);
    while (largest->Step()) {
      // MAX over no rows still returns one row, holding NULL.
      if (!largest->ColumnIsNull(0)) {
        largest_unit = std::max(largest_unit, largest->ColumnInteger(0));
      }
    }
  }
  return largest_unit;
}

std::vector<KnownUnit> ImportTables::KnownUnits(std::int64_t company, std::int64_t establishment) {
  std::vector<KnownUnit> units;
  const auto identities = db_.Prepare(
      "SELECT NUMCADIMOB, IDENTEMP, DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, DTINIREGISTRO FROM "
      "EFDIMPORTUNIDADE WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? ORDER BY NUMCADIMOB");
  identities->BindInteger(0, company);
  identities->BindInteger(1, establishment);
  while (identities->Step()) {
    KnownUnit& unit = units.emplace_back();
    unit.number = identities->ColumnInteger(0);
    // The order of the four texts, IDENTEMP, DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, is the one
    // WriteRegister stores them in; comparing identities relies on the two staying alike.
    for (int i = 0; i < 4; ++i) unit.identity[i] = identities->ColumnText(1 + i);
    // A DATE column reads back as 'aaaa-mm-dd' on both backends.
    unit.latest = identities->ColumnText(5);
  }
  return units;
}

namespace {

// ReadFigures takes these columns by position, so both change together. The text ends in a blank
// because the callers append their WHERE to it.
constexpr const char* kEntryFigures =
    "SELECT TIPOESCRIT, SHA256, ARQUIVO, UNIDADES, QTDF200, QTDF205, QTDF210, VLTOTREC, VLPIS, "
    "VLCOFINS, AVISOS FROM EFDLIVRO ";

EntryFigures ReadFigures(const data::ImportStatement& row) {
  EntryFigures figures;
  figures.type = row.ColumnText(0);
  figures.sha256 = row.ColumnText(1);
  figures.file = row.ColumnText(2);
  figures.units = row.ColumnInteger(3);
  figures.f200 = row.ColumnInteger(4);
  figures.f205 = row.ColumnInteger(5);
  figures.f210 = row.ColumnInteger(6);
  for (int i = 0; i < 3; ++i) figures.sums[i] = row.ColumnText(7 + i);
  figures.warnings = row.ColumnInteger(10);
  return figures;
}

}  // namespace

// Empty when no entry has this id.
std::optional<EntryFigures> ImportTables::Entry(std::int64_t entry) {
  const auto select = db_.Prepare(std::string(kEntryFigures) + "WHERE IDLIVRO = ?");
  select->BindInteger(0, entry);
  std::optional<EntryFigures> figures;
  while (select->Step()) figures = ReadFigures(*select);
  return figures;
}

// Finds an earlier import of the same bytes, by digest, for the same company and month, that has
// since been marked replaced. Empty when there is none.
std::optional<EntryFigures> ImportTables::ReplacedEntry(std::int64_t company,
                                                        const std::string& month,
                                                        const std::string& sha256) {
  const auto select =
      db_.Prepare(std::string(kEntryFigures) +
                  "WHERE CODIGOEMPRESA = ? AND COMPETENCIA = ? AND SHA256 = ? AND SITUACAO = ? "
                  "ORDER BY IDLIVRO DESC");
  select->BindInteger(0, company);
  select->BindText(1, month);
  select->BindText(2, sha256);
  select->BindText(3, kReplaced);
  std::optional<EntryFigures> figures;
  while (select->Step()) {
    // Rows come with the largest IDLIVRO first, so the first one kept is the latest entry; the
    // rest are stepped over.
    if (!figures) figures = ReadFigures(*select);
  }
  return figures;
}

// The entry's row stays, with only its state changed, which is what lets ReplacedEntry find it
// later.
void ImportTables::MarkReplaced(std::int64_t entry) {
  const auto replaced = db_.Prepare("UPDATE EFDLIVRO SET SITUACAO = ? WHERE IDLIVRO = ?");
  replaced->BindText(0, kReplaced);
  replaced->BindInteger(1, entry);
  replaced->Execute();
}

// Removes the company's rows of one month, across all its establishments, and returns how many
// went from the three tables together. REQUIRES: `month` as the first day, 'aaaa-mm-01', because
// it is itself the lower bound; a later day would leave the days before it.
std::int64_t ImportTables::RemoveMonthRows(std::int64_t company, const std::string& month) {
  // The upper bound is the first day of the next month and is excluded, so month lengths do not
  // matter: '2024-12-01' covers up to, but not including, '2025-01-01'.
  const std::string next = MonthAfter(month);
  std::int64_t removed = 0;
  for (const char* table : kDetailTables) {
    // A reference, so that the statement prepared below stays in the map for the next month.
    auto& statement = remove_month_[table];
    if (!statement) {
      statement = db_.Prepare(std::string("DELETE FROM ") + table +
                              " WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND COMPRECEB < ?");
    }
    statement->BindInteger(0, company);
    statement->BindText(1, month);
    statement->BindText(2, next);
    removed += statement->Execute();
  }
  return removed;
}

// 0 when the book has no entries, as MAX then gives NULL.
std::int64_t ImportTables::LargestEntry() {
  const auto largest = db_.Prepare("SELECT MAX(IDLIVRO) FROM EFDLIVRO");
  std::int64_t entry = 0;
  while (largest->Step()) {
    if (!largest->ColumnIsNull(0)) entry = largest->ColumnInteger(0);
  }
  return entry;
}

// The twenty values are bound at 0 to 19 in the order of the column list; the three sums take 15
// to 17. A new entry is stored as current whatever the caller passes, as NewEntry's values do not
// decide SITUACAO here.
void ImportTables::InsertEntry(const NewEntry& e) {
  if (!insert_entry_) {
    insert_entry_ = db_.Prepare(
        "INSERT INTO EFDLIVRO (IDLIVRO, CODIGOEMPRESA, CNPJ, COMPETENCIA, TIPOESCRIT, "
        "NUMRECANTERIOR, REGISTRO0000, ARQUIVO, TAMANHO, SHA256, IMPORTADOEM, UNIDADES, QTDF200, "
        "QTDF205, QTDF210, VLTOTREC, VLPIS, VLCOFINS, AVISOS, SITUACAO) VALUES (" +
        Marks(20) + ")");
  }
  data::ImportStatement& s = *insert_entry_;
  s.BindInteger(0, e.id);
  s.BindInteger(1, e.company);
  s.BindText(2, e.cnpj);
  s.BindText(3, e.month);
  s.BindText(4, e.type);
  BindTextOrNull(s, 5, e.previous_receipt);
  s.BindText(6, e.record_0000);
  s.BindText(7, e.file);
  s.BindInteger(8, static_cast<std::int64_t>(e.size));
  s.BindText(9, e.sha256);
  s.BindText(10, e.imported_at);
  s.BindInteger(11, e.units);
  s.BindInteger(12, e.f200);
  s.BindInteger(13, e.f205);
  s.BindInteger(14, e.f210);
  for (int i = 0; i < 3; ++i) s.BindText(15 + i, e.sums[i]);
  s.BindInteger(18, e.warnings);
  s.BindText(19, kCurrent);
  s.Execute();
}

// Writes one unit to two tables: the register row with its present values, and the identity row
// that KnownUnits reads back. A new unit is inserted in both. For a known one the register row is
// updated and the identity row gets only a new DTINIREGISTRO; `identity` is then not used.
void ImportTables::WriteRegister(const UnitRow& keys, bool is_new,
                                 const RegisterValues& register_values,
                                 std::span<const std::string_view, 4> identity,
                                 const std::string& latest) {
  // The four statements are prepared together, so testing one of them is enough.
  if (!insert_register_) {
    insert_register_ = db_.Prepare(
        "INSERT INTO EFDUNIDIMOBILIARIA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
        "CPFCNPJADQU, DTOPER, INDOPER, UNIDIMOB) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    update_register_ = db_.Prepare(
        "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = ?, CPFCNPJADQU = ?, DTOPER = ?, "
        "INDOPER = ?, UNIDIMOB = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
        "NUMCADIMOB = ?");
    insert_identity_ = db_.Prepare(
        "INSERT INTO EFDIMPORTUNIDADE (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
        "DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, DTINIREGISTRO) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    update_identity_ = db_.Prepare(
        "UPDATE EFDIMPORTUNIDADE SET DTINIREGISTRO = ? WHERE CODIGOEMPRESA = ? AND "
        "CODIGOESTAB = ? AND NUMCADIMOB = ?");
  }
  const std::string_view* values = register_values.values;
  bool insert = is_new;
  if (!insert) {
    // The five values follow the order of the SET list, which is also that of the INSERT after its
    // three keys; the keys come last here because they stand in the WHERE.
    for (int i = 0; i < 5; ++i) BindTextOrNull(*update_register_, i, values[i]);
    update_register_->BindInteger(5, keys.company);
    update_register_->BindInteger(6, keys.establishment);
    update_register_->BindInteger(7, keys.unit);
    // A register row removed by hand is written again.
    insert = update_register_->Execute() == 0;
    update_identity_->BindText(0, latest);
    update_identity_->BindInteger(1, keys.company);
    update_identity_->BindInteger(2, keys.establishment);
    update_identity_->BindInteger(3, keys.unit);
    update_identity_->Add();
  }
  if (insert) {
    // Reached for a new unit, or for a known one whose UPDATE changed no row.
    insert_register_->BindInteger(0, keys.company);
    insert_register_->BindInteger(1, keys.establishment);
    insert_register_->BindInteger(2, keys.unit);
    for (int i = 0; i < 5; ++i) BindTextOrNull(*insert_register_, 3 + i, values[i]);
    insert_register_->Add();
  }
  // Tests `is_new` and not `insert`: a known unit whose register row was gone still has its
  // identity row, and inserting here would give it a second one.
  if (is_new) {
    insert_identity_->BindInteger(0, keys.company);
    insert_identity_->BindInteger(1, keys.establishment);
    insert_identity_->BindInteger(2, keys.unit);
    for (int i = 0; i < 4; ++i) insert_identity_->BindText(3 + i, identity[i]);
    insert_identity_->BindText(7, latest);
    insert_identity_->Add();
  }
}

}  // namespace krw::import
