// Our wrapper of RE2: the only place the engine touches the regular-expression
// library. Patterns use RE2 syntax with its Perl-like extensions (\d, \w,
// (?i), non-greedy repetition, Unicode classes), leftmost-first matching.
//
// A compiled Regexp is immutable and safe to use from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/error.h"

namespace re2 {
class RE2;
}

namespace bc::digest {

class Regexp {
 public:
  // On failure the error text is RE2's own message, unchanged.
  static Result<std::shared_ptr<const Regexp>> Compile(
      std::string_view pattern);

  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // Whether the expression matches anywhere in `text`.
  bool Matches(std::string_view text) const;

  // The leftmost match in `text`; start is -1 when there is none.
  struct Match {
    int64_t start = -1;
    int64_t length = 0;
  };
  Match FindLeftmost(std::string_view text) const;

  // The length of the match that starts at text[0], -1 when none does.
  // Where a match at 0 exists it is the leftmost match, so this equals
  // FindLeftmost when that starts at 0, without scanning the rest of the
  // text for a later start.
  int64_t MatchAtStart(std::string_view text) const;

 private:
  explicit Regexp(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace bc::digest
