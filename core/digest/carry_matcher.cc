#include "core/digest/carry_matcher.h"

#include <bit>

namespace bc::digest {

std::shared_ptr<const CarryMatcher> CarryMatcher::Build(
    std::string_view pattern) {
  const auto automaton = ReadPositionAutomaton(pattern);
  if (!automaton) return nullptr;
  return std::shared_ptr<const CarryMatcher>(new CarryMatcher(*automaton));
}

CarryMatcher::CarryMatcher(const PositionAutomaton& a) : automaton_(a) {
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

void CarryMatcher::Feed(Scan& scan, std::string_view text) const {
  if (scan.matched || !scan.ascii) return;
  countSearched(text.size());
  const uint64_t first = automaton_.first;
  const uint64_t last = automaton_.last;
  uint64_t set = scan.set;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      scan.ascii = false;
      return;
    }
    set = (follow(set) | first) & reads_[b];
    if ((set & last) != 0) {
      scan.matched = true;
      return;
    }
  }
  scan.set = set;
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
  if (scan.matched || !scan.ascii) return;
  if (!t.ascii) {
    scan.ascii = false;
    return;
  }
  scan.matched = (scan.set & t.matching) != 0 || t.freshMatched;
  scan.set = through(t, scan.set) | t.fresh;
}

std::optional<bool> CarryMatcher::Matches(std::string_view text) const {
  Scan scan = Start();
  Feed(scan, text);
  if (scan.matched) return true;
  if (!scan.ascii) return std::nullopt;
  return false;
}

void CarryMatcher::Reset(Transfer& t) const {
  for (size_t p = 0; p < automaton_.positions; ++p) t.to[p] = uint64_t{1} << p;
  t.matching = 0;
  t.fresh = 0;
  t.freshMatched = false;
  t.ascii = true;
  t.empty = true;
}

void CarryMatcher::Extend(Transfer& t, std::string_view text) const {
  if (!t.ascii || text.empty()) return;
  countSearched(text.size());
  const uint64_t first = automaton_.first;
  const uint64_t last = automaton_.last;
  uint64_t fresh = t.fresh;
  bool freshMatched = t.freshMatched;
  uint64_t matching = t.matching;
  // The positions whose search is still alive: a dead one stays dead.
  uint64_t live = 0;
  if (t.empty) {
    // From each position alone: its own followers, for the few that have
    // one reading the first byte.
    t.empty = false;
    const auto b = static_cast<unsigned char>(text.front());
    if (b >= 0x80) {
      t.ascii = false;
      return;
    }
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
    for (size_t p = 0; p < automaton_.positions; ++p) {
      if (t.to[p] != 0) live |= uint64_t{1} << p;
    }
  }
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      t.ascii = false;
      return;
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
}

void CarryMatcher::Append(Transfer& t, const Transfer& next) const {
  if (!t.ascii) return;
  if (t.empty) {
    t = next;
    return;
  }
  if (!next.ascii) {
    t.ascii = false;
    return;
  }
  for (size_t p = 0; p < automaton_.positions; ++p) {
    if ((t.to[p] & next.matching) != 0) t.matching |= uint64_t{1} << p;
    t.to[p] = through(next, t.to[p]);
  }
  t.freshMatched =
      t.freshMatched || (t.fresh & next.matching) != 0 || next.freshMatched;
  t.fresh = through(next, t.fresh) | next.fresh;
}

}  // namespace bc::digest
