// The engine's entry point: delimiters, the comments buffer, and one pass.
#include "core/digest/digest.h"

#include "core/digest/digest_pass.h"

namespace bc::digest {

DigestResult Digest(std::span<char> query, SqlDigestFlags flags,
                    std::span<const std::string> delimiters) {
  char separator = '=';
  char valueEnd = ' ';
  // A first element of ":," sets both marks, while ":" or "::," changes neither, so the pair is
  // never half replaced.
  if (!delimiters.empty() && delimiters.front().size() == 2) {
    separator = delimiters.front()[0];
    valueEnd = delimiters.front()[1];
  }
  std::string comments;
  detail::PassResult pass =
      detail::digestPass(query, flags, false, separator, valueEnd, comments);
  if (!comments.empty()) comments += "*/";
  DigestResult result;
  result.digest = pass.digest;
  result.verb = std::move(pass.verb);
  result.tags = std::move(pass.tags);
  result.comments = std::move(comments);
  result.truncated = pass.truncated;
  return result;
}

}  // namespace bc::digest
