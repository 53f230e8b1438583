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

using namespace std::string_literals;
using testing::RunTool;
using testing::ToolOptions;

// The end of the input right at the start is not an empty query: no identifier and no message come
// out.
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
  // The text from "read <stdin>:" on is built by FdSource::Read; the part before it gives the
  // number of the record being read, 1 although none was completed.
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
    // Without --record-sep the records end at a NUL byte, so most inputs here are written with \0.
    std::vector<std::string> args;
    // Inputs with embedded NULs need the s suffix, because a plain literal would be cut at its
    // first \0 when it becomes a std::string.
    std::string input;
    std::string out;
    // Holds the messages of the whole run, in record order; a bad record does not stop the ones
    // after it from being read.
    std::string err;
  };
  // In the second case the records are "a\tselect ?", two empty ones and "nofields", hence number
  // 4 in the message. An empty record prints nothing, while the single space in the decimal case
  // gets an identifier. In the 0xE9 case the pass-through field keeps its raw separator byte, but
  // the separator before the verb is the UTF-8 form C3 A9; the literal is split after \xE9 because
  // the hex escape would otherwise swallow the digits "1fe" that follow.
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
    // Holds for the cases with messages too: a record that cannot be split is reported but does
    // not fail the run.
    EXPECT_EQ(r.status, 0);
  }
}

// The option names of the first table of a usage text, in order.
std::vector<std::string> usageNames(const std::string& usage) {
  std::vector<std::string> names;
  // The header of the second table bounds the search. When there is none, end is npos, and the
  // loop still stops because a failed find is not less than npos.
  const size_t end = usage.find("\n  Flag ");
  size_t pos = 0;
  while ((pos = usage.find("\n  -", pos)) < end) {
    // Steps over the newline, two spaces and dash, so that "\n  -mode=..." yields "mode".
    pos += 4;
    names.push_back(usage.substr(pos, usage.find('=', pos) - pos));
  }
  return names;
}

// The "name" members of the option objects of a JSON description.
std::vector<std::string> jsonNames(const std::string& json) {
  std::vector<std::string> names;
  // The description itself opens with {"name":"bc-query-id", which has the same shape as an option
  // object; starting at the options array keeps the program's name out of the list.
  size_t pos = json.find("\"options\":[");
  while ((pos = json.find("{\"name\":\"", pos)) != std::string::npos) {
    // The length of {"name":", which leaves pos on the first character of the name.
    pos += 9;
    names.push_back(json.substr(pos, json.find('"', pos) - pos));
  }
  return names;
}

// Compared whole and in order with both the text and the JSON help, so a new public option belongs
// here at its sorted place, and also in the longer list of HelpSecretListsEveryOption. The short
// form h works but must not be listed here.
const std::vector<std::string> kPublic = {
    "config-file", "decimal",     "extra-fields",
    "field-sep",   "help",        "help-json",
    "license",     "mode",        "parameter-store-prefix",
    "record-sep",  "show-digest", "show-tags",
    "show-verb",   "version"};

// The query on the input must leave no trace in the output: the switch answers and exits before
// the record loop.
TEST(Cli, VersionLines) {
  auto r = RunTool({"--version"}, "select 1");
  EXPECT_EQ(r.out, "bc-query-id version 1.8.433\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // One dash works like two. The rest of the build line varies from build to build, so only its
  // fixed pieces are checked.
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
    // Streaming the whole usage text into the failure shows which option is extra, absent or out
    // of order.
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
  // The first newline is also the last byte, so the description is a single line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_EQ(jsonNames(r.out), kPublic);
  EXPECT_EQ(r.out.find("\"scope\""), std::string::npos);
}

TEST(Cli, HelpSecretListsEveryOption) {
  // Both switches print and exit; help-secret is answered first, so the usage text must appear and
  // not the licence.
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
                                         "show-config",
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
  // Defaults are shown quoted, and these two are the ones that
  // ShowConfigNamesTheSourceOfEveryOption expects back after a rejected value.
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
  // The expected texts come from different stages: option parsing, the installation of a regular
  // expression, and the reading of the configuration file. /dev/zero never ends, so its case
  // passes only if the size limit of 1048576 bytes is enforced while reading.
  const Case cases[] = {
      {{"--mode=MySQL"},
       "invalid value \"MySQL\" for flag -mode: value not allowed\n"},
      {{"--digest-protect-regexp", "("},
       "Invalid digest-protect-regexp regexp \"(\": missing ): (\n"},
      {{"--nosuch"}, "flag provided but not defined: -nosuch\n"},
      {{"--config-file=/nonexistent/bc-query-id.conf"},
       "open /nonexistent/bc-query-id.conf: no such file or directory\n"},
      {{"--config-file=/dev/zero"},
       "configuration file /dev/zero: larger than 1048576 bytes\n"},
      // No Parameter Store is reachable from a test.
      {{"--parameter-store-prefix=/bc-query-id"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Two complete records are waiting, so an empty output shows that neither was processed before
    // the error.
    auto r = RunTool(c.args, "select 1\0select 2\0"s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The wording of this failure depends on the machine, so it is only required to exist and not
    // to carry the "<stdin>" prefix of the record loop.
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
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/tmp/cli_testXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string conf = dir + "/bc.conf";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // tool opens it.
  std::ofstream(conf) << R"({"mode": "redis", "show-verb": true})";
  const std::string input = "GET user:1234\n";
  const std::vector<std::string> sep = {"--record-sep=10"};

  // The run with everything on the command line is the yardstick for the three others.
  auto args =
      RunTool({"--record-sep=10", "--mode=redis", "--show-verb"}, input);
  auto env = RunTool(sep, input, {"BC_MODE=redis", "BC_SHOW_VERB=true"});
  auto file = RunTool(sep, input, {"BC_CONFIG_FILE=" + conf});
  auto named = RunTool({"--record-sep=10", "--config-file", conf}, input);
  // Runs without the mode and verb options, in the default mode.
  auto plain = RunTool(sep, input);
  std::filesystem::remove_all(dir);

  for (const auto* r : {&env, &file, &named}) {
    EXPECT_EQ(r->out, args.out);
    EXPECT_EQ(r->err, args.err);
    EXPECT_EQ(r->status, 0);
  }
  // Guards the comparisons above: if the options were ignored everywhere, all runs would agree and
  // prove nothing. Both streams are joined because the difference may show in either.
  EXPECT_NE(plain.out + plain.err, args.out + args.err);
}

// A directory for the files of one test, removed with the object.
class Dir {
 public:
  Dir() {
    char pattern[] = "/tmp/cli_testXXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  // Runs on every way out of a test, also when a fatal assertion returns early.
  ~Dir() { std::filesystem::remove_all(path_); }
  // Returns the path only after the stream has been closed, so a tool started with it sees the
  // whole text.
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  // One object stands for one directory; a copy would remove it as soon as the copy is destroyed.
  std::string path_;
};

// The line of the source report that shows one option.
std::string reportLine(const std::string& report, const std::string& name) {
  // The leading newline and dash and the closing "=" make the whole name match, so
  // strip-columns-regexp does not find strip-columns-regexp-insert.
  const size_t at = report.find("\n  -" + name + "=");
  // A readable text instead of an empty one, so that the failed comparison names the absent
  // option.
  if (at == std::string::npos) return "(no line for " + name + ")";
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// Makes the comparison independent of column widths. The two spaces that indent a line shrink to
// one, which is why the expected lines begin with a single space.
std::string collapseSpaces(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

TEST(Cli, ShowConfigNamesTheSourceOfEveryOption) {
  const Dir dir;
  // Each entry has its own fate: show-verb applies, decimal loses to the environment, nosuch is
  // unknown, and mode loses to the command line.
  const std::string conf = dir.file(
      "bc.conf",
      R"({"show-verb": true, "decimal": true, "nosuch": 1, "mode": "mysql"})");
  // The order of strength is argument list, environment, configuration file, default. A rejected
  // environment value does not take part, so its option falls through to the default.
  const auto r = RunTool(
      {"--mode=pgsql", "--config-file=" + conf, "--show-config"}, "select 1\0"s,
      {"BC_MAX_DIGEST_LENGTH=2k", "BC_DECIMAL=false",
       "BC_DIGEST_PFX_COLLAPSE=,"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // An explicit value counts as set even when it equals the default: decimal is "false" but
  // credited to BC_DECIMAL. A bare --show-config is reported with the value "text".
  const struct {
    const char* name;
    std::string want;
  } lines[] = {
      {"mode", R"( -mode="pgsql" argument list)"},
      {"config-file", " -config-file=\"" + conf + "\" argument list"},
      {"decimal", R"( -decimal="false" environment BC_DECIMAL)"},
      {"show-verb", " -show-verb=\"true\" configuration file " + conf},
      {"max-digest-length", R"( -max-digest-length="2048" default)"},
      {"digest-pfx-collapse", R"( -digest-pfx-collapse="temp_,tmp_" default)"},
      {"show-config", R"( -show-config="text" argument list)"},
  };
  for (const auto& line : lines) {
    EXPECT_EQ(collapseSpaces(reportLine(r.out, line.name)), line.want);
  }
  // Only the part from the "Entries" heading on is searched, so a match in the option table cannot
  // satisfy these checks.
  const std::string notApplied = r.out.substr(r.out.find("\nEntries"));
  // The s suffixes give all elements the type std::string, which the braced list needs because the
  // others are concatenations.
  for (const std::string& want : {
           "  environment BC_DIGEST_PFX_COLLAPSE: -digest-pfx-collapse=\",\": "
           "value rejected: empty list\n"s,
           "  environment BC_MAX_DIGEST_LENGTH: -max-digest-length=\"2k\": "
           "value rejected: parse error\n"s,
           "  configuration file " + conf +
               ": -decimal=\"true\": weaker than environment BC_DECIMAL\n",
           "  configuration file " + conf +
               ": -mode=\"mysql\": weaker than argument list\n",
           "  configuration file " + conf + ": -nosuch=\"1\": no such option\n",
       }) {
    EXPECT_NE(notApplied.find(want), std::string::npos) << want << notApplied;
  }

  // The same as one line of JSON, with an entry not applied.
  const auto json = RunTool({"--show-config=json"}, "",
                            {"BC_SHOW_TAGS=1", "BC_MAX_DIGEST_LENGTH=2k"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.substr(0, 12), R"({"options":[)");
  // The value 1 is reported as "true", the normalised form and not the text that was given.
  EXPECT_NE(
      json.out.find(
          R"({"name":"show-tags","value":"true","source":"environment BC_SHOW_TAGS"})"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("reason":"value rejected: parse error"})"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
}

// --config-file=a.json with BC_CONFIG_FILE=b.json: b.json is not read, so
// its show-digest must not apply.
TEST(Cli, AFileOverriddenOnTheCommandLineLeavesNothingBehind) {
  const Dir dir;
  const std::string a = dir.file("a.json", R"({"decimal": true})");
  const std::string b = dir.file("b.json", R"({"show-digest": true})");
  const auto r = RunTool({"--record-sep=10", "--config-file=" + a},
                         "select 1\n", {"BC_CONFIG_FILE=" + b});
  EXPECT_EQ(r.out, RunTool({"--record-sep=10", "--decimal"}, "select 1\n").out);
  // A digest column would bring a tab into the line, so a tab means that b.json was applied after
  // all.
  EXPECT_EQ(r.out.find('\t'), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A rejected environment value leaves the option's default in place: the
// output is the same as without it.
TEST(Cli, RejectedEnvironmentValuesKeepTheDefault) {
  // Longer than the default digest length of 2048, so a limit changed by the rejected value would
  // show in the printed digest.
  const std::string longQuery =
      "select " + std::string(3000, 'a') + " from temp_123abc\n";
  const struct {
    const char* env;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"BC_MAX_DIGEST_LENGTH=2k", {"--show-digest"}, longQuery},
      {"BC_EXTRA_FIELDS=99999999999999999999", {}, "select 1\n"},
      {"BC_DIGEST_PFX_COLLAPSE=,",
       {"--show-digest"},
       "select * from temp_12x\n"},
      {"BC_DECIMAL=maybe", {}, "select 1\n"},
      {"BC_RECORD_SEP=256", {}, "select 1\n"},
      {"BC_MODE=Redis", {"--show-verb"}, "select 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    auto args = c.args;
    args.push_back("--record-sep=10");
    // --record-sep on the command line would hide the environment's.
    if (std::string_view(c.env).starts_with("BC_RECORD_SEP")) args.pop_back();
    // The reference run differs only in the environment entry, so the test need not know any
    // identifier.
    const auto plain = RunTool(args, c.input);
    const auto r = RunTool(args, c.input, {c.env});
    EXPECT_EQ(r.out, plain.out);
    // A rejected environment value is passed over silently; it is the source report that names it.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The switches that print and exit report a failed write, as the record loop
// does, instead of ending with status 0 and nothing written.
TEST(Cli, PrintingSwitchesReportWriteErrors) {
  for (const char* sw :
       {"--help", "--help-json", "--version", "--build-version", "--license",
        "--help-secret", "--show-config"}) {
    SCOPED_TRACE(sw);
    ToolOptions options;
    // The shell is there for the redirection: every write to /dev/full fails for lack of space,
    // while standard error still reaches the test.
    options.binary = "/bin/sh";
    // The program's path goes into the command unquoted, so it must not contain spaces or
    // characters special to the shell.
    options.args = {
        "-c", std::string(BC_QUERY_ID_BINARY) + " " + sw + " > /dev/full"};
    const auto r = RunTool(options);
    EXPECT_EQ(r.err, "error writing output: no space left on device\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A configuration file that is a pipe (process substitution, /dev/stdin) is
// read once and applied.
TEST(Cli, AConfigurationFileMayBeAPipe) {
  ToolOptions options;
  options.binary = "/bin/sh";
  // The outer pipe carries the configuration and is saved as descriptor 3 before the inner pipe
  // takes over standard input for the record. The tool is the last command, so the shell's status
  // is the tool's. Bytes taken from a pipe are gone, so a second read of the file would find
  // nothing.
  options.args = {
      "-c",
      "printf '{\"decimal\": true}' | { exec 3<&0; printf 'select 1\\n' | " +
          std::string(BC_QUERY_ID_BINARY) +
          " --record-sep=10 --config-file=/dev/fd/3; }"};
  const auto r = RunTool(options);
  // Decimal output can only come from the piped file here, since the command line does not ask for
  // it.
  EXPECT_EQ(r.out, RunTool({"--record-sep=10", "--decimal"}, "select 1\n").out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace bc::tool
