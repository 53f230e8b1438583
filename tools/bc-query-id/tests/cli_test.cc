// End-to-end tests of the built program: what a user sees on the streams and
// in the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using testing::RunTool;
using testing::ToolOptions;

TEST(Cli, EmptyInputWritesNothing) {
  auto r = RunTool({}, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Cli, ReadErrorExitsWithStatusOne) {
  ToolOptions options;
  options.stdinPath = "/";  // reading a directory fails
  auto r = RunTool(options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "<stdin>:1: error reading input: read <stdin>: is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// The record loop as a user sees it: separators, pass-through fields, the
// record numbers in messages (empty records count), identifier formats.
TEST(Cli, RecordLoop) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"last record without separator",
       {},
       "select ?",
       "1fe1379fe2a31b8d\n",
       ""},
      {"empty records are counted",
       {"--extra-fields=1"},
       "a\tselect ?\0\0\0nofields\0"s,
       "a\t1fe1379fe2a31b8d\n",
       "<stdin>:4: unable to split fields: no separators found\n"},
      {"newline separator",
       {"--record-sep=10"},
       "select ?\nselect ij",
       "1fe1379fe2a31b8d\n006baf748df51aa5\n",
       ""},
      {"two pass-through fields",
       {"--extra-fields=2"},
       "a\tb\tselect ?\0x\ty\0a\tselect 1\0"s,
       "a\tb\t1fe1379fe2a31b8d\n",
       "<stdin>:2: unable to split fields: only 1 separator(s) found\n"
       "<stdin>:3: unable to split fields: only 1 separator(s) found\n"},
      {"field separator 0xE9",
       {"--extra-fields=1", "--field-sep=0xE9", "--show-verb"},
       "a\xE9select ?",
       "a\xE9"
       "1fe1379fe2a31b8d\xC3\xA9select\n",
       ""},
      {"decimal above 2^63",
       {"--decimal"},
       "select ?\0 \0"s,
       "2297178444777331597\n15284527576400310788\n",
       ""},
      {"hexadecimal keeps leading zeros",
       {},
       "select ij",
       "006baf748df51aa5\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunTool(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// The option names of the first table of a usage text, in order.
std::vector<std::string> usageNames(const std::string& usage) {
  std::vector<std::string> names;
  const size_t end = usage.find("\n  Flag ");
  size_t pos = 0;
  while ((pos = usage.find("\n  -", pos)) < end) {
    pos += 4;
    names.push_back(usage.substr(pos, usage.find('=', pos) - pos));
  }
  return names;
}

// The "name" members of the option objects of a JSON description.
std::vector<std::string> jsonNames(const std::string& json) {
  std::vector<std::string> names;
  size_t pos = json.find("\"options\":[");
  while ((pos = json.find("{\"name\":\"", pos)) != std::string::npos) {
    pos += 9;
    names.push_back(json.substr(pos, json.find('"', pos) - pos));
  }
  return names;
}

const std::vector<std::string> kPublic = {
    "config-file", "decimal",     "extra-fields",
    "field-sep",   "help",        "help-json",
    "license",     "mode",        "parameter-store-prefix",
    "record-sep",  "show-digest", "show-tags",
    "show-verb",   "version"};

TEST(Cli, VersionLines) {
  auto r = RunTool({"--version"}, "select 1");
  EXPECT_EQ(r.out, "bc-query-id version 1.8.433\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = RunTool({"-build-version"}, "");
  EXPECT_EQ(r.out.substr(0, 8), "# Built ");
  EXPECT_NE(r.out.find(" (dynamic) at "), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

constexpr std::string_view kHelpStart =
    "bc-query-id is a filter that turns database queries into stable query "
    "identifiers\n\n";

TEST(Cli, HelpListsThePublicOptions) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = RunTool({flag}, "");
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, kHelpStart.size()), kHelpStart);
    EXPECT_EQ(usageNames(r.out), kPublic) << r.out;
    EXPECT_NE(r.out.find("Digest mode: mssql (default), mysql, pgsql, redis"),
              std::string::npos);
  }
  auto r = RunTool({"--help-json"}, "");
  EXPECT_EQ(r.status, 0);
  const std::string start =
      R"({"name":"bc-query-id","version":"1.8.433","synopsis":"a filter that )"
      R"(turns database queries into stable query identifiers",)"
      R"("buildVersion":"# Built )";
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_EQ(jsonNames(r.out), kPublic);
  EXPECT_EQ(r.out.find("\"scope\""), std::string::npos);
}

TEST(Cli, HelpSecretListsEveryOption) {
  auto r = RunTool({"--help-secret", "--license"}, "");
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> want = {"build-version",
                                         "collapse-select-tables",
                                         "collapse-tables-regexp-select",
                                         "collapse-where-cond-regexp",
                                         "collapse-where-conditions",
                                         "config-file",
                                         "decimal",
                                         "digest-flag-triggers",
                                         "digest-hex-in-object-names",
                                         "digest-pfx-collapse",
                                         "digest-protect-regexp",
                                         "digest-stopwords",
                                         "digest-tags",
                                         "extra-fields",
                                         "field-sep",
                                         "h",
                                         "help",
                                         "help-json",
                                         "help-secret",
                                         "license",
                                         "max-digest-length",
                                         "mode",
                                         "parameter-store-prefix",
                                         "record-sep",
                                         "show-digest",
                                         "show-tags",
                                         "show-verb",
                                         "strip-case",
                                         "strip-columns-regexp",
                                         "strip-columns-regexp-insert",
                                         "strip-columns-regexp-select",
                                         "strip-columns-regexp-update",
                                         "strip-insert-columns",
                                         "strip-select-columns",
                                         "strip-update-columns",
                                         "trigger-flags",
                                         "truncate-multi-statements",
                                         "version"};
  EXPECT_EQ(usageNames(r.out), want);
  EXPECT_NE(r.out.find("  -max-digest-length=\"2048\""), std::string::npos);
  EXPECT_NE(r.out.find("  -digest-pfx-collapse=\"temp_,tmp_\""),
            std::string::npos);
}

TEST(Cli, LicensePrintsTheNotice) {
  auto r = RunTool({"--license"}, "select 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 12), "MIT License\n");
  EXPECT_NE(r.out.find("Brindlecove"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// Set-up errors go to standard error, before any record is read.
TEST(Cli, SetupErrorsExitWithStatusOne) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> args;
    std::string wantErr;  // "" for "any message"
  };
  const Case cases[] = {
      {{"--mode=MySQL"},
       "invalid value \"MySQL\" for flag -mode: value not allowed\n"},
      {{"--digest-protect-regexp", "("},
       "Invalid digest-protect-regexp regexp \"(\": missing ): (\n"},
      {{"--nosuch"}, "flag provided but not defined: -nosuch\n"},
      {{"--config-file=/nonexistent/bc-query-id.conf"},
       "open /nonexistent/bc-query-id.conf: no such file or directory\n"},
      // No Parameter Store is reachable from a test.
      {{"--parameter-store-prefix=/bc-query-id"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = RunTool(c.args, "select 1\0select 2\0"s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.wantErr.empty()) {
      EXPECT_NE(r.err, "");
      EXPECT_EQ(r.err.find("<stdin>"), std::string::npos);
    } else {
      EXPECT_EQ(r.err, c.wantErr);
    }
  }
}

// The same option from the command line, the environment or a file gives
// the same output; the outputs show which mode each run used.
TEST(Cli, OptionsFromEverySourceSelectTheMode) {
  char pattern[] = "/tmp/cli_testXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string conf = dir + "/bc.conf";
  std::ofstream(conf) << R"({"mode": "redis", "show-verb": true})";
  const std::string input = "GET user:1234\n";
  const std::vector<std::string> sep = {"--record-sep=10"};

  auto args =
      RunTool({"--record-sep=10", "--mode=redis", "--show-verb"}, input);
  auto env = RunTool(sep, input, {"BC_MODE=redis", "BC_SHOW_VERB=true"});
  auto file = RunTool(sep, input, {"BC_CONFIG_FILE=" + conf});
  auto named = RunTool({"--record-sep=10", "--config-file", conf}, input);
  auto plain = RunTool(sep, input);
  std::filesystem::remove_all(dir);

  for (const auto* r : {&env, &file, &named}) {
    EXPECT_EQ(r->out, args.out);
    EXPECT_EQ(r->err, args.err);
    EXPECT_EQ(r->status, 0);
  }
  EXPECT_NE(plain.out + plain.err, args.out + args.err);
}

}  // namespace
}  // namespace bc::tool
