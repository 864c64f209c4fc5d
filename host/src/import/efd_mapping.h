#pragma once

// The mapping of a return's records to the host's tables: the company by its CNPJ's root, the
// establishments by their CNPJs, the units by their identity, each F200, F205 and F210 to its
// detail row and its kept copy, and the book entry of each file with its checks. One Importer
// lives for one run (one transaction) and remembers what the run has met.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/efd_checks.h"
#include "import/efd_reader.h"
#include "import/efd_values.h"
#include "import/import_tables.h"
#include "krw/host/import.h"
#include "krw/platform.h"

namespace krw::import {

// A file of the run as its 0000 places it, read before any is imported so that the run can go
// in its order.
struct PlannedFile {
  std::string path;  // as given
  std::string base;  // the base name, as the book and the warnings name it
  FileDigest digest;
  std::string root;   // the company: the CNPJ's first 8 digits
  int32_t month = 0;  // aaaammdd of DT_INI's month's first day
  bool rectifying = false;
  std::size_t given = 0;         // its place on the command line
  std::FILE* spooled = nullptr;  // the copy of a pipe or FIFO (ImportInputs), else null
};

// Reads the file's 0000 alone (its required fields, CNPJ and month checked), its digest and its
// base name. Raises the one-line error of a file that is no return or whose 0000 is bad.
PlannedFile Plan(const std::string& path, std::size_t given, std::FILE* spooled);

class Importer {
 public:
  // `imported_at`: 'aaaa-mm-dd hh:mm:ss' UTC, the time every entry of the run records.
  Importer(data::ImportConnection& db, std::string imported_at);

  // Imports one file, the run's `index`th (from 1) of `files`. Raises the one-line error naming
  // the file, the line, the record and the field.
  ImportFileSummary ImportFile(const PlannedFile& planned, std::size_t index, std::size_t files,
                               const ImportOptions& options);

  // Writes the register rows of the units whose latest month came in this run.
  void Finish();

 private:
  // Kept small: a run holds every unit of the establishments it meets.
  struct Unit {
    int64_t number = 0;
    const std::string* key = nullptr;  // the identity, owned by the establishment's map
    // The register row's values from the F200 of the latest month: IDENT_EMP, CPF_CNPJ_ADQU,
    // DT_OPER ('aaaa-mm-dd'), IND_OPER and UNID_IMOB, joined by the key separator.
    std::string values;
    int32_t latest = 0;      // aaaammdd of the first day of that month
    uint32_t last_file = 0;  // the run's file (from 1) that last named the unit
    bool is_new = false;
    bool dirty = false;
  };
  struct Company {
    int64_t code = 0;
    bool loaded = false;
    int64_t largest_establishment = 0;
    std::map<std::string, int64_t> by_cnpj;  // 14 digits -> CODIGOESTAB
    // Unit codes are the company's: a new unit takes the largest code of any of its
    // establishments + 1, so that a code names one unit of the company.
    bool units_loaded = false;
    int64_t largest_unit = 0;
    // The run's latest current units of its months (aaaammdd of the first day), for the
    // month-to-month checks of the month after.
    std::map<int32_t, std::vector<FiledUnitMonth>> checked_months;
  };
  struct Establishment {
    Company* company = nullptr;
    int64_t code = 0;
    std::deque<Unit> units;
    std::unordered_map<std::string, uint32_t> by_key;
  };

  void Read(EfdReader& reader, ImportFileSummary& summary, ImportProgress progress, void* context,
            std::size_t files);
  Company& OpenMonth(const EfdReader& reader, ImportFileSummary& summary);
  void Check(Company& company, ImportFileSummary& summary);
  void WriteEntry(const ImportFileSummary& summary, const DecimalSum& received,
                  const DecimalSum& pis, const DecimalSum& cofins);
  FiledRecord Filed(const EfdReader& reader) const;
  Company& CompanyOf(const std::string& cnpj, const std::string& name);
  int64_t EstablishmentCode(Company& company, const std::string& cnpj, const std::string& name);
  Establishment& EstablishmentOf(Company& owner, int64_t code);
  Unit& UnitOf(const EfdReader& reader, Establishment& establishment);
  void TakeText(const EfdReader& reader, std::size_t field, std::size_t limit, std::string& out);
  void AppendText(const EfdReader& reader, std::size_t field, std::size_t limit, std::string& out);
  static UnitRow KeysOf(const Establishment& establishment, const Unit& unit);

  data::ImportConnection& db_;
  ImportTables tables_;
  DetailRows sold_, incurred_, budgeted_;
  KeptRecords kept_f200_, kept_f205_, kept_f210_;
  std::string imported_at_;
  const PlannedFile* planned_ = nullptr;
  const ImportOptions* options_ = nullptr;
  int64_t largest_entry_ = -1;  // -1 until read
  int64_t entry_ = 0;           // the current file's entry
  FiledRecord record_0000_;
  std::vector<FiledUnitMonth> filed_units_;
  std::vector<CheckWarning> warnings_;
  bool companies_loaded_ = false;
  int64_t largest_company_ = 0;
  std::map<std::string, int64_t> roots_;  // first 8 CNPJ digits -> the lowest CODIGOEMPRESA
  std::map<int64_t, Company> companies_;
  std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Establishment>> establishments_;
  RecordValues values_;
  uint32_t file_index_ = 0;
  std::string month_;  // 'aaaa-mm-01' of the current file
  int32_t month_number_ = 0;
  std::string key_;
  std::string text_;
};

}  // namespace krw::import
