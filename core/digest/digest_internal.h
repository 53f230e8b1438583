// Internals of the SQL digest engine shared by its source files and tests.
// Nothing here is part of the engine's interface.
//
// Scanners take a view that starts at the caller's current position and
// return a byte count (or a position inside the view, -1 for none). Only
// skipWordPlus, digestValue, skipDashStarComment, copyObjectName and
// normalizeTriggerText write, and only inside the span they are given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fault.h"
#include "core/digest/carry_matcher.h"
#include "core/digest/digest.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/regexp.h"

namespace bc::digest::detail {

// The process-wide settings behind the setters of digest.h.
struct EngineSettings {
  std::vector<std::string> collapsibleIdPrefixes;
  // The first bytes of those prefixes, both cases: a word starting with any
  // other byte needs no comparison.
  std::array<bool, 256> prefixFirstBytes{};
  // Their second bytes the same way (every byte when a prefix is shorter
  // than two): most words that share a prefix's first byte differ at the
  // second.
  std::array<bool, 256> prefixSecondBytes{};
  // The same for quoted names, which are compared under Unicode case
  // folding: a name starting with a non-ASCII byte may still match, and
  // with a prefix starting with one, any name may.
  std::array<bool, 256> namePrefixFirstBytes{};
  std::vector<std::string> stopwords;
  std::vector<std::string> digestFlagTriggers;  // normalised, none empty
  SqlDigestFlags triggerFlags;
  std::shared_ptr<const Regexp> insertColumnsRegexp;
  std::shared_ptr<const Regexp> selectColumnsRegexp;
  std::shared_ptr<const Regexp> updateColumnsRegexp;
  std::shared_ptr<const Regexp> tablesRegexp;
  std::shared_ptr<const Regexp> whereClauseRegexp;
  // The atoms of the five expressions above that are matched against the
  // output; atomIndex gives each expression's place in it, -1 for none.
  std::shared_ptr<const AtomFilter> expressionAtoms;
  std::array<int, 5> atomIndex{-1, -1, -1, -1, -1};
  // The same five for outputs that hold nested digests, in the same order;
  // none where the pattern is left to RE2 alone.
  std::array<std::shared_ptr<const CarryMatcher>, 5> carryMatchers;
  std::shared_ptr<const Regexp> preserveLiteralRegexp;
  // The same expression for one unanchored search that answers the
  // protect test for every later word of the window (see protectedLength),
  // in the form for a word whose first byte is a word byte to '\b' ([1])
  // or not ([0]); one object when the forms are the same; none when the
  // expression is matched at each word.
  std::array<std::shared_ptr<const Regexp>, 2> preserveLiteralSearch;
  // The searches also answer for a window that ends earlier: the expression
  // has no end-of-text assertion.
  bool preserveSearchAnyEnd = false;
  bool preserveAllLiterals = false;
};

// Read on every word, so the accessor is inline over one constant-initialised
// object (no guard on the first use).
extern EngineSettings gEngineSettings;
inline const EngineSettings& engineSettings() { return gEngineSettings; }

// Bumped by every write to the settings, resets included, and never reset
// itself: what the pass derives from the settings and caches is valid while
// this stays as it was when the cache was filled.
inline uint64_t gSettingsGeneration = 0;

// --- Checked access. ------------------------------------------------------
// Records may hold any byte and there is no sentinel, so every index that
// the digest rules compute goes through these: a position outside the view
// throws bc::Fault (reported for that record) instead of reading or writing
// out of bounds.

inline char byteAt(std::string_view s, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(s.size())) {
    throwIndexFault(i, static_cast<int64_t>(s.size()));
  }
  return s[static_cast<size_t>(i)];
}

inline char& byteAt(std::span<char> s, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(s.size())) {
    throwIndexFault(i, static_cast<int64_t>(s.size()));
  }
  return s[static_cast<size_t>(i)];
}

// The byte at s[i] as 0..255, or -1 past either end: a lookahead that can
// never be mistaken for a byte.
inline int peekByte(std::string_view s, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(s.size())) return -1;
  return static_cast<unsigned char>(s[static_cast<size_t>(i)]);
}

inline int64_t lengthOf(std::string_view s) {
  return static_cast<int64_t>(s.size());
}

// --- Scanners. ------------------------------------------------------------
// Each gets a view starting at the current position and returns how far the
// token reaches; none allocates.

// The short scanners are inline: the pass calls them on every token.

// Count of leading bytes of s whose class intersects `cls`.
inline int64_t runOf(std::string_view s, uint16_t cls) {
  size_t i = 0;
  while (i < s.size() && hasClass(s[i], cls)) ++i;
  return static_cast<int64_t>(i);
}

inline int64_t skipWhitespace(std::string_view s) {
  return runOf(s, kWhitespace);
}
int64_t skipNonwhitespace(std::string_view s);
inline int64_t skipAlphanumeric(std::string_view s) { return runOf(s, kAlnum); }
// Word bytes; '$' qualifies at every position except the first.
int64_t skipWord(std::string_view s);
inline int64_t skipDigitLiteral(std::string_view s) { return runOf(s, kDigit); }
inline int64_t skipHexLiteral(std::string_view s) {
  return runOf(s, kHexDigit);
}

// Trailing hex digits and '?', counted backwards from the last byte of s.
inline int64_t skipHexLiteralSuffix(std::string_view s) {
  size_t i = s.size();
  while (i > 0 && (hasClass(s[i - 1], kHexDigit) || s[i - 1] == '?')) --i;
  return static_cast<int64_t>(s.size() - i);
}

// True when s starts with hex letters directly followed by a digit.
inline bool hexLookahead(std::string_view s) {
  const auto letters = static_cast<size_t>(runOf(s, kHexLetter));
  return letters > 0 && letters < s.size() && hasClass(s[letters], kDigit);
}

struct WordPlus {
  int64_t length = 0;       // bytes scanned
  int64_t firstDigit = -1;  // position of the first digit, -1 for none
  int64_t hexStart = -1;    // start of the trailing hex-like run, -1 for none
};
// Scans word bytes, ':' and '=', lower-casing letters and turning ':' and
// '=' into '_' in place.
WordPlus skipWordPlus(std::span<char> s);

// Length of the number literal at the start of s, 0 when there is none.
// `prev` is the output written so far; only its last byte is looked at.
int64_t skipNumberLiteral(std::string_view s, std::string_view prev);

// Position just past the quoted text that starts at s[0] (adjacent quoted
// texts joined), or the length of s when it does not end inside s.
// joinQuote '\0' means none.
int64_t skipStringliteral(std::string_view s, char quote, char joinQuote,
                          bool doubled);

// --- Comments and tags. ---------------------------------------------------

// The comment delimiters the rules match, skip and write back; their
// lengths are the offsets used around them.
inline constexpr std::string_view kBlockCommentOpen = "/*";
inline constexpr std::string_view kBlockCommentClose = "*/";
inline constexpr std::string_view kVersionedCommentOpen = "/*!";

struct CommentScan {
  int64_t commentLength = 0;       // the comment and the white space after it
  bool whitespaceFollows = false;  // white space followed the closing "*/"
};
// s starts at "/*" (at least two bytes). Appends the comment's tags to
// `tags`, rewriting tag names and values inside s in place, and with
// kCollectComments appends the comment text to `comments`.
CommentScan skipDashStarComment(std::span<char> s, TagList& tags,
                                char separator, char valueEnd,
                                SqlDigestFlags flags, std::string& comments);
// Normalises s in place; the result is a prefix of s, possibly empty.
std::span<char> digestValue(std::span<char> s, bool tagMode);

// --- Quoted object names. -------------------------------------------------
// q starts at the pass's write position and reaches the end of the pass's
// window; the name starts at q[pos]. tables entries view the output bytes
// (no copy).

struct ObjectName {
  int64_t readEnd = 0;    // position in q just past the name
  int64_t outLength = 0;  // bytes written at q[0]
};
// How a name is copied, and whether it is recorded as a table: only when
// table collapsing is on (by expression or forced), a table is expected,
// the run's table list is still open and the name is outside a versioned
// comment.
struct ObjectNameOptions {
  // Output longer than this keeps only the opening quote and the protected
  // part.
  int64_t limit = INT64_MAX;
  // Where a table name goes, and whether one is expected next (cleared
  // once one is recorded); null: never recorded (value lists).
  std::vector<std::string_view>* tables = nullptr;
  bool* tableExpected = nullptr;
  int64_t tablesEnd = -1;           // the run's; -1: its table list is open
  bool inVersionedComment = false;  // between "/*!NNNNN" and "*/"
  bool spareHex = false;            // only digit runs collapse
  bool tablesByExpr = false;        // tables collapse if an expression matches
  bool tablesForced = false;        // tables collapse in any case
};
ObjectName copyObjectName(std::span<char> q, int64_t pos,
                          const ObjectNameOptions& options);

// --- Tables text. ---------------------------------------------------------

// What the pass records in the table list for a sub-query, in place of a
// name; the tables text shows it last.
inline constexpr std::string_view kSubQueryTable = "...";

// " <tables: a, b> " from the table names, which are sorted in place.
std::string buildTablesText(std::vector<std::string_view>& tables,
                            int64_t sizeHint);

}  // namespace bc::digest::detail
