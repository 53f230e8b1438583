#include "config/aws/credentials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/aws/aws_config.h"

namespace bc::paramstore {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// Answers from a table and records what was asked; nothing leaves the
// process, so the metadata addresses below are never contacted.
class FakeHttp : public HttpClient {
 public:
  struct Answer {
    long status;
    std::string body;
  };
  std::map<std::string, Answer> routes;  // "METHOD URL" -> answer
  std::vector<std::string> asked;        // "METHOD URL [Header: value]..."

  Result<HttpResponse> Send(const HttpRequest& request) override {
    const std::string key = request.method + " " + request.url;
    std::string line = key;
    for (const auto& h : request.headers)
      line += " [" + h.name + ": " + h.value + "]";
    asked.push_back(line);
    auto it = routes.find(key);
    if (it == routes.end())
      return {{}, Error("Failed to connect: no route to host")};
    return {{it->second.status, {}, it->second.body}, Error()};
  }
};

std::string render(const Result<Credentials>& result) {
  if (result.err) return "error: " + result.err.message();
  const Credentials& c = result.value;
  return c.AccessKeyId + "/" + c.SecretAccessKey + "/" + c.SessionToken + " (" +
         c.Source + ")";
}

// A home directory with shared files in ~/.aws, removed after the test.
class SharedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ =
        fs::temp_directory_path() / ("bc-aws-home-" + std::to_string(getpid()));
    fs::create_directories(home_ / ".aws");
    write(".aws/credentials", R"([default]
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = secretDefault

[work]
aws_access_key_id=AKIDWORK
aws_secret_access_key=secretWork
aws_session_token=tokenWork

# In this file a section is named as written.
[profile literal]
aws_access_key_id = AKIDLITERAL
aws_secret_access_key = secretLiteral
)");
    write(".aws/config",
          "[default]\r\nregion = eu-central-1\r\n"
          R"(
[profile work]
region = ap-south-1
aws_access_key_id = AKIDFROMCONFIG

[profile cfgonly]
; keys in the config file only
aws_access_key_id = AKIDCFG
aws_secret_access_key = secretCfg
region = us-west-2
s3 =
  aws_access_key_id = AKIDNESTED

[profile assume]
role_arn = arn:aws:iam::123456789012:role/reader
source_profile = default

[profile regiononly]
region = sa-east-1

[sso-session corp]
sso_region = us-east-1

[literal]
region = us-east-2
)");
    write("other-credentials",
          "[default]\naws_access_key_id = AKIDOTHER\n"
          "aws_secret_access_key = secretOther\n");
    write("token-file", "tokenFromFile\n");
    write("bad-token-file", "line one\nline two\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(home_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const {
    return (home_ / name).string();
  }

  fs::path home_;
};

TEST_F(SharedFilesTest, CredentialChain) {
  const std::string imds = "http://169.254.169.254";
  const std::string rolePath = "/latest/meta-data/iam/security-credentials/";
  const std::string creds =
      R"({"Code":"Success","AccessKeyId":"ASIAROLE","SecretAccessKey":"secretRole",)"
      R"("Token":"tokenRole","Expiration":"2030-01-01T00:00:00Z"})";
  const std::map<std::string, FakeHttp::Answer> metadata = {
      {"PUT " + imds + "/latest/api/token", {200, "imds-token"}},
      {"GET " + imds + rolePath, {200, "reader\n"}},
      {"GET " + imds + rolePath + "reader", {200, creds}},
      {"PUT http://127.0.0.1:9/latest/api/token", {200, "imds-token"}},
      {"GET http://127.0.0.1:9" + rolePath, {200, "reader"}},
      {"GET http://127.0.0.1:9" + rolePath + "reader", {200, creds}},
      {"GET http://169.254.170.2/v2/credentials/abc", {200, creds}},
      {"GET http://169.254.170.23/v1/credentials", {200, creds}},
      {"GET https://creds.example.com/c", {200, creds}},
      {"GET http://127.0.0.1:9/denied", {403, "{}"}},
  };
  const std::string noKeys =
      "no aws credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or "
      "keys in the "
      "shared profile ";
  const std::string containerGet =
      "GET http://169.254.170.2/v2/credentials/abc [Accept: application/json]";

  struct Case {
    const char* name;
    Env env;
    std::string want;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"environment keys win over the profile",
       {{"HOME", home_.string()},
        {"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "secretEnv"},
        {"AWS_SESSION_TOKEN", "tokenEnv"}},
       "AKIDENV/secretEnv/tokenEnv (environment)",
       {}},
      {"a key id without its secret is no environment credential",
       {{"HOME", home_.string()}, {"AWS_ACCESS_KEY_ID", "AKIDENV"}},
       "AKIDDEFAULT/secretDefault/ (shared profile default)",
       {}},
      {"default profile from ~/.aws/credentials",
       {{"HOME", home_.string()}},
       "AKIDDEFAULT/secretDefault/ (shared profile default)",
       {}},
      {"named profile: credentials file wins over config file",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "work"}},
       "AKIDWORK/secretWork/tokenWork (shared profile work)",
       {}},
      {"keys in the config file only; indented sub-settings ignored",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "cfgonly"}},
       "AKIDCFG/secretCfg/ (shared profile cfgonly)",
       {}},
      {"AWS_SHARED_CREDENTIALS_FILE with ~ replaces ~/.aws/credentials",
       {{"HOME", home_.string()},
        {"AWS_SHARED_CREDENTIALS_FILE", "~/other-credentials"}},
       "AKIDOTHER/secretOther/ (shared profile default)",
       {}},
      {"a profile that assumes a role is refused, not half used",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "assume"}},
       "error: aws profile \"assume\": role_arn is not supported; give the "
       "profile static keys "
       "or set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY",
       {}},
      {"a named profile that no file holds",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "nosuch"}},
       "error: aws profile \"nosuch\" not found in the shared config or "
       "credentials file",
       {}},
      {"config sections need the profile prefix",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "literal"}},
       "error: aws profile \"literal\" not found in the shared config or "
       "credentials file",
       {}},
      {"nothing configured and metadata disabled asks nothing",
       {{"HOME", home_.string()},
        {"AWS_PROFILE", "regiononly"},
        {"AWS_EC2_METADATA_DISABLED", "TRUE"}},
       "error: " + noKeys + "\"regiononly\" (instance metadata is disabled)",
       {}},
      {"container endpoint, relative URI",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/denied"}},
       "ASIAROLE/secretRole/tokenRole (container endpoint)",
       {containerGet}},
      {"container endpoint, full URI with a token file",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
         "http://169.254.170.23/v1/credentials"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", path("token-file")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tokenFromEnv"}},
       "ASIAROLE/secretRole/tokenRole (container endpoint)",
       {"GET http://169.254.170.23/v1/credentials [Accept: application/json] "
        "[Authorization: tokenFromFile]"}},
      {"container endpoint over https may be any host",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://creds.example.com/c"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tokenFromEnv"}},
       "ASIAROLE/secretRole/tokenRole (container endpoint)",
       {"GET https://creds.example.com/c [Accept: application/json] "
        "[Authorization: tokenFromEnv]"}},
      {"container endpoint over plain http to another host is refused unasked",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://creds.example.com/c"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tokenFromEnv"}},
       "error: container credentials: plain http to host creds.example.com is "
       "not allowed; use "
       "https, a loopback host or the container host",
       {}},
      {"a token with a line break is refused unasked",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/denied"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", path("bad-token-file")}},
       "error: container credentials: the authorization token holds a "
       "control character",
       {}},
      {"a refusal of the chosen container endpoint is the answer",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/denied"}},
       "error: container credentials: http status 403 from 127.0.0.1",
       {"GET http://127.0.0.1:9/denied [Accept: application/json]"}},
      {"instance metadata with a session token",
       {},
       "ASIAROLE/secretRole/tokenRole (instance metadata)",
       {"PUT " + imds +
            "/latest/api/token [X-aws-ec2-metadata-token-ttl-seconds: 21600]",
        "GET " + imds + rolePath + " [X-aws-ec2-metadata-token: imds-token]",
        "GET " + imds + rolePath +
            "reader [X-aws-ec2-metadata-token: imds-token]"}},
      {"instance metadata at an overridden endpoint",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9/"}},
       "ASIAROLE/secretRole/tokenRole (instance metadata)",
       {"PUT http://127.0.0.1:9/latest/api/token "
        "[X-aws-ec2-metadata-token-ttl-seconds: 21600]",
        "GET http://127.0.0.1:9" + rolePath +
            " [X-aws-ec2-metadata-token: imds-token]",
        "GET http://127.0.0.1:9" + rolePath +
            "reader [X-aws-ec2-metadata-token: imds-token]"}},
      {"no session token, no fallback to unauthenticated metadata",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       "error: " + noKeys +
           "\"default\" (instance metadata: Failed to connect: no route to "
           "host)",
       {"PUT http://[fd00:ec2::254]/latest/api/token "
        "[X-aws-ec2-metadata-token-ttl-seconds: 21600]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    http.routes = metadata;
    EXPECT_EQ(render(ResolveCredentials(MapEnvironment(c.env), http)), c.want);
    EXPECT_EQ(http.asked, c.asked);
  }
}

TEST_F(SharedFilesTest, Region) {
  struct Case {
    const char* name;
    Env env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"AWS_REGION first",
       {{"HOME", home_.string()},
        {"AWS_REGION", "us-east-1"},
        {"AWS_DEFAULT_REGION", "eu-west-1"}},
       "us-east-1"},
      {"then AWS_DEFAULT_REGION",
       {{"HOME", home_.string()}, {"AWS_DEFAULT_REGION", "eu-west-1"}},
       "eu-west-1"},
      {"then the default profile", {{"HOME", home_.string()}}, "eu-central-1"},
      {"then the named profile",
       {{"HOME", home_.string()}, {"AWS_PROFILE", "work"}},
       "ap-south-1"},
      {"AWS_CONFIG_FILE replaces ~/.aws/config",
       {{"HOME", home_.string()},
        {"AWS_CONFIG_FILE", path("other-credentials")}},
       "error: no aws region: set AWS_REGION, or region in the shared profile "
       "\"default\""},
      {"no home, no files",
       {},
       "error: no aws region: set AWS_REGION, or region in the shared profile "
       "\"default\""},
      {"a missing named profile",
       {{"AWS_PROFILE", "nosuch"}},
       "error: aws profile \"nosuch\" not found in the shared config or "
       "credentials file"},
      {"a region that would change the endpoint's host",
       {{"AWS_REGION", "evil.example.com/x"}},
       "error: invalid aws region \"evil.example.com/x\" from AWS_REGION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [region, err] = ResolveRegion(MapEnvironment(c.env));
    EXPECT_EQ(err ? "error: " + err.message() : region, c.want);
  }
}

TEST(ResolveSsmEndpoint, OverridesAndDefaults) {
  struct Case {
    const char* name;
    Env env;
    const char* region;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"public endpoint",
       {},
       "eu-west-3",
       "https://ssm.eu-west-3.amazonaws.com"},
      {"China partition",
       {},
       "cn-north-1",
       "https://ssm.cn-north-1.amazonaws.com.cn"},
      {"service variable first",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:4566"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}},
       "us-east-1",
       "http://127.0.0.1:4566"},
      {"then the general one",
       {{"AWS_ENDPOINT_URL", "https://vpce.example.com/"}},
       "us-east-1",
       "https://vpce.example.com/"},
      {"both ignored on request",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:4566"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "us-east-1",
       "https://ssm.us-east-1.amazonaws.com"},
      {"only http and https",
       {{"AWS_ENDPOINT_URL_SSM", "file:///etc/passwd"}},
       "us-east-1",
       "error: AWS_ENDPOINT_URL_SSM: invalid url \"file:///etc/passwd\": the "
       "scheme must be "
       "http or https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [endpoint, err] = ResolveSsmEndpoint(MapEnvironment(c.env), c.region);
    EXPECT_EQ(err ? "error: " + err.message() : endpoint, c.want);
  }
}

TEST(RedactSecrets, HidesSecretAndTokenOnly) {
  const Credentials c{"AKIDVISIBLE", "s3cr3tKey", "t0k3nT0k3n", "environment"};
  EXPECT_EQ(
      RedactSecrets("AKIDVISIBLE s3cr3tKey,t0k3nT0k3n s3cr3tKeys3cr3tKey", c),
      "AKIDVISIBLE ****,**** ********");
  EXPECT_EQ(RedactSecrets("nothing here", {"A", "", "", ""}), "nothing here");
  // A secret too short to be a key is left alone: redacting "e" would
  // mangle every word of the message.
  EXPECT_EQ(RedactSecrets("access denied", {"A", "e", "s3cr3t7", ""}),
            "access denied");
}

// Control bytes in anything that becomes a header value are refused, and the
// server's words in errors are cleaned; devices without end are not read.
TEST(HostileCredentials, ControlBytesAndEndlessFilesAreRefused) {
  const std::string base = "http://127.0.0.1:9";
  const std::string rolePath = "/latest/meta-data/iam/security-credentials/";
  const auto creds = [](const std::string& code, const std::string& secret,
                        const std::string& token) {
    nlohmann::json doc = {{"Code", code},
                          {"AccessKeyId", "ASIAROLE"},
                          {"SecretAccessKey", secret},
                          {"Token", token}};
    return doc.dump();
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::map<std::string, FakeHttp::Answer> routes;
    std::string want;
  };
  const std::map<std::string, std::string, std::less<>> imds = {
      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", base}};
  const std::string noKeys =
      "error: no aws credentials: set AWS_ACCESS_KEY_ID and "
      "AWS_SECRET_ACCESS_KEY, or keys in the shared profile \"default\" ";
  const std::vector<Case> cases = {
      {"a session token with a line break",
       imds,
       {{"PUT " + base + "/latest/api/token", {200, "tok\r\nX-Evil: 1"}}},
       noKeys + "(instance metadata: malformed session token)"},
      {"a role name with an escape sequence",
       imds,
       {{"PUT " + base + "/latest/api/token", {200, "tok"}},
        {"GET " + base + rolePath, {200, "reader\x1b[2J"}}},
       noKeys + "(instance metadata: no usable instance role)"},
      {"a secret with a bell",
       imds,
       {{"PUT " + base + "/latest/api/token", {200, "tok"}},
        {"GET " + base + rolePath, {200, "reader"}},
        {"GET " + base + rolePath + "reader",
         {200, creds("Success", "secret\aRole", "token")}}},
       noKeys + "(instance metadata: the credentials hold a control "
                "character)"},
      {"a code with escape sequences",
       imds,
       {{"PUT " + base + "/latest/api/token", {200, "tok"}},
        {"GET " + base + rolePath, {200, "reader"}},
        {"GET " + base + rolePath + "reader",
         {200, creds("\x1b[31mExpired\r\n", "secretRole", "token")}}},
       noKeys + "(instance metadata: credentials not "
                "available (code \"?[31mExpired??\"))"},
      {"keys in the environment with a line break",
       {{"AWS_ACCESS_KEY_ID", "AKID"},
        {"AWS_SECRET_ACCESS_KEY", "secret"},
        {"AWS_SESSION_TOKEN", "token\nX-Evil: 1"}},
       {},
       "error: environment: the aws credentials hold a control character"},
      {"a shared file without end",
       {{"AWS_CONFIG_FILE", "/dev/zero"},
        {"AWS_EC2_METADATA_DISABLED", "true"}},
       {},
       "error: aws shared files: file /dev/zero is larger than 1048576 bytes"},
      {"a token file without end",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", base + "/c"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/dev/zero"}},
       {},
       "error: container credentials: file /dev/zero is larger than 16384 "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    http.routes = c.routes;
    EXPECT_EQ(render(ResolveCredentials(MapEnvironment(c.env), http)), c.want);
  }
}

TEST(CleanServerText, ControlsAndBadBytesBecomeQuestionMarksAndLongTextIsCut) {
  EXPECT_EQ(CleanServerText("plain text, é and 日本"),
            "plain text, é and 日本");
  EXPECT_EQ(CleanServerText("\x1b[2Ja\r\nb\tc\x7f"), "?[2Ja??b?c?");
  EXPECT_EQ(CleanServerText("C1 \xc2\x9b CSI, bad \xff\xc3 bytes"),
            "C1 ? CSI, bad ?? bytes");
  EXPECT_EQ(CleanServerText(std::string(600, 'x')),
            std::string(512, 'x') + "...");
  // Cut at a character boundary, never inside one.
  EXPECT_EQ(CleanServerText("ab\xc3\xa9", 3), "ab...");
}

TEST(RedactUrl, UserInfoNeverReachesAMessage) {
  EXPECT_EQ(RedactUrl("https://user:hunter2@ssm.example.com/x?y@z"),
            "https://****@ssm.example.com/x?y@z");
  EXPECT_EQ(RedactUrl("http://AKIDTOKEN@127.0.0.1:8080"),
            "http://****@127.0.0.1:8080");
  EXPECT_EQ(RedactUrl("https://ssm.example.com/a@b"),
            "https://ssm.example.com/a@b");
  auto [endpoint, err] = ResolveSsmEndpoint(
      MapEnvironment(
          {{"AWS_ENDPOINT_URL_SSM", "https://user:hunter2@ssm.example.com"}}),
      "us-east-1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().find("hunter2"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("\"https://****@ssm.example.com\""),
            std::string::npos)
      << err.message();
}

}  // namespace
}  // namespace bc::paramstore
