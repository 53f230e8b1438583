// The state of the digest pass, shared by its source files only.
//
// A run digests one statement: the whole query, a parenthesised sub-query,
// or the rest of the text after ';'. Sub-queries and further statements are
// runs of their own over the same buffer, so runs nest as deep as the query
// does: one level per "(select" and per ';'. With the engine's initial
// length limit a few megabytes of "(select" nest hundreds of thousands of
// levels, far more than a thread's stack holds, and a stack sized from the
// window would have to be reserved whole for every query. So runs do not
// recurse natively: PassEngine keeps an explicit stack of PassState records
// on the heap. A run that needs a nested run records what it waits for
// (`pending`), the engine starts the nested run above it, and when that one
// finishes the engine resumes the waiting run with the result. The records
// are reused from one query to the next, so a steady stream of queries
// allocates nothing for them.
//
// Writes into the buffer. The rules write through the checked primitives
// at the end of this file (emitByte, emit, emitPastRead, writeAt,
// rewindWriteTo, replaceRange) and through the checked byteAt of
// digest_internal.h. A few hot or bulk paths write directly instead; each
// checks its bounds once, and this is why each stays inside its run's
// window (which startRun checked against the buffer):
//  - copyPlainWordBytes, copyWordBytes (digest_pass.cc): check
//    writePos <= readPos <= windowEnd once; the write index only moves
//    with the read index or back, never past it, and stops at windowEnd.
//  - onDot (digest_pass.cc): checks writePos <= readPos < windowEnd once,
//    then writes the dot at writePos or over the space just before it,
//    both below readPos + 1, the dot's own position.
//  - onWord's "(select" (digest_pass.cc): moves the read position back by
//    the keyword's length after checking it stays at or after writePos, so
//    the keyword is written over input already read, never over output.
//  - replaceRange (digest_pass.cc): checks start, end and the text's length
//    against the window; the memmove only shifts output [end, writePos)
//    down to start + text length.
//  - onSemicolon (digest_pass_clauses.cc): only when readPos > writePos,
//    moves [readPos, windowEnd) down to writePos and blanks the freed
//    readPos - writePos bytes at the window's end; both ranges lie inside
//    the window.
//  - copyNestedDigest (digest_pass_clauses.cc): checks that the nested
//    digest lies inside the window at or after writePos and that it fits
//    in what the caller has read; the memmove copies it down to writePos.
//  - scanInList (digest_pass_lists.cc): a name in an IN list is moved from
//    where it was read to writePos (at or before it, as between any two
//    tokens) and normalised there by digestValue, which only shortens it.
//  - copyObjectName's simple names (digest_names.cc): write q[i - pos] for
//    each read q[i] of the name, pos >= 0, so writes stay at or before the
//    read index and inside the name's span.
//  - copyObjectName's plain-byte loop (digest_names.cc): checks once that
//    the name ends inside its span and that the write index does not pass
//    the read index; both then move together. onObjectName adds the name's
//    output length to writePos only after checking it against what was read.
//  - digestValue's text form (digest_comment.cc): rewrites a tag's name or
//    value within its own span, writing s[w] only after reading s[i],
//    w <= i.
//  - Setting writePos to the end of a marker that writeAt just wrote
//    (CASE, columns, conditions, tables): writeAt checked that end.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/fault.h"
#include "core/digest/carry_matcher.h"
#include "core/digest/digest.h"
#include "core/digest/regexp.h"

namespace bc::digest::detail {

inline constexpr int64_t kUnset = -1;

// Development builds (BC_DEV_CHECKS) re-check the run's invariants after
// every token; the checks are cheap but pointless in a release build, where
// the checked accessors alone keep every access inside the buffer.
#ifdef BC_DEV_CHECKS
inline constexpr bool kDevChecks = true;
#else
inline constexpr bool kDevChecks = false;
#endif

// Which column list is being tracked for stripping.
enum class ColumnSection : uint8_t { None, Select, Update };

// What a run waits for while a nested run works.
enum class Pending : uint8_t {
  None,
  SubQuery,       // "(select": the nested run's digest is spliced in
  InSubQuery,     // "in (select": the same, then the IN list ends
  TruncatedRest,  // text after ';' when only the first statement is kept
  Statement,      // text after ';': the run hands over and waits as a tail
};

// How the main loop goes on after a rule.
enum class Flow : uint8_t {
  Next,       // read the next token
  EndLoop,    // stop reading; the epilogue follows
  Suspend,    // start the nested run that `pending` names
  ReturnNow,  // the run ended without its epilogue (INSERT column cut)
};

// The switches of a run, from its effective flags and the installed
// expressions. Fixed when the run starts, except that the trackers are only
// ever turned off later.
struct Switches {
  bool selectForced = false;
  bool selectByExpr = false;
  bool updateForced = false;
  bool updateByExpr = false;
  bool insertForced = false;
  bool insertByExpr = false;
  bool tablesForced = false;
  bool tablesByExpr = false;
  bool whereForced = false;
  bool whereByExpr = false;  // fixed for the run once set up
  bool caseStrip = false;
  // Whether any of the above was on when the run began: they are only ever
  // turned off later, so without one no word needs tracking.
  bool anyTrackerAtStart = false;
  char joinQuote = '\0';  // second quote joined to '\'' strings; 0: none
};

// The scalar fields of one run of the pass, apart from its lists so that a
// waiting run can be kept as a compact frame (FrameStack). Positions are
// relative to `base`; -1 (kUnset) marks an unset position.
struct RunFields : Switches {
  // Frame.
  int64_t base = 0;         // where this run's input starts in the buffer
  int64_t readPos = 0;      // next byte to read
  int64_t writePos = 0;     // next byte to write; output is [0, writePos)
  int64_t scanEnd = 0;      // tokens start only before here
  int64_t windowEnd = 0;    // bytes up to here may be looked at
  uint32_t givenFlags = 0;  // as passed in: dialect, quotes, spare_hex, ...
  uint32_t flags = 0;       // given plus trigger flags: every other switch
  bool nested = false;      // a sub-query: no verb, no stop-words
  bool overLimit = false;   // the query is longer than the length limit
  bool truncated = false;   // the digest was cut; starts as overLimit
  bool inVersionedComment = false;  // between "/*!NNNNN" and "*/"
  bool closedByParen = false;       // a nested run ended at its ')'
  bool stop = false;                // the caller must stop reading too

  // Lists and groups. The group positions of all runs share two stacks in
  // PassEngine; this run's part starts at the recorded sizes.
  int64_t parenDepth = 0;         // +1 per plain '(', -1 per plain ')'
  size_t groupStartsBegin = 0;    // this run's first entry in groupStarts_
  size_t groupEndsBegin = 0;      // this run's first entry in groupEnds_
  bool groupClosed = false;       // the last token closed a group
  bool groupEndsRising = true;    // this run's group ends only ever grew
  bool groupStartsRising = true;  // and its group starts

  // Column stripping.
  int64_t selectStart = kUnset;  // after "select"; 0: no stripping
  int64_t selectEnd = kUnset;    // start of the matching "from"
  int64_t updateStart = kUnset;  // after "update", then after "set"
  int64_t updateEnd = kUnset;    // start of the matching "where"
  int64_t setDepth = kUnset;     // paren depth of "set"
  int64_t selectDepth = kUnset;  // paren depth of "select"
  int64_t insertPos = kUnset;    // after "insert" or "replace"
  ColumnSection columnSection = ColumnSection::None;  // the open section
  bool explainSeen = false;  // the statement began with "explain"

  // Table collapsing.
  int64_t tablesStart = kUnset;  // after the first "from" or "join"
  int64_t tablesEnd = kUnset;    // start of the first clause word after it
  bool selectSeen = false;       // "select" has been seen
  bool expectTable = false;      // the next name is a table name

  // WHERE and CASE.
  int64_t whereStart = kUnset;     // after "where"
  int64_t whereEnd = kUnset;       // start of the clause word after it
  int64_t caseStart = kUnset;      // after the first open "case"
  int64_t caseDepthMark = kUnset;  // paren depth at that "case"
  int64_t caseDepth = 0;           // open "case" words

  // Waiting for a nested run.
  Pending pending = Pending::None;
  int64_t callStart = kUnset;  // where the nested run's input starts

  // A span of the output whose atoms (of the expression filter) are known:
  // output [regionStart, regionStart + regionLength) is as it was when they
  // were found; regionAtoms holds each atom's first occurrence in it
  // (kUnset: none). It starts at a nested digest and grows over each newer
  // one, with this run's bytes between them, so that sibling sub-queries
  // are all answered for. Output rewritten inside it clips it.
  int64_t regionStart = kUnset;
  int64_t regionLength = 0;
  // The same for the transfers (CarryMatcher), in two parts: the newest
  // nested digest, output [carryStart, carryStart + carryLength), and the
  // span before it that the older ones grew into, [carryOlderStart,
  // carryOlderStart + carryOlderLength) (kUnset: none). Each is as it was
  // when its transfers were made; any rewrite inside a part drops that part
  // (a transfer of a part cannot be had from that of the whole), and
  // keeping the newest digest apart until the next one comes lets a rewrite
  // of the newest sibling (the repeat rule's) spare the older ones. Their
  // transfers are in PassStorage::carrySpan and carryOlder under the
  // run's ticket, held only while no other span took their place, or while
  // the run waits with them set aside in PassStorage::carryWaiting.
  int64_t carryStart = kUnset;
  int64_t carryLength = 0;
  int64_t carryOlderStart = kUnset;
  int64_t carryOlderLength = 0;
  uint64_t carryTicket = 0;
};

// One run of the pass: its scalar fields and the two lists that grow.
struct PassState : RunFields {
  // Table collapsing. Entries view the output bytes where the names were
  // written, or the "..." that stands for a sub-query.
  std::vector<std::string_view> tables;
  std::vector<int64_t> regionAtoms;  // see regionStart
};
// A frame restores a run's RunFields over its bytes: no member of PassState
// may lie in their tail padding.
static_assert(sizeof(PassState) == sizeof(RunFields) +
                                       sizeof(std::vector<std::string_view>) +
                                       sizeof(std::vector<int64_t>));

// A run that handed the text after ';' to a nested run and waits only to
// finish its epilogue: trim, stop-words and, with its first statement's
// state, table collapsing. Kept apart from PassState so that long chains of
// statements cost little memory.
struct StatementTail {
  size_t slot = 0;        // the stack slot the run was in
  int64_t base = 0;       // start of the run's output in the buffer
  int64_t readPos = 0;    // the run's window end: everything was read
  int64_t windowEnd = 0;  // the run's window end
  bool nested = false;
  bool truncated = false;
  bool tablesForced = false;
  bool tablesByExpr = false;
  int64_t tablesStart = kUnset;
  int64_t tablesEnd = kUnset;
  std::vector<std::string_view> tables;  // only when collapsing may apply
};

// A finished run as its caller sees it.
struct RunResult {
  int64_t digestStart = 0;  // in the buffer
  int64_t digestLength = 0;
  int64_t consumed = 0;
  bool closedByParen = false;
  bool stop = false;
  bool truncated = false;
};

// The runs that wait for a nested run, newest last. Only the active run is
// a whole PassState; a waiting one is kept as a compact frame, because deep
// "(select" nesting keeps thousands of runs waiting and their memory is
// written once per record: every fresh page of it costs a page fault, and
// whole PassState records made those faults most of such a record's time.
// A frame holds the words of the run's RunFields that differ from those of
// the run below it, as variable-length differences behind a mask of which
// words those are (nested runs differ from their callers in a few
// positions), then its region atoms; its table list is moved aside whole,
// so saving a run that has collected many tables copies none of them. The
// newest run's words are kept whole, and taking a frame's differences back
// gives the words of the run below. Restoring a frame gives back the run's
// bytes exactly, padding included.
//
// The bytes live in one block grown with realloc: the C library grows a
// large block by remapping its pages, so a deep record neither copies its
// frames nor touches fresh pages for the copy, as a std::vector would.
class FrameStack {
 public:
  FrameStack() { clear(); }
  ~FrameStack() { std::free(bytes_); }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  // The number of frames.
  size_t size() const { return count_; }
  // Bytes reserved, kept between queries.
  size_t capacity() const { return capacity_; }
  // Forgets every frame (a query that failed may leave some).
  void clear();
  // Gives the memory back.
  void release();
  // Saves `s` as the newest frame; its table list is moved out.
  void push(PassState& s);
  // Makes `s` the newest frame's run again and drops the frame.
  void pop(PassState& s);
  // The scalar fields of the newest frame, which stays.
  void peek(RunFields& out) const;

 private:
  static constexpr size_t kWords = sizeof(RunFields) / sizeof(uint64_t);
  static_assert(std::is_trivially_copyable_v<RunFields> &&
                    sizeof(RunFields) % sizeof(uint64_t) == 0 && kWords <= 64,
                "a run's fields are saved as at most 64 words");
  void grow(size_t more);
  void put(uint64_t value);
  static uint64_t get(const uint8_t*& p);

  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t count_ = 0;
  uint64_t top_[kWords];  // the newest frame's words, or a fresh run's
  std::vector<std::vector<std::string_view>> tables_;  // frames that had some
};

// The switches of a run, which depend only on its flags, whether the query
// is over the length limit, and the installed settings: records of a stream
// share them, so they are worked out once per distinct key.
struct RunSwitches {
  uint64_t generation = ~uint64_t{0};  // gSettingsGeneration when made
  uint32_t givenFlags = 0;
  uint32_t flags = 0;
  bool overLimit = false;
  Switches set;
};

// Transfers of one text for each of the five output expressions
// (EngineSettings::carryMatchers), for those that have a matcher.
struct CarryTransfers {
  std::vector<CarryMatcher::Transfer> of =
      std::vector<CarryMatcher::Transfer>(5);
  std::array<bool, 5> has{};
};

// Reusable storage of the pass: kept per thread between queries.
struct PassStorage {
  // What the newest epilogue of a run with a caller found its digest does
  // to each expression's search, for that caller: where the digest starts
  // in the buffer (kUnset: nothing noted) and its length.
  CarryTransfers carryNote;
  int64_t carryNoteStart = kUnset;
  int64_t carryNoteLength = 0;
  // The transfers of the active run's known spans (see
  // RunFields::carryStart): the newest digest's, taken over from
  // carryNote, and the older span's, grown over each digest before it.
  CarryTransfers carrySpan;
  CarryTransfers carryOlder;
  uint64_t carrySpanTicket = 0;
  int64_t carrySpanLength = 0;
  int64_t carryOlderLength = 0;
  uint64_t carryTickets = 0;  // the last ticket given out
  // The spans of waiting runs that called another run while holding some,
  // newest last (the first carryWaitingCount entries; the rest are kept
  // for reuse): the run they called would take carrySpan for its own. A
  // run's spans are set aside only when they cover at least as many output
  // bytes as their transfers take, so these never hold more than the
  // record; shorter ones are read again once, which costs no more than
  // keeping them.
  struct WaitingSpan {
    CarryTransfers span;
    CarryTransfers older;
    uint64_t ticket = 0;
    int64_t length = 0;
    int64_t olderLength = 0;
  };
  std::vector<WaitingSpan> carryWaiting;
  size_t carryWaitingCount = 0;

  RunSwitches switches;  // those of the newest run
  PassState run;         // the active run
  FrameStack waiting;    // the runs below it, waiting for it
  std::vector<StatementTail> tails;
  std::vector<int64_t> groupStarts;
  std::vector<int64_t> groupEnds;
  PassState tailState;      // scratch run for the epilogue of a tail
  std::string triggerText;  // the normalised window searched for triggers
};

// Reports a broken internal promise of the pass as a bc::Fault. Kept out of
// line and cold: the checks below run on every byte.
[[noreturn, gnu::cold]] void throwPassFault(std::string_view what, int64_t a,
                                            int64_t b);

class PassEngine {
 public:
  PassEngine(std::span<char> buffer, char separator, char valueEnd,
             std::string& comments, TagList& tags, PassStorage& storage);

  // Runs the pass over the whole buffer. The root verb is left in `verb`
  // unless that is null.
  RunResult Execute(uint32_t flags, bool nested, std::string* verb);

 private:
  // Driver.
  bool startRun(int64_t base, int64_t length, uint32_t flags, bool nested,
                RunResult& immediate);
  bool pushNested(RunResult& immediate);
  bool triggerInWindow(const PassState& s);
  bool handOver(size_t slot, RunResult& immediate);
  RunResult finishRun(size_t slot, Flow flow);
  RunResult finishTail(StatementTail& tail, const RunResult& child,
                       bool isRoot);
  Flow resume(PassState& s, const RunResult& child);
  Flow runLoop(PassState& s);
  // Development checks (see kDevChecks); throw bc::Fault when broken.
  void checkRun(const PassState& s, Flow flow) const;
  void checkStack(size_t top) const;
  RunResult epilogue(PassState& s, bool isRoot);

  // Checked access to a run's window and output.
  char* data(const PassState& s) const;
  int peek(const PassState& s, int64_t i) const;
  unsigned char at(const PassState& s, int64_t i) const;
  std::string_view from(const PassState& s, int64_t i) const;
  std::span<char> spanFrom(const PassState& s, int64_t i) const;
  std::string_view output(const PassState& s) const;
  bool outputEndsWith(const PassState& s, std::string_view text) const;
  int lastOutput(const PassState& s) const;
  void advance(PassState& s, int64_t n) const;
  void emitByte(PassState& s, char c) const;
  void emit(PassState& s, std::string_view text) const;
  void emitPastRead(PassState& s, std::string_view text) const;
  void writeAt(PassState& s, int64_t pos, std::string_view text) const;
  void rewindWriteTo(PassState& s, int64_t pos) const;
  void replaceRange(PassState& s, int64_t start, int64_t end,
                    std::string_view text) const;
  void emitSpace(PassState& s) const;
  static void clipRegion(PassState& s, int64_t pos);

  // Main loop rules.
  Flow step(PassState& s);
  Flow onRest(PassState& s, unsigned char c);
  void onWhitespace(PassState& s);
  void onBlockComment(PassState& s);
  bool isVersionedCommentStart(const PassState& s) const;
  void onCommentEnd(PassState& s);
  bool maybeDashComment(PassState& s);
  void skipLineComment(PassState& s, int64_t bodyStart);
  void onString(PassState& s, char quote, char joinQuote, bool doubled);
  bool maybeIntroducedString(PassState& s);
  void onQuoteOutsideMysql(PassState& s);
  void onDollarQuote(PassState& s);
  void onObjectName(PassState& s, bool recordTables);
  bool isObjectNameStart(const PassState& s, unsigned char c) const;
  void onNumber(PassState& s, unsigned char c, int64_t length);
  Flow onWord(PassState& s);
  [[gnu::noinline]] Flow onRuledWord(PassState& s);
  [[gnu::always_inline]] inline Flow copyWord(PassState& s, int64_t wordStart,
                                              int64_t tailFloor);
  [[gnu::always_inline]] inline void copyWordBytes(PassState& s,
                                                   int64_t tailFloor);
  void copyPlainWordBytes(PassState& s, bool spareHex) const;
  void collapseLiteralKeyword(PassState& s, int64_t wordStart);
  void onDot(PassState& s);
  Flow onOtherByte(PassState& s, unsigned char c);
  void onComparison(PassState& s, unsigned char op);

  // Lists, parentheses and groups.
  Flow onOpenParen(PassState& s);
  Flow onCloseParen(PassState& s);
  void onArrayBracket(PassState& s);
  bool skipPlainNumbers(PassState& s) const;
  Flow scanInList(PassState& s);
  void finishInList(PassState& s, bool listEmpty);
  void scanValueRows(PassState& s);
  void applyRepeatRule(PassState& s);
  void pushGroupStart(PassState& s);
  bool noRepeatPossible(const PassState& s, int64_t k, int64_t j) const;

  // Keyword tracking, statements and sub-queries.
  void trackKeywords(PassState& s, int64_t wordStart);
  void finishStatement(PassState& s, int64_t endPos);
  void collapseTables(PassState& s);
  void collapseWhere(PassState& s, int64_t endPos);
  Flow onSemicolon(PassState& s);
  Flow resumeSubQuery(PassState& s, const RunResult& child);
  Flow resumeInSubQuery(PassState& s, const RunResult& child);
  Flow resumeTruncatedRest(PassState& s, const RunResult& child);
  void copyNestedDigest(PassState& s, const RunResult& child, int64_t length);

  // Protected literals: the length of the protected part of the word at the
  // read position, 0 for none.
  int64_t protectedLength(const PassState& s);
  // Called where bytes the pass has not read yet are rewritten.
  void forgetProtectSearch() {
    for (auto& memo : protectSearch_) memo.from = kUnset;
  }

  // Stop-words: the cut of a run's output, and what its search found.
  int64_t stopWordCut(const PassState& s, std::string_view out);

  // Expressions matched against the output, with the atom filter: which of
  // them (its index in EngineSettings::atomIndex) and the expression.
  bool outputMatches(PassState& s, int which,
                     const std::shared_ptr<const Regexp>& re);
  // First occurrence of each atom, and last of a byte outside ASCII, in
  // the output, searching only what the known nested digest does not
  // answer.
  void findAtoms(const PassState& s, std::vector<int64_t>& firstAt);
  // The INSERT expression over the run's input: false when the input lacks
  // an atom it needs. moveInputAtoms follows the rest of the window down.
  bool inputMayMatch(PassState& s);
  void moveInputAtoms(int64_t from, int64_t gap);
  void forgetInputAtoms() { inputAtoms_.from = kUnset; }
  // At the end of a run's epilogue: what its digest holds, for its caller.
  // With `forCaller`, also what the digest does to each expression's
  // search (noteCarry).
  void noteDigestAtoms(const PassState& s, int64_t digestLength,
                       bool forCaller);
  void noteCarry(const PassState& s, int64_t digestLength);
  // Whether the atoms found in a text (`found`, as findAtoms leaves them)
  // show that expression `which` cannot match it.
  bool atomsRuleOut(int which, const std::vector<int64_t>& found);
  void forgetCarryNote() { storage_.carryNoteStart = kUnset; }
  // The known spans of the active run (at most two, in output order) that
  // end by `limit`, with their transfers for expression `which`; returns
  // how many.
  struct CarryPart {
    int64_t start = 0;
    int64_t length = 0;
    const CarryMatcher::Transfer* transfer = nullptr;
  };
  size_t carryParts(const PassState& s, int which, int64_t limit,
                    std::array<CarryPart, 2>& parts) const;
  static size_t carrySlot(int which);
  // Whether the active run's newest and older spans still hold.
  bool newestHeld(const PassState& s) const;
  bool olderHeld(const PassState& s) const;
  // Around a call: the caller's spans set aside, and taken back when it
  // resumes.
  void setCarryAside(const PassState& caller);
  void takeCarryBack(const PassState& caller);
  // The known spans of `s` take in the nested digest at `at`, `length`
  // bytes, whose atoms (digestAtoms_) or transfers (carryNote) are known.
  void growRegion(PassState& s, int64_t at, int64_t length);
  void growCarry(PassState& s, int64_t at, int64_t length);
  // Takes over what the newest epilogue found for `child` as the known
  // digest at output position `at`, `length` bytes of it.
  void adoptDigestAtoms(PassState& s, const RunResult& child, int64_t at,
                        int64_t length);

  std::span<char> buffer_;
  char separator_;
  char valueEnd_;
  std::string& comments_;
  TagList& tags_;
  PassStorage& storage_;
  std::string* rootVerb_ = nullptr;

  // The last unanchored search for a protected literal, per form of the
  // expression (see protectedLength), in buffer
  // positions: no match starts in [from, matchStart), and the one at
  // matchStart is matchLength long (matchStart kUnset: none up to end).
  // Valid while the bytes from `from` to `end` stay as they were.
  struct ProtectSearch {
    int64_t from = kUnset;
    int64_t end = kUnset;
    int64_t matchStart = kUnset;
    int64_t matchLength = 0;
  };
  std::array<ProtectSearch, 2> protectSearch_;

  // What the stop-word search of the newest top-level epilogue found, for
  // the run that continues that digest (the statement before it): the
  // digest's place in the buffer and, per stop-word, its first occurrence
  // in the output before the cut, relative to the digest's start (kUnset:
  // none). A chain of statements then searches each byte once, not once per
  // statement before it.
  struct StopWordMemo {
    int64_t start = kUnset;
    int64_t length = 0;
    std::vector<int64_t> firstAt;
  };
  StopWordMemo stopMemo_;
  std::vector<int64_t> stopScratch_;
  // Set by finishTail for its epilogue: where the nested statement's digest
  // lies, kUnset when the epilogue is not a tail's or the output moved.
  int64_t tailChildStart_ = kUnset;

  // The atoms the newest epilogue found in its digest (see PassState's
  // region): where the digest starts, its length and the first occurrences.
  struct DigestAtoms {
    int64_t start = kUnset;
    int64_t length = 0;
    std::vector<int64_t> firstAt;
  };
  DigestAtoms digestAtoms_;
  // The atoms of the window from `from` (a buffer position) to `end`: each
  // one's first place there, kUnset for none, -2 for not searched yet.
  struct InputAtoms {
    int64_t from = kUnset;
    int64_t end = kUnset;
    std::vector<int64_t> firstAt;
  };
  InputAtoms inputAtoms_;
  std::vector<int64_t> atomScratch_;
  std::vector<bool> presentScratch_;
  // The trigger search of the current record: not made yet, or its answer.
  enum class TriggerSearch : uint8_t { Pending, Found, Absent };
  TriggerSearch triggerSearch_ = TriggerSearch::Pending;
};

// Whether an installed expression (none: false) matches `text`.
inline bool matches(const std::shared_ptr<const Regexp>& re,
                    std::string_view text) {
  return re != nullptr && re->Matches(text);
}

// Whether any keyword tracker is on; with none (the default) the words need
// no tracking at all.
inline bool anyTracker(const Switches& s) {
  return s.tablesForced || s.tablesByExpr || s.whereForced || s.whereByExpr ||
         s.selectForced || s.selectByExpr || s.updateForced || s.updateByExpr ||
         s.insertForced || s.insertByExpr || s.caseStrip;
}

// Checked access: inline, since the rules call these on every byte; the
// checks cost a compare each and the fault paths stay out of line.
inline char* PassEngine::data(const PassState& s) const {
  return buffer_.data() + s.base;
}

inline int PassEngine::peek(const PassState& s, int64_t i) const {
  if (i < 0 || i >= s.windowEnd) return -1;
  return static_cast<unsigned char>(data(s)[i]);
}

inline unsigned char PassEngine::at(const PassState& s, int64_t i) const {
  if (i < 0 || i >= s.windowEnd) throwIndexFault(i, s.windowEnd);
  return static_cast<unsigned char>(data(s)[i]);
}

inline std::string_view PassEngine::from(const PassState& s, int64_t i) const {
  if (i < 0 || i > s.windowEnd) throwIndexFault(i, s.windowEnd);
  return std::string_view(data(s) + i, static_cast<size_t>(s.windowEnd - i));
}

inline std::span<char> PassEngine::spanFrom(const PassState& s,
                                            int64_t i) const {
  if (i < 0 || i > s.windowEnd) throwIndexFault(i, s.windowEnd);
  return std::span<char>(data(s) + i, static_cast<size_t>(s.windowEnd - i));
}

inline std::string_view PassEngine::output(const PassState& s) const {
  if (s.writePos < 0 || s.writePos > s.windowEnd) {
    throwIndexFault(s.writePos, s.windowEnd);
  }
  return std::string_view(data(s), static_cast<size_t>(s.writePos));
}

inline bool PassEngine::outputEndsWith(const PassState& s,
                                       std::string_view text) const {
  return output(s).ends_with(text);
}

inline int PassEngine::lastOutput(const PassState& s) const {
  return s.writePos > 0 ? at(s, s.writePos - 1) : -1;
}

inline void PassEngine::advance(PassState& s, int64_t n) const {
  if (n < 0 || n > s.windowEnd - s.readPos) {
    throwPassFault("read past the window", s.readPos, n);
  }
  s.readPos += n;
}

inline void PassEngine::emitByte(PassState& s, char c) const {
  if (s.writePos >= s.readPos) {
    throwPassFault("write passes read", s.writePos + 1, s.readPos);
  }
  data(s)[s.writePos++] = c;
}

inline void PassEngine::emit(PassState& s, std::string_view text) const {
  const auto n = static_cast<int64_t>(text.size());
  if (n > s.readPos - s.writePos) {
    throwPassFault("write passes read", s.writePos + n, s.readPos);
  }
  std::memcpy(data(s) + s.writePos, text.data(), text.size());
  s.writePos += n;
}

// For the markers written where reading stops for good: they may cover
// unread input, but never leave the window.
inline void PassEngine::emitPastRead(PassState& s,
                                     std::string_view text) const {
  const auto n = static_cast<int64_t>(text.size());
  if (n > s.windowEnd - s.writePos) {
    throwPassFault("write passes the window", s.writePos + n, s.windowEnd);
  }
  std::memcpy(data(s) + s.writePos, text.data(), text.size());
  s.writePos += n;
}

// Overwrites output, or input already read, at `pos`; writePos stays.
inline void PassEngine::writeAt(PassState& s, int64_t pos,
                                std::string_view text) const {
  const auto n = static_cast<int64_t>(text.size());
  const int64_t bound = std::max(s.readPos, s.writePos);
  if (pos < 0 || n > bound - pos)
    throwPassFault("write passes read", pos + n, bound);
  clipRegion(s, pos);
  std::memcpy(data(s) + pos, text.data(), text.size());
}

inline void PassEngine::rewindWriteTo(PassState& s, int64_t pos) const {
  if (pos < 0 || pos > s.writePos)
    throwPassFault("bad rewind", pos, s.writePos);
  clipRegion(s, pos);
  s.writePos = pos;
}

// Output from `pos` on changes: the known nested digest ends there at most.
inline void PassEngine::clipRegion(PassState& s, int64_t pos) {
  if (pos < s.carryStart + s.carryLength) {
    s.carryStart = kUnset;
    s.carryLength = 0;
  }
  if (pos < s.carryOlderStart + s.carryOlderLength) {
    s.carryOlderStart = kUnset;
    s.carryOlderLength = 0;
  }
  if (pos >= s.regionStart + s.regionLength) return;
  if (pos >= s.regionStart) {
    s.regionLength = pos - s.regionStart;
  } else {
    s.regionStart = kUnset;
    s.regionLength = 0;
  }
}

// One space stands for white space, unless the output is empty or already
// ends in one.
inline void PassEngine::emitSpace(PassState& s) const {
  if (s.writePos > 0 && lastOutput(s) != ' ') emitByte(s, ' ');
}

}  // namespace bc::digest::detail
