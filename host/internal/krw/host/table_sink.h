#pragma once

// The statement as a table an office works with: one row per detail line, with the headings of
// its unit repeated on it, written as an XLSX workbook or as CSV. The values are the report's
// own texts (what it sets before each section), so the rows add up to the totals it prints.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"
#include "krw/host/definition.h"
#include "krw/host/names.h"
#include "krw/platform.h"
#include "krw/report.h"

namespace krw::table {

// The columns of a detail row, in order.
enum Column : int {
  kCompany,      // the page header's company code
  kEstab,        // the page header's establishment code
  kOperation,    // operation indicator: "01 - a Vista Unid.Concl."
  kDevelopment,  // the development (IDENTEMP)
  kUnitCode,     // the unit registration (NUMCADIMOB)
  kUnitDescription,  // the unit's description (DESC_UNID_IMOB), where the import's table has it
  kContract,         // the unit's contract (NUM_CONT), likewise
  kBuyer,        // the buyer's CPF or CNPJ, as stored
  kOperationDate,
  kUnitType,    // the unit type's description
  kBlock,       // "F200", "F205" or "F210"
  kCompetence,  // the month of receipt of a sold-unit line; empty on cost lines
  kValue,
  kBase,
  kCstPis,
  kPis,
  kCstCofins,
  kCofins,
  kColumnCount
};

// The columns of a total row, in order: where it belongs (empty for a grand total's
// development), the unit a per-unit total closes (its buyer and date of operation, as its data
// line shows them), the total's label ("Total F200 Empreendimento", "Total Geral F200:"; the
// company summary's "Resumo por empreendimento - F200", "Resumo por estabelecimento - F200",
// "Total da empresa - F200"), the summary's count of lines, and the four amounts.
enum TotalColumn : int {
  kTotalCompany,
  kTotalEstab,
  kTotalDevelopment,
  kTotalUnit,
  kTotalLabel,
  kTotalLines,
  kTotalValue,
  kTotalBase,
  kTotalPis,
  kTotalCofins,
  kTotalColumnCount
};

// kCode: a text that looks like a number and must stay text ("01", a CPF). kCount: a whole
// number of digits.
enum class CellKind : uint8_t { kText, kCode, kAmount, kDate, kCount };

// The captions of the columns (Portuguese, as the statement's) and what each holds.
KRW_HOST_API const char* ColumnCaption(int column);
KRW_HOST_API CellKind ColumnKind(int column);
KRW_HOST_API const char* TotalColumnCaption(int column);
KRW_HOST_API CellKind TotalColumnKind(int column);

// An amount as the statement prints it with the mask "#,##0.00" in `settings` ("-1.234,50"), in
// cents. Thousands separators are optional but, when present, group three digits; at most two
// decimals. False for any other text (an empty one too).
KRW_HOST_API bool ParseAmount(std::string_view text, const FormatSettings& settings,
                              int64_t& cents) noexcept;

// A date as the statement prints it (the short date of `settings`, optionally with a time).
// False for an empty text or one that is no date.
KRW_HOST_API bool ParseDate(std::string_view text, const FormatSettings& settings,
                            TDateTime& out) noexcept;

// The text of one CSV field (RFC 4180): quoted when it holds the separator, a quote, CR or LF,
// or begins or ends with a blank; quotes inside doubled. A text that begins with "=", "+", "-",
// "@", a tab or a CR gets a leading "'" first, so that a spreadsheet opening the file shows it
// as the text it is instead of running it as a formula.
KRW_HOST_API void AppendCsvField(std::string& out, std::string_view text, char separator);

enum class TableFormat : uint8_t { kXlsx, kCsv };

// Collects the report's calls into rows and hands them to the writer of its format.
class KRW_HOST_API TableSink : public ReportSink {
 public:
  ~TableSink() override;

  void SetValue(std::string_view name, std::string_view value) override;
  void PrintSection(int section) override;
  void HeaderCreated() override;
  void HeaderCompany(int company) override;
  void HeaderEstab(std::string_view estab) override;
  void EndOfPage(bool flag) override;
  Note NoteBefore(int section) const override;
  void UnitShown(int64_t unit) override;
  void LineMonth(double month) override;

  // Writes the document to the stream the sink was made for. Raises Exception on a write error.
  void Finish();
  // Detail rows so far.
  std::size_t RowCount() const noexcept;
  // After Finish(): one line per column whose texts a cell could not hold whole (a workbook's
  // cell takes 32,767 characters), "aviso: o texto da coluna Empreendimento passou de 32.767
  // caracteres em 2 linhas e foi cortado".
  std::vector<std::string> Warnings() const;

  class Writer;
  struct State;
  // `layout`: which sections are rows and which values fill them (copied).
  TableSink(std::unique_ptr<Writer> writer, const render::TableLayout& layout,
            const NameTable* names = nullptr);

 private:
  std::unique_ptr<State> state_;
};

// The format named on the command line ("xlsx", "csv"), or false for another name.
KRW_HOST_API bool TableFormatOf(std::string_view name, TableFormat& format) noexcept;

// A sink writing `format` to `out` (not owned; written on Finish(), in binary), with the rows
// the definition's [tabela] makes; the definition's title names the workbook (its document
// title). The amounts and dates are read back with the current format
// settings, which must stay as they are for the length of the print. Raises Exception when the
// workbook's temporary files cannot be made, and when the definition has no [tabela].
KRW_HOST_API std::unique_ptr<TableSink> MakeTableSink(TableFormat format, std::FILE* out,
                                                      const render::Definition& definition,
                                                      const NameTable* names = nullptr);

}  // namespace krw::table
