/*
 * Adds the kMssql bit to the caller's flags and leaves all the digesting to the shared Digest.
 */
#include "core/digest/mssql/custom_digest.h"

namespace bc::digest::mssql {

DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters) {
  return Digest(query, SqlDigestFlags(flags.bits | kMssql), delimiters);
}

}  // namespace bc::digest::mssql
