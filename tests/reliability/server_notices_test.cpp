// Notices a PostgreSQL server sends while a statement runs (a RAISE NOTICE in a view the host
// made) reached stderr raw: several lines, with the terminal escapes the server put in them. Each
// is now one line of ours with control characters blanked, and a flood is cut off.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ServerNoticesTest, EachNoticeIsOneCleanLineAndAFloodIsCutOff) {
  KRW_SKIP_UNLESS_AVAILABLE(test::Backend::kPostgresql);
  test::TempDir dir;
  const std::string url = test::CreateFixture(
      test::Backend::kPostgresql, dir, "notices",
      "CREATE FUNCTION KRW_RUIDOSA(N INTEGER) RETURNS INTEGER AS $$\n"
      "BEGIN\n"
      "  RAISE NOTICE E'linha %\\nsegunda linha \\x1b[31mvermelho\\x1b[0m\\r', N;\n"
      "  RETURN N;\n"
      "END $$ LANGUAGE plpgsql;\n"
      "CREATE VIEW RUIDOSA AS SELECT KRW_RUIDOSA(CAST(G AS INTEGER)) AS N FROM "
      "generate_series(1, 30) AS G;\n"
      "CREATE VIEW RUIDOSA_UMA AS SELECT KRW_RUIDOSA(1) AS N;\n");
  struct Case {
    const char* statement;
    std::size_t lines;
  };
  const Case cases[] = {
      {"SELECT N FROM RUIDOSA_UMA", 1},
      {"SELECT N FROM RUIDOSA", 21},  // 20 notices, then one line saying the rest were left out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // A connection of its own per case: the cut-off counts per connection.
    const std::unique_ptr<TkSQLConnection> connection = OpenConnection(url);
    ::testing::internal::CaptureStderr();
    std::unique_ptr<TDataSet> rows;
    try {
      rows = ExecutarSQL(c.statement, nullptr, false, true, -1, "", connection.get(), true);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rows->IsEmpty());
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    const std::vector<std::string> lines = Lines(err);
    ASSERT_EQ(lines.size(), c.lines) << err;
    EXPECT_EQ(
        lines[0],
        "krw: aviso do servidor PostgreSQL (NOTICE): linha 1 segunda linha  [31mvermelho [0m");
    if (c.lines > 1) {
      EXPECT_EQ(lines.back(), "krw: aviso do servidor PostgreSQL: demais avisos omitidos");
    }
  }
}

}  // namespace
}  // namespace krw
