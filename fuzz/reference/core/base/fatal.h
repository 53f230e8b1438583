// Programming errors that no caller can recover from, such as registering the
// same option twice. Libraries never print otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace bc {

// Writes the message and a newline to standard error and ends the process
// with status 2, the status of an aborted program rather than a user error.
[[noreturn]] inline void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace bc
