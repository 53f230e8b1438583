// The three SQL modes of the record loop, in-process: the digestor table
// wires each mode to its dialect and to the tool's digest flags.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/memory_streams.h"
#include "tools/bc-query-id/tests/mysql_examples.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;

using testing::StringSink;
using testing::StringSource;

class SqlModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    sqlDigestFlags = 0;
    digest::ResetSettingsForTesting();
    initDigestorTable();
  }
  void TearDown() override {
    settings() = Settings{};
    sqlDigestFlags = 0;
    digest::ResetSettingsForTesting();
  }

  // The lines written for `input`; per-record errors go to `err`.
  std::string run(std::string input) {
    StringSource in(std::move(input));
    StringSink out;
    EXPECT_EQ(RunRecordLoop(in, out, err_), 0);
    return out.text;
  }

  StringSink err_;
};

TEST_F(SqlModesTest, DefaultModeIsMssql) {
  EXPECT_EQ(run("SELECT * FROM users WHERE id = 42\0"s), "2372fb123b18a108\n");
  settings().showVerb = settings().showDigest = true;
  EXPECT_EQ(run("SELECT * FROM users WHERE id = 42"),
            "2372fb123b18a108\tselect\tselect * from users where id=?\n");
  // '[' quotes a name only in SQL Server.
  EXPECT_EQ(run("select [A1] from t"), run("select [a?] from t"));
  EXPECT_EQ(err_.text, "");
}

// Each mode digests with its own dialect rules: the same query differs.
TEST_F(SqlModesTest, ModesUseTheirDialect) {
  settings().showDigest = true;
  struct Case {
    std::string_view mode;
    std::string_view query;
    std::string_view digest;
  };
  const Case cases[] = {
      {"mysql", "select \"a\", `B1` # c", "select ?, `b?`"},
      {"pgsql", "select \"a\", $1, $$x$$", "select \"a\", $?, ?"},
      {"mssql", "select \"a\", [B1] --c", "select \"a\", [b?]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    settings().mode = std::string(c.mode);
    const std::string line = run(std::string(c.query));
    ASSERT_GT(line.size(), 17u);
    EXPECT_EQ(line.substr(17), std::string(c.digest) + "\n");
  }
}

TEST_F(SqlModesTest, MysqlExamples) {
  settings().mode = "mysql";
  settings().showDigest = true;
  for (const auto& c : testing::kMysqlExamples) {
    SCOPED_TRACE(c.query);
    const std::string line = run(std::string(c.query));
    ASSERT_GT(line.size(), 17u);
    EXPECT_EQ(line.substr(17), std::string(c.digest) + "\n");
  }
}

// The tool's flags reach every SQL mode; the tags column shows comment tags;
// a query over the length limit shows its cut digest unmarked.
TEST_F(SqlModesTest, FlagsTagsAndLimit) {
  settings().mode = "mysql";
  settings().showDigest = settings().showTags = true;
  sqlDigestFlags = digest::kStripSelectColumns;
  EXPECT_EQ(run("select a, b, c, d from t /* app=shop env=prod */").substr(16),
            "\tselect <columns> from t\tapp:shop,env:prod\n");
  sqlDigestFlags = 0;
  digest::MaxDigestLength = 10;
  EXPECT_EQ(run("select abcdefghij from t").substr(16), "\tselect\t\n");
}

}  // namespace
}  // namespace bc::tool
