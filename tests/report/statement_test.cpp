// The whole statement, printed by krw as a user runs it, compared object by object with the
// expected traces under tests/report/fixtures/expected/ — on every backend from one table.
//
// After a deliberate change of the statement, KRW_UPDATE_GOLDEN=1 rewrites the expected files
// from the SQLite run; review the diff by hand before committing it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

struct Case {
  const char* name;  // the expected file's stem
  std::vector<std::string> params;
  const char* fixture = "statement";  // tests/report/fixtures/FIXTURE.sql
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"all_blocks", {"pListarInfo=0;1;2"}},
      {"sold_only", {"pListarInfo=0"}},
      {"incurred_only", {"pListarInfo=1"}},
      {"budgeted_only", {"pListarInfo=2"}},
      {"costs_only", {"pListarInfo=1;2"}},
      {"sold_and_budgeted", {"pListarInfo= 0;2 "}},
      {"nothing_listed", {"pListarInfo="}},
      {"one_unit_type", {"pListarInfo=0;1;2", "pIndUnidImob=04"}},
      {"two_unit_types", {"pListarInfo=0;1;2", "pIndUnidImob=04;06"}},
      {"indicators", {"pListarInfo=0;1;2", "pIndOper=01;05"}},
      {"company_two", {"pListarInfo=0;1;2", "pCodigoEmpresa=2"}},
      {"estab_two", {"pListarInfo=0;1;2", "pCodigoEmpresa=1", "pCodigoEstab=2"}},
      {"unit_range", {"pListarInfo=0;1;2", "pNumCadImob=101-102"}},
      {"no_rows_in_period",
       {"pListarInfo=0;1;2", "pDataInicial=01/01/2020", "pDataFinal=31/12/2020"}},
      // The first unit after a company or establishment break prints all its headings, also
      // when it repeats the last unit's registration, indicator and development.
      {"estab_break_headings", {"pListarInfo=0;1;2"}, "estab_break"},
      {"estab_break_costs_only", {"pListarInfo=1"}, "estab_break"},
  };
  return cases;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ExpectedPath(const Case& c) {
  return test::SourcePath(std::string("tests/report/fixtures/expected/") + c.name + ".jsonl");
}

class StatementTest : public ::testing::TestWithParam<test::Backend> {};

TEST_P(StatementTest, TracesMatchTheExpectedFilesObjectByObject) {
  const test::Backend backend = GetParam();
  KRW_SKIP_UNLESS_AVAILABLE(backend);
  test::TempDir dir;
  std::map<std::string, std::string> databases;
  const auto database = [&](const std::string& fixture) -> const std::string& {
    auto found = databases.find(fixture);
    if (found == databases.end()) {
      const std::string sql =
          test::ReadFile(test::SourcePath("tests/report/fixtures/" + fixture + ".sql"));
      found = databases.emplace(fixture, test::CreateFixture(backend, dir, fixture, sql)).first;
    }
    return found->second;
  };
  const bool update =
      std::getenv("KRW_UPDATE_GOLDEN") != nullptr && backend == test::Backend::kSqlite;

  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"};
    params.insert(params.end(), c.params.begin(), c.params.end());
    const test::RunResult run = test::RunTrace(database(c.fixture), params);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (update) test::WriteFile(ExpectedPath(c), run.out);

    const std::vector<std::string> expected = Lines(test::ReadFile(ExpectedPath(c)));
    const std::vector<std::string> actual = Lines(run.out);
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
      const std::string want = i < expected.size() ? expected[i] : "(end of trace)";
      const std::string got = i < actual.size() ? actual[i] : "(end of trace)";
      if (want != got) {
        ADD_FAILURE() << "object " << i + 1 << " differs\n  expected: " << want
                      << "\n  actual:   " << got;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

}  // namespace
}  // namespace krw
