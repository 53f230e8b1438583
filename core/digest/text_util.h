// Small text helpers of the SQL digest engine, one definition for all its
// source files. Private to the engine; nothing here is part of its
// interface.
//
// Written by hand on purpose: the digest rules fold ASCII letters only
// (bytes outside ASCII are never folded by them) and must not depend on the
// locale, which the <cctype> functions do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/digest/lookup_tables.h"

namespace bc::digest::detail {

// A position or length the rules have already checked to be non-negative.
inline size_t toSize(int64_t n) { return static_cast<size_t>(n); }

// Whether the look-ahead `c` (a byte as 0..255, or -1 past the end) is in
// class `cls`; -1 is in none.
inline bool isClass(int c, uint16_t cls) {
  return c >= 0 && hasClass(static_cast<unsigned char>(c), cls);
}

// The byte with A-Z lowered, every other byte as it is.
inline char asciiLower(char c) {
  return hasClass(c, kUpper) ? static_cast<char>(c + 32) : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace bc::digest::detail
