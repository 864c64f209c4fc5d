// The statement as an electronic document, printed as a user prints it: `krw print --pdfa` (and
// `pdfa = true` in the definition) read back as an archive's checker reads it, its pages drawn
// like the ordinary PDF's; `krw print --sign` with certificates the suite makes with the openssl
// program (a test CA, an A1 certificate of a person, an expired one), checked by pdfsig and by
// `openssl cms -verify`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/fixture_db.h"
#include "support/test_certificates.h"

namespace krw {
namespace {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::CreateFixture(test::Backend::kSqlite, dir_, "demo",
                              test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }

  test::RunResult Print(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {test::KrwProgram(),
                                     "print",
                                     "--db",
                                     db_,
                                     "--param",
                                     "pDataInicial=01/01/2024",
                                     "--param",
                                     "pDataFinal=31/12/2024"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::Run(argv);
  }

  // The pages rendered in gray at 40 dpi, one after the other.
  std::string Pixels(const std::string& pdf) const {
    const std::string prefix = dir_.File("pixels");
    const test::RunResult run = test::Run({"/usr/bin/pdftoppm", "-r", "40", "-gray", pdf, prefix});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // pdftoppm numbers the pages with as many digits as the last page's number has.
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind("pixels-", 0) == 0) {
        pages.push_back(entry.path().string());
      }
    }
    std::sort(pages.begin(), pages.end());
    std::string pixels;
    for (const std::string& page : pages) {
      pixels += test::ReadFile(page);
      std::filesystem::remove(page);
    }
    return pixels;
  }

  static std::string Facts(const std::string& pdf) {
    const test::RunResult run =
        test::Run({"/usr/bin/python3", test::SourcePath("tests/support/check_pdfa.py"), pdf});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.out;
  }

  test::EnvironmentScope epoch_{"SOURCE_DATE_EPOCH", "1735689600"};
  test::TempDir dir_;
  std::string db_;
};

// The demo as PDF/A-2b: identified, described alike in XMP and Info, with its sRGB output
// intent, no glyph 0 drawn, sound to qpdf, and its pages pixel for pixel the ordinary file's;
// `pdfa = true` in a definition writes the very same file.
TEST_F(ArchiveTest, DemoAsPdfaReadsAsAnArchiveAndLooksLikeTheOrdinaryPdf) {
  const std::string pdfa = dir_.File("pdfa.pdf"), plain = dir_.File("plain.pdf");
  const test::RunResult run = Print({"--pdfa", "--output", pdfa});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Print({"--output", plain}).exit_code, 0);

  const std::string facts = Facts(pdfa);
  for (const char* fact : {"id: yes\n", "xmp: 2 B\n", "xmp-matches-info: yes\n",
                           "output-intent: /GTS_PDFA1 3 mntr RGB 2\n",
                           "font: DejaVuSans embedded=yes cap-height=729\n",
                           "font: DejaVuSans-Bold embedded=yes cap-height=729\n", " glyph0: 0\n"}) {
    EXPECT_NE(facts.find(fact), std::string::npos) << fact << " in\n" << facts;
  }
  const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", pdfa});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::string pixels = Pixels(plain);
  ASSERT_GT(pixels.size(), 100000u);
  EXPECT_TRUE(Pixels(pdfa) == pixels) << "the pages render differently";

  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  definition.insert(definition.find("\ntitulo = "), "\npdfa = true");
  const std::string path = dir_.File("pdfa.toml"), by_definition = dir_.File("by_definition.pdf");
  test::WriteFile(path, definition);
  const test::RunResult defined = Print({"--definition", path, "--output", by_definition});
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
  EXPECT_TRUE(test::ReadFile(by_definition) == test::ReadFile(pdfa)) << "the files differ";
}

TEST_F(ArchiveTest, PdfaGoesWithThePdfFormatOnly) {
  const test::RunResult run = Print({"--pdfa", "--format", "text"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--pdfa vai com o formato pdf"), std::string::npos) << run.err;
}

// The test CA and its certificates, made once for the suite.
class SignTest : public ArchiveTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    test::MakeTestAuthority(*folder_);
    // A person's certificate (e-CPF: the CPF after the common name and in the other name
    // 2.16.76.1.3.1), valid for ten days, and one that ended yesterday. Company certificates
    // (e-CNPJ): the CNPJ after the common name, or in the other name 2.16.76.1.3.3 beside
    // 2.16.76.1.3.4, the responsible person's data, whose CPF is not the holder's; a person's
    // exported without a MAC; one whose key usage is encryption only.
    const std::string person_extensions =
        std::string(test::kSigningKeyUsage) +
        "subjectAltName=otherName:2.16.76.1.3.1;PRINTABLESTRING:0101198012345678909\n";
    const std::string person = "/C=BR/O=ICP-Brasil/CN=MARIA DA SILVA:12345678909";
    const test::TestCertificate certificates[] = {
        {"person", person, person_extensions},
        {"expired", person, person_extensions, "-1"},
        {"cnpj", "/CN=ESCRITORIO CONTABIL LTDA:12345678000195", test::kSigningKeyUsage},
        {"cnpj-alt", "/CN=ESCRITORIO CONTABIL LTDA",
         std::string(test::kSigningKeyUsage) +
             "subjectAltName=otherName:2.16.76.1.3.4;UTF8:"
             "0101198098765432100000000000000000000000000000SSPSP,"
             "otherName:2.16.76.1.3.3;UTF8:12345678000195\n"},
        {"nomac", "/CN=MARIA DA SILVA:12345678909", test::kSigningKeyUsage, "10", false},
        {"cipher", "/CN=MARIA DA SILVA:12345678909", "keyUsage=critical,keyEncipherment\n"},
    };
    for (const test::TestCertificate& certificate : certificates) {
      test::MakeTestCertificate(*folder_, certificate);
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Certificate(const char* name) { return folder_->File(name); }

  // pdfsig's report of `pdf`.
  static std::string Signatures(const std::string& pdf) {
    return test::Run({"/usr/bin/pdfsig", pdf}).out;
  }

  // The CMS of the file's signature and the bytes its byte range covers, written beside it.
  static void ExtractSignature(const std::string& pdf, const std::string& cms,
                               const std::string& content) {
    const std::string bytes = test::ReadFile(pdf);
    const std::size_t range = bytes.rfind("/ByteRange [");
    ASSERT_NE(range, std::string::npos);
    std::size_t numbers[4];
    const std::string list = bytes.substr(range + 12, bytes.find(']', range) - range - 12);
    std::size_t position = 0;
    for (std::size_t& number : numbers) {
      std::size_t used = 0;
      number = std::stoul(list.substr(position), &used);
      position += used;
    }
    test::WriteFile(content,
                    bytes.substr(numbers[0], numbers[1]) + bytes.substr(numbers[2], numbers[3]));
    const std::string hex = bytes.substr(numbers[1] + 1, numbers[2] - numbers[1] - 2);
    std::string der;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      der.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    test::WriteFile(cms, der);
  }

  test::EnvironmentScope password_{"KRW_CERT_PASSWORD", "segredo"};
  static test::TempDir* folder_;
};

test::TempDir* SignTest::folder_ = nullptr;

// The signed demo: one signature, valid, by the certificate's holder, whose name and CPF the
// closing block prints; its CMS verifies against the test CA (the chain came from the PKCS#12);
// one byte changed inside the signed range and pdfsig finds the digest no longer matches. The
// signing time is the dictionary's /M only.
TEST_F(SignTest, SignedDemoIsValidByItsHolderAndAChangedByteIsCaught) {
  const std::string pdf = dir_.File("signed.pdf");
  const test::RunResult run = Print({"--sign", Certificate("person.p12"), "--output", pdf});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string report = Signatures(pdf);
  EXPECT_NE(report.find("Signature #1:"), std::string::npos) << report;
  EXPECT_EQ(report.find("Signature #2:"), std::string::npos) << report;
  EXPECT_NE(report.find("Signer Certificate Common Name: MARIA DA SILVA:12345678909"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos) << report;
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", pdf, "-"});
  EXPECT_NE(text.out.find("Assinado digitalmente por MARIA DA SILVA, CPF 123.456.789-09, em "),
            std::string::npos);

  const std::string cms = dir_.File("signature.der"), content = dir_.File("signed-bytes");
  ExtractSignature(pdf, cms, content);
  const test::RunResult verify = test::Run(
      {"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", cms, "-content",
       content, "-CAfile", Certificate("ca.pem"), "-purpose", "any", "-out", dir_.File("out")});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  const test::RunResult attributes =
      test::Run({"/usr/bin/openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", cms});
  for (const char* attribute : {"messageDigest", "signingCertificateV2"}) {
    EXPECT_NE(attributes.out.find(attribute), std::string::npos) << attribute;
  }
  // The time is the signature dictionary's /M alone (PAdES B-B), never a CMS signingTime.
  EXPECT_EQ(attributes.out.find("signingTime"), std::string::npos) << attributes.out;
  EXPECT_NE(test::ReadFile(pdf).find(" /M (D:"), std::string::npos);

  std::string changed = test::ReadFile(pdf);
  const std::size_t producer = changed.find("/Producer (krw ");
  ASSERT_NE(producer, std::string::npos);
  changed[producer + 15] = changed[producer + 15] == 'x' ? 'y' : 'x';
  const std::string tampered = dir_.File("tampered.pdf");
  test::WriteFile(tampered, changed);
  const std::string tampered_report = Signatures(tampered);
  EXPECT_EQ(tampered_report.find("Signature is Valid."), std::string::npos) << tampered_report;
  EXPECT_NE(tampered_report.find("Digest Mismatch"), std::string::npos) << tampered_report;
}

// Signed and PDF/A at once, each company's file of --split signed; the password from a file.
TEST_F(SignTest, SignedArchiveAndEveryCompanyFileOfASplit) {
  const test::EnvironmentScope no_password("KRW_CERT_PASSWORD", nullptr);
  const std::string password = dir_.File("senha.txt");
  test::WriteFile(password, "segredo\r\n");
  const std::string out = dir_.File("split");
  std::filesystem::create_directory(out);
  const test::RunResult run =
      Print({"--sign", Certificate("person.p12"), "--password-file", password, "--pdfa", "--split",
             "empresa", "--output-dir", out, "--format", "pdf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    const std::string report = Signatures(entry.path().string());
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
    const std::string facts = Facts(entry.path().string());
    for (const char* fact :
         {"id: yes\n", "xmp: 2 B\n", "xmp-matches-info: yes\n", " glyph0: 0\n"}) {
      EXPECT_NE(facts.find(fact), std::string::npos) << fact << " in\n" << facts;
    }
    const test::RunResult check = test::Run({"/usr/bin/qpdf", "--check", entry.path().string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
  EXPECT_EQ(files, 2);
}

// A certificate that cannot sign is one line, exit 1, and no file.
TEST_F(SignTest, ACertificateThatCannotSignIsOneLine) {
  struct Case {
    const char* certificate;
    const char* password;
    const char* message;
  };
  const Case cases[] = {
      {"person.p12", "errada", "krw: senha incorreta para o certificado '@'\n"},
      {"expired.p12", "segredo", "krw: o certificado '@' venceu em "},
      {"ca.pem", "segredo", "krw: o arquivo '@' não é um certificado PKCS#12 (.p12 ou .pfx)\n"},
      {"missing.p12", "segredo", "krw: não foi possível ler o certificado '@'\n"},
      {"", "segredo", "krw: não foi possível ler o certificado '@'\n"},  // the folder
      {"nomac.p12", "errada", "krw: senha incorreta para o certificado '@'\n"},
      {"cipher.p12", "segredo",
       "krw: o certificado '@' não permite assinar: o uso da chave não inclui a assinatura "
       "digital\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const test::EnvironmentScope password("KRW_CERT_PASSWORD", c.password);
    const std::string pdf = dir_.File("refused.pdf");
    const test::RunResult run = Print({"--sign", Certificate(c.certificate), "--output", pdf});
    EXPECT_EQ(run.exit_code, 1);
    std::string message = c.message;
    message.replace(message.find('@'), 1, Certificate(c.certificate));
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(pdf));
  }
  const test::RunResult text = Print({"--sign", Certificate("person.p12"), "--format", "text"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_NE(text.err.find("--sign vai com o formato pdf"), std::string::npos) << text.err;
}

// The holder the closing block names: a person by the CPF, a company by its CNPJ, whether the
// common name or the other name 2.16.76.1.3.3 gives it (never the CPF of the responsible person
// beside it); a file exported without a MAC signs with the password that opens its key.
TEST_F(SignTest, TheClosingNamesTheHolderByCpfOrCnpj) {
  struct Case {
    const char* certificate;
    const char* closing;
  };
  const Case cases[] = {
      {"person.p12", "Assinado digitalmente por MARIA DA SILVA, CPF 123.456.789-09, em "},
      {"nomac.p12", "Assinado digitalmente por MARIA DA SILVA, CPF 123.456.789-09, em "},
      {"cnpj.p12",
       "Assinado digitalmente por ESCRITORIO CONTABIL LTDA, CNPJ 12.345.678/0001-95, em "},
      {"cnpj-alt.p12",
       "Assinado digitalmente por ESCRITORIO CONTABIL LTDA, CNPJ 12.345.678/0001-95, em "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const std::string pdf = dir_.File("holder.pdf");
    const test::RunResult run = Print({"--sign", Certificate(c.certificate), "--output", pdf});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(Signatures(pdf).find("Signature is Valid."), std::string::npos);
    const std::string text = test::Run({"/usr/bin/pdftotext", pdf, "-"}).out;
    EXPECT_NE(text.find(c.closing), std::string::npos) << text;
    EXPECT_EQ(text.find("987.654.321-00"), std::string::npos) << text;
  }
}

// A password file that cannot be read (a folder) is said so, not taken as an empty password.
TEST_F(SignTest, APasswordFileThatCannotBeReadIsSaidSo) {
  const test::EnvironmentScope no_password("KRW_CERT_PASSWORD", nullptr);
  const std::string pdf = dir_.File("refused.pdf");
  const test::RunResult run = Print({"--sign", Certificate("person.p12"), "--password-file",
                                     dir_.path(), "--output", pdf});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "krw: não foi possível ler o arquivo de senha '" + dir_.path() + "'\n");
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

// With no password given, krw asks for it on the terminal and does not echo what is typed.
TEST_F(SignTest, ThePasswordIsAskedOnTheTerminalWithoutEcho) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
  const test::EnvironmentScope no_password("KRW_CERT_PASSWORD", nullptr);
  const std::string pdf = dir_.File("typed.pdf");
  const std::string command = "'" + test::KrwProgram() + "' print --db '" + db_ +
                              "' --param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024" +
                              " --sign '" + Certificate("person.p12") + "' --output '" + pdf + "'";
  // The password typed once the prompt is up (the echo is turned off before it is read).
  const test::RunResult run = test::Run(
      {"/bin/sh", "-c",
       "(sleep 1; printf 'segredo\\n') | /usr/bin/script -qec \"" + command + "\" /dev/null"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("senha do certificado '" + Certificate("person.p12") + "': "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("segredo"), std::string::npos) << run.out;
  EXPECT_NE(Signatures(pdf).find("Signature is Valid."), std::string::npos);
}

// On the terminal: a certificate that is not there is said before any password is asked; Ctrl-C
// at the prompt ends krw as an interrupt does (130) and leaves the terminal echoing again.
TEST_F(SignTest, ThePromptLeavesTheTerminalAsItFoundIt) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
  if (test::Run({"/usr/bin/script", "-qec", "true", "/dev/null"}).exit_code != 0) {
    GTEST_SKIP() << "script(1) could not make a pseudo-terminal here";
  }
  const test::EnvironmentScope no_password("KRW_CERT_PASSWORD", nullptr);
  const std::string pdf = dir_.File("typed.pdf");
  const std::string print = "'" + test::KrwProgram() + "' print --db '" + db_ +
                            "' --param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024" +
                            " --output '" + pdf + "' --sign ";
  const std::string missing = Certificate("missing.p12");
  const test::RunResult absent = test::Run(
      {"/bin/sh", "-c",
       "(sleep 1; printf 'segredo\\n') | /usr/bin/script -qec \"" + print + "'" + missing +
           "'\" /dev/null"});
  EXPECT_NE(absent.out.find("krw: não foi possível ler o certificado '" + missing + "'"),
            std::string::npos)
      << absent.out;
  EXPECT_EQ(absent.out.find("senha do certificado"), std::string::npos) << absent.out;

  // The script goes on after the interrupt and shows the terminal's echo setting.
  const std::string script = dir_.File("prompt.sh");
  test::WriteFile(script, "trap : INT\n" + print + "'" + Certificate("person.p12") +
                              "'\necho \"krw exit $?\"\nstty -a\n");
  const test::RunResult stopped = test::Run(
      {"/bin/sh", "-c",
       "(sleep 1; printf 'seg\\003'; sleep 2) | /usr/bin/script -qec \"/bin/bash '" + script +
           "'\" /dev/null"});
  EXPECT_NE(stopped.out.find("senha do certificado"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("krw exit 130"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find(" echo "), std::string::npos) << stopped.out;
  EXPECT_EQ(stopped.out.find(" -echo "), std::string::npos) << stopped.out;
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

// A fallback family the definition names but this machine lacks is the one line that a missing
// main family is.
TEST_F(ArchiveTest, AFallbackFamilyNotInstalledIsOneLine) {
  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::size_t spacing = definition.find("\nentrelinha = 1.4\n");
  ASSERT_NE(spacing, std::string::npos);
  definition.insert(spacing + 1, "reserva = [\"DejaVu Sans\", \"Familia Inexistente\"]\n");
  const std::string file = dir_.File("reserva.toml");
  test::WriteFile(file, definition);
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive);
    const std::string pdf = dir_.File("reserva.pdf");
    std::vector<std::string> args = {"--definition", file, "--output", pdf};
    if (archive) args.push_back("--pdfa");
    const test::RunResult run = Print(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: fonte não encontrada: 'Familia Inexistente'\n");
    EXPECT_FALSE(std::filesystem::exists(pdf));
  }
}

}  // namespace
}  // namespace krw
