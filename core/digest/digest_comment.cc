// Block comments: their name=value tags, the collected comment text, and
// the normal form of tag names and values.
//
// Fast paths that read directly, each bounded by the span it is given:
// - digestValue's text form: reads s[i] for i < s.size() and writes s[w]
//   with w <= i.
#include <array>
#include <string_view>

#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"
#include "core/digest/text_util.h"

namespace bc::digest::detail {
namespace {

std::string_view viewOf(std::span<char> s, int64_t from, int64_t to) {
  if (from < 0 || to < from || to > static_cast<int64_t>(s.size())) {
    throwIndexFault(to, static_cast<int64_t>(s.size()));
  }
  return {s.data() + from, static_cast<size_t>(to - from)};
}

std::span<char> spanOf(std::span<char> s, int64_t from, int64_t to) {
  if (from < 0 || to < from || to > static_cast<int64_t>(s.size())) {
    throwIndexFault(to, static_cast<int64_t>(s.size()));
  }
  return s.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// The bytes a tag's text keeps: lower-case letters, digits and '_' as they
// are, upper-case letters lowered; 0 for every other byte.
constexpr std::array<char, 256> makeTagTextBytes() {
  std::array<char, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    const auto b = static_cast<char>(c);
    if (hasClass(b, kLower) || hasClass(b, kDigit) || b == '_') {
      t[c] = b;
    } else if (hasClass(b, kUpper)) {
      t[c] = static_cast<char>(c + 32);
    }
  }
  return t;
}

constexpr std::array<char, 256> kTagTextBytes = makeTagTextBytes();
static_assert(kTagTextBytes['Q'] == 'q' && kTagTextBytes['7'] == '7' &&
              kTagTextBytes['_'] == '_' && kTagTextBytes['-'] == '\0' &&
              kTagTextBytes[0] == '\0' && kTagTextBytes[0xC3] == '\0');

// What the collected comments start with; Digest closes them with "*/".
constexpr std::string_view kCollectedOpen = "/* ";

// Appends one comment body; the buffer opens with kCollectedOpen and every
// body is followed by one space unless the buffer already ends in one.
void collectComment(std::string& comments, std::string_view body) {
  if (comments.empty()) comments = kCollectedOpen;
  comments += body;
  if (comments.back() != ' ') comments += ' ';
}

// Reads name=value pairs from s[from, end) into `tags`.
// "/* app=shop env=prod */" yields app:shop and env:prod.
void readTags(std::span<char> s, int64_t from, int64_t end, TagList& tags,
              char separator, char valueEnd, SqlDigestFlags flags) {
  int64_t p = from;
  while (p < end) {
    const std::string_view rest = viewOf(s, p, end);
    const auto found = rest.find(separator);
    if (found == std::string_view::npos || found == 0) return;
    const int64_t sep = p + static_cast<int64_t>(found);

    int64_t nameStart = sep;
    while (nameStart > p && hasClass(byteAt(s, nameStart - 1), kWordByte)) {
      --nameStart;
    }
    if (nameStart == sep) {  // "/* =x */": no name
      p = sep + 1;
      continue;
    }
    if (sep + 1 < end && byteAt(s, sep + 1) == separator) {  // "a==b"
      p = sep + 2;
      continue;
    }
    const bool bracketed =
        nameStart - 1 >= p && byteAt(s, nameStart - 1) == '[';

    const int64_t valueStart = sep + 1;
    const std::string_view valueRest = viewOf(s, valueStart, end);
    const auto valueFound = valueRest.find(valueEnd);
    const int64_t valueStop =
        valueFound == std::string_view::npos
            ? end
            : valueStart + static_cast<int64_t>(valueFound);
    int64_t valueLast = valueStop;
    // "/*[app=shop]*/": the ']' closes the bracket, not the value.
    if (bracketed && valueLast > valueStart &&
        byteAt(s, valueLast - 1) == ']') {
      --valueLast;
    }

    if (valueLast > valueStart) {
      const auto name =
          digestValue(spanOf(s, nameStart, sep), flags.Has(kDigestTagNames));
      if (!name.empty()) {
        const auto value = digestValue(spanOf(s, valueStart, valueLast),
                                       flags.Has(kDigestTagValues));
        if (!value.empty()) {
          tags.push_back(Tag{std::string(name.begin(), name.end()),
                             std::string(value.begin(), value.end())});
        }
      }
    }
    p = valueStop + 1;
  }
}

}  // namespace

CommentScan skipDashStarComment(std::span<char> s, TagList& tags,
                                char separator, char valueEnd,
                                SqlDigestFlags flags, std::string& comments) {
  const auto n = static_cast<int64_t>(s.size());
  const std::string_view text(s.data(), s.size());
  const bool collect = flags.Has(kCollectComments);

  const int64_t open = lengthOf(kBlockCommentOpen);  // the body starts here
  // Searching from the body keeps "/*/" from being closed by its own '*'.
  const auto close = n >= open ? text.find(kBlockCommentClose, toSize(open))
                               : std::string_view::npos;
  if (close == std::string_view::npos) {
    if (collect && n > open)
      collectComment(comments, text.substr(toSize(open)));
    return {n, false};
  }
  const auto e = static_cast<int64_t>(close) - open;  // body length
  // The buffer keeps the comment as written, so it is copied before tags
  // rewrite their bytes.
  if (collect && e > 0) collectComment(comments, viewOf(s, open, open + e));

  if (e >= 3) {
    int64_t end = open + e;
    if (hasClass(byteAt(s, end - 1), kWhitespace)) --end;
    readTags(s, open, end, tags, separator, valueEnd, flags);
  }

  const int64_t after = open + e + lengthOf(kBlockCommentClose);
  const int64_t space = skipWhitespace(viewOf(s, after, n));
  return {after + space, space > 0};
}

std::span<char> digestValue(std::span<char> s, bool tagMode) {
  const auto n = static_cast<int64_t>(s.size());
  if (!tagMode) {
    // "Hello World!" -> "hello_world_", "--a--b" -> "a_b": any other byte
    // becomes one '_', never first and never after a '_'. Every tag name
    // and value passes here, so the loop reads and writes s directly: it
    // reads s[i] for i < n and writes s[w] with w <= i.
    char* const p = s.data();
    int64_t w = 0;
    for (int64_t i = 0; i < n; ++i) {
      const char out = kTagTextBytes[static_cast<unsigned char>(p[i])];
      if (out != '\0') {
        p[w++] = out;
      } else if (w > 0 && p[w - 1] != '_') {
        p[w++] = '_';
      }
    }
    return s.first(static_cast<size_t>(w));
  }

  // The stable stem: "user_1234" -> "user_", "fooabcd" -> "foo_",
  // "abcdef" and "1abc" -> nothing, "hello-world" -> "hello_".
  const WordPlus word = skipWordPlus(s);
  if (word.length == 0 || word.firstDigit == 0 ||
      (word.hexStart == 0 && n >= 4)) {
    return s.first(0);
  }
  int64_t b = 0;
  if (word.firstDigit < 0) {
    b = word.hexStart > 0 && word.length - word.hexStart >= 4 ? word.hexStart
                                                              : word.length;
  } else {
    b = word.hexStart > 0 && word.hexStart < word.firstDigit ? word.hexStart
                                                             : word.firstDigit;
  }
  if (b == n || byteAt(s, b - 1) == '_') return s.first(static_cast<size_t>(b));
  byteAt(s, b) = '_';  // a cut is marked by one trailing '_'
  return s.first(static_cast<size_t>(b + 1));
}

}  // namespace bc::digest::detail
