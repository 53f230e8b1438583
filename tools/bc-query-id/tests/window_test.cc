// The record loop keeps only as much of a long query as the SQL digest can
// look at. These tests hold it to its promise: every line equals the line of
// the whole record digested, whether a record lies in one read or is gathered
// from many, and whatever its length next to the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/memory_streams.h"

namespace bc::tool {
namespace {

constexpr int64_t kLimit = 100;  // the window is kLimit + 63 bytes

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// Queries around and far beyond the window, with tokens that straddle its
// edges: names, strings, comments, lists, statements, sub-queries.
std::vector<std::string> queries() {
  const size_t window = kLimit + 63;
  std::vector<std::string> q = {
      "select a from t where id = 1",
      "select " + repeat("col, ", 2000) + "x from t",
      "select 1 /* app:web,route:/a */ " + repeat("y", 300) + " from t",
      "select `" + repeat("Name_1", 40) + "` from t",
      "select [" + repeat("Name_1", 40) + "] from t",
      "select \"" + repeat("Name_1", 40) + "\" from t",
      "select '" + repeat("x''y", 200) + "' from t",
      repeat("select 1; ", 200),
      "select * from t where a in (" + repeat("1, ", 1000) + "1)",
      repeat("(select ", 300),
      "insert into t (a, b) values " + repeat("(1, 'x'), ", 500) + "(2, 'y')",
      "select $$" + repeat("body ", 100) + "$$, $1, a::int[] from t",
      "update t set " + repeat("a = 1, ", 300) + "b = 2 where id = 5",
  };
  // Every length from just under to just over the window, ending in a word
  // or in a number.
  for (size_t length = window - 3; length <= window + 3; ++length) {
    std::string name = "select " + repeat("a", length - 7);
    q.push_back(name);
    q.push_back(name.substr(0, length - 3) + "123");
  }
  // And a seeded mix of tokens.
  const std::vector<std::string> tokens = {
      "select ", "from ",  "where ",   "a",          "B_2",   " ",
      "  \n",    "= ",     "1",        "0x1F",       "'s'",   "\"q\"",
      "`n`",     "[n]",    "(",        ")",          ", ",    "; ",
      "/* c */", "-- c\n", "# c\n",    "in (",       "null ", "$1",
      "e'\\n'",  "N'x'",   "_utf8'x'", "case when ", "end ",  "."};
  std::mt19937 rng(20261215);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const size_t length = 20 + rng() % 600;
    while (text.size() < length) text += tokens[rng() % tokens.size()];
    q.push_back(text);
  }
  return q;
}

std::string hex(uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(id));
  return text;
}

class WindowTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    initDigestorTable();
    settings() = Settings{};
    settings().mode = GetParam();
    settings().showDigest = true;
    savedLimit_ = digest::MaxDigestLength;
    digest::MaxDigestLength = kLimit;
    savedFlags_ = sqlDigestFlags;
    sqlDigestFlags = digest::SqlDigestFlags();
  }
  void TearDown() override {
    settings() = Settings{};
    digest::MaxDigestLength = savedLimit_;
    sqlDigestFlags = savedFlags_;
  }

  // The line of one record digested whole, without the loop.
  std::string wholeLine(const std::string& prefix, std::string query) {
    std::string scratch;
    auto [out, err] = applyDigest(settings().mode, query, scratch);
    EXPECT_FALSE(err) << err.message();
    return prefix + hex(ident::IDFromString(out.digest)) + "\t" +
           std::string(out.digest) + "\n";
  }

  int64_t savedLimit_ = 0;
  digest::SqlDigestFlags savedFlags_;
};

TEST_P(WindowTest, LinesEqualThoseOfWholeRecords) {
  EXPECT_EQ(queryWindow(GetParam()), static_cast<size_t>(kLimit + 63));
  for (const uint64_t fields : {0, 1}) {
    settings().extraFields = fields;
    std::string input, want;
    for (const auto& query : queries()) {
      // A pass-through field is kept whole, however long.
      const std::string prefix =
          fields == 0
              ? ""
              : (query.size() % 2 ? "host-1\t" : repeat("p", 500) + "\t");
      input += prefix + query + '\0';
      want += wholeLine(prefix, query);
    }
    // One byte per read gathers every record; 7 bytes splits them at every
    // offset; 1 MiB hands most of them out where they lie.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      testing::StringSource source(input, chunk);
      testing::StringSink out, err;
      EXPECT_EQ(RunRecordLoop(source, out, err), 0);
      EXPECT_EQ(err.text, "");
      EXPECT_EQ(out.text, want) << "fields " << fields << ", chunk " << chunk;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SqlModes, WindowTest,
                         ::testing::Values("mssql", "mysql", "pgsql"));

// Redis commands need all their words, and an engine told to ignore the
// length limit reads everything: the loop keeps whole records for both.
TEST(QueryWindow, WholeRecordsWhereTheDigestReadsAll) {
  EXPECT_EQ(queryWindow("redis"), SIZE_MAX);
  const auto saved = sqlDigestFlags;
  sqlDigestFlags = digest::SqlDigestFlags(digest::kIgnoreMaxLength);
  EXPECT_EQ(queryWindow("mysql"), SIZE_MAX);
  sqlDigestFlags = saved;
}

}  // namespace
}  // namespace bc::tool
