// The SQL modes through the built program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

// Every record of one run through the program, one line each.
std::vector<std::string> digestLines(const std::vector<std::string>& args,
                                     const std::vector<std::string>& queries) {
  std::string input;
  for (const auto& q : queries) input += q + '\0';
  std::vector<std::string> all = {"--show-digest"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = RunTool(all, input);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    const size_t end = r.out.find('\n', pos);
    if (end == std::string::npos || end - pos < 17) break;
    lines.push_back(r.out.substr(pos + 17, end - pos - 17));
    pos = end + 1;
  }
  return lines;
}

TEST(SqlCli, MainLoopExamples) {
  if (!hasModeOption()) GTEST_SKIP() << "the program has no options yet";
  struct Case {
    std::string query;
    std::string digest;
  };
  const std::vector<Case> mysql = {
      {"SELECT  *\n FROM   users WHERE id = 42", "select * from users where id=?"},
      {"select 'it''s', 'a' \"b\"", "select ?, ?"},
      {"SELECT -1, +2, a-3", "select ?, ?, a-?"},
      {"select 1 -1", "select ? -?"},
      {"where a = -1", "where a=?"},
      {"select x'1F', b'01', N'abc', _utf8'x'", "select ?, ?, ?, ?"},
      {"/*!40101 SET NAMES utf8 */", "/*!? set names utf? */"},
      {"select 1 -- note\nfrom t", "select ? from t"},
      {"select 1-- note\nfrom t", "select ?from t"},
      {"select 1 --x", "select ? --x"},
      {"select * from log_2021_01", "select * from log_?_?"},
      {"select col1 from t2", "select col? from t?"},
      {"select face1 from t", "select ? from t"},
      {"select * from tmp_12345_abc", "select * from tmp_?"},
      {"select a.b , c . d", "select a.b , c.d"},
      {"select null, a is null, b = null", "select null, a is null, b=?"},
      {"select true, false", "select ?, ?"},
      {"true", "true"},
      {"SELECT COUNT(id) FROM orders WHERE created_at > '2020-01-01' GROUP BY "
       "user_id HAVING COUNT(id) > 5",
       "select count(id) from orders where created_at>? group by user_id "
       "having count(id)>?"},
      {"select 'unterminated", "select ?"},
      {"select /* unterminated", "select"},
      {"select * from t where id = :id", "select * from t where id=:id"},
      {"SET NAMES utf8mb4", "set names utf?mb?"},
      {"insert into t (a, b) values (1, 'x'), (2, 'y')",
       "insert into t (a, b) values (?)"},
  };
  const std::vector<Case> pgsql = {
      {"select $$a;b$$, $1", "select ?, $?"},
      {"select * from t where a = 'x' or b = \"y\"",
       "select * from t where a=? or b=\"y\""},
      {"select * from t # c\nwhere a = 1", "select * from t # c where a=?"},
  };
  const std::vector<Case> stripped = {
      {"select a, b, c, d from t", "select <columns> from t"},
  };
  struct Mode {
    std::vector<std::string> args;
    const std::vector<Case>* cases;
  };
  const Mode modes[] = {
      {{"--mode=mysql"}, &mysql},
      {{"--mode=pgsql"}, &pgsql},
      {{"--mode=mysql", "--strip-select-columns=always"}, &stripped},
  };
  for (const auto& mode : modes) {
    std::vector<std::string> queries;
    for (const auto& c : *mode.cases) queries.push_back(c.query);
    const auto lines = digestLines(mode.args, queries);
    ASSERT_EQ(lines.size(), mode.cases->size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE((*mode.cases)[i].query);
      EXPECT_EQ(lines[i], (*mode.cases)[i].digest);
    }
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
