// Byte classes of the SQL digest engine.
//
// The engine handles query text as bytes and never decodes an encoding, so
// each class is a fixed set of byte values. One 256-entry table holds a bit
// per class; it is built at compile time from the rules below rather than
// written out as a grid, so each class can be reviewed as a rule.
#pragma once

#include <array>
#include <cstdint>

namespace bc::digest {

inline constexpr uint16_t kWhitespace = 1 << 0;  // 0x00-0x20 and 0xA0
inline constexpr uint16_t kWordByte = 1 << 1;    // 0-9 A-Z a-z _
inline constexpr uint16_t kAlnum = 1 << 2;       // 0-9 A-Z a-z
inline constexpr uint16_t kDigit = 1 << 3;       // 0-9
inline constexpr uint16_t kHexDigit = 1 << 4;    // 0-9 A-F a-f
inline constexpr uint16_t kHexLetter = 1 << 5;   // A-F a-f
inline constexpr uint16_t kLetter = 1 << 6;      // A-Z a-z
inline constexpr uint16_t kUpper = 1 << 7;       // A-Z
inline constexpr uint16_t kLower = 1 << 8;       // a-z
inline constexpr uint16_t kSign = 1 << 9;        // + -
// Bytes that can start or continue an expression after a value list:
// " # % * + - / 0-9 ; < = > A-Z _ ` a-z
inline constexpr uint16_t kExpression = 1 << 10;

constexpr std::array<uint16_t, 256> makeByteClasses() {
  std::array<uint16_t, 256> t{};
  // Every control byte counts as white space, NUL included, and so does the
  // Latin-1 no-break space; 0xFF does not.
  for (std::size_t c = 0x00; c <= 0x20; ++c) t[c] |= kWhitespace;
  t[0xA0] |= kWhitespace;
  for (std::size_t c = '0'; c <= '9'; ++c) {
    t[c] |= kDigit | kHexDigit | kAlnum | kWordByte | kExpression;
  }
  for (std::size_t c = 'A'; c <= 'Z'; ++c) {
    t[c] |= kUpper | kLetter | kAlnum | kWordByte | kExpression;
  }
  for (std::size_t c = 'a'; c <= 'z'; ++c) {
    t[c] |= kLower | kLetter | kAlnum | kWordByte | kExpression;
  }
  for (std::size_t c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit | kHexLetter;
  for (std::size_t c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit | kHexLetter;
  t['_'] |= kWordByte | kExpression;
  t['+'] |= kSign | kExpression;
  t['-'] |= kSign | kExpression;
  for (unsigned char c : {'"', '#', '%', '*', '/', ';', '<', '=', '>', '`'}) {
    t[c] |= kExpression;
  }
  return t;
}

inline constexpr std::array<uint16_t, 256> kByteClasses = makeByteClasses();

constexpr bool hasClass(unsigned char c, uint16_t cls) {
  return (kByteClasses[c] & cls) != 0;
}
constexpr bool hasClass(char c, uint16_t cls) {
  return hasClass(static_cast<unsigned char>(c), cls);
}

static_assert(hasClass('\0', kWhitespace) && hasClass('\xA0', kWhitespace) &&
              !hasClass('\xFF', kWhitespace) && !hasClass('!', kWhitespace));
static_assert(hasClass('_', kWordByte) && !hasClass('_', kAlnum) &&
              !hasClass('$', kWordByte) && !hasClass('-', kWordByte));
static_assert(hasClass('f', kHexLetter) && !hasClass('g', kHexDigit) &&
              hasClass('7', kHexDigit) && !hasClass('7', kHexLetter));
static_assert(hasClass('`', kExpression) && hasClass(';', kExpression) &&
              !hasClass('(', kExpression) && !hasClass(',', kExpression) &&
              !hasClass('\'', kExpression) && !hasClass('!', kExpression));

}  // namespace bc::digest
