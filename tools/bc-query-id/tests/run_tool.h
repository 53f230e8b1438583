// Runs the built bc-query-id as a child process, for end-to-end tests.
//
// The child gets a small fixed environment (PATH, AWS_EC2_METADATA_DISABLED
// =true, and BC_CONFIG_FILE empty unless the test names it, so the
// machine's default configuration file is never read) plus the entries a
// test names, so BC_ variables of the developer's shell never leak into a
// test.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bc::tool::testing {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct ToolOptions {
  std::vector<std::string> args;  // without the program name
  std::string input;              // written to standard input, then closed
  std::vector<std::string> env;   // extra NAME=value entries
  std::string stdinPath;          // when set, standard input is this file
  std::string binary = BC_QUERY_ID_BINARY;
};

ToolRun RunTool(const ToolOptions& options);

inline ToolRun RunTool(std::vector<std::string> args, std::string input,
                       std::vector<std::string> env = {}) {
  ToolOptions options;
  options.args = std::move(args);
  options.input = std::move(input);
  options.env = std::move(env);
  return RunTool(options);
}

// A running tool that a test talks to record by record.
class ToolProcess {
 public:
  explicit ToolProcess(const ToolOptions& options);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  void Write(std::string_view bytes);
  // The next line of standard output, newline included; empty when none came
  // within the timeout or the output ended.
  std::string ReadLine(std::chrono::milliseconds timeout);
  void CloseInput();
  // Closes the input, waits for the exit and returns the status.
  int Wait();
  bool Running();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  int status_ = -1;
};

}  // namespace bc::tool::testing
