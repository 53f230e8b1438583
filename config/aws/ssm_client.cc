#include "config/aws/ssm_client.h"

namespace bc::paramstore {

struct AwsConfig {};

Result<std::shared_ptr<const AwsConfig>> LoadDefaultConfig() {
  return {nullptr,
          Error("parameter store: reading options from the AWS Systems "
                "Manager Parameter Store is not supported by this build")};
}

std::unique_ptr<Client> NewFromConfig(std::shared_ptr<const AwsConfig>) {
  return nullptr;
}

}  // namespace bc::paramstore
