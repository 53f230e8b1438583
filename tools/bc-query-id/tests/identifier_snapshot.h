// The identifier snapshot: recorded identifiers, verbs, digests and tags of
// a few thousand queries, digested in the four modes under about ten option
// sets. Users store identifiers and group months of logs by them, so any
// change to one must be a deliberate, reviewed change of the snapshot
// (identifier_snapshot.py regenerates it and prints what moved).
//
// One file per option set, lines of TAB-separated fields, every field
// escaped (see Escape), so that any input byte survives exactly:
//   options <arg> <arg> ...        the tool's arguments for this set
//   in      <query>                one input, then one line per mode:
//   <mode>  <id> <verb> <digest> <tags>
//   <mode>  error <message>        when the digestor failed
// Lines starting with '#' are comments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace bc::tool::snapshot {

inline constexpr std::string_view kModes[] = {"mssql", "mysql", "pgsql",
                                              "redis"};

struct Outcome {
  bool failed = false;
  std::string id;      // sixteen hex digits; empty when failed
  std::string verb;    // the error's text when failed
  std::string digest;  // exact bytes
  std::string tags;    // name=value pairs joined by ' ', each part escaped
  bool operator==(const Outcome&) const = default;
};

struct Entry {
  std::string input;                      // exact bytes
  std::map<std::string, Outcome> byMode;  // empty until computed
};

struct File {
  std::vector<std::string> comments;  // '#' lines, kept as they are
  std::vector<std::string> options;   // the tool's arguments
  std::vector<Entry> entries;
};

// Printable and unambiguous: '\\', TAB, LF and CR as two-character escapes,
// other bytes below 0x20, 0x7F and up, and the bytes of `extra` as \xNN.
std::string Escape(std::string_view bytes, std::string_view extra = "");
// The inverse of Escape; an error for a malformed escape.
Result<std::string> Unescape(std::string_view text);

Result<File> Parse(std::string_view text);
std::string Format(const File& file);

// Installs `options` through the tool's own set-up, exactly as the program
// does from its command line (no configuration file, no environment).
Error ApplyOptions(const std::vector<std::string>& options);

// Digests `input` in `mode` through the record loop's applyDigest with the
// options installed last.
Outcome Compute(std::string_view mode, std::string_view input);

// One line that shows an outcome, for reports.
std::string Describe(const Outcome& outcome);

}  // namespace bc::tool::snapshot
