// Fuzz target for the Parameter Store client's reading of what the service
// answers: status, error headers and the JSON body of each page, through the
// real client (over a fake HTTP exchange) and the configuration library's
// reading of all pages under two paths.
//
// Input layout: [0] retry attempts (1-3) and which headers the answers
// carry, then up to 32 answers separated by the byte 0x00, enough for many
// pages of two paths. Each answer is
// one status byte followed by its body. When the answers run out the fake
// service answers with an empty body, which the client reads as no page.
//
// Besides crashes and sanitizer reports it checks that no error text repeats
// the secret key or the session token or holds a control byte the server
// sent, that the same answers read the same way twice, and that the reader
// makes no more requests than answers given plus the one that finds them
// used up.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/aws/aws_config.h"
#include "config/config.h"

namespace {

namespace ps = bc::paramstore;

void check(bool ok) {
  if (!ok) std::abort();
}

// Long enough to be redacted: shorter secrets are left alone.
constexpr std::string_view kSecret = "k3ySecretFuzz";
constexpr std::string_view kToken = "t0kSessionFuzz";

constexpr std::array<long, 16> kStatuses = {200, 200, 200, 200, 400, 403,
                                            429, 500, 502, 503, 504, 301,
                                            404, 0,   999, 200};

class FakeHttp final : public ps::HttpClient {
 public:
  FakeHttp(std::vector<std::string_view> answers, uint8_t headerBits)
      : answers_(std::move(answers)), headerBits_(headerBits) {}

  bc::Result<ps::HttpResponse> Send(const ps::HttpRequest&) override {
    ++requests;
    ps::HttpResponse response;
    if (next_ >= answers_.size()) {
      response.status = 200;
      return {response, bc::Error()};
    }
    const std::string_view answer = answers_[next_++];
    if (answer.empty()) {
      response.retryable = (headerBits_ & 0x40) != 0;
      return {response, bc::Error("connection reset by peer")};
    }
    response.status = kStatuses[static_cast<uint8_t>(answer[0]) & 0xF];
    response.body = std::string(answer.substr(1));
    if (headerBits_ & 0x04) {
      response.headers.push_back(
          {"X-Amzn-ErrorType", headerBits_ & 0x08
                                   ? "ThrottlingException:http://x"
                                   : std::string(answer.substr(1, 12))});
    }
    if (headerBits_ & 0x10) {
      response.headers.push_back({"x-amzn-RequestId", std::string(kSecret)});
    }
    return {response, bc::Error()};
  }

  size_t requests = 0;

 private:
  std::vector<std::string_view> answers_;
  uint8_t headerBits_;
  size_t next_ = 0;
};

std::string readAll(const std::vector<std::string_view>& answers, uint8_t bits,
                    size_t& requests) {
  auto http = std::make_shared<FakeHttp>(answers, bits);
  auto config = std::make_shared<ps::AwsConfig>();
  config->Region = "us-east-1";
  config->credentials = {"AKIDFUZZ", std::string(kSecret),
                         bits & 0x20 ? std::string(kToken) : std::string(),
                         "environment"};
  config->Endpoint = "http://127.0.0.1:1";
  config->http = http;
  config->retry.maxAttempts = 1 + (bits & 0x3) % 3;
  config->retry.sleep = [](std::chrono::milliseconds) {};
  config->retry.random = [] { return 0.5; };
  config->clock = [] {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(1700000000));
  };
  auto client = ps::NewFromConfig(config);
  check(client != nullptr);

  auto [values, err] = bc::config::readParameterStore(*client, "/app,/app/b/");
  requests = http->requests;
  std::string text = err ? "error: " + err.message() : "ok";
  check(text.find(kSecret) == std::string::npos);
  if (bits & 0x20) check(text.find(kToken) == std::string::npos);
  for (const char c : text) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  for (const auto& [name, value] : values) text += "\n" + name + "=" + value;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t bits = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  std::vector<std::string_view> answers;
  size_t start = 0;
  while (answers.size() < 32) {
    const size_t end = rest.find('\0', start);
    answers.push_back(rest.substr(start, end == std::string_view::npos
                                             ? std::string_view::npos
                                             : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  size_t requests = 0;
  const std::string first = readAll(answers, bits, requests);
  check(requests <= answers.size() + 1);
  size_t again = 0;
  check(readAll(answers, bits, again) == first && again == requests);
  return 0;
}
