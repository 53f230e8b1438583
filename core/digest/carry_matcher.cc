#include "core/digest/carry_matcher.h"

#include <re2/re2.h>

#include <atomic>
#include <bit>

namespace bc::digest {
namespace {

bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// RE2 reads a byte above ASCII only as part of a UTF-8 shaped character:
// a lead byte C0-F7 and then bytes 80-BF (the tests check this against RE2
// for every kind of item, over every chunk of up to three bytes and
// four-byte ones at the edges of UTF-8's ranges). Other chunks are not
// asked.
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
  return std::shared_ptr<const CarryMatcher>(new CarryMatcher(*automaton));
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
  tables_ = (a.positions + 7) / 8;
  for (size_t k = 0; k < tables_; ++k) {
    for (size_t byte = 0; byte < 256; ++byte) {
      uint64_t out = 0;
      for (size_t bit = 0; bit < 8; ++bit) {
        const size_t p = 8 * k + bit;
        if ((byte >> bit & 1) != 0 && p < a.positions) out |= a.follow[p];
      }
      followBytes_[k][byte] = out;
    }
  }
  for (size_t b = 0; b < 128; ++b) {
    reads_[b] = a.reads[b];
    for (size_t p = 0; p < a.positions; ++p) {
      if ((a.follow[p] & a.reads[b]) != 0) stepsOn_[b] |= uint64_t{1} << p;
    }
  }
}

uint64_t CarryMatcher::chunkReads(std::string_view chunk) const {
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
  const uint64_t last = automaton_.last;
  for (size_t k = 0; k < count; ++k) {
    Track& t = tracks[k];
    t.next = {follow(t.set) | (t.inject ? automaton_.first : 0), 0, 0, 0};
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
      if ((now & last) != 0) t.matched = true;
      t.set = now;
      t.next = {follow(now) | (t.inject ? automaton_.first : 0), t.next[0],
                t.next[1], t.next[2]};
      if ((t.next[0] | t.next[1] | t.next[2] | t.next[3]) == 0 &&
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
        scan.matched = true;
        return;
      }
      i = end - 1;
      continue;
    }
    set = (follow(set) | first) & reads_[b];
    if ((set & last) != 0) {
      scan.matched = true;
      return;
    }
  }
  scan.set = set;
  scan.highEnd = high(text.back());
}

uint64_t CarryMatcher::through(const Transfer& t, uint64_t set) const {
  uint64_t out = 0;
  while (set != 0) {
    out |= t.to[static_cast<size_t>(std::countr_zero(set))];
    set &= set - 1;
  }
  return out;
}

void CarryMatcher::Apply(Scan& scan, const Transfer& t) const {
  if (scan.matched || !scan.exact || t.empty) return;
  if (!t.exact || (scan.highEnd && t.highStart)) {
    scan.exact = false;
    return;
  }
  scan.matched = (scan.set & t.matching) != 0 || t.freshMatched;
  scan.set = through(t, scan.set) | t.fresh;
  scan.highEnd = t.highEnd;
}

bool CarryMatcher::Matches(std::string_view text) const {
  Scan scan = Start();
  Feed(scan, text);
  return scan.matched;
}

void CarryMatcher::Reset(Transfer& t) const {
  for (size_t p = 0; p < automaton_.positions; ++p) t.to[p] = uint64_t{1} << p;
  t.matching = 0;
  t.fresh = 0;
  t.freshMatched = false;
  t.exact = true;
  t.empty = true;
  t.highStart = false;
  t.highEnd = false;
}

void CarryMatcher::Extend(Transfer& t, std::string_view text) const {
  if (!t.exact || text.empty()) return;
  countSearched(text.size());
  if (t.highEnd && high(text.front())) {
    t.exact = false;
    return;
  }
  const bool endsHigh = high(text.back());
  const uint64_t first = automaton_.first;
  const uint64_t last = automaton_.last;
  uint64_t fresh = t.fresh;
  bool freshMatched = t.freshMatched;
  uint64_t matching = t.matching;
  // The positions whose search is still alive: a dead one stays dead.
  uint64_t live = 0;
  if (t.empty && !high(text.front())) {
    // From each position alone: its own followers, for the few that have
    // one reading the first byte.
    t.empty = false;
    const auto b = static_cast<unsigned char>(text.front());
    for (size_t p = 0; p < automaton_.positions; ++p) t.to[p] = 0;
    live = stepsOn_[b];
    for (uint64_t rest = live; rest != 0; rest &= rest - 1) {
      const auto p = static_cast<size_t>(std::countr_zero(rest));
      t.to[p] = automaton_.follow[p] & reads_[b];
      if ((t.to[p] & last) != 0) matching |= uint64_t{1} << p;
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
      if (t.to[p] != 0) live |= uint64_t{1} << p;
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
        tracks[count++] = Track{t.to[p], false};
      }
      tracks[count++] = Track{fresh, true};
      readRun(text.substr(i, end - i), tracks.data(), count);
      size_t k = 0;
      for (uint64_t rest = live; rest != 0; rest &= rest - 1, ++k) {
        const auto p = static_cast<size_t>(std::countr_zero(rest));
        t.to[p] = tracks[k].set;
        if (tracks[k].matched) matching |= uint64_t{1} << p;
        if (t.to[p] == 0) live &= ~(uint64_t{1} << p);
      }
      fresh = tracks[k].set;
      freshMatched = freshMatched || tracks[k].matched;
      i = end - 1;
      continue;
    }
    const uint64_t reads = reads_[b];
    for (uint64_t rest = live; rest != 0; rest &= rest - 1) {
      const auto p = static_cast<size_t>(std::countr_zero(rest));
      const uint64_t next = follow(t.to[p]) & reads;
      t.to[p] = next;
      if ((next & last) != 0) matching |= uint64_t{1} << p;
      if (next == 0) live &= ~(uint64_t{1} << p);
    }
    fresh = (follow(fresh) | first) & reads;
    if ((fresh & last) != 0) freshMatched = true;
  }
  t.fresh = fresh;
  t.freshMatched = freshMatched;
  t.matching = matching;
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
  for (size_t p = 0; p < automaton_.positions; ++p) {
    if ((t.to[p] & next.matching) != 0) t.matching |= uint64_t{1} << p;
    t.to[p] = through(next, t.to[p]);
  }
  t.freshMatched =
      t.freshMatched || (t.fresh & next.matching) != 0 || next.freshMatched;
  t.fresh = through(next, t.fresh) | next.fresh;
  t.highEnd = next.highEnd;
}

}  // namespace bc::digest
