// The table sink: follows the sections the report prints and turns each detail line into a row
// that carries the headings printed above it, and each total line into a total row; the CSV
// writer.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "krw/host/definition.h"
#include "krw/host/output_buffer.h"
#include "krw/host/table_sink.h"
#include "krw/report.h"
#include "output/company_summary.h"
#include "output/render/value_slots.h"
#include "output/table/table_writer.h"
#include "text/utf8.h"

namespace krw::table {
namespace {

// The most characters a spreadsheet's cell holds.
constexpr std::size_t kMaxCellCharacters = 32767;

// The values the table reads, by what they fill; the definition's [tabela] names them.
enum Value : int {
  kDevelopmentValue,
  kOperationValue,
  kBuyerValue,
  kOperationDateValue,
  kUnitTypeValue,
  kBlockValue,
  kCompetenceValue,
  kAmountValue,
  kBaseValue,
  kCstPisValue,
  kPisValue,
  kCstCofinsValue,
  kCofinsValue,
  kTotalLabelValue,
  kTotalAmountValue,
  kTotalBaseValue,
  kTotalPisValue,
  kTotalCofinsValue,
  kValueCount
};

// The value names of the layout, by Value.
std::array<const std::string*, kValueCount> ValueNames(const render::TableLayout& t) {
  return {&t.development, &t.operation,  &t.buyer,       &t.operation_date, &t.unit_type,
          &t.block,       &t.competence, &t.value,       &t.base,           &t.cst_pis,
          &t.pis,         &t.cst_cofins, &t.cofins,      &t.total_label,    &t.total_value,
          &t.total_base,  &t.total_pis,  &t.total_cofins};
}

struct ColumnInfo {
  const char* caption;
  CellKind kind;
};

constexpr std::array<ColumnInfo, kColumnCount> kColumns = {{
    {"Empresa", CellKind::kText},
    {"Estabelecimento", CellKind::kText},
    {"Indicador de Operação", CellKind::kText},
    {"Empreendimento", CellKind::kText},
    {"Unidade", CellKind::kCount},
    {"Descrição da Unidade", CellKind::kText},
    {"Contrato", CellKind::kCode},
    {"CPF/CNPJ do Adquirente", CellKind::kCode},
    {"Data da Operação", CellKind::kDate},
    {"Tipo de Unidade", CellKind::kText},
    {"Bloco", CellKind::kText},
    {"Mês de Competência", CellKind::kDate},
    {"Valor", CellKind::kAmount},
    {"Base de Cálculo", CellKind::kAmount},
    {"CST PIS", CellKind::kCode},
    {"PIS", CellKind::kAmount},
    {"CST COFINS", CellKind::kCode},
    {"COFINS", CellKind::kAmount},
}};

constexpr std::array<ColumnInfo, kTotalColumnCount> kTotalColumns = {{
    {"Empresa", CellKind::kText},
    {"Estabelecimento", CellKind::kText},
    {"Empreendimento", CellKind::kText},
    {"Unidade", CellKind::kText},
    {"Total", CellKind::kText},
    {"Linhas", CellKind::kCount},
    {"Valor", CellKind::kAmount},
    {"Base de Cálculo", CellKind::kAmount},
    {"PIS", CellKind::kAmount},
    {"COFINS", CellKind::kAmount},
}};

}  // namespace

const char* ColumnCaption(int column) {
  return column >= 0 && column < kColumnCount ? kColumns[column].caption : "";
}
CellKind ColumnKind(int column) {
  return column >= 0 && column < kColumnCount ? kColumns[column].kind : CellKind::kText;
}
const char* TotalColumnCaption(int column) {
  return column >= 0 && column < kTotalColumnCount ? kTotalColumns[column].caption : "";
}
CellKind TotalColumnKind(int column) {
  return column >= 0 && column < kTotalColumnCount ? kTotalColumns[column].kind : CellKind::kText;
}

bool ParseAmount(std::string_view text, const FormatSettings& settings, int64_t& cents) noexcept {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t decimal = text.find(settings.decimal_separator, i);
  const std::string_view whole =
      text.substr(i, decimal == std::string_view::npos ? std::string_view::npos : decimal - i);
  if (whole.empty()) return false;
  // The whole part: digits; when it has thousands separators, a first group of one to three
  // digits and then groups of three.
  int64_t value = 0;
  std::size_t group = 0;  // digits in the group being read
  bool grouped = false;
  for (const char c : whole) {
    if (c == settings.thousand_separator) {
      if (group == 0 || group > 3 || (grouped && group != 3)) return false;
      grouped = true;
      group = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (value > (INT64_MAX / 100 - 9) / 10) return false;
    value = value * 10 + (c - '0');
    ++group;
  }
  if (grouped && group != 3) return false;
  int64_t fraction = 0;
  if (decimal != std::string_view::npos) {
    const std::string_view decimals = text.substr(decimal + 1);
    if (decimals.empty() || decimals.size() > 2) return false;
    for (char c : decimals) {
      if (c < '0' || c > '9') return false;
    }
    fraction = (decimals[0] - '0') * 10 + (decimals.size() == 2 ? decimals[1] - '0' : 0);
  }
  cents = value * 100 + fraction;
  if (negative) cents = -cents;
  return true;
}

bool ParseDate(std::string_view text, const FormatSettings& settings, TDateTime& out) noexcept {
  // The platform's conversion raises on a bad text; a quick look spares that for texts that are
  // plainly no date (an empty one, above all).
  if (text.size() < 8 || text[0] < '0' || text[0] > '9') return false;
  try {
    out = StrToDateTime(text, settings);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void AppendCsvField(std::string& out, std::string_view text, char separator) {
  // What a spreadsheet would take for a formula is written as text.
  std::string guarded;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                        text[0] == '\t' || text[0] == '\r')) {
    guarded.reserve(text.size() + 1);
    guarded.push_back('\'');
    guarded.append(text);
    text = guarded;
  }
  bool quote = !text.empty() && (static_cast<unsigned char>(text.front()) <= ' ' ||
                                 static_cast<unsigned char>(text.back()) <= ' ');
  for (char c : text) {
    if (c == separator || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

struct TableSink::State {
  explicit State(const render::TableLayout& table)
      : layout(table), slot_names(UniqueNames(table)), slots(slot_names), kept(slot_names.size()) {
    const auto value_names = ValueNames(layout);
    for (std::size_t value = 0; value < kValueCount; ++value) {
      const auto found = std::find(slot_names.begin(), slot_names.end(), *value_names[value]);
      slot_of[value] = static_cast<int>(found - slot_names.begin());
    }
  }

  // The value names, each once: a definition may fill two columns with one value.
  static std::vector<std::string> UniqueNames(const render::TableLayout& table) {
    std::vector<std::string> names;
    for (const std::string* name : ValueNames(table)) {
      if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
    }
    return names;
  }

  const std::string& Of(Value value) const {
    return kept[static_cast<std::size_t>(slot_of[static_cast<std::size_t>(value)])];
  }

  const render::TableLayout layout;
  // The values read, by slot: the names of the layout come first (slot_names), the names the
  // report sets besides them after, and those are not kept.
  const std::vector<std::string> slot_names;
  render::ValueSlots slots;
  std::vector<std::string> kept;           // by slot below slot_names.size()
  std::array<int, kValueCount> slot_of{};  // by Value
  std::unique_ptr<Writer> writer;
  const NameTable* names = nullptr;  // the units' descriptions and contracts; null: none
  // The unit of the data line last printed: its registration, description and contract.
  std::string unit_code, unit_description, contract;
  const FormatSettings& settings = CurrentFormatSettings();
  // The headings as last printed.
  std::string company, estab, operation, buyer, operation_date, unit_type;
  // The unit a per-unit total closes, as its data line shows it; the month of the sold-unit
  // line the cost lines below it belong to.
  std::string unit, competence;
  // The company's summary, written when its statement ends; it also follows the development
  // of the lines from the headings.
  output::CompanySummary summary{settings, layout};
  bool has_company = false;
  int company_code = 0;
  // Texts cut to the cell's limit: by detail column, and by total column, the rows it happened on.
  std::array<int, kColumnCount> cut_details{};
  std::array<int, kTotalColumnCount> cut_totals{};
  std::string cut_scratch;
  // A total printed right after the group separator, with no heading or line between, is a
  // grand total: it belongs to no development.
  bool after_group_separator = false;
  std::size_t rows = 0;
  std::string scratch;

  // A text of more characters than a cell holds, cut at that many.
  static std::string_view Cut(std::string_view text, int& cuts) {
    if (text.size() <= kMaxCellCharacters) return text;
    const std::size_t end = text::Utf8PrefixBytes(text, kMaxCellCharacters);
    if (end < text.size()) {
      ++cuts;
      return text.substr(0, end);
    }
    return text;
  }

  void Detail() {
    std::array<std::string_view, kColumnCount> cells;
    cells[kCompany] = company;
    cells[kEstab] = estab;
    cells[kOperation] = operation;
    cells[kDevelopment] = summary.Development();
    cells[kUnitCode] = unit_code;
    cells[kUnitDescription] = unit_description;
    cells[kContract] = contract;
    cells[kBuyer] = buyer;
    cells[kOperationDate] = operation_date;
    cells[kUnitType] = unit_type;
    // The title ends in the block's record name: "Custo Orçado Unidade Imobiliária - F210".
    std::string_view block = Of(kBlockValue);
    const std::size_t dash = block.rfind("- ");
    if (dash != std::string_view::npos) block.remove_prefix(dash + 2);
    cells[kBlock] = block;
    // The library gives the month on the lines of one block only (the sold units'); the lines
    // under them are of that month, which the host also knows when those are not listed.
    const bool gives_month = block == layout.competence_block;
    if (gives_month) competence = Of(kCompetenceValue);
    cells[kCompetence] = gives_month ? std::string_view(Of(kCompetenceValue)) : competence;
    cells[kValue] = Of(kAmountValue);
    cells[kBase] = Of(kBaseValue);
    cells[kCstPis] = Of(kCstPisValue);
    cells[kPis] = Of(kPisValue);
    cells[kCstCofins] = Of(kCstCofinsValue);
    cells[kCofins] = Of(kCofinsValue);
    for (int column = 0; column < kColumnCount; ++column) {
      cells[column] = Cut(cells[column], cut_details[static_cast<std::size_t>(column)]);
    }
    writer->Row(cells.data());
    ++rows;
  }

  void Total() {
    std::array<std::string_view, kTotalColumnCount> cells;
    cells[kTotalCompany] = company;
    cells[kTotalEstab] = estab;
    const bool grand = after_group_separator;
    cells[kTotalDevelopment] = grand ? std::string_view() : summary.Development();
    cells[kTotalUnit] = grand ? std::string_view() : unit;
    cells[kTotalLabel] = Of(kTotalLabelValue);
    cells[kTotalValue] = Of(kTotalAmountValue);
    cells[kTotalBase] = Of(kTotalBaseValue);
    cells[kTotalPis] = Of(kTotalPisValue);
    cells[kTotalCofins] = Of(kTotalCofinsValue);
    for (int column = 0; column < kTotalColumnCount; ++column) {
      cells[column] = Cut(cells[column], cut_totals[static_cast<std::size_t>(column)]);
    }
    writer->Total(cells.data());
  }

  // The company's summary rows, once its statement has ended.
  void WriteSummary() {
    if (summary.Empty()) return;
    for (const output::SummaryGroup& group : summary.Groups()) {
      for (int block = 0; block < summary.BlockCount(); ++block) {
        const output::BlockSums& sums = group.blocks[static_cast<std::size_t>(block)];
        if (sums.lines == 0) continue;
        std::string label;
        switch (group.kind) {
          case output::GroupKind::kDevelopment:
            label = "Resumo por empreendimento - ";
            break;
          case output::GroupKind::kEstab:
            label = "Resumo por estabelecimento - ";
            break;
          case output::GroupKind::kCompany:
            label = "Total da empresa - ";
            break;
        }
        label += summary.BlockName(block);
        const std::string lines = std::to_string(sums.lines);
        const std::string value = output::FormatCents(sums.value, settings);
        const std::string base = output::FormatCents(sums.base, settings);
        const std::string pis = output::FormatCents(sums.pis, settings);
        const std::string cofins = output::FormatCents(sums.cofins, settings);
        std::array<std::string_view, kTotalColumnCount> cells;
        cells[kTotalCompany] = company;
        cells[kTotalEstab] =
            group.kind == output::GroupKind::kEstab ? std::string_view(group.name) : "";
        cells[kTotalDevelopment] = group.kind == output::GroupKind::kDevelopment
                                       ? Cut(group.name, cut_totals[kTotalDevelopment])
                                       : "";
        cells[kTotalLabel] = label;
        cells[kTotalLines] = lines;
        cells[kTotalValue] = value;
        cells[kTotalBase] = base;
        cells[kTotalPis] = pis;
        cells[kTotalCofins] = cofins;
        writer->Summary(cells.data(), summary.BlockName(block));
      }
    }
    summary.Clear();
  }
};

TableSink::TableSink(std::unique_ptr<Writer> writer, const render::TableLayout& layout,
                     const NameTable* names)
    : state_(std::make_unique<State>(layout)) {
  state_->writer = std::move(writer);
  state_->names = names;
}

TableSink::~TableSink() = default;

void TableSink::SetValue(std::string_view name, std::string_view value) {
  State& s = *state_;
  const auto slot = static_cast<std::size_t>(s.slots.SlotOf(name));
  // Kept as the statement prints it: valid UTF-8 without control characters, which a workbook's
  // XML could not hold.
  if (slot < s.kept.size()) {
    std::string& kept = s.kept[slot];
    kept.assign(text::PrintableUtf8(value, s.scratch));
    s.summary.SetValue(name, kept);
  }
}

void TableSink::PrintSection(int section) {
  using Role = render::TableLayout::Role;
  State& s = *state_;
  s.summary.Section(section);
  switch (s.layout.RoleOf(section)) {
    case Role::kLine:
      s.Detail();
      break;
    case Role::kOperation: {
      std::string_view operation = s.Of(kOperationValue);
      const std::string& prefix = s.layout.operation_prefix;
      if (operation.substr(0, prefix.size()) == prefix) operation.remove_prefix(prefix.size());
      s.operation.assign(operation);
      break;
    }
    case Role::kDevelopment:
      break;
    case Role::kUnit:
      s.buyer = s.Of(kBuyerValue);
      s.operation_date = s.Of(kOperationDateValue);
      s.unit_type = s.Of(kUnitTypeValue);
      s.unit = s.unit_code;
      if (!s.unit_description.empty()) {
        if (!s.unit.empty()) s.unit.append(" - ");
        s.unit.append(s.unit_description);
      }
      if (!s.unit.empty()) s.unit.append(" - ");
      s.unit.append(render::FormatCpfCnpj(s.buyer));
      if (!s.operation_date.empty()) s.unit.append(" - ").append(s.operation_date);
      s.competence.clear();
      break;
    case Role::kTotal:
      s.Total();
      return;
    case Role::kSeparator:
      s.after_group_separator = true;
      return;
    case Role::kNone:
      return;
  }
  s.after_group_separator = false;
}

void TableSink::HeaderCreated() {}

void TableSink::HeaderCompany(int company) {
  State& s = *state_;
  // The report announces the next company before its headings: the summary of the one whose
  // statement ended comes first.
  if (s.has_company && company != s.company_code) s.WriteSummary();
  s.has_company = true;
  s.company_code = company;
  s.summary.Company(company);
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, company).ptr;
  state_->company.assign(digits, end);
}

void TableSink::HeaderEstab(std::string_view estab) {
  state_->estab.assign(text::PrintableUtf8(estab, state_->scratch));
  state_->summary.Estab(state_->estab);
}

void TableSink::EndOfPage(bool) {}

void TableSink::LineMonth(double month) {
  // As the sold-unit line would show it (the date without a time of day).
  state_->competence = DateTimeToStr(std::floor(month), state_->settings);
}

ReportSink::Note TableSink::NoteBefore(int section) const {
  switch (state_->layout.RoleOf(section)) {
    case render::TableLayout::Role::kUnit:
      return Note::kUnit;
    case render::TableLayout::Role::kLine:
      return Note::kLine;
    default:
      return Note::kNone;
  }
}

void TableSink::UnitShown(int64_t unit) {
  State& s = *state_;
  s.unit_code = std::to_string(unit);
  const UnitName* name =
      s.names != nullptr && s.has_company ? s.names->Unit(s.company_code, s.estab, unit) : nullptr;
  s.unit_description.assign(name != nullptr ? text::PrintableUtf8(name->description, s.scratch)
                                            : std::string_view());
  s.contract.assign(name != nullptr ? text::PrintableUtf8(name->contract, s.scratch)
                                    : std::string_view());
}

void TableSink::Finish() {
  state_->WriteSummary();
  state_->writer->Finish();
}

std::vector<std::string> TableSink::Warnings() const {
  std::vector<std::string> warnings;
  const auto report = [&](const char* caption, int rows) {
    if (rows == 0) return;
    warnings.push_back(std::string("aviso: o texto da coluna ") + caption +
                       " passou de 32.767 caracteres em " + std::to_string(rows) +
                       (rows == 1 ? " linha" : " linhas") + " e foi cortado");
  };
  for (int column = 0; column < kColumnCount; ++column) {
    report(ColumnCaption(column), state_->cut_details[static_cast<std::size_t>(column)]);
  }
  for (int column = 0; column < kTotalColumnCount; ++column) {
    report(TotalColumnCaption(column), state_->cut_totals[static_cast<std::size_t>(column)]);
  }
  return warnings;
}

std::size_t TableSink::RowCount() const noexcept {
  return state_->rows;
}

bool TableFormatOf(std::string_view name, TableFormat& format) noexcept {
  if (name == "xlsx") {
    format = TableFormat::kXlsx;
    return true;
  }
  if (name == "csv") {
    format = TableFormat::kCsv;
    return true;
  }
  return false;
}

std::unique_ptr<TableSink> MakeTableSink(TableFormat format, std::FILE* out,
                                         const render::Definition& definition,
                                         const NameTable* names) {
  if (!definition.table.present) {
    throw Exception("a definição '" + definition.path +
                    "' não tem [tabela]: os formatos xlsx e csv precisam dela");
  }
  std::unique_ptr<TableSink::Writer> writer;
  if (format == TableFormat::kXlsx) {
#if defined(KRW_WITH_XLSX)
    writer = MakeXlsxWriter(out, definition.title);
#else
    throw Exception("o formato 'xlsx' não está disponível nesta compilação do krw");
#endif
  } else {
    writer = MakeCsvWriter(out);
  }
  return std::make_unique<TableSink>(std::move(writer), definition.table, names);
}

namespace {

// CSV as a spreadsheet of the locale opens it: with a decimal comma the fields are separated by
// ";" (by "," otherwise), amounts carry the locale's decimal separator and no thousands
// separator, lines end in CR LF, and a byte-order mark tells the spreadsheet it is UTF-8.
class CsvWriter final : public TableSink::Writer {
 public:
  explicit CsvWriter(std::FILE* out)
      : out_(out),
        settings_(CurrentFormatSettings()),
        separator_(settings_.decimal_separator == ',' ? ';' : ',') {
    std::string& raw = out_.Raw();
    raw.append("\xEF\xBB\xBF");
    for (int column = 0; column < kColumnCount; ++column) {
      if (column > 0) raw.push_back(separator_);
      AppendCsvField(raw, ColumnCaption(column), separator_);
    }
    // The CSV's own columns: which row it is, and the summary's count of lines.
    raw.push_back(separator_);
    AppendCsvField(raw, "Linha", separator_);
    raw.push_back(separator_);
    AppendCsvField(raw, "Linhas", separator_);
    raw.append("\r\n");
  }

  void Row(const std::string_view* cells) override { WriteRow(cells, "detalhe", {}); }

  void Total(const std::string_view*) override {}

  // After the company's detail rows, its summary as rows of the same columns: the block, the
  // development or establishment, the four sums, what the row is and its count of lines.
  void Summary(const std::string_view* totals, std::string_view block) override {
    std::array<std::string_view, kColumnCount> cells{};
    cells[kCompany] = totals[kTotalCompany];
    cells[kEstab] = totals[kTotalEstab];
    cells[kDevelopment] = totals[kTotalDevelopment];
    cells[kBlock] = block;
    cells[kValue] = totals[kTotalValue];
    cells[kBase] = totals[kTotalBase];
    cells[kPis] = totals[kTotalPis];
    cells[kCofins] = totals[kTotalCofins];
    std::string_view label = totals[kTotalLabel];
    const std::size_t dash = label.rfind(" - ");
    if (dash != std::string_view::npos) label = label.substr(0, dash);
    WriteRow(cells.data(), label, totals[kTotalLines]);
  }

  void Finish() override { out_.Flush(); }

 private:
  void WriteRow(const std::string_view* cells, std::string_view kind, std::string_view lines) {
    std::string& raw = out_.Raw();
    for (int column = 0; column < kColumnCount; ++column) {
      if (column > 0) raw.push_back(separator_);
      const std::string_view cell = cells[column];
      int64_t cents;
      if (ColumnKind(column) == CellKind::kAmount && ParseAmount(cell, settings_, cents)) {
        AppendAmount(raw, cents);
      } else if (column == kBuyer) {
        // As the statement shows it: punctuated, a text no spreadsheet takes for a number.
        AppendCsvField(raw, render::FormatCpfCnpj(cell), separator_);
      } else {
        AppendCsvField(raw, cell, separator_);
      }
    }
    raw.push_back(separator_);
    AppendCsvField(raw, kind, separator_);
    raw.push_back(separator_);
    raw.append(lines);
    raw.append("\r\n");
    out_.MaybeFlush();
  }

  void AppendAmount(std::string& raw, int64_t cents) const {
    const uint64_t magnitude =
        cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    if (cents < 0) raw.push_back('-');
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 100).ptr;
    raw.append(digits, end);
    raw.push_back(settings_.decimal_separator);
    raw.push_back(static_cast<char>('0' + magnitude % 100 / 10));
    raw.push_back(static_cast<char>('0' + magnitude % 10));
  }

  OutputBuffer out_;
  const FormatSettings& settings_;
  char separator_;
};

}  // namespace

std::unique_ptr<TableSink::Writer> MakeCsvWriter(std::FILE* out) {
  return std::make_unique<CsvWriter>(out);
}

}  // namespace krw::table
