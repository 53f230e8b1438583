// Fuzz target for the SQL engine's building blocks: the scanners, the
// comment scanner, the name copier, the verb and the tables text.
//
// The first input byte chooses the options, the rest is the text. Besides
// crashes and sanitizer reports it checks properties that hold for every
// input: counts stay inside their view, writes stay inside the name, the
// same name gives the same output wherever the write position stands, and
// normalised texts use only their own alphabet.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"

namespace bc::digest::detail {
namespace {

// Aborts rather than using assert, so a broken property still stops the run in a build with
// NDEBUG, and libFuzzer records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

bool isTagByte(char c) {
  return hasClass(c, kLower) || hasClass(c, kDigit) || c == '_';
}

// True for an empty view, so callers that need content must test for that separately, as
// checkComment does.
bool onlyTagBytes(std::string_view s) {
  for (const char c : s) {
    if (!isTagByte(c)) return false;
  }
  return true;
}

// Installs one of a few fixed setting combinations; cached, since compiling
// an expression per input would dominate the run time.
void configure(uint8_t options) {
  // No masked value equals -1, so the first input always installs its settings; after that they
  // persist across inputs until the low four bits change.
  static int installed = -1;
  // Bits 0-1 choose the prefixes and bits 2-3 the expression: 0x0B gives prefix case 3 and
  // expression case 2. The upper four bits are left to the other checks.
  const int want = options & 0x0F;
  if (want == installed) return;
  installed = want;
  // Must come before both switches: their default cases install nothing and would otherwise keep
  // the previous input's settings.
  ResetSettingsForTesting();
  switch (want & 0x3) {
    case 1:
      SetCollapsibleIdPrefix({"temp_", "tmp_"});
      break;
    case 2:
      SetCollapsibleIdPrefix({"", "\xC3\xA9t\xC3\xA9_", "\xCF\x83"});
      break;
    case 3:
      SetCollapsibleIdPrefix({"x", "\xFF"});
      break;
    default:
      break;
  }
  switch ((want >> 2) & 0x3) {
    case 1:
      (void)SetPreserveLiteralRegexp("*");
      break;
    case 2:
      (void)SetPreserveLiteralRegexp("[A-Za-z_]+");
      break;
    case 3:
      (void)SetPreserveLiteralRegexp("(?i)\\p{L}+\\d?");
      break;
    default:
      break;
  }
}

void checkScanners(std::string_view text) {
  // Each start rescans the rest of the text, so the cap keeps long inputs from costing quadratic
  // time. The loop includes the limit itself, so a 3-byte text is also tried as an empty view.
  const int64_t limit = std::min<int64_t>(lengthOf(text), 128);
  for (int64_t from = 0; from <= limit; ++from) {
    const std::string_view s = text.substr(static_cast<size_t>(from));
    const int64_t n = lengthOf(s);
    for (const int64_t got :
         {skipWhitespace(s), skipNonwhitespace(s), skipAlphanumeric(s),
          skipWord(s), skipDigitLiteral(s), skipHexLiteral(s),
          skipHexLiteralSuffix(s),
          skipNumberLiteral(s, text.substr(0, static_cast<size_t>(from)))}) {
      check(got >= 0 && got <= n);
    }
    (void)hexLookahead(s);
    if (n > 0) {
      const char open = s[0];
      // Any byte may act as the quote; only '[' closes with a different one.
      const char quote = open == '[' ? ']' : open;
      for (const char join : {'\0', '"', '\''}) {
        for (const bool doubled : {false, true}) {
          const int64_t got = skipStringliteral(s, quote, join, doubled);
          check(got >= 1 && got <= n);
        }
      }
    }
    std::string copy(s);
    const WordPlus word = skipWordPlus(std::span<char>(copy));
    check(word.length >= 0 && word.length <= n);
    // For an empty word both indexes must be negative, since they have to stay below a length of
    // 0.
    check(word.firstDigit < word.length && word.hexStart < word.length);
    // The word itself may be rewritten in the copy, but the bytes after it must not change.
    check(copy.substr(static_cast<size_t>(word.length)) ==
          s.substr(static_cast<size_t>(word.length)));
  }
}

void checkComment(std::string_view text, uint8_t options) {
  // Only the opener is supplied, so unless the text happens to hold a terminator the scanner meets
  // an unclosed comment.
  std::string buf = "/*" + std::string(text);
  const uint32_t flags = (options & 0x10 ? kDigestTagNames : 0) |
                         (options & 0x20 ? kDigestTagValues : 0) |
                         (options & 0x40 ? kCollectComments : 0);
  const char separator = options & 0x80 ? ':' : '=';
  const char valueEnd = options & 0x80 ? ';' : ' ';
  TagList tags;
  std::string comments;
  const CommentScan got = skipDashStarComment(
      std::span<char>(buf), tags, separator, valueEnd, flags, comments);
  check(got.commentLength >= 2 && got.commentLength <= lengthOf(buf));
  for (const auto& tag : tags) {
    check(!tag.Name.empty() && !tag.Value.empty());
    check(onlyTagBytes(tag.Name) && onlyTagBytes(tag.Value));
  }
  check(comments.empty() ||
        (comments.rfind("/* ", 0) == 0 && comments.back() == ' '));
}

void checkDigestValue(std::string_view text) {
  for (const bool tagMode : {false, true}) {
    // A fresh copy for each mode, because digestValue works in place and its result must start at
    // the buffer's first byte.
    std::string buf(text);
    const auto got = digestValue(std::span<char>(buf), tagMode);
    check(got.data() == buf.data() && got.size() <= buf.size());
    check(onlyTagBytes(std::string_view(got.data(), got.size())));
  }
}

void checkObjectName(std::string_view text, uint8_t options) {
  // The top two bits index a four-character string; '[' appears twice so that all values 0 to 3
  // are valid.
  const char open = "[`\"["[options >> 6];
  const bool spareHex = (options & 0x10) != 0;
  const int64_t limit = options & 0x20 ? 8 : 1 << 20;
  const std::string name = std::string(1, open) + std::string(text);

  std::string first;
  int64_t firstReadEnd = 0;
  // The same name is read at offset 0 and again behind five filler bytes, while output goes to the
  // buffer's start in both runs. The first run records the result that the second must repeat.
  for (const int64_t lead : {0, 5}) {
    std::string buf = std::string(static_cast<size_t>(lead), '#') + name;
    std::vector<std::string_view> tables;
    bool expected = true;
    const ObjectName got = copyObjectName(std::span<char>(buf), lead,
                                          {.limit = limit,
                                           .tables = &tables,
                                           .tableExpected = &expected,
                                           .spareHex = spareHex,
                                           .tablesForced = true});
    check(got.readEnd > lead && got.readEnd <= lengthOf(buf));
    // The filler does not count as room: with lead 5 and readEnd 12, at most 7 bytes may be
    // written.
    check(got.outLength >= 1 && got.outLength <= got.readEnd - lead);
    check(buf[0] == open);
    // The query after the name is never touched.
    check(
        std::string_view(buf).substr(static_cast<size_t>(got.readEnd)) ==
        std::string_view(name).substr(static_cast<size_t>(got.readEnd - lead)));
    for (const auto table : tables) {
      check(table.data() == buf.data() && lengthOf(table) == got.outLength);
    }
    const std::string out = buf.substr(0, static_cast<size_t>(got.outLength));
    if (lead == 0) {
      first = out;
      firstReadEnd = got.readEnd;
    } else {
      check(out == first && got.readEnd - lead == firstReadEnd);
    }
  }
}

void checkVerb(std::string_view text) {
  const std::string verb = GetVerb(text);
  for (size_t i = 0; i < verb.size(); ++i) {
    // An empty verb passes; an underscore may not come first.
    check(hasClass(verb[i], kLower) || (i > 0 && verb[i] == '_'));
  }
}

void checkTablesText(std::string_view text) {
  std::vector<std::string_view> tables;
  size_t start = 0;
  // Empty pieces are kept, so "a,,b" gives three names and an empty text gives one. Pieces beyond
  // the 64th are dropped.
  while (start <= text.size() && tables.size() < 64) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string_view::npos ? text.size() : comma;
    tables.push_back(text.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Starts with the 8 bytes of " <tables" and the 2 of "> ". Each name adds its size plus 2, while
  // "..." adds 5 once however often it occurs: "a,bb,..." gives 10 + 3 + 4 + 5 = 22.
  size_t want = 10;
  bool marker = false;
  for (const auto t : tables) {
    if (t == "...") {
      marker = true;
    } else {
      want += t.size() + 2;
    }
  }
  if (marker) want += 5;
  const std::string got = buildTablesText(tables, lengthOf(text));
  check(got.size() == want);
  check(got.rfind(" <tables", 0) == 0 && got.substr(got.size() - 2) == "> ");
  // The names were split in text order, so this holds only if buildTablesText sorted the caller's
  // vector. Equal neighbours are allowed.
  for (size_t i = 1; i < tables.size(); ++i)
    check(!(tables[i] < tables[i - 1]));
}

}  // namespace
}  // namespace bc::digest::detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bc::digest::detail;
  // An empty input has no options byte to read.
  if (size < 1 || size > 4096) return 0;
  const uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  // Runs first because the checks below depend on the settings it installs.
  configure(options);
  checkScanners(text);
  checkComment(text, options);
  checkDigestValue(text);
  checkObjectName(text, options);
  checkVerb(text);
  checkTablesText(text);
  return 0;
}
