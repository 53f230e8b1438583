// The PostgreSQL dialect's entry point to the SQL digest engine.
#pragma once

#include <span>
#include <string>

#include "core/digest/digest.h"

namespace bc::digest::pgsql {

// Digest with the PostgreSQL dialect bit added to `flags`; the results are
// those of bc::digest::Digest, with the same ownership and threading rules.
DigestResult CustomDigest(std::span<char> query, SqlDigestFlags flags,
                          std::span<const std::string> delimiters = {});

}  // namespace bc::digest::pgsql
