// Whether an expression matches a text that holds texts matched before:
// the output of a run holds the digests of the runs it called, and asking
// RE2 about the whole output at every level reads the innermost digest once
// per level. RE2 cannot carry its state from one text into another, so a
// small matcher of our own, over a PositionAutomaton, keeps what a digest
// does to the search (its Transfer) and applies it without reading the
// digest again. Its answer is RE2's own for ASCII text; texts with other
// bytes are left to RE2.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/digest/regexp.h"

namespace bc::digest {

class CarryMatcher {
 public:
  // Null for a pattern ReadPositionAutomaton does not read.
  static std::shared_ptr<const CarryMatcher> Build(std::string_view pattern);

  // A search as it stands after some text: the positions just read, and
  // whether a match ended on the way. `ascii` false: the text held a byte
  // outside ASCII, and the answer must come from RE2.
  struct Scan {
    uint64_t set = 0;
    bool matched = false;
    bool ascii = true;
  };

  // What a text does to a search: from each position p read just before
  // it, the positions read after it (`to[p]`) and whether a match ends
  // inside it (bit p of `matching`); and from matches that start inside it,
  // the same (`fresh`, `freshMatched`). Searches are unions over their
  // positions, so this answers for any search that reaches the text, and
  // two texts' transfers give that of the two in turn.
  struct Transfer {
    std::array<uint64_t, PositionAutomaton::kMaxPositions> to;
    uint64_t matching = 0;
    uint64_t fresh = 0;
    bool freshMatched = false;
    bool ascii = true;
    bool empty = false;  // the transfer of the empty text (Reset)
  };

  // A search at the start of a text.
  Scan Start() const { return Scan{0, automaton_.nullable, true}; }
  // Reads `text` on; stops early once a match is found.
  void Feed(Scan& scan, std::string_view text) const;
  // Reads on over a text whose transfer is `t`.
  void Apply(Scan& scan, const Transfer& t) const;
  // Whether the expression matches somewhere in `text`; nullopt for a text
  // with bytes outside ASCII.
  std::optional<bool> Matches(std::string_view text) const;

  // The transfer of the empty text.
  void Reset(Transfer& t) const;
  // `t` becomes the transfer of its text followed by `text`.
  void Extend(Transfer& t, std::string_view text) const;
  // `t` becomes the transfer of its text followed by that of `next`.
  void Append(Transfer& t, const Transfer& next) const;

  size_t positions() const { return automaton_.positions; }

 private:
  explicit CarryMatcher(const PositionAutomaton& a);
  uint64_t follow(uint64_t set) const {
    uint64_t out = 0;
    for (size_t k = 0; k < tables_; ++k) {
      out |= followBytes_[k][(set >> (8 * k)) & 0xff];
    }
    return out;
  }
  uint64_t through(const Transfer& t, uint64_t set) const;

  PositionAutomaton automaton_;
  size_t tables_ = 0;  // bytes of a position set in use
  // Per byte of a position set: the follow links of its positions.
  std::array<std::array<uint64_t, 256>, 8> followBytes_{};
  // Per byte of text: the positions that read it (none for bytes outside
  // ASCII, which stop the search anyway).
  std::array<uint64_t, 256> reads_{};
  // Per byte of text: the positions some follower of which reads it, the
  // only ones whose search outlives that byte. Most die at a text's first
  // byte, so a transfer's first byte costs what survives it.
  std::array<uint64_t, 256> stepsOn_{};
};

}  // namespace bc::digest
