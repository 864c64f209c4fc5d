// `krw import`: the run's order, its one transaction, and the summary line of each file. The
// records' layouts are in efd_layout.h, their values in efd_values, the mapping to the tables in
// efd_mapping and the statements in import_tables.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "data/import_connection.h"
#include "import/book_store.h"
#include "import/efd_mapping.h"
#include "import/efd_reader.h"
#include "krw/host/connection.h"
#include "krw/host/import.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw {

using import::HeldByAnother;
using import::Importer;
using import::Plan;
using import::PlannedFile;

std::vector<ImportFileSummary> ImportEfdFiles(const std::string& url,
                                              const std::vector<std::string>& files,
                                              const ImportOptions& options) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  if (files.empty()) throw Exception("nenhum arquivo a importar");
  const bool postgresql = IsPostgresqlUrl(url);
  const std::string path = postgresql ? std::string() : SqlitePathOf(url);
  // Pipes and FIFOs are read before the database is opened: a wait for a writer holds no lock
  // and leaves no journal when Ctrl-C ends it.
  const import::ImportInputs inputs(files);
  std::error_code error;
  const bool created =
      !postgresql && !path.empty() && !std::filesystem::exists(os::PathFromUtf8(path), error);
  const int interrupt = created ? os::RemoveFileOnInterrupt(path) : -1;
  std::unique_ptr<data::ImportConnection> db;
  std::vector<ImportFileSummary> summaries;
  try {
    // The run's order: companies as their first file comes, then by month, the original of a
    // month before its rectifying returns, these as given.
    std::vector<PlannedFile> planned;
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < files.size(); ++i) {
      planned.push_back(Plan(files[i], i, inputs.Spooled(i)));
      rank.emplace(planned.back().root, rank.size());
    }
    std::stable_sort(planned.begin(), planned.end(),
                     [&](const PlannedFile& a, const PlannedFile& b) {
                       const std::size_t ra = rank.at(a.root), rb = rank.at(b.root);
                       if (ra != rb) return ra < rb;
                       if (a.month != b.month) return a.month < b.month;
                       return a.rectifying < b.rectifying;
                     });
    try {
      db = postgresql ? data::OpenPostgresqlForImport(url) : data::OpenSqliteForImport(path);
      db->Begin();
      db->ExecuteScript(import::SchemaIfMissing());
      db->LockTables(import::kWrittenTables);
      Importer importer(*db, import::ImportTime());
      for (std::size_t i = 0; i < planned.size(); ++i) {
        summaries.push_back(importer.ImportFile(planned[i], i + 1, planned.size(), options));
      }
      importer.Finish();
      db->Commit();
    } catch (const EDatabaseError& e) {
      if (!HeldByAnother(e)) throw;
      throw Exception("o banco de dados '" + (postgresql ? url : path) +
                      "' está em uso por outro programa");
    }
  } catch (...) {
    db.reset();
    if (created) {
      std::filesystem::remove(os::PathFromUtf8(path), error);
      std::filesystem::remove(os::PathFromUtf8(path + "-journal"), error);
      os::KeepFileOnInterrupt(interrupt);
    }
    throw;
  }
  os::KeepFileOnInterrupt(interrupt);
  return summaries;
}

std::string ImportSummaryLine(const ImportFileSummary& s) {
  return s.file + ": empresa " + std::to_string(s.company) + " (CNPJ " + s.cnpj + "), " + s.month +
         ", " + (s.rectifying ? "retificadora" : "original") +
         (s.unchanged  ? ", já importado; nada mudou"
          : s.replaced ? ", substituído"
                       : "") +
         ", " + std::to_string(s.units) + (s.units == 1 ? " unidade" : " unidades") + ", F200 " +
         std::to_string(s.f200) + ", F205 " + std::to_string(s.f205) + ", F210 " +
         std::to_string(s.f210) + ", VL_TOT_REC " + s.total_received + ", VL_PIS " + s.total_pis +
         ", VL_COFINS " + s.total_cofins + ", conferência: " + std::to_string(s.warnings) +
         (s.warnings == 1 ? " aviso" : " avisos");
}

}  // namespace krw
