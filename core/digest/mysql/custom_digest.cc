/*
 * ORs kMysql into the caller's flag bits and hands the other arguments on as they came to Digest.
 */
#include "core/digest/mysql/custom_digest.h"

namespace bc::digest::mysql {

DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters,
                          DigestOptions options) {
  return Digest(query, SqlDigestFlags(flags.bits | kMysql), delimiters,
                options);
}

}  // namespace bc::digest::mysql
