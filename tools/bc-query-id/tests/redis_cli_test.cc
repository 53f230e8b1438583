// The redis mode through the built program. The tests skip until the program
// has its command-line options (before then it ignores its arguments).
#include <gtest/gtest.h>

#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;
using testing::RunTool;

TEST(RedisCli, VerbAndDigest) {
  auto r = RunTool({"--mode=redis", "--show-verb", "--show-digest"},
                   "GET user:1234\0FROBNICATE x\0"s);
  EXPECT_EQ(r.out,
            "0afb06133cc99d5c\tget\tget user:?\n"
            "d41d8cd98f00b204\t\t\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(RedisCli, DecimalAndTags) {
  auto r = RunTool({"--mode=redis", "--show-verb", "--show-digest", "--decimal",
                    "--show-tags"},
                   "GET user:1234");
  EXPECT_EQ(r.out, "791232839227645276\tget\tget user:?\t\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(RedisCli, ExampleFile) {
  testing::ToolOptions options;
  options.args = {"--mode=redis", "--record-sep=10", "--show-verb",
                  "--show-digest"};
  options.stdinPath = std::string(BC_SOURCE_DIR) + "/examples/redis.txt";
  auto r = RunTool(options);
  EXPECT_EQ(r.out,
            "0afb06133cc99d5c\tget\tget user:?\n"
            "e128d432ec2912c0\tset\tset session_? ? ex ?\n"
            "ae7088441f3e3db9\thmset\thmset user:? name ? age ?\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace bc::tool
