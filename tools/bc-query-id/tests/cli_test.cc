// End-to-end tests of the built program: what a user sees on the streams and
// in the exit status.
#include <gtest/gtest.h>

#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using testing::RunTool;
using testing::ToolOptions;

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
  EXPECT_EQ(r.err, "<stdin>:1: error reading input: read <stdin>: is a directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace bc::tool
