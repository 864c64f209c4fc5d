#pragma once

// The report definition: a TOML file that lays the report's sections out on a page grid, read
// into the bands, fields and page setup the rendering sink places.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"
#include "krw/host/parameters.h"
#include "krw/platform.h"

namespace krw::render {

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
  kTitle,        // "titulo": the definition's title
  kCompany,      // "empresa": "code - name" of the page's company, or the code alone
  kCompanyId,    // "empresa_cnpj": its CNPJ, formatted, or empty
  kEstab,        // "estabelecimento": "code - name" of the page's establishment, or the code
  kEstabId,      // "estabelecimento_cnpj": its CNPJ, formatted, or empty
  kIssued,       // "emissao": the date and time of issue, "dd/mm/yyyy hh:nn"
  kPage,         // "pagina": "Página N de M"
  kResponsible,  // "responsavel": who signs for the page's company ([assinaturas]), or empty
  kAccountant,   // "contador": the accountant who signs ([assinaturas]), or empty
  // "assinatura_digital": who signed the PDF with a certificate ("Assinado digitalmente por
  // ..., CPF ..., em ..."), or empty
  kDigitalSignature,
  // The unit of the data line (sections 14 and 16): its registration (NUMCADIMOB) and, where the
  // import's unit table holds them, the return's DESC_UNID_IMOB and NUM_CONT. Read as the
  // parameters kUnitParameter... (the host sets them before each unit data line).
  kUnit,             // "unidade"
  kUnitDescription,  // "unidade_descricao"
  kUnitContract,     // "unidade_contrato"
  // The company summary's values, shown only by the bands of [resumo]:
  kSummaryGroup,   // "resumo_grupo": "Empreendimento: X", "Total do estabelecimento 1 - Name",
                   // "Total da empresa"
  kSummaryBlock,   // "resumo_bloco": the block ([tabela.linha] blocos: "F200")
  kSummaryLines,   // "resumo_linhas": the number of detail lines
  kSummaryValue,   // "resumo_valor": the sum of their values, "#,##0.00"
  kSummaryBase,    // "resumo_base"
  kSummaryPis,     // "resumo_pis"
  kSummaryCofins,  // "resumo_cofins"
};

// The parameters the host sets for the unit values: a "#" no report parameter's name begins with.
constexpr const char* kUnitParameter = "#unidade";
constexpr const char* kUnitDescriptionParameter = "#unidade_descricao";
constexpr const char* kUnitContractParameter = "#unidade_contrato";

// Whether a host value is one of the company summary's, which the sink spools with its band.
constexpr bool IsSummaryValue(HostValue value) {
  return value >= HostValue::kSummaryGroup;
}

// How a field's value is written: as given, or through a mask.
enum class Mask : uint8_t {
  kPlain,    // "texto"
  kCpfCnpj,  // "cpf_cnpj": 000.000.000-00 or 00.000.000/0000-00, by the number of digits
  kDate,     // "data": ddmmaaaa or aaaa-mm-dd as the locale's short date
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
  Mask mask = Mask::kPlain;  // kParam, kValue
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
  // What the band prints, in a few words, for a person reading the definition's summary.
  std::string description;
};

enum class PaperSize : uint8_t { kA4, kLetter };

struct KRW_HOST_API PageSetup {
  PaperSize paper = PaperSize::kA4;
  bool landscape = false;
  double margin_top_mm = 12, margin_bottom_mm = 12, margin_left_mm = 12, margin_right_mm = 12;
  int columns = 132;
  std::string font_family = "DejaVu Sans";
  // The families a PDF/A file draws a character from when `font_family` lacks it, in order.
  std::vector<std::string> fallback_families = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono",
                                                "DejaVu Math TeX Gyre"};
  // Whether the definition named them (`reserva`): then each must be found, as `font_family`
  // must; the default list takes what this machine has.
  bool fallback_families_named = false;
  double font_size = 8;       // points
  double line_spacing = 1.4;  // line height as a multiple of the font size

  double WidthPt() const;  // the sheet, oriented
  double HeightPt() const;
  double LineHeightPt() const { return font_size * line_spacing; }
  double ColumnWidthPt() const;
  // What the PDF and HTML scale the definition's font sizes by: 1 when a grid column is at
  // least kColumnEm of `font_size` wide, else the smaller size for which it is, so that 132
  // columns fit a portrait sheet as they fit a landscape one; the grid of lines stays as it is.
  // kColumnEm is the proportion the shipped layout is drawn in (A4 landscape, 132 columns, 8 pt:
  // 0.744 em a column): a bold digit of DejaVu Sans takes 0.696 em, a bold caption up to 0.7 em
  // a character, and a browser's table wants a little room besides.
  static constexpr double kColumnEm = 0.74;
  double FontScale() const;
  // The lines of the printable height.
  int LinesPerPage() const;
};

// How the statement becomes a table (--format xlsx and csv; [tabela]), and what the company
// summary adds up: which section is a detail line, a heading or a total, and which of the values
// the report sets before it fills which column. A name is a value the report sets ("R6").
struct TableLayout {
  // What a section is to the table; a section is at most one of them.
  enum class Role : uint8_t {
    kNone,
    kLine,         // a detail line: one row, with the headings printed above it
    kTotal,        // a total line: one total row
    kSeparator,    // a total printed right after it (nothing between) is a grand total
    kDevelopment,  // the development heading of the lines below it
    kOperation,    // the operation heading
    kUnit,         // the unit heading: its totals close this unit; the month is forgotten
  };
  bool present = false;
  std::vector<Role> roles;  // by section number; kNone past the end

  // The headings' values, kept for the rows under them.
  std::string development;       // [tabela.empreendimento] valor
  std::string operation;         // [tabela.operacao] valor, without `operation_prefix`
  std::string operation_prefix;  //   prefixo
  std::string buyer, operation_date, unit_type;  // [tabela.unidade]
  // The detail line's values. `block`: the text after its last "- " names the line's block
  // (a title "Custo Orçado Unidade Imobiliária - F210"). `competence`: the month, given on the
  // lines of `competence_block` only; the lines under them are of that month.
  std::string block, competence, competence_block;
  // The blocks a line may be of, in the order the company summary lists them ("F200").
  std::vector<std::string> blocks;
  std::string value, base, cst_pis, pis, cst_cofins, cofins;
  // The total line's values.
  std::string total_label, total_value, total_base, total_pis, total_cofins;

  Role RoleOf(int section) const {
    return section >= 0 && static_cast<std::size_t>(section) < roles.size()
               ? roles[static_cast<std::size_t>(section)]
               : Role::kNone;
  }
};

struct Definition {
  std::string path;  // where it was read from, for messages
  std::string title;
  std::string no_data = "Nenhum registro para os parâmetros informados.";
  // The PDF is PDF/A-2b (`pdfa = true`; also krw print --pdfa).
  bool pdfa = false;
  PageSetup page;
  Band header;
  std::map<int, Band> sections;
  // Printed after each company's last section, on its last page, and after the last section
  // (signatures); no lines: none.
  Band closing;
  // Printed instead of `closing` in a signed print (krw print --sign): the signer named from the
  // certificate where the closing band has blank lines to sign by hand. Absent: `closing`.
  std::optional<Band> signed_closing;
  // The company summary ([resumo]), printed after each company's last section and before its
  // closing band: `title` once, then for each group (each development in the order first
  // printed, each establishment, and the company when it has more than one) `group` and one
  // `row` per block with lines. A definition without [resumo] prints no summary.
  struct Summary {
    bool present = false;
    Band title, group, row;
  } summary;
  // The names the signature lines show ([assinaturas]): the company's responsible (by company
  // code, else `responsible`) and the accountant; empty when not given.
  struct Signatures {
    std::string responsible;
    std::map<int64_t, std::string> responsible_by_company;
    std::string accountant;
    const std::string& ResponsibleOf(int64_t company) const {
      const auto found = responsible_by_company.find(company);
      return found != responsible_by_company.end() ? found->second : responsible;
    }
  } signatures;
  TableLayout table;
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

// The masks (Mask) as they write a value; also used by the outputs that need no definition.
// The text of a CNPJ of 14 digits as "12.345.678/0001-95"; other texts unchanged.
KRW_HOST_API std::string FormatCnpj(std::string_view digits);
// A CPF of 11 digits as "123.456.789-09", a CNPJ of 14 as FormatCnpj; other texts unchanged.
KRW_HOST_API std::string FormatCpfCnpj(std::string_view digits);
// A date written "ddmmaaaa" or "aaaa-mm-dd" as dd/mm/aaaa with the locale's separator; other
// texts unchanged.
KRW_HOST_API std::string FormatDateText(std::string_view text, char date_separator);

}  // namespace krw::render
