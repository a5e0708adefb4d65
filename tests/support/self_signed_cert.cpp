#include "self_signed_cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <random>

namespace testsupport {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// OpenSSL keeps its reasons on a per-thread queue; take the oldest and drop
// the rest so a later failure does not report a stale one.
base::Error openSslError(const std::string& action) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  return base::Error::New("failed to " + action + ": " + reason);
}

}  // namespace

base::Error InstallSelfSignedCertificate(SSL_CTX* ctx, const std::string& host) {
  // P-256 rather than RSA: generating it takes microseconds, not a second.
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return openSslError("generate a key");

  CertPtr cert(X509_new());
  if (!cert) return openSslError("make a certificate");
  // A random serial, so two runs never present the same issuer and serial
  // with different keys, which browsers treat as an attack.
  std::random_device rd;
  std::uint64_t serial = (std::uint64_t{rd()} << 32 | rd()) >> 1;
  if (X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return openSslError("fill in the certificate");
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return openSslError("name the certificate");
  }

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string altNames = "DNS:" + host + ",IP:127.0.0.1";
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, altNames.c_str()));
  if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) {
    return openSslError("add the subject names");
  }

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return openSslError("sign the certificate");
  }
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    return openSslError("install the certificate");
  }
  return base::Error::Success();
}

}  // namespace testsupport
