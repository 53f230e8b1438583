// The engine's entry point: delimiters, the comments buffer, and one pass.
#include "core/digest/digest.h"

#include "core/digest/digest_pass.h"

namespace bc::digest {

DigestResult Digest(std::span<char> query, SqlDigestFlags flags,
                    std::span<const std::string> delimiters,
                    DigestOptions options) {
  char separator = '=';
  char valueEnd = ' ';
  if (!delimiters.empty() && delimiters.front().size() == 2) {
    separator = delimiters.front()[0];
    valueEnd = delimiters.front()[1];
  }
  // Filled in place: the result is returned without a copy.
  DigestResult result;
  detail::digestInto(query, flags, separator, valueEnd, options.wantVerb,
                     result);
  if (!result.comments.empty()) result.comments += "*/";
  return result;
}

}  // namespace bc::digest
