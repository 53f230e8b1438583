// The statement verb of a digest, and the text that replaces a collapsed
// table list.
#include <algorithm>

#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"

namespace bc::digest {

std::string GetVerb(std::string_view digestText) {
  using detail::byteAt;
  const std::string_view d = digestText;
  const int64_t n = detail::lengthOf(d);
  int64_t p = 0;
  while (p < n) {
    // A MySQL versioned comment ("/*!40101 set names ? */") hides its text
    // from the verb; the search for "*/" starts at the '!'.
    if (n - p >= 3 && d.substr(static_cast<size_t>(p), 3) == "/*!") {
      const auto close = d.find("*/", static_cast<size_t>(p + 2));
      if (close == std::string_view::npos) return {};
      p = static_cast<int64_t>(close) + 2;
      continue;
    }
    const char c = byteAt(d, p);
    if (hasClass(c, kWhitespace)) {
      p += detail::skipWhitespace(d.substr(static_cast<size_t>(p)));
      continue;
    }
    if (c == '(') {
      ++p;
      continue;
    }
    int64_t end = p;
    while (end < n) {
      const char b = byteAt(d, end);
      if (!hasClass(b, kLower) && !(end > p && b == '_')) break;
      ++end;
    }
    // A word glued to non-ASCII text is no verb.
    if (end < n && static_cast<unsigned char>(byteAt(d, end)) >= 0x7F)
      return {};
    return std::string(
        d.substr(static_cast<size_t>(p), static_cast<size_t>(end - p)));
  }
  return {};
}

namespace detail {

namespace {
// The marker the pass records for a sub-query in place of a table.
constexpr std::string_view kSubqueryMarker = "...";
// A size hint only sizes an allocation; beyond this it is not trusted.
constexpr int64_t kMaxSizeHint = int64_t{1} << 30;
}  // namespace

std::string buildTablesText(std::vector<std::string_view>& tables,
                            int64_t sizeHint) {
  // string_view compares like memcmp: by unsigned bytes, a proper prefix
  // first. Equal entries are byte-for-byte equal, so stability is moot.
  std::sort(tables.begin(), tables.end());

  std::string text;
  if (sizeHint > 0) {
    text.reserve(static_cast<size_t>(std::min(sizeHint, kMaxSizeHint)) +
                 2 * tables.size() + 10);
  }
  text += " <tables: ";
  bool sawSubquery = false;
  for (const auto table : tables) {
    if (table == kSubqueryMarker) {
      sawSubquery = true;
      continue;
    }
    text += table;
    text += ", ";
  }
  if (sawSubquery) {
    text += kSubqueryMarker;
    text += "> ";
  } else {
    // The final ", " becomes "> "; with no entry, ": " of the start does.
    text[text.size() - 2] = '>';
  }
  return text;
}

}  // namespace detail
}  // namespace bc::digest
