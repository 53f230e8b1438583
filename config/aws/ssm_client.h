// A small client of the AWS Systems Manager Parameter Store: what the
// configuration library needs to read options from it, and nothing more.
//
// LoadDefaultConfig finds the region and the credentials the way AWS tools
// do by default (credentials.h tells the order); NewFromConfig makes a client
// of them. aws_config.h holds the configuration itself and a LoadDefaultConfig
// with the environment and the HTTP client given. Errors name the operation,
// the HTTP status, the service's error code and message; they never contain a
// secret key or a session token. A client is used from one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace bc::paramstore {

struct Parameter {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
};

struct GetParametersByPathInput {
  std::string Path;  // ends in "/"
  bool WithDecryption = true;
  std::optional<std::string> NextToken;  // from the second page on
};

struct GetParametersByPathOutput {
  std::vector<std::optional<Parameter>> Parameters;
  std::optional<std::string> NextToken;
};

// The configuration a client is made from: region, credentials, endpoint.
struct AwsConfig;

class Client {
 public:
  virtual ~Client() = default;
  // One page of parameters. A null output with no error means the service
  // gave no answer at all; the caller reports that as "unexpected EOF".
  virtual Result<std::unique_ptr<GetParametersByPathOutput>>
  GetParametersByPath(const GetParametersByPathInput& input) = 0;
};

// The default configuration: region, credential chain and endpoint as AWS
// tools find them. Fails when no region or no credentials can be found.
Result<std::shared_ptr<const AwsConfig>> LoadDefaultConfig();

// A Systems Manager client of that configuration; null when none can be made
// (the caller reports "failed to create ssm client").
std::unique_ptr<Client> NewFromConfig(std::shared_ptr<const AwsConfig> config);

}  // namespace bc::paramstore
