// The workbook as the host writes it: an archive that zip readers accept with the right CRCs,
// the same bytes however many threads deflate it, a sheet of many deflated pieces read back
// cell for cell by a spreadsheet reader (openpyxl), texts that XML must escape, and a write
// that fails (a full disk, the output's or the temporary file's) raising its one-line error.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/table_sink.h"
#include "krw/host/zip_writer.h"
#include "krw/platform.h"
#include "output/table/table_writer.h"
#include "support/environment.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

using nlohmann::json;
using Row = std::array<std::string, table::kColumnCount>;

// Development names a workbook's XML must escape or keep exactly.
const char* const kNames[] = {
    "Edifício & Cia <Torre A>", "Residencial \"Sol\" > fase 2", "  blancos nas pontas  ",
    "_x0041_ não é um A",       "Ação, coração, pinhão: €, ü",  "Torre\tB",
};

// Row `i` of a sheet: headings that repeat over runs of rows (as a unit's do), a buyer with a
// leading zero, dates, a competence month on every other row, amounts with signs and groups.
Row MakeRow(int i) {
  const FormatSettings& pt = PtBrSettings();
  Row row;
  row[table::kCompany] = std::to_string(1 + i / 500);
  row[table::kEstab] = std::to_string(1 + i / 250 % 2);
  row[table::kOperation] = "01 - a Vista Unid.Concl.";
  row[table::kDevelopment] = kNames[i / 7 % std::size(kNames)];
  row[table::kUnitCode] = std::to_string(1000 + i / 3);
  row[table::kUnitDescription] = i % 5 == 0 ? "" : "Apartamento " + std::to_string(i / 3);
  row[table::kContract] = i % 5 == 0 ? "" : "007/" + std::to_string(i / 3);
  row[table::kBuyer] = "0" + std::to_string(1000000000 + i / 3);
  row[table::kOperationDate] =
      FormatDateTime("dd/mm/yyyy", EncodeDate(2022, 1 + i % 12, 1 + i % 28), pt);
  row[table::kUnitType] = "Unid.Inc.Imob.";
  row[table::kBlock] = i % 2 == 0 ? "F200" : "F205";
  row[table::kCompetence] =
      i % 2 == 0 ? FormatDateTime("dd/mm/yyyy", EncodeDate(2024, 1 + i % 12, 1), pt) : "";
  const double base = (static_cast<double>(i) * 7919.37 - 1500000) / 3;
  row[table::kValue] = FormatFloat("#,##0.00", base, pt);
  row[table::kBase] = FormatFloat("#,##0.00", base / 2, pt);
  row[table::kCstPis] = i % 3 == 0 ? "01" : "06";
  row[table::kPis] = FormatFloat("#,##0.00", base * 0.0065, pt);
  row[table::kCstCofins] = "01";
  row[table::kCofins] = FormatFloat("#,##0.00", base * 0.03, pt);
  return row;
}

// Writes `rows` detail rows and one total row with `options` to `path`; raises what the
// writer raises.
void WriteWorkbook(const std::string& path, int rows, const table::XlsxOptions& options) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  ASSERT_NE(out, nullptr) << path;
  const auto writer = table::MakeXlsxWriter(out.get(), "Título & <teste>", options);
  for (int i = 0; i < rows; ++i) {
    const Row row = MakeRow(i);
    std::array<std::string_view, table::kColumnCount> cells;
    for (int c = 0; c < table::kColumnCount; ++c) cells[c] = row[c];
    writer->Row(cells.data());
  }
  const std::array<std::string_view, table::kTotalColumnCount> total = {
      "1", "1", "", "", "Total Geral F200:", "", "1.234,50", "-0,04", "0,00", "12,00"};
  writer->Total(total.data());
  writer->Finish();
}

#if !defined(_WIN32)
int64_t CentsOf(const std::string& text) {
  int64_t cents = 0;
  EXPECT_TRUE(table::ParseAmount(text, PtBrSettings(), cents)) << text;
  return cents;
}

// zip readers (unzip, Python's zipfile) accept the archive and its CRCs; the detail sheet is
// more than 4 pieces of `piece_bytes`.
void ExpectZipReadersAccept(const std::string& path, std::size_t piece_bytes) {
  const test::RunResult unzip = test::Run({"/usr/bin/unzip", "-tq", path});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
  const test::RunResult check =
      test::Run({"/usr/bin/python3", test::SourcePath("tests/support/check_zip.py"), path});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  const json zip = json::parse(check.out);
  EXPECT_TRUE(zip["bad"].is_null()) << zip["bad"];
  const json& sheet = zip["entries"]["xl/worksheets/sheet1.xml"];
  ASSERT_TRUE(sheet.is_array()) << zip.dump();
  EXPECT_GT(sheet[0].get<std::size_t>(), 4 * piece_bytes);
}

// openpyxl reads the workbook of WriteWorkbook(path, rows) back cell for cell.
void ExpectCellsReadBack(const std::string& path, int rows_written) {
  const test::RunResult read =
      test::Run({"/usr/bin/python3", test::SourcePath("tests/support/read_xlsx.py"), path});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const json book = json::parse(read.out);
  EXPECT_EQ(book["title"], "Título & <teste>");
  const json& rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(rows_written + 1));
  EXPECT_EQ(book["sheets"][0]["filter"], "A1:R" + std::to_string(rows_written + 1));
  for (int i = 0; i < rows_written; ++i) {
    const Row expected = MakeRow(i);
    const json& row = rows[static_cast<std::size_t>(i + 1)];
    for (int column = 0; column < table::kColumnCount; ++column) {
      const std::string& text = expected[column];
      const json& cell = row[column];
      SCOPED_TRACE("row " + std::to_string(i + 2) + " " + table::ColumnCaption(column));
      switch (table::ColumnKind(column)) {
        case table::CellKind::kAmount:
          ASSERT_EQ(cell[0], "n");
          ASSERT_EQ(std::llround(cell[1].get<double>() * 100), CentsOf(text));
          break;
        case table::CellKind::kDate:
          ASSERT_EQ(cell[0], text.empty() ? "" : "d");
          if (!text.empty()) {
            ASSERT_EQ(cell[1], text);
          }
          break;
        case table::CellKind::kCount:
          ASSERT_EQ(cell[0], "n");
          ASSERT_EQ(cell[1], std::stoll(text));
          break;
        case table::CellKind::kText:
        case table::CellKind::kCode:
          ASSERT_EQ(cell[0], text.empty() ? "" : "s");
          if (!text.empty()) {
            ASSERT_EQ(cell[1], text);
          }
          break;
      }
    }
  }
  const json& totals = book["sheets"][1]["rows"];
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[1][table::kTotalDevelopment][0], "");
  EXPECT_EQ(totals[1][table::kTotalBase][1], -0.04);
  EXPECT_EQ(totals[1][table::kTotalPis][1], 0);
}
#endif

class XlsxWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { fault::DisarmAll(); }
  // One time of creation, so that two workbooks of the same rows are the same bytes.
  const test::EnvironmentScope epoch_{"SOURCE_DATE_EPOCH", "1735000000"};
  test::TempDir dir_;
};

// Small pieces make the detail sheet many of them, so that the joined stream, the combined CRC
// and the order the threads hand the pieces back in are all in play; ZIP64 records on every
// entry must read the same.
TEST_F(XlsxWriterTest, ArchivesAreValidAndTheSameBytesWhateverTheThreads) {
  struct Case {
    const char* name;
    std::size_t piece_bytes;
    int threads;
    bool zip64;
  };
  const Case cases[] = {
      {"default", 0, -1, false},
      {"small pieces, no threads", 4096, 0, false},
      {"small pieces, 3 threads", 4096, 3, false},
      {"small pieces, 8 threads", 4096, 8, false},
      {"ZIP64 records", 4096, 3, true},
  };
  constexpr int kRows = 3000;
  std::string small_pieces;  // the bytes of the first case with small pieces
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("book-") + c.name + ".xlsx");
    WriteWorkbook(path, kRows, {c.piece_bytes, c.threads, c.zip64});
    const std::string bytes = test::ReadFile(path);
    ASSERT_EQ(bytes.rfind("PK\x03\x04", 0), 0u);
    bool read_before = false;  // the same bytes were read back already
    if (c.piece_bytes == 4096 && !c.zip64) {
      read_before = !small_pieces.empty();
      if (small_pieces.empty()) small_pieces = bytes;
      EXPECT_TRUE(bytes == small_pieces) << "the threads changed the bytes";
    }
#if defined(_WIN32)
    (void)read_before;  // the readers are the Linux host's
#else
    // 256 KiB: the writer's own pieces.
    ExpectZipReadersAccept(path, c.piece_bytes != 0 ? c.piece_bytes : std::size_t{1} << 18);
    if (!read_before) ExpectCellsReadBack(path, kRows);
#endif
  }
}

#if !defined(_WIN32)
// Past the texts the shared-string table takes, the texts met later go into their cells (inline
// strings, with the code's text format and the blanks at their edges kept) and read back the
// same; the table holds just the texts it took, and those whose XML has a "_xHHHH_" form, which
// a reader may leave undecoded in an inline string.
TEST_F(XlsxWriterTest, TextsPastTheSharedTableGoIntoTheirCells) {
  const std::string path = dir_.File("inline.xlsx");
  constexpr int kRows = 3000;
  WriteWorkbook(path, kRows, {4096, 2, false, 0, 40});
  ExpectZipReadersAccept(path, 4096);
  ExpectCellsReadBack(path, kRows);
  const test::RunResult strings = test::Run({"/usr/bin/unzip", "-p", path, "xl/sharedStrings.xml"});
  ASSERT_EQ(strings.exit_code, 0) << strings.err;
  // 40, and two met later: "_x0041_ não é um A" and "Torre" with its tab.
  EXPECT_NE(strings.out.find("uniqueCount=\"42\""), std::string::npos)
      << strings.out.substr(0, 300);
  const test::RunResult sheet =
      test::Run({"/usr/bin/unzip", "-p", path, "xl/worksheets/sheet1.xml"});
  EXPECT_NE(sheet.out.find(" s=\"5\" t=\"inlineStr\"><is><t>0"), std::string::npos);
}
#endif

#if !defined(_WIN32)
// Past a sheet's last row the rows go on in "Linhas 2", "Linhas 3"... (after the totals), each
// with its header, its frozen row and its own filter; no row is lost or repeated.
TEST_F(XlsxWriterTest, RowsPastASheetsLastGoOnInSheetsOfTheirOwn) {
  const std::string path = dir_.File("sheets.xlsx");
  constexpr int kRows = 2500;
  WriteWorkbook(path, kRows, {4096, 2, false, 1000});
  ExpectZipReadersAccept(path, 0);
  const test::RunResult read =
      test::Run({"/usr/bin/python3", test::SourcePath("tests/support/read_xlsx.py"), path});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const json sheets = json::parse(read.out)["sheets"];
  ASSERT_EQ(sheets.size(), 4u);
  struct Expected {
    const char* name;
    std::size_t rows;
  };
  const Expected expected[] = {
      {"Linhas", 1000}, {"Totais", 2}, {"Linhas 2", 1000}, {"Linhas 3", 503}};
  int next = 0;  // the next detail row, by MakeRow's number
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    SCOPED_TRACE(expected[s].name);
    const json& sheet = sheets[s];
    EXPECT_EQ(sheet["name"], expected[s].name);
    ASSERT_EQ(sheet["rows"].size(), expected[s].rows);
    EXPECT_EQ(sheet["freeze"], "A2");
    if (s == 1) continue;
    EXPECT_EQ(sheet["filter"], "A1:R" + std::to_string(expected[s].rows));
    EXPECT_EQ(sheet["rows"][0][table::kValue][1], "Valor");
    for (std::size_t r = 1; r < expected[s].rows; ++r, ++next) {
      const Row row = MakeRow(next);
      ASSERT_EQ(sheet["rows"][r][table::kBuyer][1], row[table::kBuyer]) << "row " << r + 1;
      ASSERT_EQ(std::llround(sheet["rows"][r][table::kValue][1].get<double>() * 100),
                CentsOf(row[table::kValue]));
    }
  }
  EXPECT_EQ(next, kRows);
}
#endif

TEST(XlsxTextTest, TextsAreWrittenAsXmlTakesThem) {
  struct Case {
    const char* text;
    const char* xml;
  };
  const Case cases[] = {
      {"Edifício Sol", "Edifício Sol"},
      {"a & b <c> \"d\"", "a &amp; b &lt;c&gt; &quot;d&quot;"},
      {"linha 1\nlinha 2\tfim", "linha 1\nlinha 2\tfim"},
      {"fim\r", "fim_x000D_"},  // an XML reader would make a CR a line feed
      {"\x01\x1f", "_x0001__x001F_"},
      {"_x0041_", "_x005F_x0041_"},              // would read back as "A"
      {"_x00e9_b", "_x005F_x00e9_b"},            // hexadecimal digits of either case
      {"_x00G1_ _x41_ _x", "_x00G1_ _x41_ _x"},  // no such form: as it is
      // Noncharacters XML does not take: the replacement character instead.
      {"a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC"},  // U+FFFD, U+FFFC stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    table::AppendXmlText(out, c.text);
    EXPECT_EQ(out, c.xml);
  }
}

// A write that fails, at its first, a middle or its last call, ends the workbook with the
// error of that write; the output's and the temporary file's are told apart.
TEST_F(XlsxWriterTest, AFailedWriteRaisesItsOneLineError) {
  struct Case {
    fault::Site site;
    const char* message;
  };
  const Case cases[] = {
      {fault::Site::kOutputWrite, "erro ao gravar a saída: "},
      {fault::Site::kSpoolWrite, "erro ao gravar o arquivo temporário da planilha: "},
  };
  const std::string path = dir_.File("full.xlsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(fault::SiteName(c.site));
    fault::StartCounting();
    WriteWorkbook(path, 20000, {4096, 2, false});
    const int calls = fault::Calls(c.site);
    fault::DisarmAll();
    ASSERT_GT(calls, 2);
    for (const int nth : {1, calls / 2, calls}) {
      SCOPED_TRACE(nth);
      fault::Arm(c.site, nth);
      try {
        WriteWorkbook(path, 20000, {4096, 2, false});
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message + std::string(std::strerror(ENOSPC)));
      }
      fault::DisarmAll();
    }
  }
}

// The CRC of two pieces joined is the combination of theirs, also past the 32-bit lengths zlib
// takes on Windows: a length carried in one step or in two is the same.
TEST(ZipCrcTest, CombiningGivesTheCrcOfTheJoinedBytes) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 251));
  for (const std::size_t split :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, bytes.size()}) {
    SCOPED_TRACE(split);
    const std::string_view all(bytes), first = all.substr(0, split), second = all.substr(split);
    EXPECT_EQ(zip::Crc32Combine(zip::Crc32(0, first), zip::Crc32(0, second), second.size()),
              zip::Crc32(0, all));
  }
  const uint32_t a = zip::Crc32(0, "primeiro"), b = zip::Crc32(0, "segundo");
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  EXPECT_EQ(zip::Crc32Combine(a, b, 5 * kGiB + 3),
            zip::Crc32Combine(zip::Crc32Combine(a, 0, 2 * kGiB + 1), b, 3 * kGiB + 2));
  EXPECT_NE(zip::Crc32Combine(a, b, 5 * kGiB), zip::Crc32Combine(a, b, kGiB));
}

#if !defined(_WIN32)
// End to end: a full disk under stdout, or a temporary folder that is not there, is exit 1 and
// one line, and no output file is left.
TEST_F(XlsxWriterTest, TheProgramReportsAFullDiskAndAMissingTemporaryFolder) {
  // Where no /dev/full is there (a container's own /dev), the shell would make a file of it.
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full here, the device that is always full";
  }
  const std::string db = dir_.File("demo.db");
  test::CreateSqliteDatabase(db, test::ReadFile(test::SourcePath("db/demo_data.sql")));
  const std::vector<std::string> print = {test::KrwProgram(),
                                          "print",
                                          "--db",
                                          "sqlite:" + db,
                                          "--param",
                                          "pDataInicial=01/01/2024",
                                          "--param",
                                          "pDataFinal=31/12/2024",
                                          "--format",
                                          "xlsx"};
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  argv.insert(argv.end(), print.begin(), print.end());
  test::RunResult run = test::Run(argv);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "krw: erro ao gravar a saída 'stdout': No space left on device\n");

  const std::string missing = dir_.File("no-such-folder"), out = dir_.File("out.xlsx");
  argv = {"/usr/bin/env", "TMPDIR=" + missing};
  argv.insert(argv.end(), print.begin(), print.end());
  argv.insert(argv.end(), {"--output", out});
  run = test::Run(argv);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("krw: não foi possível criar um arquivo temporário em '" + missing, 0),
            0u)
      << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}
#endif

}  // namespace
}  // namespace krw
