/*
 * Runs the shared Digest with kMssql added to the caller's flags; bits already set there stay set.
 */
#include "core/digest/mssql/custom_digest.h"

namespace bc::digest::mssql {

DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters,
                          DigestOptions options) {
  return Digest(query, SqlDigestFlags(flags.bits | kMssql), delimiters,
                options);
}

}  // namespace bc::digest::mssql
