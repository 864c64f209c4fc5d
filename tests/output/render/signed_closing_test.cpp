// The closing band of a signed print: with --sign, the definition's signed closing names the
// signer from the certificate where the unsigned print has blank lines to sign by hand; without
// --sign the print is as it always was.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/environment.h"
#include "support/fixture_db.h"
#include "support/test_certificates.h"

namespace krw {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class SignedClosingTest : public ::testing::Test {
 protected:
  // A test CA and an A1 certificate of an ICP-Brasil holder (CPF in the common name's suffix).
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    test::MakeTestAuthority(*folder_);
    test::MakeTestCertificate(*folder_, {"person", "/C=BR/O=ICP-Brasil/CN=JOANA PEREIRA:52998224725",
                                         test::kSigningKeyUsage});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    db_ = test::CreateFixture(test::Backend::kSqlite, dir_, "demo",
                              test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }

  // The PDF of the demo's first quarter, as pdftotext reads it.
  std::string PrintedText(const std::vector<std::string>& extra) const {
    const std::string pdf = dir_.File("out.pdf");
    std::vector<std::string> argv = {test::KrwProgram(),
                                     "print",
                                     "--db",
                                     db_,
                                     "--param",
                                     "pDataInicial=01/01/2024",
                                     "--param",
                                     "pDataFinal=31/03/2024",
                                     "--output",
                                     pdf};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const test::RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"}).out;
  }

  test::EnvironmentScope password_{"KRW_CERT_PASSWORD", "segredo"};
  test::TempDir dir_;
  std::string db_;
  static test::TempDir* folder_;
};

test::TempDir* SignedClosingTest::folder_ = nullptr;

TEST_F(SignedClosingTest, TheSignerReplacesTheBlankSignatureLines) {
  const std::string unsigned_text = PrintedText({});
  const std::string signed_text = PrintedText({"--sign", folder_->File("person.p12")});
  // Each company's statement closes once: with lines to sign by hand, or with its signer.
  const std::size_t closings = Count(unsigned_text, "Responsável pela empresa");
  ASSERT_GT(closings, 0u);
  EXPECT_EQ(Count(unsigned_text, "Contador (CRC)"), closings);
  EXPECT_EQ(Count(unsigned_text, "Assinado digitalmente"), 0u);
  EXPECT_EQ(Count(signed_text, "Assinado digitalmente por JOANA PEREIRA, CPF 529.982.247-25, em "),
            closings)
      << signed_text;
  EXPECT_EQ(Count(signed_text, "Responsável pela empresa"), 0u);
  EXPECT_EQ(Count(signed_text, "Contador (CRC)"), 0u);
  // The rest of the statement is the same: its lines and totals.
  EXPECT_EQ(Count(signed_text, "Total Geral"), Count(unsigned_text, "Total Geral"));
  EXPECT_GT(Count(signed_text, "Total Geral"), 0u);
}

}  // namespace
}  // namespace krw
