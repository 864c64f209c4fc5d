// The XLSX writer, through libxlsxwriter in its constant-memory mode: each row goes to the
// sheet's temporary file as it comes, so a long print needs no more memory than a short one.
// The workbook is assembled in a private temporary folder and copied to the output stream.

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/platform.h"
#include "output/table/table_writer.h"

namespace krw::table {
namespace {

namespace fs = std::filesystem;

// The largest row number a sheet has; the rows after it go on to a sheet of their own.
constexpr lxw_row_t kLastRow = 1048575;
// Date-times before 1 March 1900 have no serial of their own in a spreadsheet (its calendar
// counts 29 February 1900); they are kept as their text.
constexpr double kFirstSerial = 61;
constexpr double kMinWidth = 8, kMaxWidth = 60;

[[noreturn]] void Fail(const std::string& what, lxw_error error) {
  throw Exception("erro ao gravar a planilha (" + what + "): " + lxw_strerror(error));
}

void Check(lxw_error error, const char* what) {
  if (error != LXW_NO_ERROR) Fail(what, error);
}

// A folder only this process writes to, removed with its content.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      const fs::path candidate = base / ("krw-xlsx-" + std::to_string(random()));
      // create_directory fails on a name that exists, so a planted folder or link is never used.
      if (fs::create_directory(candidate, error)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
        path_ = candidate;
      }
    }
    if (path_.empty()) {
      throw Exception("não foi possível criar a pasta temporária da planilha: " + error.message());
    }
  }
  ~PrivateFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One kind of sheet (details or totals): its columns, the sheets written so far, the row being
// written and the widths its texts need.
struct SheetKind {
  const char* name;
  int columns;
  const char* (*caption)(int);
  CellKind (*kind)(int);
  std::vector<lxw_worksheet*> sheets;
  lxw_row_t row = 0;
  std::vector<double> widths;
};

class XlsxWriter final : public TableSink::Writer {
 public:
  XlsxWriter(std::FILE* out, const std::string& title)
      : out_(out), settings_(CurrentFormatSettings()), title_(title) {
    path_ = (folder_.path() / "planilha.xlsx").string();
    tmpdir_ = folder_.path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    // No ZIP64: a sheet holds at most a spreadsheet's 1,048,576 rows, far below 4 GB of XML, and
    // some spreadsheet programs refuse ZIP64 in a workbook.
    options.use_zip64 = LXW_FALSE;
    workbook_ = workbook_new_opt(path_.c_str(), &options);
    if (workbook_ == nullptr) {
      throw Exception("não foi possível criar a planilha: " + std::string(std::strerror(errno)));
    }
    lxw_doc_properties properties{};
    properties.title = title_.data();
    properties.created = CreationTime();
    Check(workbook_set_properties(workbook_, &properties), "propriedades");

    header_ = workbook_add_format(workbook_);
    format_set_bold(header_);
    format_set_bg_color(header_, 0xE4E8EE);
    format_set_bottom(header_, LXW_BORDER_THIN);
    amount_ = workbook_add_format(workbook_);
    format_set_num_format(amount_, "#,##0.00");
    date_ = workbook_add_format(workbook_);
    format_set_num_format(date_, "dd/mm/yyyy");
    date_time_ = workbook_add_format(workbook_);
    format_set_num_format(date_time_, "dd/mm/yyyy hh:mm:ss");
    text_ = workbook_add_format(workbook_);
    format_set_num_format(text_, "@");

    details_ = SheetKind{"Linhas", kColumnCount, &ColumnCaption, &ColumnKind, {}, 0, {}};
    totals_ =
        SheetKind{"Totais", kTotalColumnCount, &TotalColumnCaption, &TotalColumnKind, {}, 0, {}};
    AddSheet(details_);
    AddSheet(totals_);
  }

  ~XlsxWriter() override {
    // A workbook not finished is dropped; closing it would write a file nobody reads.
    if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  }

  void Row(const std::string_view* cells) override { Write(details_, cells); }
  void Total(const std::string_view* cells) override { Write(totals_, cells); }

  void Finish() override {
    Close(details_);
    Close(totals_);
    lxw_workbook* workbook = workbook_;
    workbook_ = nullptr;
    Check(workbook_close(workbook), "fechamento");
    CopyToOutput();
  }

 private:
  // SOURCE_DATE_EPOCH makes the workbook the same bytes for the same data; 0 is now.
  static time_t CreationTime() {
    long long seconds = 0;
    return os::SourceDateEpoch(seconds) ? static_cast<time_t>(seconds) : 0;
  }

  void AddSheet(SheetKind& kind) {
    std::string name = kind.name;
    if (!kind.sheets.empty()) name += " " + std::to_string(kind.sheets.size() + 1);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) Fail("folha " + name, LXW_ERROR_MEMORY_MALLOC_FAILED);
    worksheet_freeze_panes(sheet, 1, 0);
    kind.sheets.push_back(sheet);
    if (kind.widths.empty()) {
      for (int column = 0; column < kind.columns; ++column) {
        kind.widths.push_back(static_cast<double>(CodePointCount(kind.caption(column))) + 2);
      }
    }
    for (int column = 0; column < kind.columns; ++column) {
      Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), kind.caption(column),
                                   header_),
            "cabeçalho");
    }
    kind.row = 1;
  }

  void Write(SheetKind& kind, const std::string_view* cells) {
    if (kind.row > kLastRow) {
      Close(kind);
      AddSheet(kind);
    }
    lxw_worksheet* sheet = kind.sheets.back();
    for (int column = 0; column < kind.columns; ++column) {
      const std::string_view cell = cells[column];
      if (cell.empty()) continue;
      const auto col = static_cast<lxw_col_t>(column);
      lxw_error error = LXW_NO_ERROR;
      int64_t cents;
      TDateTime date;
      switch (kind.kind(column)) {
        case CellKind::kAmount:
          if (ParseAmount(cell, settings_, cents)) {
            error = worksheet_write_number(sheet, kind.row, col, static_cast<double>(cents) / 100,
                                           amount_);
          } else {
            error = WriteText(sheet, kind.row, col, cell);
          }
          break;
        case CellKind::kDate:
          if (ParseDate(cell, settings_, date) && date >= kFirstSerial) {
            const bool midnight = date == static_cast<double>(static_cast<int64_t>(date));
            error =
                worksheet_write_number(sheet, kind.row, col, date, midnight ? date_ : date_time_);
          } else {
            error = WriteText(sheet, kind.row, col, cell);
          }
          break;
        case CellKind::kText:
        case CellKind::kCode:
          error = WriteText(sheet, kind.row, col, cell, kind.kind(column) == CellKind::kCode);
          break;
      }
      if (error != LXW_NO_ERROR) Fail(kind.name, error);
      const double width = static_cast<double>(CodePointCount(cell)) + 2;
      double& widest = kind.widths[static_cast<std::size_t>(column)];
      if (width > widest) widest = width;
    }
    ++kind.row;
  }

  // A code keeps the text format, so that a spreadsheet keeps its leading zeros when the cell is
  // edited too; other texts go without a format, which keeps the sheet smaller.
  lxw_error WriteText(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view cell,
                      bool code = false) {
    scratch_.assign(cell);
    return worksheet_write_string(sheet, row, col, scratch_.c_str(), code ? text_ : nullptr);
  }

  // The autofilter over the rows written and the widths of the columns, on every sheet of a kind.
  void Close(SheetKind& kind) {
    lxw_worksheet* sheet = kind.sheets.back();
    Check(worksheet_autofilter(sheet, 0, 0, kind.row - 1, static_cast<lxw_col_t>(kind.columns - 1)),
          "filtro");
    for (lxw_worksheet* each : kind.sheets) {
      for (int column = 0; column < kind.columns; ++column) {
        const double width =
            std::clamp(kind.widths[static_cast<std::size_t>(column)], kMinWidth, kMaxWidth);
        const auto col = static_cast<lxw_col_t>(column);
        Check(worksheet_set_column(each, col, col, width, nullptr), "colunas");
      }
    }
  }

  void CopyToOutput() {
    std::FILE* in = std::fopen(path_.c_str(), "rb");
    if (in == nullptr) {
      throw Exception("não foi possível ler a planilha temporária: " +
                      std::string(std::strerror(errno)));
    }
    std::vector<char> buffer(1 << 16);
    bool failed = false;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      if (fault::WriteFails(fault::Site::kOutputWrite) ||
          std::fwrite(buffer.data(), 1, n, out_) != n) {
        failed = true;
        break;
      }
    }
    const bool read_failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed || read_failed || std::fflush(out_) != 0) {
      throw Exception("erro ao gravar a saída: " + std::string(std::strerror(errno)));
    }
  }

  PrivateFolder folder_;
  std::FILE* out_;
  const FormatSettings& settings_;
  std::string title_, path_, tmpdir_, scratch_;
  lxw_workbook* workbook_ = nullptr;
  lxw_format *header_ = nullptr, *amount_ = nullptr, *date_ = nullptr, *date_time_ = nullptr,
             *text_ = nullptr;
  SheetKind details_{}, totals_{};
};

}  // namespace

std::unique_ptr<TableSink::Writer> MakeXlsxWriter(std::FILE* out, const std::string& title) {
  return std::make_unique<XlsxWriter>(out, title);
}

}  // namespace krw::table
