// The statement library loaded as the program loads it, printing inside the test program: the
// class test of Imprimir, releases on failure, the statements it runs and the positions it reads.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/host/report_library.h"
#include "krw/report.h"
#include "support/fixture_db.h"
#include "support/recording_sink.h"
#include "support/throw_message.h"

namespace krw {
namespace {

using test::RecordingSink;

std::string LibraryPath() {
  return test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob"));
}

const ReportLibrary& Library() {
  static const ReportLibrary* const library = new ReportLibrary(LibraryPath());
  return *library;
}

// Records the statements a print runs and hands them on to a real connection.
class RecordingConnection : public TkSQLConnection {
 public:
  explicit RecordingConnection(TkSQLConnection* inner) : inner_(inner) {}
  void Query(const std::string& statement, TDataSet& into) override {
    statements.push_back(statement);
    inner_->Query(statement, into);
  }
  std::string Describe() const override { return inner_->Describe(); }

  std::vector<std::string> statements;

 private:
  TkSQLConnection* inner_;
};

class ConnectionScope {
 public:
  explicit ConnectionScope(TkSQLConnection* connection) { SetCurrentConnection(connection); }
  ~ConnectionScope() { SetCurrentConnection(nullptr); }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.File("statement.db");
    test::CreateSqliteDatabase(
        db_path_, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
    connection_ = OpenSqlite(db_path_);
  }
  void TearDown() override { fault::DisarmAll(); }

  // Prints with the fixture's period and the given further parameters; returns the trace lines.
  std::vector<std::string> Print(const std::vector<std::pair<std::string, std::string>>& params,
                                 TkSQLConnection* connection = nullptr) {
    ConnectionScope scope(connection != nullptr ? connection : connection_.get());
    RecordingSink sink;
    auto report = std::make_unique<TkrwReport>(&sink);
    report->SetUserParam("pDataInicial", "01/01/2024");
    report->SetUserParam("pDataFinal", "31/03/2024");
    for (const auto& [name, value] : params) report->SetUserParam(name, value);
    Library().Imprimir(report.get());
    return sink.Lines();
  }

  test::TempDir dir_;
  std::string db_path_;
  std::unique_ptr<TkSQLConnection> connection_;
};

std::string ClassTestMessage(const std::string& hex) {
  return "Erro: Endereço: " + hex + " nao é de relatório.";
}

std::string ImprimirMessage(int32_t address) {
  return test::ThrownMessage([&] { Library().ImprimirAddress(address); });
}

// An object of another host class, placed below 2 GiB so that its address fits the parameter.
template <class T, class... Args>
T* NewLow(Args&&... args) {
  return new (os::AllocateLow(sizeof(T))) T(std::forward<Args>(args)...);
}
template <class T>
void DeleteLow(T* object) {
  object->~T();
  os::FreeLow(object);
}

TEST(ImprimirClassTest, RejectsWhatIsNotALiveReportWithItsAddressInEightHexDigits) {
  const std::size_t live_before = LiveObjectCount();
  EXPECT_EQ(ImprimirMessage(0), ClassTestMessage("00000000"));
  EXPECT_EQ(ImprimirMessage(-1), ClassTestMessage("FFFFFFFF"));
  // A number that is no object's address: the registry of live objects says so, no memory is read.
  EXPECT_EQ(ImprimirMessage(0x0ABCDEF0), ClassTestMessage("0ABCDEF0"));

  RecordingSink sink;
  auto* foreign = NewLow<TkpqPowerParam>(&sink);
  const auto foreign_address = static_cast<int32_t>(reinterpret_cast<intptr_t>(foreign));
  EXPECT_EQ(ImprimirMessage(foreign_address), ClassTestMessage(IntToHex(foreign_address, 8)));
  DeleteLow(foreign);

  // A report that has been freed is no longer a report.
  auto* freed = new TkrwReport(&sink);
  const auto freed_address = static_cast<int32_t>(reinterpret_cast<intptr_t>(freed));
  delete freed;
  EXPECT_EQ(ImprimirMessage(freed_address), ClassTestMessage(IntToHex(freed_address, 8)));

  EXPECT_TRUE(sink.Lines().empty());
  EXPECT_EQ(LiveObjectCount(), live_before);
}

TEST(ImprimirClassTest, ClassDllIsTheStatementClassAndAnswersItsVersion) {
  const TkrwBaseDllClass info = Library().ClassDll();
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->class_name, "TkTribORDemonstracaoLucroPresumidoUnidImob");
  RecordingSink sink;
  auto report = std::make_unique<TkrwReport>(&sink);
  EXPECT_EQ(info->Create(report.get())->Versao(), "[versao: 1.1.103.0]");
}

class DerivedReport : public TkrwReport {
 public:
  using TkrwReport::TkrwReport;
};

TEST_F(LibraryTest, AcceptsAReportOfADerivedClass) {
  ConnectionScope scope(connection_.get());
  RecordingSink sink;
  auto report = std::make_unique<DerivedReport>(&sink);
  report->SetUserParam("pDataInicial", "01/01/2024");
  report->SetUserParam("pDataFinal", "31/03/2024");
  report->SetUserParam("pListarInfo", "0");
  Library().Imprimir(report.get());
  ASSERT_FALSE(sink.Lines().empty());
  EXPECT_EQ(sink.Lines().front(),
            R"({"call":"SetValues","name":"pPeriodo","value":"Período de 01/2024 a 03/2024"})");
  EXPECT_EQ(sink.Lines().back(), R"({"call":"RepPrintSection","section":18})");
}

// Every failure point of a print: the Nth statement, range or section raises. Whatever has been
// opened is released (no live object is left), and the next print is whole.
TEST_F(LibraryTest, AFailedPrintReleasesEverythingAndTheNextPrintIsWhole) {
  const std::vector<std::pair<std::string, std::string>> params = {{"pListarInfo", "0;1;2"}};
  const std::vector<std::string> clean = Print(params);
  ASSERT_GT(clean.size(), 50u);

  struct Case {
    fault::Site site;
    int nth;
  };
  const Case cases[] = {
      {fault::Site::kExecutarSQL, 1},      {fault::Site::kExecutarSQL, 2},
      {fault::Site::kExecutarSQL, 4},      {fault::Site::kSetRange, 1},
      {fault::Site::kSetRange, 7},         {fault::Site::kRepPrintSection, 1},
      {fault::Site::kRepPrintSection, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("site " + std::to_string(static_cast<int>(c.site)) + " #" + std::to_string(c.nth));
    const std::size_t live_before = LiveObjectCount();
    fault::Arm(c.site, c.nth);
    EXPECT_THROW(Print(params), Exception);
    fault::DisarmAll();
    EXPECT_EQ(LiveObjectCount(), live_before);
    EXPECT_EQ(Print(params), clean);
  }
}

TEST_F(LibraryTest, AMissingColumnFailsTheMappingAndReleasesTheDatasets) {
  // A database whose incurred-cost table lacks a column the statement selects.
  const std::string path = dir_.File("missing.db");
  test::CreateSqliteDatabase(path, "ALTER TABLE EFDUNIDIMOBCUSTOINC DROP COLUMN VLCREDPISDESC;");
  const auto connection = OpenSqlite(path);
  const std::size_t live_before = LiveObjectCount();
  try {
    Print({}, connection.get());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("erro do banco de dados: no such column: VLCREDPISDESC", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(LiveObjectCount(), live_before);
}

// The four statements, exactly, for the filter combinations that shape them.
TEST_F(LibraryTest, StatementTextsFollowTheFilters) {
  const std::string master =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, CPFCNPJADQU, DTOPER, INDOPER, "
      "UNIDIMOB FROM EFDUNIDIMOBILIARIA";
  const std::string sold =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLTOTREC, VLBC VLBCPIS, CSTPIS, "
      "VLPIS, CSTCOFINS, VLCOFINS FROM EFDUNIDIMOBVENDIDA WHERE COMPRECEB BETWEEN '2024-01-01' "
      "AND '2024-03-31 23:59:59.999'";
  const std::string incurred =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLBCCUSINC, VLBCCUSINC, CSTPIS, "
      "VLCREDPISDESC, CSTCOFINS, VLCREDCOFINSDESC FROM EFDUNIDIMOBCUSTOINC";
  const std::string budgeted =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU, VLBCCRED, CSTPIS, "
      "VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL FROM EFDUNIDIMOBCUSTOORC ";
  const std::string order3 = " Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB";
  const std::string order4 = order3 + ", COMPRECEB";
  const std::string order5 = order4 + ", SEQUENCIA";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> expected;
  };
  const std::string company = " AND (CODIGOEMPRESA IN (1))";
  const std::vector<Case> cases = {
      {"no filter", {}, {master + order3, sold + order4, incurred + order4, budgeted + order5}},
      {"unit type only",
       {{"pIndUnidImob", "04"}},
       {master + " Where  (UNIDIMOB IN ('04'))" + order3, sold + order4, incurred + order4,
        budgeted + order5}},
      {"indicator and unit type",
       {{"pIndOper", "01;02"}, {"pIndUnidImob", "04"}},
       {master + " Where  (INDOPER IN ('01', '02')) AND (UNIDIMOB IN ('04'))" + order3,
        sold + order4, incurred + order4, budgeted + order5}},
      {"company only",
       {{"pCodigoEmpresa", " 1\t"}},
       {master + " Where " + company.substr(4) + order3, sold + company + order4,
        incurred + " Where " + company.substr(4) + order4,
        budgeted + " Where " + company.substr(4) + order5}},
      {"company, estab and unit range",
       {{"pCodigoEmpresa", "1"}, {"pCodigoEstab", "1-2"}, {"pNumCadImob", "101-103"}},
       {master +
            " Where  (CODIGOEMPRESA IN (1)) AND (CODIGOESTAB BETWEEN 1 AND 2) AND (NUMCADIMOB "
            "BETWEEN '101' AND '103')" +
            order3,
        sold + company +
            " AND (CODIGOESTAB BETWEEN 1 AND 2) AND (NUMCADIMOB BETWEEN '101' AND '103')" + order4,
        incurred +
            " Where  (CODIGOEMPRESA IN (1)) AND (CODIGOESTAB BETWEEN 1 AND 2) AND (NUMCADIMOB "
            "BETWEEN '101' AND '103')" +
            order4,
        budgeted +
            " Where  (CODIGOEMPRESA IN (1)) AND (CODIGOESTAB BETWEEN 1 AND 2) AND (NUMCADIMOB "
            "BETWEEN '101' AND '103')" +
            order5}},
      // A CR LF pair inside a value is deleted from the condition; a lone LF stays in the literal.
      {"CR LF pairs",
       {{"pIndOper", "0\r\n1"}, {"pNumCadImob", "1\n01"}},
       {master + " Where  (INDOPER IN ('01')) AND (NUMCADIMOB IN ('1\n01'))" + order3,
        sold + " AND (NUMCADIMOB IN ('1\n01'))" + order4,
        incurred + " Where  (NUMCADIMOB IN ('1\n01'))" + order4,
        budgeted + " Where  (NUMCADIMOB IN ('1\n01'))" + order5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingConnection recording(connection_.get());
    Print(c.params, &recording);
    EXPECT_EQ(recording.statements, c.expected);
  }
}

// Serves hand-made results, to see which column a print reads where two carry the same name.
class ScriptedConnection : public TkSQLConnection {
 public:
  void Query(const std::string& statement, TDataSet& dataset) override {
    DataSetLoader into(dataset);
    auto add = [&](std::initializer_list<std::pair<const char*, TFieldType>> fields) {
      for (const auto& [name, type] : fields) into.AddField(name, type);
    };
    using T = TFieldType;
    if (statement.find("FROM EFDUNIDIMOBILIARIA") != std::string::npos) {
      add({{"CODIGOEMPRESA", T::ftInteger},
           {"CODIGOESTAB", T::ftInteger},
           {"NUMCADIMOB", T::ftInteger},
           {"IDENTEMP", T::ftString},
           {"CPFCNPJADQU", T::ftString},
           {"DTOPER", T::ftDate},
           {"INDOPER", T::ftString},
           {"UNIDIMOB", T::ftString}});
      into.AppendInteger(0, 1);
      into.AppendInteger(1, 1);
      into.AppendInteger(2, 7);
      into.AppendText(3, "E");
      into.AppendText(4, "C");
      into.AppendReal(5, EncodeDate(2024, 1, 2));
      into.AppendText(6, "01");
      into.AppendText(7, "01");
    } else if (statement.find("FROM EFDUNIDIMOBVENDIDA") != std::string::npos) {
      add({{"CODIGOEMPRESA", T::ftInteger},
           {"CODIGOESTAB", T::ftInteger},
           {"NUMCADIMOB", T::ftInteger},
           {"COMPRECEB", T::ftDate},
           {"VLTOTREC", T::ftFloat},
           {"VLBCPIS", T::ftFloat},
           {"CSTPIS", T::ftInteger},
           {"VLPIS", T::ftFloat},
           {"CSTCOFINS", T::ftInteger},
           {"VLCOFINS", T::ftFloat}});
      const double values[] = {1, 1, 7, EncodeDate(2024, 1, 1), 0, 0, 1, 0, 1, 0};
      for (int c = 0; c < 10; ++c) {
        if (dataset.Fields(c)->DataType() == T::ftInteger) {
          into.AppendInteger(c, static_cast<int64_t>(values[c]));
        } else {
          into.AppendReal(c, values[c]);
        }
      }
    } else if (statement.find("FROM EFDUNIDIMOBCUSTOINC") != std::string::npos) {
      add({{"CODIGOEMPRESA", T::ftInteger},
           {"CODIGOESTAB", T::ftInteger},
           {"NUMCADIMOB", T::ftInteger},
           {"COMPRECEB", T::ftDate},
           {"VLBCCUSINC", T::ftFloat},
           {"VLBCCUSINC", T::ftFloat},
           {"CSTPIS", T::ftInteger},
           {"VLCREDPISDESC", T::ftFloat},
           {"CSTCOFINS", T::ftInteger},
           {"VLCREDCOFINSDESC", T::ftFloat}});
      // The two VLBCCUSINC columns differ here only: the first one (position 4) is the one read.
      const double values[] = {1, 1, 7, EncodeDate(2024, 1, 1), 111, 999, 1, 2, 1, 3};
      for (int c = 0; c < 10; ++c) {
        if (dataset.Fields(c)->DataType() == T::ftInteger) {
          into.AppendInteger(c, static_cast<int64_t>(values[c]));
        } else {
          into.AppendReal(c, values[c]);
        }
      }
    } else {
      add({{"CODIGOEMPRESA", T::ftInteger},
           {"CODIGOESTAB", T::ftInteger},
           {"NUMCADIMOB", T::ftInteger},
           {"COMPRECEB", T::ftDate},
           {"VLCUSORCAJU", T::ftFloat},
           {"VLBCCRED", T::ftFloat},
           {"CSTPIS", T::ftInteger},
           {"VLCREDPISUTIL", T::ftFloat},
           {"CSTCOFINS", T::ftInteger},
           {"VLCREDCOFINSUTIL", T::ftFloat}});
    }
    into.Finish();
  }
  std::string Describe() const override { return "scripted"; }
};

TEST_F(LibraryTest, ReadsTheFirstOfTheTwoVlbccusincColumns) {
  ScriptedConnection scripted;
  const std::vector<std::string> lines = Print({{"pListarInfo", "1"}}, &scripted);
  auto value_of = [&](const char* name) {
    std::string found;
    const std::string prefix = std::string(R"({"call":"SetValues","name":")") + name + "\"";
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) found = line;
    }
    return found;
  };
  EXPECT_EQ(value_of("R6"), R"({"call":"SetValues","name":"R6","value":"111,00"})");
  EXPECT_EQ(value_of("R7"), R"({"call":"SetValues","name":"R7","value":"111,00"})");
  EXPECT_EQ(value_of("T6"), R"({"call":"SetValues","name":"T6","value":"111,00"})");
  EXPECT_EQ(value_of("T7"), R"({"call":"SetValues","name":"T7","value":"111,00"})");
}

}  // namespace
}  // namespace krw
