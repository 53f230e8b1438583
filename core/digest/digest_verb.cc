// The statement verb of a digest, and the text that replaces a collapsed
// table list.
#include <algorithm>

#include "core/digest/digest_internal.h"
#include "core/digest/lookup_tables.h"

namespace bc::digest {

std::string GetVerb(std::string_view digestText) {
  using detail::byteAt;
  using detail::kBlockCommentClose;
  using detail::kBlockCommentOpen;
  using detail::kVersionedCommentOpen;
  const std::string_view d = digestText;
  const int64_t n = detail::lengthOf(d);
  int64_t p = 0;
  while (p < n) {
    // A MySQL versioned comment ("/*!40101 set names ? */") hides its text
    // from the verb; the search for "*/" starts at the '!'.
    if (d.substr(static_cast<size_t>(p)).starts_with(kVersionedCommentOpen)) {
      const auto close =
          d.find(kBlockCommentClose,
                 static_cast<size_t>(p) + kBlockCommentOpen.size());
      if (close == std::string_view::npos) return {};
      p = static_cast<int64_t>(close + kBlockCommentClose.size());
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
constexpr std::string_view kTablesOpen = " <tables: ";
constexpr std::string_view kTablesSeparator = ", ";
constexpr std::string_view kTablesClose = "> ";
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
                 kTablesSeparator.size() * tables.size() + kTablesOpen.size());
  }
  text += kTablesOpen;
  bool sawSubquery = false;
  for (const auto table : tables) {
    if (table == kSubQueryTable) {
      sawSubquery = true;
      continue;
    }
    text += table;
    text += kTablesSeparator;
  }
  if (sawSubquery) {
    text += kSubQueryTable;
    text += kTablesClose;
  } else {
    // The final ", " becomes "> "; with no entry, ": " of the start does.
    static_assert(kTablesSeparator.size() == kTablesClose.size());
    text.replace(text.size() - kTablesClose.size(), kTablesClose.size(),
                 kTablesClose);
  }
  return text;
}

}  // namespace detail
}  // namespace bc::digest
