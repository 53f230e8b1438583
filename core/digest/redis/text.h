// Byte-level text helpers of the Redis digest: ASCII-only lowering, Unicode
// white-space trimming and the character classes of kept arguments.
//
// Everything here is constexpr or a pure function over a view; nothing needs
// initialisation and everything is safe to use from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bc::redis {

// Replaces single bytes by single bytes; every byte without a replacement is
// kept as it is.
class ByteReplacer {
 public:
  // `pairs` holds (old, new) byte pairs; when a byte appears twice as old,
  // its first pair wins.
  template <size_t N>
  constexpr explicit ByteReplacer(
      const std::array<std::array<char, 2>, N>& pairs)
      : table_() {
    for (size_t b = 0; b < table_.size(); ++b) {
      table_[b] = static_cast<char>(static_cast<unsigned char>(b));
    }
    for (size_t i = N; i-- > 0;) {
      table_[static_cast<unsigned char>(pairs[i][0])] = pairs[i][1];
    }
  }

  constexpr char Replace(char c) const {
    return table_[static_cast<unsigned char>(c)];
  }
  void AppendTo(std::string& out, std::string_view in) const {
    const size_t start = out.size();
    out.append(in);
    for (size_t i = start; i < out.size(); ++i) out[i] = Replace(out[i]);
  }

 private:
  std::array<char, 256> table_;
};

namespace detail {
constexpr std::array<std::array<char, 2>, 26> asciiLowerPairs() {
  std::array<std::array<char, 2>, 26> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = {static_cast<char>('A' + i), static_cast<char>('a' + i)};
  }
  return pairs;
}
}  // namespace detail

// Lowers A-Z and nothing else. Bytes 0x80-0xFF are left alone on purpose:
// the digest never decodes text to change its case, and stored identifiers
// depend on non-ASCII letters keeping their bytes.
inline constexpr ByteReplacer lowerReplacer(detail::asciiLowerPairs());

static_assert(lowerReplacer.Replace('G') == 'g' &&
              lowerReplacer.Replace('z') == 'z' &&
              lowerReplacer.Replace('@') == '@' &&
              lowerReplacer.Replace('[') == '[' &&
              lowerReplacer.Replace(static_cast<char>(0xC9)) ==
                  static_cast<char>(0xC9));

constexpr bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True for the ASCII white-space bytes: TAB, LF, VT, FF, CR and space.
constexpr bool isAsciiSpaceByte(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for the ASCII digits 0 to 9.
constexpr bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

// True for every character that is not an ASCII letter: digits,
// punctuation, white space and every non-ASCII or malformed byte.
constexpr bool isDiscardByte(char c) { return !isAsciiLetter(c); }

// True for the code points of the Unicode White_Space property.
bool isWhiteSpace(char32_t cp);

// `text` without the Unicode white space at either end. Characters are read
// as UTF-8; a malformed sequence is never white space.
std::string_view trimSpaceSlow(std::string_view text);

// A byte that can neither be nor end nor start a white-space character:
// printable ASCII other than the space.
constexpr bool isPlainEdgeByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F;
}

// The same as trimSpaceSlow. Almost every word of a command line starts and
// ends with a printable ASCII byte and needs no decoding at all, so that
// test is inline and the decoding is not.
inline std::string_view trimSpace(std::string_view text) {
  if (!text.empty() && isPlainEdgeByte(text.front()) &&
      isPlainEdgeByte(text.back())) {
    return text;
  }
  return trimSpaceSlow(text);
}

}  // namespace bc::redis
