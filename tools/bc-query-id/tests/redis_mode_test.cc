// The redis mode through the record loop: what a user of --mode=redis sees
// on standard output, run in-process with the tool's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/memory_streams.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;

using testing::StringSink;
using testing::StringSource;

class RedisModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    initDigestorTable();
    settings().mode = "redis";
  }
  void TearDown() override { settings() = Settings{}; }

  // Standard output of the loop; standard error must stay empty.
  std::string run(const std::string& input) {
    StringSource in(input);
    StringSink out, err;
    EXPECT_EQ(RunRecordLoop(in, out, err), 0);
    EXPECT_EQ(err.text, "");
    return out.text;
  }
};

TEST_F(RedisModeTest, OutputLines) {
  struct Case {
    const char* name;
    bool verb, digest, tags, decimal;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"verb and digest", true, true, false, false, "GET user:1234",
       "0afb06133cc99d5c\tget\tget user:?\n"},
      {"decimal", true, true, false, true, "GET user:1234",
       "791232839227645276\tget\tget user:?\n"},
      {"tags are always empty", true, true, true, false, "GET user:1234",
       "0afb06133cc99d5c\tget\tget user:?\t\n"},
      {"identifier only", false, false, false, false, "GET user:1234",
       "0afb06133cc99d5c\n"},
      // Unknown commands all share the identifier of the empty text.
      {"unknown command", true, true, true, false, "FROBNICATE x",
       "d41d8cd98f00b204\t\t\t\n"},
      {"several records", false, true, false, false,
       "SET session_abc 12345 EX 60\0HMSET user:1 name alice age 30\0get FOO"s,
       "e128d432ec2912c0\tset session_? ? ex ?\n"
       "ae7088441f3e3db9\thmset user:? name ? age ?\n"
       "3e0ade714395c58e\tget foo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings().showVerb = c.verb;
    settings().showDigest = c.digest;
    settings().showTags = c.tags;
    settings().decimal = c.decimal;
    EXPECT_EQ(run(c.input), c.want);
  }
}

TEST_F(RedisModeTest, PassThroughFieldsAndNewlineRecords) {
  settings().recordSep = '\n';
  settings().extraFields = 1;
  settings().showDigest = true;
  // The prefix is written as read, and the query after it is not changed by
  // the digest: the tab inside it joins two words into one.
  EXPECT_EQ(run("web-1\tGET user:1234\nweb-2\tget\tkey\n"),
            "web-1\t0afb06133cc99d5c\tget user:?\n"
            "web-2\td41d8cd98f00b204\t\n");
}

TEST_F(RedisModeTest, DigestLeavesTheQueryBytesAlone) {
  std::string record = "GET User:1234";
  std::string scratch;
  auto [result, err] = applyDigest(
      "redis", std::span<char>(record.data(), record.size()), scratch);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(result.verb, "get");
  EXPECT_EQ(result.digest, "get user:?");
  EXPECT_TRUE(result.tags.empty());
  EXPECT_EQ(record, "GET User:1234");
}

}  // namespace
}  // namespace bc::tool
