// Parse and its sources: the argument list, the environment, configuration
// files, bundles and the Parameter Store, with their precedence, and the
// built-in switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/aws/ssm_client.h"
#include "config/config.h"

namespace bc::config {
namespace {

namespace ps = paramstore;

// A Parameter Store that serves pages by path and token and records every
// request.
class FakeClient final : public ps::Client {
 public:
  // The parameters are optional so that a page can hold null entries. Both an absent next token
  // and an empty one end a path.
  struct Page {
    std::vector<std::optional<ps::Parameter>> parameters;
    std::optional<std::string> next;
  };
  // (path, token or "") -> page
  std::map<std::pair<std::string, std::string>, Page> pages;
  std::optional<std::string> failOnPath;  // this path's call fails
  std::optional<std::string> silentPath;  // no page and no error
  std::vector<std::string> requests;      // "path token"

  Result<std::unique_ptr<ps::GetParametersByPathOutput>> GetParametersByPath(
      const ps::GetParametersByPathInput& input) override {
    // Checking this in the fake covers each test that sends a request through it.
    EXPECT_TRUE(input.WithDecryption);
    // A first request carries no token and is recorded with nothing after the space, as in "/a/ ".
    const std::string token = input.NextToken.value_or("");
    requests.push_back(input.Path + " " + token);
    // An unset optional never equals a string, so no path fails unless a test names one.
    if (failOnPath == input.Path) {
      return {nullptr,
              Error("operation error SSM: GetParametersByPath, denied")};
    }
    if (silentPath == input.Path) return {nullptr, Error()};
    auto out = std::make_unique<ps::GetParametersByPathOutput>();
    const auto it = pages.find({input.Path, token});
    // A path without a prepared page answers with an empty output and no token. That is an
    // ordinary end of the path, not a failure.
    if (it != pages.end()) {
      out->Parameters = it->second.parameters;
      out->NextToken = it->second.next;
    }
    return {std::move(out), Error()};
  }
};

ps::Parameter param(std::string name, std::string value) {
  return ps::Parameter{std::move(name), std::move(value)};
}

// The paths "/a" and "/b/" are both requested with one closing slash. Of the first page, the null
// entry, the nameless one and "/a/", which has nothing left after the path, yield no setting; a
// name outside the path keeps its full text. The values a2 and b1 come after a1 and lose, and a
// parameter without a value becomes an empty text.
TEST(ReadParameterStore, PagesPathsAndFirstValueWins) {
  FakeClient client;
  client.pages[{"/a/", ""}] = {
      {param("/a/mode", "a1"), std::nullopt,
       ps::Parameter{std::nullopt, std::string("x")}, param("/a/", "too short"),
       param("/elsewhere/n", "7")},
      "t1"};
  client.pages[{"/a/", "t1"}] = {
      {param("/a/mode", "a2"), param("/a/debug", "1"),
       ps::Parameter{std::string("/a/empty"), std::nullopt}},
      ""};
  client.pages[{"/b/", ""}] = {{param("/b/mode", "b1"), param("/b/level", "3")},
                               std::nullopt};
  auto [values, err] = readParameterStore(client, "/a,/b/");
  ASSERT_FALSE(err) << err.message();
  const Settings want = {{"/elsewhere/n", "7"},
                         {"debug", "1"},
                         {"empty", ""},
                         {"level", "3"},
                         {"mode", "a1"}};
  EXPECT_EQ(values, want);
  EXPECT_EQ(client.requests,
            (std::vector<std::string>{"/a/ ", "/a/ t1", "/b/ "}));
}

// The request with t1 is answered with t1 again, which would go round in circles. Paging ends
// there without an error, and the parameters of both pages are kept.
TEST(ReadParameterStore, EndsPagingOnARepeatedToken) {
  FakeClient client;
  client.pages[{"/a/", ""}] = {{param("/a/x", "1")}, "t1"};
  client.pages[{"/a/", "t1"}] = {{param("/a/y", "2")}, "t1"};
  auto [values, err] = readParameterStore(client, "/a");
  ASSERT_FALSE(err);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(client.requests, (std::vector<std::string>{"/a/ ", "/a/ t1"}));
}

// The text "/a," splits into "/a" and an empty piece, and the empty piece is requested as "/". A
// prefix that is empty as a whole makes no request at all.
TEST(ReadParameterStore, EmptyPiecesReadTheRoot) {
  FakeClient client;
  client.pages[{"/", ""}] = {{param("/mode", "root")}, std::nullopt};
  auto [values, err] = readParameterStore(client, "/a,");
  ASSERT_FALSE(err);
  EXPECT_EQ(values, (Settings{{"mode", "root"}}));
  EXPECT_EQ(client.requests, (std::vector<std::string>{"/a/ ", "/ "}));

  FakeClient none;
  auto [empty, noErr] = readParameterStore(none, "");
  EXPECT_FALSE(noErr);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(none.requests.empty());
}

// The settings read before the failure come back together with the error, and the caller decides
// what to do with them. The two requests show that /c is not tried after /b has failed.
TEST(ReadParameterStore, FailuresKeepWhatWasRead) {
  FakeClient client;
  client.pages[{"/a/", ""}] = {{param("/a/x", "1")}, std::nullopt};
  client.failOnPath = "/b/";
  auto [values, err] = readParameterStore(client, "/a,/b,/c");
  EXPECT_EQ(err.message(), "operation error SSM: GetParametersByPath, denied");
  EXPECT_EQ(values, (Settings{{"x", "1"}}));
  EXPECT_EQ(client.requests.size(), 2u);

  FakeClient silent;
  silent.silentPath = "/a/";
  // A call that gives neither an output nor an error is turned into an error of its own, not taken
  // for an empty page.
  EXPECT_EQ(readParameterStore(silent, "/a").err.message(), "unexpected EOF");
}

// The prefix is matched with its case and with the underscore after it, so app_MODE and APPX_MODE
// drop out. The rest of the name is lower-cased, beyond ASCII too, and '_' becomes '-', which
// makes the two digest lengths one option. The value starts after the first '=', so EXPR gives
// "a=b", and an entry without '=' is dropped.
TEST(Normalize, PrefixCaseAndNames) {
  const std::vector<std::string> entries = {
      "APP_MAX_DIGEST_LENGTH=100",
      "app_MODE=ignored",
      "APPX_MODE=ignored",
      "APP_max_digest_length=200",  // a later entry wins
      "APP_EXPR=a=b",
      "APP_NOVALUE",
      "APP_CAF\xC3\x89=1",
      "APP_=empty name",
  };
  const Settings want = {{"", "empty name"},
                         {"caf\xC3\xA9", "1"},
                         {"expr", "a=b"},
                         {"max-digest-length", "200"}};
  EXPECT_EQ(Normalize("APP", entries), want);
  // An empty prefix still needs the underscore: _MODE is taken and MODE is not.
  EXPECT_EQ(Normalize("", {"_MODE=redis", "MODE=x"}),
            (Settings{{"mode", "redis"}}));
}

// A program with a few options of its own, its sources under test control.
class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/config_parse_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the path is returned. Binary mode and a counted string let a test write NUL bytes.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  // The configuration and its hooks hold addresses of these members, so a Program must stay where
  // it was built. It lives on the heap, and only the pointer to it moves.
  struct Program {
    Config config;
    StringChoose mode = NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
    bool showDigest = false;
    int64_t n = 7;
    std::string text;
    StringSlice list{"x"};
    std::vector<std::string> env;
    std::string output;
    std::vector<int> exits;
    std::shared_ptr<FakeClient> client;  // served by the factory when set
    int clientsMade = 0;
  };

  std::unique_ptr<Program> program(std::vector<std::string> env = {},
                                   std::string configFile = "") {
    auto p = std::make_unique<Program>();
    Program& r = *p;
    r.env = std::move(env);
    r.config.Name = "prog";
    r.config.Version = Version{"1.2.3"};
    r.config.BuildVersion = "# Built now";
    r.config.EnvPrefix = "PROG";
    // No test creates default.conf, so a program without a file of its own runs with a default
    // file that does not exist, which is no error.
    r.config.ConfigFile =
        configFile.empty() ? dir_ + "/default.conf" : std::move(configFile);
    // The hooks refer to the heap object and not to the local pointer, so they stay valid after
    // the return.
    r.config.environForTesting = [&r] { return r.env; };
    r.config.outputForTesting = &r.output;
    // The status is recorded and the process goes on, so Parse returns to the test even after a
    // switch that would end a real program.
    r.config.exitForTesting = [&r](int status) { r.exits.push_back(status); };
    r.config.ssmClientFactoryForTesting =
        [&r]() -> Result<std::unique_ptr<ps::Client>> {
      // Counted before the check, so attempts that yield no client are included.
      ++r.clientsMade;
      // Neither a client nor an error: Parse has to turn this into a message itself.
      if (!r.client) return {nullptr, Error()};
      // Each client forwards to the shared fake, so the test can look at it.
      struct Forward final : ps::Client {
        std::shared_ptr<FakeClient> to;
        Result<std::unique_ptr<ps::GetParametersByPathOutput>>
        GetParametersByPath(
            const ps::GetParametersByPathInput& input) override {
          return to->GetParametersByPath(input);
        }
      };
      auto forward = std::make_unique<Forward>();
      forward->to = r.client;
      return {std::move(forward), Error()};
    };
    r.config.Init();
    r.config.Add(&r.mode, "mode", "Digest mode");
    r.config.Add(&r.showDigest, "show-digest", "Show the digest");
    r.config.Add(&r.n, "n", "A number");
    r.config.Add(&r.text, "text", "Some text");
    r.config.Add(&r.list, "list", "A list");
    // A setting without '=' such as show-digest switches a boolean on. The bundle "bad" joins a
    // word that the option refuses, because its case differs, with a number that is accepted, so a
    // test can tell whether one failure stops the rest.
    r.config.AddBundle("profile", "A group of settings",
                       {{"fast", {"mode=mysql", "show-digest"}},
                        {"slow", {"mode=pgsql", "n=1"}},
                        {"bad", {"mode=MySQL", "n=2"}}});
    return p;
  }

  std::string dir_;
};

// An explicit empty list is passed because Parse without arguments reads the process's own command
// line. Defaults have no entry in sources(), and without a prefix the client factory is not
// called.
TEST_F(ParseTest, NoSourcesKeepEveryDefault) {
  auto p = program();
  ASSERT_FALSE(p->config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(p->mode.String(), "mssql");
  EXPECT_FALSE(p->showDigest);
  EXPECT_EQ(p->n, 7);
  EXPECT_TRUE(p->config.sources().empty());
  EXPECT_TRUE(p->output.empty());
  EXPECT_TRUE(p->exits.empty());
  EXPECT_EQ(p->clientsMade, 0);
}

// Each row takes away the strongest source that is left, and neighbouring sources give different
// modes, so a wrong winner shows. The word redis appears for the arguments and for the second
// file, but the source word tells these apart.
TEST_F(ParseTest, PrecedenceArgsOverEnvironmentOverFirstFileOverSecond) {
  struct Case {
    bool args, env, file1, file2;
    const char* want;
    const char* wantSource;
  };
  const Case cases[] = {
      {true, true, true, true, "redis", "args"},
      {false, true, true, true, "mysql", "environ"},
      {false, false, true, true, "pgsql", "cfgfile"},
      {false, false, false, true, "redis", "cfgfile"},
      {false, false, false, false, "mssql", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want) + " " + c.wantSource);
    const std::string f1 =
        file("1.conf", c.file1 ? R"({"mode": "pgsql"})" : "{}");
    const std::string f2 =
        file("2.conf", c.file2 ? R"({"mode": "redis"})" : "{}");
    std::vector<std::string> env;
    if (c.env) env.push_back("PROG_MODE=mysql");
    auto p = program(env, f1 + "," + f2);
    std::vector<std::string> args;
    if (c.args) args.push_back("-mode=redis");
    ASSERT_FALSE(p->config.Parse(args));
    EXPECT_EQ(p->mode.String(), c.want);
    const auto& sources = p->config.sources();
    const auto it = sources.find("mode");
    // An option left at its default is absent from the map, which the last row expects as an empty
    // word.
    EXPECT_EQ(it == sources.end() ? "" : it->second, c.wantSource);
  }
}

TEST_F(ParseTest, ProcessArgumentsUseTheCmdlineSourceWord) {
  auto p = program();
  // The list starts with the first real argument; there is no program name in front.
  p->config.commandLineForTesting = std::vector<std::string>{"-n", "3", "rest"};
  ASSERT_FALSE(p->config.Parse());
  EXPECT_EQ(p->n, 3);
  EXPECT_EQ(p->config.sources().at("n"), "cmdline");
  EXPECT_EQ(p->config.Args(), std::vector<std::string>{"rest"});
  EXPECT_EQ(p->config.NArg(), 1u);
}

// A bundle's settings carry the source word of whatever selected the bundle, and they yield to
// that source's own settings. With profile=slow and mode=redis in one file, mode is redis while
// n=1 still comes from the bundle.
TEST_F(ParseTest, BundlesApplyJustBelowTheSourceThatSelectsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* fileJson;
    const char* wantMode;
    bool wantDigest;
    int64_t wantN;
    const char* wantModeSource;
  };
  // In the row where the environment's bundle beats the file, n is 5 because "fast" does not set n
  // and the file's value stays free to apply. In the last row the environment's choice of "fast"
  // has no effect at all; otherwise the digest switch would be on.
  const Case cases[] = {
      {"in the arguments",
       {"-profile=fast"},
       {},
       "{}",
       "mysql",
       true,
       7,
       "args"},
      {"arguments beat their bundle",
       {"-profile=fast", "-mode=redis"},
       {},
       "{}",
       "redis",
       true,
       7,
       "args"},
      {"in the environment",
       {},
       {"PROG_PROFILE=fast", "PROG_MODE=redis"},
       "{}",
       "redis",
       true,
       7,
       "environ"},
      {"environment bundle beats files",
       {},
       {"PROG_PROFILE=fast"},
       R"({"mode": "pgsql", "n": 5})",
       "mysql",
       true,
       5,
       "environ"},
      {"in a file",
       {},
       {},
       R"({"profile": "fast"})",
       "mysql",
       true,
       7,
       "cfgfile"},
      {"file members beat the file's bundle",
       {},
       {},
       R"({"profile": "slow", "mode": "redis"})",
       "redis",
       false,
       1,
       "cfgfile"},
      {"counted only where first selected",
       {"-profile=slow"},
       {"PROG_PROFILE=fast"},
       "{}",
       "pgsql",
       false,
       1,
       "args"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = program(c.env, file("bundle.conf", c.fileJson));
    ASSERT_FALSE(p->config.Parse(c.args));
    EXPECT_EQ(p->mode.String(), c.wantMode);
    EXPECT_EQ(p->showDigest, c.wantDigest);
    EXPECT_EQ(p->n, c.wantN);
    EXPECT_EQ(p->config.sources().at("mode"), c.wantModeSource);
  }
}

// An error inside a bundle is returned even when the environment selected it. A plain value
// rejected in the environment is dropped instead, as the next test shows.
TEST_F(ParseTest, BundleSettingsThatFailAreReported) {
  auto p = program();
  EXPECT_EQ(p->config.Parse({"-profile=bad"}).message(), "value not allowed");
  EXPECT_EQ(p->n, 2);  // the other settings are applied
  auto q = program({"PROG_PROFILE=bad"});
  EXPECT_EQ(q->config.Parse(std::vector<std::string>{}).message(),
            "value not allowed");
}

// A rejected value must not claim its option. In the second program the weaker file can therefore
// still set n to 3, and the file is named as the source.
TEST_F(ParseTest, EnvironmentValuesThatFailAreDroppedAndLeaveTheOptionOpen) {
  auto p = program({"PROG_N=abc", "PROG_NOSUCH=1", "PROG_TEXT=env"});
  ASSERT_FALSE(p->config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(p->n, 7);  // the failed set left nothing behind
  EXPECT_EQ(p->text, "env");

  auto q = program({"PROG_N=abc"}, file("n.conf", R"({"n": 3})"));
  ASSERT_FALSE(q->config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(q->n, 3);
  EXPECT_EQ(q->config.sources().at("n"), "cfgfile");
}

// The broken file would fail as well, but the argument error is the one returned. The environment
// prefix is checked earlier still, and within Parse, since the test changes it after Init.
TEST_F(ParseTest, ArgumentErrorsComeFirst) {
  auto p = program({}, file("broken.conf", "not json"));
  EXPECT_EQ(p->config.Parse({"-nosuch"}).message(),
            "flag provided but not defined: -nosuch");
  auto q = program();
  q->config.EnvPrefix = "X=Y";
  EXPECT_EQ(q->config.Parse({"-nosuch"}).message(),
            "invalid character in environment prefix: '='");
}

// A file that does not exist is an error only when the file list was set by some source. A member
// named config-file counts as such a source, so it turns the later file in the same list from
// skipped to failed.
TEST_F(ParseTest, ConfigurationFileErrors) {
  const std::string missing = dir_ + "/missing.conf";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string configFile;
    std::string wantErrPrefix;  // "" for success
  };
  // Columns count from 1 and offsets from 0: {"mode": has 8 characters, so its end is column 9,
  // while the NUL after the 8 characters of {"n": 3} is at offset 8. The size limit is what ends
  // the read of /dev/zero. The number 1000000 reaches the option as "1e+06", which an integer does
  // not parse.
  const Case cases[] = {
      {"default file missing", {}, missing, ""},
      {"named file missing",
       {"--config-file", missing},
       missing,
       "open " + missing + ": no such file or directory"},
      {"a directory is skipped", {"--config-file", dir_}, dir_, ""},
      {"empty file",
       {},
       file("empty.conf", ""),
       "invalid JSON at line 1, column 1: unexpected end of input"},
      {"not json",
       {},
       file("junk.conf", "{\"mode\":"),
       "invalid JSON at line 1, column 9: unexpected end of input"},
      {"array",
       {},
       file("array.conf", R"(["mode"])"),
       "invalid configuration: a JSON array, not an object of options"},
      {"null",
       {},
       file("null.conf", "null"),
       "invalid configuration: a JSON null, not an object of options"},
      {"a NUL byte does not end the file",
       {},
       file("nul.conf", std::string(R"({"n": 3})") + '\0' + "junk"),
       "invalid JSON: a NUL byte at offset 8"},
      {"a NUL byte inside",
       {},
       file("nul2.conf", std::string("{\"n\"") + '\0' + ": 3}"),
       "invalid JSON: a NUL byte at offset 4"},
      {"a device without end",
       {"--config-file", "/dev/zero"},
       "",
       "configuration file /dev/zero: larger than 1048576 bytes"},
      {"unknown member", {}, file("other.conf", R"({"other-program": 1})"), ""},
      {"number for an integer is 1e+06",
       {},
       file("big.conf", R"({"n": 1000000})"),
       "parse error"},
      {"refused word",
       {},
       file("word.conf", R"({"mode": "MySQL"})"),
       "value not allowed"},
      {"a member marking config-file makes a later missing file an error",
       {},
       file("marks.conf", R"({"config-file": "elsewhere"})") + "," + missing,
       "open " + missing + ": no such file or directory"},
      {"empty piece named",
       {"--config-file", ","},
       ",",
       "open : no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = program({}, c.configFile);
    const std::string got = p->config.Parse(c.args).message();
    // With no expected error this compares two empty texts and always holds. The next check is the
    // one that catches an unexpected error.
    EXPECT_EQ(got.substr(0, c.wantErrPrefix.size()), c.wantErrPrefix);
    EXPECT_EQ(got.empty(), c.wantErrPrefix.empty()) << got;
  }
}

// A JSON value is turned into text first and then set like an argument. Numbers pass through a
// numeric value on the way, so 2.50 arrives as "2.5".
TEST_F(ParseTest, FileValuesBecomeOptionTexts) {
  const std::string path = file("values.conf", R"({
    "n": 65000, "text": 2.50, "list": "a,b", "show-digest": true,
    "mode": "pgsql"})");
  auto p = program({}, path);
  ASSERT_FALSE(p->config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(p->n, 65000);
  EXPECT_EQ(p->text, "2.5");
  EXPECT_EQ(p->list.values(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p->showDigest);
  EXPECT_EQ(p->mode.String(), "pgsql");

  struct Case {
    const char* json;
    const char* want;
  };
  // Arrays and objects nest as bracketed texts, and the object's keys come out sorted: "a"
  // precedes "b" although the file has them the other way round. Numbers take an exponent when
  // very large or small, such as -0.000001, which becomes "-1e-06".
  const Case cases[] = {
      {R"(["a", 1, true, null, [2]])", "[a 1 true <nil> [2]]"},
      {R"({"b": "x", "a": {"c": 1e21}})", "map[a:map[c:1e+21] b:x]"},
      {"null", "<nil>"},
      {"false", "false"},
      {"-0.000001", "-1e-06"},
      {R"("tab\tquote\"")", "tab\tquote\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto q = program(
        {}, file("text.conf", std::string(R"({"text": )") + c.json + "}"));
    ASSERT_FALSE(q->config.Parse(std::vector<std::string>{}));
    EXPECT_EQ(q->text, c.want);
  }
}

// The single recorded exit shows that only one switch acts when two are given: version before
// build-version, and help-json before help. A switch can come from a file or the environment as
// well as from the arguments.
TEST_F(ParseTest, BuiltInSwitchesPrintAndExit) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string fileJson;
    std::string wantStart;
  };
  const Case cases[] = {
      {"version", {"--version"}, {}, "{}", "prog version 1.2.3\n"},
      {"version from a file",
       {},
       {},
       R"({"version": true})",
       "prog version 1.2.3\n"},
      {"version from the environment",
       {},
       {"PROG_VERSION=1"},
       "{}",
       "prog version 1.2.3\n"},
      {"version wins over build-version",
       {"-build-version", "-version"},
       {},
       "{}",
       "prog version 1.2.3\n"},
      {"build-version", {"-build-version"}, {}, "{}", "# Built now\n"},
      {"help", {"-help"}, {}, "{}", "prog is \n\n"},
      {"h", {"--h"}, {}, "{}", "prog is \n\n"},
      {"help-json wins over help",
       {"-h", "-help-json"},
       {},
       "{}",
       R"({"name":"prog","version":"1.2.3","buildVersion":"# Built now","options":[)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = program(c.env, file("switch.conf", c.fileJson));
    ASSERT_FALSE(p->config.Parse(c.args));
    // Only the start is compared, because the help outputs go on with the list of options.
    EXPECT_EQ(p->output.substr(0, c.wantStart.size()), c.wantStart);
    EXPECT_EQ(p->exits, std::vector<int>{0});
  }
}

// The bad value in the file is reported and no help is printed, so help cannot hide a broken
// configuration. In the second program the listing shows the value taken from the environment,
// which help could not know if it ran right after the arguments.
TEST_F(ParseTest, HelpComesAfterEverySourceIsRead) {
  auto p = program({}, file("late.conf", R"({"n": "bad"})"));
  EXPECT_EQ(p->config.Parse({"-help"}).message(), "parse error");
  EXPECT_TRUE(p->output.empty());
  EXPECT_TRUE(p->exits.empty());

  auto q = program({"PROG_TEXT=from env"});
  ASSERT_FALSE(q->config.Parse({"-help"}));
  EXPECT_NE(q->output.find(R"(  -text                        "from env")"),
            std::string::npos)
      << q->output;
}

// The file keeps mode and the environment keeps text, which leaves n as the option the store can
// set. The unknown name is ignored.
TEST_F(ParseTest, ParameterStoreIsTheWeakestSource) {
  auto p = program({"PROG_TEXT=env"}, file("ps.conf", R"({"mode": "pgsql"})"));
  p->client = std::make_shared<FakeClient>();
  p->client->pages[{"/app/", ""}] = {
      {param("/app/mode", "redis"), param("/app/n", "5"),
       param("/app/text", "ps"), param("/app/list", ""),
       param("/app/nosuch", "1")},
      std::nullopt};
  ASSERT_FALSE(p->config.Parse({"--parameter-store-prefix=/app"}));
  EXPECT_EQ(p->mode.String(), "pgsql");
  EXPECT_EQ(p->text, "env");
  EXPECT_EQ(p->n, 5);
  EXPECT_EQ(p->config.sources().at("n"), "awsps");
  // One client serves the whole Parse, although the sources are gone through in a trial pass and a
  // real pass.
  EXPECT_EQ(p->clientsMade, 1);
  // A rejected value ("empty list") is dropped and leaves the list as it was.
  EXPECT_EQ(p->list.values(), std::vector<std::string>{"x"});
}

// The prefix is known only once the environment has been read, and the client is made then. Both
// paths offer n, and the first one wins; each path is requested a single time.
TEST_F(ParseTest, ParameterStorePrefixFromAWeakerSourceMakesTheClient) {
  auto p = program({"PROG_PARAMETER_STORE_PREFIX=/a,/b"});
  p->client = std::make_shared<FakeClient>();
  p->client->pages[{"/a/", ""}] = {{param("/a/n", "1")}, std::nullopt};
  p->client->pages[{"/b/", ""}] = {{param("/b/n", "2")}, std::nullopt};
  ASSERT_FALSE(p->config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(p->n, 1);
  EXPECT_EQ(p->clientsMade, 1);
  EXPECT_EQ(p->client->requests, (std::vector<std::string>{"/a/ ", "/b/ "}));
}

// readParameterStore hands back partial results with its error, but Parse applies none of them: n
// stays 7 although /a was read before /b failed.
TEST_F(ParseTest, ParameterStoreFailures) {
  auto failing = program();
  failing->client = std::make_shared<FakeClient>();
  failing->client->pages[{"/a/", ""}] = {{param("/a/n", "1")}, std::nullopt};
  failing->client->failOnPath = "/b/";
  EXPECT_EQ(failing->config.Parse({"-parameter-store-prefix=/a,/b"}).message(),
            "operation error SSM: GetParametersByPath, denied");
  EXPECT_EQ(failing->n, 7);  // nothing read is applied

  auto silent = program();
  silent->client = std::make_shared<FakeClient>();
  silent->client->silentPath = "/a/";
  EXPECT_EQ(silent->config.Parse({"-parameter-store-prefix=/a"}).message(),
            "unexpected EOF");

  auto noClient = program();  // the factory gives neither client nor error
  EXPECT_EQ(noClient->config.Parse({"-parameter-store-prefix=/a"}).message(),
            "failed to create ssm client");

  auto setupError = program();
  setupError->config.ssmClientFactoryForTesting =
      []() -> Result<std::unique_ptr<ps::Client>> {
    return {nullptr, Error("no region configured")};
  };
  // The help switch is given too, to show that the set-up error comes first and nothing is
  // printed.
  EXPECT_EQ(setupError->config.Parse({"-parameter-store-prefix=/a", "-help"})
                .message(),
            "no region configured");
  EXPECT_TRUE(setupError->output.empty());
}

TEST_F(ParseTest, DefaultClientSetUpErrorIsReturnedUnchanged) {
  // The real client reads the process environment and ~/.aws: point both at
  // nothing, so the developer's own AWS set-up cannot change the outcome.
  const char* kVars[] = {"HOME",
                         "AWS_REGION",
                         "AWS_DEFAULT_REGION",
                         "AWS_PROFILE",
                         "AWS_ACCESS_KEY_ID",
                         "AWS_SECRET_ACCESS_KEY",
                         "AWS_SESSION_TOKEN",
                         "AWS_SHARED_CREDENTIALS_FILE",
                         "AWS_CONFIG_FILE"};
  // The environment belongs to the whole process, so earlier values are kept for the tests that
  // run later. An empty optional records that a variable was not set, which differs from set to an
  // empty text.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : kVars) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  // The process id keeps test programs that run at the same time from sharing this directory.
  const auto home = std::filesystem::temp_directory_path() /
                    ("parse_test_home_" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  // This standard AWS setting turns off the instance metadata lookup, so a run on a cloud machine
  // does not find credentials there.
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);

  auto p = program();
  // Without a test factory Parse goes through the real client set-up.
  p->config.ssmClientFactoryForTesting = nullptr;
  // The expected error comes from the same loader in the same environment, so the test does not
  // depend on its exact words.
  auto [awsConfig, want] = ps::LoadDefaultConfig();
  ASSERT_TRUE(want) << "no region and no credentials must fail";
  EXPECT_EQ(p->config.Parse({"-parameter-store-prefix=/a"}).message(),
            want.message());

  // A variable that was unset before has to be removed again, not set to an empty text.
  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::filesystem::remove_all(home);
}

TEST(ReadParameterStore, PagingIsBounded) {
  // Fresh tokens without end: the page cap ends it with a message.
  struct Endless final : ps::Client {
    // The call count numbers both the tokens and the parameter names, so a repeated name cannot
    // hide a lost page.
    int calls = 0;
    size_t perPage = 1;
    std::vector<std::string> cycle;  // tokens handed out in turn; empty: fresh
    Result<std::unique_ptr<ps::GetParametersByPathOutput>> GetParametersByPath(
        const ps::GetParametersByPathInput& input) override {
      auto out = std::make_unique<ps::GetParametersByPathOutput>();
      for (size_t i = 0; i < perPage; ++i) {
        out->Parameters.push_back(param(
            input.Path + "p" + std::to_string(calls) + "_" + std::to_string(i),
            "v"));
      }
      // With no cycle the tokens run t0, t1, t2 and so on and never repeat, so the check for
      // repeated tokens cannot end the path.
      out->NextToken = cycle.empty()
                           ? "t" + std::to_string(calls)
                           : cycle[static_cast<size_t>(calls) % cycle.size()];
      ++calls;
      return {std::move(out), Error()};
    }
  };
  Endless fresh;
  // Empty pages keep the parameter cap out of play, which leaves the page cap to end the read.
  fresh.perPage = 0;
  auto [none, pagesErr] = readParameterStore(fresh, "/a");
  EXPECT_EQ(pagesErr.message(),
            "parameter store path /a/: more than 1000 pages");
  // The cap stops the read before one more request is sent.
  EXPECT_EQ(fresh.calls, kMaxPagesPerPath);

  Endless wide;
  // After 909 pages there are 9999 parameters, which is still allowed; the next page makes 10010.
  // That happens well before the cap of 1000 pages.
  wide.perPage = 11;
  auto [some, paramsErr] = readParameterStore(wide, "/a");
  EXPECT_EQ(paramsErr.message(),
            "parameter store path /a/: more than 10000 parameters");
  EXPECT_EQ(wide.calls, 910);  // 910 pages of 11 pass 10000

  // Two tokens in turn: every token given before ends the path, not only
  // the one just sent.
  Endless alternating;
  alternating.cycle = {"x", "y"};
  // The count runs on across the paths, so /a is given x, y, x and /b is given y, x, y. The tokens
  // seen belong to one path; if they carried over, the first y would end /b after a single page
  // and the total would be 4 calls.
  auto [values, err] = readParameterStore(alternating, "/a,/b");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(alternating.calls, 6);  // three pages a path: x, y, then x again
  EXPECT_EQ(values.size(), 6u);
}

// The trial pass reads the file the environment names, b.conf; the argument
// list names a.conf, so the real pass never applies b.conf, and nothing of it
// may stay.
TEST_F(ParseTest, AFileTheRealPassDoesNotReadLeavesNothingBehind) {
  const std::string a = file("a.conf", R"({"n": 3})");
  const std::string b = file(
      "b.conf", R"({"show-digest": true, "text": "b", "profile": "fast"})");
  // The file in the environment sets a boolean, a text and a bundle, so a leftover of each kind
  // would show in the checks below.
  auto p = program({"PROG_CONFIG_FILE=" + b});
  ASSERT_FALSE(p->config.Parse({"--config-file=" + a}));
  EXPECT_EQ(p->n, 3);
  EXPECT_FALSE(p->showDigest);
  EXPECT_EQ(p->text, "");
  EXPECT_EQ(p->mode.String(), "mssql");  // b.conf's bundle is not applied
  // The list in force is also written back to the public field.
  EXPECT_EQ(p->config.ConfigFile, a);

  // The version switch keeps what the trial gave it, as before.
  auto q = program({"PROG_CONFIG_FILE=" + file("v.conf", R"({"version": 1})")});
  ASSERT_FALSE(q->config.Parse({"--config-file=" + a}));
  EXPECT_EQ(q->output, "prog version 1.2.3\n");
}

// A value that an option rejects in the environment or the Parameter Store
// leaves the option as it was, for every kind, so the weaker sources and
// the default still apply.
TEST(ParseRejected, ARejectedValueLeavesEveryKindAsItWas) {
  // The defaults differ from zero and from empty, so an option that was cleared fails the check
  // just like one that took a wrong value.
  struct Vars {
    bool b = true;
    int64_t i = 5;
    uint64_t u = 6;
    double d = 1.5;
    Duration dur = std::chrono::seconds(2);
    StringSlice slice{"a", "b"};
    StringChoose choice = NewStringChoose("one", {"two"});
    Byte byte = 0xE9;
  };
  // Several of these texts fail only after some work has been done. StringSlice clears its list
  // before it finds "," to be empty, so its old elements return only if the caller restores them.
  // "2k" and "1x" begin like numbers, and the twenty digits are more than a uint64_t can hold.
  const Settings bad = {
      {"b", "maybe"},    {"i", "2k"},          {"u", "99999999999999999999"},
      {"d", "1x"},       {"dur", "5 parsecs"}, {"slice", ","},
      {"choice", "Two"}, {"byte", "256"}};
  // Both sources are held to the same checks, since a rejection must have the same effect wherever
  // the text came from.
  const auto check = [](const Vars& v) {
    EXPECT_TRUE(v.b);
    EXPECT_EQ(v.i, 5);
    EXPECT_EQ(v.u, 6u);
    EXPECT_EQ(v.d, 1.5);
    EXPECT_EQ(v.dur, std::chrono::seconds(2));
    EXPECT_EQ(v.slice.values(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v.choice.String(), "one");
    EXPECT_EQ(static_cast<int>(v.byte), 0xE9);
  };
  const auto makeConfig = [](Config& c, Vars& v) {
    c.Name = "prog";
    c.EnvPrefix = "PROG";
    c.Init();
    c.Add(&v.b, "b", "");
    c.Add(&v.i, "i", "");
    c.Add(&v.u, "u", "");
    c.Add(&v.d, "d", "");
    c.Add(&v.dur, "dur", "");
    c.Add(&v.slice, "slice", "");
    c.Add(&v.choice, "choice", "");
    c.Add(&v.byte, "byte", "");
  };

  {
    SCOPED_TRACE("environment");
    Vars v;
    Config c;
    std::vector<std::string> env;
    for (const auto& [name, text] : bad)
      env.push_back("PROG_" + name + "=" + text);
    c.environForTesting = [env] { return env; };
    makeConfig(c, v);
    ASSERT_FALSE(c.Parse(std::vector<std::string>{}));
    check(v);
    // A rejected value gives its option no origin, so every option still counts as a default.
    EXPECT_TRUE(c.origins().empty());
    ASSERT_EQ(c.notApplied().size(), bad.size());
    EXPECT_EQ(c.notApplied()[0].reason, "value rejected: parse error");
    // The origin keeps the variable's name as it was spelled in the environment, with the small b.
    EXPECT_EQ(c.notApplied()[0].origin, "environment PROG_b");
  }
  {
    SCOPED_TRACE("parameter store");
    Vars v;
    Config c;
    c.environForTesting = [] { return std::vector<std::string>{}; };
    auto client = std::make_shared<FakeClient>();
    for (const auto& [name, text] : bad) {
      // The first access creates the page, and its next token stays unset, so a single request
      // fetches all the values.
      client->pages[{"/p/", ""}].parameters.push_back(
          param("/p/" + name, text));
    }
    c.ssmClientFactoryForTesting =
        [client]() -> Result<std::unique_ptr<ps::Client>> {
      struct Forward final : ps::Client {
        std::shared_ptr<FakeClient> to;
        Result<std::unique_ptr<ps::GetParametersByPathOutput>>
        GetParametersByPath(
            const ps::GetParametersByPathInput& input) override {
          return to->GetParametersByPath(input);
        }
      };
      auto f = std::make_unique<Forward>();
      f->to = client;
      return {std::move(f), Error()};
    };
    makeConfig(c, v);
    ASSERT_FALSE(c.Parse({"--parameter-store-prefix=/p"}));
    check(v);
  }
}

// A pipe can be read only once; both passes must see its contents.
TEST_F(ParseTest, EachFileIsReadOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string json = R"({"n": 11, "show-digest": true})";
  // The text is far smaller than a pipe's buffer, so the write completes although nobody is
  // reading yet.
  ASSERT_EQ(write(fds[1], json.data(), json.size()),
            static_cast<ssize_t>(json.size()));
  // The reader sees the end of the file only once the write end is closed; left open, Parse would
  // wait without end.
  close(fds[1]);
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  auto p = program();
  // The result is held so that the descriptor is closed before a failed assertion can leave the
  // test.
  const Error err = p->config.Parse({"--config-file=" + path + "," + path});
  close(fds[0]);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(p->n, 11);
  EXPECT_TRUE(p->showDigest);
}

TEST_F(ParseTest, SourceReportNamesEverySourceAndEveryDroppedEntry) {
  const std::string first = file("first.conf", R"({"n": 2, "text": "file",
      "nosuch": 1, "list": "f1,f2"})");
  const std::string second = file("second.conf", R"({"list": "s"})");
  const std::string missing = dir_ + "/missing.conf";
  // The rejected 2k leaves n open, and the bundle chosen by PROG_PROFILE then sets it to 1, ahead
  // of the 2 in the first file. PROG_SHOW_DIGEST holds a valid value but loses to the argument
  // list.
  auto p = program({"PROG_TEXT=env", "PROG_N=2k", "PROG_SHOW_DIGEST=true",
                    "PROG_OTHER=1", "PROG_PROFILE=slow"},
                   first + "," + second + "," + missing);
  p->client = std::make_shared<FakeClient>();
  p->client->pages[{"/app/", ""}] = {
      {param("/app/mode", "redis"), param("/app/list", "ps"),
       param("/app/show-digest", "nope")},
      std::nullopt};
  // The option text is set by the environment and also loses a value from the file, so masking is
  // tested on an entry that was not applied.
  p->config.Sensitive({"text"});
  const Error err =
      p->config.Parse({"--show-digest=false", "--parameter-store-prefix=/app"});
  ASSERT_FALSE(err) << err.message();
  // An option set through a bundle names both the bundle and the source that selected it. The
  // files are told apart by path here, whereas sources() has one word for them all.
  const Settings want = {
      {"list", "configuration file " + first},
      {"mode", "bundle profile=slow from the environment"},
      {"n", "bundle profile=slow from the environment"},
      {"parameter-store-prefix", "argument list"},
      {"profile", "environment PROG_PROFILE"},
      {"show-digest", "argument list"},
      {"text", "environment PROG_TEXT"},
  };
  EXPECT_EQ(p->config.origins(), want);

  const std::string report = p->config.SourceReport(false);
  // The left part with mode is 15 characters long, so 29 spaces bring the source to column 44.
  EXPECT_NE(
      report.find("\n  -mode=\"pgsql\"                             bundle "
                  "profile=slow from the environment\n"),
      std::string::npos)
      << report;
  EXPECT_NE(
      report.find("\n  -version=\"false\"                          default\n"),
      std::string::npos);
  // The rest of the report is compared as a whole, so an extra entry or a changed order fails too.
  const std::string notApplied = report.substr(report.find("\nEntries"));
  // Entries run from the environment through the files in list order to the store, and by name
  // within each source, whatever order they were given in. The store's "nope" is listed as weaker
  // and not as rejected, because a value that has already lost is not tried on the option. The
  // file that does not exist has no option name, so only its reason is shown.
  const std::string wantNotApplied =
      "\nEntries not applied:\n"
      "  environment PROG_N: -n=\"2k\": value rejected: parse error\n"
      "  environment PROG_OTHER: -other=\"1\": no such option\n"
      "  environment PROG_SHOW_DIGEST: -show-digest=\"true\": weaker than "
      "argument list\n"
      "  configuration file " +
      first +
      ": -n=\"2\": weaker than bundle "
      "profile=slow from the environment\n"
      "  configuration file " +
      first +
      ": -nosuch=\"1\": no such option\n"
      "  configuration file " +
      first +
      ": -text=\"<sensitive>\": weaker "
      "than environment PROG_TEXT\n"
      "  configuration file " +
      second +
      ": -list=\"s\": weaker than "
      "configuration file " +
      first +
      "\n"
      "  configuration file " +
      missing +
      ": not read: open: no such file or "
      "directory\n"
      "  Parameter Store /app/list: -list=\"ps\": weaker than configuration "
      "file " +
      first +
      "\n"
      "  Parameter Store /app/mode: -mode=\"redis\": weaker than bundle "
      "profile=slow from the environment\n"
      "  Parameter Store /app/show-digest: -show-digest=\"nope\": weaker than "
      "argument list\n";
  EXPECT_EQ(notApplied, wantNotApplied);

  // JSON values are the plain option texts, without the quoting that the text form adds.
  const std::string json = p->config.SourceReport(true);
  EXPECT_NE(
      json.find(
          R"({"name":"n","value":"1","source":"bundle profile=slow from the environment"})"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"({"origin":"environment PROG_N","option":"n","value":"2k","reason":"value rejected: parse error"})"),
      std::string::npos);
  EXPECT_EQ(json.back(), '\n');
}

}  // namespace
}  // namespace bc::config
