// AWS Signature Version 4 for requests that carry their signature in the
// Authorization header. HMAC-SHA256 and SHA-256 come from OpenSSL's
// libcrypto, opened on the first signature.
//
// Stateless and safe to use from several threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/aws/credentials.h"
#include "config/aws/http.h"
#include "core/base/error.h"

namespace bc::paramstore {

struct SigningScope {
  std::string_view region;   // "us-east-1"
  std::string_view service;  // "ssm"
};

// Signs the request in place. It sets Host (unless present), X-Amz-Date and,
// with a session token, X-Amz-Security-Token, then adds Authorization. Every
// header present at the call is signed, so add unsigned headers afterwards.
// Fails only for a URL that cannot be parsed, or when OpenSSL's libcrypto
// cannot be loaded.
Error SignRequest(HttpRequest& request, const Credentials& credentials,
                  SigningScope scope,
                  std::chrono::system_clock::time_point now);

namespace detail {

// The canonical request of a signed request, for diagnosing a mismatch with
// a server: method, canonical path, canonical query, canonical headers,
// signed header names and the payload's hash, one per line.
Result<std::string> CanonicalRequest(const HttpRequest& request);

}  // namespace detail
}  // namespace bc::paramstore
