#pragma once

// One print of the statement library to a stream, in any of the program's formats: what
// `krw print` runs once (or once per company), and what `krw serve` runs for its downloads and
// its preview.

#include <cstdio>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/names.h"
#include "krw/host/parameters.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/platform.h"

namespace krw::app {

enum class Format { kTrace, kText, kPdf, kHtml, kXlsx, kCsv };

struct FormatRow {
  Format format;
  const char* name;
  const char* extensions[2];
  bool binary;  // not for a terminal
};

// The format of that name ("pdf"), or null.
const FormatRow* FormatNamed(const std::string& name);
// The format a file name asks for by its extension (case ignored), or null.
const FormatRow* FormatOfPath(const std::string& path);
// "trace, text, pdf, html, xlsx, csv".
std::string FormatNames();

// Keeps the host's current connection set, on the calling thread, for the length of a print.
class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(TkSQLConnection* connection) { SetCurrentConnection(connection); }
  ~CurrentConnectionScope() { SetCurrentConnection(nullptr); }
  CurrentConnectionScope(const CurrentConnectionScope&) = delete;
  CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;
};

// The date of issue: SOURCE_DATE_EPOCH (seconds since 1970, UTC) when set, for reproducible
// output; otherwise now.
TDateTime IssueDate();

// One print of the statement: the sink for the format, the host report with the parameters,
// the library's Imprimir. Reads the host's current connection of the calling thread.
struct Printer {
  const ReportLibrary& library;
  const render::Definition& definition;
  Format format;
  const NameTable& names;
  TDateTime issued;
  // PDF only: PDF/A-2b; the signer of a signed PDF and the line that says who signed it.
  bool pdfa = false;
  const render::PdfSigner* signer = nullptr;
  std::string signed_by;

  // Called as the pages of a rendered print are written (page, pages).
  using PagesProgress = void (*)(void* context, int page, int pages);

  // `path` is the file `out` writes to, empty for stdout: the page spool goes beside it.
  // The warnings go to stderr, or to `warnings` when given (prints on several threads).
  // Returns how many sections the report printed.
  int Print(const std::vector<GivenParameter>& params, std::FILE* out, const std::string& path,
            PagesProgress pages = nullptr, void* pages_context = nullptr,
            std::vector<std::string>* warnings = nullptr) const;
};

// The companies of the unit register that the company filter (pCodigoEmpresa as the intake took
// it) selects, in code order: the files of a print of one file per company.
std::vector<int64_t> CompaniesOf(HostConnection& connection, const std::string& filter);

// "<code>-<name>.<ext>", the name's characters that no file name should hold (separators,
// controls, quotes, blanks) as "_"; the code alone when the company has no name. A long name
// is cut, at a character's boundary, so that the whole is at most 100 bytes (file systems take
// 255 bytes, some 255 UTF-16 units; the code in front keeps the names apart).
std::string CompanyFileName(int64_t company, const NameTable& names, const FormatRow& format);

}  // namespace krw::app
