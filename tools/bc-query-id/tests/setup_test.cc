// The tool's set-up, in-process: every option reaches its setting, and the
// digest options reach the engine and sqlDigestFlags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/options.h"

namespace bc::tool {
namespace {

// The engine's settings are global state; tests read them through this reference after run() to
// see what set-up installed.
const digest::detail::EngineSettings& engine() {
  return digest::detail::engineSettings();
}

// Set-up writes to process-wide state: settings(), sqlDigestFlags, MaxDigestLength and the
// engine's settings. The fixture therefore resets it around each test, and run() then plays one
// start of the tool. A test may call run() several times to compare starts.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    sqlDigestFlags = 0;
    digest::ResetSettingsForTesting();
    // No test here expects this length, so a check that passes shows that later code assigned its
    // own.
    digest::MaxDigestLength = 2147483583;
    initStartupValues();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/setup_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    settings() = Settings{};
    sqlDigestFlags = 0;
    digest::ResetSettingsForTesting();
    std::filesystem::remove_all(dir_);
  }

  // Set-up over `args` and `env`, with the default configuration file in
  // the test's own directory (written when `defaultFile` is given).
  Error run(std::vector<std::string> args, std::vector<std::string> env = {},
            const std::string& defaultFile = "") {
    // Each run starts like a new process.
    initStartupValues();
    config_ = std::make_unique<config::Config>();
    fillToolConfig(*config_);
    // Assigned after fillToolConfig, so this path has the last word, and before Init and set-up
    // run. It keeps the machine's own file out of the tests.
    config_->ConfigFile = dir_ + "/bc-query-id.conf";
    if (!defaultFile.empty()) {
      // The temporary stream closes at the end of the statement, so the content is on disk before
      // set-up looks for it. The file stays until TearDown, and a later run() in the same test
      // would find it too.
      std::ofstream(config_->ConfigFile) << defaultFile;
    }
    output_.clear();
    exits_.clear();
    config_->outputForTesting = &output_;
    // Recording the status in place of exiting keeps the test process alive. Control returns to
    // set-up after a printing switch, and run() still yields an Error to check.
    config_->exitForTesting = [this](int status) { exits_.push_back(status); };
    config_->Init();
    return setupForTesting(*config_, std::move(args), std::move(env));
  }

  std::string dir_;
  std::unique_ptr<config::Config> config_;
  std::string output_;
  std::vector<int> exits_;
};

TEST_F(SetupTest, NoOptionsGiveTheDefaults) {
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that set-up
  // succeeded.
  ASSERT_FALSE(run({}));
  EXPECT_EQ(settings().mode, "mssql");
  // Records end at a zero byte and fields at a tab (9) by default. The casts make a failed check
  // print numbers instead of raw control characters.
  EXPECT_EQ(static_cast<int>(settings().recordSep), 0);
  EXPECT_EQ(static_cast<int>(settings().fieldSep), 9);
  EXPECT_EQ(settings().extraFields, 0u);
  EXPECT_FALSE(settings().decimal || settings().showDigest ||
               settings().showVerb || settings().showTags);
  EXPECT_EQ(sqlDigestFlags.bits, 0u);
  EXPECT_EQ(digest::MaxDigestLength, 2048);
  EXPECT_EQ(engine().collapsibleIdPrefixes,
            (std::vector<std::string>{"temp_", "tmp_"}));
  EXPECT_TRUE(engine().stopwords.empty());
  EXPECT_TRUE(engine().digestFlagTriggers.empty());
  EXPECT_EQ(engine().triggerFlags.bits, 0u);
  EXPECT_EQ(engine().preserveLiteralRegexp, nullptr);
  EXPECT_EQ(engine().tablesRegexp, nullptr);
  EXPECT_EQ(engine().whereClauseRegexp, nullptr);
  EXPECT_EQ(engine().insertColumnsRegexp, nullptr);
  EXPECT_TRUE(output_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(SetupTest, ToolOptionsReachTheSettings) {
  ASSERT_FALSE(
      run({"--mode=redis", "--field-sep=,", "--extra-fields=2", "--decimal",
           "--show-digest", "--show-verb", "--show-tags"}));
  EXPECT_EQ(settings().mode, "redis");
  EXPECT_EQ(static_cast<int>(settings().fieldSep), ',');
  EXPECT_EQ(settings().extraFields, 2u);
  EXPECT_TRUE(settings().decimal && settings().showDigest &&
              settings().showVerb && settings().showTags);
}

// A text that reads as a number is taken as one, even when it is a single character: "5" gives
// byte 5, while the digit '5' (53) has to be written "0x35". "0b1001" gives 9. Texts such as ";"
// or a real newline are not numbers and stand for themselves.
TEST_F(SetupTest, SeparatorsAsCharacterOrInteger) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {{"10", 10},    {"0x0a", 10},  {"\n", 10}, {"5", 5},
                        {"0x35", '5'}, {"0b1001", 9}, {";", ';'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(run({"--record-sep", c.text, "--field-sep", c.text}));
    EXPECT_EQ(static_cast<int>(settings().recordSep), c.want);
    EXPECT_EQ(static_cast<int>(settings().fieldSep), c.want);
  }
  // 256 is a well-formed number just past the largest byte, so it gets the range message; "tab" is
  // neither a number nor one character, so it gets the syntax message.
  EXPECT_EQ(run({"--record-sep=256"}).message(),
            "invalid value \"256\" for flag -record-sep: value out of range (a "
            "byte: one character, or a number from 0 to 255 in base 2, 8, 10 "
            "or 16)");
  EXPECT_EQ(run({"--field-sep=tab"}).message(),
            "invalid value \"tab\" for flag -field-sep: invalid syntax (a "
            "byte: one character, or a number from 0 to 255 in base 2, 8, 10 "
            "or 16)");
}

// Zero, negative and too large lengths all become 65000, while 1 and 65000 itself pass unchanged.
// The last case sets both sources, and the option's 7 beats the environment's 100.
TEST_F(SetupTest, MaxDigestLengthIsClamped) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int64_t want;
  };
  const Case cases[] = {
      {{"--max-digest-length=-1"}, {}, 65000},
      {{"--max-digest-length=0"}, {}, 65000},
      {{"--max-digest-length=70000"}, {}, 65000},
      {{"--max-digest-length=65000"}, {}, 65000},
      {{"--max-digest-length=1"}, {}, 1},
      {{}, {"BC_MAX_DIGEST_LENGTH=100"}, 100},
      {{"--max-digest-length=7"}, {"BC_MAX_DIGEST_LENGTH=100"}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_FALSE(run(c.args, c.env));
    EXPECT_EQ(digest::MaxDigestLength, c.want);
  }
}

// Options combine by OR into one word: both tag kinds give 0x400 and 0x800, and on-truncate for
// the select columns adds 0x40, which makes 0xC40. The hex option works the other way round, since
// its bit 0x8000 is set when the option is false.
TEST_F(SetupTest, ChoiceWordsBecomeFlagBits) {
  struct Case {
    std::vector<std::string> args;
    uint32_t want;
  };
  const Case cases[] = {
      {{"--digest-hex-in-object-names=false"}, 0x8000},
      {{"--digest-tags=both", "--strip-select-columns=on-truncate"}, 0xC40},
      {{"--digest-tags=name"}, 0x400},
      {{"--digest-tags=value"}, 0x800},
      {{"--strip-select-columns=always"}, 0x20},
      {{"--strip-update-columns=always"}, 0x80},
      {{"--strip-update-columns=on-truncate"}, 0x100},
      {{"--strip-insert-columns=always"}, 0x200},
      {{"--truncate-multi-statements=always"}, 0x20000},
      {{"--collapse-select-tables=always"}, 0x40000},
      {{"--collapse-select-tables=on-truncate"}, 0x80000},
      {{"--collapse-where-conditions=always"}, 0x100000},
      {{"--collapse-where-conditions=on-truncate"}, 0x200000},
      {{"--strip-case=always"}, 0x400000},
      {{"--strip-case=false", "--digest-tags=no"}, 0},
      // The trigger set takes no part in the flags.
      {{"--trigger-flags=both"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    // sqlDigestFlags is not cleared between the cases here, so the exact comparison also shows
    // that bits of the preceding case do not linger.
    ASSERT_FALSE(run(c.args));
    EXPECT_EQ(sqlDigestFlags.bits, c.want);
  }
  // This option takes "always" and "false" but has no on-truncate form, unlike several of its
  // neighbours.
  EXPECT_EQ(
      run({"--strip-case=on-truncate"}).message(),
      "invalid value \"on-truncate\" for flag -strip-case: value not allowed");
}

// Trigger flags stay zero until a trigger list is given, since without triggers nothing could
// switch them on.
TEST_F(SetupTest, TriggersNeedAList) {
  ASSERT_FALSE(run({"--trigger-flags=both"}));
  EXPECT_TRUE(engine().digestFlagTriggers.empty());
  EXPECT_EQ(engine().triggerFlags.bits, 0u);

  ASSERT_FALSE(
      run({"--trigger-flags=both", "--digest-flag-triggers=  SELECT  *,x"}));
  // Triggers are stored in lower case with each run of blanks cut to one. A leading blank is kept,
  // so the first entry becomes " select *".
  EXPECT_EQ(engine().digestFlagTriggers,
            (std::vector<std::string>{" select *", "x"}));
  // The sum of 0x40000 for collapsing tables and 0x2A0 for stripping columns, which is 0x200 for
  // insert, 0x80 for update and 0x20 for select. These are the same bits that the "always" words
  // set in sqlDigestFlags.
  EXPECT_EQ(engine().triggerFlags.bits, 0x402A0u);

  ASSERT_FALSE(run({"--digest-flag-triggers=from t"}));
  // With a list but no --trigger-flags, the column bits alone apply.
  EXPECT_EQ(engine().triggerFlags.bits, 0x2A0u);
  ASSERT_FALSE(
      run({"--trigger-flags=collapse-tables", "--digest-flag-triggers=y"}));
  EXPECT_EQ(engine().triggerFlags.bits, 0x40000u);
}

TEST_F(SetupTest, ListsReachTheEngine) {
  ASSERT_FALSE(
      run({"--digest-pfx-collapse=a_,,B_", "--digest-stopwords=limit, x"}));
  // The empty item between the two commas is dropped, and "B_" keeps its capital, unlike the
  // triggers.
  EXPECT_EQ(engine().collapsibleIdPrefixes,
            (std::vector<std::string>{"a_", "B_"}));
  // Items are not trimmed, so the blank after the comma stays part of " x".
  EXPECT_EQ(engine().stopwords, (std::vector<std::string>{"limit", " x"}));
}

// An option beats the environment, which beats the default. A bad word is an error on the command
// line, and matching is case-sensitive, so "MySQL" is refused although "mysql" is a mode.
TEST_F(SetupTest, ModeWordsMatchExactlyAndFollowPrecedence) {
  EXPECT_EQ(run({"--mode=MySQL"}).message(),
            "invalid value \"MySQL\" for flag -mode: value not allowed");
  ASSERT_FALSE(run({}, {"BC_MODE=redis"}));
  EXPECT_EQ(settings().mode, "redis");
  ASSERT_FALSE(run({"--mode", "pgsql"}, {"BC_MODE=redis"}));
  EXPECT_EQ(settings().mode, "pgsql");
  // A rejected environment value is dropped, not reported.
  ASSERT_FALSE(run({}, {"BC_MODE=MySQL"}));
  EXPECT_EQ(settings().mode, "mssql");
}

// The file is a JSON object keyed by option names without dashes. The environment overrides it,
// also when it turns a switch back off.
TEST_F(SetupTest, DefaultConfigurationFile) {
  const std::string file = R"({"mode": "pgsql", "show-digest": true})";
  ASSERT_FALSE(run({}, {}, file));
  EXPECT_EQ(settings().mode, "pgsql");
  EXPECT_TRUE(settings().showDigest);

  ASSERT_FALSE(run({}, {"BC_MODE=mysql", "BC_SHOW_DIGEST=false"}, file));
  EXPECT_EQ(settings().mode, "mysql");
  EXPECT_FALSE(settings().showDigest);

  // From the file this large number is refused, whereas 70000 on the command line is clamped to
  // 65000.
  EXPECT_EQ(run({}, {}, R"({"max-digest-length": 1000000})").message(),
            "parse error");
}

// The general column pattern is installed for insert, update and select first, and the select
// pattern then replaces just its own. In the reverse order the general one would overwrite it, and
// "alpha" would match for select.
TEST_F(SetupTest, RegexpsInstallInOrder) {
  ASSERT_FALSE(run({"--strip-columns-regexp=^alpha",
                    "--strip-columns-regexp-select=^beta"}));
  ASSERT_NE(engine().insertColumnsRegexp, nullptr);
  ASSERT_NE(engine().updateColumnsRegexp, nullptr);
  ASSERT_NE(engine().selectColumnsRegexp, nullptr);
  EXPECT_TRUE(engine().insertColumnsRegexp->Matches("alpha"));
  EXPECT_TRUE(engine().updateColumnsRegexp->Matches("alpha"));
  EXPECT_TRUE(engine().selectColumnsRegexp->Matches("beta"));
  EXPECT_FALSE(engine().selectColumnsRegexp->Matches("alpha"));

  // A lone star is no pattern here: it protects all literals through a separate switch and leaves
  // the regexp unset.
  ASSERT_FALSE(run({"--digest-protect-regexp=*"}));
  EXPECT_TRUE(engine().preserveAllLiterals);
  EXPECT_EQ(engine().preserveLiteralRegexp, nullptr);
}

TEST_F(SetupTest, ARefusedRegexpStopsTheSequence) {
  EXPECT_EQ(run({"--digest-protect-regexp=("}).message(),
            "Invalid digest-protect-regexp regexp \"(\": missing ): (");
  // Clears what earlier runs installed, so that the two pointer checks below speak for the next
  // run alone.
  digest::ResetSettingsForTesting();
  // The middle pattern of the three is the bad one, which shows where set-up stops: the pattern
  // before it is in place and the one after it is not. The message quotes the pattern with its
  // newline escaped as \n, then gives the reason and the fragment at fault.
  EXPECT_EQ(
      run({"--digest-protect-regexp=x\\d", "--collapse-where-cond-regexp=a\n[",
           "--strip-columns-regexp=y"})
          .message(),
      "Invalid collapse-where-cond-regexp regexp \"a\\n[\": missing ]: [");
  EXPECT_NE(engine().preserveLiteralRegexp, nullptr);  // installed before
  EXPECT_EQ(engine().insertColumnsRegexp, nullptr);    // never reached
  EXPECT_EQ(
      run({"--strip-columns-regexp-update=a)"}).message(),
      "Invalid strip-columns-regexp-update regexp \"a)\": unexpected ): a)");
}

// Because the exit is only recorded, a second switch could go on to print and exit as well. The
// checks on exits_ therefore ask for exactly one status, 0.
TEST_F(SetupTest, SwitchesThatPrintAndEnd) {
  ASSERT_FALSE(run({"--license"}));
  EXPECT_EQ(output_.substr(0, 11), "MIT License");
  EXPECT_EQ(output_.back(), '\n');
  EXPECT_EQ(exits_, std::vector<int>{0});

  // With both switches given, the help wins and the licence is not printed.
  ASSERT_FALSE(run({"--license", "--help-secret"}));
  EXPECT_EQ(output_.substr(0, 83),
            "bc-query-id is a filter that turns database queries into stable "
            "query identifiers\n\n");
  EXPECT_EQ(output_.find("MIT License"), std::string::npos);
  EXPECT_EQ(exits_, std::vector<int>{0});
  for (const char* name : {"help-secret",
                           "license",
                           "mode",
                           "record-sep",
                           "field-sep",
                           "extra-fields",
                           "decimal",
                           "show-digest",
                           "show-verb",
                           "show-tags",
                           "collapse-select-tables",
                           "collapse-tables-regexp-select",
                           "collapse-where-cond-regexp",
                           "collapse-where-conditions",
                           "digest-flag-triggers",
                           "digest-hex-in-object-names",
                           "digest-pfx-collapse",
                           "digest-protect-regexp",
                           "digest-stopwords",
                           "digest-tags",
                           "max-digest-length",
                           "strip-case",
                           "strip-columns-regexp",
                           "strip-columns-regexp-insert",
                           "strip-columns-regexp-select",
                           "strip-columns-regexp-update",
                           "strip-insert-columns",
                           "strip-select-columns",
                           "strip-update-columns",
                           "trigger-flags",
                           "truncate-multi-statements"}) {
    // The leading newline and dash and the closing "=" pin the whole name, so
    // "strip-columns-regexp" is not satisfied by the line of "strip-columns-regexp-insert".
    EXPECT_NE(output_.find(std::string("\n  -") + name + "="),
              std::string::npos)
        << name;
  }
}

TEST_F(SetupTest, VersionLine) {
  ASSERT_FALSE(run({"--version"}));
  EXPECT_EQ(output_, "bc-query-id version 1.8.433\n");
  // The switch works from the configuration file too. run() clears the output first, so the exact
  // match shows the line printed once.
  ASSERT_FALSE(run({}, {}, R"({"version": true})"));
  EXPECT_EQ(output_, "bc-query-id version 1.8.433\n");
}

TEST(BuildVersion, Layout) {
  const std::string text = BuildVersion();
  // "# Built Mon, 02 Jan 2006 15:04:05 +0000 with <compiler> <os>/<arch>
  // (dynamic) at <40 hex digits>"
  ASSERT_EQ(text.substr(0, 8), "# Built ");
  // The prefix takes 8 characters and the date 31, so " with " has to begin at 39. The last six
  // characters of the date are the blank and the zone offset.
  const std::string time = text.substr(8, 31);
  EXPECT_EQ(time[3], ',');
  EXPECT_EQ(time.substr(time.size() - 6, 2), " +");
  EXPECT_EQ(text.substr(39, 6), " with ");
  const size_t at = text.find(" (dynamic) at ");
  // Must stop the test when the marker is absent, because the position is used in the arithmetic
  // below. The marker is 14 characters long, so the commit starts at at + 14.
  ASSERT_NE(at, std::string::npos);
  const std::string commit = text.substr(at + 14);
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(text.substr(0, at).find('/'), std::string::npos);
}

}  // namespace
}  // namespace bc::tool
