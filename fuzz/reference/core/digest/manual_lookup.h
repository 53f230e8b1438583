// Normalisation of digest-flag trigger texts, so that a trigger matches a
// query whatever its white space and ASCII letter case.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/digest/lookup_tables.h"

namespace bc::digest {

// Every white-space byte maps to ' ', 'A'-'Z' to 'a'-'z', every other byte
// to itself.
constexpr std::array<uint8_t, 256> makeTriggerTextMap() {
  std::array<uint8_t, 256> map{};
  for (std::size_t b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    if (hasClass(c, kWhitespace)) {
      map[b] = ' ';
    } else if (hasClass(c, kUpper)) {
      map[b] = static_cast<uint8_t>(c + 32);
    } else {
      map[b] = c;
    }
  }
  return map;
}

inline constexpr std::array<uint8_t, 256> triggerTextMap = makeTriggerTextMap();

// Rewrites `text` in place: bytes mapped through triggerTextMap, and every run
// of white space (leading and trailing runs included) folded into one space.
// Returns the prefix of `text` that holds the result.
std::span<char> normalizeTriggerText(std::span<char> text);

}  // namespace bc::digest
