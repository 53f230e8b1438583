#include "config/aws/ssm_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "config/aws/aws_config.h"
#include "config/aws/sigv4.h"

namespace bc::paramstore {
namespace {

constexpr std::string_view kOperation = "GetParametersByPath";
constexpr std::string_view kTarget = "AmazonSSM.GetParametersByPath";
constexpr std::string_view kContentType = "application/x-amz-json-1.1";
// A page holds at most ten parameters of at most 8 KB each (advanced
// parameters); four megabytes leave room for any real answer.
constexpr size_t kMaxSsmAnswerSize = size_t{4} << 20;

// Error codes that mean "slow down" or "try again"; the same list AWS's own
// clients retry under their standard policy.
constexpr std::array<std::string_view, 17> kRetryableCodes = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
    "RequestTimeout",
    "RequestTimeoutException",
    "InternalError",
};

bool retryableStatus(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

std::string jsonText(const nlohmann::json& doc,
                     std::initializer_list<const char*> keys) {
  if (!doc.is_object()) return {};
  for (const char* key : keys) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

struct ApiError {
  std::string code;
  std::string message;
};

// The error code and message of a JSON 1.1 error answer. The code may come
// as "X-Amzn-ErrorType: Code:http://..." or as "__type": "ns#Code".
ApiError apiError(const HttpResponse& response) {
  const auto doc = nlohmann::json::parse(response.body, nullptr, false);
  ApiError out;
  if (auto type = FindHeader(response.headers, "x-amzn-errortype")) {
    out.code = std::string(type->substr(0, type->find(':')));
  }
  if (out.code.empty()) {
    out.code = jsonText(doc, {"__type", "code", "Code"});
    if (auto hash = out.code.rfind('#'); hash != std::string::npos)
      out.code.erase(0, hash + 1);
    if (auto colon = out.code.find(':'); colon != std::string::npos)
      out.code.erase(colon);
  }
  out.message = jsonText(doc, {"message", "Message", "errorMessage"});
  // Both are the server's words on their way to a terminal.
  out.code = CleanServerText(out.code, 128);
  out.message = CleanServerText(out.message);
  if (out.code.empty()) out.code = "UnknownError";
  if (out.message.empty())
    out.message = "http status " + std::to_string(response.status);
  return out;
}

Result<std::unique_ptr<GetParametersByPathOutput>> parseOutput(
    const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos)
    return {nullptr, Error()};
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object())
    return {nullptr, Error("the answer is not a JSON object")};
  auto out = std::make_unique<GetParametersByPathOutput>();
  if (auto it = doc.find("Parameters"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return {nullptr, Error("Parameters is not a list")};
    for (const auto& entry : *it) {
      if (!entry.is_object()) {
        out->Parameters.emplace_back(std::nullopt);
        continue;
      }
      Parameter parameter;
      if (auto name = entry.find("Name");
          name != entry.end() && name->is_string()) {
        parameter.Name = name->get<std::string>();
      }
      if (auto value = entry.find("Value");
          value != entry.end() && value->is_string()) {
        parameter.Value = value->get<std::string>();
      }
      out->Parameters.emplace_back(std::move(parameter));
    }
  }
  if (auto it = doc.find("NextToken"); it != doc.end() && it->is_string()) {
    out->NextToken = it->get<std::string>();
  }
  return {std::move(out), Error()};
}

class SsmClient : public Client {
 public:
  SsmClient(std::shared_ptr<const AwsConfig> config, std::string scheme)
      : config_(std::move(config)),
        scheme_(std::move(scheme)),
        random_(std::random_device{}()) {}

  Result<std::unique_ptr<GetParametersByPathOutput>> GetParametersByPath(
      const GetParametersByPathInput& input) override {
    nlohmann::json body = {{"Path", input.Path},
                           {"WithDecryption", input.WithDecryption}};
    if (input.NextToken) body["NextToken"] = *input.NextToken;
    const std::string payload = body.dump();
    const RetryPolicy& retry = config_->retry;

    for (int attempt = 1;; ++attempt) {
      HttpRequest request;
      request.method = "POST";
      request.url = config_->Endpoint;
      request.body = payload;
      request.connectTimeout = config_->connectTimeout;
      request.totalTimeout = config_->attemptTimeout;
      request.caBundle = config_->caBundle;
      request.maxBodySize = kMaxSsmAnswerSize;
      request.headers = {{"Content-Type", std::string(kContentType)},
                         {"X-Amz-Target", std::string(kTarget)}};
      // Signed again for each attempt: a retry much later than the first
      // try must carry a fresh time.
      if (Error err = SignRequest(request, config_->credentials,
                                  {config_->Region, "ssm"}, now());
          err) {
        return {nullptr, fail(err.message())};
      }
      request.headers.push_back({"User-Agent", "bc-query-id"});

      auto [response, sendErr] = config_->http->Send(request);
      std::string failure;
      bool retryable = true;
      if (sendErr) {
        failure = scheme_ + " request failed: " + sendErr.message();
        retryable = response.retryable;
      } else if (response.status == 200) {
        auto [output, parseErr] = parseOutput(response.body);
        if (parseErr)
          return {nullptr,
                  fail("deserialization failed: " + parseErr.message())};
        return {std::move(output), Error()};
      } else {
        const ApiError api = apiError(response);
        failure = scheme_ + " response error StatusCode: " +
                  std::to_string(response.status);
        if (auto id = FindHeader(response.headers, "x-amzn-requestid")) {
          failure += ", RequestID: " + CleanServerText(*id, 128);
        }
        failure += ", api error " + api.code + ": " + api.message;
        retryable = retryableStatus(response.status) ||
                    std::find(kRetryableCodes.begin(), kRetryableCodes.end(),
                              api.code) != kRetryableCodes.end();
      }
      if (!retryable) return {nullptr, fail(failure)};
      if (attempt >= retry.maxAttempts) {
        return {nullptr,
                fail("exceeded maximum number of attempts, " +
                     std::to_string(retry.maxAttempts) + ", " + failure)};
      }
      wait(backoff(attempt));
    }
  }

 private:
  // Error texts may quote what the server answered; a server that echoes a
  // credential must not get it into a log through us.
  Error fail(const std::string& what) const {
    return Error(RedactSecrets(
        "operation error SSM: " + std::string(kOperation) + ", " + what,
        config_->credentials));
  }

  std::chrono::system_clock::time_point now() const {
    return config_->clock ? config_->clock() : std::chrono::system_clock::now();
  }

  std::chrono::milliseconds backoff(int failedAttempts) {
    const RetryPolicy& retry = config_->retry;
    // Doubled by hand rather than with ldexp, the tool's only use of libm,
    // which would otherwise be loaded at every start.
    const auto maxDelay = static_cast<double>(retry.maxDelay.count());
    double cap = static_cast<double>(retry.baseDelay.count());
    for (int i = 0; i < failedAttempts && cap < maxDelay; ++i) cap *= 2;
    cap = std::min(cap, maxDelay);
    const double unit = retry.random ? retry.random()
                                     : std::uniform_real_distribution<double>(
                                           0.0, 1.0)(random_);
    return std::chrono::milliseconds(static_cast<int64_t>(unit * cap));
  }

  void wait(std::chrono::milliseconds delay) const {
    if (config_->retry.sleep) {
      config_->retry.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }

  std::shared_ptr<const AwsConfig> config_;
  std::string scheme_;  // "https" or "http", for messages
  std::mt19937_64 random_;
};

}  // namespace

Result<std::string> ResolveSsmEndpoint(const Environment& env,
                                       std::string_view region) {
  if (!EnvIsTrue(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) {
    for (std::string_view variable :
         {"AWS_ENDPOINT_URL_SSM", "AWS_ENDPOINT_URL"}) {
      std::string url = GetEnv(env, variable);
      if (url.empty()) continue;
      if (auto [parsed, err] = ParseUrl(url); err) {
        return {{}, Error(std::string(variable) + ": " + err.message())};
      }
      return {std::move(url), Error()};
    }
  }
  const std::string_view domain =
      region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return {"https://ssm." + std::string(region) + "." + std::string(domain),
          Error()};
}

Result<std::shared_ptr<const AwsConfig>> LoadDefaultConfig(
    const LoadOptions& options) {
  const Environment env = options.env ? options.env : ProcessEnvironment();
  auto config = std::make_shared<AwsConfig>();
  config->http = options.http ? options.http : NewCurlHttpClient();

  auto [region, regionErr] = ResolveRegion(env);
  if (regionErr) return {nullptr, regionErr};
  config->Region = std::move(region);
  auto [endpoint, endpointErr] = ResolveSsmEndpoint(env, config->Region);
  if (endpointErr) return {nullptr, endpointErr};
  config->Endpoint = std::move(endpoint);
  config->caBundle = GetEnv(env, "AWS_CA_BUNDLE");
  auto [attempts, attemptsErr] = ResolveMaxAttempts(env);
  if (attemptsErr) return {nullptr, attemptsErr};
  config->retry.maxAttempts = attempts;
  auto [credentials, credentialsErr] = ResolveCredentials(env, *config->http);
  if (credentialsErr) return {nullptr, credentialsErr};
  config->credentials = std::move(credentials);
  return {std::move(config), Error()};
}

Result<std::shared_ptr<const AwsConfig>> LoadDefaultConfig() {
  return LoadDefaultConfig({});
}

std::unique_ptr<Client> NewFromConfig(std::shared_ptr<const AwsConfig> config) {
  if (!config || !config->http) return nullptr;
  auto [url, err] = ParseUrl(config->Endpoint);
  if (err) return nullptr;
  return std::make_unique<SsmClient>(std::move(config), url.scheme);
}

}  // namespace bc::paramstore
