// Region and credentials, found the way AWS tools find them by default.
//
// Credentials come from the first of these that is configured, in this order:
//   1. the environment: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, with
//      AWS_SESSION_TOKEN when set;
//   2. the shared files: the profile named by AWS_PROFILE ("default" when
//      unset) in AWS_SHARED_CREDENTIALS_FILE (~/.aws/credentials) and
//      AWS_CONFIG_FILE (~/.aws/config), keys in the credentials file winning;
//   3. the container endpoint: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, else
//      AWS_CONTAINER_CREDENTIALS_FULL_URI, with the Authorization value from
//      AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or
//      AWS_CONTAINER_AUTHORIZATION_TOKEN;
//   4. EC2 instance metadata with IMDSv2 session tokens, at
//      AWS_EC2_METADATA_SERVICE_ENDPOINT or the standard address; never
//      tried when AWS_EC2_METADATA_DISABLED is "true".
// Once a source is chosen its failure is the answer; a later source is only
// tried when no earlier one is configured. Error texts never hold a secret.
//
// The region is AWS_REGION, else AWS_DEFAULT_REGION, else the profile's
// "region".
#pragma once

#include <string>

#include "config/aws/env.h"
#include "config/aws/http.h"
#include "core/base/error.h"

namespace bc::paramstore {

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;  // secret: never in a message
  std::string SessionToken;     // secret; empty for long-term keys
  // Where they came from, for messages: "environment", "shared profile
  // NAME", "container endpoint" or "instance metadata".
  std::string Source;
};

// The credentials of the default chain. `http` serves the container and the
// instance-metadata requests.
Result<Credentials> ResolveCredentials(const Environment& env,
                                       HttpClient& http);

// The default region; an error when none is set, or when it is not a plain
// host label (it becomes part of the endpoint's host name).
Result<std::string> ResolveRegion(const Environment& env);

// Replaces every occurrence of the secret key and of the session token in
// `text` with "****", for texts that may repeat what a server echoed. Only
// secrets of kMinRedactedSecret bytes or more are replaced: a shorter one is
// no real key, and replacing it would mangle every message it occurs in.
inline constexpr size_t kMinRedactedSecret = 8;
std::string RedactSecrets(std::string text, const Credentials& credentials);

// The number of attempts of each request: AWS_MAX_ATTEMPTS, else the
// profile's max_attempts, else 3; a whole number from 1 to kMaxAttempts.
inline constexpr int kMaxAttempts = 100;
Result<int> ResolveMaxAttempts(const Environment& env);

// Shared files (config, credentials) larger than this are refused; the
// container authorization token file may hold at most kMaxTokenFileSize.
inline constexpr size_t kMaxSharedFileSize = size_t{1} << 20;
inline constexpr size_t kMaxTokenFileSize = size_t{16} << 10;
// Answers of the container and instance-metadata endpoints beyond this size
// are refused.
inline constexpr size_t kMaxCredentialAnswerSize = size_t{16} << 10;

}  // namespace bc::paramstore
