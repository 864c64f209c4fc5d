// The table sink: follows the sections the report prints and turns each detail line into a row
// that carries the headings printed above it, and each total line into a total row; the CSV
// writer.

#include <array>
#include <charconv>
#include <string>

#include "krw/host/output_buffer.h"
#include "krw/host/table_sink.h"
#include "krw/report.h"
#include "output/table/table_writer.h"
#include "text/utf8.h"

namespace krw::table {
namespace {

// The sections and values of the statement this sink reads.
constexpr int kDetailSection = 9;
constexpr int kOperationSection = 17;
constexpr int kDevelopmentSection = 8;
constexpr int kUnitSection = 14;
constexpr int kSingleTypeUnitSection = 16;
constexpr int kTotalSection = 18;
constexpr int kGroupSeparatorSection = 20;

enum Value : int {
  kA1,
  kR1,
  kR2,
  kR3,
  kR5,
  kR6,
  kR7,
  kR8,
  kR9,
  kR10,
  kR11,
  kR12,
  kR13,
  kT1,
  kT6,
  kT7,
  kT9,
  kT11,
  kValueCount,
  kOther = -1
};

int ValueOf(std::string_view name) noexcept {
  if (name.size() < 2 || name.size() > 3) return kOther;
  int number = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return kOther;
    number = number * 10 + (name[i] - '0');
  }
  switch (name[0]) {
    case 'A':
      return number == 1 && name.size() == 2 ? kA1 : kOther;
    case 'R':
      if (number == 1 || number == 2 || number == 3) return kR1 + number - 1;
      if (number >= 5 && number <= 13) return kR5 + number - 5;
      return kOther;
    case 'T':
      switch (number) {
        case 1:
          return kT1;
        case 6:
          return kT6;
        case 7:
          return kT7;
        case 9:
          return kT9;
        case 11:
          return kT11;
        default:
          return kOther;
      }
    default:
      return kOther;
  }
}

constexpr std::string_view kOperationPrefix = "Indicador de Operação: ";

struct ColumnInfo {
  const char* caption;
  CellKind kind;
};

constexpr std::array<ColumnInfo, kColumnCount> kColumns = {{
    {"Empresa", CellKind::kText},
    {"Estabelecimento", CellKind::kText},
    {"Indicador de Operação", CellKind::kText},
    {"Empreendimento", CellKind::kText},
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
    {"Total", CellKind::kText},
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
  std::unique_ptr<Writer> writer;
  std::array<std::string, kValueCount> values;
  // The headings as last printed.
  std::string company, estab, operation, development, buyer, operation_date, unit_type;
  // A total printed right after the group separator, with no heading or line between, is a
  // grand total: it belongs to no development.
  bool after_group_separator = false;
  std::size_t rows = 0;
  std::string scratch;

  void Detail() {
    std::array<std::string_view, kColumnCount> cells;
    cells[kCompany] = company;
    cells[kEstab] = estab;
    cells[kOperation] = operation;
    cells[kDevelopment] = development;
    cells[kBuyer] = buyer;
    cells[kOperationDate] = operation_date;
    cells[kUnitType] = unit_type;
    // The title ends in the block's record name: "Custo Orçado Unidade Imobiliária - F210".
    std::string_view block = values[kR13];
    const std::size_t dash = block.rfind("- ");
    if (dash != std::string_view::npos) block.remove_prefix(dash + 2);
    cells[kBlock] = block;
    cells[kCompetence] = values[kR12];
    cells[kValue] = values[kR6];
    cells[kBase] = values[kR7];
    cells[kCstPis] = values[kR8];
    cells[kPis] = values[kR9];
    cells[kCstCofins] = values[kR10];
    cells[kCofins] = values[kR11];
    writer->Row(cells.data());
    ++rows;
  }

  void Total() {
    std::array<std::string_view, kTotalColumnCount> cells;
    cells[kTotalCompany] = company;
    cells[kTotalEstab] = estab;
    cells[kTotalDevelopment] = after_group_separator ? std::string_view() : development;
    cells[kTotalLabel] = values[kT1];
    cells[kTotalValue] = values[kT6];
    cells[kTotalBase] = values[kT7];
    cells[kTotalPis] = values[kT9];
    cells[kTotalCofins] = values[kT11];
    writer->Total(cells.data());
  }
};

TableSink::TableSink(std::unique_ptr<Writer> writer) : state_(std::make_unique<State>()) {
  state_->writer = std::move(writer);
}

TableSink::~TableSink() = default;

void TableSink::SetValue(std::string_view name, std::string_view value) {
  const int slot = ValueOf(name);
  // Kept as the statement prints it: valid UTF-8 without control characters, which a workbook's
  // XML could not hold.
  if (slot != kOther) {
    state_->values[static_cast<std::size_t>(slot)].assign(
        text::PrintableUtf8(value, state_->scratch));
  }
}

void TableSink::PrintSection(int section) {
  State& s = *state_;
  switch (section) {
    case kDetailSection:
      s.Detail();
      break;
    case kOperationSection: {
      std::string_view operation = s.values[kA1];
      if (operation.substr(0, kOperationPrefix.size()) == kOperationPrefix) {
        operation.remove_prefix(kOperationPrefix.size());
      }
      s.operation.assign(operation);
      break;
    }
    case kDevelopmentSection:
      s.development = s.values[kR1];
      break;
    case kUnitSection:
    case kSingleTypeUnitSection:
      s.buyer = s.values[kR2];
      s.operation_date = s.values[kR3];
      s.unit_type = s.values[kR5];
      break;
    case kTotalSection:
      s.Total();
      return;
    case kGroupSeparatorSection:
      s.after_group_separator = true;
      return;
    default:
      return;
  }
  s.after_group_separator = false;
}

void TableSink::HeaderCreated() {}

void TableSink::HeaderCompany(int company) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, company).ptr;
  state_->company.assign(digits, end);
}

void TableSink::HeaderEstab(std::string_view estab) {
  state_->estab.assign(text::PrintableUtf8(estab, state_->scratch));
}

void TableSink::EndOfPage(bool) {}

void TableSink::Finish() {
  state_->writer->Finish();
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
                                         const std::string& title) {
  std::unique_ptr<TableSink::Writer> writer;
  if (format == TableFormat::kXlsx) {
#if defined(KRW_WITH_XLSX)
    writer = MakeXlsxWriter(out, title);
#else
    (void)title;
    throw Exception("o formato 'xlsx' não está disponível nesta compilação do krw");
#endif
  } else {
    writer = MakeCsvWriter(out);
  }
  return std::make_unique<TableSink>(std::move(writer));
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
    raw.append("\r\n");
  }

  void Row(const std::string_view* cells) override {
    std::string& raw = out_.Raw();
    for (int column = 0; column < kColumnCount; ++column) {
      if (column > 0) raw.push_back(separator_);
      const std::string_view cell = cells[column];
      int64_t cents;
      if (ColumnKind(column) == CellKind::kAmount && ParseAmount(cell, settings_, cents)) {
        AppendAmount(raw, cents);
      } else {
        AppendCsvField(raw, cell, separator_);
      }
    }
    raw.append("\r\n");
    out_.MaybeFlush();
  }

  void Total(const std::string_view*) override {}

  void Finish() override { out_.Flush(); }

 private:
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
