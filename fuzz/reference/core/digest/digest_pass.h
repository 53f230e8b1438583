// One run of the digest pass, as the engine's entry points and its tests see
// it. Nothing here is part of the engine's interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/digest/digest.h"

namespace bc::digest::detail {

// What one run of the pass returns.
struct PassResult {
  std::string_view digest;     // views the query buffer; empty for no output
  std::string verb;            // only for a run that is not nested
  TagList tags;                // in order of appearance
  int64_t consumed = 0;        // last input position the run consumed
  bool closedByParen = false;  // a sub-query ended at its ')'
  bool stop = false;           // the caller must stop reading too
  bool truncated = false;      // the digest was cut somewhere
};

// Runs the pass over `query` in place. `separator` and `valueEnd` split the
// tags of block comments; with kCollectComments the comment text is added
// to `comments`. Never fails; a broken internal check throws bc::Fault.
// Safe to call from several threads once the settings are installed.
PassResult digestPass(std::span<char> query, SqlDigestFlags flags, bool nested,
                      char separator, char valueEnd, std::string& comments);

}  // namespace bc::digest::detail
