// Whether an expression matches a text that holds texts matched before:
// the output of a run holds the digests of the runs it called, and asking
// RE2 about the whole output at every level reads the innermost digest once
// per level. RE2 cannot carry its state from one text into another, so a
// small matcher of our own, over a PositionAutomaton, keeps what a digest
// does to the search (its Transfer) and applies it without reading the
// digest again. Sets of positions are bit-parallel, one to four words. Its
// answer is RE2's own on any bytes: ASCII bytes go through tables, and what
// RE2 makes of the bytes above ASCII (it reads them as UTF-8, one character
// of up to four bytes per item, or one byte of any kind for "\C") is asked
// of RE2 item by item, chunk by chunk, and kept. The assertions ^ $ \A \z \b
// \B test the kinds of the bytes on either side of their place (see
// PositionAutomaton): a step onto a byte takes the tables of the pair (kind
// of the byte before, kind of this one), and a match that ends after a byte
// is only decided once the next byte, or the end, is known.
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
  using Set = PositionAutomaton::Set;
  // Null for a pattern ReadPositionAutomaton does not read.
  static std::shared_ptr<const CarryMatcher> Build(std::string_view pattern);
  // Tables of follow links kept for one pattern, counted as 256 words per
  // byte of a position set in use, per word of a set and per distinct table
  // (patterns with assertions may need one per pair of kinds): a pattern
  // past it is left to RE2. 1 MB: every table of a 256-position pattern
  // with four distinct tables, or of a 128-position one with all sixteen.
  static constexpr size_t kMaxFollowTables = 512;

  // A search as it stands after some text: the positions just read, and
  // whether the text matches if it ends here (`matched`) or whatever
  // follows (`settled`). `exact` false: a piece of the text began with a
  // byte above ASCII right after another one, where one character may have
  // been cut in two, and the answer must come from RE2.
  struct Scan {
    Set set{};
    bool matched = false;
    bool exact = true;
    bool highEnd = false;  // the text read ends with a byte above ASCII
    bool settled = false;
    uint8_t kind = PositionAutomaton::kEdge;  // of the last byte read
  };

  // What a text does to a search: from each position p read just before
  // it, the positions read after it (its row) and whether a match ends
  // inside it (bit p of `matching`); and from matches that start inside it,
  // the same (`fresh`, `freshMatched`). Searches are unions over their
  // positions, so this answers for any search that reaches the text, and
  // two texts' transfers give that of the two in turn. With assertions all
  // of it depends on the kind of the byte before the text (the first index;
  // only the first entry is used without), and a match that ends at the
  // text's last byte is left to what follows: `matching` counts matches
  // decided inside, including one that ends just before its first byte.
  //
  // Rows of N positions take N * N bits per kind, but most searches die
  // within a few bytes: only the rows that are not empty are kept (`live`,
  // and in `to` their rows in the order of their positions, as many words
  // each as a set of the matcher's positions takes). The vectors keep their
  // capacity when reset or copied, so reused transfers do not allocate.
  struct Transfer {
    static constexpr size_t kKinds = 4;
    std::array<Set, kKinds> live{};
    std::array<std::vector<uint64_t>, kKinds> to;
    std::array<Set, kKinds> matching{};
    std::array<Set, kKinds> fresh{};
    std::array<bool, kKinds> freshMatched{};
    uint8_t lastKind = PositionAutomaton::kEdge;  // of its last byte
    bool exact = true;                            // as a Scan's
    bool empty = false;  // the transfer of the empty text (Reset)
    // Its text starts / ends with a byte above ASCII: joined to another
    // such text, a character could span the seam.
    bool highStart = false;
    bool highEnd = false;
    // The memory its text's transfer takes (a reused one may hold more).
    size_t bytes() const {
      size_t out = sizeof(Transfer);
      for (const auto& rows : to) out += rows.size() * sizeof(uint64_t);
      return out;
    }
  };

  // A search at the start of a text.
  Scan Start() const {
    if (assertions_) {
      return Scan{Set{}, (emptyAt_ & 1) != 0,     true, false,
                  false, PositionAutomaton::kEdge};
    }
    return Scan{Set{}, nullable_, true,
                false, nullable_, PositionAutomaton::kEdge};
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

  size_t positions() const { return positions_; }
  // The 64-bit words of a set of its positions.
  size_t words() const { return words_; }
  // The kinds before a text that its transfer tells apart (the first
  // entries of its arrays).
  size_t kinds() const { return assertions_ ? Transfer::kKinds : 1; }

  ~CarryMatcher();

 private:
  // A set of positions in W words, W fixed per matcher: the work on a set
  // is unrolled for its width, and a pattern of up to 64 positions keeps
  // the single word it always had.
  template <size_t W>
  struct Bits;
  template <size_t W>
  struct Track;
  explicit CarryMatcher(const PositionAutomaton& a);
  // Calls `f` with the width of this matcher's sets as a constant.
  template <typename F>
  void dispatch(F&& f) const;
  // The follow links of `set` across a place of pair `pair`.
  template <size_t W>
  Bits<W> follow(const Bits<W>& set, size_t pair = 0) const;
  template <size_t W>
  Bits<W> at(const std::vector<uint64_t>& v, size_t index) const;
  bool emptyAt(size_t pair) const { return (emptyAt_ >> pair & 1) != 0; }
  // Whether a search at `set` after a byte of `kind` matches if the text
  // ends there.
  template <size_t W>
  bool endsHere(const Bits<W>& set, unsigned kind) const;
  // The rows of one kind of a transfer.
  template <size_t W>
  struct Rows;
  template <size_t W>
  void feed(Scan& scan, std::string_view text) const;
  template <size_t W>
  void apply(Scan& scan, const Transfer& t) const;
  template <size_t W>
  void extend(Transfer& t, std::string_view text) const;
  template <size_t W>
  void extendWide(Transfer& t, std::string_view text) const;
  template <size_t W>
  void append(Transfer& t, const Transfer& next) const;
  template <size_t W>
  void feedWhen(Scan& scan, std::string_view text) const;
  template <size_t W>
  void applyWhen(Scan& scan, const Transfer& t) const;
  template <size_t W>
  void extendWhen(Transfer& t, std::string_view text) const;
  template <size_t W>
  void appendWhen(Transfer& t, const Transfer& next) const;
  // The positions whose item reads `chunk` (1-4 bytes above ASCII) whole.
  Set chunkReads(std::string_view chunk) const;
  // Reads `run` on for each of `count` tracks, chunk by chunk.
  template <size_t W>
  void readRun(std::string_view run, Track<W>* tracks, size_t count) const;

  bool assertions_ = false;
  bool nullable_ = false;
  uint16_t emptyAt_ = 0;
  size_t positions_ = 0;
  size_t words_ = 1;
  size_t tables_ = 0;  // bytes of a position set in use
  // Sets are kept `words_` words each, one after another.
  // Per byte of a position set: the follow links of its positions, 256
  // sets for each of `tables_` bytes per distinct table of follow links;
  // pairs with the same links share one.
  std::vector<uint64_t> followBytes_;
  size_t followTables_ = 0;  // distinct tables
  std::array<uint8_t, PositionAutomaton::kPairs> pairTable_{};
  // Per pair: first and last positions; and their unions.
  std::vector<uint64_t> firstAt_;
  std::vector<uint64_t> lastAt_;
  std::vector<uint64_t> first_;
  std::vector<uint64_t> last_;
  // Per position: its followers, over every pair.
  std::vector<uint64_t> follow_;
  // Per pair and ASCII byte: the positions some follower of which reads the
  // byte across a place of that pair.
  std::vector<uint64_t> stepsOnAt_;
  // Per byte of text: the positions that read it on its own. Bytes above
  // ASCII are read in chunks (chunkReads), and a chunk of one byte takes
  // its entry here: only "\C" reads one alone.
  std::vector<uint64_t> reads_;
  // Per byte of text: the positions some follower of which reads it, the
  // only ones whose search outlives that byte. Most die at a text's first
  // byte, so a transfer's first byte costs what survives it.
  std::vector<uint64_t> stepsOn_;
  // The distinct items, each as RE2 reads it, with the positions that hold
  // it; the id keys the chunks' answers in a per-thread cache, as the
  // matcher is shared by threads and never changes.
  std::vector<std::unique_ptr<const re2::RE2>> items_;
  std::vector<Set> itemPositions_;
  uint64_t id_ = 0;
};

}  // namespace bc::digest
