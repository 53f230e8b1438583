// The digest of a Redis command line: the command, a known subcommand and a
// reduced form of selected arguments, the other arguments replaced by "?",
// with the command as the verb. Which arguments are kept and how many a
// command accepts comes from the command table (command_table.h).
//
// Init must run once, on one thread, before the first digest; afterwards the
// package state is only read, so Digest may run on several threads at once.
// Digest keeps no state between calls and has no error results: input it
// cannot place yields an empty verb and an empty digest, or a digest that
// ends in the marker word " unknown" or " invalidargcount".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bc::redis {

// Bit of DigestFlags: kept arguments are written in their reduced form (the
// leading ASCII letters, see keyPrefix) rather than whole.
inline constexpr uint32_t kReduceKeptArguments = 1;

// Builds the command table and sets DigestFlags to kReduceKeptArguments.
// Calling it again changes nothing.
void Init();

// The switches in force; fixed once Init has run.
uint32_t DigestFlags();

struct Digested {
  std::string_view verb;  // the command in lower case, or empty; views
                          // static storage, valid for the whole process
  std::string digest;
};

// Digests one command line. The text may hold any bytes.
//   GET user:1234                -> verb "get", digest "get user:?"
//   SET session_abc 12345 EX 60  -> verb "set", digest "set session_? ? ex ?"
Digested Digest(std::string_view text);

// The same, written into `digest` (its old contents replaced) so that a
// caller that reuses one buffer does not allocate per call; returns the verb.
std::string_view Digest(std::string_view text, std::string& digest);

namespace detail {
// Appends the reduced form of one kept argument to `out`: its leading run of
// ASCII letters and, when that run ends at a character that is not a digit,
// the first byte of that character, then "?" if anything is left.
//   user:1234 -> user:?    abc123 -> abc?    12345 -> ?    foo -> foo
void keyPrefix(std::string_view arg, std::string& out);
}  // namespace detail

}  // namespace bc::redis
