/*
 * Starts the tool with fork and exec, its standard streams joined to pipes, and turns its wait
 * status into one number. RunTool handles a whole run: it feeds the input and drains both outputs
 * in one poll loop, then reaps the child. ToolProcess keeps the child alive between calls, with
 * unread output in pending_ and the exit status in status_, where a negative value means not yet
 * reaped. Both go through spawn, and both leave SIGPIPE ignored in the test process.
 */
#include "tools/bc-query-id/tests/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bc::tool::testing {
namespace {

// Reads errno, so it must directly follow the system call it judges.
void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> childEnvironment(
    const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  env.push_back("AWS_EC2_METADATA_DISABLED=true");
  // The machine's own configuration file (/etc/brindlecove/bc-query-id.conf)
  // must not change what a test sees; a test that names a file wins.
  const bool namesFile = std::any_of(
      extra.begin(), extra.end(),
      [](const std::string& e) { return e.starts_with("BC_CONFIG_FILE="); });
  if (!namesFile) env.push_back("BC_CONFIG_FILE=");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Forks and execs the binary with the three standard streams given.
int spawn(const ToolOptions& options, int stdinFd, int stdoutFd, int stderrFd,
          const std::vector<int>& closeInChild) {
  // The strings are complete before pointers into them are taken, because a growing vector would
  // move them. All of this happens before fork, which leaves the child just system calls to make
  // before exec.
  std::vector<std::string> argStrings;
  argStrings.push_back(options.binary);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStrings = childEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(stdinFd, 0);
    dup2(stdoutFd, 1);
    dup2(stderrFd, 2);
    // If the child kept the write end of its own input pipe, it would never see end of file on
    // standard input.
    for (int fd : closeInChild) close(fd);
    // An ignored signal stays ignored across exec, so the default is put back for the tool.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // Reached when exec fails, for example on a missing binary, which the test then sees as status
    // 127. _exit keeps the copied process from running the parent's exit handlers.
    _exit(127);
  }
  return pid;
}

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 137.
int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

ToolRun RunTool(const ToolOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  int stdinFd;
  if (!options.stdinPath.empty()) {
    stdinFd = open(options.stdinPath.c_str(), O_RDONLY);
    check(stdinFd >= 0, "open stdin");
  } else {
    check(pipe(inPipe) == 0, "pipe");
    stdinFd = inPipe[0];
  }
  check(pipe(outPipe) == 0 && pipe(errPipe) == 0, "pipe");
  std::vector<int> parentEnds = {outPipe[0], errPipe[0]};
  if (inPipe[1] >= 0) parentEnds.push_back(inPipe[1]);
  const int pid = spawn(options, stdinFd, outPipe[1], errPipe[1], parentEnds);
  // The parent must drop its copies of the child's ends, or the reads below would never reach end
  // of file.
  close(stdinFd);
  close(outPipe[1]);
  close(errPipe[1]);

  ToolRun run;
  std::string_view input = options.input;
  int inFd = inPipe[1];
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    inFd = -1;
  }
  // A blocking write of a large input could hang here while the child hangs on a full output pipe
  // that nobody drains.
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  int outFd = outPipe[0], errFd = errPipe[0];
  char buffer[65536];
  // Ends when both outputs have closed, even if some input is still unwritten.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<size_t>(w));
        // A child may exit without reading everything; the write then fails with EPIPE and the
        // rest of the input is dropped.
        if (w < 0 && errno != EAGAIN) input = {};
        if (input.empty()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == outFd ? run.out : run.err;
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = decodeStatus(raw);
  return run;
}

ToolProcess::ToolProcess(const ToolOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2];
  check(pipe(inPipe) == 0 && pipe(outPipe) == 0, "pipe");
  // Standard error is discarded, so there is no third pipe that could fill up and stall the tool.
  const int devNull = open("/dev/null", O_WRONLY);
  pid_ =
      spawn(options, inPipe[0], outPipe[1], devNull, {inPipe[1], outPipe[0]});
  close(devNull);
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
}

ToolProcess::~ToolProcess() {
  // A child not yet reaped is killed first, so that Wait cannot block on a tool that is still
  // busy.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
}

void ToolProcess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = write(in_, bytes.data(), bytes.size());
    check(w > 0, "write to tool");
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

// One read may bring several lines: after "a\nb\n" the first call returns "a\n" and the next takes
// "b\n" from pending_ without polling. The deadline is fixed at entry, so output that trickles in
// does not extend it, and an unfinished line stays in pending_ for a later call.
std::string ToolProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline + 1);
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd = {out_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buffer[4096];
    const ssize_t r = read(out_, buffer, sizeof buffer);
    if (r <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(r));
  }
}

void ToolProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool ToolProcess::Running() {
  if (status_ >= 0) return false;
  int raw = 0;
  // This reaps the child, so the status is saved for Wait, which must not wait for the same
  // process again.
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = decodeStatus(raw);
    return false;
  }
  return true;
}

int ToolProcess::Wait() {
  // A tool that reads to end of file would not exit while its input is open.
  CloseInput();
  if (status_ >= 0) return status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = decodeStatus(raw);
  return status_;
}

}  // namespace bc::tool::testing
