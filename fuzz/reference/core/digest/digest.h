// The SQL digest engine.
//
// Digest rewrites one query in place into its digest: lower-case SQL with
// literals replaced by "?", lists and repeated groups collapsed, comments
// removed (their name=value tags kept), digit and hex runs in names
// collapsed, and, on request, column lists, table lists, WHERE conditions,
// CASE bodies and further statements stripped.
//
// Ownership: the caller owns the query buffer. The digest is written over it
// and DigestResult::digest views it; the view is valid until the caller
// reuses the buffer, and the bytes of the buffer past the digest are
// garbage afterwards. Tags, the verb and the comments are fresh storage.
//
// Threads: the process-wide settings below are written once at start-up,
// before the first digest, and only read afterwards; Digest may then run on
// several threads at once. A setter running at the same time as a digest is
// outside that contract.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/tag.h"

namespace bc::digest {

using Tag = bc::Tag;
using TagList = bc::TagList;

// Switch bits of one digest call.
inline constexpr uint32_t kMysql = 0x2;
inline constexpr uint32_t kPgsql = 0x4;
inline constexpr uint32_t kMssql = 0x8;
inline constexpr uint32_t kAnsiQuotes = 0x10;  // '"' quotes names, not strings
inline constexpr uint32_t kStripSelectColumns = 0x20;
inline constexpr uint32_t kStripSelectColumnsOnTruncate = 0x40;
inline constexpr uint32_t kStripUpdateColumns = 0x80;
inline constexpr uint32_t kStripUpdateColumnsOnTruncate = 0x100;
inline constexpr uint32_t kStripInsertColumns = 0x200;
inline constexpr uint32_t kDigestTagNames = 0x400;   // tag names to their stem
inline constexpr uint32_t kDigestTagValues = 0x800;  // tag values to their stem
inline constexpr uint32_t kCollectComments = 0x1000;
inline constexpr uint32_t kNullAsValue = 0x2000;    // null is '?' everywhere
inline constexpr uint32_t kDollarNumbers = 0x4000;  // $1 becomes '?'
inline constexpr uint32_t kSpareHex = 0x8000;       // names: digits only
inline constexpr uint32_t kIgnoreMaxLength = 0x10000;
inline constexpr uint32_t kTruncateMultiStmt = 0x20000;
inline constexpr uint32_t kStripSelectTablesAlways = 0x40000;
inline constexpr uint32_t kStripSelectTablesOnTruncate = 0x80000;
inline constexpr uint32_t kCollapseWhereAlways = 0x100000;
inline constexpr uint32_t kCollapseWhereOnTruncate = 0x200000;
inline constexpr uint32_t kStripCaseAlways = 0x400000;

// An unsigned 32-bit set of the switch bits above. Bit 0x1 and the bits
// above 0x400000 have no meaning and are ignored.
struct SqlDigestFlags {
  uint32_t bits = 0;

  constexpr SqlDigestFlags() = default;
  constexpr SqlDigestFlags(uint32_t value) : bits(value) {}  // NOLINT: implicit

  constexpr bool Has(uint32_t bit) const { return (bits & bit) != 0; }
  constexpr operator uint32_t() const { return bits; }  // NOLINT: implicit

  // The printed names of the named bits that are set, in a fixed order
  // (mssql, mysql, pgsql, ansi_quotes, strip_select_columns, ...), joined by
  // " | "; bits without a name are left out.
  std::string String() const;
};

// What Digest returns.
struct DigestResult {
  std::string_view digest;  // views the caller's buffer (see above)
  std::string verb;         // the statement's first word, or empty
  TagList tags;             // in order of appearance
  std::string comments;     // collected comment text with kCollectComments
  bool truncated = false;   // the digest was cut somewhere
};

// Digests `query` in place. `delimiters`: when its first element is exactly
// two bytes, the tag name/value separator and the value terminator; else
// "= ". Never fails; a broken internal invariant throws bc::Fault.
DigestResult Digest(std::span<char> query, SqlDigestFlags flags,
                    std::span<const std::string> delimiters = {});

// Hands a finished tag list back for the next digest on this thread to fill,
// so that a stream of tagged queries allocates no new list per query.
void RecycleTags(TagList&& tags);

// The verb of a digest text: its first lower-case word, skipping white
// space, '(' and MySQL versioned comments; empty when there is none.
std::string GetVerb(std::string_view digestText);

// --- Process-wide settings, installed once at start-up. -------------------

// Queries longer than this are digested up to here (with a 63-byte look-ahead
// to finish a name). The initial value is 2^31 - 65.
inline int64_t MaxDigestLength = 2147483583;

// Name prefixes (compared ignoring ASCII case) after which the rest of a name
// collapses to "?". Copied as given, empty texts included.
void SetCollapsibleIdPrefix(const std::vector<std::string>& prefixes);

// Words after whose first occurrence in a digest the digest is cut. Compared
// byte for byte with the lower-case digest.
void SetStopwords(const std::vector<std::string>& words);

// Texts that, when found in a query (white space runs folded to one space,
// ASCII letters lower-cased), add `flags` to that query's flags. With flags 0
// or no non-empty text, no trigger is installed.
void SetDigestFlagTriggers(SqlDigestFlags flags,
                           const std::vector<std::string>& triggers);

// The expression that switches on column stripping for the given verbs
// ("insert", "select", "update"; all three when none is given). An empty
// expression removes it. Errors: the compiler's message, or
// "unsupported verb: <verb>"; verbs handled before the failure stay set.
Error SetColumnStripRegexp(std::string_view expr,
                           const std::vector<std::string>& verbs = {});

// The expression that switches on table collapsing. An empty expression
// compiles and matches every query. On error the previous one stays.
Error SetTablesStripRegexp(std::string_view expr);

// The expression that switches on WHERE-condition collapsing; as above.
Error SetWhereClauseStripRegexp(std::string_view expr);

// The expression whose matches at the start of a name or word are kept
// (lower-cased) instead of having their digits collapsed. "*" keeps every
// literal; an empty text removes the protection.
Error SetPreserveLiteralRegexp(std::string_view expr);

// Restores every setting above to its initial value. For tests, and for the
// C interface, which undoes a failed set-up with it (no digest runs then).
void ResetSettingsForTesting();

}  // namespace bc::digest
