// The SQL modes through the built program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/bc-query-id/tests/mysql_examples.h"
#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;
using testing::RunTool;
using testing::ToolOptions;
using testing::ToolProcess;

TEST(SqlCli, DefaultModeDigestsSql) {
  // The s suffix makes a std::string whose length counts the trailing NUL, the byte that ends a
  // record.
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
  // The line is awaited before anything more is written, so a tool that held its output back until
  // the end of input would fail here.
  EXPECT_EQ(tool.ReadLine(std::chrono::seconds(10)), "2372fb123b18a108\n");
  EXPECT_TRUE(tool.Running());
  // Other letter case and another number, yet the same ID: both queries digest to "select * from
  // users where id=?".
  tool.Write("select * from users where id = 7\0"s);
  EXPECT_EQ(tool.ReadLine(std::chrono::seconds(10)), "2372fb123b18a108\n");
  EXPECT_EQ(tool.Wait(), 0);
}

TEST(SqlCli, VerbAndDigest) {
  // No trailing NUL here: the end of input ends the last record too.
  const auto r = RunTool({"--show-verb", "--show-digest"},
                         "SELECT * FROM users WHERE id = 42");
  EXPECT_EQ(r.out,
            "2372fb123b18a108\tselect\tselect * from users where id=?\n");
}

// Every record of one run through the program, one line each.
std::vector<std::string> digestLines(const std::vector<std::string>& args,
                                     const std::vector<std::string>& queries) {
  std::string input;
  // The NUL makes each query one record, so a query must not contain a NUL itself.
  for (const auto& q : queries) input += q + '\0';
  std::vector<std::string> all = {"--show-digest"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = RunTool(all, input);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    const size_t end = r.out.find('\n', pos);
    // The ID's 16 hex digits and a tab take 17 bytes before the digest. An unfinished or shorter
    // line ends the parse, and the caller sees the loss as a wrong line count.
    if (end == std::string::npos || end - pos < 17) break;
    lines.push_back(r.out.substr(pos + 17, end - pos - 17));
    pos = end + 1;
  }
  return lines;
}

TEST(SqlCli, MainLoopExamples) {
  struct Case {
    std::string query;
    std::string digest;
  };
  // The shared examples, and one that needs the default name prefixes that
  // set-up installs.
  std::vector<Case> mysql = {
      {"select * from tmp_12345_abc", "select * from tmp_?"},
  };
  for (const auto& e : testing::kMysqlExamples) {
    mysql.push_back({std::string(e.query), std::string(e.digest)});
  }
  // In this mode $$...$$ is one string, so its ';' splits nothing; double quotes hold a name,
  // which stays; and '#' starts no comment.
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
    // Checked before the loop, which indexes the cases by line number.
    ASSERT_EQ(lines.size(), mode.cases->size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE((*mode.cases)[i].query);
      EXPECT_EQ(lines[i], (*mode.cases)[i].digest);
    }
  }
}

// The deepest nesting the tool's largest window allows digests exactly.
TEST(SqlCli, DeepNestingAtTheLargestWindow) {
  std::string nested;
  // 9000 * 7 bytes of "(select", 2 of " 1" and 1998 of ')' make 65000, exactly the
  // --max-digest-length passed below. Changing one count means changing the others, here and in
  // the expected text.
  for (int i = 0; i < 9000; ++i) nested += "(select";
  nested += " 1" + std::string(1998, ')');
  std::string want;
  for (int i = 0; i < 9000; ++i) want += "(select";
  want += " ?" + std::string(1998, ')');
  std::string statements(65000, ';');
  const auto r =
      RunTool({"--mode=mysql", "--show-digest", "--max-digest-length=65000"},
              nested + '\0' + statements + '\0');
  ASSERT_EQ(r.err, "");
  const auto firstEnd = r.out.find('\n');
  // Without a newline, firstEnd + 1 would wrap to 0 and the last check would compare the whole
  // output.
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(r.out.substr(17, firstEnd - 17), want);
  // Every ';' is trimmed away: the digest is empty.
  EXPECT_EQ(r.out.substr(firstEnd + 1), "d41d8cd98f00b204\t\n");
}

}  // namespace
}  // namespace bc::tool
