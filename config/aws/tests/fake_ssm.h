// Starts the fake Systems Manager endpoint (fake_ssm/server.js under Node.js)
// on 127.0.0.1 for the length of a test, and knows the keys it accepts.
//
// The server checks every request's signature with AWS's own signer, so a
// test that passes against it has been signed the way AWS computes it. It
// ends when this object is destroyed, or when the test process dies (it
// watches its standard input).
#pragma once

#include <string>
#include <vector>

namespace bc::paramstore::testing {

// Long-term keys the server accepts.
inline constexpr const char* kKeyId = "AKIDFAKEEXAMPLE00001";
inline constexpr const char* kSecret =
    "fakeSecretK7MDENG/bPxRfiCYFAKEKEY000001";
// Temporary keys with a session token; the container and the instance
// metadata endpoints hand these out.
inline constexpr const char* kSessionKeyId = "ASIAFAKEEXAMPLE00002";
inline constexpr const char* kSessionSecret =
    "sessionSecretQzX9/Ur+4FAKEKEY00000002";
inline constexpr const char* kSessionToken =
    "IQoJb3JpZ2luFAKE//session+token/0002==";
// What the container endpoint wants in Authorization.
inline constexpr const char* kContainerToken = "container-auth-token-0003";

class FakeSsm {
 public:
  // Starts the server and waits for its port; throws std::runtime_error
  // with a hint when Node.js or the server's packages are missing. With
  // `tls` it serves https under a certificate for 127.0.0.1 made for this
  // run and signed by nothing the system trusts.
  explicit FakeSsm(bool tls = false);
  ~FakeSsm();
  FakeSsm(const FakeSsm&) = delete;
  FakeSsm& operator=(const FakeSsm&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or https
  std::string url() const;
  // The server's certificate (PEM) when it serves https; else empty.
  const std::string& certificate() const { return certificate_; }
  // The SSM requests seen since the start or the last Reset, as a JSON
  // array of {path, nextToken, key, region, token}.
  std::string Log() const;
  // Forgets the log and restarts the failure counters of the special paths.
  void Reset() const;
  // Environment entries that point the client at this server with the
  // long-term keys, region us-east-1 and instance metadata disabled.
  std::vector<std::string> ClientEnv() const;

 private:
  int pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string dir_;  // holds the certificate and key; empty for http
  std::string certificate_;
};

}  // namespace bc::paramstore::testing
