#pragma once

// What a print's parts share: the request made ready (locale, date of issue, library), one
// statement printed on a connection, and the split that prints one per company.

#include <string>
#include <vector>

#include "krw/host/print.h"

namespace krw::print {

struct PrintContext {
  explicit PrintContext(const PrintRequest& given);
  const PrintRequest& request;
  const FormatSettings& locale;
  TDateTime issued;
  std::string signed_by;
  const ReportLibrary* library = nullptr;
};

// Prints the statement of `params` on `connection` (made the calling thread's current one for
// the print) to the output `path` names: opens the print's snapshot, reads the names in it, runs
// the library and commits the output, unless it is a company's file that would hold nothing.
// Returns the sections printed; the warnings go to `warnings`, or to the request's warn when
// null.
int PrintOne(const PrintContext& context, HostConnection& connection,
             const std::vector<GivenParameter>& params, const std::string& path, bool company_file,
             std::vector<std::string>* warnings);

// One file per company of the selection, in the request's split folder.
PrintResult PrintEachCompany(const PrintContext& context, HostConnection& connection);

// `found` appended to `to`, or told to the request's warn when `to` is null.
void EmitWarnings(const PrintRequest& request, const std::vector<std::string>& found,
                  std::vector<std::string>* to);

}  // namespace krw::print
