#pragma once

// The owner of a print: a request (what to print, from which database, where to) becomes one
// statement, or one file per company. A print opens its read snapshot first and reads everything
// it shows inside it (the names of the page headers, the statement's rows), so that a writer
// committing meanwhile is seen wholly or not at all.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "krw/export.h"
#include "krw/host/connection.h"
#include "krw/host/names.h"
#include "krw/host/parameters.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/platform.h"

namespace krw::print {

enum class Format { kTrace, kText, kPdf, kHtml, kXlsx, kCsv };

struct FormatRow {
  Format format;
  const char* name;
  const char* extensions[2];
  bool binary;  // not for a terminal
};

// The format of that name ("pdf"), or null.
KRW_HOST_API const FormatRow* FormatNamed(const std::string& name);
// The format a file name asks for by its extension (case ignored), or null.
KRW_HOST_API const FormatRow* FormatOfPath(const std::string& path);
// "trace, text, pdf, html, xlsx, csv".
KRW_HOST_API std::string FormatNames();
// The row of `format`.
KRW_HOST_API const FormatRow& RowOf(Format format);

// The date of issue: SOURCE_DATE_EPOCH (seconds since 1970, UTC) when set, for reproducible
// output; otherwise now. Raises Exception naming the variable when it is not whole seconds from
// 0 to the last second of 9999.
KRW_HOST_API TDateTime IssueDate();

// A file a print writes, as its caller keeps it: written aside and put in place on Commit, so
// that a failed print leaves nothing. Destroyed without Commit, it leaves nothing behind.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // The stream the print writes to; owned by the file.
  virtual std::FILE* Stream() = 0;
  // Puts the file in place; raises when it cannot.
  virtual void Commit() = 0;
};

// Where a file of the print goes: `path` as the request names it (empty: stdout); `company_file`
// true for a file of a split, whose name comes from the database.
using OpenOutput =
    std::function<std::unique_ptr<OutputFile>(const std::string& path, bool company_file)>;

// Called as the pages of a rendered print are written (page, pages).
using PagesProgress = void (*)(void* context, int page, int pages);

// The companies a split prints at the same time at most: as many files as an interrupt can remove
// unfinished (os::RemoveFileOnInterrupt).
inline constexpr int kMaxSplitJobs = 64;

struct PrintRequest {
  const render::Definition* definition = nullptr;  // required
  // The parameters as the intake took them (every declared one).
  std::vector<GivenParameter> params;
  Format format = Format::kText;
  // The database: `connection` when given (not owned; the print, or a split's first worker,
  // reads on it), else opened from `db`. A split's other workers each open a connection of
  // their own from `db`.
  std::string db;
  HostConnection* connection = nullptr;
  // The statement library: `library` when given (not owned), else loaded from `library_path`
  // (empty: the one beside the program) once the database is open.
  const ReportLibrary* library = nullptr;
  std::string library_path;
  // One print to `output` (empty: stdout); or, `split_folder` given, one file per company in it
  // (made when missing), up to `jobs` at once (0: the processors the process may run on).
  std::string output;
  std::string split_folder;
  int jobs = 0;
  OpenOutput open_output;                  // required
  const FormatSettings* locale = nullptr;  // null: pt_BR
  std::optional<TDateTime> issued;         // not given: IssueDate()
  // PDF only: PDF/A-2b; the signer of a signed PDF and the line that says who signed it (empty:
  // made from the signer's identity and the date of issue).
  bool pdfa = false;
  const render::PdfSigner* signer = nullptr;
  std::string signed_by;
  // The pages of a rendered print as they are written (one print, not a split).
  PagesProgress pages = nullptr;
  void* pages_context = nullptr;
  // Told each warning of the print (a field that did not fit, a text cut); a split tells them in
  // company order once every company has printed. Null: each a line on stderr.
  std::function<void(const std::string& warning)> warn;
};

struct PrintResult {
  // How many sections the report printed (one print; a split leaves it 0).
  int sections = 0;
  // A split's files written, in company order.
  std::vector<std::string> files;
};

// Runs the request. Raises what opening the database, loading the library or printing raises;
// nothing of a failed print is committed. A split, after a failure, starts no new company, lets
// the prints already running finish (their files are whole) and raises the error of the first
// company, in code order, that failed.
KRW_HOST_API PrintResult Print(const PrintRequest& request);

// The line that says a selection printed nothing, naming the companies asked for
// ("aviso: nada a imprimir: nenhuma unidade da empresa 9 no período").
KRW_HOST_API std::string NothingToPrint(const std::vector<GivenParameter>& params);

// The companies of the unit register that the company filter (pCodigoEmpresa as the intake took
// it) selects, in code order: the files of a print of one file per company.
KRW_HOST_API std::vector<int64_t> CompaniesOf(HostConnection& connection,
                                              const std::string& filter);

// "<code>-<name>.<ext>", the name's characters that no file name should hold (separators,
// controls, quotes, blanks) as "_"; the code alone when the company has no name. A long name
// is cut, at a character's boundary, so that the whole is at most 100 bytes (file systems take
// 255 bytes, some 255 UTF-16 units; the code in front keeps the names apart).
KRW_HOST_API std::string CompanyFileName(int64_t company, const NameTable& names,
                                         const FormatRow& format);

// Keeps the host's current connection set, on the calling thread, for the length of a print;
// the one in force before comes back at its end.
class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(TkSQLConnection* connection) : previous_(CurrentConnection()) {
    SetCurrentConnection(connection);
  }
  ~CurrentConnectionScope() { SetCurrentConnection(previous_); }
  CurrentConnectionScope(const CurrentConnectionScope&) = delete;
  CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;

 private:
  TkSQLConnection* previous_;
};

}  // namespace krw::print
