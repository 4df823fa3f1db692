#pragma once

// Certificates made at test time with OpenSSL, so no key material is ever committed.
// One CA per process signs the stand-in server's certificate; tests hand the CA's PEM
// text to the client as its extra trusted root.

#include <memory>
#include <string>
#include <vector>

namespace quarn::test_support {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCa {
 public:
  // The process-wide CA, made on first use (thread-safe).
  static const TestCa& shared();
  // A second CA, unrelated to the shared one: a client that trusts only it must refuse
  // the stand-in server.
  static const TestCa& unrelated();

  // Makes a new CA with an EC P-256 key. A failure of OpenSSL aborts the test process:
  // without certificates no TLS test can run.
  explicit TestCa(const std::string& common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // The server certificate for "localhost", 127.0.0.1 and ::1, signed by this CA.
  const TestCertificate& server_certificate() const { return server_; }
  // A server certificate for other names or addresses (for host-name mismatch tests).
  TestCertificate issue(const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
  TestCertificate server_;
};

}  // namespace quarn::test_support
