// Clauses, statements and sub-queries: the keyword tracking after each word
// that finds column lists, table lists, WHERE clauses and CASE bodies; the
// end-of-statement step that strips them; and the splicing of nested runs
// for "(select", "in (select" and the text after ';'.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/fault.h"
#include "core/digest/digest_internal.h"
#include "core/digest/digest_pass_state.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

template <size_t N>
bool isOneOf(std::string_view word,
             const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that end a table list.
constexpr std::array<std::string_view, 5> kTablesEndWords = {
    "where", "limit", "group", "order", "having"};

// Words that end a WHERE clause, at any paren depth.
constexpr std::array<std::string_view, 14> kWhereEndWords = {
    "limit", "group",  "order", "having", "union",  "intersect", "for",
    "lock",  "except", "into",  "fetch",  "window", "offset",    "procedure"};

constexpr std::string_view kColumnsMarker = " <columns>";
constexpr std::string_view kColumnsBetween = " <columns> ";
constexpr std::string_view kConditionsMarker = " <conditions>";
constexpr std::string_view kConditionsBetween = " <conditions> ";
// The whole outermost CASE body, and one left open at the statement end.
constexpr std::string_view kCaseCollapsed = "~end";
constexpr std::string_view kCaseOpen = "~";
// What replaces the statements after the first with truncate_multi_stmt.
constexpr std::string_view kDroppedStatements = ";...";

// An atom whose place is not known yet (kUnset: it does not occur).
constexpr int64_t kUnknownAtom = -2;

// Places in EngineSettings::atomIndex.
constexpr int kInsertAtoms = 0;
constexpr int kSelectAtoms = 1;
constexpr int kUpdateAtoms = 2;
constexpr int kTablesAtoms = 3;
constexpr int kWhereAtoms = 4;

// The first place in `text` from `from` on where `atom` occurs, ASCII
// letters compared without case; kUnset for none. An empty atom stands for
// any byte outside ASCII.
int64_t findAtom(std::string_view text, int64_t from, int64_t to,
                 std::string_view atom) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(text.size()));
  if (from >= to) return kUnset;
  countSearched(toSize(to - from));
  const std::string_view part = text.substr(toSize(from), toSize(to - from));
  if (atom.empty()) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (static_cast<unsigned char>(part[i]) >= 0x80) {
        return from + static_cast<int64_t>(i);
      }
    }
    return kUnset;
  }
  const auto it = std::search(
      part.begin(), part.end(), atom.begin(), atom.end(), [](char a, char b) {
        return (hasClass(a, kUpper) ? static_cast<char>(a + 32) : a) == b;
      });
  if (it == part.end()) return kUnset;
  return from + static_cast<int64_t>(it - part.begin());
}

}  // namespace

// The output holds the atoms at the places `firstAt` gives; the known
// nested digest answers for itself, so a chain of nested runs searches each
// byte about once instead of once per run around it.
void PassEngine::findAtoms(const PassState& s, std::vector<int64_t>& firstAt) {
  const auto& atoms = engineSettings().expressionAtoms->atoms();
  const std::string_view out = output(s);
  const auto n = static_cast<int64_t>(out.size());
  const size_t count = atoms.size() + 1;
  firstAt.assign(count, kUnset);
  const bool known = s.regionStart != kUnset && s.regionStart >= 0 &&
                     s.regionStart + s.regionLength <= n &&
                     s.regionAtoms.size() == count;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view atom =
        i < atoms.size() ? std::string_view(atoms[i]) : std::string_view();
    const int64_t m = std::max<int64_t>(1, static_cast<int64_t>(atom.size()));
    if (!known) {
      firstAt[i] = findAtom(out, 0, n, atom);
      continue;
    }
    // Before the digest, or reaching into it from before.
    int64_t at = findAtom(out, 0, s.regionStart + m - 1, atom);
    if (at == kUnset && s.regionAtoms[i] != kUnset &&
        s.regionAtoms[i] + m <= s.regionLength) {
      at = s.regionStart + s.regionAtoms[i];
    }
    if (at == kUnset) {
      // Reaching out of it, or after it.
      const int64_t end = s.regionStart + s.regionLength;
      at = findAtom(out, std::max(s.regionStart, end - m + 1), n, atom);
    }
    firstAt[i] = at;
  }
}

bool PassEngine::outputMatches(PassState& s, int which,
                               const std::shared_ptr<const Regexp>& re) {
  if (re == nullptr) return false;
  const auto& settings = engineSettings();
  const int index = settings.atomIndex[static_cast<size_t>(which)];
  if (settings.expressionAtoms != nullptr && index >= 0) {
    findAtoms(s, atomScratch_);
    // The whole output is now a span whose atoms are known: later searches
    // of this run (the next expression, the epilogue's note for the caller)
    // look only at what was written or rewritten since.
    s.regionStart = 0;
    s.regionLength = s.writePos;
    s.regionAtoms.swap(atomScratch_);
    if (atomsRuleOut(which, s.regionAtoms)) return false;
  }
  // An output that holds every atom may still never match, and RE2 would
  // read the nested digest again at every level around it: the carried
  // matcher reads only this run's own bytes and applies what the digest
  // does to the search. A character above ASCII that a seam could cut in
  // two is RE2's to read.
  const auto& matcher = settings.carryMatchers[static_cast<size_t>(which)];
  if (matcher != nullptr) {
    std::array<CarryPart, 2> parts;
    const size_t count = carryParts(s, which, s.writePos, parts);
    if (count > 0) {
      const std::string_view out = output(s);
      CarryMatcher::Scan scan = matcher->Start();
      int64_t read = 0;
      for (size_t k = 0; k < count; ++k) {
        matcher->Feed(scan,
                      out.substr(toSize(read), toSize(parts[k].start - read)));
        matcher->Apply(scan, *parts[k].transfer);
        read = parts[k].start + parts[k].length;
      }
      matcher->Feed(scan, out.substr(toSize(read)));
      if (scan.matched) return true;
      if (scan.exact) return false;
    }
  }
  return re->Matches(output(s));
}

// Expressions that share a matcher (the column options give several verbs
// one pattern) share its transfers, kept in the first one's place.
size_t PassEngine::carrySlot(int which) {
  const auto& matchers = engineSettings().carryMatchers;
  const auto i = static_cast<size_t>(which);
  for (size_t j = 0; j < i; ++j) {
    if (matchers[j] == matchers[i]) return j;
  }
  return i;
}

bool PassEngine::newestHeld(const PassState& s) const {
  return s.carryStart != kUnset && s.carryStart >= 0 &&
         s.carryTicket == storage_.carrySpanTicket &&
         s.carryLength == storage_.carrySpanLength &&
         s.carryStart + s.carryLength <= s.writePos;
}

bool PassEngine::olderHeld(const PassState& s) const {
  const int64_t end = s.carryOlderStart + s.carryOlderLength;
  return s.carryOlderStart != kUnset && s.carryOlderStart >= 0 &&
         s.carryTicket == storage_.carrySpanTicket &&
         s.carryOlderLength == storage_.carryOlderLength && end <= s.writePos &&
         (s.carryStart == kUnset || end <= s.carryStart);
}

size_t PassEngine::carryParts(const PassState& s, int which, int64_t limit,
                              std::array<CarryPart, 2>& parts) const {
  const size_t i = carrySlot(which);
  size_t count = 0;
  if (olderHeld(s) && storage_.carryOlder.has[i] &&
      s.carryOlderStart + s.carryOlderLength <= limit) {
    parts[count++] = CarryPart{s.carryOlderStart, s.carryOlderLength,
                               &storage_.carryOlder.of[i]};
  }
  if (newestHeld(s) && storage_.carrySpan.has[i] &&
      s.carryStart + s.carryLength <= limit &&
      (count == 0 || parts[0].start + parts[0].length <= s.carryStart)) {
    parts[count++] =
        CarryPart{s.carryStart, s.carryLength, &storage_.carrySpan.of[i]};
  }
  return count;
}

void PassEngine::setCarryAside(const PassState& caller) {
  const bool newest = newestHeld(caller);
  const bool older = olderHeld(caller);
  if (!newest && !older) return;
  const int64_t from = older ? caller.carryOlderStart : caller.carryStart;
  const int64_t to = newest ? caller.carryStart + caller.carryLength
                            : caller.carryOlderStart + caller.carryOlderLength;
  // What setting them aside holds: the transfers in use, at their size.
  size_t bytes = 0;
  for (const CarryTransfers* kept :
       {&storage_.carrySpan, &storage_.carryOlder}) {
    for (size_t i = 0; i < kept->of.size(); ++i) {
      bytes += kept->has[i] ? kept->of[i].bytes() : sizeof(kept->of[i]);
    }
  }
  const auto size = static_cast<int64_t>(bytes);
  if (to - from < size) return;
  auto& waiting = storage_.carryWaiting;
  if (waiting.size() == storage_.carryWaitingCount) waiting.emplace_back();
  PassStorage::WaitingSpan& aside = waiting[storage_.carryWaitingCount++];
  aside.span.of.swap(storage_.carrySpan.of);
  aside.span.has = storage_.carrySpan.has;
  aside.older.of.swap(storage_.carryOlder.of);
  aside.older.has = storage_.carryOlder.has;
  aside.ticket = storage_.carrySpanTicket;
  aside.length = storage_.carrySpanLength;
  aside.olderLength = storage_.carryOlderLength;
  storage_.carrySpan.has = {};
  storage_.carryOlder.has = {};
  // Nothing is held until the called run takes a span of its own.
  storage_.carrySpanTicket = ++storage_.carryTickets;
}

void PassEngine::takeCarryBack(const PassState& caller) {
  if (storage_.carryWaitingCount == 0) return;
  PassStorage::WaitingSpan& aside =
      storage_.carryWaiting[storage_.carryWaitingCount - 1];
  if (aside.ticket != caller.carryTicket) return;
  --storage_.carryWaitingCount;
  storage_.carrySpan.of.swap(aside.span.of);
  storage_.carrySpan.has = aside.span.has;
  storage_.carryOlder.of.swap(aside.older.of);
  storage_.carryOlder.has = aside.older.has;
  storage_.carrySpanTicket = aside.ticket;
  storage_.carrySpanLength = aside.length;
  storage_.carryOlderLength = aside.olderLength;
}

// A caller's output holds this digest: what it does to each expression's
// search, from this run's own bytes and the transfer of the nested digest
// it holds in turn, so that no level reads a nested digest again.
void PassEngine::noteCarry(const PassState& s, int64_t digestLength) {
  const auto& matchers = engineSettings().carryMatchers;
  CarryTransfers& note = storage_.carryNote;
  const std::string_view out = output(s).substr(0, toSize(digestLength));
  bool any = false;
  for (size_t i = 0; i < matchers.size(); ++i) {
    note.has[i] = false;
    const auto& matcher = matchers[i];
    if (matcher == nullptr) continue;
    CarryMatcher::Transfer& t = note.of[i];
    // One pattern for several verbs: the transfer of the first of them.
    if (carrySlot(static_cast<int>(i)) != i) continue;
    // A digest that lacks an atom the expression needs leaves no
    // transfer: nor does any level around it that lacks one too, and the
    // first level that holds them all reads its output once, after which
    // every level around it has a transfer again. Each byte is thus read
    // by one such level, and the levels that cannot match (often all of
    // them) read nothing.
    bool settled = true;
    for (size_t j = i; j < matchers.size() && settled; ++j) {
      if (carrySlot(static_cast<int>(j)) == i) {
        settled = digestAtoms_.start != kUnset &&
                  atomsRuleOut(static_cast<int>(j), digestAtoms_.firstAt);
      }
    }
    if (settled) continue;
    matcher->Reset(t);
    std::array<CarryPart, 2> parts;
    const size_t count =
        carryParts(s, static_cast<int>(i), digestLength, parts);
    if (count > 0) {
      int64_t read = 0;
      for (size_t k = 0; k < count; ++k) {
        matcher->Extend(
            t, out.substr(toSize(read), toSize(parts[k].start - read)));
        matcher->Append(t, *parts[k].transfer);
        read = parts[k].start + parts[k].length;
      }
      matcher->Extend(t, out.substr(toSize(read)));
    } else {
      // Dropped or cut: read once from the bytes.
      matcher->Extend(t, out);
    }
    note.has[i] = true;
    any = true;
  }
  if (!any) return;
  storage_.carryNoteStart = s.base;
  storage_.carryNoteLength = digestLength;
}

void PassEngine::noteDigestAtoms(const PassState& s, int64_t digestLength,
                                 bool forCaller) {
  forgetCarryNote();
  digestAtoms_.start = kUnset;
  if (engineSettings().expressionAtoms != nullptr) {
    findAtoms(s, digestAtoms_.firstAt);
    digestAtoms_.start = s.base;
    digestAtoms_.length = digestLength;
  }
  if (forCaller) noteCarry(s, digestLength);
}

bool PassEngine::atomsRuleOut(int which, const std::vector<int64_t>& found) {
  const auto& settings = engineSettings();
  if (settings.expressionAtoms == nullptr) return false;
  const int index = settings.atomIndex[static_cast<size_t>(which)];
  // Case-insensitive expressions may fold text outside ASCII onto the
  // atoms in ways a byte search does not see: such text is searched whole.
  if (index < 0 || found.empty() || found.back() != kUnset) return false;
  presentScratch_.assign(found.size() - 1, false);
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    presentScratch_[i] = found[i] != kUnset;
  }
  return !settings.expressionAtoms->MayMatch(static_cast<size_t>(index),
                                             presentScratch_);
}

// The INSERT expression is matched against the run's whole input as it
// stands, which for a chain of statements holds every statement after this
// one. Their atoms are kept across the chain (inputAtoms_): each atom's
// first place at or after the read position, found once and moved along
// when the rest of the window moves down after ';'.
bool PassEngine::inputMayMatch(PassState& s) {
  const auto& settings = engineSettings();
  const int index = settings.atomIndex[kInsertAtoms];
  if (settings.expressionAtoms == nullptr || index < 0) return true;
  const auto& atoms = settings.expressionAtoms->atoms();
  const std::string_view window(buffer_.data(), buffer_.size());
  const int64_t here = s.base + s.readPos;
  const int64_t end = s.base + s.windowEnd;
  const int64_t limit = s.base + s.scanEnd;
  InputAtoms& memo = inputAtoms_;
  if (memo.from == kUnset || here < memo.from || end != memo.end ||
      memo.firstAt.size() != atoms.size() + 1) {
    memo.from = here;
    memo.end = end;
    memo.firstAt.assign(atoms.size() + 1, kUnknownAtom);
  }
  presentScratch_.assign(atoms.size(), false);
  for (size_t i = 0; i <= atoms.size(); ++i) {
    const std::string_view atom =
        i < atoms.size() ? std::string_view(atoms[i]) : std::string_view();
    const int64_t m = std::max<int64_t>(1, static_cast<int64_t>(atom.size()));
    int64_t& first = memo.firstAt[i];
    if (first == kUnknownAtom || (first != kUnset && first < here)) {
      first = findAtom(window, here, end, atom);
    }
    // What the run read already, and what reaches from it into the rest.
    int64_t at = findAtom(window, s.base, here + m - 1, atom);
    if (at == kUnset && first != kUnset) at = first;
    const bool present = at != kUnset && at + m <= limit;
    if (i == atoms.size()) {
      if (present) return true;  // outside ASCII: searched whole
    } else {
      presentScratch_[i] = present;
    }
  }
  return settings.expressionAtoms->MayMatch(static_cast<size_t>(index),
                                            presentScratch_);
}

// After ';' the rest of the window, from `from` on, moved down by `gap`
// and its last `gap` bytes became spaces.
void PassEngine::moveInputAtoms(int64_t from, int64_t gap) {
  InputAtoms& memo = inputAtoms_;
  if (memo.from == kUnset) return;
  const auto& settings = engineSettings();
  if (settings.expressionAtoms == nullptr ||
      memo.firstAt.size() != settings.expressionAtoms->atoms().size() + 1) {
    memo.from = kUnset;
    return;
  }
  const auto& atoms = settings.expressionAtoms->atoms();
  const std::string_view window(buffer_.data(), buffer_.size());
  const int64_t blank = memo.end - gap;  // the spaces start here
  for (size_t i = 0; i < memo.firstAt.size(); ++i) {
    const std::string_view atom =
        i < atoms.size() ? std::string_view(atoms[i]) : std::string_view();
    const int64_t m = std::max<int64_t>(1, static_cast<int64_t>(atom.size()));
    int64_t& first = memo.firstAt[i];
    if (first == kUnknownAtom) continue;
    if (first != kUnset && first < from) {
      first = kUnknownAtom;  // it lay in what was read: look again
      continue;
    }
    if (first != kUnset) first -= gap;
    if (first != kUnset && first + m > blank) first = kUnknownAtom;
    if (first == kUnset) {
      // The spaces, and what reaches into them, are new.
      first = findAtom(window, blank - m + 1, memo.end, atom);
    }
  }
  memo.from = from - gap;
}

// A nested digest newer than the known span: the span grows over the
// run's bytes between them (read once here, and never again by this run's
// later searches, which start after the span) and over the digest, whose
// own atoms and transfers its epilogue found. So every sibling sub-query
// stays answered for, not only the newest. Rewrites clip the span as
// before; bytes between rewritten before this point are simply read as they
// now stand.
void PassEngine::adoptDigestAtoms(PassState& s, const RunResult& child,
                                  int64_t at, int64_t length) {
  const bool noted = storage_.carryNoteStart != kUnset &&
                     storage_.carryNoteStart == child.digestStart &&
                     storage_.carryNoteLength == child.digestLength &&
                     length == child.digestLength;
  // Without a note the known spans stay as they are: they lie before `at`.
  if (noted) growCarry(s, at, length);
  forgetCarryNote();
  const bool found = digestAtoms_.start != kUnset &&
                     digestAtoms_.start == child.digestStart &&
                     digestAtoms_.length == child.digestLength && length >= 0 &&
                     length <= child.digestLength;
  const size_t count =
      engineSettings().expressionAtoms == nullptr
          ? 0
          : engineSettings().expressionAtoms->atoms().size() + 1;
  const bool known = s.regionStart != kUnset && s.regionStart >= 0 &&
                     s.regionStart + s.regionLength <= at &&
                     s.regionAtoms.size() == count;
  if (found) {
    growRegion(s, at, length);
  } else if (!known) {
    s.regionStart = kUnset;
    s.regionLength = 0;
  }
  digestAtoms_.start = kUnset;
}

// The newest digest joins the older span, with the bytes between them, and
// the new one becomes the newest.
void PassEngine::growCarry(PassState& s, int64_t at, int64_t length) {
  CarryTransfers& newest = storage_.carrySpan;
  CarryTransfers& older = storage_.carryOlder;
  const bool hasOlder = olderHeld(s);
  if (newestHeld(s) && s.carryStart + s.carryLength <= at) {
    if (hasOlder) {
      const auto& matchers = engineSettings().carryMatchers;
      const int64_t from = s.carryOlderStart + s.carryOlderLength;
      const std::string_view between =
          output(s).substr(toSize(from), toSize(s.carryStart - from));
      const std::string_view out = output(s);
      for (size_t i = 0; i < matchers.size(); ++i) {
        const auto& matcher = matchers[i];
        // A span without a transfer lacked an atom (noteCarry): this run
        // holds every atom if the other span has one, and reads it here,
        // the first level to need it.
        if (matcher != nullptr && older.has[i] != newest.has[i]) {
          if (older.has[i]) {
            matcher->Reset(newest.of[i]);
            matcher->Extend(newest.of[i], out.substr(toSize(s.carryStart),
                                                     toSize(s.carryLength)));
          } else {
            matcher->Reset(older.of[i]);
            matcher->Extend(older.of[i],
                            out.substr(toSize(s.carryOlderStart),
                                       toSize(s.carryOlderLength)));
          }
          older.has[i] = newest.has[i] = true;
        }
        older.has[i] = older.has[i] && newest.has[i] && matcher != nullptr;
        if (!older.has[i]) continue;
        matcher->Extend(older.of[i], between);
        matcher->Append(older.of[i], newest.of[i]);
      }
      s.carryOlderLength = s.carryStart + s.carryLength - s.carryOlderStart;
    } else {
      older.of.swap(newest.of);
      older.has = newest.has;
      s.carryOlderStart = s.carryStart;
      s.carryOlderLength = s.carryLength;
    }
  } else if (!hasOlder) {
    s.carryOlderStart = kUnset;
    s.carryOlderLength = 0;
  }
  newest.of.swap(storage_.carryNote.of);
  newest.has = storage_.carryNote.has;
  s.carryStart = at;
  s.carryLength = length;
  storage_.carrySpanTicket = ++storage_.carryTickets;
  storage_.carrySpanLength = s.carryLength;
  storage_.carryOlderLength = s.carryOlderLength;
  s.carryTicket = storage_.carrySpanTicket;
}

void PassEngine::growRegion(PassState& s, int64_t at, int64_t length) {
  std::vector<int64_t>& fresh = digestAtoms_.firstAt;
  const bool known = s.regionStart != kUnset && s.regionStart >= 0 &&
                     s.regionStart + s.regionLength <= at &&
                     s.regionAtoms.size() == fresh.size();
  if (!known) {
    s.regionStart = at;
    s.regionLength = length;
    s.regionAtoms.swap(fresh);
    return;
  }
  const auto& atoms = engineSettings().expressionAtoms->atoms();
  const std::string_view out(data(s), toSize(at + length));
  const int64_t start = s.regionStart;
  const int64_t end = start + s.regionLength;
  for (size_t i = 0; i < fresh.size(); ++i) {
    const std::string_view atom =
        i < atoms.size() ? std::string_view(atoms[i]) : std::string_view();
    const int64_t m = std::max<int64_t>(1, static_cast<int64_t>(atom.size()));
    int64_t& first = s.regionAtoms[i];
    if (first != kUnset && first + m <= s.regionLength) continue;
    // Reaching out of the older span, in the bytes between, or reaching
    // into the newer digest.
    const int64_t between = findAtom(out, std::max(start, end - m + 1),
                                     std::min(at + m - 1, at + length), atom);
    if (between != kUnset) {
      first = between - start;
    } else if (fresh[i] != kUnset && fresh[i] + m <= length) {
      first = at + fresh[i] - start;
    } else {
      first = kUnset;
    }
  }
  s.regionLength = at + length - start;
}

// After each word: the six trackers in their fixed order. "the word" is the
// output from its start on, already lower-case.
void PassEngine::trackKeywords(PassState& s, int64_t wordStart) {
  const std::string_view word = output(s).substr(toSize(wordStart));
  const auto& settings = engineSettings();

  // Tables: "select * from a join b where" records a and b.
  if ((s.tablesForced || s.tablesByExpr) && s.tablesEnd == kUnset) {
    if (!s.selectSeen) {
      if (word == "select") s.selectSeen = true;
    } else if (!s.expectTable && (word == "from" || word == "join")) {
      s.expectTable = true;
      if (s.tablesStart == kUnset) s.tablesStart = s.writePos;
    } else if (s.expectTable) {
      s.tables.push_back(word);
      s.expectTable = false;
    } else if (s.tablesStart >= 1 && isOneOf(word, kTablesEndWords)) {
      s.tablesEnd = wordStart;
    }
  }

  // WHERE: from "where" to the first clause word.
  if ((s.whereForced || s.whereByExpr) && s.whereEnd == kUnset) {
    if (word == "where") {
      if (s.whereStart == kUnset) s.whereStart = s.writePos;
    } else if (s.whereStart >= 1 && isOneOf(word, kWhereEndWords)) {
      s.whereEnd = wordStart;
    }
  }

  // SELECT columns: from "select" to its "from"; a statement that starts
  // with another word (but "explain") keeps its columns.
  if ((s.selectForced || s.selectByExpr) && s.selectStart != 0 &&
      s.selectEnd == kUnset) {
    if (s.selectStart == kUnset) {
      if (word == "select") {
        s.selectStart = s.writePos;
        s.columnSection = ColumnSection::Select;
        s.selectDepth = s.parenDepth;
        s.insertForced = s.insertByExpr = false;
        s.updateForced = s.updateByExpr = false;
      } else if (word == "explain") {
        s.insertForced = s.insertByExpr = false;
        s.updateForced = s.updateByExpr = false;
        s.explainSeen = true;
      } else if (!s.explainSeen) {
        s.selectForced = s.selectByExpr = false;
      }
    } else if (s.parenDepth == s.selectDepth && word == "from") {
      if (wordStart - s.selectStart < 12) {
        s.selectStart = 0;  // too short to be worth a marker
      } else {
        s.selectEnd = wordStart;
      }
    }
  }

  // UPDATE columns: from "set" to its "where".
  if ((s.updateForced || s.updateByExpr) && s.updateStart != 0 &&
      s.updateEnd == kUnset) {
    if (s.updateStart == kUnset) {
      if (word == "update") {
        s.updateStart = s.writePos;
        s.columnSection = ColumnSection::Update;
        s.selectForced = s.selectByExpr = false;
        s.insertForced = s.insertByExpr = false;
      } else {
        s.updateForced = s.updateByExpr = false;
      }
    } else if (s.setDepth == kUnset && s.parenDepth == 0 && word == "set") {
      s.updateStart = s.writePos;
      s.setDepth = 0;
    } else if (s.parenDepth == s.setDepth && word == "where") {
      if (wordStart - s.updateStart < 12) {
        s.updateStart = 0;
      } else {
        s.updateEnd = wordStart;
      }
    }
  }

  // INSERT columns: "insert into t set a = 1" gives "insert into t set
  // <columns>"; the cut at '(' is an open-paren rule.
  if (s.insertForced || s.insertByExpr) {
    if (s.insertPos == kUnset) {
      if (word == "insert" || word == "replace") {
        s.insertPos = s.writePos;
        s.selectForced = s.selectByExpr = false;
        s.updateForced = s.updateByExpr = false;
      } else {
        s.insertForced = s.insertByExpr = false;
      }
    } else if (word == "set") {
      if (s.insertForced ||
          (inputMayMatch(s) &&
           matches(settings.insertColumnsRegexp,
                   std::string_view(data(s), toSize(s.scanEnd))))) {
        s.readPos = s.scanEnd;
        if (s.writePos + lengthOf(kColumnsMarker) <= s.windowEnd) {
          emitPastRead(s, kColumnsMarker);
        }
      } else {
        s.insertForced = s.insertByExpr = false;
      }
    }
  }

  // CASE: the outermost "case ... end" at one paren depth becomes "case~end".
  if (s.caseStrip) {
    if (word == "case") {
      ++s.caseDepth;
      if (s.caseStart == kUnset) {
        s.caseStart = s.writePos;
        s.caseDepthMark = s.parenDepth;
      }
    } else if (word == "end" && s.caseDepth >= 1) {
      --s.caseDepth;
      if (s.caseDepth == 0 && s.parenDepth == s.caseDepthMark) {
        writeAt(s, s.caseStart, kCaseCollapsed);
        s.writePos = s.caseStart + lengthOf(kCaseCollapsed);
        s.caseStart = s.caseDepthMark = kUnset;
      }
    }
  }
}

// The end of a statement (its ';' or the end of the scan at `endPos`):
// column lists, an unclosed CASE and the WHERE conditions are replaced, then
// the statement's positions are forgotten.
void PassEngine::finishStatement(PassState& s, int64_t endPos) {
  // Without a column section, an open CASE or a WHERE there is nothing to
  // replace (the usual case: no stripping option is on); only the positions
  // below are forgotten.
  if (s.selectStart < 1 && s.updateStart < 1 && s.caseStart < 1 &&
      s.whereStart < 1) {
    s.selectStart = s.updateStart = s.insertPos = kUnset;
    s.selectEnd = s.updateEnd = kUnset;
    s.whereStart = s.whereEnd = kUnset;
    s.caseStart = s.caseDepthMark = kUnset;
    s.caseDepth = 0;
    return;
  }
  const auto& settings = engineSettings();
  const auto moveWhere = [&s](int64_t shrink) {
    if (s.whereStart > shrink) {
      s.whereStart -= shrink;
      if (s.whereEnd >= 0) s.whereEnd -= shrink;
    } else {
      s.whereStart = 0;
    }
  };
  const auto selectStrips = [&] {
    return s.selectForced ||
           outputMatches(s, kSelectAtoms, settings.selectColumnsRegexp);
  };
  const auto updateStrips = [&] {
    return s.updateForced ||
           outputMatches(s, kUpdateAtoms, settings.updateColumnsRegexp);
  };
  const auto insertStrips = [&] {
    return s.insertForced ||
           outputMatches(s, kInsertAtoms, settings.insertColumnsRegexp);
  };
  if (s.selectStart > 0 && s.selectEnd > s.selectStart && selectStrips()) {
    // "select a, b, c, d from t" gives "select <columns> from t".
    const int64_t shrink =
        s.selectEnd - s.selectStart - lengthOf(kColumnsBetween);
    replaceRange(s, s.selectStart, s.selectEnd, kColumnsBetween);
    moveWhere(shrink);
  } else if (s.updateStart > 0 && s.updateEnd > s.updateStart &&
             updateStrips()) {
    const int64_t shrink =
        s.updateEnd - s.updateStart - lengthOf(kColumnsBetween);
    replaceRange(s, s.updateStart, s.updateEnd, kColumnsBetween);
    moveWhere(shrink);
  } else {
    const int64_t open =
        s.columnSection == ColumnSection::Select   ? s.selectStart
        : s.columnSection == ColumnSection::Update ? s.updateStart
                                                   : kUnset;
    if (open > 0 && !s.closedByParen &&
        ((s.insertPos >= 1 && insertStrips()) ||
         (s.selectStart >= 1 && selectStrips()) ||
         (s.updateStart >= 1 && updateStrips()))) {
      // A section that runs to the end: "select a, b, c, d, e, f" gives
      // "select <columns>", "select 1" gives "select".
      if (endPos - open < lengthOf(kColumnsMarker)) {
        rewindWriteTo(s, std::min(open, s.writePos));
      } else {
        writeAt(s, open, kColumnsMarker);
        s.writePos = open + lengthOf(kColumnsMarker);
      }
      s.whereStart = 0;
    }
  }

  if (s.caseStart > 0 && s.caseStart <= endPos - 1) {
    // An unclosed CASE: "select case when a then b" gives "select case~".
    writeAt(s, s.caseStart, kCaseOpen);
    s.writePos = s.caseStart + lengthOf(kCaseOpen);
  }
  collapseWhere(s, endPos);

  s.selectStart = s.updateStart = s.insertPos = kUnset;
  s.selectEnd = s.updateEnd = kUnset;
  s.whereStart = s.whereEnd = kUnset;
  s.caseStart = s.caseDepthMark = kUnset;
  s.caseDepth = 0;
}

// "where a = 1 and b = 2 and c = 3 order by c" gives
// "where <conditions> order by c"; short conditions stay.
void PassEngine::collapseWhere(PassState& s, int64_t endPos) {
  if (s.whereStart < 1) return;
  if (s.whereByExpr &&
      !outputMatches(s, kWhereAtoms, engineSettings().whereClauseRegexp)) {
    return;
  }
  if (s.whereEnd > s.whereStart) {
    if (s.whereEnd - s.whereStart > lengthOf(kConditionsBetween)) {
      replaceRange(s, s.whereStart, s.whereEnd, kConditionsBetween);
    }
  } else if (endPos - s.whereStart >= lengthOf(kConditionsMarker)) {
    // Counts input read, not output written: kept, digests depend on it.
    writeAt(s, s.whereStart, kConditionsMarker);
    s.writePos = s.whereStart + lengthOf(kConditionsMarker);
  }
}

// In the epilogue: the statement's table list becomes the sorted tables
// text when that is shorter.
void PassEngine::collapseTables(PassState& s) {
  if (s.tablesStart < 1) return;
  if (!s.tablesForced &&
      !(s.tablesByExpr &&
        outputMatches(s, kTablesAtoms, engineSettings().tablesRegexp))) {
    return;
  }
  int64_t sizeHint = 0;
  for (const auto& name : s.tables)
    sizeHint += static_cast<int64_t>(name.size());
  const std::string text = buildTablesText(s.tables, sizeHint);
  const auto length = static_cast<int64_t>(text.size());
  if (s.tablesEnd > s.tablesStart) {
    if (length < s.tablesEnd - s.tablesStart) {
      replaceRange(s, s.tablesStart, s.tablesEnd, text);
      // The digest of the statements after this one moved with the rest.
      if (tailChildStart_ != kUnset) {
        const int64_t shift = length - (s.tablesEnd - s.tablesStart);
        if (s.base + s.tablesEnd <= tailChildStart_ &&
            stopMemo_.start == tailChildStart_) {
          tailChildStart_ += shift;
          stopMemo_.start += shift;
        } else {
          tailChildStart_ = kUnset;
        }
      }
    }
  } else if (length < s.readPos - s.tablesStart) {
    writeAt(s, s.tablesStart, text);
    s.writePos = s.tablesStart + length;
    tailChildStart_ = kUnset;
  }
}

// ';' ends a statement. With truncate_multi_stmt only the first one is
// kept ("select 1; select 2" gives "select ?;..."); otherwise the rest is a
// run of its own that continues the output ("select ?; select ?").
Flow PassEngine::onSemicolon(PassState& s) {
  if ((s.givenFlags & kTruncateMultiStmt) != 0 && !s.nested) {
    if (lastOutput(s) == ' ') rewindWriteTo(s, s.writePos - 1);
    if (s.writePos < s.scanEnd - 1) {
      s.pending = Pending::TruncatedRest;
      s.callStart = s.readPos + 1;
      return Flow::Suspend;
    }
    s.readPos = s.scanEnd;
    return Flow::Next;
  }
  finishStatement(s, s.readPos);
  advance(s, 1);
  emitByte(s, ';');
  if (s.readPos == s.windowEnd) return Flow::Next;
  if (hasClass(at(s, s.readPos), kWhitespace)) {
    if (s.readPos == s.windowEnd - 1) return Flow::Next;
    advance(s, 1);
    emitByte(s, ' ');
  }
  if (s.readPos > s.writePos) {
    // The rest moves down so that the next statement's run writes its
    // digest right behind this one; the freed end of the window is blank.
    char* base = data(s);
    const int64_t gap = s.readPos - s.writePos;
    std::memmove(base + s.writePos, base + s.readPos,
                 toSize(s.windowEnd - s.readPos));
    std::memset(base + s.windowEnd - gap, ' ', toSize(gap));
    moveInputAtoms(s.base + s.readPos, gap);
    s.readPos = s.writePos;
    forgetProtectSearch();
  }
  s.pending = Pending::Statement;
  s.callStart = s.readPos;
  return Flow::Suspend;
}

// Copies a nested run's digest to the write position (it lies at or after
// it, in the same buffer).
void PassEngine::copyNestedDigest(PassState& s, const RunResult& child,
                                  int64_t length) {
  const int64_t source = child.digestStart - s.base;
  if (length < 0 || source < s.writePos || length > child.digestLength ||
      source > s.windowEnd - length || length > s.readPos - s.writePos) {
    throw Fault("digest pass: nested digest does not fit (" +
                std::to_string(source) + ", " + std::to_string(length) + ")");
  }
  char* base = data(s);
  if (source != s.writePos) {
    std::memmove(base + s.writePos, base + source, toSize(length));
  }
  adoptDigestAtoms(s, child, s.writePos, length);
  s.writePos += length;
}

// After "(select ...": the sub-query's digest is spliced in, with its ')'
// when it fits: "select * from (select a from b where c = 1) x" keeps the
// sub-query as "(select a from b where c=?)".
Flow PassEngine::resumeSubQuery(PassState& s, const RunResult& child) {
  const int64_t start = s.callStart;
  s.truncated = s.truncated || child.truncated;
  if ((s.tablesForced || s.tablesByExpr) && s.expectTable) {
    s.tables.push_back(kSubQueryTable);
    s.expectTable = false;
  }
  const int64_t next = start + child.consumed + 1;
  if (next <= s.readPos || next > s.windowEnd) {
    throw Fault("digest pass: sub-query consumed nothing");
  }
  advance(s, next - s.readPos);
  const int64_t length = child.digestLength;
  if (s.writePos + length <= s.scanEnd) {
    copyNestedDigest(s, child, length);
    if (s.writePos < s.scanEnd && child.closedByParen) {
      emitByte(s, ')');
      --s.parenDepth;
      s.groupClosed = true;
    }
  } else if (s.writePos <= s.scanEnd) {
    // Only a prefix fits: cut after the last space that fits.
    const std::string_view digest(buffer_.data() + child.digestStart,
                                  toSize(length));
    const size_t room = toSize(s.scanEnd - s.writePos);
    const size_t space = digest.substr(0, room + 1).rfind(' ');
    const int64_t keep =
        space == std::string_view::npos ? 0 : static_cast<int64_t>(space) + 1;
    copyNestedDigest(s, child, keep);
  }
  if (child.stop) {
    s.scanEnd = s.readPos;
    return Flow::EndLoop;
  }
  return Flow::Next;
}

// After "in (select ...": the sub-query and a ')' close the list:
// "where id in (select id from u where v = 2)" keeps the sub-query.
Flow PassEngine::resumeInSubQuery(PassState& s, const RunResult& child) {
  const int64_t next = s.callStart + child.consumed + 1;
  if (next <= s.readPos || next > s.windowEnd) {
    throw Fault("digest pass: sub-query consumed nothing");
  }
  advance(s, next - s.readPos);
  if (s.writePos + child.digestLength <= s.scanEnd) {
    copyNestedDigest(s, child, child.digestLength);
    if (s.writePos < s.scanEnd) {
      emitByte(s, ')');
      s.groupClosed = true;
    }
  }
  if (child.stop) {
    s.scanEnd = s.readPos;
    return Flow::EndLoop;
  }
  finishInList(s, true);
  return Flow::Next;
}

// After the rest of a query that keeps only its first statement: ";..."
// marks that something was dropped.
Flow PassEngine::resumeTruncatedRest(PassState& s, const RunResult& child) {
  s.readPos = std::max(s.readPos, s.scanEnd);
  if (child.digestLength > 0) {
    const int64_t n =
        std::min(lengthOf(kDroppedStatements), s.scanEnd - s.writePos);
    emit(s, kDroppedStatements.substr(0, toSize(std::max<int64_t>(0, n))));
    s.truncated = true;
  }
  return Flow::EndLoop;
}

}  // namespace bc::digest::detail
