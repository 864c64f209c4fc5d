// The fixed parts of a workbook and the temporary file its sheets' pieces wait in.

#include "output/table/xlsx_parts.h"

#include <cerrno>
#include <cstring>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::table::xlsx {

// The targets are relative to the package's root and must match the entry names XlsxWriter::Finish
// gives the archive; a part renamed there but not here can no longer be found by a reader.
std::string RootRelationships() {
  std::string xml(kXmlDeclaration);
  xml.append(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "officeDocument\" Target=\"xl/workbook.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
      "core-properties\" Target=\"docProps/core.xml\"/>"
      "<Relationship Id=\"rId3\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "extended-properties\" Target=\"docProps/app.xml\"/></Relationships>");
  return xml;
}

// Holds nothing of the print itself: the title and the times go to the core properties, so these
// bytes are the same every time.
std::string AppProperties() {
  std::string xml(kXmlDeclaration);
  xml.append(
      "<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>krw</Application></Properties>");
  return xml;
}

// The cell formats, in the order of Style: plain; the header (bold on a light fill, a thin
// line below); amounts "#,##0.00"; dates; date-times; text ("@", built-in format 49).
std::string Styles() {
  // Cells pick a format by its position in cellXfs, counted from 0: s="3" is the fourth xf,
  // numFmtId 165, "dd/mm/yyyy". A new format goes at the end, with the count raised, or the
  // numbers CellTail and AddSheet write would point at other formats.
  std::string xml(kXmlDeclaration);
  xml.append("<styleSheet xmlns=\"").append(kMainNamespace).append("\">");
  // Number formats of a workbook's own start at id 164, the lower ids being built in. Spreadsheets
  // reserve the first two fills (none and gray125), so the header's fill is the third, fillId 2.
  xml.append(
      "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"dd/mm/yyyy hh:mm:ss\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "</font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
      "</fonts><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill "
      "patternType=\"solid\"><fgColor rgb=\"FFE4E8EE\"/><bgColor indexed=\"64\"/>"
      "</patternFill></fill></fills><borders count=\"2\"><border><left/><right/><top/>"
      "<bottom/><diagonal/></border><border><left/><right/><top/><bottom style=\"thin\">"
      "<color auto=\"1\"/></bottom><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs><cellXfs count=\"6\">"
      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
      "applyFill=\"1\" applyBorder=\"1\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/></cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>");
  return xml;
}

Spill::Spill() : file_(os::OpenTemporaryFile("")) {}
// A Deflater's callback keeps a bare pointer to its Spill, so the owners declare the Spill before
// the Deflater: members are destroyed in reverse order, and the Deflater goes first.
Spill::~Spill() {
  std::fclose(file_);
}

void Spill::Write(std::string_view bytes) {
  // A short write counts as a failure, since the sheet's deflated stream would have a gap.
  if (fault::WriteFails(fault::Site::kSpoolWrite) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    Failed();
  }
}

// Runs inside AddDeflated's callback, behind the deflated head. The sizes and the CRC are given
// before it, so the Deflater must have finished by then.
void Spill::CopyTo(zip::ZipWriter& zip) {
  // Buffered bytes may fail only here, on a full disk for instance; rewind would flush too, but
  // reports no error.
  if (std::fflush(file_) != 0) Failed();
  std::rewind(file_);
  std::string buffer(std::size_t{1} << 20, '\0');
  std::size_t n;
  // A spill of 2.5 MiB takes reads of 1, 1 and 0.5 MiB, then one of 0 that ends the loop.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0) {
    zip.Write(std::string_view(buffer.data(), n));
  }
  // fread gives 0 at the end and on an error alike; only ferror tells them apart.
  if (std::ferror(file_) != 0) Failed();
}

// Reads errno, so it must be called straight after the call that failed.
void Spill::Failed() {
  throw Exception("erro ao gravar o arquivo temporário da planilha: " +
                  std::string(std::strerror(errno)));
}

}  // namespace krw::table::xlsx
