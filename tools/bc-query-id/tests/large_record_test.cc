// A record far larger than memory should allow: the tool keeps the part of
// the query its digest can read and skips the rest, so a 1 GiB record costs
// no more memory than a short one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/bc-query-id/tests/run_tool.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Streamed {
  std::string out;
  std::string err;
  int status = -1;
  long maxRssKiB = 0;
};

// Runs the tool on a record written by `produce` into a pipe, so that the
// record never exists whole anywhere.
template <typename Produce>
Streamed streamThroughTool(const std::vector<std::string>& args,
                           Produce produce) {
  std::signal(SIGPIPE,
              SIG_IGN);  // a failed tool must fail the test, not kill it
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  // Standard error is short; a file keeps it without a third reader.
  FILE* errFile = std::tmpfile();
  EXPECT_NE(errFile, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(fileno(errFile), 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    const std::string binary = BC_QUERY_ID_BINARY;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char env[] = "AWS_EC2_METADATA_DISABLED=true";
    char noConfigFile[] = "BC_CONFIG_FILE=";  // not the machine's own file
    char* envp[] = {env, noConfigFile, nullptr};
    execve(binary.c_str(), argv.data(), envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::thread writer([&] {
    produce(in[1]);
    close(in[1]);
  });
  Streamed result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  writer.join();
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxRssKiB = usage.ru_maxrss;
  std::rewind(errFile);
  while (fgets(buffer, sizeof buffer, errFile) != nullptr) result.err += buffer;
  std::fclose(errFile);
  return result;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TEST(LargeRecord, OneGibibyteRecordInBoundedMemory) {
  // "select * from t where a in (1, 1, 1, ..." for 1 GiB, then a second,
  // short record to show the loop found the end of the first.
  const std::string head = "select * from t where a in (";
  std::string block;
  while (block.size() < (1 << 20)) block += "1, ";
  const size_t total = size_t{1} << 30;
  const auto produce = [&](int fd) {
    if (!writeAll(fd, head)) return;
    for (size_t sent = head.size(); sent < total; sent += block.size()) {
      if (!writeAll(fd, block)) return;
    }
    writeAll(fd, std::string("1)\0select 2\0", 12));
  };
  const auto r = streamThroughTool(
      {"--mode=mysql", "--max-digest-length=65000", "--show-digest"}, produce);
  EXPECT_EQ(r.status, 0);

  // The line is that of the record cut to its first 65,063 bytes.
  std::string cut = head;
  while (cut.size() < 65063) cut += block;
  cut.resize(65063);
  const auto want = bc::tool::testing::RunTool(
      {"--mode=mysql", "--max-digest-length=65000", "--show-digest"},
      cut + '\0' + "select 2");
  ASSERT_EQ(want.status, 0);
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);

  if (!kSanitized) {
    EXPECT_LE(r.maxRssKiB, 16 * 1024);
  }
}

// What the loop must keep whole (a Redis command, pass-through fields) has a
// limit per record: a longer record is read past to its separator and
// reported, memory stays near the limit, and the next record is digested.
TEST(LargeRecord, RecordsOverTheLimitAreSkippedInBoundedMemory) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string head;  // then 256 MiB of 'a'
    std::string rest;  // ends the record and adds a short one
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"redis command",
       {"--mode=redis", "--show-digest"},
       "set k ",
       std::string("\0get user:1\0", 12),
       "0afb06133cc99d5c\tget user:?\n",
       "<stdin>:1: record skipped: longer than 67108864 bytes\n"},
      {"pass-through field",
       {"--extra-fields=1", "--show-digest"},
       "x",
       std::string("\tselect 1\0f\tselect 2\0", 21),
       "f\t1fe1379fe2a31b8d\tselect ?\n",
       "<stdin>:1: record skipped: longer than 67108864 bytes\n"},
      {"field without its separator",
       {"--extra-fields=1", "--show-digest"},
       "x",
       std::string("\0f\tselect 2\0", 13),
       "f\t1fe1379fe2a31b8d\tselect ?\n",
       "<stdin>:1: unable to split fields: no separators found\n"},
  };
  const std::string block(1 << 20, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto produce = [&](int fd) {
      if (!writeAll(fd, c.head)) return;
      for (int i = 0; i < 256; ++i) {
        if (!writeAll(fd, block)) return;
      }
      writeAll(fd, c.rest);
    };
    const auto r = streamThroughTool(c.args, produce);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!kSanitized) {
      // The limit, the vector that grows to it and the rest of the tool.
      EXPECT_LE(r.maxRssKiB, 200 * 1024);
    }
  }
}

}  // namespace
