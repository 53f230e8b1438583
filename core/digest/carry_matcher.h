// Whether an expression matches a text that holds texts matched before:
// the output of a run holds the digests of the runs it called, and asking
// RE2 about the whole output at every level reads the innermost digest once
// per level. RE2 cannot carry its state from one text into another, so a
// small matcher of our own, over a PositionAutomaton, keeps what a digest
// does to the search (its Transfer) and applies it without reading the
// digest again. Its answer is RE2's own on any bytes: ASCII bytes go
// through tables, and what RE2 makes of the bytes above ASCII (it reads
// them as UTF-8, one character of up to four bytes per item, or one byte
// of any kind for "\C") is asked of RE2 item by item, chunk by chunk, and
// kept. The assertions ^ $ \A \z \b \B test the kinds of the bytes on
// either side of their place (see PositionAutomaton): a step onto a byte
// takes the tables of the pair (kind of the byte before, kind of this one),
// and a match that ends after a byte is only decided once the next byte,
// or the end, is known.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/digest/regexp.h"

namespace re2 {
class RE2;
}

namespace bc::digest {

class CarryMatcher {
 public:
  // Null for a pattern ReadPositionAutomaton does not read.
  static std::shared_ptr<const CarryMatcher> Build(std::string_view pattern);
  // Distinct tables of follow links kept for one pattern with assertions,
  // counted as 256 words per byte of a position set in use: a pattern past
  // it is left to RE2.
  static constexpr size_t kMaxFollowTables = 64;

  // A search as it stands after some text: the positions just read, and
  // whether the text matches if it ends here (`matched`) or whatever
  // follows (`settled`). `exact` false: a piece of the text began with a
  // byte above ASCII right after another one, where one character may have
  // been cut in two, and the answer must come from RE2.
  struct Scan {
    uint64_t set = 0;
    bool matched = false;
    bool exact = true;
    bool highEnd = false;  // the text read ends with a byte above ASCII
    bool settled = false;
    uint8_t kind = PositionAutomaton::kEdge;  // of the last byte read
  };

  // What a text does to a search: from each position p read just before
  // it, the positions read after it (`to[p]`) and whether a match ends
  // inside it (bit p of `matching`); and from matches that start inside it,
  // the same (`fresh`, `freshMatched`). Searches are unions over their
  // positions, so this answers for any search that reaches the text, and
  // two texts' transfers give that of the two in turn. With assertions all
  // of it depends on the kind of the byte before the text (the first index;
  // only the first entry is used without), and a match that ends at the
  // text's last byte is left to what follows: `matching` counts matches
  // decided inside, including one that ends just before its first byte.
  struct Transfer {
    static constexpr size_t kKinds = 4;
    std::array<std::array<uint64_t, PositionAutomaton::kMaxPositions>, kKinds>
        to;
    std::array<uint64_t, kKinds> matching{};
    std::array<uint64_t, kKinds> fresh{};
    std::array<bool, kKinds> freshMatched{};
    uint8_t lastKind = PositionAutomaton::kEdge;  // of its last byte
    bool exact = true;                            // as a Scan's
    bool empty = false;  // the transfer of the empty text (Reset)
    // Its text starts / ends with a byte above ASCII: joined to another
    // such text, a character could span the seam.
    bool highStart = false;
    bool highEnd = false;
  };

  // A search at the start of a text.
  Scan Start() const {
    if (automaton_.assertions) {
      return Scan{0,     (automaton_.emptyAt & 1) != 0, true, false,
                  false, PositionAutomaton::kEdge};
    }
    return Scan{0,     automaton_.nullable, true,
                false, automaton_.nullable, PositionAutomaton::kEdge};
  }
  // Reads `text` on; stops early once a match is found.
  void Feed(Scan& scan, std::string_view text) const;
  // Reads on over a text whose transfer is `t`.
  void Apply(Scan& scan, const Transfer& t) const;
  // Whether the expression matches somewhere in `text`.
  bool Matches(std::string_view text) const;

  // The transfer of the empty text.
  void Reset(Transfer& t) const;
  // `t` becomes the transfer of its text followed by `text`.
  void Extend(Transfer& t, std::string_view text) const;
  // `t` becomes the transfer of its text followed by that of `next`.
  void Append(Transfer& t, const Transfer& next) const;

  size_t positions() const { return automaton_.positions; }
  // The kinds before a text that its transfer tells apart (the first
  // entries of its arrays).
  size_t kinds() const { return automaton_.assertions ? Transfer::kKinds : 1; }

  ~CarryMatcher();

 private:
  using FollowTable = std::array<uint64_t, 256>;
  explicit CarryMatcher(const PositionAutomaton& a);
  // The follow links of `set` across a place of pair `pair`.
  uint64_t follow(uint64_t set, size_t pair = 0) const {
    const FollowTable* table = &followBytes_[pairTable_[pair] * tables_];
    uint64_t out = 0;
    for (size_t k = 0; k < tables_; ++k) {
      out |= table[k][(set >> (8 * k)) & 0xff];
    }
    return out;
  }
  bool emptyAt(size_t pair) const {
    return (automaton_.emptyAt >> pair & 1) != 0;
  }
  // Whether a search at `set` after a byte of `kind` matches if the text
  // ends there.
  bool endsHere(uint64_t set, unsigned kind) const {
    const size_t pair = PositionAutomaton::pair(kind, PositionAutomaton::kEdge);
    return (set & automaton_.lastAt[pair]) != 0 || emptyAt(pair);
  }
  static uint64_t through(
      const std::array<uint64_t, PositionAutomaton::kMaxPositions>& to,
      uint64_t set);
  void feedWhen(Scan& scan, std::string_view text) const;
  void applyWhen(Scan& scan, const Transfer& t) const;
  void extendWhen(Transfer& t, std::string_view text) const;
  void appendWhen(Transfer& t, const Transfer& next) const;
  // The positions whose item reads `chunk` (1-4 bytes above ASCII) whole.
  uint64_t chunkReads(std::string_view chunk) const;
  // A search over a run of bytes above ASCII: its positions (before the
  // run, then after it), whether a match may start at each character
  // (`inject`) and whether one ended inside; and what may follow the sets
  // that end at each of the last four offsets, newest first. `kind`: of the
  // byte before the run, then of the last byte read.
  struct Track {
    uint64_t set = 0;
    bool inject = false;
    bool matched = false;
    bool dead = false;
    uint8_t kind = PositionAutomaton::kEdge;
    std::array<uint64_t, 4> next{};
  };
  // Reads `run` on for each of `count` tracks, chunk by chunk.
  void readRun(std::string_view run, Track* tracks, size_t count) const;

  PositionAutomaton automaton_;
  size_t tables_ = 0;  // bytes of a position set in use
  // Per byte of a position set: the follow links of its positions, `tables_`
  // of them per distinct table of follow links; pairs with the same links
  // share one.
  std::vector<FollowTable> followBytes_;
  std::array<uint8_t, PositionAutomaton::kPairs> pairTable_{};
  // Per byte of text: the positions that read it on its own. Bytes above
  // ASCII are read in chunks (chunkReads), and a chunk of one byte takes
  // its entry here: only "\C" reads one alone.
  std::array<uint64_t, 256> reads_{};
  // Per byte of text: the positions some follower of which reads it, the
  // only ones whose search outlives that byte. Most die at a text's first
  // byte, so a transfer's first byte costs what survives it.
  std::array<uint64_t, 256> stepsOn_{};
  // The distinct items, each as RE2 reads it, with the positions that hold
  // it; the id keys the chunks' answers in a per-thread cache, as the
  // matcher is shared by threads and never changes.
  std::vector<std::unique_ptr<const re2::RE2>> items_;
  std::vector<uint64_t> itemPositions_;
  uint64_t id_ = 0;
};

}  // namespace bc::digest
