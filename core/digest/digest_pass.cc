// The digest pass: its driver, the frame of every run (window, triggers,
// epilogue), checked access to the buffer, and the main loop with its rules
// for white space, comments, literals and words.
//
// The pass rewrites the query in place: the write position never passes the
// read position, so the digest grows over bytes already read. Writes go
// through emitByte/emit/writeAt/rewindWriteTo, which check that promise
// (the few fast paths that write directly are listed, with their bounds, at
// the top of digest_pass_state.h), and reads through at/peek/from, which
// check the window; a broken check throws bc::Fault, which the tool reports
// for that record only.
//
// Fast paths that read directly, each bounded once instead of per byte
// (their writes are in the list of digest_pass_state.h):
// - onWhitespace: reads while r < windowEnd.
// - copyPlainWordBytes: checks writePos <= readPos on entry, then reads
//   while r < windowEnd (the hex look-ahead while k < windowEnd) and
//   writes at w <= r.
// - copyWordBytes: checks tailFloor <= writePos <= readPos <= windowEnd on
//   entry and keeps that order; every read is at r < windowEnd (the look-
//   ahead of a hex run and a number's run included) or at the output
//   tail [tailFloor, w).
// - copyObjectName's simple names (digest_names.cc): reads the name and the
//   white space after it while below q.size(), before writing any of it.
// - skipNumberLiteral's plain digits (digest_scan.cc): reads s[i] only
//   while i < s.size().
// - onDot: checks writePos <= readPos < windowEnd on entry, writes the dot
//   at w <= readPos and reads the white space after it while r < windowEnd.
// - onRuledWord's prefix test: reads the prefix's last byte at
//   readPos + length - 1, after checking readPos + length < scanEnd.
#include "core/digest/digest_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "core/base/fault.h"
#include "core/digest/digest_internal.h"
#include "core/digest/digest_pass_state.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/manual_lookup.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

// The rules that can start at a byte, besides numbers, words and the
// catch-all. A switch over this small class compiles to a jump table.
enum class Lead : uint8_t {
  Other,
  Space,
  Slash,        // "/*" comments
  Star,         // "*/"
  Dash,         // "--" comments
  Hash,         // '#' comments (MySQL)
  BitOrHex,     // b'01', x'1F'
  Escape,       // e'\n' (PostgreSQL)
  Quote,        // '\''
  DoubleQuote,  // '"': a string in MySQL, a name with ansi_quotes
  National,     // n'abc' (MySQL)
  Underscore,   // _utf8'abc' (MySQL)
  Dollar,       // $$text$$ (PostgreSQL)
  Backtick,     // `name` (MySQL)
  Bracket,      // [name] (SQL Server)
  // Bytes the main loop takes itself, before the rules above.
  Word,   // a letter that starts no literal of its own
  Comma,  // ','
  Dot,    // '.': a dot unless a digit follows
};

// Marker texts the rules match or write, besides the comment delimiters
// of digest_internal.h; their lengths are the offsets used around them.
constexpr std::string_view kLineCommentOpen = "--";
// The version of a versioned comment: "/*!40101".
constexpr int64_t kVersionDigits = 5;
// The keyword that starts a sub-query after '(' and the one before a LIKE's
// escape character.
constexpr std::string_view kSelectWord = "select";
constexpr std::string_view kEscapeWord = "escape";

constexpr std::array<Lead, 256> makeLeads() {
  std::array<Lead, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (hasClass(static_cast<unsigned char>(c), kWhitespace))
      t[c] = Lead::Space;
  }
  t['/'] = Lead::Slash;
  t['*'] = Lead::Star;
  t['-'] = Lead::Dash;
  t['#'] = Lead::Hash;
  for (unsigned char c : {'b', 'B', 'x', 'X'}) t[c] = Lead::BitOrHex;
  t['e'] = t['E'] = Lead::Escape;
  t['\''] = Lead::Quote;
  t['"'] = Lead::DoubleQuote;
  t['n'] = t['N'] = Lead::National;
  t['_'] = Lead::Underscore;
  t['$'] = Lead::Dollar;
  t['`'] = Lead::Backtick;
  t['['] = Lead::Bracket;
  for (std::size_t c = 0; c < 256; ++c) {
    if (t[c] == Lead::Other && hasClass(static_cast<unsigned char>(c), kLetter))
      t[c] = Lead::Word;
  }
  t[','] = Lead::Comma;
  t['.'] = Lead::Dot;
  return t;
}

constexpr std::array<Lead, 256> kLeads = makeLeads();
static_assert(kLeads[0x00] == Lead::Space && kLeads[0xA0] == Lead::Space &&
              kLeads[0xFF] == Lead::Other && kLeads['a'] == Lead::Word &&
              kLeads['b'] == Lead::BitOrHex && kLeads['9'] == Lead::Other);

// The bytes of a word that are copied one for one, as written (letters
// lowered); 0 for every other byte.
constexpr std::array<char, 256> makePlainWordBytes() {
  std::array<char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<size_t>(c)] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c)
    t[static_cast<size_t>(c)] = static_cast<char>(c + 32);
  t['_'] = '_';
  t['$'] = '$';
  return t;
}

constexpr std::array<char, 256> kPlainWordBytes = makePlainWordBytes();
static_assert(kPlainWordBytes['Q'] == 'q' && kPlainWordBytes['9'] == '\0');

// The same without '_', after which a hex run needs a look-ahead.
constexpr std::array<char, 256> makePlainNonUnderscoreBytes() {
  std::array<char, 256> t = makePlainWordBytes();
  t['_'] = '\0';
  return t;
}

constexpr std::array<char, 256> kPlainNonUnderscoreBytes =
    makePlainNonUnderscoreBytes();

// What the word loop does at each byte: copy it (letters lowered), copy
// '_' (after which a hex run may start a number), start a number, look
// ahead first (a hex letter after '_'), or end the word.
enum class WordStep : uint8_t { End, Plain, HexLetter, Underscore, Digit };

constexpr std::array<WordStep, 256> makeWordSteps() {
  std::array<WordStep, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    if (kPlainNonUnderscoreBytes[c] != '\0') t[c] = WordStep::Plain;
  }
  for (size_t c = 'a'; c <= 'f'; ++c) t[c] = WordStep::HexLetter;
  for (size_t c = 'A'; c <= 'F'; ++c) t[c] = WordStep::HexLetter;
  for (size_t c = '0'; c <= '9'; ++c) t[c] = WordStep::Digit;
  t['_'] = WordStep::Underscore;
  return t;
}

constexpr std::array<WordStep, 256> kWordSteps = makeWordSteps();
static_assert(kWordSteps['$'] == WordStep::Plain &&
              kWordSteps['g'] == WordStep::Plain &&
              kWordSteps['F'] == WordStep::HexLetter &&
              kWordSteps[' '] == WordStep::End &&
              kWordSteps[0xC3] == WordStep::End);

// The switches of a run from its flags and the installed settings.
void makeSwitches(RunSwitches& sw, uint32_t givenFlags, uint32_t f, bool over) {
  const auto& settings = engineSettings();
  sw.generation = gSettingsGeneration;
  sw.givenFlags = givenFlags;
  sw.flags = f;
  sw.overLimit = over;
  Switches& o = sw.set;
  o.selectForced = (f & kStripSelectColumns) != 0 ||
                   (over && (f & kStripSelectColumnsOnTruncate) != 0);
  o.selectByExpr = !o.selectForced && settings.selectColumnsRegexp != nullptr;
  o.updateForced = (f & kStripUpdateColumns) != 0 ||
                   (over && (f & kStripUpdateColumnsOnTruncate) != 0);
  o.updateByExpr = !o.updateForced && settings.updateColumnsRegexp != nullptr;
  o.insertForced = (f & kStripInsertColumns) != 0;
  o.insertByExpr = !o.insertForced && settings.insertColumnsRegexp != nullptr;
  o.tablesForced = (f & kStripSelectTablesAlways) != 0 ||
                   (over && (f & kStripSelectTablesOnTruncate) != 0);
  o.tablesByExpr = !o.tablesForced && settings.tablesRegexp != nullptr;
  o.whereForced = (f & kCollapseWhereAlways) != 0 ||
                  (over && (f & kCollapseWhereOnTruncate) != 0);
  o.whereByExpr = !o.whereForced && settings.whereClauseRegexp != nullptr;
  o.caseStrip = (f & kStripCaseAlways) != 0 && !o.selectForced &&
                !o.selectByExpr && !o.updateForced && !o.updateByExpr &&
                !o.insertForced && !o.insertByExpr && !o.tablesForced &&
                !o.tablesByExpr && !o.whereForced && !o.whereByExpr;
  o.anyTrackerAtStart = anyTracker(o);
  const bool mysql = (givenFlags & kMysql) != 0;
  const bool ansiQuotes = (givenFlags & kAnsiQuotes) != 0;
  o.joinQuote = mysql && !ansiQuotes ? '"' : '\0';
}

// A tag list handed back by RecycleTags, filled by the next pass.
thread_local TagList tlsSpareTags;

// Storage reused between queries on one thread. Storage that a pathological
// query grew large is given back afterwards.
thread_local PassStorage tlsStorage;

struct StorageTrim {
  PassStorage& storage;
  ~StorageTrim() {
    constexpr size_t kKeepRuns = 256;
    constexpr size_t kKeepPositions = size_t{1} << 16;
    constexpr size_t kKeepFrameBytes = size_t{1} << 20;
    if (storage.waiting.capacity() > kKeepFrameBytes) storage.waiting.release();
    if (storage.tails.capacity() > kKeepRuns) {
      std::vector<StatementTail>().swap(storage.tails);
    }
    if (storage.groupStarts.capacity() > kKeepPositions) {
      std::vector<int64_t>().swap(storage.groupStarts);
    }
    if (storage.groupEnds.capacity() > kKeepPositions) {
      std::vector<int64_t>().swap(storage.groupEnds);
    }
    if (storage.triggerText.capacity() > kKeepPositions) {
      std::string().swap(storage.triggerText);
    }
  }
};

}  // namespace

}  // namespace bc::digest::detail

namespace bc::digest {

void RecycleTags(TagList&& tags) {
  // A huge list from a pathological query is not worth keeping.
  constexpr size_t kKeepTags = 1024;
  if (tags.capacity() > detail::tlsSpareTags.capacity() &&
      tags.capacity() <= kKeepTags) {
    detail::tlsSpareTags.swap(tags);
  }
}

}  // namespace bc::digest

namespace bc::digest::detail {

void throwPassFault(std::string_view what, int64_t a, int64_t b) {
  throw Fault("digest pass: " + std::string(what) + " (" + std::to_string(a) +
              ", " + std::to_string(b) + ")");
}

PassResult digestPass(std::span<char> query, SqlDigestFlags flags, bool nested,
                      char separator, char valueEnd, std::string& comments) {
  PassResult result;
  result.tags.swap(tlsSpareTags);
  result.tags.clear();
  StorageTrim trim{tlsStorage};
  PassEngine engine(query, separator, valueEnd, comments, result.tags,
                    tlsStorage);
  const RunResult run = engine.Execute(flags.bits, nested, &result.verb);
  if (run.digestLength > 0) {
    result.digest = std::string_view(query.data() + run.digestStart,
                                     toSize(run.digestLength));
  }
  result.consumed = run.consumed;
  result.closedByParen = run.closedByParen;
  result.stop = run.stop;
  result.truncated = run.truncated;
  return result;
}

void digestInto(std::span<char> query, SqlDigestFlags flags, char separator,
                char valueEnd, bool wantVerb, DigestResult& result) {
  result.tags.swap(tlsSpareTags);
  result.tags.clear();
  StorageTrim trim{tlsStorage};
  PassEngine engine(query, separator, valueEnd, result.comments, result.tags,
                    tlsStorage);
  const RunResult run =
      engine.Execute(flags.bits, false, wantVerb ? &result.verb : nullptr);
  if (run.digestLength > 0) {
    result.digest = std::string_view(query.data() + run.digestStart,
                                     toSize(run.digestLength));
  }
  result.truncated = run.truncated;
}

PassEngine::PassEngine(std::span<char> buffer, char separator, char valueEnd,
                       std::string& comments, TagList& tags,
                       PassStorage& storage)
    : buffer_(buffer),
      separator_(separator),
      valueEnd_(valueEnd),
      comments_(comments),
      tags_(tags),
      storage_(storage) {}

// --- Driver. ----------------------------------------------------------------
//
// The driver turns what would be recursion (a rule that meets "(select"
// calls the pass on the sub-query and splices in its digest) into a loop
// over an explicit stack of runs, slot 0 at the bottom. Only the run on top
// is a whole PassState (PassStorage::run); the runs below it wait as compact
// frames (FrameStack), saved when they suspend and restored, byte for byte,
// when the run above them finishes. The life of a run:
//
//  1. startRun fills the active record and sets up its window and switches.
//  2. runLoop reads tokens until a rule returns a Flow other than Next.
//  3. Flow::Suspend: the rule set `pending` and `callStart` to say what it
//     waits for. "(select", "in (select" and the rest dropped by
//     truncate_multi_stmt push a nested run into the next slot
//     (pushNested); the waiting run is saved as a frame, untouched, until
//     that run's result comes back. A ';' instead hands over (handOver):
//     the statement is done, only its epilogue is left, so that is saved as
//     a StatementTail and the same slot starts the run of the rest.
//  4. Flow::EndLoop or ReturnNow: finishRun runs the epilogue and yields a
//     RunResult. The tails waiting in that slot then finish, newest first,
//     each over its own output followed by the digest of the statements
//     after it (finishTail). The final result goes to the run below, whose
//     resume() splices it in and lets it read on from step 2.
//
// `pending` over that life: None while the run reads. A rule that suspends
// sets it; in a run below the top it is always SubQuery, InSubQuery or
// TruncatedRest, because Statement never stays on the stack: handOver
// restarts the slot at once, and startRun clears the record. resume()
// clears it before calling the rule's continuation, which may suspend
// again.
//
// Invariants a reader can lean on (checkStack tests them in development
// builds):
//  - Every run below the top waits for the run above it, and that run's
//    window starts at or after the waiting run's callStart, which is at or
//    after its write position: a nested run writes only bytes its caller has
//    read and not yet written, so the caller's output stays as it left it
//    until resume copies the nested digest down behind it.
//  - The tails are in slot order, none above the top; the tails of a slot
//    are the earlier statements of the chain now running in that slot, and
//    the newest is the one right before it. Their outputs and the running
//    statement's lie one after another in the buffer, because onSemicolon
//    moved the rest of the window down behind each statement's output.
//  - Each run owns the part of the group stacks above groupStartsBegin and
//    groupEndsBegin; it gives that part back when it finishes or hands over.
//  - `result` in Execute always belongs to the run in slot `top` that just
//    finished; startRun answers with false (and fills `immediate`) for a run
//    with nothing to read, which then counts as finished at once.

// Runs the whole pass: one loop over the stack until slot 0 has its final
// result. Only this loop moves between slots; the rules see one run at a
// time. A null `verb` means the caller does not want one.
RunResult PassEngine::Execute(uint32_t flags, bool nested, std::string* verb) {
  rootVerb_ = verb;
  triggerSearch_ = TriggerSearch::Pending;
  storage_.tails.clear();
  storage_.groupStarts.clear();
  storage_.groupEnds.clear();
  storage_.waiting.clear();
  storage_.carryWaitingCount = 0;
  // Deep records push a group start per level. Room reserved up front is
  // only address space until it is written, and it spares the copies of
  // growing by doubling, each of which writes fresh pages.
  constexpr size_t kReservedPositions = size_t{1} << 15;
  if (storage_.groupStarts.capacity() < kReservedPositions) {
    storage_.groupStarts.reserve(kReservedPositions);
  }
  PassState& run = storage_.run;
  auto& tails = storage_.tails;

  RunResult result;
  size_t top = 0;  // slot of the active run
  bool finished =
      !startRun(0, static_cast<int64_t>(buffer_.size()), flags, nested, result);
  for (;;) {
    Flow flow = Flow::Next;
    if (finished) {
      // `result` belongs to the run in slot `top`; the runs that handed
      // their rest to it finish first, innermost first.
      while (!tails.empty() && tails.back().slot == top) {
        const bool isRoot = top == 0 && tails.size() == 1;
        result = finishTail(tails.back(), result, isRoot);
        tails.pop_back();
      }
      if (top == 0) return result;
      --top;
      storage_.waiting.pop(run);
      takeCarryBack(run);
      flow = resume(run, result);
      if (run.groupClosed) applyRepeatRule(run);
      finished = false;
    }
    if constexpr (kDevChecks) checkStack(top);
    if (flow == Flow::Next) flow = runLoop(run);
    if (flow == Flow::Suspend) {
      if (run.pending == Pending::Statement) {
        finished = !handOver(top, result);
      } else {
        ++top;
        finished = !pushNested(result);
      }
      continue;
    }
    result = finishRun(top, flow);
    finished = true;
  }
}

// Sets up the active run over buffer [base, base + length): a fresh
// record (its lists' storage kept, so reuse allocates nothing), the
// window and length limit counted from the run's own start, the trigger
// flags, and the switches derived from them, worked out once here because
// the rules test them on every word. Returns false, with the result in
// `immediate`, when there is nothing to read.
bool PassEngine::startRun(int64_t base, int64_t length, uint32_t flags,
                          bool nested, RunResult& immediate) {
  if (base < 0 || length < 0 ||
      base > static_cast<int64_t>(buffer_.size()) - length) {
    throwPassFault("run outside the buffer", base, length);
  }
  PassState& s = storage_.run;
  // A fresh record, keeping the lists' storage.
  std::vector<std::string_view> tables = std::move(s.tables);
  std::vector<int64_t> regionAtoms = std::move(s.regionAtoms);
  tables.clear();
  regionAtoms.clear();
  s = PassState{};
  s.tables = std::move(tables);
  s.regionAtoms = std::move(regionAtoms);
  s.base = base;
  s.nested = nested;
  s.givenFlags = flags;
  s.groupStartsBegin = storage_.groupStarts.size();
  s.groupEndsBegin = storage_.groupEnds.size();

  // The length limit: tokens start only before scanEnd, but a name that
  // starts before it may be finished from the look-ahead (kLookAhead).
  const int64_t limit = std::max<int64_t>(MaxDigestLength, 0);
  if (limit >= length || (flags & kIgnoreMaxLength) != 0) {
    s.scanEnd = s.windowEnd = length;
  } else {
    s.scanEnd = limit;
    s.windowEnd = std::min(length, limit + kLookAhead);
  }
  s.overLimit = s.scanEnd < s.windowEnd;
  s.truncated = s.overLimit;
  if (s.scanEnd == 0) {
    digestAtoms_.start = kUnset;
    forgetCarryNote();
    immediate = RunResult{base, 0, 0, false, false, false};
    return false;
  }

  const auto& settings = engineSettings();
  if (!settings.digestFlagTriggers.empty()) {
    // Adding the trigger flags again changes nothing, so a run that already
    // has them skips the search.
    const uint32_t triggerFlags = settings.triggerFlags.bits;
    if ((s.givenFlags & triggerFlags) != triggerFlags && triggerInWindow(s)) {
      s.flags |= triggerFlags;
    }
  }
  s.flags |= s.givenFlags;

  RunSwitches& sw = storage_.switches;
  if (sw.generation != gSettingsGeneration || sw.flags != s.flags ||
      sw.givenFlags != s.givenFlags || sw.overLimit != s.overLimit) {
    makeSwitches(sw, s.givenFlags, s.flags, s.overLimit);
  }
  static_cast<Switches&>(s) = sw.set;
  s.readPos = skipWhitespace(from(s, 0));
  s.writePos = 0;
  return true;
}

// Whether a digest-flag trigger occurs in the window, its white space folded
// and its ASCII letters lowered. The search reads a normalised copy: the
// window itself stays as written, or the rest of the pass would digest
// altered text ("select a -- note\nfrom t" would lose its second line to
// the comment, and case-sensitive protect expressions would stop matching).
//
// The first run of a record answers for every later one, so the window is
// normalised and searched once per record: every run starts with the flags
// of the run that started it, and its window is a tail of the first run's,
// whose normalised text is a tail of the first run's normalised text. A
// trigger in a later run's window is thus in the first one's, which then
// has the trigger flags and hands them on; with none in the first window,
// there is none in any later one.
bool PassEngine::triggerInWindow(const PassState& s) {
  if (triggerSearch_ == TriggerSearch::Pending) {
    std::string& text = storage_.triggerText;
    text.assign(data(s), toSize(s.windowEnd));
    const std::span<char> normalized = normalizeTriggerText(text);
    const std::string_view window(normalized.data(), normalized.size());
    triggerSearch_ = TriggerSearch::Absent;
    for (const auto& trigger : engineSettings().digestFlagTriggers) {
      countSearched(window.size());
      if (window.find(trigger) != std::string_view::npos) {
        triggerSearch_ = TriggerSearch::Found;
        break;
      }
    }
  }
  return triggerSearch_ == TriggerSearch::Found;
}

// --- Waiting runs. ---------------------------------------------------------

namespace {

// A fresh run's fields: what the first frame is written against.
const RunFields& freshFields() {
  static const RunFields fresh{};
  return fresh;
}

uint64_t zigzag(uint64_t delta) {
  return (delta << 1) ^
         static_cast<uint64_t>(static_cast<int64_t>(delta) >> 63);
}

uint64_t unzigzag(uint64_t z) { return (z >> 1) ^ (~(z & 1) + 1); }

}  // namespace

void FrameStack::clear() {
  size_ = 0;
  count_ = 0;
  tables_.clear();
  std::memcpy(top_, &freshFields(), sizeof(top_));
}

void FrameStack::release() {
  clear();
  std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = 0;
  std::vector<std::vector<std::string_view>>().swap(tables_);
}

void FrameStack::grow(size_t more) {
  if (more <= capacity_ - size_) return;
  // A first block large enough for thousands of frames: pages not written
  // are only address space, and growing would copy.
  const size_t wanted =
      std::max({capacity_ * 2, size_ + more, size_t{256} << 10});
  void* grown = std::realloc(bytes_, wanted);
  if (grown == nullptr) throw std::bad_alloc();
  bytes_ = static_cast<uint8_t*>(grown);
  capacity_ = wanted;
}

void FrameStack::put(uint64_t value) {
  while (value >= 0x80) {
    bytes_[size_++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  bytes_[size_++] = static_cast<uint8_t>(value);
}

uint64_t FrameStack::get(const uint8_t*& p) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *p++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// Frame layout: the mask of the words that differ from the frame below (the
// first one: from a fresh run), their differences, the region atoms, whether
// the tables were moved aside, and last the frame's length, written so that
// it reads backwards from the frame's end.
void FrameStack::push(PassState& s) {
  constexpr size_t kNumber = 10;  // the longest variable-length number
  const size_t atoms = s.regionAtoms.size();
  grow(kNumber * (kWords + 3 + atoms) + 1);
  const size_t start = size_;
  const auto* fields =
      reinterpret_cast<const unsigned char*>(static_cast<const RunFields*>(&s));
  uint64_t mask = 0;
  uint64_t deltas[kWords];
  size_t changed = 0;
  for (size_t i = 0; i < kWords; ++i) {
    uint64_t word = 0;
    std::memcpy(&word, fields + i * sizeof(word), sizeof(word));
    if (word != top_[i]) {
      mask |= uint64_t{1} << i;
      deltas[changed++] = zigzag(word - top_[i]);
      top_[i] = word;
    }
  }
  put(mask);
  for (size_t i = 0; i < changed; ++i) put(deltas[i]);
  put(atoms);
  for (const int64_t at : s.regionAtoms) put(zigzag(static_cast<uint64_t>(at)));
  const bool hasTables = !s.tables.empty();
  bytes_[size_++] = hasTables ? 1 : 0;
  if (hasTables) tables_.push_back(std::move(s.tables));
  // The length, its lowest seven bits last; a set top bit says more bits
  // come before.
  uint64_t length = size_ - start;
  uint8_t backwards[kNumber];
  size_t n = 0;
  do {
    const uint8_t more = n > 0 ? 0x80 : 0;
    backwards[n++] = static_cast<uint8_t>((length & 0x7F) | more);
    length >>= 7;
  } while (length != 0);
  while (n > 0) bytes_[size_++] = backwards[--n];
  ++count_;
}

void FrameStack::pop(PassState& s) {
  if (count_ == 0) throwPassFault("no waiting run", 0, 0);
  size_t end = size_;
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = bytes_[--end];
    length |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  if (length > end) {
    throwPassFault("waiting run frame", static_cast<int64_t>(length),
                   static_cast<int64_t>(end));
  }
  const size_t start = end - length;
  const uint8_t* p = bytes_ + start;
  std::memcpy(static_cast<RunFields*>(&s), top_, sizeof(top_));
  // The frame below: the differences taken back.
  const uint64_t mask = get(p);
  for (uint64_t rest = mask; rest != 0; rest &= rest - 1) {
    top_[std::countr_zero(rest)] -= unzigzag(get(p));
  }
  const auto atoms = static_cast<size_t>(get(p));
  s.regionAtoms.resize(atoms);
  for (size_t i = 0; i < atoms; ++i) {
    s.regionAtoms[i] = static_cast<int64_t>(unzigzag(get(p)));
  }
  if (*p != 0) {
    s.tables = std::move(tables_.back());
    tables_.pop_back();
  } else {
    s.tables.clear();
  }
  size_ = start;
  --count_;
}

void FrameStack::peek(RunFields& out) const {
  if (count_ == 0) throwPassFault("no waiting run", 0, 0);
  std::memcpy(&out, top_, sizeof(top_));
}

// Saves the active run, which waits, and starts the run it waits for at its
// callStart.
// The nested run gets the rest of its caller's window, not just up to the
// caller's scan end: it has its own length limit, counted from its own
// start, and tells its caller how far it read (RunResult::consumed). It
// inherits the effective flags, trigger flags included. The rest dropped
// by truncate_multi_stmt runs as a statement of its own (not nested, so a
// ')' does not end it); its caller only asks whether it leaves a digest.
bool PassEngine::pushNested(RunResult& immediate) {
  PassState& caller = storage_.run;
  const int64_t base = caller.base + caller.callStart;
  const int64_t length = caller.windowEnd - caller.callStart;
  const uint32_t flags = caller.flags;
  const bool nested = caller.pending != Pending::TruncatedRest;
  setCarryAside(caller);
  storage_.waiting.push(caller);
  return startRun(base, length, flags, nested, immediate);
}

// After ';': the active run, in `slot`, has finished its statement but cannot
// run its epilogue yet: the trim, the stop-word cut and the table expression
// look at the output of every statement after it too, and those are not
// digested yet. So it keeps only what the epilogue needs in a
// StatementTail (not the whole PassState: a chain of thousands of
// statements must stay cheap) and the slot is reused for the rest, whose
// output continues right behind this one's. The rest runs as a statement
// of its own, not nested, even after a ';' inside a sub-query; the tail
// keeps this run's nesting for its epilogue.
bool PassEngine::handOver(size_t slot, RunResult& immediate) {
  PassState& s = storage_.run;
  auto& tails = storage_.tails;
  const auto mayCollapse = [](int64_t start, bool forced, bool byExpr) {
    return start >= 1 && (forced || byExpr);
  };
  const bool collapses =
      mayCollapse(s.tablesStart, s.tablesForced, s.tablesByExpr);
  // A run whose epilogue is only the trim folds into the tail below it when
  // no stop-words are installed: trimming its output and then the whole
  // output is the same as trimming the whole output once. So a long chain
  // of statements keeps one tail, not one per ';'.
  if (!collapses && engineSettings().stopwords.empty() && !tails.empty() &&
      tails.back().slot == slot &&
      !mayCollapse(tails.back().tablesStart, tails.back().tablesForced,
                   tails.back().tablesByExpr)) {
    tails.back().truncated = tails.back().truncated || s.truncated;
  } else {
    StatementTail tail;
    tail.slot = slot;
    tail.base = s.base;
    tail.readPos = s.windowEnd;
    tail.windowEnd = s.windowEnd;
    tail.nested = s.nested;
    tail.truncated = s.truncated;
    if (collapses) {
      tail.tablesForced = s.tablesForced;
      tail.tablesByExpr = s.tablesByExpr;
      tail.tablesStart = s.tablesStart;
      tail.tablesEnd = s.tablesEnd;
      tail.tables = std::move(s.tables);
    }
    tails.push_back(std::move(tail));
  }
  storage_.groupStarts.resize(s.groupStartsBegin);
  storage_.groupEnds.resize(s.groupEndsBegin);
  const int64_t base = s.base + s.readPos;
  const int64_t length = s.windowEnd - s.readPos;
  return startRun(base, length, s.flags, false, immediate);
}

// Ends the active run, in `slot`: its epilogue (or none after the INSERT column
// cut) and the release of its part of the group stacks. The run is the
// root, whose verb is the record's, when it is in slot 0 and no earlier
// statement of slot 0 waits as a tail; otherwise the first tail of slot 0
// is the root. This epilogue is no tail's, and the atoms the previous
// epilogue noted belong to another digest: both memos are dropped so that
// it cannot trust them.
RunResult PassEngine::finishRun(size_t slot, Flow flow) {
  PassState& s = storage_.run;
  tailChildStart_ = kUnset;
  digestAtoms_.start = kUnset;
  forgetCarryNote();
  const auto& tails = storage_.tails;
  const bool isRoot = slot == 0 && (tails.empty() || tails.front().slot != 0);
  RunResult result;
  if (flow == Flow::ReturnNow) {
    // The INSERT column cut ends the run as it stands: no trim, no
    // statement end, no stop-words; callers stop reading too.
    result = RunResult{s.base, s.writePos, s.scanEnd - 1, false, true, false};
    if (isRoot && rootVerb_ != nullptr) *rootVerb_ = GetVerb(output(s));
  } else {
    result = epilogue(s, isRoot);
  }
  storage_.groupStarts.resize(s.groupStartsBegin);
  storage_.groupEnds.resize(s.groupEndsBegin);
  return result;
}

// The deferred epilogue of a statement that handed over at ';'. `child`
// is the result of everything after it, whose digest its run wrote right
// where this statement's output ended, so the output to finish is the
// statement's own part followed by that digest. The epilogue runs in a
// scratch record rebuilt from the tail, with everything read. What the
// child's epilogue learned about its digest (stop-words, atoms) is handed
// on so that a chain of statements searches each byte once.
RunResult PassEngine::finishTail(StatementTail& tail, const RunResult& child,
                                 bool isRoot) {
  PassState& s = storage_.tailState;
  s = PassState{};
  s.base = tail.base;
  s.windowEnd = tail.windowEnd;
  s.readPos = tail.readPos;
  s.scanEnd = tail.readPos;
  // The nested run wrote its digest where this run's output ended.
  const int64_t end = child.digestStart + child.digestLength;
  if (child.digestStart < tail.base || end - tail.base > tail.windowEnd) {
    throwPassFault("statement digest outside its run", child.digestStart,
                   child.digestLength);
  }
  s.writePos = end - tail.base;
  s.nested = tail.nested;
  s.truncated = tail.truncated || child.truncated;
  s.tablesForced = tail.tablesForced;
  s.tablesByExpr = tail.tablesByExpr;
  s.tablesStart = tail.tablesStart;
  s.tablesEnd = tail.tablesEnd;
  s.tables = std::move(tail.tables);
  // The epilogue may use what the statement's own stop-word search found,
  // as long as its digest still lies where that search saw it.
  tailChildStart_ = child.digestStart;
  adoptDigestAtoms(s, child, child.digestStart - tail.base, child.digestLength);
  return epilogue(s, isRoot);
}

// Gives a waiting run the result of the run it waited for and continues
// the rule that suspended it. Statement never gets here: tails are
// finished by finishTail, not resumed.
Flow PassEngine::resume(PassState& s, const RunResult& child) {
  const Pending pending = s.pending;
  s.pending = Pending::None;
  switch (pending) {
    case Pending::SubQuery:
      return resumeSubQuery(s, child);
    case Pending::InSubQuery:
      return resumeInSubQuery(s, child);
    case Pending::TruncatedRest:
      return resumeTruncatedRest(s, child);
    case Pending::Statement:
    case Pending::None:
      break;
  }
  throwPassFault("resumed a run that waits for nothing", s.readPos,
                 static_cast<int64_t>(pending));
}

Flow PassEngine::runLoop(PassState& s) {
  while (s.readPos < s.scanEnd) {
    const int64_t before = s.readPos;
    const int64_t scanEnd = s.scanEnd;
    // White space, words without a rule of their own, commas and the dots
    // of qualified names are most tokens; they go straight to their rules,
    // without the general dispatch. A '.' before anything but a digit
    // starts no number, so it is a dot.
    const unsigned char c = at(s, before);
    Flow flow = Flow::Next;
    switch (kLeads[c]) {
      case Lead::Space:
        onWhitespace(s);
        // Most words follow white space: taken here, the word skips one
        // round of the loop, whose end-of-token checks white space never
        // needs (it always advances and closes no group).
        if (s.readPos >= s.scanEnd || kLeads[at(s, s.readPos)] != Lead::Word) {
          break;
        }
        if constexpr (kDevChecks) checkRun(s, Flow::Next);
        [[fallthrough]];
      case Lead::Word:
        // Words and white space alternate through most text, so they go on
        // from one to the other here, with direct branches, instead of
        // through the jump of the switch, which mispredicts often. A word
        // that suspends, ends the run or closes a group leaves the round to
        // the loop's end-of-token steps.
        for (;;) {
          flow = onWord(s);
          if (flow != Flow::Next || s.groupClosed || s.readPos >= s.scanEnd ||
              kLeads[at(s, s.readPos)] != Lead::Space) {
            break;
          }
          if constexpr (kDevChecks) checkRun(s, flow);
          onWhitespace(s);
          if (s.readPos >= s.scanEnd ||
              kLeads[at(s, s.readPos)] != Lead::Word) {
            break;
          }
          if constexpr (kDevChecks) checkRun(s, flow);
        }
        break;
      case Lead::Comma:
        advance(s, 1);
        emitByte(s, ',');
        break;
      case Lead::Dot:
        if (!s.inVersionedComment && !isClass(peek(s, before + 1), kDigit)) {
          onDot(s);
          break;
        }
        flow = step(s);
        break;
      case Lead::Other:
        // Numbers, operators, ';': no lead rule applies, as in step.
        flow = onRest(s, c);
        break;
      default:
        flow = step(s);
        break;
    }
    if (s.groupClosed) applyRepeatRule(s);
    if constexpr (kDevChecks) checkRun(s, flow);
    if (flow != Flow::Next) return flow;
    // Kept in release builds: one compare per token turns a rule that fails
    // to advance into a fault for that record instead of a hung process.
    if (s.readPos <= before && s.readPos < s.scanEnd && s.scanEnd == scanEnd) {
      throwPassFault("no progress", before, s.scanEnd);
    }
  }
  return Flow::EndLoop;
}

RunResult PassEngine::epilogue(PassState& s, bool isRoot) {
  if constexpr (kDevChecks) checkRun(s, Flow::EndLoop);
  collapseTables(s);
  finishStatement(s, s.scanEnd);
  if constexpr (kDevChecks) checkRun(s, Flow::EndLoop);
  while (s.writePos > 0) {
    const int last = lastOutput(s);
    if (last != ' ' && last != ';') break;
    rewindWriteTo(s, s.writePos - 1);
  }
  RunResult result{s.base,          s.writePos, s.readPos - 1,
                   s.closedByParen, s.stop,     s.truncated};
  if (s.nested) {
    noteDigestAtoms(s, result.digestLength, !isRoot);
    return result;
  }

  result.closedByParen = false;
  const std::string_view out = output(s);
  if (isRoot && rootVerb_ != nullptr) *rootVerb_ = GetVerb(out);
  result.digestLength = stopWordCut(s, out);
  noteDigestAtoms(s, result.digestLength, !isRoot);
  return result;
}

// Stop-words cut the digest after their first occurrence. The output of a
// statement's run ends with the digest of the statements after it, which
// that digest's own epilogue searched already: only the run's own part and
// the seam need a search, the rest is in stopMemo_.
int64_t PassEngine::stopWordCut(const PassState& s, std::string_view out) {
  const auto& words = engineSettings().stopwords;
  StopWordMemo& memo = stopMemo_;
  if (words.empty()) {
    tailChildStart_ = kUnset;
    memo.start = kUnset;
    return s.writePos;
  }
  // The part of `out` that is the digest the memo describes, if any.
  int64_t childAt = kUnset;
  if (tailChildStart_ != kUnset && tailChildStart_ == memo.start &&
      memo.firstAt.size() == words.size()) {
    childAt = memo.start - s.base;
    const int64_t childLength = s.writePos - childAt;
    if (childAt < 0 || childLength < 0 || childLength > memo.length) {
      childAt = kUnset;
    }
  }
  tailChildStart_ = kUnset;
  // Where each word first occurs in `out`: found by the search below, or
  // read from the memo, which keeps only the digest's first bytes.
  std::vector<int64_t>& firstAt = stopScratch_;
  firstAt.assign(words.size(), kUnset);
  int64_t cut = s.writePos;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    std::string_view searched = out;
    if (childAt != kUnset) {
      // Occurrences that start at or before the digest's first byte.
      searched =
          out.substr(0, std::min(out.size(), toSize(childAt) + word.size()));
    }
    countSearched(searched.size());
    const size_t found = searched.find(word);
    int64_t at = kUnset;
    if (found != std::string_view::npos) {
      at = static_cast<int64_t>(found);
    } else if (childAt != kUnset && memo.firstAt[i] != kUnset &&
               childAt + memo.firstAt[i] + lengthOf(word) <= s.writePos) {
      at = childAt + memo.firstAt[i];
    }
    firstAt[i] = at;
    if (at != kUnset && at < cut) cut = at + lengthOf(word);
  }
  memo.start = s.base;
  memo.length = cut;
  memo.firstAt.swap(firstAt);
  return cut;
}

// --- Development checks. ---------------------------------------------------

// The invariants of one run between tokens: its window lies inside the
// buffer, its positions inside its window, writing has not overtaken
// reading while the run goes on, and its part of the group stacks exists.
void PassEngine::checkRun(const PassState& s, Flow flow) const {
  const auto fail = [](std::string_view what, int64_t a, int64_t b) {
    throwPassFault("development check: " + std::string(what), a, b);
  };
  const auto size = static_cast<int64_t>(buffer_.size());
  if (s.base < 0 || s.windowEnd < 0 || s.base > size - s.windowEnd) {
    fail("window outside the buffer", s.base, s.windowEnd);
  }
  if (s.scanEnd < 0 || s.scanEnd > s.windowEnd)
    fail("scan end", s.scanEnd, s.windowEnd);
  if (s.readPos < 0 || s.readPos > s.windowEnd)
    fail("read position", s.readPos, s.windowEnd);
  if (s.writePos < 0 || s.writePos > s.windowEnd) {
    fail("write position", s.writePos, s.windowEnd);
  }
  // Only markers written where reading stops for good may pass the read
  // position, and the run ends right after them.
  if (flow == Flow::Next && s.writePos > s.readPos) {
    fail("write passes read", s.writePos, s.readPos);
  }
  for (const int64_t pos :
       {s.selectStart, s.selectEnd, s.updateStart, s.updateEnd, s.insertPos,
        s.tablesStart, s.tablesEnd, s.whereStart, s.whereEnd, s.caseStart,
        s.callStart}) {
    if (pos < kUnset || pos > s.windowEnd)
      fail("clause position", pos, s.windowEnd);
  }
  if (!s.tables.empty() && s.tables.back() != kSubQueryTable) {
    const auto table = s.tables.back();
    if (table.data() < buffer_.data() ||
        table.data() + table.size() > buffer_.data() + buffer_.size()) {
      fail("table name outside the buffer", static_cast<int64_t>(table.size()),
           size);
    }
  }
  // The scratch run of a statement tail owns no part of the group stacks.
  if (&s == &storage_.tailState) return;
  // Only the newest entries: a check of every entry after every token
  // would make long lists quadratic.
  const auto& starts = storage_.groupStarts;
  const auto& ends = storage_.groupEnds;
  if (s.groupStartsBegin > starts.size() || s.groupEndsBegin > ends.size()) {
    fail("group stack below this run", static_cast<int64_t>(s.groupStartsBegin),
         static_cast<int64_t>(starts.size()));
  }
  if (starts.size() > s.groupStartsBegin &&
      (starts.back() < 0 || starts.back() > s.windowEnd)) {
    fail("group start", starts.back(), s.windowEnd);
  }
  if (ends.size() > s.groupEndsBegin &&
      (ends.back() < 0 || ends.back() > s.windowEnd)) {
    fail("group end", ends.back(), s.windowEnd);
  }
}

// The invariants of the run stack at the active run: the run below it
// waits for it, its output ends before the active run's input starts, and
// the active run's window lies inside its caller's; the newest tail belongs
// to a live slot. Runs further down were checked when they were on top.
void PassEngine::checkStack(size_t top) const {
  const FrameStack& waiting = storage_.waiting;
  if (top != waiting.size()) {
    throwPassFault("development check: run stack", static_cast<int64_t>(top),
                   static_cast<int64_t>(waiting.size()));
  }
  if (top > 0) {
    RunFields caller;
    waiting.peek(caller);
    const PassState& callee = storage_.run;
    if (caller.pending == Pending::None || caller.callStart < caller.writePos ||
        callee.base < caller.base + caller.callStart ||
        callee.base + callee.windowEnd > caller.base + caller.windowEnd) {
      throwPassFault("development check: nested run", static_cast<int64_t>(top),
                     caller.callStart);
    }
  }
  if (!storage_.tails.empty() && storage_.tails.back().slot > top) {
    throwPassFault("development check: statement tail",
                   static_cast<int64_t>(storage_.tails.back().slot),
                   static_cast<int64_t>(top));
  }
}

// Replaces output [start, end) with `text` (not longer) and moves the output
// after `end` up behind it.
void PassEngine::replaceRange(PassState& s, int64_t start, int64_t end,
                              std::string_view text) const {
  const auto n = static_cast<int64_t>(text.size());
  if (start < 0 || n > end - start || end > s.windowEnd) {
    throwPassFault("bad replacement", start, end);
  }
  // Known spans after the replaced bytes move down with them, unchanged:
  // "select a, b, c from (select ...)" stripped at every level keeps each
  // level's digest known.
  const RunFields before = s;
  writeAt(s, start, text);
  const int64_t rest = std::max<int64_t>(0, s.writePos - end);
  std::memmove(data(s) + start + n, data(s) + end, toSize(rest));
  s.writePos = start + n + rest;
  const auto moved = [&](int64_t at, int64_t length, int64_t& newAt,
                         int64_t& newLength) {
    if (at != kUnset && at >= end && at + length <= end + rest) {
      newAt = at - (end - start - n);
      newLength = length;
    }
  };
  moved(before.carryStart, before.carryLength, s.carryStart, s.carryLength);
  moved(before.carryOlderStart, before.carryOlderLength, s.carryOlderStart,
        s.carryOlderLength);
}

// --- Main loop. -------------------------------------------------------------

// One token. The first rule that applies wins; rules that do not apply fall
// through to numbers, words and the catch-all.
Flow PassEngine::step(PassState& s) {
  const unsigned char c = at(s, s.readPos);
  const uint32_t given = s.givenFlags;
  const bool mysql = (given & kMysql) != 0;
  const bool pgsql = (given & kPgsql) != 0;
  const bool ansiQuotes = (given & kAnsiQuotes) != 0;
  // Two-byte tokens need both bytes before the scan end.
  const auto pairAhead = [&](char second) {
    return s.readPos + 1 < s.scanEnd && peek(s, s.readPos + 1) == second;
  };
  switch (kLeads[c]) {
    case Lead::Space:
      onWhitespace(s);
      return Flow::Next;
    case Lead::Slash:
      if (pairAhead('*')) {
        onBlockComment(s);
        return Flow::Next;
      }
      break;
    case Lead::Star:
      if (pairAhead('/')) {
        onCommentEnd(s);
        return Flow::Next;
      }
      break;
    case Lead::Dash:
      if (pairAhead('-') && maybeDashComment(s)) return Flow::Next;
      break;
    case Lead::Hash:
      if (mysql) {
        skipLineComment(s, s.readPos + 1);
        return Flow::Next;
      }
      break;
    case Lead::BitOrHex:
      if (pairAhead('\'')) {
        advance(s, 1);
        onString(s, '\'', '\0', false);
        return Flow::Next;
      }
      break;
    case Lead::Escape:
      if (pgsql && pairAhead('\'')) {
        advance(s, 1);
        onString(s, '\'', '\0', false);
        return Flow::Next;
      }
      break;
    case Lead::Quote:
      if (mysql) {
        onString(s, '\'', s.joinQuote, false);
      } else {
        onQuoteOutsideMysql(s);
      }
      return Flow::Next;
    case Lead::DoubleQuote:
      if (mysql && !ansiQuotes) {
        onString(s, '"', '\'', false);
        return Flow::Next;
      }
      if (ansiQuotes) {
        onObjectName(s, true);
        return Flow::Next;
      }
      break;
    case Lead::National:
      if (mysql && pairAhead('\'')) {
        advance(s, 1);
        onString(s, '\'', s.joinQuote, false);
        return Flow::Next;
      }
      break;
    case Lead::Underscore:
      if (mysql && maybeIntroducedString(s)) return Flow::Next;
      break;
    case Lead::Dollar:
      if (pgsql && (s.readPos + 1 == s.scanEnd ||
                    !isClass(peek(s, s.readPos + 1), kDigit))) {
        onDollarQuote(s);
        return Flow::Next;
      }
      break;
    case Lead::Backtick:
      if (mysql) {
        onObjectName(s, true);
        return Flow::Next;
      }
      break;
    case Lead::Bracket:
      if ((given & kMssql) != 0) {
        onObjectName(s, true);
        return Flow::Next;
      }
      break;
    case Lead::Other:
    case Lead::Word:
    case Lead::Comma:
    case Lead::Dot:
      break;
  }
  return onRest(s, c);
}

// Numbers, words, '.', ';' and every other byte.
Flow PassEngine::onRest(PassState& s, unsigned char c) {
  if (hasClass(c, kDigit) || hasClass(c, kSign) || c == '.') {
    const int64_t n = skipNumberLiteral(from(s, s.readPos), output(s));
    if (n > 0) {
      onNumber(s, c, n);
      return Flow::Next;
    }
  }
  if (hasClass(c, kAlnum)) return onWord(s);
  if (c == '.' && !s.inVersionedComment) {
    onDot(s);
    return Flow::Next;
  }
  if (c == ';') return onSemicolon(s);
  return onOtherByte(s, c);
}

// A run of white space becomes one space: "a  \n b" gives "a b".
inline void PassEngine::onWhitespace(PassState& s) {
  const char* const p = data(s);
  int64_t r = s.readPos;
  while (r < s.windowEnd && hasClass(p[r], kWhitespace)) ++r;
  s.readPos = r;
  emitSpace(s);
}

// A block comment goes, its tags kept; a MySQL versioned comment keeps its
// delimiters: "/*!40101 SET NAMES utf8 */" gives "/*!? set names utf? */".
void PassEngine::onBlockComment(PassState& s) {
  // The comment's tags may be rewritten in place, past the read position.
  forgetInputAtoms();
  if (s.readPos + lengthOf(kBlockCommentOpen) == s.scanEnd) {
    s.readPos = s.scanEnd;
    return;
  }
  if ((s.givenFlags & kMysql) != 0 && isVersionedCommentStart(s)) {
    advance(s, lengthOf(kVersionedCommentOpen));
    emit(s, kVersionedCommentOpen);
    s.inVersionedComment = true;
    return;
  }
  const CommentScan scan =
      skipDashStarComment(spanFrom(s, s.readPos), tags_, separator_, valueEnd_,
                          SqlDigestFlags(s.flags), comments_);
  if (scan.commentLength < lengthOf(kBlockCommentOpen)) {
    throwPassFault("empty comment", s.readPos, scan.commentLength);
  }
  advance(s, scan.commentLength);
  if (scan.whitespaceFollows) emitSpace(s);
}

// "/*!" with a five-digit version from 10000 to 89999 and white space after.
bool PassEngine::isVersionedCommentStart(const PassState& s) const {
  const int64_t p = s.readPos;
  // The '!' and, from it, at least ten bytes of window (a fixed bound the
  // rule has always had; digests depend on it).
  const int64_t bang = p + lengthOf(kBlockCommentOpen);
  if (peek(s, bang) != '!' || s.windowEnd - bang <= 9) return false;
  const int64_t digitsStart = p + lengthOf(kVersionedCommentOpen);
  if (!isClass(peek(s, digitsStart + kVersionDigits), kWhitespace))
    return false;
  const std::string_view digits = from(s, digitsStart);
  if (skipDigitLiteral(digits) != kVersionDigits) return false;
  const std::string_view version = digits.substr(0, toSize(kVersionDigits));
  return version >= "10000" && version <= "89999";
}

// "*/" is kept: it ends a versioned comment (or stands alone).
void PassEngine::onCommentEnd(PassState& s) {
  advance(s, lengthOf(kBlockCommentClose));
  emit(s, kBlockCommentClose);
  s.inVersionedComment = false;
}

// "--" starts a line comment when white space follows, or always in SQL
// Server; "select 1 --x" keeps its operators: "select ? --x".
bool PassEngine::maybeDashComment(PassState& s) {
  const int64_t bodyStart = s.readPos + lengthOf(kLineCommentOpen);
  if (bodyStart >= s.scanEnd) {
    s.readPos = s.scanEnd;
    return true;
  }
  if ((s.givenFlags & kMssql) == 0 &&
      !hasClass(at(s, bodyStart), kWhitespace)) {
    return false;
  }
  skipLineComment(s, bodyStart);
  return true;
}

// A line comment runs to its '\n' and writes nothing, not even a space:
// "select 1-- note\nfrom t" gives "select ?from t".
void PassEngine::skipLineComment(PassState& s, int64_t bodyStart) {
  if (bodyStart >= s.scanEnd) {
    s.readPos = s.scanEnd;
    return;
  }
  const size_t newline = from(s, bodyStart).find('\n');
  if (newline == std::string_view::npos) {
    s.readPos = s.scanEnd;
    return;
  }
  const int64_t at = bodyStart + static_cast<int64_t>(newline);
  advance(s, at - s.readPos);
  advance(s, skipWhitespace(from(s, s.readPos)));
}

// A quoted literal, adjacent ones joined, becomes '?':
// "select 'it''s', 'a' \"b\"" gives "select ?, ?" in MySQL.
void PassEngine::onString(PassState& s, char quote, char joinQuote,
                          bool doubled) {
  const int64_t n =
      skipStringliteral(from(s, s.readPos), quote, joinQuote, doubled);
  if (n < 1) throwPassFault("empty string literal", s.readPos, n);
  advance(s, n);
  emitByte(s, '?');
}

// A character-set introducer before a string: _utf8'x' gives '?'.
bool PassEngine::maybeIntroducedString(PassState& s) {
  if (s.readPos + 2 >= s.scanEnd) return false;
  const int64_t k = skipAlphanumeric(from(s, s.readPos + 1));
  if (k <= 0) return false;
  int64_t p = s.readPos + 1 + k;
  p += skipWhitespace(from(s, p));
  if (p >= s.scanEnd) return false;
  const unsigned char c = at(s, p);
  if (c == '\'') {
    advance(s, p - s.readPos);
    onString(s, '\'', s.joinQuote, false);
    return true;
  }
  if (c == '"' && (s.givenFlags & kAnsiQuotes) == 0) {
    advance(s, p - s.readPos);
    onString(s, '"', '\'', false);
    return true;
  }
  return false;
}

// '\'' outside MySQL. In PostgreSQL the escape character of a LIKE ends at
// the next quote whatever precedes it: "like ? escape '\'" gives "escape ?".
void PassEngine::onQuoteOutsideMysql(PassState& s) {
  const bool pgsql = (s.givenFlags & kPgsql) != 0;
  const std::string_view out = output(s);
  // "escape" and one space right before the quote.
  const int64_t escapeAt = s.writePos - lengthOf(kEscapeWord) - 1;
  if (pgsql && escapeAt >= 0 && out.back() == ' ' &&
      out.substr(toSize(escapeAt), kEscapeWord.size()) == kEscapeWord &&
      s.readPos < s.windowEnd - 1) {
    const size_t quote = from(s, s.readPos + 1).find('\'');
    const int64_t end = quote == std::string_view::npos
                            ? s.scanEnd
                            : s.readPos + 2 + static_cast<int64_t>(quote);
    advance(s, end - s.readPos);
  } else {
    advance(s, std::max<int64_t>(1, skipStringliteral(from(s, s.readPos), '\'',
                                                      '\0', pgsql)));
  }
  emitByte(s, '?');
}

// A PostgreSQL dollar-quoted string: "select $$a;b$$" gives "select ?".
void PassEngine::onDollarQuote(PassState& s) {
  const size_t close = from(s, s.readPos + 1).find('$');
  int64_t end = s.scanEnd;
  if (close != std::string_view::npos) {
    const int64_t tagLength = static_cast<int64_t>(close) + 2;
    const std::string_view tag =
        from(s, s.readPos).substr(0, toSize(tagLength));
    const int64_t bodyStart = s.readPos + tagLength;
    const size_t found = from(s, bodyStart).find(tag);
    if (found != std::string_view::npos) {
      end = bodyStart + static_cast<int64_t>(found) + tagLength;
    }
  }
  advance(s, end - s.readPos);
  emitByte(s, '?');
}

bool PassEngine::isObjectNameStart(const PassState& s, unsigned char c) const {
  const uint32_t given = s.givenFlags;
  return (c == '`' && (given & kMysql) != 0) ||
         (c == '"' && (given & kAnsiQuotes) != 0) ||
         (c == '[' && (given & kMssql) != 0);
}

// A quoted name is copied in normal form: "[Orders_2021]" gives
// "[orders_?]". Inside value lists it is never recorded as a table.
void PassEngine::onObjectName(PassState& s, bool recordTables) {
  const ObjectName name =
      copyObjectName(spanFrom(s, s.writePos), s.readPos - s.writePos,
                     {.limit = s.scanEnd - s.writePos,
                      .tables = recordTables ? &s.tables : nullptr,
                      .tableExpected = recordTables ? &s.expectTable : nullptr,
                      .tablesEnd = s.tablesEnd,
                      .inVersionedComment = s.inVersionedComment,
                      .spareHex = (s.givenFlags & kSpareHex) != 0,
                      .tablesByExpr = s.tablesByExpr,
                      .tablesForced = s.tablesForced});
  const int64_t readEnd = s.writePos + name.readEnd;
  if (readEnd <= s.readPos || name.outLength < 0 ||
      name.outLength > readEnd - s.writePos) {
    throwPassFault("bad quoted name", name.readEnd, name.outLength);
  }
  advance(s, readEnd - s.readPos);
  s.writePos += name.outLength;
}

// A number becomes '?'. A sign stays only where it reads as an operator:
// "SELECT -1, +2, a-3" gives "select ?, ?, a-?".
void PassEngine::onNumber(PassState& s, unsigned char c, int64_t length) {
  advance(s, length);
  if (hasClass(c, kSign) && s.writePos > 0) {
    const int last = lastOutput(s);
    const bool keep =
        last == '?' || last == '_' || isClass(last, kLower) ||
        (last == ' ' && s.writePos >= 2 && at(s, s.writePos - 2) == '?');
    if (keep) emitByte(s, static_cast<char>(c));
  }
  if ((s.flags & kDollarNumbers) != 0 && lastOutput(s) == '$') {
    rewindWriteTo(s, s.writePos - 1);
  }
  if (s.writePos < s.scanEnd) emitByte(s, '?');
}

// The protect expression anchored at the read position. Matched afresh at
// each word, an expression that reads far (".*zz") would read the rest of
// the window once per word. One unanchored search instead tells where the
// next match starts, so the words before it need no search of their own.
// Matched afresh, the word is the start of a text: the search uses the
// form of the expression for that start and the word's first byte, and
// answers only for words of the same kind of first byte.
int64_t PassEngine::protectedLength(const PassState& s) {
  const auto& settings = engineSettings();
  const std::string_view rest = from(s, s.readPos);
  const auto& forms = settings.preserveLiteralSearch;
  const size_t kind = forms[0] != forms[1] &&
                      IsRegexpWordByte(static_cast<unsigned char>(rest[0]));
  const Regexp* search = forms[kind].get();
  if (search == nullptr) {
    return std::max<int64_t>(
        0, settings.preserveLiteralRegexp->MatchAtStart(rest));
  }
  const int64_t here = s.base + s.readPos;
  const int64_t end = s.base + s.windowEnd;
  ProtectSearch& memo = protectSearch_[kind];
  // A window that ends earlier sees every match the longer one saw that
  // ends inside it, and no other, unless the expression tests the end.
  const bool sameEnd =
      end == memo.end || (settings.preserveSearchAnyEnd && end < memo.end);
  const bool holds = memo.from != kUnset && here >= memo.from && sameEnd &&
                     (memo.matchStart == kUnset
                          ? true
                          : here <= memo.matchStart &&
                                memo.matchStart + memo.matchLength <= end);
  if (!holds) {
    const Regexp::Match m = search->FindLeftmost(rest);
    memo.from = here;
    memo.end = end;
    memo.matchStart = m.start < 0 ? kUnset : here + m.start;
    memo.matchLength = m.length;
  }
  return memo.matchStart == here ? memo.matchLength : 0;
}

// Identifiers and keywords: lower-cased, digit and hex runs collapsed:
// "select col1 from log_2021_01" gives "select col? from log_?_?".
Flow PassEngine::onWord(PassState& s) {
  const auto& settings = engineSettings();
  // The first two bytes rule out a prefix for most words, and literals are
  // rarely protected: most words need none of the rules at their start.
  if ((settings.prefixFirstBytes[at(s, s.readPos)] &&
       (s.readPos + 1 >= s.windowEnd ||
        settings.prefixSecondBytes[at(s, s.readPos + 1)])) ||
      settings.preserveAllLiterals ||
      settings.preserveLiteralRegexp != nullptr) {
    return onRuledWord(s);
  }
  return copyWord(s, s.writePos, 0);
}

// A word that may start with a collapsible prefix or a protected part.
Flow PassEngine::onRuledWord(PassState& s) {
  const int64_t wordStart = s.writePos;
  const auto& settings = engineSettings();
  const bool maybePrefixed = settings.prefixFirstBytes[at(s, s.readPos)];
  for (const auto& prefix : settings.collapsibleIdPrefixes) {
    if (!maybePrefixed) break;
    const auto length = static_cast<int64_t>(prefix.size());
    if (s.readPos + length >= s.scanEnd) continue;
    // The last byte rules out most of the words that share the first.
    if (length > 1 && asciiLower(data(s)[s.readPos + length - 1]) !=
                          asciiLower(prefix.back())) {
      continue;
    }
    countSearched(prefix.size());
    if (!equalsIgnoringAsciiCase(from(s, s.readPos).substr(0, prefix.size()),
                                 prefix)) {
      continue;
    }
    advance(s, length);
    const int64_t rest = skipWord(from(s, s.readPos));
    emit(s, prefix);
    if (rest > 0) {
      advance(s, rest);
      emitByte(s, '?');
    }
    // The collapsed word is still a name for keyword and table tracking:
    // "select * from tmp_x join y on tmp_x.a = y.a" with tables collapsed
    // gives "select * from <tables: tmp_?, y>".
    if (s.anyTrackerAtStart && !s.inVersionedComment && anyTracker(s)) {
      trackKeywords(s, wordStart);
    }
    return Flow::Next;
  }

  int64_t preserved = 0;
  if (settings.preserveAllLiterals) {
    preserved = skipWord(from(s, s.readPos));
  } else if (settings.preserveLiteralRegexp != nullptr) {
    preserved = protectedLength(s);
  }
  for (int64_t i = 0; i < preserved; ++i) {
    const char b = static_cast<char>(at(s, s.readPos));
    advance(s, 1);
    emitByte(s, asciiLower(b));
  }
  // The hex tail of a number never reaches back into a protected part.
  return copyWord(s, wordStart, preserved > 0 ? s.writePos : 0);
}

// The body of a word from the read position on, and what its output then
// calls for: a literal keyword, the length limit, "(select" and keyword
// tracking. wordStart is where the word's output began.
Flow PassEngine::copyWord(PassState& s, int64_t wordStart, int64_t tailFloor) {
  // Most words are plain bytes to their end; the general rules are needed
  // only where a digit or a hex number follows.
  copyPlainWordBytes(s, (s.givenFlags & kSpareHex) != 0);
  if (s.readPos < s.windowEnd) {
    const unsigned char next = at(s, s.readPos);
    if (kPlainWordBytes[next] != '\0' || hasClass(next, kDigit)) {
      copyWordBytes(s, tailFloor);
    }
  }
  // A hex run may take hex-like output written before the word with it
  // ("?f1" gives "?"), and the literal keywords are matched on the output
  // ("nu/**/ll" ends in "null"), so the word's output can start before
  // wordStart.
  wordStart = std::min(wordStart, s.writePos);
  // Each literal keyword is at least four bytes and ends in "ll", "ue", "se"
  // or (PostgreSQL only) 'n', and needs two more bytes of output before it;
  // most words end otherwise.
  if (s.writePos >= 6) {
    const std::string_view out = output(s);
    const char last = out.back();
    const char beforeLast = out[out.size() - 2];
    if ((last == 'l' && beforeLast == 'l') ||
        (last == 'e' && (beforeLast == 'u' || beforeLast == 's')) ||
        (last == 'n' && (s.givenFlags & kPgsql) != 0)) {
      collapseLiteralKeyword(s, wordStart);
    }
  }
  wordStart = std::min(wordStart, s.writePos);

  if (s.writePos > s.scanEnd) {
    // The word ran past the limit into the look-ahead: it goes, and so does
    // the byte before it. Nothing of the word is left to track.
    while (s.writePos > 1) {
      rewindWriteTo(s, s.writePos - 1);
      const unsigned char b = at(s, s.writePos);
      if (!hasClass(b, kLower) && b != '_' && b != '?') break;
    }
    if (s.writePos <= wordStart) return Flow::Next;
  }

  const std::string_view out = output(s);
  if (wordStart >= 1 && s.writePos - wordStart == lengthOf(kSelectWord) &&
      out[toSize(wordStart - 1)] == '(' &&
      out.substr(toSize(wordStart)) == kSelectWord) {
    // "(select": the sub-query is a run of its own, starting at its keyword.
    rewindWriteTo(s, wordStart);
    if (s.readPos - lengthOf(kSelectWord) < s.writePos)
      throwPassFault("sub-query start", s.readPos, s.writePos);
    s.readPos -= lengthOf(kSelectWord);
    // Unread from here on again: a protect search that saw other bytes
    // there no longer holds.
    if (std::memcmp(data(s) + s.readPos, kSelectWord.data(),
                    kSelectWord.size()) != 0) {
      forgetProtectSearch();
      std::memcpy(data(s) + s.readPos, kSelectWord.data(), kSelectWord.size());
    }
    s.pending = Pending::SubQuery;
    s.callStart = s.readPos;
    return Flow::Suspend;
  }
  if (s.anyTrackerAtStart && !s.inVersionedComment && anyTracker(s)) {
    trackKeywords(s, wordStart);
  }
  return Flow::Next;
}

// Most of a word is letters, '_' and '$', which are copied (letters lowered)
// one for one; this loop takes them without the per-byte checks of the
// general rules. It stops at a digit, at a hex run after '_' that a digit
// ends (both start a number), and at the first byte that is no part of a
// word. A hex run after '_' that ends otherwise is plain letters.
[[gnu::always_inline]] inline void PassEngine::copyPlainWordBytes(
    PassState& s, bool spareHex) const {
  if (s.writePos > s.readPos) {
    throwPassFault("write passes read", s.writePos, s.readPos);
  }
  char* const p = data(s);
  int64_t r = s.readPos;
  int64_t w = s.writePos;
  const int64_t end = s.windowEnd;
  // Whether the byte before r is '_'. The general rule reads it from the
  // buffer, where it may be output by now; either way it is '_' exactly
  // when the input byte was.
  bool afterUnderscore = !spareHex && r > 0 && p[r - 1] == '_';
  for (;;) {
    if (afterUnderscore && r < end && hasClass(p[r], kHexLetter)) {
      int64_t k = r + 1;
      while (k < end && hasClass(p[k], kHexLetter)) ++k;
      if (k < end && hasClass(p[k], kDigit)) break;
    }
    // Bytes other than '_' need no look-ahead: one table lookup each.
    while (r < end) {
      const char out =
          kPlainNonUnderscoreBytes[static_cast<unsigned char>(p[r])];
      if (out == '\0') break;
      ++r;
      p[w++] = out;
    }
    if (r >= end || p[r] != '_') break;
    ++r;
    p[w++] = '_';
    afterUnderscore = !spareHex;
  }
  s.readPos = r;
  s.writePos = w;
}

// The body of a word: letters lower-cased, '_' and '$' kept, digit runs (and
// hex runs after '_') replaced by '?' together with the hex letters written
// just before them: "face1" gives "?", "utf8mb4" gives "utf?mb?".
void PassEngine::copyWordBytes(PassState& s, int64_t tailFloor) {
  const bool spareHex = (s.givenFlags & kSpareHex) != 0;
  // Checked once: the loop keeps tailFloor <= w <= r <= end, so it reads
  // and writes the buffer directly.
  if (tailFloor < 0 || tailFloor > s.writePos || s.writePos > s.readPos ||
      s.readPos > s.windowEnd) {
    throwPassFault("word positions", s.writePos, s.readPos);
  }
  char* const p = data(s);
  const int64_t end = s.windowEnd;
  int64_t r = s.readPos;
  int64_t w = s.writePos;
  // Whether the input byte before r is '_' (and a hex run may start a
  // number there). The buffer may hold output at r - 1 by now, which is '_'
  // exactly when the input byte was.
  bool afterUnderscore = !spareHex && r > 0 && p[r - 1] == '_';
  while (r < end) {
    const auto b = static_cast<unsigned char>(p[r]);
    switch (kWordSteps[b]) {
      case WordStep::End:
        s.readPos = r;
        s.writePos = w;
        return;
      case WordStep::Underscore:
        p[w++] = '_';
        ++r;
        afterUnderscore = !spareHex;
        continue;
      case WordStep::HexLetter:
        if (afterUnderscore &&
            hexLookahead(std::string_view(p + r, toSize(end - r)))) {
          break;  // a number
        }
        [[fallthrough]];
      case WordStep::Plain:
        // Letters up to the next '_', digit or end, without look-ahead.
        do {
          p[w++] = kPlainNonUnderscoreBytes[p[r] & 0xFF];
          ++r;
        } while (r < end && kPlainNonUnderscoreBytes[p[r] & 0xFF] != '\0');
        afterUnderscore = false;
        continue;
      case WordStep::Digit:
        break;
    }
    // A digit run, or a hex run after '_' that a digit ends.
    int64_t run = 1;
    if (spareHex) {
      while (r + run < end && hasClass(p[r + run], kDigit)) ++run;
    } else {
      while (r + run < end && hasClass(p[r + run], kHexDigit)) ++run;
      // The hex digits and '?' written just before join the number.
      int64_t t = w;
      while (t > tailFloor &&
             (hasClass(p[t - 1], kHexDigit) || p[t - 1] == '?'))
        --t;
      const int64_t tail = w - t;
      if (tail > 1 || run > 1) {
        w -= tail;
      } else if (tail == 1 && p[w - 1] == '?') {
        w -= 1;
      }
      clipRegion(s, w);
    }
    r += run;
    p[w++] = '?';
    afterUnderscore = false;
  }
  s.readPos = r;
  s.writePos = w;
}

// The literal keywords null (after '=', or everywhere with kNullAsValue),
// true and false become '?', as does the position of a PostgreSQL
// START_REPLICATION: "b = null" gives "b=?", "a is null" stays.
void PassEngine::collapseLiteralKeyword(PassState& s, int64_t wordStart) {
  const int64_t w = s.writePos;
  const std::string_view out = output(s);
  // A keyword counts only with at least two bytes of output before it; a
  // shorter output keeps it ("true" alone stays). Digests depend on that.
  const auto endsWith = [&out](std::string_view t) {
    return out.size() >= t.size() + 2 && out.ends_with(t);
  };
  // The keyword at the end of the output becomes one '?'.
  const auto collapse = [&](std::string_view keyword) {
    writeAt(s, w - lengthOf(keyword), "?");
    rewindWriteTo(s, w - lengthOf(keyword) + 1);
  };
  // Each keyword's last letter, tested first: most words end otherwise. Then
  // the letter before it ('l', 'u', 's'), which rules out most of the rest.
  const int last = lastOutput(s);
  if (last != 'l' && last != 'e' && last != 'n') return;
  const char beforeLast = w >= 2 ? out[toSize(w - 2)] : '\0';
  if (last == 'l' && beforeLast == 'l' && endsWith("null") &&
      !endsWith("is null") && !endsWith("is not null")) {
    if ((s.flags & kNullAsValue) != 0 || out.ends_with("=null") ||
        out.ends_with("= null")) {
      collapse("null");
    }
  } else if (last == 'e' && beforeLast == 'u' && endsWith("true")) {
    collapse("true");
  } else if (last == 'e' && beforeLast == 's' && endsWith("false")) {
    collapse("false");
  } else if (last == 'n' && (s.givenFlags & kPgsql) != 0 &&
             s.readPos < s.scanEnd &&
             output(s).substr(toSize(std::min(wordStart, w))) ==
                 "start_replication") {
    const int64_t space = skipWhitespace(from(s, s.readPos));
    const std::string_view rest = from(s, s.readPos + space);
    const int64_t run = skipNonwhitespace(rest);
    if (run > 0 &&
        !equalsIgnoringAsciiCase(rest.substr(0, toSize(run)), "slot")) {
      advance(s, space + run);
      // A one-byte position glued to the keyword leaves room for '?' only.
      emit(s, space + run >= 2 ? " ?" : "?");
    }
  }
}

// '.' joins the parts of a name: "c . d" gives "c.d".
// Qualified names are full of dots, so this reads and writes the buffer
// directly after one check of its positions.
void PassEngine::onDot(PassState& s) {
  if (s.writePos < 0 || s.writePos > s.readPos || s.readPos >= s.windowEnd) {
    throwPassFault("dot positions", s.writePos, s.readPos);
  }
  char* const p = data(s);
  const int64_t end = s.windowEnd;
  int64_t r = s.readPos + 1;
  int64_t w = s.writePos;
  // A space before the dot is replaced by it.
  if (w > 0 && p[w - 1] == ' ') {
    --w;
    clipRegion(s, w);
  }
  p[w++] = '.';
  while (r < end && hasClass(p[r], kWhitespace)) ++r;
  s.readPos = r;
  s.writePos = w;
}

// Any other byte is copied; operators and brackets then get their rules.
Flow PassEngine::onOtherByte(PassState& s, unsigned char c) {
  advance(s, 1);
  emitByte(s, static_cast<char>(c));
  if (c == '[' && (s.givenFlags & kPgsql) != 0) {
    onArrayBracket(s);
    return Flow::Next;
  }
  if (((c == '!' || c == ':') && peek(s, s.readPos) == '=') || c == '<' ||
      c == '=' || c == '>') {
    onComparison(s, c);
    return Flow::Next;
  }
  if (c == '(') return onOpenParen(s);
  if (c == ')') return onCloseParen(s);
  return Flow::Next;
}

// Comparison operators close up: "a = 1", "a=1" and "a =1" give "a=?".
void PassEngine::onComparison(PassState& s, unsigned char op) {
  if (s.writePos > 1 && at(s, s.writePos - 2) == ' ') {
    const char text[1] = {static_cast<char>(op)};
    writeAt(s, s.writePos - 2, std::string_view(text, 1));
    rewindWriteTo(s, s.writePos - 1);
  }
  advance(s, skipWhitespace(from(s, s.readPos)));
}

}  // namespace bc::digest::detail
