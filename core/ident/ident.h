// The 64-bit identifier of a digest text.
//
// IDFromString is a pure function: the first eight bytes of the MD5 digest
// (RFC 1321) of the text, read big-endian. All executions of a query that
// digest to the same text share one identifier, so this mapping must never
// change. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace bc::ident {

uint64_t IDFromString(std::string_view text);

}  // namespace bc::ident
