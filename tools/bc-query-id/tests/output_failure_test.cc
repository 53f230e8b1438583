// Output that cannot be written must never pass for success, and a reader
// that leaves early must end the tool as it ends any Unix filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs a bash script with SIGPIPE at its default, whatever the test runner
// set, and returns what it printed. BC_CONFIG_FILE is empty, so the
// machine's own configuration file never reaches the tool.
std::string runBash(const std::string& script) {
  std::signal(SIGPIPE, SIG_DFL);
  const std::string command = "BC_CONFIG_FILE= bash -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "bc_output_failure_" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kBinary = BC_QUERY_ID_BINARY;

TEST(OutputFailure, FullDiskEndsTheRunWithOneMessage) {
  const std::string input = tempPath("input");
  const std::string err = tempPath("full.err");
  std::ofstream(input) << "select 1\nselect 2\n";
  const std::string status = runBash(kBinary + " --record-sep=10 < " + input +
                                     " > /dev/full 2> " + err + "; echo $?");
  EXPECT_EQ(status, "1\n");
  EXPECT_EQ(readFile(err),
            "<stdin>:2: error writing output: write <stdout>: no space left "
            "on device\n");
}

TEST(OutputFailure, ReaderThatLeavesEndsTheToolBySigpipe) {
  const std::string err = tempPath("sigpipe.err");
  const std::string out = runBash("seq -f \"select %g\" 1 300000 | " + kBinary +
                                  " --record-sep=10 2> " + err +
                                  " | head -1; echo \"${PIPESTATUS[1]}\"");
  EXPECT_EQ(out, "1fe1379fe2a31b8d\n141\n");  // 128 + SIGPIPE
  EXPECT_EQ(readFile(err), "");
}

TEST(OutputFailure, ReaderThatLeavesWithSigpipeIgnoredIsAnError) {
  const std::string err = tempPath("epipe.err");
  const std::string out = runBash(
      "trap \"\" PIPE; seq -f \"select %g\" 1 300000 2>/dev/null | " + kBinary +
      " --record-sep=10 2> " + err + " | head -1; echo \"${PIPESTATUS[1]}\"");
  EXPECT_EQ(out, "1fe1379fe2a31b8d\n1\n");
  const std::string message = readFile(err);
  EXPECT_TRUE(message.starts_with("<stdin>:")) << message;
  EXPECT_TRUE(message.ends_with(
      ": error writing output: write <stdout>: broken pipe\n"))
      << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

}  // namespace
