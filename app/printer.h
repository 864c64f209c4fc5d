#pragma once

// One print of the statement library to a stream, in any of the program's formats: what
// `krw serve` runs for its downloads and its preview. The print itself is the host's
// (krw/host/print.h); this is its shape as the web screen holds it.

#include <cstdio>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/names.h"
#include "krw/host/parameters.h"
#include "krw/host/print.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/platform.h"

namespace krw::app {

using print::Format;
using print::FormatRow;

// The format of that name ("pdf"), or null.
const FormatRow* FormatNamed(const std::string& name);
// The format a file name asks for by its extension (case ignored), or null.
const FormatRow* FormatOfPath(const std::string& path);
// "trace, text, pdf, html, xlsx, csv".
std::string FormatNames();

// Keeps the host's current connection set, on the calling thread, for the length of a print.
using print::CurrentConnectionScope;

// The date of issue: SOURCE_DATE_EPOCH (seconds since 1970, UTC) when set, for reproducible
// output; otherwise now.
TDateTime IssueDate();

// One print of the statement: the sink for the format, the host report with the parameters,
// the library's Imprimir. Reads the host's current connection of the calling thread, in one
// snapshot (the names of the page headers too: `names` is for the callers' file names).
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

// "<code>-<name>.<ext>" (print::CompanyFileName).
std::string CompanyFileName(int64_t company, const NameTable& names, const FormatRow& format);

}  // namespace krw::app
