#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <vector>

namespace krw::test {
namespace {

void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  const RunResult run = Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace

void MakeTestAuthority(const TempDir& folder) {
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder.File("ca.key"),
           "-out", folder.File("ca.pem"), "-days", "30", "-subj", "/C=BR/O=Teste/CN=AC Teste",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign"});
}

std::string MakeTestCertificate(const TempDir& folder, const TestCertificate& certificate) {
  const std::string base = folder.File(certificate.name);
  WriteFile(base + ".cnf", "basicConstraints=CA:FALSE\n" + certificate.extensions);
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
           "-subj", certificate.subject});
  Openssl({"x509", "-req", "-in", base + ".csr", "-CA", folder.File("ca.pem"), "-CAkey",
           folder.File("ca.key"), "-CAcreateserial", "-out", base + ".pem", "-days",
           certificate.days, "-extfile", base + ".cnf"});
  std::vector<std::string> p12 = {"pkcs12", "-export", "-inkey", base + ".key", "-in",
                                  base + ".pem", "-certfile", folder.File("ca.pem"), "-out",
                                  base + ".p12", "-passout", "pass:segredo"};
  if (!certificate.mac) p12.push_back("-nomac");
  Openssl(p12);
  return base + ".p12";
}

}  // namespace krw::test
