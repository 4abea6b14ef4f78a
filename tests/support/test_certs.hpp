#pragma once
// Test-time TLS material made with the openssl command line: a throw-away CA and a server
// certificate it signed for 127.0.0.1 and localhost. Header-only; for tests only.
//
//   auto certs = larkdesk::test::make_test_certs();
//   ASSERT_TRUE(certs) << "openssl failed";
//   DxtradeSim sim({.scenario = ..., .tls_cert = certs->server_cert, .tls_key = certs->server_key});
//   // a client that trusts certs->ca_cert connects to https://127.0.0.1:port; others are refused.
//
// The files live in a fresh directory under $TMPDIR (or /tmp) that the returned value removes
// in its destructor. Nothing here touches the network.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace larkdesk::test {

/// Makes a fresh, empty directory under $TMPDIR (or /tmp) whose name starts with `prefix`.
/// Returns the empty text when the directory cannot be made.
inline std::string make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

/// Paths of the PEM files of one CA and one server certificate. Owns its directory.
struct TestCerts {
  std::string dir;          ///< directory holding every file below
  std::string ca_cert;      ///< CA certificate (PEM); what a trusting client passes as CA file
  std::string server_cert;  ///< server certificate signed by the CA (SAN IP:127.0.0.1, DNS:localhost)
  std::string server_key;   ///< the server certificate's private key (PEM, unencrypted)

  TestCerts() = default;
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;
  TestCerts(TestCerts&& o) noexcept { *this = std::move(o); }
  TestCerts& operator=(TestCerts&& o) noexcept {
    std::swap(dir, o.dir);
    std::swap(ca_cert, o.ca_cert);
    std::swap(server_cert, o.server_cert);
    std::swap(server_key, o.server_key);
    return *this;
  }
  ~TestCerts() {
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

/// Makes a CA and a server certificate for the given subject alternative names (openssl syntax,
/// default "IP:127.0.0.1,DNS:localhost"), valid for two days. Returns nothing when any openssl
/// step fails (its output goes to the directory's openssl.log, which is then removed).
inline std::optional<TestCerts> make_test_certs(
    const std::string& subject_alt_names = "IP:127.0.0.1,DNS:localhost") {
  TestCerts c;
  c.dir = make_temp_dir("larkdesk-certs");
  if (c.dir.empty()) return std::nullopt;
  c.ca_cert = c.dir + "/ca.pem";
  c.server_cert = c.dir + "/server.pem";
  c.server_key = c.dir + "/server.key";
  {
    std::ofstream ext(c.dir + "/server.ext");
    ext << "subjectAltName=" << subject_alt_names << "\n"
        << "basicConstraints=CA:FALSE\n"
        << "keyUsage=critical,digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
    if (!ext) return std::nullopt;
  }
  const std::string d = "'" + c.dir + "'";
  const std::string log = " >>" + d + "/openssl.log 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string steps[] = {
      "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 2 -subj '/CN=larkdesk test CA'"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
          log,
      "openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
          "/server.csr -subj '/CN=localhost'" + log,
      "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d +
          "/server.ext" + log,
  };
  for (const std::string& cmd : steps) {
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
  }
  return c;
}

}  // namespace larkdesk::test
