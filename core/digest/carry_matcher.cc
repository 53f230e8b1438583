#include "core/digest/carry_matcher.h"

#include <re2/re2.h>

#include <atomic>
#include <bit>

namespace bc::digest {
namespace {

bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

using Kind = PositionAutomaton::Kind;

// The kind of a byte to the assertions: RE2's word bytes are ASCII only.
constexpr std::array<uint8_t, 256> kKindOf = [] {
  std::array<uint8_t, 256> out{};
  for (size_t b = 0; b < 256; ++b) {
    const bool word = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                      (b >= 'a' && b <= 'z') || b == '_';
    out[b] = b == '\n' ? Kind::kNewline : word ? Kind::kWord : Kind::kOther;
  }
  return out;
}();
uint8_t kindOf(unsigned char b) { return kKindOf[b]; }

constexpr size_t pair(unsigned before, unsigned after) {
  return PositionAutomaton::pair(before, after);
}

// RE2 reads a byte above ASCII only as part of a UTF-8 shaped character:
// a lead byte C0-F7 and then bytes 80-BF (the tests check this against RE2
// for every kind of item, over every chunk of up to three bytes and
// four-byte ones at the edges of UTF-8's ranges). Other chunks are not
// asked, but for one byte alone, which "\C" reads whatever it is (the
// constructor asks every item about each such byte).
bool shaped(std::string_view chunk) {
  const auto lead = static_cast<unsigned char>(chunk.front());
  if (lead < 0xc0 || lead > 0xf7) return false;
  for (size_t i = 1; i < chunk.size(); ++i) {
    if ((static_cast<unsigned char>(chunk[i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

// What each matcher's positions read of the chunks seen so far, per thread:
// a matcher is shared and const, and text of one language repeats a few
// characters, so RE2 is asked once per chunk and thread, mostly. A table of
// fixed size, each chunk in one slot (a newer one takes it over), allocated
// once per thread: its size is its bound, and reading never allocates.
struct ChunkSlot {
  uint64_t matcher = 0;  // 0: empty
  uint64_t chunk = 0;    // its bytes, all above ASCII, so never 0
  uint64_t reads = 0;
};
constexpr size_t kChunkSlotBits = 12;
thread_local std::unique_ptr<std::array<ChunkSlot, size_t{1} << kChunkSlotBits>>
    tlsChunks;

std::atomic<uint64_t> nextMatcherId{1};

}  // namespace

std::shared_ptr<const CarryMatcher> CarryMatcher::Build(
    std::string_view pattern) {
  const auto automaton = ReadPositionAutomaton(pattern);
  if (!automaton) return nullptr;
  std::shared_ptr<const CarryMatcher> matcher(new CarryMatcher(*automaton));
  if (matcher->followBytes_.size() > kMaxFollowTables) return nullptr;
  return matcher;
}

CarryMatcher::~CarryMatcher() = default;

CarryMatcher::CarryMatcher(const PositionAutomaton& a)
    : automaton_(a), id_(nextMatcherId.fetch_add(1)) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  std::vector<std::string> distinct;
  for (size_t p = 0; p < a.positions; ++p) {
    size_t k = 0;
    while (k < distinct.size() && distinct[k] != a.items[p]) ++k;
    if (k == distinct.size()) {
      distinct.push_back(a.items[p]);
      items_.push_back(std::make_unique<const re2::RE2>(a.items[p], options));
      itemPositions_.push_back(0);
    }
    itemPositions_[k] |= uint64_t{1} << p;
  }
  tables_ = std::max<size_t>((a.positions + 7) / 8, 1);
  // Without assertions every pair has the links of the first.
  std::vector<size_t> tableOf;
  for (size_t k = 0; k < PositionAutomaton::kPairs; ++k) {
    size_t d = 0;
    while (d < tableOf.size() && a.followAt[tableOf[d]] != a.followAt[k] &&
           a.assertions) {
      ++d;
    }
    if (d == tableOf.size()) tableOf.push_back(k);
    pairTable_[k] = static_cast<uint8_t>(d);
  }
  followBytes_.assign(tableOf.size() * tables_, FollowTable{});
  for (size_t d = 0; d < tableOf.size(); ++d) {
    const auto& follow = a.assertions ? a.followAt[tableOf[d]] : a.follow;
    for (size_t k = 0; k < tables_; ++k) {
      for (size_t byte = 0; byte < 256; ++byte) {
        uint64_t out = 0;
        for (size_t bit = 0; bit < 8; ++bit) {
          const size_t p = 8 * k + bit;
          if ((byte >> bit & 1) != 0 && p < a.positions) out |= follow[p];
        }
        followBytes_[d * tables_ + k][byte] = out;
      }
    }
  }
  for (size_t b = 0; b < 128; ++b) {
    reads_[b] = a.reads[b];
    for (size_t p = 0; p < a.positions; ++p) {
      if ((a.follow[p] & a.reads[b]) != 0) stepsOn_[b] |= uint64_t{1} << p;
    }
  }
  // A byte above ASCII on its own: "\C" reads any, whether it starts a
  // character, continues one or neither; items reading characters read
  // none alone.
  for (size_t b = 128; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    for (size_t k = 0; k < items_.size(); ++k) {
      if (re2::RE2::FullMatch(re2::StringPiece(&byte, 1), *items_[k])) {
        reads_[b] |= itemPositions_[k];
      }
    }
  }
}

uint64_t CarryMatcher::chunkReads(std::string_view chunk) const {
  if (chunk.size() == 1) return reads_[static_cast<unsigned char>(chunk[0])];
  if (!shaped(chunk)) return 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < chunk.size(); ++i) {
    bytes |= uint64_t{static_cast<unsigned char>(chunk[i])} << (8 * i);
  }
  if (tlsChunks == nullptr) {
    tlsChunks =
        std::make_unique<std::array<ChunkSlot, size_t{1} << kChunkSlotBits>>();
  }
  ChunkSlot& slot = (*tlsChunks)[((bytes ^ id_ * 0x9e3779b97f4a7c15ULL) *
                                  0xff51afd7ed558ccdULL) >>
                                 (64 - kChunkSlotBits)];
  if (slot.matcher == id_ && slot.chunk == bytes) return slot.reads;
  uint64_t out = 0;
  const re2::StringPiece text(chunk.data(), chunk.size());
  for (size_t k = 0; k < items_.size(); ++k) {
    if (re2::RE2::FullMatch(text, *items_[k])) out |= itemPositions_[k];
  }
  slot = ChunkSlot{id_, bytes, out};
  return out;
}

void CarryMatcher::readRun(std::string_view run, Track* tracks,
                           size_t count) const {
  const bool when = automaton_.assertions;
  // Inside a run every place is between two bytes of kind other.
  const size_t inside = pair(Kind::kOther, Kind::kOther);
  const uint64_t last = automaton_.lastAt[inside];
  const uint64_t first = automaton_.firstAt[inside];
  for (size_t k = 0; k < count; ++k) {
    Track& t = tracks[k];
    if (!when) {
      t.next = {follow(t.set) | (t.inject ? automaton_.first : 0), 0, 0, 0};
      continue;
    }
    if (t.dead) continue;
    const size_t seam = pair(t.kind, Kind::kOther);
    if ((t.set & automaton_.lastAt[seam]) != 0 || (t.inject && emptyAt(seam))) {
      t.matched = true;
    }
    t.next = {follow(t.set, seam) | (t.inject ? automaton_.firstAt[seam] : 0),
              0, 0, 0};
  }
  size_t alive = count;
  for (size_t j = 1; j <= run.size() && alive > 0; ++j) {
    std::array<uint64_t, 4> reads{};
    for (size_t length = 1; length <= 4 && length <= j; ++length) {
      reads[length - 1] = chunkReads(run.substr(j - length, length));
    }
    for (size_t k = 0; k < count; ++k) {
      Track& t = tracks[k];
      if (t.dead) continue;
      const uint64_t now = (t.next[0] & reads[0]) | (t.next[1] & reads[1]) |
                           (t.next[2] & reads[2]) | (t.next[3] & reads[3]);
      // With assertions a match that ends at the run's end waits for the
      // byte after it.
      if (!when || j < run.size()) {
        if ((now & last) != 0 || (when && t.inject && emptyAt(inside))) {
          t.matched = true;
        }
      }
      t.set = now;
      t.kind = Kind::kOther;
      t.next = {follow(now, inside) | (t.inject ? first : 0), t.next[0],
                t.next[1], t.next[2]};
      if ((t.next[0] | t.next[1] | t.next[2] | t.next[3]) == 0 && !t.inject &&
          j < run.size()) {
        // Nothing reads on: the search ends inside the run.
        t.set = 0;
        t.dead = true;
        --alive;
      }
    }
  }
}

void CarryMatcher::Feed(Scan& scan, std::string_view text) const {
  if (automaton_.assertions) {
    feedWhen(scan, text);
    return;
  }
  if (scan.matched || !scan.exact || text.empty()) return;
  countSearched(text.size());
  if (scan.highEnd && high(text.front())) {
    scan.exact = false;
    return;
  }
  const uint64_t first = automaton_.first;
  const uint64_t last = automaton_.last;
  uint64_t set = scan.set;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      Track track{set, true};
      readRun(text.substr(i, end - i), &track, 1);
      set = track.set;
      if (track.matched) {
        scan.matched = scan.settled = true;
        return;
      }
      i = end - 1;
      continue;
    }
    set = (follow(set) | first) & reads_[b];
    if ((set & last) != 0) {
      scan.matched = scan.settled = true;
      return;
    }
  }
  scan.set = set;
  scan.highEnd = high(text.back());
}

uint64_t CarryMatcher::through(
    const std::array<uint64_t, PositionAutomaton::kMaxPositions>& to,
    uint64_t set) {
  uint64_t out = 0;
  while (set != 0) {
    out |= to[static_cast<size_t>(std::countr_zero(set))];
    set &= set - 1;
  }
  return out;
}

void CarryMatcher::Apply(Scan& scan, const Transfer& t) const {
  if (automaton_.assertions) {
    applyWhen(scan, t);
    return;
  }
  if (scan.matched || !scan.exact || t.empty) return;
  if (!t.exact || (scan.highEnd && t.highStart)) {
    scan.exact = false;
    return;
  }
  scan.matched = (scan.set & t.matching[0]) != 0 || t.freshMatched[0];
  scan.settled = scan.matched;
  scan.set = through(t.to[0], scan.set) | t.fresh[0];
  scan.highEnd = t.highEnd;
}

bool CarryMatcher::Matches(std::string_view text) const {
  Scan scan = Start();
  Feed(scan, text);
  return scan.matched;
}

void CarryMatcher::Reset(Transfer& t) const {
  const size_t kinds = automaton_.assertions ? Transfer::kKinds : 1;
  for (size_t kind = 0; kind < kinds; ++kind) {
    for (size_t p = 0; p < automaton_.positions; ++p) {
      t.to[kind][p] = uint64_t{1} << p;
    }
  }
  t.matching = {};
  t.fresh = {};
  t.freshMatched = {};
  t.lastKind = Kind::kEdge;
  t.exact = true;
  t.empty = true;
  t.highStart = false;
  t.highEnd = false;
}

void CarryMatcher::Extend(Transfer& t, std::string_view text) const {
  if (automaton_.assertions) {
    extendWhen(t, text);
    return;
  }
  if (!t.exact || text.empty()) return;
  countSearched(text.size());
  if (t.highEnd && high(text.front())) {
    t.exact = false;
    return;
  }
  const bool endsHigh = high(text.back());
  const uint64_t first = automaton_.first;
  const uint64_t last = automaton_.last;
  auto& to = t.to[0];
  uint64_t fresh = t.fresh[0];
  bool freshMatched = t.freshMatched[0];
  uint64_t matching = t.matching[0];
  // The positions whose search is still alive: a dead one stays dead.
  uint64_t live = 0;
  if (t.empty && !high(text.front())) {
    // From each position alone: its own followers, for the few that have
    // one reading the first byte.
    t.empty = false;
    const auto b = static_cast<unsigned char>(text.front());
    for (size_t p = 0; p < automaton_.positions; ++p) to[p] = 0;
    live = stepsOn_[b];
    for (uint64_t rest = live; rest != 0; rest &= rest - 1) {
      const auto p = static_cast<size_t>(std::countr_zero(rest));
      to[p] = automaton_.follow[p] & reads_[b];
      if ((to[p] & last) != 0) matching |= uint64_t{1} << p;
    }
    fresh = first & reads_[b];
    if ((fresh & last) != 0) freshMatched = true;
    text.remove_prefix(1);
  } else {
    if (t.empty) {
      // A first byte above ASCII: each position on its own, as Reset left
      // them.
      t.empty = false;
      t.highStart = true;
    }
    for (size_t p = 0; p < automaton_.positions; ++p) {
      if (to[p] != 0) live |= uint64_t{1} << p;
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      // The live positions' searches and the fresh one, side by side.
      std::array<Track, PositionAutomaton::kMaxPositions + 1> tracks;
      size_t count = 0;
      for (uint64_t rest = live; rest != 0; rest &= rest - 1) {
        const auto p = static_cast<size_t>(std::countr_zero(rest));
        tracks[count++] = Track{to[p], false};
      }
      tracks[count++] = Track{fresh, true};
      readRun(text.substr(i, end - i), tracks.data(), count);
      size_t k = 0;
      for (uint64_t rest = live; rest != 0; rest &= rest - 1, ++k) {
        const auto p = static_cast<size_t>(std::countr_zero(rest));
        to[p] = tracks[k].set;
        if (tracks[k].matched) matching |= uint64_t{1} << p;
        if (to[p] == 0) live &= ~(uint64_t{1} << p);
      }
      fresh = tracks[k].set;
      freshMatched = freshMatched || tracks[k].matched;
      i = end - 1;
      continue;
    }
    const uint64_t reads = reads_[b];
    for (uint64_t rest = live; rest != 0; rest &= rest - 1) {
      const auto p = static_cast<size_t>(std::countr_zero(rest));
      const uint64_t next = follow(to[p]) & reads;
      to[p] = next;
      if ((next & last) != 0) matching |= uint64_t{1} << p;
      if (next == 0) live &= ~(uint64_t{1} << p);
    }
    fresh = (follow(fresh) | first) & reads;
    if ((fresh & last) != 0) freshMatched = true;
  }
  t.fresh[0] = fresh;
  t.freshMatched[0] = freshMatched;
  t.matching[0] = matching;
  t.highEnd = endsHigh;
}

void CarryMatcher::Append(Transfer& t, const Transfer& next) const {
  if (!t.exact || next.empty) return;
  if (t.empty) {
    t = next;
    return;
  }
  if (!next.exact || (t.highEnd && next.highStart)) {
    t.exact = false;
    return;
  }
  if (automaton_.assertions) {
    appendWhen(t, next);
    return;
  }
  for (size_t p = 0; p < automaton_.positions; ++p) {
    if ((t.to[0][p] & next.matching[0]) != 0) {
      t.matching[0] |= uint64_t{1} << p;
    }
    t.to[0][p] = through(next.to[0], t.to[0][p]);
  }
  t.freshMatched[0] = t.freshMatched[0] ||
                      (t.fresh[0] & next.matching[0]) != 0 ||
                      next.freshMatched[0];
  t.fresh[0] = through(next.to[0], t.fresh[0]) | next.fresh[0];
  t.highEnd = next.highEnd;
}

// With assertions: the same search, each step across a place of the pair
// (kind of the byte before, kind of the byte read), and a match that ends
// after a byte decided at the next one.
void CarryMatcher::feedWhen(Scan& scan, std::string_view text) const {
  if (scan.settled || !scan.exact || text.empty()) return;
  countSearched(text.size());
  if (scan.highEnd && high(text.front())) {
    // Only a settled answer stands; RE2 gives the rest.
    scan.exact = false;
    scan.matched = false;
    return;
  }
  uint64_t set = scan.set;
  uint8_t kind = scan.kind;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      Track track{set, true};
      track.kind = kind;
      readRun(text.substr(i, end - i), &track, 1);
      if (track.matched) {
        scan.matched = scan.settled = true;
        return;
      }
      set = track.set;
      kind = Kind::kOther;
      i = end - 1;
      continue;
    }
    const uint8_t after = kindOf(b);
    const size_t at = pair(kind, after);
    if ((set & automaton_.lastAt[at]) != 0 || emptyAt(at)) {
      scan.matched = scan.settled = true;
      return;
    }
    set = (follow(set, at) | automaton_.firstAt[at]) & reads_[b];
    kind = after;
  }
  scan.set = set;
  scan.kind = kind;
  scan.highEnd = high(text.back());
  scan.matched = endsHere(set, kind);
}

void CarryMatcher::applyWhen(Scan& scan, const Transfer& t) const {
  if (scan.settled || !scan.exact || t.empty) return;
  if (!t.exact || (scan.highEnd && t.highStart)) {
    // Only a settled answer stands; RE2 gives the rest.
    scan.exact = false;
    scan.matched = false;
    return;
  }
  const uint8_t kind = scan.kind;
  if ((scan.set & t.matching[kind]) != 0 || t.freshMatched[kind]) {
    scan.matched = scan.settled = true;
    return;
  }
  scan.set = through(t.to[kind], scan.set) | t.fresh[kind];
  scan.kind = t.lastKind;
  scan.highEnd = t.highEnd;
  scan.matched = endsHere(scan.set, scan.kind);
}

void CarryMatcher::extendWhen(Transfer& t, std::string_view text) const {
  if (!t.exact || text.empty()) return;
  countSearched(text.size());
  if (t.highEnd && high(text.front())) {
    t.exact = false;
    return;
  }
  constexpr size_t kKinds = Transfer::kKinds;
  // The searches side by side: one per kind before the text and position
  // still alive, and one per kind for matches that start inside, each
  // standing for the entries of the transfer it was started from; searches
  // that meet after the first byte go on as one.
  struct Owners {
    std::array<uint64_t, kKinds> to{};
    uint8_t fresh = 0;  // bit per kind
  };
  constexpr size_t kMax = kKinds * (PositionAutomaton::kMaxPositions + 1);
  // Per thread, not on the stack: setting up this many entries on every
  // call would cost more than reading a nested level's own bytes.
  thread_local std::array<Track, kMax> tracks;
  thread_local std::array<Owners, kMax> owners;
  size_t count = 0;
  // Most entries match or die at an ASCII first byte: they need no search.
  const auto b0 = static_cast<unsigned char>(text.front());
  const bool ascii0 = b0 < 0x80;
  for (size_t kind = 0; kind < kKinds; ++kind) {
    const auto before = static_cast<uint8_t>(t.empty ? kind : t.lastKind);
    const size_t at0 = pair(before, kindOf(b0));
    for (size_t p = 0; p < automaton_.positions; ++p) {
      const uint64_t bit = uint64_t{1} << p;
      if ((t.matching[kind] & bit) != 0) continue;
      const uint64_t set = t.empty ? bit : t.to[kind][p];
      if (set == 0) continue;
      if (ascii0) {
        if ((set & automaton_.lastAt[at0]) != 0) {
          t.matching[kind] |= bit;
          continue;
        }
        if ((follow(set, at0) & reads_[b0]) == 0) continue;
      }
      tracks[count] = Track{set, false};
      tracks[count].kind = before;
      owners[count] = Owners{};
      owners[count].to[kind] = bit;
      ++count;
    }
    if (!t.freshMatched[kind]) {
      tracks[count] = Track{t.empty ? 0 : t.fresh[kind], true};
      tracks[count].kind = before;
      owners[count] = Owners{};
      owners[count].fresh = static_cast<uint8_t>(1u << kind);
      ++count;
    }
    t.to[kind].fill(0);
    t.fresh[kind] = 0;
  }
  if (t.empty) t.highStart = high(text.front());
  t.empty = false;
  // Records the searches that matched, drops the dead, and the first time
  // merges the ones that met.
  bool merged = false;
  const auto settle = [&] {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      const Track& tr = tracks[k];
      if (tr.matched) {
        for (size_t kind = 0; kind < kKinds; ++kind) {
          t.matching[kind] |= owners[k].to[kind];
          if ((owners[k].fresh >> kind & 1) != 0) t.freshMatched[kind] = true;
        }
        continue;
      }
      if (!tr.inject && tr.set == 0) continue;
      size_t into = kept;
      if (!merged) {
        into = 0;
        while (into < kept && (tracks[into].set != tr.set ||
                               tracks[into].inject != tr.inject)) {
          ++into;
        }
      }
      if (into == kept) {
        tracks[kept] = tr;
        owners[kept] = owners[k];
        ++kept;
        continue;
      }
      for (size_t kind = 0; kind < kKinds; ++kind) {
        owners[into].to[kind] |= owners[k].to[kind];
      }
      owners[into].fresh |= owners[k].fresh;
    }
    count = kept;
    merged = true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      readRun(text.substr(i, end - i), tracks.data(), count);
      settle();
      i = end - 1;
      continue;
    }
    const uint8_t after = kindOf(b);
    const uint64_t reads = reads_[b];
    for (size_t k = 0; k < count; ++k) {
      Track& tr = tracks[k];
      const size_t at = pair(tr.kind, after);
      if ((tr.set & automaton_.lastAt[at]) != 0 || (tr.inject && emptyAt(at))) {
        tr.matched = true;
        continue;
      }
      tr.set = (follow(tr.set, at) | (tr.inject ? automaton_.firstAt[at] : 0)) &
               reads;
      tr.kind = after;
    }
    settle();
  }
  for (size_t k = 0; k < count; ++k) {
    for (size_t kind = 0; kind < kKinds; ++kind) {
      for (uint64_t rest = owners[k].to[kind]; rest != 0; rest &= rest - 1) {
        t.to[kind][static_cast<size_t>(std::countr_zero(rest))] = tracks[k].set;
      }
      if ((owners[k].fresh >> kind & 1) != 0) t.fresh[kind] = tracks[k].set;
    }
  }
  t.lastKind = kindOf(static_cast<unsigned char>(text.back()));
  t.highEnd = high(text.back());
}

// Both texts are known, exact and may be joined (Append checked).
void CarryMatcher::appendWhen(Transfer& t, const Transfer& next) const {
  const uint8_t seam = t.lastKind;
  const auto& to = next.to[seam];
  const uint64_t matching = next.matching[seam];
  for (size_t kind = 0; kind < Transfer::kKinds; ++kind) {
    for (size_t p = 0; p < automaton_.positions; ++p) {
      // A search that matched has no further say: its positions go.
      if ((t.to[kind][p] & matching) != 0) {
        t.matching[kind] |= uint64_t{1} << p;
        t.to[kind][p] = 0;
      }
      t.to[kind][p] = through(to, t.to[kind][p]);
    }
    t.freshMatched[kind] = t.freshMatched[kind] ||
                           (t.fresh[kind] & matching) != 0 ||
                           next.freshMatched[seam];
    t.fresh[kind] = t.freshMatched[kind]
                        ? 0
                        : through(to, t.fresh[kind]) | next.fresh[seam];
  }
  t.lastKind = next.lastKind;
  t.highEnd = next.highEnd;
}

}  // namespace bc::digest
