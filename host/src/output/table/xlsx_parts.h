#pragma once

// The parts of a workbook that are the same in every print (its relationships, its application
// properties, its cell formats), and the temporary file a sheet's compressed pieces wait in
// until the workbook is written.

#include <cstdio>
#include <string>
#include <string_view>

#include "krw/host/zip_writer.h"

namespace krw::table::xlsx {

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The package's relationships: the workbook, the core and the application properties.
std::string RootRelationships();
// The application properties.
std::string AppProperties();
// The cell formats, in the order of Style: plain; the header (bold on a light fill, a thin
// line below); amounts "#,##0.00"; dates; date-times; text ("@", built-in format 49).
std::string Styles();

// The compressed pieces of one sheet's rows (or of the shared strings), kept in a temporary file
// until the workbook is written.
class Spill {
 public:
  Spill();
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  void Write(std::string_view bytes);
  // Copies what was written to `zip`.
  void CopyTo(zip::ZipWriter& zip);

 private:
  [[noreturn]] static void Failed();
  std::FILE* file_;
};

}  // namespace krw::table::xlsx
