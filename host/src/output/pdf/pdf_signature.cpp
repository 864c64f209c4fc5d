// Signing with the office's A1 certificate: the PKCS#12 file read with OpenSSL, the CMS
// signature of the PDF's byte range made with OpenSSL's CMS functions. A build without OpenSSL
// says that it does not sign.

#include "krw/host/pdf_signature.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <string>
#include <vector>

#include "krw/host/os.h"

#if defined(KRW_WITH_SIGNING)
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace krw::render {

void WipeSecret(std::string& secret) noexcept {
#if defined(KRW_WITH_SIGNING)
  OPENSSL_cleanse(secret.data(), secret.capacity());
#else
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.capacity(); ++i) bytes[i] = 0;
#endif
  secret.clear();
}

void CheckCertificateFile(const std::string& path) {
  std::error_code error;
  bool readable = std::filesystem::is_regular_file(os::PathFromUtf8(path), error);
  if (readable) {
    std::FILE* in = os::OpenFile(path, "rb");
    readable = in != nullptr && (std::fgetc(in) != EOF || std::ferror(in) == 0);
    if (in != nullptr) std::fclose(in);
  }
  if (!readable) throw Exception("não foi possível ler o certificado '" + path + "'");
}

#if defined(KRW_WITH_SIGNING)
namespace {

// Bytes that held a secret, wiped when they go.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

class Sha256 final : public PdfDigest {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      throw Exception("erro ao assinar o PDF: SHA-256 indisponível");
    }
  }
  ~Sha256() override { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view bytes) override {
    if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
      throw Exception("erro ao assinar o PDF: SHA-256");
    }
  }
  std::string Finish() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, digest, &size) != 1) {
      throw Exception("erro ao assinar o PDF: SHA-256");
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
  }

 private:
  EVP_MD_CTX* context_;
};

// "dd/mm/aaaa" of an ASN.1 time.
std::string DayOf(const ASN1_TIME* time) {
  struct tm parts = {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "?";
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", parts.tm_mday, parts.tm_mon + 1,
                parts.tm_year + 1900);
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text of an other name of the subject alternative name whose type is `oid`, or empty.
std::string OtherName(const GENERAL_NAMES* names, std::string_view oid) {
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* each = sk_GENERAL_NAME_value(names, i);
    if (each->type != GEN_OTHERNAME) continue;
    char type[64] = {};
    OBJ_obj2txt(type, sizeof type, each->d.otherName->type_id, 1);
    if (std::string_view(type) != oid) continue;
    const ASN1_TYPE* value = each->d.otherName->value;
    if (value->type != V_ASN1_OCTET_STRING && value->type != V_ASN1_PRINTABLESTRING &&
        value->type != V_ASN1_UTF8STRING && value->type != V_ASN1_IA5STRING) {
      continue;
    }
    const ASN1_STRING* text = value->value.asn1_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
  }
  return {};
}

// The holder: the common name, which an ICP-Brasil certificate writes "NAME:CPF" (a person's
// e-CPF) or "NAME:CNPJ" (a company's e-CNPJ); the CPF also from the subject alternative name's
// other name 2.16.76.1.3.1 (a person's: the birth date, 8 digits, then the CPF, 11), the CNPJ
// from 2.16.76.1.3.3. A company's certificate also carries 2.16.76.1.3.4, the data of the
// person responsible for it: that CPF is not the holder's and is never shown as if it were.
SignerIdentity IdentityOf(X509* certificate) {
  SignerIdentity identity;
  char name[512] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                                sizeof name) > 0) {
    identity.common_name = name;
  }
  identity.name = identity.common_name;
  if (const std::size_t colon = identity.common_name.rfind(':');
      colon != std::string::npos && AllDigits(identity.common_name.substr(colon + 1))) {
    const std::string digits = identity.common_name.substr(colon + 1);
    identity.name = identity.common_name.substr(0, colon);
    if (digits.size() == 11) identity.cpf = digits;
    if (digits.size() == 14) identity.cnpj = digits;
  }
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    if (const std::string cnpj = OtherName(names, "2.16.76.1.3.3");
        identity.cnpj.empty() && cnpj.size() == 14 && AllDigits(cnpj)) {
      identity.cnpj = cnpj;
    }
    if (const std::string person = OtherName(names, "2.16.76.1.3.1");
        identity.cpf.empty() && person.size() >= 19 && AllDigits(person.substr(8, 11)) &&
        person.substr(8, 11) != std::string(11, '0')) {
      identity.cpf = person.substr(8, 11);
    }
    GENERAL_NAMES_free(names);
  }
  // A company's certificate names the company alone.
  if (!identity.cnpj.empty()) identity.cpf.clear();
  return identity;
}

class OpenSslSigner final : public PdfSigner {
 public:
  OpenSslSigner(EVP_PKEY* key, X509* certificate, STACK_OF(X509) * chain)
      : key_(key), certificate_(certificate), chain_(chain), identity_(IdentityOf(certificate)) {
    room_ = static_cast<std::size_t>(EVP_PKEY_get_size(key_)) + 4096;
    room_ += static_cast<std::size_t>(i2d_X509(certificate_, nullptr));
    for (int i = 0; i < sk_X509_num(chain_); ++i) {
      room_ += static_cast<std::size_t>(i2d_X509(sk_X509_value(chain_, i), nullptr));
    }
  }
  // The key's private parts are cleared as OpenSSL frees them.
  ~OpenSslSigner() override {
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    sk_X509_pop_free(chain_, X509_free);
  }
  OpenSslSigner(const OpenSslSigner&) = delete;
  OpenSslSigner& operator=(const OpenSslSigner&) = delete;

  const SignerIdentity& Identity() const override { return identity_; }
  std::unique_ptr<PdfDigest> StartDigest() const override { return std::make_unique<Sha256>(); }
  std::size_t SignatureRoom() const override { return room_; }

  std::string Sign(const std::string& digest) const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto fail = [] {
      ERR_clear_error();
      throw Exception("erro ao assinar o PDF: a biblioteca de criptografia recusou a assinatura");
    };
    struct Owned {
      CMS_ContentInfo* cms = nullptr;
      ~Owned() { CMS_ContentInfo_free(cms); }
    } owned;
    constexpr unsigned kFlags = CMS_DETACHED | CMS_PARTIAL | CMS_BINARY;
    owned.cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags);
    if (owned.cms == nullptr) fail();
    // CADES: the signing certificate v2 attribute (the certificate's SHA-256), which binds the
    // signature to this certificate and no other of the same key.
    CMS_SignerInfo* signer = CMS_add1_signer(owned.cms, certificate_, key_, EVP_sha256(),
                                             CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES);
    if (signer == nullptr) fail();
    for (int i = 0; i < sk_X509_num(chain_); ++i) {
      if (CMS_add1_cert(owned.cms, sk_X509_value(chain_, i)) != 1) fail();
    }
    // No signingTime attribute: a PAdES baseline signature says its time once, in the signature
    // dictionary's /M, and a signingTime beside it is what its profile forbids. OpenSSL's
    // CMS_SignerInfo_sign adds one wherever it is missing, so the signed attributes are signed
    // here instead.
    if (CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    digest.data(), static_cast<int>(digest.size())) != 1 ||
        !SignAttributes(signer)) {
      fail();
    }
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(owned.cms, &der);
    if (size <= 0) fail();
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
  }

 private:
  // Signs the DER of `signer`'s signed attributes (a SET OF, its members in DER order) with the
  // key, as the signer info's algorithms say (SHA-256 and the key's own scheme), into its
  // signature. False on any failure.
  bool SignAttributes(CMS_SignerInfo* signer) const {
    std::vector<std::string> members;
    std::size_t length = 0;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
      unsigned char* der = nullptr;
      const int size = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(signer, i), &der);
      if (size <= 0) return false;
      members.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
      OPENSSL_free(der);
      length += members.back().size();
    }
    std::sort(members.begin(), members.end());  // as unsigned bytes: DER's order of a SET OF
    std::string set(1, '\x31');
    if (length < 0x80) {
      set.push_back(static_cast<char>(length));
    } else {
      std::string digits;
      for (std::size_t rest = length; rest > 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<char>(rest & 0xFF));
      }
      set.push_back(static_cast<char>(0x80 | digits.size()));
      set += digits;
    }
    for (const std::string& member : members) set += member;

    struct Context {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      ~Context() { EVP_MD_CTX_free(md); }
    } context;
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(set.data());
    if (context.md == nullptr ||
        EVP_DigestSignInit(context.md, nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(context.md, nullptr, &size, data, set.size()) != 1) {
      return false;
    }
    auto* signature = static_cast<unsigned char*>(OPENSSL_malloc(size));
    if (signature == nullptr) return false;
    if (EVP_DigestSign(context.md, signature, &size, data, set.size()) != 1) {
      OPENSSL_free(signature);
      return false;
    }
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), signature, static_cast<int>(size));
    return true;
  }

  EVP_PKEY* key_;
  X509* certificate_;
  STACK_OF(X509) * chain_;
  SignerIdentity identity_;
  std::size_t room_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace

bool SigningAvailable() {
  return true;
}

std::unique_ptr<PdfSigner> LoadPdfSigner(const std::string& path, const std::string& password,
                                         long long now) {
  CheckCertificateFile(path);
  WipedBytes file;
  bool failed = true;
  if (std::FILE* in = os::OpenFile(path, "rb")) {
    char buffer[8192];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
      file.bytes.append(buffer, got);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    failed = std::ferror(in) != 0;
    std::fclose(in);
  }
  if (failed) throw Exception("não foi possível ler o certificado '" + path + "'");
  struct Owned {
    BIO* bio = nullptr;
    PKCS12* p12 = nullptr;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * chain = nullptr;
    ~Owned() {
      BIO_free(bio);
      PKCS12_free(p12);
      EVP_PKEY_free(key);
      X509_free(certificate);
      sk_X509_pop_free(chain, X509_free);
      ERR_clear_error();
    }
  } owned;
  owned.bio = BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size()));
  if (owned.bio != nullptr) owned.p12 = d2i_PKCS12_bio(owned.bio, nullptr);
  if (owned.p12 == nullptr) {
    throw Exception("o arquivo '" + path + "' não é um certificado PKCS#12 (.p12 ou .pfx)");
  }
  // A file exported without a MAC (openssl pkcs12 -nomac) has none to check: the password is
  // then proved by opening the key. OpenSSL's parser insists on a MAC, so the copy in memory gets
  // one made with this password; a wrong one still fails, at the key's decryption.
  const bool has_mac = PKCS12_mac_present(owned.p12) == 1;
  if (has_mac &&
      PKCS12_verify_mac(owned.p12, password.c_str(), static_cast<int>(password.size())) != 1) {
    throw Exception("senha incorreta para o certificado '" + path + "'");
  }
  if (!has_mac && PKCS12_set_mac(owned.p12, password.c_str(), static_cast<int>(password.size()),
                                 nullptr, 0, 0, nullptr) != 1) {
    throw Exception("não foi possível abrir o certificado '" + path + "'");
  }
  if (PKCS12_parse(owned.p12, password.c_str(), &owned.key, &owned.certificate, &owned.chain) !=
      1) {
    // Older certificates encrypt their keys with ciphers OpenSSL keeps in its legacy provider.
    static std::once_flag legacy;
    std::call_once(legacy, [] {
      OSSL_PROVIDER_load(nullptr, "legacy");
      OSSL_PROVIDER_load(nullptr, "default");
    });
    ERR_clear_error();
    if (PKCS12_parse(owned.p12, password.c_str(), &owned.key, &owned.certificate, &owned.chain) !=
        1) {
      if (!has_mac) throw Exception("senha incorreta para o certificado '" + path + "'");
      throw Exception("não foi possível abrir o certificado '" + path +
                      "': a cifra da chave não é suportada");
    }
  }
  if (owned.key == nullptr || owned.certificate == nullptr) {
    throw Exception("o certificado '" + path +
                    "' não traz a chave privada e o certificado do titular");
  }
  time_t moment = static_cast<time_t>(now);
  if (X509_cmp_time(X509_get0_notAfter(owned.certificate), &moment) < 0) {
    throw Exception("o certificado '" + path + "' venceu em " +
                    DayOf(X509_get0_notAfter(owned.certificate)));
  }
  if (X509_cmp_time(X509_get0_notBefore(owned.certificate), &moment) > 0) {
    throw Exception("o certificado '" + path + "' só vale a partir de " +
                    DayOf(X509_get0_notBefore(owned.certificate)));
  }
  // A key usage that leaves out both signing bits is a certificate for something else
  // (encryption, key agreement), which a reader would show as not fit to sign.
  if ((X509_get_extension_flags(owned.certificate) & EXFLAG_KUSAGE) != 0 &&
      (X509_get_key_usage(owned.certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
    throw Exception("o certificado '" + path + "' não permite assinar: o uso da chave não inclui " +
                    "a assinatura digital");
  }
  if (owned.chain == nullptr) owned.chain = sk_X509_new_null();
  auto signer = std::make_unique<OpenSslSigner>(owned.key, owned.certificate, owned.chain);
  owned.key = nullptr;
  owned.certificate = nullptr;
  owned.chain = nullptr;
  return signer;
}

#else

bool SigningAvailable() {
  return false;
}

std::unique_ptr<PdfSigner> LoadPdfSigner(const std::string&, const std::string&, long long) {
  throw Exception("a assinatura digital não está disponível nesta compilação do krw");
}

#endif

}  // namespace krw::render
