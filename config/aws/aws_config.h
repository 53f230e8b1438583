// What a Parameter Store client is made from, and how the default
// configuration is found. ssm_client.h is the interface most callers need;
// this header is for code that builds or adjusts a configuration itself
// (tests, mainly: they swap the environment, the clock and the waits).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/aws/credentials.h"
#include "config/aws/env.h"
#include "config/aws/http.h"
#include "config/aws/ssm_client.h"

namespace bc::paramstore {

// The standard retry policy of AWS clients: throttling, 5xx answers and
// failed exchanges are tried again, up to maxAttempts in all, after a wait
// drawn uniformly from [0, min(baseDelay * 2^n, maxDelay)) after the n-th
// failed attempt.
struct RetryPolicy {
  int maxAttempts = 3;  // AWS_MAX_ATTEMPTS, else the profile's max_attempts
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxDelay{20000};
  // Waits between attempts; empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // A uniform number in [0, 1) for the jitter; empty: a seeded generator.
  std::function<double()> random;
};

struct AwsConfig {
  std::string Region;
  Credentials credentials;
  // Scheme, host, optional port and path:
  // "https://ssm.us-east-1.amazonaws.com".
  std::string Endpoint;
  std::string caBundle;  // AWS_CA_BUNDLE; empty: the system's
  std::shared_ptr<HttpClient> http;
  RetryPolicy retry;
  // Short, so that an endpoint that does not answer at all fails within
  // seconds: with the default three attempts, at most 3 x 2 s of connecting
  // plus the two waits between attempts (under 2 s and under 4 s).
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds attemptTimeout{20000};  // one whole exchange
  // The signing time; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
};

struct LoadOptions {
  Environment env;                   // empty: the process environment
  std::shared_ptr<HttpClient> http;  // empty: libcurl
};

// LoadDefaultConfig() with its environment and HTTP client given.
Result<std::shared_ptr<const AwsConfig>> LoadDefaultConfig(
    const LoadOptions& options);

// The Systems Manager endpoint: AWS_ENDPOINT_URL_SSM, else AWS_ENDPOINT_URL,
// else the region's public endpoint. AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=true
// skips the two variables.
Result<std::string> ResolveSsmEndpoint(const Environment& env,
                                       std::string_view region);

}  // namespace bc::paramstore
