// The three SQL modes of the record loop, in-process: the digestor table
// wires each mode to its dialect and to the tool's digest flags.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "tools/bc-query-id/main.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;

class StringSource final : public InputSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  ReadResult Read(char* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, data_.size() - pos_);
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return {n, Error()};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class StringSink final : public OutputSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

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
  struct Case {
    std::string_view query;
    std::string_view digest;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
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
