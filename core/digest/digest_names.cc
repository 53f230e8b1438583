// Quoted object names: `Users`, "Users", [Users].
//
// A quoted name is copied from the pass's read position to its write
// position in normal form: lower case, digit and hex runs as '?', a
// collapsible prefix keeping only itself, and a leading part that the
// literal-protection settings cover lower-cased but otherwise kept.
//
// Two choices the name rules leave to us, made so that a name never needs
// more room than it had in the query and ASCII names come out exactly as the
// byte rules say:
//
// - Lower-casing a protected part keeps every character's byte length. A
//   character whose lower-case form has another UTF-8 length (U+023A has a
//   three-byte lower case), and every byte that is not valid UTF-8, is copied
//   as it stands. The output then always fits over the name itself, never
//   touches the query text after it, and the reported output length counts
//   exactly the bytes written.
// - A name recorded as a table is the whole output name, quotes and
//   protected part included, as for a name without a protected part. The
//   tables text then shows the names as the digest writes them, instead of a
//   tail that starts inside the protected part.
#include <utf8proc.h>

#include <array>

#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

// The output of each name byte without a rule of its own (upper case
// lowered, every other byte as it is); 0 for digits, '.' and NUL, which the
// general rules take.
constexpr std::array<char, 256> makePlainNameBytes() {
  std::array<char, 256> t{};
  for (size_t c = 1; c < 256; ++c) t[c] = static_cast<char>(c);
  for (size_t c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + 32);
  for (size_t c = '0'; c <= '9'; ++c) t[c] = '\0';
  t['.'] = '\0';
  return t;
}

constexpr std::array<char, 256> kPlainNameBytes = makePlainNameBytes();
static_assert(kPlainNameBytes['Q'] == 'q' && kPlainNameBytes[0xC3] == '\xC3' &&
              kPlainNameBytes['_'] == '_' && kPlainNameBytes['7'] == '\0');

// The output of each byte of a simple name (ASCII letters lowered, '_' and
// '$' kept); 0 for every other byte. A name of these bytes alone has no
// number, no hex run (one needs a digit), no component after a '.', no
// escape and no quote inside, so only a prefix at its start can change it.
constexpr std::array<char, 256> makeSimpleNameBytes() {
  std::array<char, 256> t{};
  for (size_t c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
  for (size_t c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + 32);
  t['_'] = '_';
  t['$'] = '$';
  return t;
}

constexpr std::array<char, 256> kSimpleNameBytes = makeSimpleNameBytes();
static_assert(kSimpleNameBytes['Q'] == 'q' && kSimpleNameBytes['7'] == '\0' &&
              kSimpleNameBytes['`'] == '\0' && kSimpleNameBytes[']'] == '\0' &&
              kSimpleNameBytes['"'] == '\0' && kSimpleNameBytes['.'] == '\0' &&
              kSimpleNameBytes['\\'] == '\0' && kSimpleNameBytes[0xC3] == '\0');

// One decoded character: its code point, or -1 for a byte that is not valid
// UTF-8 (then `length` is 1).
struct Char {
  int32_t codePoint = -1;
  int64_t length = 1;
};

Char decodeAt(std::string_view s, int64_t i) {
  const auto first = static_cast<unsigned char>(byteAt(s, i));
  if (first < 0x80) return {first, 1};
  utf8proc_int32_t cp = -1;
  const auto n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                       static_cast<utf8proc_ssize_t>(lengthOf(s) - i), &cp);
  if (n <= 0 || cp < 0) return {-1, 1};
  return {cp, static_cast<int64_t>(n)};
}

// Lower-cases q[from, to) into q[dest, ...), dest <= from, keeping each
// character's byte length (see the file comment). Each character is decoded
// before any of its bytes is overwritten, so the ranges may overlap.
void lowerCopy(std::span<char> q, int64_t from, int64_t to, int64_t dest) {
  if (dest > from) throwIndexFault(dest, from);
  const std::string_view src(q.data(), q.size());
  const std::string_view range = src.substr(0, static_cast<size_t>(to));
  int64_t i = from;
  while (i < to) {
    const char c = byteAt(range, i);
    if (static_cast<unsigned char>(c) < 0x80) {
      byteAt(q, dest + (i - from)) = asciiLower(c);
      ++i;
      continue;
    }
    const Char ch = decodeAt(range, i);
    utf8proc_uint8_t lower[4];
    utf8proc_ssize_t lowerLength = 0;
    if (ch.codePoint >= 0) {
      lowerLength = utf8proc_encode_char(utf8proc_tolower(ch.codePoint), lower);
    }
    if (lowerLength == ch.length) {
      for (int64_t k = 0; k < ch.length; ++k) {
        byteAt(q, dest + (i - from) + k) = static_cast<char>(lower[k]);
      }
    } else {
      for (int64_t k = 0; k < ch.length; ++k) {
        byteAt(q, dest + (i - from) + k) = byteAt(range, i + k);
      }
    }
    i += ch.length;
  }
}

// The simple case folding of one code point. utf8proc offers the full
// folding; where that is a single code point it is the simple one. Where it
// is longer ("ß" -> "ss"), the simple folding is the lower-case mapping
// (U+1E9E -> "ß", U+1F88 -> U+1F80), except for U+0130, which has none.
int32_t simpleFold(int32_t cp) {
  if (cp < 0x80) {
    return hasClass(static_cast<unsigned char>(cp), kUpper) ? cp + 32 : cp;
  }
  utf8proc_int32_t folded[4];
  utf8proc_int32_t boundClass = 0;
  const auto n =
      utf8proc_decompose_char(cp, folded, 4, UTF8PROC_CASEFOLD, &boundClass);
  if (n == 1) return folded[0];
  if (cp == 0x130) return cp;
  return utf8proc_tolower(cp);
}

// Whether a equals b ignoring case under simple Unicode case folding (ASCII
// case for ASCII). A byte that is not valid UTF-8 matches only itself.
bool equalFold(std::string_view a, std::string_view b) {
  int64_t i = 0;
  int64_t j = 0;
  while (i < lengthOf(a) && j < lengthOf(b)) {
    const Char x = decodeAt(a, i);
    const Char y = decodeAt(b, j);
    if (x.codePoint < 0 || y.codePoint < 0) {
      if (x.codePoint != y.codePoint || byteAt(a, i) != byteAt(b, j)) {
        return false;
      }
    } else if (x.codePoint != y.codePoint &&
               simpleFold(x.codePoint) != simpleFold(y.codePoint)) {
      return false;
    }
    i += x.length;
    j += y.length;
  }
  return i == lengthOf(a) && j == lengthOf(b);
}

// The first collapsible prefix that starts at q[r] with at least one byte of
// the name after it, or none.
const std::string* matchPrefix(std::string_view q, int64_t r, int64_t readEnd) {
  for (const auto& prefix : engineSettings().collapsibleIdPrefixes) {
    const int64_t len = lengthOf(prefix);
    if (r + len >= readEnd) continue;
    countSearched(prefix.size());
    if (equalFold(q.substr(static_cast<size_t>(r), static_cast<size_t>(len)),
                  prefix)) {
      return &prefix;
    }
  }
  return nullptr;
}

// The result of a name whose w bytes of output are written, l of them kept
// when it does not fit; records it as a table where the options say so.
[[gnu::always_inline]] inline ObjectName finishName(
    std::span<char> q, int64_t readEnd, int64_t w, int64_t l,
    const ObjectNameOptions& options) {
  const int64_t outLength = w > options.limit ? l : w;
  if (options.tables != nullptr && options.tableExpected != nullptr &&
      outLength > l && (options.tablesForced || options.tablesByExpr) &&
      *options.tableExpected && !options.inVersionedComment &&
      options.tablesEnd < 0) {
    options.tables->emplace_back(q.data(), static_cast<size_t>(outLength));
    *options.tableExpected = false;
  }
  return {readEnd, outLength};
}

}  // namespace

ObjectName copyObjectName(std::span<char> q, int64_t pos,
                          const ObjectNameOptions& options) {
  const bool spareHex = options.spareHex;
  const std::string_view all(q.data(), q.size());
  const auto& settings = engineSettings();

  const char open = byteAt(all, pos);
  const char close = open == '[' ? ']' : open;
  byteAt(q, 0) = open;

  // Most names are simple: lowered byte for byte, without the rules below.
  // The name is read whole before any byte is written, since the rules
  // below read it as it stands (case matters to them). The reads stay
  // below q.size(); the copy writes q[i - pos] for each q[i] read
  // (pos >= 0), at or before it.
  if (!settings.preserveAllLiterals && !settings.preserveLiteralRegexp &&
      pos + 1 < lengthOf(all)) {
    const char* const first = all.data() + pos + 1;
    const char* const stop = all.data() + all.size();
    const char* c = first;
    while (c < stop && kSimpleNameBytes[static_cast<unsigned char>(*c)] != 0)
      ++c;
    if (c > first && c < stop && *c == close) {
      // The string rules join a quote after white space to the name.
      const char* d = c + 1;
      while (d < stop && hasClass(*d, kWhitespace)) ++d;
      const int64_t end = c + 1 - all.data();
      if ((d >= stop || *d != close) &&
          (!settings.namePrefixFirstBytes[static_cast<unsigned char>(*first)] ||
           matchPrefix(all, pos + 1, end) == nullptr)) {
        char* out = q.data() + 1;
        for (const char* in = first; in < c; ++in) {
          *out++ = kSimpleNameBytes[static_cast<unsigned char>(*in)];
        }
        *out = close;
        return finishName(q, end, end - pos, 1, options);
      }
    }
  }

  const int64_t f = skipStringliteral(all.substr(static_cast<size_t>(pos)),
                                      close, '\0', false);
  const int64_t readEnd = pos + f;

  if (settings.preserveAllLiterals) {
    lowerCopy(q, pos + 1, readEnd, 1);
    return {readEnd, f};
  }

  int64_t r = pos + 1;  // next name byte to read
  int64_t w = 1;        // next output byte
  char before = open;   // the name byte before r, as in the query
  if (settings.preserveLiteralRegexp && f > 2) {
    const auto inner =
        all.substr(static_cast<size_t>(pos + 1), static_cast<size_t>(f - 2));
    // Only a non-empty match at the first inner byte protects. With
    // leftmost-first matching that is exactly the anchored match, which
    // spares a search through the rest of the name.
    const int64_t protectedLength =
        settings.preserveLiteralRegexp->MatchAtStart(inner);
    if (protectedLength > 0) {
      if (protectedLength == f - 2) {
        lowerCopy(q, pos + 1, readEnd, 1);
        return {readEnd, f};
      }
      before = byteAt(all, pos + protectedLength);
      lowerCopy(q, pos + 1, pos + 1 + protectedLength, 1);
      r += protectedLength;
      w += protectedLength;
    }
  }
  const int64_t l = w;  // output kept when the name does not fit

  // Writes never pass reads (w <= r), so the name is normalised over itself.
  if (readEnd > lengthOf(all) || w > r) throwIndexFault(readEnd, lengthOf(all));
  char* const text = q.data();
  bool componentStart = true;
  while (r < readEnd) {
    if (componentStart) {
      componentStart = false;
      // "[db.Tmp_Sessions]" -> "[db.tmp_?]" with the prefix "tmp_".
      const std::string* prefix =
          settings.namePrefixFirstBytes[static_cast<unsigned char>(
              byteAt(all, r))]
              ? matchPrefix(all, r, readEnd)
              : nullptr;
      if (prefix != nullptr) {
        r += lengthOf(*prefix);
        const int64_t word = skipWord(all.substr(
            static_cast<size_t>(r), static_cast<size_t>(readEnd - r)));
        if (lengthOf(*prefix) + word > 0) before = byteAt(all, r + word - 1);
        for (const char c : *prefix) byteAt(q, w++) = c;
        if (word > 0) {
          byteAt(q, w++) = '?';
          r += word;
        }
        continue;
      }
    }

    const auto rest = [&] {
      return all.substr(static_cast<size_t>(r),
                        static_cast<size_t>(readEnd - r));
    };
    // Most name bytes have no rule of their own; this loop copies them
    // without the general checks below (the bounds were checked above).
    while (r < readEnd) {
      const auto b = static_cast<unsigned char>(text[r]);
      const char out = kPlainNameBytes[b];
      if (out == '\0') break;
      if (before == '_' && !spareHex && hasClass(b, kHexLetter) &&
          hexLookahead(rest())) {
        break;
      }
      text[w++] = out;
      before = static_cast<char>(b);
      ++r;
    }
    if (r >= readEnd) break;

    const char c = byteAt(all, r);
    if (hasClass(c, kUpper)) {
      byteAt(q, w++) = asciiLower(c);
      before = c;
      ++r;
    } else if (hasClass(c, kDigit) || (!spareHex && hasClass(c, kHexLetter) &&
                                       before == '_' && hexLookahead(rest()))) {
      // "[deadbeef12]" -> "[?]": a hex-like tail already written belongs to
      // the number; with spareHex only the digits go ("[deadbeef?]").
      int64_t run = 0;
      if (spareHex) {
        run = skipDigitLiteral(rest());
      } else {
        run = skipHexLiteral(rest());
        // The tail is sought only in the output after the protected part:
        // a protected part is kept as it stands, and removing bytes from it
        // would leave less output than the over-limit result keeps.
        const auto written =
            all.substr(static_cast<size_t>(l), static_cast<size_t>(w - l));
        const int64_t tail = skipHexLiteralSuffix(written);
        if (tail >= 2 || run > 1) {
          w -= tail;
        } else if (tail == 1 && byteAt(all, w - 1) == '?') {
          w -= 1;
        }
      }
      before = byteAt(all, r + run - 1);
      byteAt(q, w++) = '?';
      r += run;
    } else {
      byteAt(q, w++) = c;
      componentStart = c == '.';
      before = c;
      ++r;
    }
  }

  return finishName(q, readEnd, w, l, options);
}

}  // namespace bc::digest::detail
