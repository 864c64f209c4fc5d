// The platform routines the statement relies on: locale rules for numbers and dates, month
// bounds, masks, hexadecimal, trimming and replacing; a file named inside a folder; the
// wildcards of file arguments.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

// A date-time as fixed ISO text, read through DecodeDateTime only, so that the parsing and the
// month rules are checked against something other than the formatter under test.
std::string Iso(TDateTime value) {
  const DateParts p = DecodeDateTime(value);
  char text[40];
  // Milliseconds are printed too, so a value one millisecond before midnight differs here from one
  // cut to whole seconds, which DateTimeToStr would show alike. The fixed-width fields make 23
  // characters for a four-digit year, well within the buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  return text;
}

// The text a call returns, or the class and message of what it raised.
std::string Outcome(const std::function<std::string()>& call) {
  // The class name goes in front of the message, so a case that expects an EConvertError fails
  // when a plain Exception with the same words is raised. The narrower handler has to stay first,
  // or the general one could take its errors and label them "Exception: ".
  try {
    return call();
  } catch (const EConvertError& e) {
    return std::string("EConvertError: ") + e.what();
  } catch (const Exception& e) {
    return std::string("Exception: ") + e.what();
  }
}

// The date and the time of day are encoded apart and added, so leaving out the time arguments
// gives midnight, the value for which DateTimeToStr shows no time at all.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, millisecond);
}

// One row of a table of checks. The call is stored and run later inside Outcome, so an error it
// raises becomes text to compare rather than ending the test while its table is still being built.
// Arguments such as At(...) in a row are still evaluated during the building.
struct Case {
  const char* what;
  std::function<std::string()> call;
  // An owned string, since Reject composes its expected text at run time; the label is a bare
  // pointer and must outlive the table, as the literals passed here do.
  std::string expected;
};

void RunCases(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names
  // the row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Outcome(c.call), c.expected);
  }
}

// References, not copies: SupportedNames compares the addresses of these objects with the pointers
// FindFormatSettings returns, and the case builders below keep references to them.
const FormatSettings& pt = PtBrSettings();
const FormatSettings& en = EnUsSettings();

Case Amount(const char* what, double value, const char* expected,
            const FormatSettings& settings = pt) {
  // The value is copied into the closure but the settings are held by reference, and the closure
  // runs after this function has returned. Pass only settings that outlive the table, such as pt
  // and en; a temporary would dangle.
  return {what, [value, &settings] { return FormatFloat("#,##0.00", value, settings); }, expected};
}

Case Parse(const char* text, const char* expected, const FormatSettings& settings = pt) {
  // The input text doubles as the label. Reading the result back through Iso shows which number
  // was taken as the day: "3/5/2024" gives 2024-05-03 with pt and 2024-03-05 with en.
  return {text, [text, &settings] { return Iso(StrToDateTime(text, settings)); }, expected};
}

Case Reject(const char* text, const FormatSettings& settings = pt) {
  // Iso is reached only if the text is wrongly accepted, and then the failure shows the date it
  // was read as. The expected message quotes the input unchanged, blanks included, so the empty
  // text gives "EConvertError: '' não é uma data válida", and the wording is the same under en.
  return {text, [text, &settings] { return Iso(StrToDateTime(text, settings)); },
          std::string("EConvertError: '") + text + "' não é uma data válida"};
}

Case Shown(const char* what, TDateTime value, const char* expected,
           const FormatSettings& settings = pt) {
  return {what, [value, &settings] { return DateTimeToStr(value, settings); }, expected};
}

// The two rounding steps show best in large values. 123456789012345.67 has 15 digits before the
// point, so the first step leaves 123456789012346 and the cents are zero. -98765432109876.54 has
// 14, so one decimal survives and the text ends in ",50". 2.675 is 2.67500000000000 at 15 digits,
// a true half, which goes up to 2,68 although the binary value lies below it. Among the dates, day
// and month may have one digit, but hours, minutes and seconds need two and the year four.
TEST(LocaleTest, PtBrAndEnUsRules) {
  RunCases({
      // Amounts: 15 significant digits first, then half away from zero, never "-0,00".
      Amount("1234.5", 1234.5, "1.234,50"),
      Amount("2.675 is 2.67499.. in binary", 2.675, "2,68"),
      Amount("1.005 is 1.00499.. in binary", 1.005, "1,01"),
      Amount("-0.004", -0.004, "0,00"),
      Amount("-0.0049", -0.0049, "0,00"),
      Amount("-1234567.891", -1234567.891, "-1.234.567,89"),
      Amount("0.005", 0.005, "0,01"),
      Amount("-0.005", -0.005, "-0,01"),
      Amount("0.0049", 0.0049, "0,00"),
      Amount("0.125", 0.125, "0,13"),
      Amount("0", 0.0, "0,00"),
      Amount("negative zero", -0.0, "0,00"),
      Amount("999", 999.0, "999,00"),
      Amount("1000", 1000.0, "1.000,00"),
      Amount("999.995 carries into a new group", 999.995, "1.000,00"),
      Amount("1e15", 1e15, "1.000.000.000.000.000,00"),
      Amount("999999999999999.9 has 16 digits", 999999999999999.9, "1.000.000.000.000.000,00"),
      Amount("123456789012345.67 beyond 15 digits", 123456789012345.67, "123.456.789.012.346,00"),
      Amount("-98765432109876.54", -98765432109876.54, "-98.765.432.109.876,50"),
      {"AppendAmount appends",
       [] {
         // The text already in the string must survive. The amount's minus sign lands after "R$ ",
         // and -1234.565 is a half at 15 digits, so it rounds away from zero to 1.234,57.
         std::string out = "R$ ";
         AppendAmount(out, -1234.565, pt);
         return out;
       },
       "R$ -1.234,57"},
      {"mask 0.00", [] { return FormatFloat("0.00", 1234.5, pt); }, "1234,50"},
      {"mask 0", [] { return FormatFloat("0", 2.5, pt); }, "3"},
      {"mask 0 of -0.4", [] { return FormatFloat("0", -0.4, pt); }, "0"},
      {"mask #,##0", [] { return FormatFloat("#,##0", 1234567.4, pt); }, "1.234.567"},
      {"current settings are pt_BR", [] { return FormatFloat("#,##0.00", 1234.5); }, "1.234,50"},

      // Date-time to text: the time only when not midnight, fractions cut.
      Shown("midnight", At(2024, 3, 5), "05/03/2024"),
      Shown("with time", At(2024, 3, 5, 10, 5, 7), "05/03/2024 10:05:07"),
      Shown("fraction cut", At(2024, 3, 5, 10, 5, 7, 999), "05/03/2024 10:05:07"),
      Shown("last millisecond", At(2024, 3, 5, 23, 59, 59, 999), "05/03/2024 23:59:59"),
      Shown("one minute past midnight", At(2024, 3, 5, 0, 1), "05/03/2024 00:01:00"),
      {"DateToStr", [] { return DateToStr(At(2024, 3, 5, 10, 5), pt); }, "05/03/2024"},
      {"current settings DateTimeToStr", [] { return DateTimeToStr(At(2024, 12, 31, 8)); },
       "31/12/2024 08:00:00"},

      // Text to date-time: d/m/yyyy, optionally one blank and hh:nn or hh:nn:ss.
      Parse("05/03/2024", "2024-03-05 00:00:00.000"),
      Parse("5/3/2024", "2024-03-05 00:00:00.000"),
      Parse("1/2/2024", "2024-02-01 00:00:00.000"),
      Parse("29/02/2024", "2024-02-29 00:00:00.000"),
      Parse("01/01/2024 10:05", "2024-01-01 10:05:00.000"),
      Parse("01/01/2024 10:05:07", "2024-01-01 10:05:07.000"),
      Parse("31/12/2024 23:59:59", "2024-12-31 23:59:59.000"),
      Reject("31/02/2024"),
      Reject("29/02/2023"),
      Reject("31/04/2024"),
      Reject("00/01/2024"),
      Reject("01/13/2024"),
      Reject(""),
      Reject(" 01/01/2024"),
      Reject("01/01/2024 "),
      Reject("01/01/24"),
      Reject("01/01/02024"),
      Reject("001/01/2024"),
      Reject("01-01-2024"),
      Reject("01/01/2024 10:5"),
      Reject("01/01/2024 1:05"),
      Reject("01/01/2024 10:05:7"),
      Reject("01/01/2024  10:05"),
      Reject("01/01/2024T10:05"),
      Reject("01/01/2024 24:00"),
      Reject("01/01/2024 10:60"),
      Reject("01/01/2024 10:05:60"),
      Reject("01/01/2024 10:05:07.123"),
      Reject("1/2"),
      Reject("hoje"),
      {"current settings parse day first", [] { return Iso(StrToDateTime("3/5/2024")); },
       "2024-05-03 00:00:00.000"},

      // en_US: "." and ",", month first.
      Amount("en_US 1234.5", 1234.5, "1,234.50", en),
      Amount("en_US -1234567.891", -1234567.891, "-1,234,567.89", en),
      Amount("en_US -0.004", -0.004, "0.00", en),
      {"en_US FloatToStr", [] { return FloatToStr(-1.5, en); }, "-1.5"},
      {"pt_BR FloatToStr", [] { return FloatToStr(-1.5, pt); }, "-1,5"},
      Shown("en_US midnight", At(2024, 3, 5), "3/5/2024", en),
      Shown("en_US with time", At(2024, 12, 25, 18, 30, 1, 500), "12/25/2024 18:30:01", en),
      Parse("3/5/2024", "2024-03-05 00:00:00.000", en),
      Parse("2/29/2024 07:08", "2024-02-29 07:08:00.000", en),
      Reject("29/02/2024", en),
      Reject("2/30/2024", en),
  });
}

TEST(LocaleTest, CurrentSettingsFollowTheChoice) {
  // The current settings are shared by the whole process, and rows of other tests that pass no
  // settings expect pt_BR. The results are therefore gathered first, the choice is put back, and
  // only then are they compared.
  SetCurrentFormatSettings(en);
  const std::string amount = FormatFloat("#,##0.00", 1234.5);
  const std::string date = DateTimeToStr(At(2024, 3, 5, 10, 5, 7));
  // Outcome turns a conversion error into text, so a failed parse still reaches the line that
  // restores pt_BR.
  const std::string parsed = Outcome([] { return Iso(StrToDateTime("3/5/2024")); });
  SetCurrentFormatSettings(pt);
  EXPECT_EQ(amount, "1,234.50");
  EXPECT_EQ(date, "3/5/2024 10:05:07");
  EXPECT_EQ(parsed, "2024-03-05 00:00:00.000");
  EXPECT_EQ(CurrentFormatSettings().name, "pt_BR");
}

// An encoding suffix after the dot is accepted in either spelling, but a name that merely begins
// like a supported one is not: "pt_BRX" gives null. Unknown and empty names also give null instead
// of falling back to a default, so a caller has to check the pointer.
TEST(LocaleTest, SupportedNames) {
  EXPECT_EQ(FindFormatSettings("pt_BR"), &pt);
  EXPECT_EQ(FindFormatSettings("pt_BR.UTF-8"), &pt);
  EXPECT_EQ(FindFormatSettings("en_US.utf8"), &en);
  EXPECT_EQ(FindFormatSettings("pt_PT"), nullptr);
  EXPECT_EQ(FindFormatSettings("pt_BRX"), nullptr);
  EXPECT_EQ(FindFormatSettings(""), nullptr);
}

// In masks, "mm" is the month unless it follows the hours, where it means minutes; "nn" is minutes
// in the full mask. IntToHex treats the width of a negative number as the number of digits to keep
// or extend: -2 in 4 digits is cut to FFFE, and -1 in 20 is filled with F beyond its 64 bits. A
// positive number is filled with zeros.
TEST(DateTimeTest, MonthBoundsMasksAndHex) {
  RunCases({
      {"start of a leap February", [] { return Iso(StartOfTheMonth(At(2024, 2, 15, 13, 45))); },
       "2024-02-01 00:00:00.000"},
      {"end of a leap February", [] { return Iso(EndOfTheMonth(At(2024, 2, 15, 13, 45))); },
       "2024-02-29 23:59:59.999"},
      {"end of a common February", [] { return Iso(EndOfTheMonth(At(2023, 2, 1))); },
       "2023-02-28 23:59:59.999"},
      {"1900 is not leap", [] { return Iso(EndOfTheMonth(At(1900, 2, 10))); },
       "1900-02-28 23:59:59.999"},
      {"2000 is leap", [] { return Iso(EndOfTheMonth(At(2000, 2, 10))); },
       "2000-02-29 23:59:59.999"},
      {"end of December from its last millisecond",
       [] { return Iso(EndOfTheMonth(At(2024, 12, 31, 23, 59, 59, 999))); },
       "2024-12-31 23:59:59.999"},
      {"start of a month from its first day", [] { return Iso(StartOfTheMonth(At(2024, 3, 1))); },
       "2024-03-01 00:00:00.000"},
      {"end of month shown", [] { return DateTimeToStr(EndOfTheMonth(At(2024, 2, 3)), pt); },
       "29/02/2024 23:59:59"},
      {"end of month stays before the next month",
       [] {
         // The values themselves are compared here, not their texts: the last millisecond of
         // February must sort below the first instant of March, even though the two lie only 0.001
         // s apart.
         const TDateTime end = EndOfTheMonth(At(2024, 2, 3));
         return std::string(end < EncodeDate(2024, 3, 1) ? "before" : "not before");
       },
       "before"},

      {"mm/yyyy", [] { return FormatDateTime("mm/yyyy", At(2024, 3, 5), pt); }, "03/2024"},
      {"mm/yyyy of the month's end",
       [] { return FormatDateTime("mm/yyyy", EndOfTheMonth(At(2024, 12, 1)), pt); }, "12/2024"},
      {"mm/yyyy current settings", [] { return FormatDateTime("mm/yyyy", At(2024, 11, 5)); },
       "11/2024"},
      {"d/m/yy", [] { return FormatDateTime("d/m/yy", At(2024, 3, 5), pt); }, "5/3/24"},
      {"hh:mm means minutes", [] { return FormatDateTime("hh:mm", At(2024, 3, 5, 9, 7), pt); },
       "09:07"},
      {"full mask",
       [] { return FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", At(2024, 3, 5, 9, 7, 3, 45), pt); },
       "05/03/2024 09:07:03.045"},
      {"quoted literal", [] { return FormatDateTime("'Mês' mm \"de\" yyyy", At(2024, 3, 5), pt); },
       "Mês 03 de 2024"},

      {"IntToHex 0", [] { return IntToHex(0, 8); }, "00000000"},
      {"IntToHex 255", [] { return IntToHex(255, 8); }, "000000FF"},
      {"IntToHex upper case", [] { return IntToHex(0x7ABCDEF1, 8); }, "7ABCDEF1"},
      {"IntToHex 2 GiB - 1", [] { return IntToHex(0x7FFFFFFF, 8); }, "7FFFFFFF"},
      {"IntToHex -1", [] { return IntToHex(-1, 8); }, "FFFFFFFF"},
      {"IntToHex -2 in 4", [] { return IntToHex(-2, 4); }, "FFFE"},
      {"IntToHex -1 in 20", [] { return IntToHex(-1, 20); }, "FFFFFFFFFFFFFFFFFFFF"},
      {"IntToHex min", [] { return IntToHex(INT64_MIN, 16); }, "8000000000000000"},
  });
}

// Trim takes blanks and control codes from the ends only; the blank inside "a b" stays.
// StringReplaceAll goes once from left to right and does not look again at what it has written:
// "aaa" with "aa" as the pattern becomes "ba", and deleting the CR LF inside "\r\r\n\n" leaves a
// new CR LF pair that stays. That is also why replacing "." with ".." ends.
TEST(TextTest, TrimAndReplace) {
  RunCases({
      {"tabs and blanks", [] { return Trim("\t a b \t"); }, "a b"},
      {"CR LF", [] { return Trim("\r\n0;1\r\n"); }, "0;1"},
      {"control codes", [] { return Trim("\x01x\x1f"); }, "x"},
      {"blanks only", [] { return Trim(" \t\r\n "); }, ""},
      {"empty", [] { return Trim(""); }, ""},
      {"UTF-8 bytes are not blanks", [] { return Trim("\xC3\xA9 a \xC3\xA9"); },
       "\xC3\xA9 a \xC3\xA9"},
      {"non-breaking space is kept", [] { return Trim("\xC2\xA0x"); }, "\xC2\xA0x"},

      {"CR LF pairs deleted", [] { return StringReplaceAll("a\r\nb\r\n", "\r\n", ""); }, "ab"},
      {"lone CR and LF stay", [] { return StringReplaceAll("\r\r\n\n", "\r\n", ""); }, "\r\n"},
      {"no overlap", [] { return StringReplaceAll("aaa", "aa", "b"); }, "ba"},
      {"replacement holds the pattern", [] { return StringReplaceAll("a.b.", ".", ".."); },
       "a..b.."},
      {"absent", [] { return StringReplaceAll("abc", "x", "y"); }, "abc"},
      {"empty text", [] { return StringReplaceAll("", "a", "b"); }, ""},
      {"longer replacement", [] { return StringReplaceAll("ção", "ç", "c"); }, "cão"},
  });
  // Counts characters, not bytes: "ação" takes six bytes in UTF-8, two each for "ç" and "ã".
  EXPECT_EQ(CodePointCount("ação"), 4u);
}

// A file inside a folder is printed with one kind of separator: the folder's own on Windows,
// where a person may write either; "/" elsewhere.
TEST(PathTest, AFileInAFolderTakesTheFolderSeparator) {
  struct JoinCase {
    const char* folder;
    const char* joined;
  };
#if defined(_WIN32)
  // The separator already used in the folder is the one added, and a backslash when there is none.
  // "C:" gets no separator, because "C:\\" would mean the root of the drive instead of its current
  // folder. An empty folder gives the bare name, not a path from the root.
  const JoinCase cases[] = {
      {"C:/dados/saída", "C:/dados/saída/1-Empresa.txt"},
      {"C:\\dados\\saída", "C:\\dados\\saída\\1-Empresa.txt"},
      {"saida", "saida\\1-Empresa.txt"},
      {"saida/", "saida/1-Empresa.txt"},
      {"saida\\", "saida\\1-Empresa.txt"},
      {"C:", "C:1-Empresa.txt"},
      {"", "1-Empresa.txt"},
  };
#else
  // A backslash is an ordinary character of a name here, so "a\\b" is one folder and still gets a
  // "/". A folder that already ends in "/" gets no second one, the root included.
  const JoinCase cases[] = {
      {"/dados/saída", "/dados/saída/1-Empresa.txt"},
      {"saida", "saida/1-Empresa.txt"},
      {"saida/", "saida/1-Empresa.txt"},
      {"/", "/1-Empresa.txt"},
      {"a\\b", "a\\b/1-Empresa.txt"},
      {"", "1-Empresa.txt"},
  };
#endif
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(os::JoinPath(c.folder, "1-Empresa.txt"), c.joined);
  }
}

// The wildcards a Windows program expands itself: "*" and "?" in the last component, "?" one
// character also when it takes two bytes, case ignored (accented letters too), only files, sorted
// by name as Windows lists them.
TEST(PathTest, WildcardsMatchFilesOfTheLastComponentIgnoringCase) {
  test::TempDir dir;
  // The blank and the accented letters in the folder's own name check that the part before the
  // last component is carried through as plain text.
  const std::string folder = dir.File("efd ção");
  std::filesystem::create_directory(os::PathFromUtf8(folder));
  for (const char* name : {"a.txt", "B.TXT", "c.txt.bak", "ção.txt", "Çb.txt", "noext", "x.log"}) {
    test::WriteFile(folder + "/" + name, "x");
  }
  // A folder whose name fits "*.txt", "*.*" and "d.*" but is in none of the expected lists: it
  // would show up there if folders were returned.
  std::filesystem::create_directory(os::PathFromUtf8(folder + "/d.txt"));
  struct MatchCase {
    const char* pattern;
    // Bare names in the order they must come back; the folder is put in front in the loop below.
    std::vector<std::string> names;
  };
  const MatchCase cases[] = {
      {"*.txt", {"a.txt", "B.TXT", "Çb.txt", "ção.txt"}},
      {"?.txt", {"a.txt", "B.TXT"}},
      {"??o.txt", {"ção.txt"}},
      {"*.t*t", {"a.txt", "B.TXT", "Çb.txt", "ção.txt"}},
      {"*a*t", {"a.txt"}},
      {"c*", {"c.txt.bak"}},
      // Names that begin with an accented letter after those of plain letters, as Windows sorts.
      {"*.*", {"a.txt", "B.TXT", "c.txt.bak", "noext", "x.log", "Çb.txt", "ção.txt"}},
      {"noext.*", {"noext"}},
      {"ÇÃO.TXT", {"ção.txt"}},
      {"*.pdf", {}},
      {"d.*", {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(folder + "/" + name);
    // Whole vectors are compared, so the order counts as much as the names, and each result must
    // repeat the folder as it was written in the pattern.
    EXPECT_EQ(os::FilesMatching(folder + "/" + c.pattern), expected);
  }

  // The arguments of a command: expanded on Windows, where no shell does it (a pattern that
  // matches nothing is an error naming it); as given elsewhere.
  const std::vector<std::string> arguments = {folder + "/?.txt", folder + "/x.log"};
#if defined(_WIN32)
  // The matches take the place of their pattern, and the plain name after it keeps its position.
  EXPECT_EQ(os::ExpandFileWildcards(arguments),
            (std::vector<std::string>{folder + "/a.txt", folder + "/B.TXT", folder + "/x.log"}));
  try {
    os::ExpandFileWildcards({folder + "\\*.pdf"});
    // Without this line a call that raised nothing would pass unnoticed, since the comparison is
    // made only in the handler.
    ADD_FAILURE() << "a pattern that matches nothing was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "nenhum arquivo corresponde a '" + folder + "\\*.pdf'");
  }
#else
  // The pattern does match files here, as the loop above showed, so getting it back unchanged
  // proves that the arguments were not expanded.
  EXPECT_EQ(os::ExpandFileWildcards(arguments), arguments);
#endif
}

}  // namespace
}  // namespace krw
