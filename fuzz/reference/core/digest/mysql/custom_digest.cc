/*
 * Forwards to the shared Digest with kMysql or-ed into the flags, so bits already set stay set.
 */
#include "core/digest/mysql/custom_digest.h"

namespace bc::digest::mysql {

DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters) {
  return Digest(query, SqlDigestFlags(flags.bits | kMysql), delimiters);
}

}  // namespace bc::digest::mysql
