// The client against the fake endpoint, which checks every signature with
// AWS's own signer.
#include "config/aws/ssm_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/aws/aws_config.h"
#include "config/aws/tests/fake_ssm.h"

namespace bc::paramstore {
namespace {

using namespace std::chrono_literals;
using testing::FakeSsm;
using Env = std::map<std::string, std::string, std::less<>>;

// Flattens a result into one line so that a table can hold the expected outcome as a string. An
// error comes first, then a null value, then the list, as in "[/a/mode=redis /a/show-verb=true]
// next=-". A null entry prints as "-", and a missing name or value gets its own text, so these
// cases stay distinct.
std::string render(
    const Result<std::unique_ptr<GetParametersByPathOutput>>& result) {
  if (result.err) return "error: " + result.err.message();
  if (!result.value) return "no answer";
  std::string out = "[";
  for (const auto& p : result.value->Parameters) {
    // The string starts as "[", so a length above 1 means an entry is already there and a space is
    // due.
    if (out.size() > 1) out += " ";
    out += !p ? std::string("-")
              : p->Name.value_or("(no name)") + "=" +
                    p->Value.value_or("(no value)");
  }
  return out + "] next=" + result.value->NextToken.value_or("-");
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port in addr is still 0, which lets the kernel pick a free one. getsockname reads the
  // choice back, and closing the socket leaves the port without a listener.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  close(fd);
  return ntohs(addr.sin_port);
}

// The tests share one server process, started once for the suite, while GoogleTest makes a new
// fixture object for each test. The server's log and failure counters therefore need the reset in
// SetUp, but sleeps_ starts empty by itself.
class SsmClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FakeSsm(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->Reset(); }

  // The default environment of these tests: the fake endpoint, long-term
  // keys, and no way to reach instance metadata.
  static Env baseEnv() {
    // Reads server_, so it can be called only after SetUpTestSuite has run.
    return {{"AWS_ENDPOINT_URL_SSM", server_->url()},
            {"AWS_REGION", "us-east-1"},
            {"AWS_ACCESS_KEY_ID", testing::kKeyId},
            {"AWS_SECRET_ACCESS_KEY", testing::kSecret},
            {"AWS_EC2_METADATA_DISABLED", "true"}};
  }

  // A client of the environment, whose waits between attempts are recorded
  // instead of slept; the jitter always draws one half.
  std::unique_ptr<Client> client(const Env& env,
                                 std::chrono::milliseconds timeout = 20000ms) {
    auto [loaded, err] =
        LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
    // ASSERT macros need a function that returns void, so a failed load is recorded here and null
    // is returned. Callers stop on it with ASSERT_TRUE.
    EXPECT_FALSE(err) << err.message();
    if (err) return nullptr;
    // The hooks and the timeout are set on a copy, which leaves the loaded configuration as it
    // was.
    auto config = std::make_shared<AwsConfig>(*loaded);
    // The hook holds a pointer to the fixture, so a client must not be used after its test has
    // ended.
    config->retry.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d.count());
    };
    config->retry.random = [] { return 0.5; };
    config->attemptTimeout = timeout;
    return NewFromConfig(config);
  }

  // How many requests the server saw for the path.
  static int attempts(const std::string& path) {
    // Counts requests and not calls: a call that is tried three times adds three log entries. Each
    // comparison adds 0 or 1.
    int n = 0;
    for (const auto& entry : nlohmann::json::parse(server_->Log()))
      n += entry["path"] == path;
    return n;
  }

  static FakeSsm* server_;
  // Milliseconds, in the order the waits were asked for. A test that loops over cases has to clear
  // it if a case expects its own list.
  std::vector<int64_t> sleeps_;
};

FakeSsm* SsmClientTest::server_ = nullptr;

TEST_F(SsmClientTest, PagesFollowTheToken) {
  auto ssm = client(baseEnv());
  ASSERT_TRUE(ssm);
  GetParametersByPathInput input{"/app/", true, std::nullopt};
  std::vector<std::string> pages;
  // Three pages are expected. The bound of five ends the loop if the tokens never run out, and the
  // comparison of pages then fails.
  for (int i = 0; i < 5; ++i) {
    auto result = ssm->GetParametersByPath(input);
    pages.push_back(render(result));
    if (result.err || !result.value || !result.value->NextToken) break;
    input.NextToken = result.value->NextToken;
  }
  // Only direct children: /app/nested/mode is not listed.
  const std::vector<std::string> want = {
      "[/app/decimal=true /app/extra-fields=1] next=cGFnZTovYXBwLzoy",
      "[/app/mode=pgsql /app/show-digest=true] next=cGFnZTovYXBwLzo0",
      "[/app/show-verb=true] next=-",
  };
  EXPECT_EQ(pages, want);
  const auto log = nlohmann::json::parse(server_->Log());
  // An assertion, because the lines below index up to log[2].
  ASSERT_EQ(log.size(), 3u);
  // The first request carries no token, and the second must carry exactly the one that page one
  // returned.
  EXPECT_TRUE(log[0]["nextToken"].is_null());
  EXPECT_EQ(log[1]["nextToken"], "cGFnZTovYXBwLzoy");
  EXPECT_EQ(log[2]["region"], "us-east-1");
}

// One page of a path under various credentials and answers; every error
// names the operation, the status, the service's code and message, and
// never a secret.
TEST_F(SsmClientTest, AnswersAndServiceErrors) {
  Env session = baseEnv();
  session["AWS_ACCESS_KEY_ID"] = testing::kSessionKeyId;
  session["AWS_SECRET_ACCESS_KEY"] = testing::kSessionSecret;
  session["AWS_SESSION_TOKEN"] = testing::kSessionToken;
  // The key ID stays valid, so the server knows the key and the mismatch lies in the signature
  // alone.
  Env wrongSecret = baseEnv();
  wrongSecret["AWS_SECRET_ACCESS_KEY"] =
      "notTheSecretK7MDENG/bPxRfiCYFAKEKEY0001";
  // Copied from the session keys, so the token is the only thing wrong and the server's answer
  // differs from the one for a bad secret.
  Env wrongToken = session;
  wrongToken["AWS_SESSION_TOKEN"] = "IQoJb3JpZ2luFAKE//stale+token/0002==";
  Env otherRegion = baseEnv();
  otherRegion["AWS_REGION"] = "eu-west-3";
  Env trailingSlash = baseEnv();
  // With the slash the endpoint already has a path. The row that uses it expects the same answer
  // as without.
  trailingSlash["AWS_ENDPOINT_URL_SSM"] = server_->url() + "/";

  const std::string prefix =
      "error: operation error SSM: GetParametersByPath, http response "
      "error StatusCode: ";
  struct Case {
    const char* name;
    Env env;
    std::string path;
    // Sent as the page token; an empty one asks for the first page.
    std::optional<std::string> token;
    std::string want;  // the RequestID part is cut from errors
  };
  const std::vector<Case> cases = {
      {"long-term keys",
       baseEnv(),
       "/a/",
       {},
       "[/a/mode=redis /a/show-verb=true] next=-"},
      {"session keys sign the token too",
       session,
       "/a/",
       {},
       "[/a/mode=redis /a/show-verb=true] next=-"},
      {"another region",
       otherRegion,
       "/b/",
       {},
       "[/b/decimal=true /b/mode=mysql] next=cGFnZTovYi86Mg=="},
      {"endpoint with a path",
       trailingSlash,
       "/a/",
       {},
       "[/a/mode=redis /a/show-verb=true] next=-"},
      {"the root path", baseEnv(), "/", {}, "[/root-level=1] next=-"},
      {"missing entries, names and values",
       baseEnv(),
       "/sparse/",
       {},
       "[- (no name)=nameless /sparse/mode=(no value) /sparse/decimal=true] "
       "next=-"},
      {"a repeated token is passed on as given", baseEnv(), "/repeat/", "again",
       "[/repeat/decimal=true] next=again"},
      {"an empty answer is no answer", baseEnv(), "/empty/", {}, "no answer"},
      {"wrong secret key",
       wrongSecret,
       "/a/",
       {},
       prefix + "400, api error InvalidSignatureException: The request "
                "signature we calculated "
                "does not match the signature you provided. Check your AWS "
                "Secret Access Key "
                "and signing method. Consult the service documentation for "
                "details."},
      {"stale session token",
       wrongToken,
       "/a/",
       {},
       prefix + "400, api error UnrecognizedClientException: The security "
                "token included in "
                "the request is invalid."},
      {"access denied",
       baseEnv(),
       "/denied/",
       {},
       prefix + "400, api error AccessDeniedException: User: "
                "arn:aws:iam::123456789012:user/fake "
                "is not authorized to perform: ssm:GetParametersByPath on "
                "resource: /denied/"},
      {"a service that echoes credentials",
       session,
       "/echo-secret/",
       {},
       prefix + "400, api error ValidationException: bad request from " +
           testing::kSessionKeyId + " with secret **** and token ****"},
      {"an answer beyond the size cap",
       baseEnv(),
       "/huge/",
       {},
       "error: operation error SSM: GetParametersByPath, http request failed: "
       "the answer is larger than 4194304 bytes"},
      {"an error beyond the size cap",
       baseEnv(),
       "/huge-error/",
       {},
       "error: operation error SSM: GetParametersByPath, http request failed: "
       "the answer is larger than 4194304 bytes"},
      {"escape sequences and a long message",
       baseEnv(),
       "/escape-error/",
       {},
       prefix + "400, api error Validation?[5mException: " +
           [] {
             // The expected message is 512 characters and then "...". The text is 41 characters
             // long, so 471 of "y" follow; taking the count from text.size() keeps the sum right
             // if the text is edited.
             std::string text = "?[31mred?[0m??2026-01-01 forged log line?";
             return text + std::string(512 - text.size(), 'y') + "...";
           }()},
      {"an answer that is not JSON",
       baseEnv(),
       "/garbled/",
       {},
       "error: operation error SSM: GetParametersByPath, deserialization "
       "failed: the answer is "
       "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows ask for "/a/". Without the reset, the second of them would count two requests
    // where one is expected.
    server_->Reset();
    auto ssm = client(c.env);
    ASSERT_TRUE(ssm);
    std::string got = render(ssm->GetParametersByPath({c.path, true, c.token}));
    // The request ID is fresh on every call.
    if (auto id = got.find(", RequestID: "); id != std::string::npos) {
      // The search starts one past the comma at id and so finds the next comma: "400, RequestID:
      // 12ab, api error X" becomes "400, api error X". With no later comma the rest of the string
      // goes.
      got.erase(id, got.find(',', id + 1) - id);
    }
    EXPECT_EQ(got, c.want);
    // The last two entries are fragments of the wrong secret and the stale token, so even a
    // partial leak is found. The session key ID is not listed, as the row that echoes credentials
    // expects to see it.
    for (const char* secret :
         {testing::kSecret, testing::kSessionSecret, testing::kSessionToken,
          "notTheSecret", "stale+token"}) {
      EXPECT_EQ(got.find(secret), std::string::npos) << secret;
    }
    // None of these is worth a second try.
    EXPECT_EQ(attempts(c.path), 1);
    // Not cleared between rows, so a wait in one row also fails the rows after it.
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(SsmClientTest, RetriesThrottlingServerErrorsAndBrokenExchanges) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;  // the RequestID part is cut from errors
    int attempts;
    std::vector<int64_t> sleeps;  // half of 2 s, then half of 4 s
  };
  // Three attempts are the limit here. A path that fails twice succeeds on the third, after waits
  // of 1000 and 2000 ms. A path that would fail five times gives the error after the third, again
  // with two waits, because none follows the last attempt.
  const std::vector<Case> cases = {
      {"throttled twice",
       "/throttle-2/",
       "[/throttle-2/mode=mysql] next=-",
       3,
       {1000, 2000}},
      {"two 500s",
       "/unavailable-2/",
       "[/unavailable-2/mode=mysql] next=-",
       3,
       {1000, 2000}},
      {"connection closed once",
       "/drop-1/",
       "[/drop-1/mode=mysql] next=-",
       2,
       {1000}},
      {"throttled beyond the attempts",
       "/throttle-5/",
       "error: operation error SSM: GetParametersByPath, exceeded maximum "
       "number of attempts, "
       "3, http response error StatusCode: 400, api error ThrottlingException: "
       "Rate exceeded",
       3,
       {1000, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also restarts the server's failure counters, so a row begins with its full number of
    // failures whatever ran before it.
    server_->Reset();
    // Each row expects only its own waits, and the fixture object is the same for the whole loop.
    sleeps_.clear();
    auto ssm = client(baseEnv());
    ASSERT_TRUE(ssm);
    std::string got =
        render(ssm->GetParametersByPath({c.path, true, std::nullopt}));
    if (auto id = got.find(", RequestID: "); id != std::string::npos) {
      got.erase(id, got.find(',', id + 1) - id);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(attempts(c.path), c.attempts);
    EXPECT_EQ(sleeps_, c.sleeps);
  }
}

// AWS_MAX_ATTEMPTS, else max_attempts of the profile, else 3.
TEST_F(SsmClientTest, AttemptsFollowAwsMaxAttempts) {
  char pattern[] = "/tmp/ssm_attemptsXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const auto profile = [&](const std::string& text) {
    // The file is named after the length of its text. The two profiles below are 27 and 25
    // characters long and become config27 and config25; two texts of equal length would share one
    // file, and the later would replace the earlier.
    const std::string path = dir + "/config" + std::to_string(text.size());
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  };
  struct Case {
    const char* name;
    Env extra;
    std::string path;
    int attempts;
    bool ok;
  };
  // Both profile files are written while this table is built, before any row runs.
  // "/unavailable-2/" needs a third attempt to succeed, so limits of 1 and 2 fail and 3 passes;
  // "/throttle-4/" needs the fifth.
  const std::vector<Case> cases = {
      {"one attempt", {{"AWS_MAX_ATTEMPTS", "1"}}, "/unavailable-2/", 1, false},
      {"five attempts", {{"AWS_MAX_ATTEMPTS", "5"}}, "/throttle-4/", 5, true},
      {"the profile's max_attempts",
       {{"AWS_CONFIG_FILE", profile("[default]\nmax_attempts = 2\n")}},
       "/unavailable-2/",
       2,
       false},
      {"the environment over the profile",
       {{"AWS_CONFIG_FILE", profile("[default]\nmax_attempts=1\n")},
        {"AWS_MAX_ATTEMPTS", "3"}},
       "/unavailable-2/",
       3,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Reset();
    Env env = baseEnv();
    // Assignment adds a name or replaces the base value, so a row lists only what it changes.
    for (const auto& [name, value] : c.extra) env[name] = value;
    auto ssm = client(env);
    ASSERT_TRUE(ssm);
    const auto result = ssm->GetParametersByPath({c.path, true, std::nullopt});
    EXPECT_EQ(!result.err, c.ok) << result.err.message();
    if (!c.ok) {
      // The number in the message is the configured limit, which shows that the setting took
      // effect and that the call did not end for another reason.
      EXPECT_NE(
          result.err.message().find("exceeded maximum number of attempts, " +
                                    std::to_string(c.attempts) + ", "),
          std::string::npos)
          << result.err.message();
    }
    EXPECT_EQ(attempts(c.path), c.attempts);
  }
  // 0 and 101 lie just outside the range; the others are negative or not whole numbers. The error
  // comes from loading the configuration, before a client exists.
  for (const char* bad : {"0", "x", "101", "-1", "2.5"}) {
    SCOPED_TRACE(bad);
    Env env = baseEnv();
    env["AWS_MAX_ATTEMPTS"] = bad;
    auto [config, err] =
        LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
    EXPECT_EQ(err.message(), "invalid AWS_MAX_ATTEMPTS \"" + std::string(bad) +
                                 "\": want a whole number from 1 to 100");
  }
  std::filesystem::remove_all(dir);
}

// A listener on 127.0.0.1 that never accepts, its queue already full: a new
// connection gets no answer at all, as from an unreachable host.
class Blackhole {
 public:
  Blackhole() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), size);
    // A backlog of 0 asks for the shortest queue, but a kernel may still hold a connection. The
    // three fillers are there to take up that room.
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    for (int& filler : fillers_) {
      // Non-blocking, since connect would otherwise hang here on a filler that gets no answer.
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&addr), size);
    }
    // Gives the fillers 100 ms to settle in the queue, so that it is full before a test connects.
    usleep(100000);
  }
  ~Blackhole() {
    // The fillers keep their places until now, so the object has to outlive the request made
    // against it.
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

// The connect timeout, not the 20 s of a whole exchange, ends each attempt
// at an endpoint that does not answer.
TEST_F(SsmClientTest, AnUnreachableEndpointFailsAtTheConnectTimeout) {
  const Blackhole hole;
  Env env = baseEnv();
  env["AWS_ENDPOINT_URL_SSM"] =
      "http://127.0.0.1:" + std::to_string(hole.port());
  // One attempt keeps the test to a single timeout. The client below is made directly from the
  // loaded configuration, so its timeouts and waits are real.
  env["AWS_MAX_ATTEMPTS"] = "1";
  auto [config, err] =
      LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(config->connectTimeout, 2000ms);
  auto ssm = NewFromConfig(config);
  const auto result = ssm->GetParametersByPath({"/a/", true, std::nullopt});
  ASSERT_TRUE(result.err);
  // libcurl reports the time the attempt took, which a loaded machine can
  // stretch past 2000 ms; what matters is that the connect timeout, well
  // short of the 20 s of an exchange, ended it.
  const std::string& message = result.err.message();
  const size_t after = message.find(" after ");
  // Must stop the test if the text is absent, because the position is used as an offset into the
  // message on the next step.
  ASSERT_NE(after, std::string::npos) << message;
  long waited = 0;
  // " after 2003 ms" gives 2003. A result other than 1 means that no number followed the word.
  ASSERT_EQ(std::sscanf(message.c_str() + after, " after %ld ms", &waited), 1)
      << message;
  EXPECT_GE(waited, 2000) << message;
  // Half of the 20 s allowed for an exchange: wide enough for a slow machine, yet low enough to
  // tell the two timeouts apart.
  EXPECT_LT(waited, 10000) << message;
  EXPECT_NE(
      result.err.message().find("exceeded maximum number of attempts, 1, "),
      std::string::npos);
}

TEST_F(SsmClientTest, TransportFailures) {
  Env refused = baseEnv();
  refused["AWS_ENDPOINT_URL_SSM"] =
      "http://127.0.0.1:" + std::to_string(closedPort());
  auto ssm = client(refused);
  ASSERT_TRUE(ssm);
  auto result = ssm->GetParametersByPath({"/a/", true, std::nullopt});
  ASSERT_TRUE(result.err);
  // The compared text ends just before the port number, which changes from run to run.
  EXPECT_TRUE(result.err.message().starts_with(
      "operation error SSM: GetParametersByPath, exceeded maximum number of "
      "attempts, 3, "
      "http request failed: Failed to connect to 127.0.0.1 port "))
      << result.err.message();
  // A refused connection is retried on the same schedule as throttling: three attempts with two
  // waits between them.
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{1000, 2000}));

  sleeps_.clear();
  // The limit applies to one attempt, so three timeouts take about 0.9 s in all. At the default 20
  // s they would take a minute.
  ssm = client(baseEnv(), 300ms);
  ASSERT_TRUE(ssm);
  result = ssm->GetParametersByPath({"/slow/", true, std::nullopt});
  ASSERT_TRUE(result.err);
  EXPECT_NE(result.err.message().find(
                "http request failed: Operation timed out after "),
            std::string::npos)
      << result.err.message();
  // The server logged three requests, so the connection worked each time and it was the answer
  // that ran late.
  EXPECT_EQ(attempts("/slow/"), 3);
}

// Credentials from the two endpoints of the default chain, over real HTTP,
// then used to sign.
TEST_F(SsmClientTest, CredentialsFromContainerAndInstanceMetadata) {
  struct Case {
    const char* name;
    Env env;
  };
  // Neither row has access keys, so the chain has to go on to an endpoint. The base environment
  // would defeat this, as it holds keys and turns instance metadata off.
  const std::vector<Case> cases = {
      {"container endpoint",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
         server_->url() + "/container/credentials"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", testing::kContainerToken}}},
      {"instance metadata",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", server_->url()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Reset();
    Env env = c.env;
    env["AWS_ENDPOINT_URL_SSM"] = server_->url();
    env["AWS_REGION"] = "us-east-1";
    auto [config, err] =
        LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
    ASSERT_FALSE(err) << err.message();
    // This key ID appears in neither environment, so it can only have come from the server.
    EXPECT_EQ(config->credentials.AccessKeyId, testing::kSessionKeyId);
    auto ssm = NewFromConfig(config);
    ASSERT_TRUE(ssm);
    EXPECT_EQ(render(ssm->GetParametersByPath({"/a/", true, std::nullopt})),
              "[/a/mode=redis /a/show-verb=true] next=-");
    // The token must travel with the signed request as well; temporary keys are not accepted
    // without it.
    EXPECT_EQ(nlohmann::json::parse(server_->Log())[0]["token"],
              testing::kSessionToken);
  }
}

// A container endpoint can neither smuggle a header into the signed request
// nor make start-up take all memory.
TEST_F(SsmClientTest, ContainerAnswersAreCheckedAndCapped) {
  // Both rows send the right authorization token, so what fails is the check of the answer and not
  // the access to it.
  const struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"/container/crlf",
       "container endpoint: the credentials hold a control character"},
      {"/container/huge",
       "container credentials: the answer is larger than 16384 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Env env = {
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", server_->url() + c.path},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", testing::kContainerToken},
        {"AWS_ENDPOINT_URL_SSM", server_->url()},
        {"AWS_REGION", "us-east-1"}};
    // Credentials are fetched while the configuration loads, so a bad answer shows up here and no
    // client is made.
    auto [config, err] =
        LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
    EXPECT_EQ(err.message(), c.want);
  }
}

// Real endpoints are https, and their certificates are checked: one that no
// trusted authority signed is refused at once, unless AWS_CA_BUNDLE names it.
TEST(SsmClientTls, CertificatesAreVerified) {
  // The suite's shared server speaks plain http, so this test starts its own. It is declared first
  // and so outlives the clients below.
  FakeSsm server(/*tls=*/true);
  struct Case {
    const char* name;
    std::string caBundle;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"system authorities only", "",
       "error: operation error SSM: GetParametersByPath, https request failed: "
       "SSL certificate "
       "problem: self-signed certificate"},
      {"AWS_CA_BUNDLE", server.certificate(),
       "[/a/mode=redis /a/show-verb=true] next=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = {{"AWS_ENDPOINT_URL_SSM", server.url()},
               {"AWS_REGION", "us-east-1"},
               {"AWS_ACCESS_KEY_ID", testing::kKeyId},
               {"AWS_SECRET_ACCESS_KEY", testing::kSecret},
               {"AWS_EC2_METADATA_DISABLED", "true"}};
    // With no bundle the variable is left out altogether, not set to an empty string.
    if (!c.caBundle.empty()) env["AWS_CA_BUNDLE"] = c.caBundle;
    auto [loaded, err] =
        LoadDefaultConfig(LoadOptions{MapEnvironment(env), nullptr});
    ASSERT_FALSE(err) << err.message();
    auto config = std::make_shared<AwsConfig>(*loaded);
    int sleeps = 0;
    // Counts waits without sleeping. The counter is captured by reference, which holds because the
    // client is used only within this pass of the loop.
    config->retry.sleep = [&sleeps](std::chrono::milliseconds) { ++sleeps; };
    auto ssm = NewFromConfig(config);
    ASSERT_TRUE(ssm);
    EXPECT_EQ(render(ssm->GetParametersByPath({"/a/", true, std::nullopt})),
              c.want);
    // Zero in both rows: the accepted certificate needs no retry, and the refused one gets none,
    // since a second attempt would meet the same certificate.
    EXPECT_EQ(sleeps, 0);
  }
}

TEST(NewFromConfig, NoConfigNoClient) {
  // A null configuration gives a null client and no crash, so callers can test the pointer.
  EXPECT_EQ(NewFromConfig(nullptr), nullptr);
}

}  // namespace
}  // namespace bc::paramstore
