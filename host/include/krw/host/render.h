#pragma once

// Printed output: the report definition (a TOML file that lays the report's sections out on a
// page grid) and the sink that lays the printed sections out into pages and writes them as text,
// HTML or PDF.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/data.h"
#include "krw/export.h"
#include "krw/platform.h"
#include "krw/report.h"

namespace krw::render {

// ---------------------------------------------------------------------------------------------
// The report definition.
//
// Positions are on a grid: a page's printable width holds `columns` columns (one character each
// in the text output) and its printable height a whole number of lines of the definition's font.
// Every output format breaks pages at the same lines, so "Página N de M" agrees in all of them.

enum class Align : uint8_t { kLeft, kRight, kCenter, kDecimal };

// What a field shows.
enum class Source : uint8_t {
  kParam,  // the value of a report parameter, as last set ("R6", "pPeriodo"); empty when unset
  kText,   // a literal caption
  kValue,  // a value the host supplies (below)
};

// Values the host supplies to fields, named in the definition by these words:
enum class HostValue : uint8_t {
  kTitle,      // "titulo": the definition's title
  kCompany,    // "empresa": "code - name" of the page's company, or the code alone
  kCompanyId,  // "empresa_cnpj": its CNPJ, formatted, or empty
  kEstab,      // "estabelecimento": "code - name" of the page's establishment, or the code
  kEstabId,    // "estabelecimento_cnpj": its CNPJ, formatted, or empty
  kIssued,     // "emissao": the date and time of issue, "dd/mm/yyyy hh:nn"
  kPage,       // "pagina": "Página N de M"
};

struct Field {
  Source source = Source::kText;
  HostValue value = HostValue::kTitle;  // kValue
  std::string name;                     // kParam: the parameter's name
  std::string text;  // kText: the caption; kParam, kValue: a prefix shown before a value that
                     // is not empty
  int line = 0;      // line inside its band, from 0
  int column = 0;    // first grid column, from 0
  int width = 1;     // grid columns; longer texts are cut
  Align align = Align::kLeft;
  bool bold = false;
  double font_size = 0;  // points; 0: the definition's font size (text output ignores it)
  int slot = -1;         // kParam: index of the parameter among the definition's parameters shown
};

enum class RuleStyle : uint8_t { kThin, kThick, kDouble, kDotted, kShade };

// A horizontal rule across columns [from, to) of one line of its band: drawn through the middle
// of the line (in a band of no lines, along its top edge). kShade fills the line's background.
// The text output draws rules with "-", "=", "=", "." and leaves out shading and the rules of
// bands without lines.
struct Rule {
  int line = 0;
  int from = 0;
  int to = 0;
  RuleStyle style = RuleStyle::kThin;
};

// A band: the page header or one section of the report.
struct Band {
  int lines = 1;
  std::vector<Field> fields;
  std::vector<Rule> rules;
  // The band goes on the same page as the band printed after it (headings are not left alone
  // at the foot of a page).
  bool keep_with_next = false;
  // When a page fills up, the band last printed with this flag is printed again, with the same
  // values, at the top of the next page (column captions), until a band with `end_repeat`.
  bool repeat = false;
  bool end_repeat = false;
};

enum class PaperSize : uint8_t { kA4, kLetter };

struct KRW_HOST_API PageSetup {
  PaperSize paper = PaperSize::kA4;
  bool landscape = false;
  double margin_top_mm = 12, margin_bottom_mm = 12, margin_left_mm = 12, margin_right_mm = 12;
  int columns = 132;
  std::string font_family = "DejaVu Sans";
  double font_size = 8;       // points
  double line_spacing = 1.4;  // line height as a multiple of the font size

  double WidthPt() const;  // the sheet, oriented
  double HeightPt() const;
  double LineHeightPt() const { return font_size * line_spacing; }
  double ColumnWidthPt() const;
  // The lines of the printable height.
  int LinesPerPage() const;
};

// A user parameter of the report, for the program that asks for it.
struct UserParameter {
  std::string name;
  std::string caption;
  std::string default_value;
};

struct Definition {
  std::string path;  // where it was read from, for messages
  std::string title;
  std::string no_data = "Nenhum registro para os parâmetros informados.";
  PageSetup page;
  Band header;
  std::map<int, Band> sections;
  // Printed once after the last section, on the last page (signatures); no lines: none.
  Band closing;
  std::vector<UserParameter> parameters;
  // The report parameters that some field shows, in order of their slots.
  std::vector<std::string> shown_parameters;
};

// Reads a definition file. Raises Exception: "definição não encontrada: 'FILE'" when it cannot be
// read, and for a bad file "definição 'FILE', linha N: ..." naming the key (for example
// "chave desconhecida 'secao.9.campo.colunaa'").
KRW_HOST_API Definition LoadDefinition(const std::string& path);
// The same from a text; `path` names it in messages.
KRW_HOST_API Definition ParseDefinition(std::string_view text, const std::string& path);
// The definition shipped beside the program.
KRW_HOST_API std::string DefaultDefinitionPath();

// ---------------------------------------------------------------------------------------------
// The rendering sink.

enum class OutputFormat : uint8_t { kText, kHtml, kPdf };

struct RenderOptions {
  OutputFormat format = OutputFormat::kText;
  // The date of issue shown in the page header; 0 means the moment the sink is created.
  TDateTime issued = 0;
  // Where the names and CNPJs of companies and establishments are looked up (tables EMPRESA and
  // ESTABELECIMENTO); null, or a database without them, shows the codes. Not owned.
  TkSQLConnection* connection = nullptr;
  // The folder for the temporary file of laid-out pages when the person has not chosen one
  // (TMPDIR): the output's folder, where there is room for the output; empty: the system's.
  std::string spool_folder;
  // Called as pages are written: page done, pages in all.
  void (*progress)(void* context, int page, int pages) = nullptr;
  void* progress_context = nullptr;
};

// Lays the sections a report prints out into pages and, on Finish(), writes the document to
// `out`. Sections are placed one under the other; a section that does not fit on the page ends
// it, and every page starts with the page header. While the report prints, the laid-out pages are
// kept in a temporary file (a few bytes per shown value), so memory stays small for long prints;
// they are written out once the page count is known.
class KRW_HOST_API RenderSink : public ReportSink {
 public:
  RenderSink(Definition definition, std::FILE* out, RenderOptions options);
  ~RenderSink() override;
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  void SetValue(std::string_view name, std::string_view value) override;
  // Raises Exception "definição 'FILE': seção N não definida" for a section the definition lacks.
  void PrintSection(int section) override;
  void HeaderCreated() override;
  void HeaderCompany(int company) override;
  void HeaderEstab(std::string_view estab) override;
  // True ends the current page (nothing happens on a page still empty); false does nothing.
  void EndOfPage(bool flag) override;

  // Places the closing band and writes the document. A print that laid out nothing gives one
  // page with the header and the definition's no-data text. Raises Exception on a write error.
  void Finish();
  // Pages laid out so far.
  int PageCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The text of a CNPJ of 14 digits as "12.345.678/0001-95"; other texts unchanged.
KRW_HOST_API std::string FormatCnpj(std::string_view digits);

}  // namespace krw::render
