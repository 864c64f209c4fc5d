#pragma once

// The tests' own certificate authority and A1 certificates (PKCS#12), made with the openssl
// program: the signature tests sign with them and verify against the authority.

#include <string>

#include "support/fixture_db.h"

namespace krw::test {

// An A1 certificate the folder's authority issues, as NAME.p12 (its key and certificate beside,
// NAME.key and NAME.pem), with the password "segredo" and the authority as its chain.
struct TestCertificate {
  std::string name;
  std::string subject;     // "/C=BR/O=ICP-Brasil/CN=MARIA DA SILVA:12345678909"
  std::string extensions;  // the certificate's extensions besides basicConstraints=CA:FALSE
  std::string days = "10";  // valid for that many days; "-1" ended yesterday
  bool mac = true;          // false: exported without a MAC (openssl pkcs12 -nomac)
};

// The extensions of a person's signing certificate.
inline constexpr const char* kSigningKeyUsage = "keyUsage=critical,digitalSignature,nonRepudiation\n";

// The authority "AC Teste" in `folder`: ca.key and ca.pem, valid for 30 days. Fails the test
// (a fatal assertion) when openssl does.
void MakeTestAuthority(const TempDir& folder);
// `certificate` issued by the folder's authority; returns the path of its .p12.
std::string MakeTestCertificate(const TempDir& folder, const TestCertificate& certificate);

}  // namespace krw::test
