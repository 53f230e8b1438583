// Lexical scanners of the SQL digest engine.
//
// Each scanner reads forward from the start of its view (skipHexLiteralSuffix
// backward from its end) with one class lookup per byte and returns a count.
// The exact lengths, including the odd-looking ones ("0x" alone is a literal,
// "12e" is three bytes), decide stored identifiers and must not change.
#include <cstring>
#include <utility>

#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

// Count of leading bytes of s from `from` on whose class intersects `cls`.
int64_t runOf(std::string_view s, int64_t from, uint16_t cls) {
  const int64_t n = lengthOf(s);
  int64_t i = from;
  while (i < n && hasClass(byteAt(s, i), cls)) ++i;
  return i - from;
}

bool isWordByteAt(std::string_view s, int64_t i) {
  const int c = peekByte(s, i);
  return c >= 0 && hasClass(static_cast<unsigned char>(c), kWordByte);
}

}  // namespace

int64_t skipNonwhitespace(std::string_view s) {
  const int64_t n = lengthOf(s);
  int64_t i = 0;
  while (i < n && !hasClass(byteAt(s, i), kWhitespace)) ++i;
  return i;
}

int64_t skipWord(std::string_view s) {
  const int64_t n = lengthOf(s);
  if (n == 0 || !hasClass(byteAt(s, 0), kWordByte)) return 0;
  int64_t i = 1;
  while (i < n) {
    const char c = byteAt(s, i);
    if (!hasClass(c, kWordByte) && c != '$') break;
    ++i;
  }
  return i;
}

WordPlus skipWordPlus(std::span<char> s) {
  WordPlus r;
  const auto n = static_cast<int64_t>(s.size());
  int64_t i = 0;
  for (; i < n; ++i) {
    char& c = byteAt(s, i);
    if (c == ':' || c == '=') {
      c = '_';
      continue;
    }
    if (!hasClass(c, kWordByte)) break;
    c = asciiLower(c);
    if (hasClass(c, kDigit)) {
      if (r.firstDigit < 0) r.firstDigit = i;
      if (r.hexStart < 0) r.hexStart = i;
    } else if (hasClass(c, kHexLetter)) {
      if (r.hexStart < 0) r.hexStart = i;
    } else if (hasClass(c, kLower)) {
      r.hexStart = -1;  // g-z: not hex-like
    }
    // '_' leaves hexStart as it is.
  }
  r.length = i;
  return r;
}

int64_t skipNumberLiteral(std::string_view s, std::string_view prev) {
  const int64_t n = lengthOf(s);
  // Most numbers are digits that a byte other than a word byte or '.' ends
  // (neither "0x", an exponent nor a fraction then), or that end the text.
  if (n > 0 && hasClass(s[0], kDigit)) {
    int64_t i = 1;
    while (i < n && hasClass(s[toSize(i)], kDigit)) ++i;
    if (i == n) return n;
    const char next = s[toSize(i)];
    if (next != '.' && !hasClass(next, kWordByte)) return i;
  }

  int64_t p = 0;
  if (n > 0 && hasClass(byteAt(s, 0), kSign)) p = 1;

  // "0x..." and "0b..." both take hex digits; "0x" alone is a literal.
  if (p + 1 < n && byteAt(s, p) == '0' &&
      (byteAt(s, p + 1) == 'x' || byteAt(s, p + 1) == 'b')) {
    const int64_t end = p + 2 + runOf(s, p + 2, kHexDigit);
    if (end == n) return n;
    return isWordByteAt(s, end) ? 0 : end;
  }

  int64_t i = p + runOf(s, p, kDigit);
  const bool intDigits = i > p;
  bool fracDigits = false;
  if (i < n && byteAt(s, i) == '.') {
    // A bare '.' after a name or a placeholder qualifies it ("t.5").
    if (i == 0 && !prev.empty()) {
      const char last = prev.back();
      if (last == '?' || hasClass(last, kWordByte)) return 0;
    }
    ++i;
    const int64_t frac = runOf(s, i, kDigit);
    fracDigits = frac > 0;
    i += frac;
  }
  if (!intDigits && !fracDigits) return 0;
  if (i == n) return n;

  if (byteAt(s, i) == 'e' || byteAt(s, i) == 'E') {
    ++i;
    if (i < n && hasClass(byteAt(s, i), kSign)) ++i;
    i += runOf(s, i, kDigit);  // kept: the exponent needs no digit
    if (i == n) return n;
    return isWordByteAt(s, i) ? 0 : i;
  }
  return isWordByteAt(s, i) ? 0 : i;
}

int64_t skipStringliteral(std::string_view s, char quote, char joinQuote,
                          bool doubled) {
  const int64_t n = lengthOf(s);
  int64_t i = 1;  // s[0] is the opening byte
  while (true) {
    if (i >= n - 1) return n;
    const void* found =
        std::memchr(s.data() + i, static_cast<unsigned char>(quote),
                    static_cast<size_t>(n - i));
    if (found == nullptr) return n;
    const int64_t c = static_cast<const char*>(found) - s.data();

    if (doubled && quote == '\'' && c < n - 1 && byteAt(s, c + 1) == quote) {
      i = c + 2;
      continue;
    }

    int64_t b = c - 1;
    while (b >= 0 && byteAt(s, b) == '\\') --b;
    // A run of backslashes that reaches s[0] does not escape.
    if (b >= 0 && (c - 1 - b) % 2 == 1) {
      i = c + 1;
      continue;
    }

    const int64_t d = c + 1 + runOf(s, c + 1, kWhitespace);
    if (d >= n) return c + 1;
    const char next = byteAt(s, d);
    if (next == quote) {
      i = d + 1;
      continue;
    }
    if (joinQuote != '\0' && next == joinQuote) {
      std::swap(quote, joinQuote);
      i = d + 1;
      continue;
    }
    return c + 1;
  }
}

}  // namespace bc::digest::detail
