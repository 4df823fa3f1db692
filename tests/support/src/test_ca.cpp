/*
 * Makes short-lived certificates for TLS tests with OpenSSL, all in memory: a self-signed CA and
 * server certificates signed by it. The TestCa constructor creates the CA's key and certificate
 * and then calls issue() for a default server certificate, so that order must be kept. issue()
 * makes a new key on each call and returns PEM text, so the caller has no OpenSSL object to free.
 * shared() and unrelated() are two CAs with different keys, so a client that trusts only one of
 * them can be shown a certificate from the other.
 */
#include "quarn/test_support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace quarn::test_support {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

// OpenSSL signals success in several ways (1, a non-null pointer, a size above 0), so each caller
// makes the comparison and passes the outcome. Code after a check may use the result without
// testing it again.
void check(bool ok, const char* what) {
  if (!ok) die(what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// The context names both certificates because some values are computed from them: hash is taken
// from the subject's public key and keyid from the issuer's key identifier. The subject's public
// key must therefore be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  // X509_add_ext() stores a copy, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

CertPtr make_certificate(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer,
                         EVP_PKEY* issuer_key, bool is_ca, const std::string& alt_names) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions count from 0, so 2 stands for version 3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clears the top bit, since DER would otherwise put a zero byte in front to keep the number
  // positive. A first byte of FF becomes 7F, and the serial fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr,
        "serial number");
  BN_free(number);
  // Valid from an hour ago, so a peer whose clock is a little behind still accepts it.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity start");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "validity end");
  check(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Quarn tests"), -1, -1, 0) == 1,
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                   0) == 1,
        "subject");
  // With no issuer the certificate names itself as issuer. This has to follow the subject entries
  // above, or the copied name would be empty.
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Copies the key identifier that the CA branch above put into the signer; with always, a
    // signer without one is an error.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!alt_names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  // Comes last because the signature covers all fields set above, and a later change would make it
  // invalid.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own buffer and has no closing NUL, so the text is copied by size
  // while the BIO still exists.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher and no password are given, so the key is written unencrypted and the server can load
  // it without a prompt.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bio_text(bio.get());
}

}  // namespace

struct TestCa::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = make_key();
  keys_->cert = make_certificate(common_name, keys_->key.get(), nullptr, keys_->key.get(), true, "");
  certificate_pem_ = cert_pem(keys_->cert.get());
  server_ = issue({"localhost"}, {"127.0.0.1", "::1"});
}

// Defaulted here, where Keys is complete, because unique_ptr cannot delete an incomplete type.
TestCa::~TestCa() = default;

TestCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses) const {
  std::string alt_names;
  for (const auto& name : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  KeyPtr key = make_key();
  const std::string common_name = dns_names.empty() ? "stand-in server" : dns_names.front();
  CertPtr cert = make_certificate(common_name, key.get(), keys_->cert.get(), keys_->key.get(), false, alt_names);
  return TestCertificate{cert_pem(cert.get()), key_pem(key.get())};
}

const TestCa& TestCa::shared() {
  // Built on the first call and kept until the process ends, so a run pays for the key generation
  // once.
  static const TestCa ca("Quarn Test CA");
  return ca;
}

const TestCa& TestCa::unrelated() {
  static const TestCa ca("Unrelated Test CA");
  return ca;
}

}  // namespace quarn::test_support
