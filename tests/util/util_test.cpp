// The host's text and SQL utilities: interval filters, SQL literals, padding and text arrays.

#include "krw/util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/platform.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

// Runs tables of literal inputs and expected outputs through the utilities, comparing exact
// strings, so a changed space or quote in generated SQL fails a case. One part checks the text
// alone. The other builds a fixture database for each test and backend, runs the generated
// conditions and date literals in real queries, and compares the joined keys of the rows that come
// back. Errors are turned into prefixed strings by the helpers, so a failed call cannot pass for
// an empty result. The closing tests cover literal formatting, left padding, and splitting and
// searching text arrays.
constexpr auto kInt = TkpqTypeInclusionExV::tieInteger;
constexpr auto kText = TkpqTypeInclusionExV::tieString;

// The condition for one column, as the statement asks for it, or the message it raised.
std::string Filter(const char* column, std::string_view text, TkpqTypeInclusionExV type) {
  try {
    // The last two arguments stay fixed at true and 1 in this file, so the tables vary only the
    // column, the text and the type.
    return FilterInterval(TkStringArray{column}, text, {type}, true, 1);
  } catch (const Exception& e) {
    // The prefix keeps a raised message apart from a returned condition, which lets one EXPECT_EQ
    // serve both the accepted and the refused inputs. An exception type not derived from Exception
    // passes through and fails the test.
    return std::string("Exception: ") + e.what();
  }
}

// Shared by the tables of accepted and refused texts; expected holds either the SQL fragment or
// the prefixed message that Filter returns.
struct FilterCase {
  const char* column;
  const char* text;
  TkpqTypeInclusionExV type;
  const char* expected;
};

// Single values are gathered into one IN list ahead of the ranges, whatever their place in the
// text: "1; 3-5 ;7;10-12" gives IN (1, 7) and then the two BETWEEN terms in input order. Empty
// items are dropped and blanks around items and bounds are trimmed. Integers keep their spelling,
// so 007 stays 007, and reversed bounds such as 5-1 are neither swapped nor refused.
TEST(FilterIntervalTest, Conditions) {
  const FilterCase cases[] = {
      {"CODIGOEMPRESA", "1", kInt, " AND (CODIGOEMPRESA IN (1))"},
      {"CODIGOEMPRESA", "1;2; 3 ", kInt, " AND (CODIGOEMPRESA IN (1, 2, 3))"},
      {"CODIGOEMPRESA", "1-5", kInt, " AND (CODIGOEMPRESA BETWEEN 1 AND 5)"},
      {"CODIGOESTAB", " 3 - 5 ", kInt, " AND (CODIGOESTAB BETWEEN 3 AND 5)"},
      {"CODIGOESTAB", "1; 3-5 ;7;10-12", kInt,
       " AND (CODIGOESTAB IN (1, 7) OR CODIGOESTAB BETWEEN 3 AND 5 OR CODIGOESTAB BETWEEN 10 AND "
       "12)"},
      {"CODIGOEMPRESA", ";;1;;", kInt, " AND (CODIGOEMPRESA IN (1))"},
      {"CODIGOEMPRESA", "\t1\r\n;\r\n2\r\n", kInt, " AND (CODIGOEMPRESA IN (1, 2))"},
      {"CODIGOEMPRESA", "007", kInt, " AND (CODIGOEMPRESA IN (007))"},
      {"CODIGOEMPRESA", "9223372036854775807", kInt,
       " AND (CODIGOEMPRESA IN (9223372036854775807))"},
      {"CODIGOEMPRESA", "5-1", kInt, " AND (CODIGOEMPRESA BETWEEN 5 AND 1)"},
      {"INDOPER", "01", kText, " AND (INDOPER IN ('01'))"},
      {"INDOPER", "01; 02 ", kText, " AND (INDOPER IN ('01', '02'))"},
      {"UNIDIMOB", "01-03", kText, " AND (UNIDIMOB BETWEEN '01' AND '03')"},
      {"UNIDIMOB", "09;01-03", kText,
       " AND (UNIDIMOB IN ('09') OR UNIDIMOB BETWEEN '01' AND '03')"},
      {"NUMCADIMOB", "O'Brien", kText, " AND (NUMCADIMOB IN ('O''Brien'))"},
      {"NUMCADIMOB", "''", kText, " AND (NUMCADIMOB IN (''''''))"},
      {"NUMCADIMOB", "a b\tc", kText, " AND (NUMCADIMOB IN ('a b\tc'))"},
      {"NUMCADIMOB", "São João", kText, " AND (NUMCADIMOB IN ('São João'))"},
      {"NUMCADIMOB", "a\\", kText, " AND (NUMCADIMOB IN ('a\\'))"},
      // A range splits at its first "-": the rest is the upper bound.
      {"NUMCADIMOB", "A-B-C", kText, " AND (NUMCADIMOB BETWEEN 'A' AND 'B-C')"},
      // Attempts to leave the literal stay inside it.
      {"NUMCADIMOB", "x' OR '1'='1", kText, " AND (NUMCADIMOB IN ('x'' OR ''1''=''1'))"},
      {"UNIDIMOB", "x'; DROP TABLE EFDUNIDIMOBILIARIA", kText,
       " AND (UNIDIMOB IN ('x''', 'DROP TABLE EFDUNIDIMOBILIARIA'))"},
      {"UNIDIMOB", "x') OR 1=1 /*", kText, " AND (UNIDIMOB IN ('x'') OR 1=1 /*'))"},
  };
  for (const FilterCase& c : cases) {
    // Adds the input text to the failure output, since the expected string alone does not show
    // which text produced it.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Filter(c.column, c.text, c.type), c.expected);
  }
}

// The message quotes the whole text untrimmed when no value is found, but only the trimmed item or
// bound otherwise. The split into a range comes before the integer check: "1) OR 1=1 --" breaks at
// its first "-" into "1) OR 1=1" and "-", and the lower bound is the one reported.
// 9223372036854775808 is one above the largest signed 64-bit integer, the last value that the
// accepted table lets through.
TEST(FilterIntervalTest, Errors) {
  const FilterCase cases[] = {
      {"CODIGOEMPRESA", "", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '' não contém nenhum valor"},
      {"INDOPER", " ; ;\t", kText,
       "Exception: Filtro inválido para INDOPER: ' ; ;\t' não contém nenhum valor"},
      {"CODIGOEMPRESA", "1-", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: intervalo '1-' incompleto"},
      {"CODIGOEMPRESA", "2; -5 ", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: intervalo '-5' incompleto"},
      {"UNIDIMOB", "01; - ", kText,
       "Exception: Filtro inválido para UNIDIMOB: intervalo '-' incompleto"},
      {"CODIGOEMPRESA", "1;abc", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: 'abc' não é um número inteiro"},
      {"CODIGOEMPRESA", "1.5", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '1.5' não é um número inteiro"},
      {"CODIGOEMPRESA", "+1", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '+1' não é um número inteiro"},
      {"CODIGOEMPRESA", "1 2", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '1 2' não é um número inteiro"},
      {"CODIGOEMPRESA", "9223372036854775808", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '9223372036854775808' não é um número "
       "inteiro"},
      {"CODIGOEMPRESA", "\xEF\xBC\x91", kInt,  // a full-width digit one
       "Exception: Filtro inválido para CODIGOEMPRESA: '\xEF\xBC\x91' não é um número inteiro"},
      // Both bounds of a range are checked; the message names the bad bound.
      {"CODIGOESTAB", "1-x", kInt,
       "Exception: Filtro inválido para CODIGOESTAB: 'x' não é um número inteiro"},
      {"CODIGOESTAB", "x-1", kInt,
       "Exception: Filtro inválido para CODIGOESTAB: 'x' não é um número inteiro"},
      {"CODIGOESTAB", "1-2-3", kInt,
       "Exception: Filtro inválido para CODIGOESTAB: '2-3' não é um número inteiro"},
      // Injection attempts on an integer column are refused outright.
      {"CODIGOEMPRESA", "1) OR 1=1 --", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '1) OR 1=1' não é um número inteiro"},
      {"CODIGOEMPRESA", "1 OR 1=1", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: '1 OR 1=1' não é um número inteiro"},
      {"CODIGOEMPRESA", "1; DROP TABLE EFDUNIDIMOBILIARIA", kInt,
       "Exception: Filtro inválido para CODIGOEMPRESA: 'DROP TABLE EFDUNIDIMOBILIARIA' não é um "
       "número inteiro"},
      // ";" separates items, so the comment marker ends up as an incomplete range.
      {"UNIDIMOB", "x'; DROP TABLE EFDUNIDIMOBILIARIA; --", kText,
       "Exception: Filtro inválido para UNIDIMOB: intervalo '--' incompleto"},
      {"UNIDIMOB = 1 OR 1", "1", kText,
       "Exception: Filtro inválido: nome de coluna 'UNIDIMOB = 1 OR 1' inválido"},
      {"", "1", kText, "Exception: Filtro inválido: nome de coluna '' inválido"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A text that is wrongly accepted fails here too, because Filter then returns a fragment
    // without the prefix.
    EXPECT_EQ(Filter(c.column, c.text, c.type), c.expected);
  }
}

TEST(FilterIntervalTest, SeveralColumnsShareTheText) {
  // Each column gets its own parenthesised condition from the same text, written in its own type:
  // the item 1 becomes 1 for A and '1' for T.B. A column name may carry a table qualifier.
  EXPECT_EQ(FilterInterval({"A", "T.B"}, "1;2-3", {kInt, kText}, true, 1),
            " AND (A IN (1) OR A BETWEEN 2 AND 3) AND (T.B IN ('1') OR T.B BETWEEN '2' AND '3')");
  // No columns and no types is a matching pair of counts, so the result is an empty fragment and
  // not an error.
  EXPECT_EQ(FilterInterval({}, "1", {}, true, 1), "");
  try {
    FilterInterval({"A", "B"}, "1", {kInt}, true, 1);
    // Reached only when the call returns normally; without it, a missing exception would let the
    // test pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Filtro inválido: 2 coluna(s) e 1 tipo(s)");
  }
}

// The conditions and literals run on a real database of the host's schema, on every backend, the
// way the statement uses them: CR LF pairs deleted, behind " Where " without the connective's four
// characters.
class FilterOnDatabaseTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void SetUp() override {
    // The availability check has to precede the fixture and the connection, as both need the
    // backend named by the parameter.
    KRW_SKIP_UNLESS_AVAILABLE(GetParam());
    const std::string url = test::CreateFixture(GetParam(), dir_, "util_filter", kRows);
    connection_ = OpenConnection(url);
  }

  // The first column's values, in order, joined by ","; or the database's error.
  std::string Keys(const std::string& statement) {
    try {
      // The result set is owned here and released on return, while the connection is only lent as
      // a raw pointer and stays with the fixture class.
      std::unique_ptr<TDataSet> rows =
          ExecutarSQL(statement, nullptr, false, true, -1, "", connection_.get(), true);
      std::string keys;
      for (rows->First(); !rows->Eof(); rows->Next()) {
        // The separator depends on the text gathered so far, which works because the queries
        // select numeric keys that are never empty text.
        if (!keys.empty()) keys += ",";
        keys += rows->Fields(0)->AsString();
      }
      return keys;
    } catch (const EDatabaseError& e) {
      // A statement the database rejects yields this text, whereas a valid one that matches
      // nothing yields "". Cases that expect "" therefore also prove that the SQL was well formed.
      return std::string("EDatabaseError: ") + e.what();
    }
  }

  // The ordering matters: the expected strings list keys in ascending order, and SQL promises no
  // row order without it.
  std::string Where(const std::string& condition) {
    return Keys("SELECT CODIGOEMPRESA FROM EFDUNIDIMOBILIARIA Where " + condition +
                " Order by CODIGOEMPRESA");
  }

  std::string Filtered(const char* column, const char* text, TkpqTypeInclusionExV type) {
    // The CR LF removal runs over the finished fragment, inside literals as well, so the value
    // "a\r\nb" reaches the database as 'ab' and finds row 5.
    const std::string fragment =
        StringReplaceAll(FilterInterval({column}, text, {type}, true, 1), "\r\n", "");
    // Drops " AND", the first four characters, so " AND (X IN (1))" becomes " (X IN (1))" and can
    // follow Where directly.
    return Where(fragment.substr(4));
  }

  // The rows sit on the edges the tests probe: dates just outside and exactly on the period's
  // ends, and names holding quotes, a backslash and comment markers. NUMCADIMOB 70 tells numeric
  // from text comparison, because as text '70' would lie between '7' and '9'. The first table
  // comes from the fixture's schema; the others are created here.
  static constexpr const char* kRows =
      "INSERT INTO EFDUNIDIMOBILIARIA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, DTOPER) "
      "VALUES (1, 1, 5, '01', '2023-12-31'), (2, 1, 7, 'O''Brien', '2024-01-01'), "
      "(3, 1, 8, 'x''', '2024-02-29'), (4, 1, 10, 'a\\b', '2024-03-31'), "
      "(5, 1, 9, 'ab', '2024-04-01'), (6, 1, 70, '1', '2024-03-30');\n"
      "CREATE TABLE MOMENTOS (ID INTEGER, MOMENTO TIMESTAMP);\n"
      "INSERT INTO MOMENTOS VALUES (1, '2023-12-31 23:59:59.999'), (2, '2024-01-01 00:00:00'), "
      "(3, '2024-03-31 23:59:59.999'), (4, '2024-04-01 00:00:00');\n"
      "CREATE TABLE PERIODO (K INTEGER, D DATE, TS TIMESTAMP);\n"
      "INSERT INTO PERIODO VALUES (1, '2023-12-31', '2023-12-31 23:59:59'), "
      "(2, '2024-01-01', '2024-01-01 00:00:00'), (3, '2024-02-15', '2024-02-15 12:00:00'), "
      "(4, '2024-03-31', '2024-03-31 23:59:59'), (5, '2024-04-01', '2024-04-01 00:00:00');\n"
      "CREATE TABLE ALVO (K INTEGER, NOME VARCHAR(40));\n"
      "INSERT INTO ALVO VALUES (1, 'x'), (2, 'O''Brien'), (3, 'e*/'), (4, '/* c */');";

  test::TempDir dir_;
  // Declared after dir_ so that it is destroyed first, while the directory object still exists.
  std::unique_ptr<TkSQLConnection> connection_;
};

// Checks which rows a literal matches, not how it is spelled. "5;7-9" on NUMCADIMOB must return
// the keys of 5, 7, 8 and 9, which are 1, 2, 3 and 5, and leave out the row with 70. "01-1" on
// IDENTEMP is a text range, so it takes in '01' and '1'.
TEST_P(FilterOnDatabaseTest, LiteralsSelectExactlyTheirRows) {
  struct Case {
    const char* column;
    const char* text;
    TkpqTypeInclusionExV type;
    const char* keys;
  } const cases[] = {
      {"CODIGOEMPRESA", "1;3", kInt, "1,3"},
      {"CODIGOEMPRESA", "2-4;6", kInt, "2,3,4,6"},
      {"IDENTEMP", "O'Brien", kText, "2"},
      {"IDENTEMP", "x'", kText, "3"},
      {"IDENTEMP", "a\\b", kText, "4"},
      {"IDENTEMP", "x' OR '1'='1", kText, ""},
      {"IDENTEMP", "x'; DROP TABLE EFDUNIDIMOBILIARIA", kText, "3"},
      {"IDENTEMP", "x') OR 1=1 /*", kText, ""},
      // The value's own CR LF goes with the others; the literal stays well formed.
      {"IDENTEMP", "a\r\nb", kText, "5"},
      {"IDENTEMP", "'''", kText, ""},
      {"IDENTEMP", "01-1", kText, "1,6"},
      // Quoted values on an integer column compare as numbers on both backends.
      {"NUMCADIMOB", "5;7-9", kText, "1,2,3,5"},
      {"NUMCADIMOB", "70", kText, "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Filtered(c.column, c.text, c.type), c.keys);
  }
  // Runs after the loop to show that the table and its six rows are still there, although one of
  // the filters spelled out a DROP TABLE.
  EXPECT_EQ(Where("1 = 1"), "1,2,3,4,5,6");
}

TEST_P(FilterOnDatabaseTest, PeriodLiteralsHoldTheFirstAndLastDay) {
  const std::string start = ValorParaSQL(Variant::DateTime(EncodeDate(2024, 1, 1)));
  const std::string end = ValorParaSQL(Variant::DateTime(EndOfTheMonth(EncodeDate(2024, 3, 1))));
  // Key 1 is the day before the period and key 5 the day after it; key 6 holds 30 March, so the
  // keys returned are not in date order.
  EXPECT_EQ(Where("DTOPER BETWEEN " + start + " AND " + end), "2,3,4,6");
  // The timestamps test the bounds to the millisecond: 2 equals the start, 3 equals the end at
  // 23:59:59.999, and 1 and 4 lie one millisecond outside.
  EXPECT_EQ(Keys("SELECT ID FROM MOMENTOS WHERE MOMENTO BETWEEN " + start + " AND " + end +
                 " ORDER BY ID"),
            "2,3");
}

// The statement's literals for the first and the last day of the period take both days in and
// leave their neighbours out, on DATE columns and on TIMESTAMP columns.
TEST_P(FilterOnDatabaseTest, FirstAndLastDayInNeighboursOut) {
  // As the statement builds them: the start of the first month, the end of the last.
  const std::string inicio =
      ValorParaSQL(Variant::DateTime(StartOfTheMonth(EncodeDate(2024, 1, 1))));
  const std::string fim = ValorParaSQL(Variant::DateTime(EndOfTheMonth(EncodeDate(2024, 3, 1))));
  // These are fatal checks: with other literals the queries below would no longer be testing these
  // bounds. A midnight value is written as a bare date, while the end of the month keeps its time.
  ASSERT_EQ(inicio, "'2024-01-01'");
  ASSERT_EQ(fim, "'2024-03-31 23:59:59.999'");
  // The TIMESTAMP column needs the time in the upper bound, since its row 4 is at 23:59:59 on the
  // last day and a bare date would stop at that day's midnight.
  for (const char* column : {"D", "TS"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Keys(std::string("SELECT K FROM PERIODO WHERE ") + column + " BETWEEN " + inicio +
                   " AND " + fim + " ORDER BY K"),
              "2,3,4");
  }
}

// Whatever a filter holds reaches the statement as literals only: quotes, semicolons and comment
// markers change nothing.
TEST_P(FilterOnDatabaseTest, QuotesSemicolonsAndCommentMarkersChangeNothing) {
  // The range "0-z" leaves out key 4 because "/" sorts just before "0". In the last case both
  // bounds start with a quote, which sorts before the first character of each stored name, so
  // nothing matches.
  struct Case {
    const char* filter;
    const char* keys;
  };
  // An item splits at its first "-" into a range, so "--" never survives as one value.
  const Case cases[] = {
      {"x' OR '1'='1", ""},
      {"x'); DROP TABLE ALVO; /*", ""},  // items "x')", "DROP TABLE ALVO" and "/*"
      {"x' --", ""},                     // the range from "x'" to "-"
      {"e*/", "3"},
      {"O'Brien", "2"},
      {"/* c */", "4"},
      {"x;O'Brien", "1,2"},
      {"0-z", "1,2,3"},
      {"' OR 1=1 OR 'a'-'z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string condition =
        FilterInterval({"NOME"}, c.filter, {TkpqTypeInclusionExV::tieString}, true, 1);
    // The fragment is appended whole here, with its leading " AND", because "1 = 1" already stands
    // before it.
    EXPECT_EQ(Keys("SELECT K FROM ALVO WHERE 1 = 1" + condition + " ORDER BY K"), c.keys);
  }
  // Only an intact table gives 4 after the filters that contain DROP TABLE ALVO and comment
  // markers have run.
  EXPECT_EQ(Keys("SELECT count(*) FROM ALVO"), "4");
}

INSTANTIATE_TEST_SUITE_P(Backends, FilterOnDatabaseTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           // GoogleTest builds the test names from this string, so it must be
                           // unique for each backend and hold only ASCII letters, digits and
                           // underscores.
                           return std::string(test::BackendName(param_info.param));
                         });

// The time is written only when it is not midnight, and then always with three millisecond digits;
// a single millisecond is enough to switch the form. Text gains a quote for each quote it holds
// plus the outer pair, so two quotes become six. Null is the bare word NULL, distinct from the
// empty literal ''.
TEST(ValorParaSQLTest, Literals) {
  auto at = [](int y, int m, int d, int h, int n, int s, int z) {
    // A date and a time of day add up to one value, with the last parameter giving the
    // milliseconds.
    return Variant::DateTime(EncodeDate(y, m, d) + EncodeTime(h, n, s, z));
  };
  struct Case {
    // Labels the case in the failure trace, as the Variant is not itself a string.
    const char* what;
    Variant value;
    const char* expected;
  } const cases[] = {
      {"midnight", Variant::DateTime(EncodeDate(2024, 1, 1)), "'2024-01-01'"},
      {"with time", at(2024, 3, 15, 10, 5, 7, 123), "'2024-03-15 10:05:07.123'"},
      {"one millisecond", at(2024, 3, 15, 0, 0, 0, 1), "'2024-03-15 00:00:00.001'"},
      {"last millisecond of a month", Variant::DateTime(EndOfTheMonth(EncodeDate(2024, 3, 10))),
       "'2024-03-31 23:59:59.999'"},
      {"last millisecond of a leap February",
       Variant::DateTime(EndOfTheMonth(EncodeDate(2024, 2, 1))), "'2024-02-29 23:59:59.999'"},
      {"last millisecond of a year", at(2024, 12, 31, 23, 59, 59, 999),
       "'2024-12-31 23:59:59.999'"},
      {"four-digit year", Variant::DateTime(EncodeDate(999, 7, 4)), "'0999-07-04'"},
      {"integer", Variant::Integer(42), "42"},
      {"negative integer", Variant::Integer(-7), "-7"},
      {"smallest integer", Variant::Integer(std::numeric_limits<int64_t>::min()),
       "-9223372036854775808"},
      {"float has a point in pt_BR too", Variant::Float(1234.5), "1234.5"},
      {"negative float", Variant::Float(-0.25), "-0.25"},
      {"large float", Variant::Float(1e20), "1E20"},
      {"text", Variant::Text("abc"), "'abc'"},
      {"quote doubled", Variant::Text("O'Brien"), "'O''Brien'"},
      {"only quotes", Variant::Text("''"), "''''''"},
      {"empty text", Variant::Text(""), "''"},
      {"null", Variant::Null(), "NULL"},
  };
  // The number cases prove something only under this locale, whose decimal separator is a comma:
  // 1234.5 must not come out as 1234,5, which SQL would read as two values.
  ASSERT_EQ(CurrentFormatSettings().name, "pt_BR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ValorParaSQL(c.value), c.expected);
  }
  try {
    // Infinity has no SQL literal, so the call must raise an error instead of writing text that
    // would break the statement later.
    ValorParaSQL(Variant::Float(std::numeric_limits<double>::infinity()));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "valor sem literal SQL: INF");
  }
}

// Width counts characters, not bytes, and longer text is never cut. The fill goes in as whole
// copies until the width is met or passed: "1" to width 4 with "ab" grows from 1 to 3 to 5
// characters and ends as "abab1". An empty fill, or a width of zero or less, returns the text
// unchanged.
TEST(PreencherEsquerdaTest, Padding) {
  struct Case {
    const char* text;
    int width;
    const char* fill;
    const char* expected;
  } const cases[] = {
      {"1", 2, "0", "01"},      {"", 2, "0", "00"},
      {"12", 2, "0", "12"},     {"123", 2, "0", "123"},
      {"é", 2, "0", "0é"},      {"ção", 3, "0", "ção"},  // five bytes, three characters
      {"ção", 5, "*", "**ção"}, {"1", 3, "→", "→→1"},
      {"1", 3, "ab", "ab1"},    {"1", 4, "ab", "abab1"},
      {"1", 2, "", "1"},        {"1", 0, "0", "1"},
      {"1", -3, "0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PreencherEsquerda(c.text, c.width, c.fill), c.expected);
  }
}

// Blank text gives an empty array, but once a separator is present the empty pieces count: ";"
// gives two. This differs from the interval filter, which drops empty items. The separator matches
// as a whole string, so ", " leaves "b,c" in one piece, and an empty separator only trims the
// text.
TEST(StrToStrArrayTest, Pieces) {
  struct Case {
    const char* text;
    const char* separator;
    TkStringArray expected;
  } const cases[] = {
      {"", ";", {}},
      {" \t\r\n", ";", {}},
      {"0", ";", {"0"}},
      {"0;1;2", ";", {"0", "1", "2"}},
      {" 0 ; 1 ;\t2\r\n", ";", {"0", "1", "2"}},
      {"0;;2", ";", {"0", "", "2"}},
      {"0;", ";", {"0", ""}},
      {";", ";", {"", ""}},
      {" ; ", ";", {"", ""}},
      {"a b;c", ";", {"a b", "c"}},
      {"a, b,c", ", ", {"a", "b,c"}},
      {" a;b ", "", {"a;b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToStrArray(c.text, c.separator), c.expected);
  }
}

TEST(InStrArrayTest, ExactElements) {
  // The blanks are trimmed while splitting, so the list holds "0", "2" and "a".
  const TkStringArray list = StrToStrArray(" 0 ; 2 ;a", ";");
  EXPECT_TRUE(InStrArray("0", list));
  EXPECT_TRUE(InStrArray("2", list));
  EXPECT_FALSE(InStrArray("1", list));
  // The comparison is case-sensitive, and the text searched for is not trimmed, so " 0" is not
  // found either.
  EXPECT_FALSE(InStrArray("A", list));
  EXPECT_FALSE(InStrArray(" 0", list));
  EXPECT_FALSE(InStrArray("", list));
  EXPECT_FALSE(InStrArray("0", {}));
  // An empty text is found only when the list really has an empty element; it does not match just
  // any list.
  EXPECT_TRUE(InStrArray("", {""}));
}

}  // namespace
}  // namespace krw
