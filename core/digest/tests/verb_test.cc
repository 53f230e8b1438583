/*
 * Pins two text helpers of the digest engine with tables of input and expected output. GetVerb
 * picks the leading verb out of a digest text, and buildTablesText turns a list of table names
 * into the marker text, sorting the caller's list on the way. The last test shows that the size
 * hint has no effect on the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"

namespace bc::digest {
namespace {

TEST(GetVerb, FirstLowerCaseWord) {
  struct Case {
    std::string input;
    std::string_view want;
  };
  // White space and opening parentheses before the verb are skipped. A digit ends the word, so
  // "select1" gives "select", and '_' may continue a verb but not start one.
  const Case cases[] = {
      {"select ? from t", "select"},
      {"  ((select ?))", "select"},
      {"insert_x into t", "insert_x"},
      {"_x", ""},
      {"select1", "select"},
      {"Select", ""},
      {"select\xC3", ""},  // glued to non-ASCII text
      {"select\x7F", ""},
      {"select~end", "select"},
      {"/*!40101 set names ? */ select ?", "select"},
      {"/*!40101 set names", ""},  // unclosed versioned comment
      {"/*!*/update t", "update"},
      {"/*!/ x", ""},          // "*/" is searched from the '!'
      {"/* x */ select", ""},  // only versioned comments are skipped
      {"", ""},
      {"   ", ""},
      {"((", ""},
      {std::string("\0\xA0"
                   "delete",
                   8),
       "delete"},
      {"(", ""},
      {"/*!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(GetVerb(c.input), c.want);
  }
}

TEST(BuildTablesText, SortedNamesWithSubqueryMarkerLast) {
  struct Case {
    std::vector<std::string_view> tables;
    std::string_view want;
    std::vector<std::string_view> sorted;
  };
  // The marker "..." sorts first by its bytes ('.' is 0x2E) but is printed last, and once even if
  // listed twice. Ordinary duplicates are all printed.
  const Case cases[] = {
      {{}, " <tables> ", {}},
      {{"t2", "t1"}, " <tables: t1, t2> ", {"t1", "t2"}},
      {{"b", "...", "a"}, " <tables: a, b, ...> ", {"...", "a", "b"}},
      {{"..."}, " <tables: ...> ", {"..."}},
      {{"...", "..."}, " <tables: ...> ", {"...", "..."}},
      {{"a", "a"}, " <tables: a, a> ", {"a", "a"}},
      // By bytes: upper case first, a prefix before its extensions, quotes
      // by their byte ('[' 0x5B, '`' 0x60), high bytes last.
      {{"a", "B"}, " <tables: B, a> ", {"B", "a"}},
      {{"a_b", "a"}, " <tables: a, a_b> ", {"a", "a_b"}},
      {{"`x`", "[y]", "z"}, " <tables: [y], `x`, z> ", {"[y]", "`x`", "z"}},
      {{"\xC3\xA9", "z"}, " <tables: z, \xC3\xA9> ", {"z", "\xC3\xA9"}},
  };
  // Each row is copied, because the call reorders the vector and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(detail::buildTablesText(c.tables, 0), c.want);
    EXPECT_EQ(c.tables, c.sorted);  // the caller's list is sorted in place
  }
}

TEST(BuildTablesText, SizeHintNeverChangesTheText) {
  // Negative and huge hints must be harmless: INT64_MAX bytes could not be reserved, yet the text
  // has to come out the same.
  for (const int64_t hint :
       {int64_t{-5}, int64_t{0}, int64_t{3}, int64_t{1} << 40, INT64_MAX}) {
    SCOPED_TRACE(hint);
    std::vector<std::string_view> tables = {"orders", "users"};
    EXPECT_EQ(detail::buildTablesText(tables, hint),
              " <tables: orders, users> ");
  }
}

}  // namespace
}  // namespace bc::digest
