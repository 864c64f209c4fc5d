// The XLSX writer: a workbook of two sheets (the detail rows, the totals) written as the rows
// come. Each sheet's rows are formatted by hand into a buffer, deflated piece by piece on worker
// threads and the compressed pieces kept in a temporary file, so that a long print needs no more
// memory than a short one; the texts go to a shared-string table (the headings repeat on every
// row of a unit), which grows only with the number of distinct texts. At the end the sheet's
// head (its column widths are known only then) is deflated as a piece of its own, the archive
// is written with the pieces joined behind it, and the small parts complete the workbook.

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/host/zip_writer.h"
#include "krw/platform.h"
#include "output/table/table_writer.h"
#include "output/table/xlsx_parts.h"

namespace krw::table {
namespace {

using xlsx::AppProperties;
using xlsx::kMainNamespace;
using xlsx::kRelationships;
using xlsx::kXmlDeclaration;
using xlsx::RootRelationships;
using xlsx::Spill;
using xlsx::Styles;

// The rows a sheet has (the header's among them); the rows after go on to a sheet of their own.
constexpr uint32_t kRowsPerSheet = 1048576;
// Date-times before 1 March 1900 have no serial of their own in a spreadsheet (its calendar
// counts 29 February 1900); they are kept as their text.
constexpr double kFirstSerial = 61;
constexpr double kMinWidth = 8, kMaxWidth = 60;

void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Cents as the shortest decimal that reads back as cents / 100: "1234.5", "-0.04", "12".
void AppendCents(std::string& out, int64_t cents) {
  const uint64_t magnitude =
      cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  if (cents < 0) out.push_back('-');
  AppendNumber(out, magnitude / 100);
  const auto fraction = static_cast<unsigned>(magnitude % 100);
  if (fraction == 0) return;
  out.push_back('.');
  out.push_back(static_cast<char>('0' + fraction / 10));
  if (fraction % 10 != 0) out.push_back(static_cast<char>('0' + fraction % 10));
}

// The column's letters: 0 is "A", 25 "Z", 26 "AA".
std::string ColumnName(int column) {
  std::string name;
  for (int n = column + 1; n > 0; n = (n - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return name;
}

// The width a spreadsheet program stores for a column `characters` digits wide (the default
// font's digit is 7 pixels, with 5 pixels of padding), to 1/256 of a character.
double StoredWidth(double characters) {
  return std::floor((characters * 7 + 5) / 7 * 256) / 256;
}

// "2024-12-24T00:26:40Z" for seconds since 1970-01-01 00:00 UTC.
std::string W3cTime(long long seconds) {
  long long days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count (proleptic Gregorian calendar, eras of 400 years).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long mp = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::string text;
  const auto two = [&text](long long value) {
    text.push_back(static_cast<char>('0' + value / 10 % 10));
    text.push_back(static_cast<char>('0' + value % 10));
  };
  two(year / 100);
  two(year);
  text.push_back('-');
  two(month);
  text.push_back('-');
  two(day);
  text.push_back('T');
  two(rest / 3600);
  text.push_back(':');
  two(rest / 60 % 60);
  text.push_back(':');
  two(rest % 60);
  text.push_back('Z');
  return text;
}

// A piece of the sheet is deflated once this many bytes of XML are buffered.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

// The shared-string table takes texts until it holds this many, or this many bytes of them; a
// text met after that goes into its cell (an inline string), so that the table, kept in memory
// to be looked up, stays the same size however long the print (a statement of 10,000 units
// shares every text: some 20,000 of them). At 100,000 units a table twice this size took 4 MB
// more at the print's peak for a workbook 2 % smaller.
constexpr std::size_t kMaxSharedTexts = std::size_t{1} << 15;
constexpr std::size_t kMaxSharedBytes = std::size_t{2} << 20;

// One sheet: its rows deflated into its spill as they come, the widths its texts need.
struct Sheet {
  std::string name;
  int columns = 0;
  uint32_t rows = 0;  // written so far, the header's among them
  std::vector<double> widths;
  std::unique_ptr<Spill> spill;
  std::unique_ptr<zip::Deflater> body;
};

// One kind of sheet (details or totals): its columns and the sheet being written.
struct SheetKind {
  const char* name;
  int columns;
  const char* (*caption)(int);
  CellKind (*kind)(int);
  int count = 0;  // sheets made so far
  Sheet* current = nullptr;
  std::string xml;  // the rows not yet deflated
  // The last text of each column and what its cell is after the reference: headings repeat
  // on consecutive rows, so most cells are written from here.
  std::vector<std::string> last_text, last_tail;
  std::vector<bool> known;
};

// The transparent hash: the shared-string table is looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};

class XlsxWriter final : public TableSink::Writer {
 public:
  XlsxWriter(std::FILE* out, const std::string& title, const XlsxOptions& options)
      : out_(out),
        settings_(CurrentFormatSettings()),
        title_(title),
        piece_bytes_(options.piece_bytes > 0 ? options.piece_bytes : kPieceBytes),
        always_zip64_(options.always_zip64),
        rows_per_sheet_(options.rows_per_sheet > 1 ? options.rows_per_sheet : kRowsPerSheet),
        max_shared_texts_(options.shared_texts > 0 ? options.shared_texts : kMaxSharedTexts),
        pool_(options.threads) {
    for (int column = 0; column < kColumnCount; ++column)
      column_names_.push_back(ColumnName(column));
    details_ =
        SheetKind{"Linhas", kColumnCount, &ColumnCaption, &ColumnKind, 0, nullptr, {}, {}, {}, {}};
    totals_ = SheetKind{
        "Totais", kTotalColumnCount, &TotalColumnCaption, &TotalColumnKind, 0, nullptr, {}, {}, {},
        {}};
    strings_spill_ = std::make_unique<Spill>();
    Spill* spill = strings_spill_.get();
    strings_body_ = std::make_unique<zip::Deflater>(
        pool_, [spill](std::string_view compressed) { spill->Write(compressed); });
    AddSheet(details_);
    AddSheet(totals_);
  }

  void Row(const std::string_view* cells) override { Write(details_, cells); }
  void Total(const std::string_view* cells) override { Write(totals_, cells); }
  void Summary(const std::string_view* cells, std::string_view) override { Write(totals_, cells); }

  void Finish() override {
    Close(details_);
    Close(totals_);
    zip::ZipWriter zip(out_, always_zip64_);
    zip.Add("[Content_Types].xml", ContentTypes());
    zip.Add("_rels/.rels", RootRelationships());
    zip.Add("docProps/app.xml", AppProperties());
    zip.Add("docProps/core.xml", CoreProperties());
    zip.Add("xl/workbook.xml", Workbook());
    zip.Add("xl/_rels/workbook.xml.rels", WorkbookRelationships());
    zip.Add("xl/styles.xml", Styles());
    for (std::size_t i = 0; i < sheets_.size(); ++i) WriteSheet(zip, i);
    WriteStrings(zip);
    zip.Finish();
  }

 private:
  void AddSheet(SheetKind& kind) {
    auto sheet = std::make_unique<Sheet>();
    sheet->name = kind.name;
    if (kind.count > 0) sheet->name += " " + std::to_string(kind.count + 1);
    ++kind.count;
    sheet->columns = kind.columns;
    sheet->spill = std::make_unique<Spill>();
    Spill* spill = sheet->spill.get();
    sheet->body = std::make_unique<zip::Deflater>(
        pool_, [spill](std::string_view compressed) { spill->Write(compressed); });
    kind.current = sheet.get();
    sheets_.push_back(std::move(sheet));
    kind.last_text.assign(static_cast<std::size_t>(kind.columns), std::string());
    kind.last_tail.assign(static_cast<std::size_t>(kind.columns), std::string());
    kind.known.assign(static_cast<std::size_t>(kind.columns), false);
    kind.xml.reserve(piece_bytes_ + 4096);

    Sheet& s = *kind.current;
    kind.xml.append("<row r=\"1\">");
    for (int column = 0; column < kind.columns; ++column) {
      const char* caption = kind.caption(column);
      s.widths.push_back(static_cast<double>(CodePointCount(caption)) + 2);
      kind.xml.append("<c r=\"").append(column_names_[static_cast<std::size_t>(column)]);
      kind.xml.append("1\" s=\"1\" t=\"s\"><v>");
      AppendNumber(kind.xml, StringIndex(caption));
      kind.xml.append("</v></c>");
    }
    kind.xml.append("</row>");
    s.rows = 1;
  }

  void Write(SheetKind& kind, const std::string_view* cells) {
    if (kind.current->rows >= rows_per_sheet_) {
      Close(kind);
      AddSheet(kind);
    }
    Sheet& sheet = *kind.current;
    std::string& xml = kind.xml;
    ++sheet.rows;
    char row[16];
    const auto row_end = std::to_chars(row, row + sizeof row, sheet.rows).ptr;
    const std::string_view row_number(row, static_cast<std::size_t>(row_end - row));
    xml.append("<row r=\"").append(row_number).append("\">");
    for (int column = 0; column < kind.columns; ++column) {
      const std::string_view cell = cells[column];
      if (cell.empty()) continue;
      const auto c = static_cast<std::size_t>(column);
      if (!kind.known[c] || kind.last_text[c] != cell) {
        kind.last_text[c].assign(cell);
        CellTail(kind.kind(column), cell, kind.last_tail[c]);
        kind.known[c] = true;
        const double width = static_cast<double>(CodePointCount(cell)) + 2;
        if (width > sheet.widths[c]) sheet.widths[c] = width;
      }
      xml.append("<c r=\"").append(column_names_[c]).append(row_number).push_back('"');
      xml.append(kind.last_tail[c]);
    }
    xml.append("</row>");
    if (xml.size() >= piece_bytes_) sheet.body->Push(xml);
  }

  // What follows the cell's reference: its style (s, the index of a cell format of Styles()), type
  // and value, up to "</c>".
  void CellTail(CellKind kind, std::string_view cell, std::string& tail) {
    tail.clear();
    int64_t cents;
    TDateTime date;
    switch (kind) {
      case CellKind::kAmount:
        if (ParseAmount(cell, settings_, cents)) {
          tail.append(" s=\"2\"><v>");
          AppendCents(tail, cents);
          tail.append("</v></c>");
          return;
        }
        break;
      case CellKind::kDate:
        if (ParseDate(cell, settings_, date) && date >= kFirstSerial) {
          const double day = std::floor(date);
          if (date == day) {
            tail.append(" s=\"3\"><v>");
            AppendNumber(tail, static_cast<uint64_t>(day));
          } else {
            tail.append(" s=\"4\"><v>");
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, date).ptr;
            tail.append(digits, end);
          }
          tail.append("</v></c>");
          return;
        }
        break;
      case CellKind::kCount:
        if (!cell.empty() && cell.size() <= 18 &&
            std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          tail.append("><v>").append(cell).append("</v></c>");
          return;
        }
        break;
      case CellKind::kText:
      case CellKind::kCode:
        break;
    }
    // A code keeps the text format, so that a spreadsheet keeps its leading zeros when the cell
    // is edited too; other texts go without a format, which keeps the sheet smaller.
    const char* style = kind == CellKind::kCode ? " s=\"5\"" : "";
    const uint32_t index = StringIndex(cell);
    if (index == kInline) {
      tail.append(style).append(" t=\"inlineStr\"><is>");
      AppendStringItem(tail, cell);
      tail.append("</is></c>");
      return;
    }
    tail.append(style).append(" t=\"s\"><v>");
    AppendNumber(tail, index);
    tail.append("</v></c>");
  }

  // The text of a string item: <t>, with xml:space where blanks at its edges must stay.
  static void AppendStringItem(std::string& out, std::string_view text) {
    const bool blank_edge =
        !text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                          text.back() == '\t' || text.front() == '\n' || text.back() == '\n');
    out.append(blank_edge ? "<t xml:space=\"preserve\">" : "<t>");
    AppendXmlText(out, text);
    out.append("</t>");
  }

  // StringIndex's answer for a text the full table no longer takes.
  static constexpr uint32_t kInline = UINT32_MAX;

  uint32_t StringIndex(std::string_view text) {
    const auto found = strings_.find(text);
    if (found != strings_.end()) return found->second;
    // A text with a "_xHHHH_" form in its XML stays in the table while its bytes allow: not
    // every reader decodes the form in an inline string.
    const bool escaped =
        text.find("_x") != std::string_view::npos ||
        std::any_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; });
    if ((strings_.size() >= max_shared_texts_ && !escaped) ||
        strings_bytes_ + text.size() > kMaxSharedBytes) {
      return kInline;
    }
    const auto index = static_cast<uint32_t>(strings_.size());
    strings_.emplace(std::string(text), index);
    strings_bytes_ += text.size();
    strings_xml_.append("<si>");
    AppendStringItem(strings_xml_, text);
    strings_xml_.append("</si>");
    if (strings_xml_.size() >= piece_bytes_) strings_body_->Push(strings_xml_);
    return index;
  }

  // The rows' end: the last piece of the sheet's body.
  void Close(SheetKind& kind) {
    Sheet& sheet = *kind.current;
    kind.xml.append("</sheetData><autoFilter ref=\"").append(Range(sheet)).append("\"/>");
    // Printed as the statement is: landscape A4, the columns on one page's width, the header
    // row on every page, the statement's title and the page number at the top.
    kind.xml.append(
        "<pageMargins left=\"0.4\" right=\"0.4\" top=\"0.75\" bottom=\"0.5\" header=\"0.3\" "
        "footer=\"0.3\"/><pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" "
        "fitToHeight=\"0\"/><headerFooter><oddHeader>");
    std::string header = "&L&B";
    for (const char c : title_) {
      header.push_back(c);
      if (c == '&') header.push_back('&');  // a "&" of the title itself
    }
    header.append("&B&RPágina &P de &N");
    AppendXmlText(kind.xml, header);
    kind.xml.append("</oddHeader></headerFooter></worksheet>");
    sheet.body->Finish(kind.xml);
  }

  std::string Range(const Sheet& sheet) const {
    std::string range = "A1:" + column_names_[static_cast<std::size_t>(sheet.columns - 1)];
    AppendNumber(range, sheet.rows);
    return range;
  }

  // The shared-string table: its head (the count is known only now) deflated as the first
  // piece, then the items deflated as they came.
  void WriteStrings(zip::ZipWriter& zip) {
    strings_xml_.append("</sst>");
    strings_body_->Finish(strings_xml_);
    std::string head(kXmlDeclaration);
    head.append("<sst xmlns=\"").append(kMainNamespace).append("\" uniqueCount=\"");
    AppendNumber(head, strings_.size());
    head.append("\">");
    std::string deflated_head;
    zip::DeflatePiece(head, false, deflated_head);
    const zip::Deflater& body = *strings_body_;
    const uint32_t crc = zip::Crc32Combine(zip::Crc32(0, head), body.Crc(), body.RawSize());
    zip.AddDeflated("xl/sharedStrings.xml", crc, head.size() + body.RawSize(),
                    deflated_head.size() + body.CompressedSize(), [&] {
                      zip.Write(deflated_head);
                      strings_spill_->CopyTo(zip);
                    });
  }

  // The sheet's head (up to its rows) deflated as the first piece, then its body.
  void WriteSheet(zip::ZipWriter& zip, std::size_t index) {
    const Sheet& sheet = *sheets_[index];
    std::string head(kXmlDeclaration);
    head.append("<worksheet xmlns=\"").append(kMainNamespace);
    head.append("\" xmlns:r=\"").append(kRelationships).append("\">");
    head.append("<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>");
    head.append("<dimension ref=\"").append(Range(sheet)).append("\"/>");
    head.append("<sheetViews><sheetView ");
    if (index == 0) head.append("tabSelected=\"1\" ");
    head.append(
        "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
        "state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
        "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>");
    for (int column = 0; column < sheet.columns; ++column) {
      const double width = StoredWidth(
          std::clamp(sheet.widths[static_cast<std::size_t>(column)], kMinWidth, kMaxWidth));
      head.append("<col min=\"");
      AppendNumber(head, static_cast<uint64_t>(column + 1));
      head.append("\" max=\"");
      AppendNumber(head, static_cast<uint64_t>(column + 1));
      head.append("\" width=\"");
      char digits[32];
      head.append(digits, std::to_chars(digits, digits + sizeof digits, width).ptr);
      head.append("\" customWidth=\"1\"/>");
    }
    head.append("</cols><sheetData>");
    std::string deflated_head;
    zip::DeflatePiece(head, false, deflated_head);
    const zip::Deflater& body = *sheet.body;
    const uint32_t crc = zip::Crc32Combine(zip::Crc32(0, head), body.Crc(), body.RawSize());
    zip.AddDeflated("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml", crc,
                    head.size() + body.RawSize(), deflated_head.size() + body.CompressedSize(),
                    [&] {
                      zip.Write(deflated_head);
                      sheet.spill->CopyTo(zip);
                    });
  }

  std::string ContentTypes() const {
    std::string xml(kXmlDeclaration);
    const std::string_view office = "application/vnd.openxmlformats-officedocument.";
    xml.append(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" ContentType=\"");
    xml.append(office).append("extended-properties+xml\"/>");
    xml.append(
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"");
    xml.append(office).append("spreadsheetml.sheet.main+xml\"/>");
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      xml.append("<Override PartName=\"/xl/worksheets/sheet");
      AppendNumber(xml, i + 1);
      xml.append(".xml\" ContentType=\"").append(office).append("spreadsheetml.worksheet+xml\"/>");
    }
    xml.append("<Override PartName=\"/xl/styles.xml\" ContentType=\"");
    xml.append(office).append("spreadsheetml.styles+xml\"/>");
    xml.append("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"");
    xml.append(office).append("spreadsheetml.sharedStrings+xml\"/></Types>");
    return xml;
  }

  // The title, and the time of creation: SOURCE_DATE_EPOCH when set (the same data then gives
  // the same bytes), else now.
  std::string CoreProperties() const {
    long long seconds = 0;
    if (!os::SourceDateEpoch(seconds)) {
      seconds = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    }
    const std::string when = W3cTime(seconds);
    std::string xml(kXmlDeclaration);
    xml.append(
        "<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>");
    AppendXmlText(xml, title_);
    xml.append("</dc:title><dcterms:created xsi:type=\"dcterms:W3CDTF\">").append(when);
    xml.append("</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">").append(when);
    xml.append("</dcterms:modified></cp:coreProperties>");
    return xml;
  }

  std::string Workbook() const {
    std::string xml(kXmlDeclaration);
    xml.append("<workbook xmlns=\"").append(kMainNamespace);
    xml.append("\" xmlns:r=\"").append(kRelationships).append("\">");
    xml.append("<bookViews><workbookView/></bookViews><sheets>");
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      xml.append("<sheet name=\"");
      AppendXmlText(xml, sheets_[i]->name);
      xml.append("\" sheetId=\"");
      AppendNumber(xml, i + 1);
      xml.append("\" r:id=\"rId");
      AppendNumber(xml, i + 1);
      xml.append("\"/>");
    }
    // The hidden names a spreadsheet program keeps for each sheet's autofilter.
    xml.append("</sheets><definedNames>");
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      const Sheet& sheet = *sheets_[i];
      xml.append("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"");
      AppendNumber(xml, i);
      xml.append("\" hidden=\"1\">'");
      AppendXmlText(xml, sheet.name);
      xml.append("'!$A$1:$").append(column_names_[static_cast<std::size_t>(sheet.columns - 1)]);
      xml.append("$");
      AppendNumber(xml, sheet.rows);
      xml.append("</definedName>");
    }
    // The header row printed at the top of every page.
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      xml.append("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"");
      AppendNumber(xml, i);
      xml.append("\">'");
      AppendXmlText(xml, sheets_[i]->name);
      xml.append("'!$1:$1</definedName>");
    }
    xml.append("</definedNames></workbook>");
    return xml;
  }

  std::string WorkbookRelationships() const {
    std::string xml(kXmlDeclaration);
    xml.append(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    const auto relationship = [&](std::size_t id, std::string_view type, std::string_view target) {
      xml.append("<Relationship Id=\"rId");
      AppendNumber(xml, id);
      xml.append("\" Type=\"").append(kRelationships).append("/").append(type);
      xml.append("\" Target=\"").append(target).append("\"/>");
    };
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      relationship(i + 1, "worksheet", "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    }
    relationship(sheets_.size() + 1, "styles", "styles.xml");
    relationship(sheets_.size() + 2, "sharedStrings", "sharedStrings.xml");
    xml.append("</Relationships>");
    return xml;
  }

  std::FILE* out_;
  const FormatSettings& settings_;
  std::string title_;
  std::size_t piece_bytes_;
  bool always_zip64_;
  uint32_t rows_per_sheet_;
  std::size_t max_shared_texts_;
  zip::CompressionPool pool_;
  std::vector<std::string> column_names_;
  std::vector<std::unique_ptr<Sheet>> sheets_;  // in the workbook's order
  SheetKind details_{}, totals_{};
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> strings_;
  std::size_t strings_bytes_ = 0;  // of the texts in strings_
  std::string strings_xml_;        // the items not yet deflated
  std::unique_ptr<Spill> strings_spill_;
  std::unique_ptr<zip::Deflater> strings_body_;
};

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out.append("&amp;");
        continue;
      case '<':
        out.append("&lt;");
        continue;
      case '>':
        out.append("&gt;");
        continue;
      case '"':
        out.append("&quot;");
        continue;
      case '\t':
      case '\n':
        out.push_back(c);
        continue;
      default:
        break;
    }
    // U+FFFE and U+FFFF are no XML characters either: they become U+FFFD.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out.append("\xEF\xBF\xBD");
      i += 2;
      continue;
    }
    // XML takes no other control character, nor keeps a CR: a spreadsheet reads "_xHHHH_" as
    // the character HHHH. A text that holds such a form itself has its "_" written so.
    const bool escape_form =
        c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                    [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; });
    if (byte < 0x20 || escape_form) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.append("_x00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      out.push_back('_');
      continue;
    }
    out.push_back(c);
  }
}

std::unique_ptr<TableSink::Writer> MakeXlsxWriter(std::FILE* out, const std::string& title,
                                                  const XlsxOptions& options) {
  return std::make_unique<XlsxWriter>(out, title, options);
}

}  // namespace krw::table
