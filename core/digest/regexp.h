// Our wrapper of RE2: the only place the engine touches the regular-expression
// library. Patterns use RE2 syntax with its Perl-like extensions (\d, \w,
// (?i), non-greedy repetition, Unicode classes), leftmost-first matching.
//
// A compiled Regexp is immutable and safe to use from several threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace bc::digest {

// Bytes of text handed to the expression matcher (up to the end of the match
// for a search that finds one) and to the plain comparisons and substring
// searches of the pass (prefixes, stop-words), counted on the calling thread.
// The work of a digest grows with this count, so a test can tell a linear
// pass from one that searches the same bytes again and again without timing
// anything. One addition per search: nothing next to the search itself.
inline thread_local uint64_t tlsSearchedBytes = 0;
inline void countSearched(size_t bytes) { tlsSearchedBytes += bytes; }
inline uint64_t SearchedBytes() { return tlsSearchedBytes; }

class Regexp {
 public:
  // On failure the error text is RE2's own message, unchanged.
  static Result<std::shared_ptr<const Regexp>> Compile(
      std::string_view pattern);

  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // Whether the expression matches anywhere in `text`.
  bool Matches(std::string_view text) const;

  // The leftmost match in `text`; start is -1 when there is none.
  struct Match {
    int64_t start = -1;
    int64_t length = 0;
  };
  Match FindLeftmost(std::string_view text) const;

  // The length of the match that starts at text[0], -1 when none does.
  // Where a match at 0 exists it is the leftmost match, so this equals
  // FindLeftmost when that starts at 0, without scanning the rest of the
  // text for a later start.
  int64_t MatchAtStart(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  Regexp(std::unique_ptr<re2::RE2> re, std::string pattern);
  std::unique_ptr<re2::RE2> re_;
  std::string pattern_;
};

// An expression matched anchored at the start of a text of its own, in
// forms without assertions on that start, so that one unanchored search in
// a longer text finds, at every later position, the match a text starting
// there would give. A text's start holds '^' and "\A", and '\b' or '\B'
// there depends on its first byte alone (nothing is before it): `word` is
// the form for a first byte in [0-9A-Za-z_], `other` for any other byte.
// Assertions reached only after a byte of the match are kept: the bytes
// they look at are the same in both texts. Where an assertion may be
// reached both at the start and after bytes ("x?\b", "(?:\ba)+"), the
// paths before the first byte are spelled out apart, in the order
// leftmost-first matching tries them, so the forms match as the pattern
// does, length included. Nullopt for a pattern with syntax not read here,
// a loop whose turn may be empty ("(?:|a)*") where the forms would differ
// from the pattern, or one whose paths are too many to spell out; such an
// expression is matched at each start itself.
struct StartForms {
  std::string word;
  std::string other;
};
std::optional<StartForms> FormsForTextStart(std::string_view pattern);

// Whether RE2 counts `byte` as a word byte for '\b' and '\B'.
constexpr bool IsRegexpWordByte(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z') || byte == '_';
}

// A pattern read as a position automaton: every item that reads one
// character is a position (at most kMaxPositions, so a set of them is a few
// words), and a match is a path from a first position through follow links
// to a last one ("\C" is an item that reads one byte). Which ASCII bytes an
// item reads is asked of RE2 itself, item by item, so that case folding,
// '.', negated classes and the class escapes mean exactly what they mean to
// RE2; each position keeps its item's own expression, flags included, so
// that what it reads outside ASCII (Unicode classes, characters above
// ASCII) can be asked of RE2 too. Greedy or lazy makes no difference to whether
// a match exists, and counted repetitions are spelled out.
struct PositionAutomaton {
  static constexpr size_t kMaxPositions = 256;
  static constexpr size_t kWords = kMaxPositions / 64;
  // Bit p of word p / 64: position p. Only the words a pattern's positions
  // need are ever set.
  using Set = std::array<uint64_t, kWords>;
  static void add(Set& set, size_t p) { set[p / 64] |= uint64_t{1} << p % 64; }
  static bool has(const Set& set, size_t p) {
    return (set[p / 64] >> p % 64 & 1) != 0;
  }
  static void unite(Set& set, const Set& more) {
    for (size_t w = 0; w < kWords; ++w) set[w] |= more[w];
  }
  // The words a set of this many positions takes.
  static size_t words(size_t positions) {
    return std::max<size_t>((positions + 63) / 64, 1);
  }
  // The assertions ^ $ \A \z \b \B each test only the bytes on either side
  // of their place: a place between two bytes (or at an end) is one of
  // these 16 pairs of kinds, the kind before times four plus the kind
  // after. A link, a first or last position and the empty match hold under
  // the pairs where the assertions on their way all hold; for one pair, the
  // assertions are each true or false and the pattern is a plain one.
  enum Kind : uint8_t { kEdge = 0, kWord = 1, kNewline = 2, kOther = 3 };
  static constexpr size_t kPairs = 16;
  static constexpr size_t pair(unsigned before, unsigned after) {
    return before * 4 + after;
  }
  bool assertions = false;  // some pair differs from another
  // Per pair: follow links (per position), first and last positions; bit k
  // of `emptyAt`: the empty text matches at a place of pair k. Without
  // assertions every pair holds `follow`, `first`, `last` and `nullable`
  // below.
  std::array<std::vector<Set>, kPairs> followAt;
  std::array<Set, kPairs> firstAt{};
  std::array<Set, kPairs> lastAt{};
  uint16_t emptyAt = 0;
  size_t positions = 0;
  std::array<Set, 128> reads{};  // per ASCII byte: positions reading it
  // Per position: its item as an expression of its own ("(?i-s:k)").
  std::vector<std::string> items;
  // The union over the pairs, which is every pair's without assertions.
  std::vector<Set> follow;  // per position
  Set first{};              // positions a match may start with
  Set last{};               // positions a match may end with
  bool nullable = false;    // the empty text matches
};
// Nullopt for a pattern outside that subset, or one over kMaxPositions.
std::optional<PositionAutomaton> ReadPositionAutomaton(
    std::string_view pattern);

// Literal strings ("atoms") that an expression cannot match without:
// "select.*zz" cannot match a text that lacks "select" or "zz", and
// "(?:select|update).*zz" one that lacks "zz" or both of the others. A
// caller that knows which atoms a text holds can skip the search of a text
// that cannot match, and it can learn that from texts it searched before,
// where a search itself cannot be reused.
//
// Read from the pattern by hand: literal bytes and escaped punctuation,
// "\Q...\E", groups, alternation (an OR of its branches), repetitions,
// small classes ("[s]elect", "[su]elect": each spelling an atom of an OR),
// and flags anywhere. Classes, '.', assertions and other escapes break a
// literal run and require nothing. A pattern the reader does not know, or
// one with a branch that requires no literal, has no atoms and is always
// searched. RE2's own prefilter finds atoms in every pattern, but it needs
// the maths library, which the static tool leaves out.
class AtomFilter {
 public:
  // Null when none of the expressions has atoms.
  static std::shared_ptr<const AtomFilter> Build(
      const std::vector<std::string>& patterns);

  // Lower case, distinct; to be looked for with ASCII letters folded.
  const std::vector<std::string>& atoms() const { return atoms_; }

  // Whether expression `index` (its place in Build's list) may match an
  // ASCII text that holds the atoms flagged in `present` (by number).
  bool MayMatch(size_t index, const std::vector<bool>& present) const;

  // What a match needs: an atom, all or any of the parts, or nothing.
  struct Need {
    enum class Kind : uint8_t { Nothing, Atom, All, Any };
    Kind kind = Kind::Nothing;
    size_t atom = 0;
    std::vector<Need> parts;
  };

 private:
  std::vector<std::string> atoms_;
  std::vector<Need> needs_;  // per expression
};

}  // namespace bc::digest
