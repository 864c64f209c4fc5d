#pragma once

// `krw import`: the real-estate records of EFD-Contribuições files loaded into the host's tables,
// each file an entry of the returns book (krw/host/returns_book.h lists and removes them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "krw/export.h"

namespace krw {

// What one file brought in, for the line the program prints per file.
struct ImportFileSummary {
  std::string file;  // as given
  int64_t company = 0;
  std::string cnpj;         // the 0000's
  std::string month;        // "mm/aaaa" of DT_INI
  bool rectifying = false;  // TIPO_ESCRIT 1
  bool replaced = false;    // the database held the company's month, and it was removed first
  // The month's current entry is this very file (same SHA-256): nothing was written, and the
  // counts and sums are those of that entry.
  bool unchanged = false;
  int64_t units = 0;  // distinct units of the file's F200 records
  int64_t f200 = 0;
  int64_t f205 = 0;
  int64_t f210 = 0;
  // Exact sums of VL_TOT_REC, VL_PIS and VL_COFINS of the F200 records, in pt_BR "#,##0.00".
  std::string total_received;
  std::string total_pis;
  std::string total_cofins;
  int64_t warnings = 0;  // the checks' warnings on the file's lines
};

// Called now and then while a file is read: its name as given, its place in the run (from 1),
// the number of files, the lines read of it and its lines.
using ImportProgress = void (*)(void* context, const std::string& file, std::size_t index,
                                std::size_t files, std::size_t line, std::size_t lines);
// Called with each line the program shows on stderr for the checks of a file: at most 20
// warnings ("krw: aviso: ...") and then a count of the rest.
using ImportWarningSink = void (*)(void* context, const std::string& line);

struct ImportOptions {
  // An original may replace a month held from a rectifying return.
  bool replace = false;
  // Any warning of the checks is an error of the run.
  bool strict = false;
  ImportProgress progress = nullptr;
  ImportWarningSink warnings = nullptr;
  void* context = nullptr;
};

// Imports `files` into the database `url` ("sqlite:PATH", a plain path, or "postgresql://..."),
// in one transaction: the companies in the order of their first file, each company's files by
// month, within a month the original before the rectifying returns (these in the order given).
// The summaries come in that order. A SQLite file that does not exist is created; missing tables
// are created on both backends. On any failure nothing changes (a SQLite file that did not exist
// is removed) and Exception is raised with one line naming the file, the line, the record and
// the field where there are such.
KRW_HOST_API std::vector<ImportFileSummary> ImportEfdFiles(const std::string& url,
                                                           const std::vector<std::string>& files,
                                                           const ImportOptions& options = {});

// "jan.txt: empresa 1 (CNPJ 12345678000199), 01/2024, original, 3 unidades, F200 5, F205 5,
// F210 10, VL_TOT_REC 1.234,56, VL_PIS 8,02, VL_COFINS 37,04, conferência: 0 avisos"
// ("retificadora", "substituído", "já importado; nada mudou").
KRW_HOST_API std::string ImportSummaryLine(const ImportFileSummary& summary);

}  // namespace krw
