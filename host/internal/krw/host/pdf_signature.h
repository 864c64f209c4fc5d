#pragma once

// The office's certificate as the PDF writer signs with it: a PKCS#12 file (an A1 certificate)
// read into memory once, then a detached CMS signature (PAdES baseline B-B: the signing
// certificate v2 attribute, the signer's certificate and its chain) over the digest of the bytes
// a signature dictionary's byte range covers.

#include <memory>
#include <string>
#include <string_view>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw::render {

// SHA-256 over bytes given in pieces.
class KRW_HOST_API PdfDigest {
 public:
  virtual ~PdfDigest() = default;
  virtual void Update(std::string_view bytes) = 0;
  // The 32 bytes of the digest; once.
  virtual std::string Finish() = 0;
};

// The holder of the certificate, as the signature block names it.
struct SignerIdentity {
  std::string name;         // the subject's common name without a ":CPF" or ":CNPJ" suffix
  std::string cpf;          // the 11 digits of the holder's CPF when the certificate gives them
  std::string cnpj;         // the 14 digits of the holder's CNPJ (a company's certificate)
  std::string common_name;  // the subject's common name as written
};

class KRW_HOST_API PdfSigner {
 public:
  virtual ~PdfSigner() = default;
  virtual const SignerIdentity& Identity() const = 0;
  virtual std::unique_ptr<PdfDigest> StartDigest() const = 0;
  // The DER bytes of a CMS SignedData, detached, over data whose SHA-256 is `digest`, without a
  // signing time of its own (the signature dictionary's /M says when); safe to call from several
  // prints at once. Raises Exception when signing fails.
  virtual std::string Sign(const std::string& digest) const = 0;
  // An upper bound of Sign's result, for the placeholder the file reserves.
  virtual std::size_t SignatureRoom() const = 0;
};

// Overwrites the bytes of `secret` (a password) and empties it.
KRW_HOST_API void WipeSecret(std::string& secret) noexcept;

// Whether this build signs (OpenSSL was found when it was built).
KRW_HOST_API bool SigningAvailable();

// Raises Exception "não foi possível ler o certificado 'PATH'" unless `path` is a regular file
// this program can read: checked before a password is asked for it.
KRW_HOST_API void CheckCertificateFile(const std::string& path);

// Reads the PKCS#12 file at `path` with `password`. Raises Exception with one line in
// Portuguese for a file that cannot be read, one that is not PKCS#12, a wrong password, a
// certificate not yet valid or expired (at `now`, seconds since 1970), one whose key usage does
// not allow signing, and in a build without signing. The key stays in memory only and is wiped when the signer goes away.
KRW_HOST_API std::unique_ptr<PdfSigner> LoadPdfSigner(const std::string& path,
                                                      const std::string& password, long long now);

}  // namespace krw::render
