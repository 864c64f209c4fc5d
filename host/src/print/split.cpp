// A print of one file per company: the companies of the selection, their files' names, and the
// companies printed at the same time on workers of their own.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "krw/host/os.h"
#include "krw/host/printable.h"
#include "krw/util.h"
#include "print/print_one.h"
#include "print/threads.h"
#include "text/utf8.h"

namespace krw::print {
namespace {

// One company's print of a split: its file, what became of it.
struct CompanyPrint {
  int64_t company = 0;
  std::string path;
  bool written = false;  // false: nothing to print, or not run after a failure
  std::vector<std::string> warnings;
  std::exception_ptr error;
};

// The connection reads one state of the database while the split lists the companies and their
// names (without the checks of a print's rows).
class ListingSnapshot {
 public:
  explicit ListingSnapshot(TkSQLConnection& connection) : connection_(connection) {
    connection_.BeginSnapshot();
  }
  ~ListingSnapshot() { connection_.EndSnapshot(); }
  ListingSnapshot(const ListingSnapshot&) = delete;
  ListingSnapshot& operator=(const ListingSnapshot&) = delete;

 private:
  TkSQLConnection& connection_;
};

void MakeFolder(const std::string& folder_text) {
  std::error_code error;
  const std::filesystem::path folder = os::PathFromUtf8(folder_text);
  if (!std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
      throw Exception("não foi possível criar a pasta de saída '" + folder_text + "'" +
                      (error ? ": " + error.message() : std::string()));
    }
  }
}

}  // namespace

std::vector<int64_t> CompaniesOf(HostConnection& connection, const std::string& filter) {
  std::string sql = "SELECT DISTINCT CODIGOEMPRESA FROM EFDUNIDIMOBILIARIA";
  if (!filter.empty()) {
    sql += " WHERE " +
           FilterInterval({"CODIGOEMPRESA"}, filter, {TkpqTypeInclusionExV::tieInteger}, true, 1)
               .substr(5);
  }
  sql += " ORDER BY CODIGOEMPRESA";
  std::unique_ptr<TDataSet> rows =
      ExecutarSQL(sql, nullptr, false, true, -1, "", &connection, true);
  std::vector<int64_t> companies;
  for (rows->First(); !rows->Eof(); rows->Next()) companies.push_back(rows->Fields(0)->AsInteger());
  return companies;
}

std::string CompanyFileName(int64_t company, const NameTable& names, const FormatRow& format) {
  constexpr std::size_t kMaxFileNameBytes = 100;
  std::string name = std::to_string(company);
  const std::string extension = format.extensions[0];
  const PartyName* party = names.Company(company);
  if (party != nullptr && !party->name.empty()) {
    name += '-';
    // No control, bidirectional control or broken sequence of the database's name reaches
    // the file name (nor the listing, which shows the names as written).
    for (const char c : text::PrintableLine(party->name)) {
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '-' || c == '.';
      name += plain ? c : '_';
    }
    const std::size_t room = kMaxFileNameBytes - extension.size();
    if (name.size() > room) {
      name.resize(text::Utf8BoundaryAtOrBefore(name, room));
    }
    while (name.back() == '.' || name.back() == '_' || name.back() == '-') name.pop_back();
  }
  return name + extension;
}

// Each company's file is the one a print of that company alone writes: its own print, snapshot
// and names. The first worker prints on the request's connection, each other one on a
// connection of its own, opened on its first company.
PrintResult PrintEachCompany(const PrintContext& context, HostConnection& connection) {
  const PrintRequest& request = context.request;
  MakeFolder(request.split_folder);
  std::string filter;
  for (const GivenParameter& parameter : request.params) {
    if (parameter.name == "pCodigoEmpresa") filter = Trim(parameter.value);
  }
  std::vector<CompanyPrint> prints;
  {
    const ListingSnapshot listing(connection);
    const NameTable names = request.format == Format::kTrace ? NameTable() : ReadNames(connection);
    for (const int64_t company : CompaniesOf(connection, filter)) {
      CompanyPrint each;
      each.company = company;
      each.path = os::JoinPath(request.split_folder,
                               CompanyFileName(company, names, RowOf(request.format)));
      prints.push_back(std::move(each));
    }
  }

  const std::size_t jobs = SplitJobs(request.jobs, prints.size(), kMaxSplitJobs);
  std::vector<std::unique_ptr<HostConnection>> connections(jobs);
  std::atomic<bool> failed{false};
  {
    // One job: the companies print on the calling thread, on its connection.
    WorkerPool pool(jobs > 1 ? static_cast<unsigned>(jobs) : 0);
    for (CompanyPrint& each : prints) {
      pool.Post([&](unsigned worker) {
        if (failed) return;
        try {
          HostConnection* on = &connection;
          if (worker > 0) {
            if (connections[worker] == nullptr) connections[worker] = OpenConnection(request.db);
            on = connections[worker].get();
          }
          SetCurrentFormatSettings(context.locale);
          std::vector<GivenParameter> params = request.params;
          for (GivenParameter& parameter : params) {
            if (parameter.name == "pCodigoEmpresa") parameter.value = std::to_string(each.company);
          }
          each.written = PrintOne(context, *on, params, each.path, true, &each.warnings) > 0;
        } catch (...) {
          each.error = std::current_exception();
          failed = true;
        }
      });
    }
    pool.WaitAll();
  }
  connections.clear();

  PrintResult result;
  for (const CompanyPrint& each : prints) {
    EmitWarnings(request, each.warnings, nullptr);
    if (each.error) std::rethrow_exception(each.error);
    if (each.written) result.files.push_back(each.path);
  }
  return result;
}

}  // namespace krw::print
