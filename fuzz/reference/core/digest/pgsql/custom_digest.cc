/*
 * Selects the dialect by or-ing kPgsql into the flags, then returns the shared Digest's result as
 * is.
 */
#include "core/digest/pgsql/custom_digest.h"

namespace bc::digest::pgsql {

DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters) {
  return Digest(query, SqlDigestFlags(flags.bits | kPgsql), delimiters);
}

}  // namespace bc::digest::pgsql
