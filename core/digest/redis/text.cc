#include "core/digest/redis/text.h"

#include <algorithm>

namespace bc::redis {
namespace {

// The code points of the Unicode White_Space property, which has not changed
// since Unicode 6.3. Written out because utf8proc exposes general categories
// but not this property: the Z categories miss the controls TAB to CR and
// NEL, which White_Space includes.
constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D,  // TAB, LF, VT, FF, CR
    0x0020,                                  // SPACE
    0x0085,                                  // NEXT LINE
    0x00A0,                                  // NO-BREAK SPACE
    0x1680,                                  // OGHAM SPACE MARK
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004,  // EN QUAD .. FOUR-PER-EM SPACE
    0x2005, 0x2006, 0x2007, 0x2008, 0x2009,  // .. THIN SPACE
    0x200A,                                  // HAIR SPACE
    0x2028,                                  // LINE SEPARATOR
    0x2029,                                  // PARAGRAPH SEPARATOR
    0x202F,                                  // NARROW NO-BREAK SPACE
    0x205F,                                  // MEDIUM MATHEMATICAL SPACE
    0x3000,                                  // IDEOGRAPHIC SPACE
};

struct Encoded {
  char bytes[3];
  size_t length;
  std::string_view view() const { return {bytes, length}; }
};

constexpr Encoded encode(char32_t cp) {
  if (cp < 0x80) return {{static_cast<char>(cp), 0, 0}, 1};
  if (cp < 0x800) {
    return {{static_cast<char>(0xC0 | (cp >> 6)),
             static_cast<char>(0x80 | (cp & 0x3F)), 0},
            2};
  }
  return {{static_cast<char>(0xE0 | (cp >> 12)),
           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))},
          3};
}

// The multi-byte white-space characters as UTF-8. Matching these exact byte
// sequences at either end of a text is the same as decoding the first or
// last character: each is a well-formed sequence, so a decoder reading
// backwards from the end stops at its lead byte.
constexpr auto kMultiByteSpaces = [] {
  std::array<Encoded, std::size(kWhiteSpace) - 6> out{};
  size_t n = 0;
  for (char32_t cp : kWhiteSpace) {
    if (cp >= 0x80) out[n++] = encode(cp);
  }
  return out;
}();
static_assert(kMultiByteSpaces.back().length == 3,
              "every slot holds a character: six of the set are ASCII");

constexpr bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t leadingSpaceLength(std::string_view s) {
  const char c = s.front();
  if (static_cast<unsigned char>(c) < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (const auto& e : kMultiByteSpaces) {
    if (s.starts_with(e.view())) return e.length;
  }
  return 0;
}

size_t trailingSpaceLength(std::string_view s) {
  const char c = s.back();
  if (static_cast<unsigned char>(c) < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (const auto& e : kMultiByteSpaces) {
    if (s.ends_with(e.view())) return e.length;
  }
  return 0;
}

}  // namespace

bool isWhiteSpace(char32_t cp) {
  return std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), cp) !=
         std::end(kWhiteSpace);
}

std::string_view trimSpaceSlow(std::string_view text) {
  while (!text.empty()) {
    const size_t n = leadingSpaceLength(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const size_t n = trailingSpaceLength(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace bc::redis
