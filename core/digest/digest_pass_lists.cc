// Lists, parentheses and repeated groups: the rules that run right after the
// pass wrote '(', ')' or a PostgreSQL '['. IN lists, VALUES rows, FIELD
// arguments and array literals collapse to one placeholder, and a
// parenthesised group that repeats the text before it is dropped.
//
// Fast paths that read directly, each bounded once instead of per byte:
// - skipPlainNumbers: checks readPos against the window on entry, then
//   reads while r < windowEnd (a number's digits and the white space after
//   it) and writes nothing.
#include <algorithm>
#include <cstring>

#include "core/base/fault.h"
#include "core/digest/digest_internal.h"
#include "core/digest/digest_pass_state.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

// What stands for the rest of an INSERT whose columns are cut.
constexpr std::string_view kInsertColumnsCut = "...)";

// Whether `out` ends with `text` after a byte that is no word byte, with at
// least `before` bytes of output before `text`. The bounds are fixed ones
// that digests depend on: two for "in(" and "array[", which spares them at
// the very start, one for "value(" and "values(".
bool endsAfterNonWord(std::string_view out, std::string_view text,
                      int64_t before) {
  const int64_t w = lengthOf(out);
  const int64_t n = lengthOf(text);
  return w >= n + before && out.ends_with(text) &&
         !hasClass(out[toSize(w - n - 1)], kWordByte);
}

// Whether `out` ends with `text` with at least one byte before it.
bool endsAfterAny(std::string_view out, std::string_view text) {
  return out.size() > text.size() && out.ends_with(text);
}

int64_t wordLength(std::string_view s) {
  int64_t n = 0;
  while (toSize(n) < s.size() && hasClass(s[toSize(n)], kWordByte)) ++n;
  return n;
}

}  // namespace

void PassEngine::pushGroupStart(PassState& s) {
  auto& starts = storage_.groupStarts;
  if (starts.size() > s.groupStartsBegin && starts.back() > s.writePos) {
    s.groupStartsRising = false;
  }
  starts.push_back(s.writePos);
}

// After '(' was written: an INSERT column cut, an IN list, value rows or
// FIELD arguments, or a plain parenthesis.
Flow PassEngine::onOpenParen(PassState& s) {
  if (s.insertPos != kUnset &&
      (s.insertForced ||
       matches(engineSettings().insertColumnsRegexp,
               std::string_view(data(s), toSize(s.scanEnd))))) {
    // "insert into t (a, b) values (1, 2)" gives "insert into t (...)".
    if (s.writePos + lengthOf(kInsertColumnsCut) <= s.scanEnd) {
      emitPastRead(s, kInsertColumnsCut);
    }
    return Flow::ReturnNow;
  }

  const std::string_view out = output(s);
  if (endsAfterNonWord(out, "in(", 2) || endsAfterNonWord(out, "in (", 2)) {
    return scanInList(s);
  }
  if (endsAfterNonWord(out, "value(", 1) ||
      endsAfterNonWord(out, "values(", 1) ||
      endsAfterNonWord(out, "value (", 1) ||
      endsAfterNonWord(out, "values (", 1) || endsAfterAny(out, "field(") ||
      endsAfterAny(out, "field (")) {
    scanValueRows(s);
    return Flow::Next;
  }
  pushGroupStart(s);
  advance(s, skipWhitespace(from(s, s.readPos)));
  ++s.parenDepth;
  return Flow::Next;
}

// After ')' was written: it closes up to what precedes it, ends a sub-query
// at depth 0, and otherwise closes a group: "select ( a )" gives
// "select (a)".
Flow PassEngine::onCloseParen(PassState& s) {
  if (s.writePos >= 2 && at(s, s.writePos - 2) == ' ') {
    writeAt(s, s.writePos - 2, ")");
    rewindWriteTo(s, s.writePos - 1);
  }
  if (s.nested && s.parenDepth == 0) {
    rewindWriteTo(s, s.writePos - 1);
    s.closedByParen = true;
    // The statement ends at its ')', as one ends at its ';'. The end-of-
    // statement rules measure up to here, so what they write leaves room
    // for the ')' the caller puts back, and never covers the enclosing
    // query's unread text.
    s.scanEnd = s.readPos - 1;
    return Flow::EndLoop;
  }
  --s.parenDepth;
  s.groupClosed = true;
  return Flow::Next;
}

// PostgreSQL array literals: "select array[1,2,3]" gives "select array[?]".
// Strings inside are skipped byte by byte and leave the list empty.
void PassEngine::onArrayBracket(PassState& s) {
  const std::string_view out = output(s);
  const bool array =
      endsAfterNonWord(out, "array[", 2) || endsAfterNonWord(out, "array [", 2);
  if (!array) return;
  int64_t depth = 1;
  bool empty = true;
  while (s.readPos < s.scanEnd) {
    const unsigned char c = at(s, s.readPos);
    if (hasClass(c, kDigit)) {
      empty = false;
    } else if (c == '[') {
      empty = false;
      ++depth;
    } else if (c == ']') {
      if (depth == 1) break;
      --depth;
    }
    advance(s, 1);
  }
  if (!empty) emitByte(s, '?');
  if (s.readPos < s.scanEnd) {
    advance(s, 1);
    emitByte(s, ']');
  }
}

// An IN list: values go, names stay, and a leading "select" is a sub-query:
// "where id in (1, 2, 3)" gives "where id in (?)", "in (a, 1)" gives
// "in (a,)".
// Most IN lists are integers, commas and spaces: "1, 22, 333". This takes
// such a run without the general tests of scanInList, stopping before the
// first number that skipNumberLiteral would read otherwise (a fraction, an
// exponent, "0x", a word byte after the digits) and before any byte other
// than a digit, a comma or white space; the caller goes on from there.
// Returns whether it took a number.
bool PassEngine::skipPlainNumbers(PassState& s) const {
  const char* const p = data(s);
  const int64_t end = s.windowEnd;
  const int64_t scanEnd = s.scanEnd;
  int64_t r = s.readPos;
  if (r < 0 || r > end) throwIndexFault(r, end);
  bool took = false;
  while (r < scanEnd && hasClass(p[r], kDigit)) {
    int64_t i = r + 1;
    while (i < end && hasClass(p[i], kDigit)) ++i;
    if (i < end && (p[i] == '.' || hasClass(p[i], kWordByte))) break;
    took = true;
    r = i;
    while (r < end && hasClass(p[r], kWhitespace)) ++r;
    if (r >= scanEnd || p[r] != ',') break;
    ++r;
    while (r < end && hasClass(p[r], kWhitespace)) ++r;
  }
  s.readPos = r;
  return took;
}

Flow PassEngine::scanInList(PassState& s) {
  pushGroupStart(s);
  const uint32_t given = s.givenFlags;
  const bool pgsql = (given & kPgsql) != 0;
  const bool ansiQuotes = (given & kAnsiQuotes) != 0;
  bool listEmpty = true;
  for (;;) {
    advance(s, skipWhitespace(from(s, s.readPos)));
    if (s.readPos >= s.scanEnd) break;
    if (hasClass(at(s, s.readPos), kDigit)) {
      if (skipPlainNumbers(s)) listEmpty = false;
      if (s.readPos >= s.scanEnd) break;
    }
    const unsigned char c = at(s, s.readPos);
    if (c == '/' && s.readPos + 1 < s.scanEnd &&
        peek(s, s.readPos + 1) == '*') {
      const CommentScan scan =
          skipDashStarComment(spanFrom(s, s.readPos), tags_, separator_,
                              valueEnd_, SqlDigestFlags(s.flags), comments_);
      if (scan.commentLength < lengthOf(kBlockCommentOpen)) {
        throw Fault("digest pass: empty comment in a list");
      }
      advance(s, scan.commentLength);
      continue;
    }
    if (hasClass(c, kLetter)) {
      const int64_t length = wordLength(from(s, s.readPos));
      const std::string_view word =
          from(s, s.readPos).substr(0, toSize(length));
      if (listEmpty && equalsIgnoringAsciiCase(word, "select")) {
        s.pending = Pending::InSubQuery;
        s.callStart = s.readPos;
        return Flow::Suspend;
      }
      if (equalsIgnoringAsciiCase(word, "null")) {
        advance(s, length);
        listEmpty = false;
        continue;
      }
      const int64_t wordAt = s.readPos;
      advance(s, length);
      char* base = data(s);
      std::memmove(base + s.writePos, base + wordAt, toSize(length));
      const auto value =
          digestValue(std::span<char>(base + s.writePos, toSize(length)), true);
      s.writePos += static_cast<int64_t>(value.size());
      if (!value.empty() && lastOutput(s) == '_') {
        writeAt(s, s.writePos - 1, "?");
      }
      advance(s, skipWhitespace(from(s, s.readPos)));
      if (s.readPos >= s.scanEnd) break;
      if (at(s, s.readPos) == ',') {
        advance(s, 1);
        emitByte(s, ',');
      }
      continue;
    }
    const int64_t number = skipNumberLiteral(from(s, s.readPos), output(s));
    if (number > 0) {
      advance(s, number);
      listEmpty = false;
      continue;
    }
    if (c == '\'' || (c == '"' && !ansiQuotes)) {
      const char join = c == '\'' ? s.joinQuote : '\'';
      advance(s, std::max<int64_t>(
                     1, skipStringliteral(from(s, s.readPos),
                                          static_cast<char>(c), join, pgsql)));
      listEmpty = false;
      continue;
    }
    if (isObjectNameStart(s, c)) {
      onObjectName(s, false);
      listEmpty = false;
      continue;
    }
    if (c == '%' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' ||
        c == '=' || c == '>') {
      advance(s, 1);
      emitByte(s, static_cast<char>(c));
      listEmpty = false;
      continue;
    }
    if (c == ',' || c == '?') {
      advance(s, 1);
      listEmpty = false;
      continue;
    }
    if (pgsql && c == '$' && s.readPos < s.scanEnd - 1 &&
        hasClass(at(s, s.readPos + 1), kDigit)) {
      // A positional parameter: "in ($1, $2)" gives "in (?)".
      advance(s, 1 + skipDigitLiteral(from(s, s.readPos + 1)));
      listEmpty = false;
      continue;
    }
    if (pgsql && c == '(' && s.readPos < s.scanEnd - 3) {
      // A parenthesised parameter: "in (($1), ($2))".
      int64_t p = s.readPos + 1;
      p += skipWhitespace(from(s, p));
      if (peek(s, p) == '$' && isClass(peek(s, p + 1), kDigit)) {
        p += 1 + skipDigitLiteral(from(s, p + 1));
        p += skipWhitespace(from(s, p));
        listEmpty = false;
        if (p < s.scanEnd && at(s, p) == ')') {
          advance(s, p + 1 - s.readPos);
          continue;
        }
        advance(s, p - s.readPos);
        if (p >= s.scanEnd) continue;
      }
    }
    break;
  }
  finishInList(s, listEmpty);
  return Flow::Next;
}

// The end of an IN list: one '?' for what was skipped, then its ')'.
void PassEngine::finishInList(PassState& s, bool listEmpty) {
  if (!listEmpty && lastOutput(s) == '(' && s.writePos < s.scanEnd) {
    emitByte(s, '?');
  }
  if (s.readPos < s.scanEnd && at(s, s.readPos) == ')') {
    advance(s, 1);
    emitByte(s, ')');
    s.groupClosed = true;
  }
}

// VALUES rows and FIELD arguments: every row becomes one "(?)":
// "values (1, 'x'), (2, 'y')" gives "values (?)".
void PassEngine::scanValueRows(PassState& s) {
  pushGroupStart(s);
  const uint32_t given = s.givenFlags;
  const bool pgsql = (given & kPgsql) != 0;
  const bool ansiQuotes = (given & kAnsiQuotes) != 0;
  int64_t depth = 1;
  bool empty = true;
  bool commaAtTop = false;
  bool endedEarly = false;
  while (s.readPos < s.scanEnd) {
    const unsigned char c = at(s, s.readPos);
    if ((c == '"' && !ansiQuotes) || c == '\'') {
      const char join = c == '\'' ? s.joinQuote : '\'';
      advance(s, std::max<int64_t>(
                     1, skipStringliteral(from(s, s.readPos),
                                          static_cast<char>(c), join, pgsql)));
      empty = false;
    } else if (c == '(') {
      ++depth;
      commaAtTop = false;
      advance(s, 1);
    } else if (c == ')') {
      if (depth == 0) {
        endedEarly = true;
        break;
      }
      --depth;
      advance(s, 1);
    } else if (c == ',') {
      commaAtTop = depth == 0;
      advance(s, 1);
    } else if (c == '/') {
      if (s.readPos + lengthOf(kBlockCommentOpen) < s.scanEnd &&
          at(s, s.readPos + 1) == '*') {
        const CommentScan scan =
            skipDashStarComment(spanFrom(s, s.readPos), tags_, separator_,
                                valueEnd_, SqlDigestFlags(s.flags), comments_);
        advance(s, std::max(lengthOf(kBlockCommentOpen), scan.commentLength));
      } else {
        advance(s, 1);
      }
    } else if (depth > 0) {
      if (!hasClass(c, kWhitespace)) empty = false;
      advance(s, 1);
    } else if (hasClass(c, kExpression) ||
               (c == '!' && peek(s, s.readPos + 1) == '=')) {
      endedEarly = true;
      break;
    } else {
      advance(s, 1);
    }
  }
  if (s.writePos < s.scanEnd) {
    if (!empty) emitByte(s, '?');
    if (s.writePos < s.scanEnd) {
      emitByte(s, ')');
      if (commaAtTop && s.readPos < s.scanEnd) emitByte(s, ',');
      s.groupClosed = true;
    }
  }
  if (endedEarly && s.readPos > 0 &&
      hasClass(at(s, s.readPos - 1), kWhitespace)) {
    emitByte(s, ' ');
  }
}

// The search below cuts a group only where an earlier group's end lies
// before the paired start, and with rising ends it visits only the ends in
// the later half of the output. With rising starts the last start is the
// largest: when it is no later than the first end visited, no visited pair
// can cut, and the search is skipped. Without this, closing n nested groups,
// "((((1))))", visits n/2 ends at each ')' for nothing.
bool PassEngine::noRepeatPossible(const PassState& s, int64_t k,
                                  int64_t j) const {
  const auto& starts = storage_.groupStarts;
  const auto& ends = storage_.groupEnds;
  const auto first =
      ends.begin() + static_cast<std::ptrdiff_t>(s.groupEndsBegin);
  const auto last = first + static_cast<std::ptrdiff_t>(j);
  const int64_t w = s.writePos;
  // The first end the search would not break at: 2 * end >= w.
  const auto visited = std::partition_point(
      first, last, [w](int64_t end) { return end < w - end; });
  if (visited == last) return true;
  return starts[s.groupStartsBegin + toSize(k - 1)] <= *visited;
}

// A group whose text repeats the text right before it is dropped, so
// "where (a=1) or (a=2) or (a=3)" gives "where (a=?) or (a=?)". Runs after
// every token that closed a group.
void PassEngine::applyRepeatRule(PassState& s) {
  s.groupClosed = false;
  auto& starts = storage_.groupStarts;
  auto& ends = storage_.groupEnds;
  auto k = static_cast<int64_t>(starts.size() - s.groupStartsBegin);
  auto j = static_cast<int64_t>(ends.size() - s.groupEndsBegin);
  const int64_t shift = k - j;  // unchanged by the cuts below
  const char* out = data(s);
  if (s.groupEndsRising && s.groupStartsRising && j > 0 && k > 0 &&
      noRepeatPossible(s, k, j)) {
    j = 0;  // skips the search; nothing would be cut
  }
  for (int64_t l = j - 1; l >= std::max<int64_t>(0, -shift); --l) {
    const int64_t start = starts[s.groupStartsBegin + toSize(l + shift)];
    const int64_t end = ends[s.groupEndsBegin + toSize(l)];
    const int64_t w = s.writePos;
    // With rising ends every earlier end is smaller still, and no cut can
    // lower w before the test below passes again: the rest cannot match.
    if (s.groupEndsRising && end < w - end) break;
    if (0 < end && end < start && end + 1 < w && end >= w - end &&
        std::memcmp(out + end, out + (2 * end - w), toSize(w - end)) == 0) {
      rewindWriteTo(s, end);
      j = l;
      k = l + shift;
      starts.resize(s.groupStartsBegin + toSize(k));
      ends.resize(s.groupEndsBegin + toSize(j));
    }
  }
  if (ends.size() > s.groupEndsBegin && ends.back() > s.writePos) {
    s.groupEndsRising = false;
  }
  ends.push_back(s.writePos);
}

}  // namespace bc::digest::detail
