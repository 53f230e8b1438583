#include "core/digest/carry_matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>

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
  PositionAutomaton::Set reads{};
};
constexpr size_t kChunkSlotBits = 12;
thread_local std::unique_ptr<std::array<ChunkSlot, size_t{1} << kChunkSlotBits>>
    tlsChunks;

std::atomic<uint64_t> nextMatcherId{1};

}  // namespace

template <size_t W>
struct CarryMatcher::Bits {
  std::array<uint64_t, W> w{};

  static Bits load(const uint64_t* p) {
    Bits b;
    for (size_t i = 0; i < W; ++i) b.w[i] = p[i];
    return b;
  }
  static Bits of(const Set& set) { return load(set.data()); }
  void store(uint64_t* p) const {
    for (size_t i = 0; i < W; ++i) p[i] = w[i];
  }
  Set set() const {
    Set out{};
    store(out.data());
    return out;
  }
  bool any() const {
    uint64_t a = 0;
    for (size_t i = 0; i < W; ++i) a |= w[i];
    return a != 0;
  }
  bool has(size_t p) const { return (w[p / 64] >> p % 64 & 1) != 0; }
  void add(size_t p) { w[p / 64] |= uint64_t{1} << p % 64; }
  void remove(size_t p) { w[p / 64] &= ~(uint64_t{1} << p % 64); }
  // Calls `f` with each position, in order.
  template <typename F>
  void each(F&& f) const {
    for (size_t i = 0; i < W; ++i) {
      for (uint64_t rest = w[i]; rest != 0; rest &= rest - 1) {
        f(64 * i + static_cast<size_t>(std::countr_zero(rest)));
      }
    }
  }
  Bits& operator|=(const Bits& o) {
    for (size_t i = 0; i < W; ++i) w[i] |= o.w[i];
    return *this;
  }
  Bits& operator&=(const Bits& o) {
    for (size_t i = 0; i < W; ++i) w[i] &= o.w[i];
    return *this;
  }
  Bits without(const Bits& o) const {
    Bits out = *this;
    for (size_t i = 0; i < W; ++i) out.w[i] &= ~o.w[i];
    return out;
  }
  size_t count() const {
    size_t out = 0;
    for (size_t i = 0; i < W; ++i)
      out += static_cast<size_t>(std::popcount(w[i]));
    return out;
  }
  friend Bits operator|(Bits a, const Bits& b) { return a |= b; }
  friend Bits operator&(Bits a, const Bits& b) { return a &= b; }
  friend bool operator==(const Bits& a, const Bits& b) { return a.w == b.w; }
};

// A search over a run of bytes above ASCII: its positions (before the
// run, then after it), whether a match may start at each character
// (`inject`) and whether one ended inside; and what may follow the sets
// that end at each of the last four offsets, newest first. `kind`: of the
// byte before the run, then of the last byte read.
template <size_t W>
struct CarryMatcher::Track {
  Bits<W> set{};
  bool inject = false;
  bool matched = false;
  bool dead = false;
  uint8_t kind = PositionAutomaton::kEdge;
  std::array<Bits<W>, 4> next{};
};

template <size_t W>
struct CarryMatcher::Rows {
  const uint64_t* data;
  Bits<W> live;
  std::array<size_t, W> base{};  // rows before each word's positions

  Rows(const Transfer& t, size_t kind)
      : data(t.to[kind].data()), live(Bits<W>::of(t.live[kind])) {
    size_t sum = 0;
    for (size_t i = 0; i < W; ++i) {
      base[i] = sum;
      sum += static_cast<size_t>(std::popcount(live.w[i]));
    }
  }
  // The union of the rows at the positions of `set`.
  Bits<W> through(const Bits<W>& set) const {
    Bits<W> out;
    for (size_t i = 0; i < W; ++i) {
      const uint64_t word = live.w[i];
      for (uint64_t rest = set.w[i] & word; rest != 0; rest &= rest - 1) {
        const uint64_t below = (rest & (~rest + 1)) - 1;
        const size_t row =
            base[i] + static_cast<size_t>(std::popcount(word & below));
        out |= Bits<W>::load(data + row * W);
      }
    }
    return out;
  }
};

template <typename F>
void CarryMatcher::dispatch(F&& f) const {
  static_assert(PositionAutomaton::kWords == 4);
  switch (words_) {
    case 1:
      f(std::integral_constant<size_t, 1>{});
      return;
    case 2:
      f(std::integral_constant<size_t, 2>{});
      return;
    case 3:
      f(std::integral_constant<size_t, 3>{});
      return;
    default:
      f(std::integral_constant<size_t, 4>{});
      return;
  }
}

template <size_t W>
CarryMatcher::Bits<W> CarryMatcher::at(const std::vector<uint64_t>& v,
                                       size_t index) const {
  return Bits<W>::load(v.data() + index * W);
}

template <size_t W>
CarryMatcher::Bits<W> CarryMatcher::follow(const Bits<W>& set,
                                           size_t pair) const {
  const uint64_t* table =
      followBytes_.data() + size_t{pairTable_[pair]} * tables_ * 256 * W;
  Bits<W> out;
  if constexpr (W == 1) {
    for (size_t k = 0; k < tables_; ++k) {
      out.w[0] |= table[k * 256 + ((set.w[0] >> (8 * k)) & 0xff)];
    }
  } else {
    // Wide sets are mostly empty, a live search holding a few positions:
    // only the bytes that hold one are visited, found by their lowest bit,
    // rather than every byte of every word in turn. A set holds only the
    // matcher's positions, so each byte found has a table.
    for (size_t i = 0; i < W; ++i) {
      for (uint64_t word = set.w[i]; word != 0;) {
        const size_t shift =
            static_cast<size_t>(std::countr_zero(word)) & ~size_t{7};
        const size_t byte = (word >> shift) & 0xff;
        word &= ~(uint64_t{0xff} << shift);
        out |= Bits<W>::load(table + ((8 * i + shift / 8) * 256 + byte) * W);
      }
    }
  }
  return out;
}

template <size_t W>
bool CarryMatcher::endsHere(const Bits<W>& set, unsigned kind) const {
  const size_t pair = PositionAutomaton::pair(kind, PositionAutomaton::kEdge);
  return (set & at<W>(lastAt_, pair)).any() || emptyAt(pair);
}

std::shared_ptr<const CarryMatcher> CarryMatcher::Build(
    std::string_view pattern) {
  const auto automaton = ReadPositionAutomaton(pattern);
  if (!automaton) return nullptr;
  std::shared_ptr<const CarryMatcher> matcher(new CarryMatcher(*automaton));
  if (matcher->followTables_ * matcher->tables_ * matcher->words_ >
      kMaxFollowTables) {
    return nullptr;
  }
  return matcher;
}

CarryMatcher::~CarryMatcher() = default;

CarryMatcher::CarryMatcher(const PositionAutomaton& a)
    : assertions_(a.assertions),
      nullable_(a.nullable),
      emptyAt_(a.emptyAt),
      positions_(a.positions),
      words_(PositionAutomaton::words(a.positions)),
      id_(nextMatcherId.fetch_add(1)) {
  const size_t w = words_;
  const auto put = [w](std::vector<uint64_t>& v, size_t index, const Set& set) {
    std::copy_n(set.begin(), w, v.begin() + static_cast<ptrdiff_t>(index * w));
  };
  re2::RE2::Options options;
  options.set_log_errors(false);
  std::vector<std::string> distinct;
  for (size_t p = 0; p < a.positions; ++p) {
    size_t k = 0;
    while (k < distinct.size() && distinct[k] != a.items[p]) ++k;
    if (k == distinct.size()) {
      distinct.push_back(a.items[p]);
      items_.push_back(std::make_unique<const re2::RE2>(a.items[p], options));
      itemPositions_.emplace_back();
    }
    PositionAutomaton::add(itemPositions_[k], p);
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
  followTables_ = tableOf.size();
  // Built only for a pattern under the cap; the caller drops the rest.
  if (followTables_ * tables_ * words_ > kMaxFollowTables) return;
  followBytes_.assign(followTables_ * tables_ * 256 * w, 0);
  for (size_t d = 0; d < tableOf.size(); ++d) {
    const auto& follow = a.assertions ? a.followAt[tableOf[d]] : a.follow;
    for (size_t k = 0; k < tables_; ++k) {
      for (size_t byte = 0; byte < 256; ++byte) {
        Set out{};
        for (size_t bit = 0; bit < 8; ++bit) {
          const size_t p = 8 * k + bit;
          if ((byte >> bit & 1) != 0 && p < a.positions) {
            PositionAutomaton::unite(out, follow[p]);
          }
        }
        put(followBytes_, (d * tables_ + k) * 256 + byte, out);
      }
    }
  }
  firstAt_.assign(PositionAutomaton::kPairs * w, 0);
  lastAt_.assign(PositionAutomaton::kPairs * w, 0);
  for (size_t k = 0; k < PositionAutomaton::kPairs; ++k) {
    put(firstAt_, k, a.firstAt[k]);
    put(lastAt_, k, a.lastAt[k]);
  }
  first_.assign(w, 0);
  last_.assign(w, 0);
  put(first_, 0, a.first);
  put(last_, 0, a.last);
  follow_.assign(a.positions * w, 0);
  for (size_t p = 0; p < a.positions; ++p) put(follow_, p, a.follow[p]);
  reads_.assign(256 * w, 0);
  stepsOn_.assign(256 * w, 0);
  for (size_t b = 0; b < 128; ++b) {
    put(reads_, b, a.reads[b]);
    Set steps{};
    for (size_t p = 0; p < a.positions; ++p) {
      for (size_t i = 0; i < w; ++i) {
        if ((a.follow[p][i] & a.reads[b][i]) != 0) {
          PositionAutomaton::add(steps, p);
        }
      }
    }
    put(stepsOn_, b, steps);
  }
  // A byte above ASCII on its own: "\C" reads any, whether it starts a
  // character, continues one or neither; items reading characters read
  // none alone.
  for (size_t b = 128; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    Set alone{};
    for (size_t k = 0; k < items_.size(); ++k) {
      if (re2::RE2::FullMatch(re2::StringPiece(&byte, 1), *items_[k])) {
        PositionAutomaton::unite(alone, itemPositions_[k]);
      }
    }
    put(reads_, b, alone);
  }
  if (!a.assertions) return;
  stepsOnAt_.assign(PositionAutomaton::kPairs * 128 * w, 0);
  for (size_t k = 0; k < PositionAutomaton::kPairs; ++k) {
    for (size_t b = 0; b < 128; ++b) {
      Set steps{};
      for (size_t p = 0; p < a.positions; ++p) {
        for (size_t i = 0; i < w; ++i) {
          if ((a.followAt[k][p][i] & a.reads[b][i]) != 0) {
            PositionAutomaton::add(steps, p);
          }
        }
      }
      put(stepsOnAt_, k * 128 + b, steps);
    }
  }
}

PositionAutomaton::Set CarryMatcher::chunkReads(std::string_view chunk) const {
  if (chunk.size() == 1) {
    Set alone{};
    const auto b = static_cast<unsigned char>(chunk[0]);
    std::copy_n(reads_.begin() + static_cast<ptrdiff_t>(b * words_), words_,
                alone.begin());
    return alone;
  }
  if (!shaped(chunk)) return Set{};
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
  Set out{};
  const re2::StringPiece text(chunk.data(), chunk.size());
  for (size_t k = 0; k < items_.size(); ++k) {
    if (re2::RE2::FullMatch(text, *items_[k])) {
      PositionAutomaton::unite(out, itemPositions_[k]);
    }
  }
  slot = ChunkSlot{id_, bytes, out};
  return out;
}

template <size_t W>
void CarryMatcher::readRun(std::string_view run, Track<W>* tracks,
                           size_t count) const {
  using B = Bits<W>;
  const bool when = assertions_;
  // Inside a run every place is between two bytes of kind other.
  const size_t inside = pair(Kind::kOther, Kind::kOther);
  const B last = at<W>(lastAt_, inside);
  const B first = at<W>(firstAt_, inside);
  const B none;
  for (size_t k = 0; k < count; ++k) {
    Track<W>& t = tracks[k];
    if (!when) {
      t.next = {follow(t.set) | (t.inject ? at<W>(first_, 0) : none), none,
                none, none};
      continue;
    }
    if (t.dead) continue;
    const size_t seam = pair(t.kind, Kind::kOther);
    if ((t.set & at<W>(lastAt_, seam)).any() || (t.inject && emptyAt(seam))) {
      t.matched = true;
    }
    t.next = {follow(t.set, seam) | (t.inject ? at<W>(firstAt_, seam) : none),
              none, none, none};
  }
  size_t alive = count;
  for (size_t j = 1; j <= run.size() && alive > 0; ++j) {
    std::array<B, 4> reads{};
    for (size_t length = 1; length <= 4 && length <= j; ++length) {
      reads[length - 1] = B::of(chunkReads(run.substr(j - length, length)));
    }
    for (size_t k = 0; k < count; ++k) {
      Track<W>& t = tracks[k];
      if (t.dead) continue;
      const B now = (t.next[0] & reads[0]) | (t.next[1] & reads[1]) |
                    (t.next[2] & reads[2]) | (t.next[3] & reads[3]);
      // With assertions a match that ends at the run's end waits for the
      // byte after it.
      if (!when || j < run.size()) {
        if ((now & last).any() || (when && t.inject && emptyAt(inside))) {
          t.matched = true;
        }
      }
      t.set = now;
      t.kind = Kind::kOther;
      t.next = {follow(now, inside) | (t.inject ? first : none), t.next[0],
                t.next[1], t.next[2]};
      if (!(t.next[0] | t.next[1] | t.next[2] | t.next[3]).any() && !t.inject &&
          j < run.size()) {
        // Nothing reads on: the search ends inside the run.
        t.set = none;
        t.dead = true;
        --alive;
      }
    }
  }
}

void CarryMatcher::Feed(Scan& scan, std::string_view text) const {
  dispatch([&](auto w) { feed<decltype(w)::value>(scan, text); });
}

template <size_t W>
void CarryMatcher::feed(Scan& scan, std::string_view text) const {
  using B = Bits<W>;
  if (assertions_) {
    feedWhen<W>(scan, text);
    return;
  }
  if (scan.matched || !scan.exact || text.empty()) return;
  countSearched(text.size());
  if (scan.highEnd && high(text.front())) {
    scan.exact = false;
    return;
  }
  const B first = at<W>(first_, 0);
  const B last = at<W>(last_, 0);
  B set = B::of(scan.set);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      Track<W> track{set, true};
      readRun(text.substr(i, end - i), &track, 1);
      set = track.set;
      if (track.matched) {
        scan.matched = scan.settled = true;
        return;
      }
      i = end - 1;
      continue;
    }
    set = (follow(set) | first) & at<W>(reads_, b);
    if ((set & last).any()) {
      scan.matched = scan.settled = true;
      return;
    }
  }
  scan.set = set.set();
  scan.highEnd = high(text.back());
}

void CarryMatcher::Apply(Scan& scan, const Transfer& t) const {
  dispatch([&](auto w) { apply<decltype(w)::value>(scan, t); });
}

template <size_t W>
void CarryMatcher::apply(Scan& scan, const Transfer& t) const {
  using B = Bits<W>;
  if (assertions_) {
    applyWhen<W>(scan, t);
    return;
  }
  if (scan.matched || !scan.exact || t.empty) return;
  if (!t.exact || (scan.highEnd && t.highStart)) {
    scan.exact = false;
    return;
  }
  const B set = B::of(scan.set);
  scan.matched = (set & B::of(t.matching[0])).any() || t.freshMatched[0];
  scan.settled = scan.matched;
  scan.set = (Rows<W>(t, 0).through(set) | B::of(t.fresh[0])).set();
  scan.highEnd = t.highEnd;
}

bool CarryMatcher::Matches(std::string_view text) const {
  Scan scan = Start();
  Feed(scan, text);
  return scan.matched;
}

void CarryMatcher::Reset(Transfer& t) const {
  t.live = {};
  for (auto& rows : t.to) rows.clear();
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
  dispatch([&](auto w) { extend<decltype(w)::value>(t, text); });
}

template <size_t W>
void CarryMatcher::extend(Transfer& t, std::string_view text) const {
  using B = Bits<W>;
  if (assertions_) {
    extendWhen<W>(t, text);
    return;
  }
  if constexpr (W > 1) {
    extendWide<W>(t, text);
    return;
  }
  if (!t.exact || text.empty()) return;
  countSearched(text.size());
  if (t.highEnd && high(text.front())) {
    t.exact = false;
    return;
  }
  const bool endsHigh = high(text.back());
  const B first = at<W>(first_, 0);
  const B last = at<W>(last_, 0);
  std::vector<uint64_t>& rows = t.to[0];
  B fresh = B::of(t.fresh[0]);
  bool freshMatched = t.freshMatched[0];
  B matching = B::of(t.matching[0]);
  // The positions whose search is still alive, in order, row k of `rows`
  // for the k-th: a dead one stays dead, and its row goes.
  thread_local std::array<uint16_t, PositionAutomaton::kMaxPositions> alive;
  size_t count = 0;
  if (t.empty && !high(text.front())) {
    // From each position alone: its own followers, for the few that have
    // one reading the first byte.
    t.empty = false;
    const auto b = static_cast<unsigned char>(text.front());
    const B steps = at<W>(stepsOn_, b);
    const B reads = at<W>(reads_, b);
    rows.resize(steps.count() * W);
    steps.each([&](size_t p) {
      const B next = at<W>(follow_, p) & reads;
      next.store(rows.data() + count * W);
      alive[count++] = static_cast<uint16_t>(p);
      if ((next & last).any()) matching.add(p);
    });
    fresh = first & reads;
    if ((fresh & last).any()) freshMatched = true;
    text.remove_prefix(1);
  } else if (t.empty) {
    // A first byte above ASCII: each position on its own.
    t.empty = false;
    t.highStart = true;
    rows.assign(positions_ * W, 0);
    for (size_t p = 0; p < positions_; ++p) {
      rows[p * W + p / 64] = uint64_t{1} << p % 64;
      alive[count++] = static_cast<uint16_t>(p);
    }
  } else {
    B::of(t.live[0]).each(
        [&](size_t p) { alive[count++] = static_cast<uint16_t>(p); });
  }
  uint64_t* to = rows.data();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      // The live positions' searches and the fresh one, side by side; per
      // thread, as setting up this many entries on every run would cost
      // more than reading it, and on the heap, sized for the widest
      // matcher the thread used: every thread would set aside static
      // space for the widest one.
      thread_local std::vector<Track<W>> tracks;
      if (tracks.size() <= positions_) tracks.resize(positions_ + 1);
      for (size_t k = 0; k < count; ++k) {
        tracks[k] = Track<W>{B::load(to + k * W), false};
      }
      tracks[count] = Track<W>{fresh, true};
      readRun(text.substr(i, end - i), tracks.data(), count + 1);
      fresh = tracks[count].set;
      freshMatched = freshMatched || tracks[count].matched;
      size_t kept = 0;
      for (size_t k = 0; k < count; ++k) {
        if (tracks[k].matched) matching.add(alive[k]);
        if (!tracks[k].set.any()) continue;
        tracks[k].set.store(to + kept * W);
        alive[kept++] = alive[k];
      }
      count = kept;
      i = end - 1;
      continue;
    }
    const B reads = at<W>(reads_, b);
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      const B next = follow(B::load(to + k * W)) & reads;
      if ((next & last).any()) matching.add(alive[k]);
      if (!next.any()) continue;
      next.store(to + kept * W);
      alive[kept++] = alive[k];
    }
    count = kept;
    fresh = (follow(fresh) | first) & reads;
    if ((fresh & last).any()) freshMatched = true;
  }
  rows.resize(count * W);
  B live;
  for (size_t k = 0; k < count; ++k) live.add(alive[k]);
  t.live[0] = live.set();
  t.fresh[0] = fresh.set();
  t.freshMatched[0] = freshMatched;
  t.matching[0] = matching.set();
  t.highEnd = endsHigh;
}

// Wide sets: a step costs a few table lookups per set, and the live rows
// of a transfer mostly hold the same few sets (every position before an
// unbounded loop reaches the loop and stays there), so the searches go on
// side by side as the distinct sets, each with the positions whose row it
// is, and rows are written out once at the end.
template <size_t W>
void CarryMatcher::extendWide(Transfer& t, std::string_view text) const {
  using B = Bits<W>;
  if (!t.exact || text.empty()) return;
  countSearched(text.size());
  if (t.highEnd && high(text.front())) {
    t.exact = false;
    return;
  }
  const bool endsHigh = high(text.back());
  const B first = at<W>(first_, 0);
  const B last = at<W>(last_, 0);
  B fresh = B::of(t.fresh[0]);
  bool freshMatched = t.freshMatched[0];
  B matching = B::of(t.matching[0]);
  // Per thread and on the heap, as for extendWhen's.
  thread_local std::vector<B> sets;
  thread_local std::vector<B> owners;
  thread_local std::vector<Track<W>> tracks;
  if (sets.size() <= positions_) {
    sets.resize(positions_ + 1);
    owners.resize(positions_ + 1);
    tracks.resize(positions_ + 1);
  }
  size_t count = 0;
  // Joins `set`, the row of the positions `from`, to an equal one among
  // the first `kept` or puts it at `kept`; the number kept after. Only the
  // first few are looked at: sets that stay many and apart (a text that
  // starts above ASCII, each position on its own) would cost a comparison
  // per pair at every byte.
  constexpr size_t kLooked = 16;
  const auto keep = [&](const B& set, const B& from, size_t kept) {
    for (size_t d = 0; d < kept && d < kLooked; ++d) {
      if (sets[d] == set) {
        owners[d] |= from;
        return kept;
      }
    }
    sets[kept] = set;
    owners[kept] = from;
    return kept + 1;
  };
  if (t.empty && !high(text.front())) {
    // From each position alone: its own followers, for the few that have
    // one reading the first byte.
    t.empty = false;
    const auto b = static_cast<unsigned char>(text.front());
    const B reads = at<W>(reads_, b);
    at<W>(stepsOn_, b).each([&](size_t p) {
      const B next = at<W>(follow_, p) & reads;
      B from;
      from.add(p);
      if ((next & last).any()) matching.add(p);
      count = keep(next, from, count);
    });
    fresh = first & reads;
    if ((fresh & last).any()) freshMatched = true;
    text.remove_prefix(1);
  } else if (t.empty) {
    // A first byte above ASCII: each position on its own.
    t.empty = false;
    t.highStart = true;
    for (size_t p = 0; p < positions_; ++p) {
      sets[count] = B{};
      sets[count].add(p);
      owners[count] = sets[count];
      ++count;
    }
  } else {
    const uint64_t* to = t.to[0].data();
    size_t k = 0;
    B::of(t.live[0]).each([&](size_t p) {
      B from;
      from.add(p);
      count = keep(B::load(to + k++ * W), from, count);
    });
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      for (size_t k = 0; k < count; ++k) tracks[k] = Track<W>{sets[k], false};
      tracks[count] = Track<W>{fresh, true};
      readRun(text.substr(i, end - i), tracks.data(), count + 1);
      fresh = tracks[count].set;
      freshMatched = freshMatched || tracks[count].matched;
      size_t kept = 0;
      for (size_t k = 0; k < count; ++k) {
        if (tracks[k].matched) matching |= owners[k];
        if (!tracks[k].set.any()) continue;
        kept = keep(tracks[k].set, owners[k], kept);
      }
      count = kept;
      i = end - 1;
      continue;
    }
    const B reads = at<W>(reads_, b);
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      const B next = follow(sets[k]) & reads;
      if ((next & last).any()) matching |= owners[k];
      if (!next.any()) continue;
      kept = keep(next, owners[k], kept);
    }
    count = kept;
    fresh = (follow(fresh) | first) & reads;
    if ((fresh & last).any()) freshMatched = true;
  }
  // The rows in the order of their positions.
  thread_local std::array<uint16_t, PositionAutomaton::kMaxPositions> setOf;
  B live;
  for (size_t k = 0; k < count; ++k) {
    owners[k].each([&](size_t p) { setOf[p] = static_cast<uint16_t>(k); });
    live |= owners[k];
  }
  std::vector<uint64_t>& rows = t.to[0];
  rows.resize(live.count() * W);
  size_t row = 0;
  live.each([&](size_t p) { sets[setOf[p]].store(rows.data() + row++ * W); });
  t.live[0] = live.set();
  t.fresh[0] = fresh.set();
  t.freshMatched[0] = freshMatched;
  t.matching[0] = matching.set();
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
  dispatch([&](auto w) {
    constexpr size_t kW = decltype(w)::value;
    if (assertions_) {
      appendWhen<kW>(t, next);
    } else {
      append<kW>(t, next);
    }
  });
}

template <size_t W>
void CarryMatcher::append(Transfer& t, const Transfer& next) const {
  using B = Bits<W>;
  const Rows<W> after(next, 0);
  const B nextMatching = B::of(next.matching[0]);
  B matching = B::of(t.matching[0]);
  uint64_t* to = t.to[0].data();
  size_t k = 0;
  size_t kept = 0;
  B live;
  B::of(t.live[0]).each([&](size_t p) {
    const B row = B::load(to + k++ * W);
    if ((row & nextMatching).any()) matching.add(p);
    const B out = after.through(row);
    if (!out.any()) return;
    out.store(to + kept++ * W);
    live.add(p);
  });
  t.to[0].resize(kept * W);
  t.live[0] = live.set();
  t.matching[0] = matching.set();
  const B fresh = B::of(t.fresh[0]);
  t.freshMatched[0] =
      t.freshMatched[0] || (fresh & nextMatching).any() || next.freshMatched[0];
  t.fresh[0] = (after.through(fresh) | B::of(next.fresh[0])).set();
  t.highEnd = next.highEnd;
}

// With assertions: the same search, each step across a place of the pair
// (kind of the byte before, kind of the byte read), and a match that ends
// after a byte decided at the next one.
template <size_t W>
void CarryMatcher::feedWhen(Scan& scan, std::string_view text) const {
  using B = Bits<W>;
  if (scan.settled || !scan.exact || text.empty()) return;
  countSearched(text.size());
  if (scan.highEnd && high(text.front())) {
    // Only a settled answer stands; RE2 gives the rest.
    scan.exact = false;
    scan.matched = false;
    return;
  }
  B set = B::of(scan.set);
  uint8_t kind = scan.kind;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t end = i + 1;
      while (end < text.size() && high(text[end])) ++end;
      Track<W> track{set, true};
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
    const size_t place = pair(kind, after);
    if ((set & at<W>(lastAt_, place)).any() || emptyAt(place)) {
      scan.matched = scan.settled = true;
      return;
    }
    set = (follow(set, place) | at<W>(firstAt_, place)) & at<W>(reads_, b);
    kind = after;
  }
  scan.set = set.set();
  scan.kind = kind;
  scan.highEnd = high(text.back());
  scan.matched = endsHere(set, kind);
}

template <size_t W>
void CarryMatcher::applyWhen(Scan& scan, const Transfer& t) const {
  using B = Bits<W>;
  if (scan.settled || !scan.exact || t.empty) return;
  if (!t.exact || (scan.highEnd && t.highStart)) {
    // Only a settled answer stands; RE2 gives the rest.
    scan.exact = false;
    scan.matched = false;
    return;
  }
  const uint8_t kind = scan.kind;
  const B set = B::of(scan.set);
  if ((set & B::of(t.matching[kind])).any() || t.freshMatched[kind]) {
    scan.matched = scan.settled = true;
    return;
  }
  const B after = Rows<W>(t, kind).through(set) | B::of(t.fresh[kind]);
  scan.set = after.set();
  scan.kind = t.lastKind;
  scan.highEnd = t.highEnd;
  scan.matched = endsHere(after, scan.kind);
}

template <size_t W>
void CarryMatcher::extendWhen(Transfer& t, std::string_view text) const {
  using B = Bits<W>;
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
    std::array<B, kKinds> to{};
    uint8_t fresh = 0;  // bit per kind
  };
  // Per thread, not on the stack: setting up this many entries on every
  // call would cost more than reading a nested level's own bytes; and on
  // the heap, as for extend's.
  thread_local std::vector<Track<W>> tracks;
  thread_local std::vector<Owners> owners;
  if (tracks.size() < kKinds * (positions_ + 1)) {
    tracks.resize(kKinds * (positions_ + 1));
    owners.resize(kKinds * (positions_ + 1));
  }
  size_t count = 0;
  constexpr size_t kLooked = 16;
  // Most entries match or die at an ASCII first byte: from the empty text
  // they need no search.
  const auto b0 = static_cast<unsigned char>(text.front());
  const bool ascii0 = b0 < 0x80;
  const uint8_t after0 = kindOf(b0);
  const B reads0 = at<W>(reads_, b0);
  // A step onto a byte of kind `after`, read by `reads`.
  const auto step = [&](Track<W>& tr, uint8_t after, const B& reads) {
    const size_t place = pair(tr.kind, after);
    if ((tr.set & at<W>(lastAt_, place)).any() ||
        (tr.inject && emptyAt(place))) {
      tr.matched = true;
      return;
    }
    tr.set =
        (follow(tr.set, place) | (tr.inject ? at<W>(firstAt_, place) : B{})) &
        reads;
    tr.kind = after;
  };
  // From the empty text the first byte is stepped onto while the searches
  // are set up.
  const bool stepped = t.empty && ascii0;
  B all;
  for (size_t i = 0; i < W; ++i) {
    const size_t bits =
        std::min<size_t>(positions_ - std::min(positions_, 64 * i), 64);
    all.w[i] = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  }
  for (size_t kind = 0; kind < kKinds; ++kind) {
    const auto before = static_cast<uint8_t>(t.empty ? kind : t.lastKind);
    const size_t at0 = pair(before, kindOf(b0));
    const B last0 = at<W>(lastAt_, at0);
    B matching = B::of(t.matching[kind]);
    // The search of the entry for position `p`, at `set` after a byte of
    // kind `last`: an equal one among the first few takes it over, as rows
    // are mostly few distinct sets; else it starts its own.
    const auto startAs = [&](const B& set, uint8_t last, size_t p) {
      size_t into = 0;
      while (into < count && into < kLooked &&
             (tracks[into].inject || !(tracks[into].set == set))) {
        ++into;
      }
      if (into < count && into < kLooked) {
        owners[into].to[kind].add(p);
        return;
      }
      tracks[count] = Track<W>{set, false};
      tracks[count].kind = last;
      owners[count] = Owners{};
      owners[count].to[kind].add(p);
      ++count;
    };
    if (t.empty) {
      // Each position on its own: from an ASCII byte, only those with a
      // follower that reads it go on.
      B starts = all.without(matching);
      if (ascii0) {
        matching |= last0 & starts;
        starts = starts.without(last0) & at<W>(stepsOnAt_, at0 * 128 + b0);
        // Their step onto the first byte is taken here, where the sets
        // after it (few distinct ones) are known before any search is set
        // up: the positions that reach the same set start as one.
        starts.each([&](size_t p) {
          B single;
          single.add(p);
          startAs(follow(single, at0) & reads0, after0, p);
        });
      } else {
        starts.each([&](size_t p) {
          tracks[count] = Track<W>{B{}, false};
          tracks[count].set.add(p);
          tracks[count].kind = before;
          owners[count] = Owners{};
          owners[count].to[kind].add(p);
          ++count;
        });
      }
    } else {
      // Every entry stands after the same byte: the kinds before the text
      // mostly share their rows, and rows are mostly few distinct sets, so
      // equal ones start as one search. The first byte matches or drops
      // them (settle).
      const uint64_t* to = t.to[kind].data();
      size_t k = 0;
      B::of(t.live[kind]).each([&](size_t p) {
        const B set = B::load(to + k++ * W);
        if (!matching.has(p)) startAs(set, before, p);
      });
    }
    t.matching[kind] = matching.set();
    if (!t.freshMatched[kind]) {
      Track<W>& fresh = tracks[count];
      fresh = Track<W>{t.empty ? B{} : B::of(t.fresh[kind]), true};
      fresh.kind = before;
      owners[count] = Owners{};
      owners[count].fresh = static_cast<uint8_t>(1u << kind);
      ++count;
      if (stepped) {
        step(fresh, after0, reads0);
        if (fresh.matched) {
          t.freshMatched[kind] = true;
          --count;
        }
      }
    }
    t.fresh[kind] = Set{};
  }
  if (t.empty) t.highStart = high(text.front());
  t.empty = false;
  // Records the searches that matched, drops the dead, and merges the ones
  // that met: after a byte every search stands after a byte of the same
  // kind, so two at the same positions (both fresh or neither) go on alike.
  // Searches meet at the first byte mostly, but also later (an unbounded
  // loop takes every search that reaches it); only the first few kept are
  // looked at, as many that stay apart would cost a comparison per pair at
  // every byte.
  const auto settle = [&] {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      const Track<W>& tr = tracks[k];
      if (tr.matched) {
        for (size_t kind = 0; kind < kKinds; ++kind) {
          PositionAutomaton::unite(t.matching[kind], owners[k].to[kind].set());
          if ((owners[k].fresh >> kind & 1) != 0) t.freshMatched[kind] = true;
        }
        continue;
      }
      if (!tr.inject && !tr.set.any()) continue;
      size_t into = 0;
      while (into < kept && into < kLooked &&
             (!(tracks[into].set == tr.set) ||
              tracks[into].inject != tr.inject ||
              tracks[into].kind != tr.kind)) {
        ++into;
      }
      if (into >= kept || into >= kLooked) {
        if (kept != k) {
          tracks[kept] = tr;
          owners[kept] = owners[k];
        }
        ++kept;
        continue;
      }
      for (size_t kind = 0; kind < kKinds; ++kind) {
        owners[into].to[kind] |= owners[k].to[kind];
      }
      owners[into].fresh |= owners[k].fresh;
    }
    count = kept;
  };
  for (size_t i = stepped ? 1 : 0; i < text.size(); ++i) {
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
    const B reads = at<W>(reads_, b);
    for (size_t k = 0; k < count; ++k) step(tracks[k], after, reads);
    settle();
  }
  // Each kind's rows, in the order of their positions.
  thread_local std::array<uint16_t, PositionAutomaton::kMaxPositions> trackOf;
  for (size_t kind = 0; kind < kKinds; ++kind) {
    B live;
    for (size_t k = 0; k < count; ++k) {
      owners[k].to[kind].each(
          [&](size_t p) { trackOf[p] = static_cast<uint16_t>(k); });
      live |= owners[k].to[kind];
      if ((owners[k].fresh >> kind & 1) != 0) {
        t.fresh[kind] = tracks[k].set.set();
      }
    }
    std::vector<uint64_t>& rows = t.to[kind];
    rows.resize(live.count() * W);
    size_t row = 0;
    live.each([&](size_t p) {
      tracks[trackOf[p]].set.store(rows.data() + row++ * W);
    });
    t.live[kind] = live.set();
  }
  t.lastKind = kindOf(static_cast<unsigned char>(text.back()));
  t.highEnd = high(text.back());
}

// Both texts are known, exact and may be joined (Append checked).
template <size_t W>
void CarryMatcher::appendWhen(Transfer& t, const Transfer& next) const {
  using B = Bits<W>;
  const uint8_t seam = t.lastKind;
  const Rows<W> after(next, seam);
  const B matching = B::of(next.matching[seam]);
  for (size_t kind = 0; kind < Transfer::kKinds; ++kind) {
    uint64_t* to = t.to[kind].data();
    B matched = B::of(t.matching[kind]);
    B live;
    size_t k = 0;
    size_t kept = 0;
    B::of(t.live[kind]).each([&](size_t p) {
      const B row = B::load(to + k++ * W);
      // A search that matched has no further say: its positions go.
      if ((row & matching).any()) {
        matched.add(p);
        return;
      }
      const B out = after.through(row);
      if (!out.any()) return;
      out.store(to + kept++ * W);
      live.add(p);
    });
    t.to[kind].resize(kept * W);
    t.live[kind] = live.set();
    t.matching[kind] = matched.set();
    const B fresh = B::of(t.fresh[kind]);
    t.freshMatched[kind] = t.freshMatched[kind] || (fresh & matching).any() ||
                           next.freshMatched[seam];
    t.fresh[kind] =
        t.freshMatched[kind]
            ? Set{}
            : (after.through(fresh) | B::of(next.fresh[seam])).set();
  }
  t.lastKind = next.lastKind;
  t.highEnd = next.highEnd;
}

}  // namespace bc::digest
