// Options from the Parameter Store, through the built program and the real
// client, against the fake endpoint on 127.0.0.1 (which checks every
// request's signature with AWS's own signer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/aws/tests/fake_ssm.h"
#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;
using paramstore::testing::FakeSsm;
using testing::RunTool;
using testing::ToolRun;

// One Redis record; its identifier is 0afb06133cc99d5c, in decimal
// 791232839227645276. Redis mode shows where the mode came from: the SQL
// modes print other digests.
const std::string kInput = "GET user:1234\0"s;

class ParameterStoreCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FakeSsm(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->Reset(); }

  // Runs the program against the fake endpoint with long-term keys. `env`
  // replaces entries of that environment; an empty value removes one.
  static ToolRun run(std::vector<std::string> args,
                     const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> entries;
    for (const std::string& entry : server_->ClientEnv()) {
      const size_t eq = entry.find('=');
      entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        entries.erase(name);
      } else {
        entries[name] = value;
      }
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : entries)
      list.push_back(name + "=" + value);
    return RunTool(std::move(args), kInput, list);
  }

  static FakeSsm* server_;
};

FakeSsm* ParameterStoreCli::server_ = nullptr;

// A temporary configuration file, removed with the object.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& json)
      : path_(std::filesystem::temp_directory_path() /
              ("bc-paramstore-cli-" + std::to_string(getpid()) + ".json")) {
    std::ofstream(path_) << json;
  }
  ~ConfigFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// /prec/ sets mode=redis, decimal, show-verb, show-digest and show-tags; each
// stronger source takes one of them back.
TEST_F(ParameterStoreCli, LosesToEveryOtherSource) {
  const ConfigFile file(R"({"show-digest": false})");
  const std::string prefix = "--parameter-store-prefix=/prec";
  const std::string fileArg = "--config-file=" + file.path();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"parameter store alone",
       {prefix},
       {},
       "791232839227645276\tget\tget user:?\t\n"},
      {"command line",
       {prefix, "--show-verb=false"},
       {},
       "791232839227645276\tget user:?\t\n"},
      {"environment",
       {prefix},
       {{"BC_DECIMAL", "false"}},
       "0afb06133cc99d5c\tget\tget user:?\t\n"},
      {"configuration file",
       {prefix, fileArg},
       {},
       "791232839227645276\tget\t\n"},
      {"all three",
       {prefix, "--show-verb=false", fileArg},
       {{"BC_DECIMAL", "false"}},
       "0afb06133cc99d5c\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(c.args, c.env);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// /a/ sets mode=redis and show-verb; /b/ sets mode=mysql, decimal and
// show-digest. The earlier path wins the mode; with mysql the output would
// differ.
TEST_F(ParameterStoreCli, EarlierPathWins) {
  const ToolRun r = run({"--parameter-store-prefix=/a,/b"});
  EXPECT_EQ(r.out, "791232839227645276\tget\tget user:?\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Both paths are read in order, /b/ over two pages.
  std::vector<std::string> requests;
  for (const auto& entry : nlohmann::json::parse(server_->Log())) {
    requests.push_back(entry["path"].get<std::string>() + " " +
                       entry["nextToken"].dump());
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"/a/ null", "/b/ null",
                                                "/b/ \"cGFnZTovYi86Mg==\""}));
}

// Every failure ends the program before it reads a record, with status 1
// and a message that names the cause and holds no secret.
TEST_F(ParameterStoreCli, FailuresEndWithStatusOne) {
  const std::string service =
      "operation error SSM: GetParametersByPath, http response error "
      "StatusCode: 400, api error ";
  struct Case {
    const char* name;
    std::string prefix;
    std::map<std::string, std::string> env;
    std::string want;  // standard error, the RequestID part cut
  };
  const std::vector<Case> cases = {
      {"wrong secret key",
       "/a",
       {{"AWS_SECRET_ACCESS_KEY", "notTheSecretK7MDENG/bPxRfiCYFAKEKEY0001"}},
       service +
           "InvalidSignatureException: The request signature we calculated "
           "does not match the signature you provided. Check your AWS Secret "
           "Access Key and signing method. Consult the service documentation "
           "for details.\n"},
      {"access denied",
       "/denied",
       {},
       service +
           "AccessDeniedException: User: arn:aws:iam::123456789012:user/fake "
           "is not authorized to perform: ssm:GetParametersByPath on "
           "resource: /denied/\n"},
      {"no region",
       "/a",
       {{"AWS_REGION", ""}},
       "no aws region: set AWS_REGION, or region in the shared profile "
       "\"default\"\n"},
      {"no credentials",
       "/a",
       {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}},
       "no aws credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, "
       "or keys in the shared profile \"default\" (instance metadata is "
       "disabled)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run({"--parameter-store-prefix=" + c.prefix}, c.env);
    std::string err = r.err;
    if (auto id = err.find(", RequestID: "); id != std::string::npos) {
      err.erase(id, err.find(',', id + 1) - id);
    }
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    for (const char* secret : {paramstore::testing::kSecret, "notTheSecret"}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
  }
}

// What a hostile or broken server can make of start-up: it ends, within its
// caps, with a message that holds nothing of the server's control bytes.
TEST_F(ParameterStoreCli, ServerAnswersAreBounded) {
  const std::string call = "operation error SSM: GetParametersByPath, ";
  struct Case {
    const char* name;
    std::string prefix;
    std::map<std::string, std::string> env;
    std::string wantErr;  // the RequestID part cut
    int status;
  };
  const std::vector<Case> cases = {
      {"fresh tokens without end",
       "/fresh-token",
       {},
       "parameter store path /fresh-token/: more than 1000 pages\n",
       1},
      {"two tokens in turn", "/alternate", {}, "", 0},
      {"a 6 MB answer",
       "/huge",
       {},
       call + "http request failed: the answer is larger than 4194304 bytes\n",
       1},
      {"escape sequences in an error",
       "/escape-error",
       {},
       call +
           "http response error StatusCode: 400, api error "
           "Validation?[5mException: ?[31mred?[0m??2026-01-01 forged log "
           "line?" +
           std::string(471, 'y') + "...\n",
       1},
      {"a token with a line break from the container endpoint",
       "/a",
       {{"AWS_ACCESS_KEY_ID", ""},
        {"AWS_SECRET_ACCESS_KEY", ""},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI",
         server_->url() + "/container/crlf"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN",
         paramstore::testing::kContainerToken}},
       "container endpoint: the credentials hold a control character\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Reset();
    const ToolRun r = run({"--parameter-store-prefix=" + c.prefix}, c.env);
    std::string err = r.err;
    if (auto id = err.find(", RequestID: "); id != std::string::npos) {
      err.erase(id, err.find(',', id + 1) - id);
    }
    EXPECT_EQ(err, c.wantErr);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
  // The alternating server was asked three times: x, y, then x again ends.
  server_->Reset();
  (void)run({"--parameter-store-prefix=/alternate"});
  EXPECT_EQ(nlohmann::json::parse(server_->Log()).size(), 3u);
}

// An unreachable endpoint fails at the connect timeout: with
// AWS_MAX_ATTEMPTS=1, one attempt.
TEST_F(ParameterStoreCli, OneAttemptWithAwsMaxAttempts) {
  const ToolRun r = run({"--parameter-store-prefix=/unavailable-2"},
                        {{"AWS_MAX_ATTEMPTS", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exceeded maximum number of attempts, 1, "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(nlohmann::json::parse(server_->Log()).size(), 1u);
}

// The source report names the Parameter Store parameter of each value.
TEST_F(ParameterStoreCli, ShowConfigNamesTheParameter) {
  const ToolRun r = run({"--parameter-store-prefix=/prec", "--show-config"},
                        {{"BC_DECIMAL", "false"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Parameter Store /prec/mode\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Parameter Store /prec/decimal: -decimal=\"true\": "
                       "weaker than environment BC_DECIMAL\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace bc::tool
