// What digest_diff_fuzzer hands to each of the two SQL digest engines, and
// what it gets back, in types of its own. The reference engine is compiled
// with its namespace renamed by a macro, so nothing here may name it: this
// header is read on both sides of that rename.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace digest_diff {

// One call of an expression setter, in the order the tool makes them.
struct Expression {
  enum Kind { kColumns, kTables, kWhere, kPreserve } kind;
  std::string text;
  std::vector<std::string> verbs;  // kColumns only; none: every verb
};

// The process-wide settings of one option set, installed after a reset. An
// absent list is not set at all (the reset's value stays).
struct Settings {
  std::optional<std::vector<std::string>> prefixes;
  std::optional<std::vector<std::string>> stopwords;
  std::vector<Expression> expressions;
  uint32_t triggerFlags = 0;
  std::vector<std::string> triggers;  // installed only when not empty
};

// The entry point a query goes through.
enum class Entry { kMssql, kMysql, kPgsql, kDigest };

struct Outcome {
  std::string digest;
  std::string verb;
  std::vector<std::pair<std::string, std::string>> tags;
  std::string comments;
  bool truncated = false;
  bool faulted = false;  // an exception left the engine
  std::string fault;     // its text, shown but not compared
};

// The frozen copy of the engine, in fuzz/reference/.
namespace reference {

// Resets the settings and installs `settings`; returns the setters' error
// texts, one per line.
std::string Install(const Settings& settings);
void SetMaxDigestLength(int64_t limit);
// Digests a copy of `query`.
Outcome Run(Entry entry, std::string_view query, uint32_t flags,
            std::span<const std::string> delimiters);
std::string Verb(std::string_view text);

}  // namespace reference
}  // namespace digest_diff
