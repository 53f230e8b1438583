// The SQL modes through the built program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;
using testing::RunTool;
using testing::ToolOptions;
using testing::ToolProcess;

// Tests that pass options need a program that has them.
bool hasModeOption() {
  static const bool has = RunTool({"--help"}, "").out.find("-mode") !=
                          std::string::npos;
  return has;
}

TEST(SqlCli, DefaultModeDigestsSql) {
  const auto r = RunTool({}, "SELECT * FROM users WHERE id = 42\0"s);
  EXPECT_EQ(r.out, "2372fb123b18a108\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A program that feeds one record and waits for its line gets it while the
// tool still runs.
TEST(SqlCli, AnswersRecordByRecord) {
  ToolOptions options;
  ToolProcess tool(options);
  tool.Write("SELECT * FROM users WHERE id = 42\0"s);
  EXPECT_EQ(tool.ReadLine(std::chrono::seconds(10)), "2372fb123b18a108\n");
  EXPECT_TRUE(tool.Running());
  tool.Write("select * from users where id = 7\0"s);
  EXPECT_EQ(tool.ReadLine(std::chrono::seconds(10)), "2372fb123b18a108\n");
  EXPECT_EQ(tool.Wait(), 0);
}

TEST(SqlCli, VerbAndDigest) {
  if (!hasModeOption()) GTEST_SKIP() << "the program has no options yet";
  const auto r = RunTool({"--show-verb", "--show-digest"},
                         "SELECT * FROM users WHERE id = 42");
  EXPECT_EQ(r.out, "2372fb123b18a108\tselect\tselect * from users where id=?\n");
}

TEST(SqlCli, MysqlExamples) {
  if (!hasModeOption()) GTEST_SKIP() << "the program has no options yet";
  struct Case {
    std::vector<std::string> args;
    std::string query;
    std::string digest;
  };
  const Case cases[] = {
      {{}, "SELECT  *\n FROM   users WHERE id = 42",
       "select * from users where id=?"},
      {{}, "select 'it''s', 'a' \"b\"", "select ?, ?"},
      {{}, "SELECT -1, +2, a-3", "select ?, ?, a-?"},
      {{}, "select x'1F', b'01', N'abc', _utf8'x'", "select ?, ?, ?, ?"},
      {{}, "/*!40101 SET NAMES utf8 */", "/*!? set names utf? */"},
      {{}, "select 1-- note\nfrom t", "select ?from t"},
      {{}, "select 1 --x", "select ? --x"},
      {{}, "select face1 from t", "select ? from t"},
      {{}, "select null, a is null, b = null", "select null, a is null, b=?"},
      {{}, "SET NAMES utf8mb4", "set names utf?mb?"},
      {{}, "insert into t (a, b) values (1, 'x'), (2, 'y')",
       "insert into t (a, b) values (?)"},
      {{"--strip-select-columns=always"}, "select a, b, c, d from t",
       "select <columns> from t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> args = {"--mode=mysql", "--show-digest"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args, c.query + '\0');
    ASSERT_GT(r.out.size(), 17u) << r.err;
    EXPECT_EQ(r.out.substr(17), c.digest + "\n");
  }
}

// The deepest nesting the tool's largest window allows digests exactly.
TEST(SqlCli, DeepNestingAtTheLargestWindow) {
  if (!hasModeOption()) GTEST_SKIP() << "the program has no options yet";
  std::string nested;
  for (int i = 0; i < 9000; ++i) nested += "(select";
  nested += " 1" + std::string(1998, ')');
  std::string want;
  for (int i = 0; i < 9000; ++i) want += "(select";
  want += " ?" + std::string(1998, ')');
  std::string statements(65000, ';');
  const auto r = RunTool({"--mode=mysql", "--show-digest", "--max-digest-length=65000"},
                         nested + '\0' + statements + '\0');
  ASSERT_EQ(r.err, "");
  const auto firstEnd = r.out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(r.out.substr(17, firstEnd - 17), want);
  // Every ';' is trimmed away: the digest is empty.
  EXPECT_EQ(r.out.substr(firstEnd + 1), "d41d8cd98f00b204\t\n");
}

}  // namespace
}  // namespace bc::tool
