// The work of a digest must grow with the record, under every setting. Time
// is no measure on a shared machine, so the engine counts the bytes it hands
// to expression matches and substring searches (SearchedBytes); a record
// four times longer must not cost much more than four times as many.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

std::string repeatTo(std::string_view unit, size_t size,
                     std::string_view head = "") {
  std::string out(head);
  while (out.size() + unit.size() <= size) out.append(unit);
  return out;
}

struct Family {
  std::string name;
  std::function<void()> install;
  std::function<std::string(size_t)> record;
};

// gtest would otherwise print each row as its raw bytes in every test name
// listing.
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

uint64_t searchedFor(const std::string& record) {
  std::string buffer = record;
  const uint64_t before = SearchedBytes();
  (void)Digest(std::span<char>(buffer.data(), buffer.size()), kMysql, {});
  return SearchedBytes() - before;
}

std::vector<std::string> numbered(std::string_view stem, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

class GrowthTest : public testing::TestWithParam<Family> {
 protected:
  void SetUp() override { ResetSettingsForTesting(); }
  void TearDown() override { ResetSettingsForTesting(); }
};

TEST_P(GrowthTest, WorkGrowsWithTheRecord) {
  const Family& family = GetParam();
  family.install();
  MaxDigestLength = 65000;
  const uint64_t small = searchedFor(family.record(16000));
  const uint64_t large = searchedFor(family.record(64000));
  // Four times the record: four times the work, and a margin for what
  // does not scale (a search at the record's end, the seams of chains).
  // Work that grows with the square would be sixteen times.
  EXPECT_LE(large, 5 * small + 4096)
      << "16 k: " << small << " bytes searched, 64 k: " << large;
  EXPECT_GT(small, 0u) << "the family's work is not counted";
}

// Many keywords, as an operator's expression spells them out.
const std::string kWide =
    "(?:archive|history|backup|audit|staging|shadow)_\\w+\\s+"
    "(?:select|update|delete|insert|merge|upsert|replace|returning)\\s+"
    "(?:from|into|using|join|where)";

std::string nested(size_t n, std::string_view head, std::string_view unit) {
  return repeatTo(unit, n, head);
}

// One row per setting family, with the record shape that made it grow
// fastest.
INSTANTIATE_TEST_SUITE_P(
    Families, GrowthTest,
    testing::Values(
        Family{"ProtectReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp(".*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectAnchoredReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("^.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        // Expressions that test the start of the text each word begins.
        Family{"ProtectAtWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("\\b.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectAtWordBoundaryAfterDigits",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("\\b.*zz")); },
               [](size_t n) { return repeatTo("1a $a _a ", n, "select "); }},
        Family{"ProtectNotAtWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("\\B.*zz")); },
               [](size_t n) { return repeatTo("$a ", n, "select "); }},
        Family{"ProtectStartInAlternativesReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("(?:^|x).*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectMultiLineStartReadingFar",
               [] {
                 ASSERT_FALSE(SetPreserveLiteralRegexp("(?m)(?:^|,)[^z]*zz"));
               },
               [](size_t n) { return repeatTo("a\n", n, "select "); }},
        Family{"ProtectQuotedReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("\\Qa ^\\E?.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        // Start assertions reached both at the start and after a byte.
        Family{"ProtectOptionalBeforeWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("x?\\b.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectLazyOptionalBeforeWordBoundaryAfterDigits",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("x??\\b.*?zz")); },
               [](size_t n) { return repeatTo("1a $a _a ", n, "select "); }},
        Family{"ProtectRepeatedBeforeStartReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("a*^.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectRepeatedWordBoundaryGroupReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("(?:\\ba)+.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectEmptyAlternativeBeforeNotWordBoundary",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("(?:a|)\\B.*zz")); },
               [](size_t n) { return repeatTo("$a ", n, "select "); }},
        Family{
            "ProtectMultiLineOptionalBeforeStart",
            [] { ASSERT_FALSE(SetPreserveLiteralRegexp("(?m)\\n?^[^z]*zz")); },
            [](size_t n) { return repeatTo("a\n", n, "select "); }},
        Family{"ProtectOctalCodeBeforeWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("\\172?\\b.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        // A '{' that opens no count is a literal; a repetition after a flag
        // group repeats the item before it.
        Family{"ProtectLiteralBraceBeforeWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("x{00}?\\b.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectRepeatAfterFlagGroupBeforeWordBoundaryReadingFar",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("x(?i)?\\b.*zz")); },
               [](size_t n) { return repeatTo("a ", n, "select "); }},
        Family{"ProtectPerWord",
               [] { ASSERT_FALSE(SetPreserveLiteralRegexp("^[a-z]+[0-9]+")); },
               [](size_t n) { return repeatTo("a1 (select ", n, "select "); }},
        Family{"TriggersInStatementChains",
               [] {
                 SetDigestFlagTriggers(kCollapseWhereAlways | kStripCaseAlways,
                                       {"zzzz", "yyyy"});
               },
               [](size_t n) { return repeatTo("; ", n, "select a"); }},
        Family{"StopWords", [] { SetStopwords(numbered("zz", 20)); },
               [](size_t n) { return repeatTo("select a; ", n); }},
        Family{
            "Prefixes", [] { SetCollapsibleIdPrefix(numbered("pa_", 20)); },
            [](size_t n) { return repeatTo("pa pa_ [pa_1] ", n, "select "); }},
        Family{"ColumnsInNestedSubQueries",
               [] { ASSERT_FALSE(SetColumnStripRegexp("select.*zz", {})); },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ");
               }},
        // Expressions whose literals take more than reading bytes in turn:
        // a class, alternatives, flags and assertions.
        Family{"ColumnsByClassInNestedSubQueries",
               [] { ASSERT_FALSE(SetColumnStripRegexp("[s]elect.*zz", {})); },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ");
               }},
        Family{"ColumnsByAlternativesInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("(?:select|update).*zz", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ");
               }},
        Family{"ColumnsByFoldedWordInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("(?i)\\bSELECT\\b.*\\Qzz\\E", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ");
               }},
        Family{"SelectColumnsInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp("select.*zz", {"select"}));
               },
               [](size_t n) { return nested(n, "select ", "(select a, "); }},
        Family{"TablesInNestedSubQueries",
               [] { ASSERT_FALSE(SetTablesStripRegexp(".*zz")); },
               [](size_t n) {
                 return nested(n, "select * from ", "(select * from ");
               }},
        Family{"WhereByAlternativesInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetWhereClauseStripRegexp("(?:from|into) [t]+.*zz"));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ");
               }},
        Family{"WhereInNestedSubQueries",
               [] { ASSERT_FALSE(SetWhereClauseStripRegexp("from.*zz")); },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ");
               }},
        // Each run matches three expressions and notes its digest's atoms
        // for its caller: every search after the first finds them known.
        Family{"ExpressionsTogetherInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp("select.*zz", {}));
                 ASSERT_FALSE(SetWhereClauseStripRegexp("from.*zz"));
                 ASSERT_FALSE(SetTablesStripRegexp("t.*zz"));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ");
               }},
        // Outputs that hold every literal of the expression and still never
        // match it: "zz" comes only at the end, after the last "select".
        // Each level's search reads its own bytes and carries what the
        // digest inside does to it.
        Family{"ColumnsNeverMatchingInNestedSubQueries",
               [] { ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*select", {})); },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{"SelectColumnsNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("zz[0-9]select", {"select"}));
               },
               [](size_t n) {
                 return nested(n, "select ", "(select a, ") + "zz";
               }},
        Family{"UpdateColumnsNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("(?i)ZZ.*(select|from)", {"update"}));
               },
               [](size_t n) {
                 return nested(n, "update t set a = ", "(select ") + "zz";
               }},
        Family{"TablesNeverMatchingInNestedSubQueries",
               [] { ASSERT_FALSE(SetTablesStripRegexp("[yz]z.*from")); },
               [](size_t n) {
                 return nested(n, "select * from ", "(select * from ") + "zz";
               }},
        Family{"WhereNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetWhereClauseStripRegexp("z{2}\\s*[a-z]+ in"));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ") +
                        "zz";
               }},
        // Expressions past one word of positions (about 120, 230 and 120
        // positions), with and without word boundaries.
        Family{"WideColumnsNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("[yz]z.*select|" + kWide, {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{"WideColumnsAtWordBoundaryNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp(
                     "\\b[yz]z.*\\bselect\\b|\\b" + kWide + "\\b", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{"WideTablesNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetTablesStripRegexp(
                     "[yz]z.*from|[0-9a-f]{94}|tmp_[0-9]{8}|" + kWide));
               },
               [](size_t n) {
                 return nested(n, "select * from ", "(select * from ") + "zz";
               }},
        Family{"WideWhereAtWordBoundaryNeverMatchingInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetWhereClauseStripRegexp(
                     "z{2}\\s*[a-z]+ in\\b|\\b" + kWide));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ") +
                        "zz";
               }},
        // The same with assertions: whether one holds is known from the
        // bytes on either side of its place, so the carried search still
        // reads each level's own bytes only.
        Family{
            "ColumnsNeverMatchingAtWordEdgesInNestedSubQueries",
            [] { ASSERT_FALSE(SetColumnStripRegexp("\\bzz\\b.*select", {})); },
            [](size_t n) {
              return nested(n, "select * from t where a in ", "(select ") +
                     "zz";
            }},
        Family{
            "ColumnsNeverMatchingBeforeAWordEdgeInNestedSubQueries",
            [] { ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*\\bselect", {})); },
            [](size_t n) {
              return nested(n, "select * from t where a in ", "(select ") +
                     "zz";
            }},
        Family{"ColumnsNeverMatchingAtLineEndsInNestedSubQueries",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp("(?m)[yz]z.*select$", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{"TablesNeverMatchingAtWordEdgesInNestedSubQueries",
               [] { ASSERT_FALSE(SetTablesStripRegexp("\\b[yz]z\\b.*from")); },
               [](size_t n) {
                 return nested(n, "select * from ", "(select * from ") + "zz";
               }},
        Family{"WhereNeverMatchingAtTheStartInNestedSubQueries",
               [] {
                 ASSERT_FALSE(
                     SetWhereClauseStripRegexp("(?m)z{2}\\s*\\b[a-z]+ in\\b"));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ") +
                        "zz";
               }},
        // The same outputs with a character above ASCII next to the
        // innermost "zz": RE2 reads it as UTF-8, and so does the carried
        // search, so no level reads the digest inside again.
        Family{"ColumnsNeverMatchingPastTextAboveAscii",
               [] { ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*select", {})); },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "\xc3\xa9 zz";
               }},
        Family{"ColumnsNeverMatchingPastQuotedNameAboveAscii",
               [] { ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*select", {})); },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "`\xc3\xa9` zz";
               }},
        Family{"SelectColumnsNeverMatchingPastTextAboveAscii",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("zz[0-9]select", {"select"}));
               },
               [](size_t n) {
                 return nested(n, "select ", "(select a, ") +
                        "\xe2\x84\xaa\xc5\xbf zz";
               }},
        Family{"TablesNeverMatchingPastTextAboveAscii",
               [] { ASSERT_FALSE(SetTablesStripRegexp("[yz]z.*from")); },
               [](size_t n) {
                 return nested(n, "select * from ", "(select * from ") +
                        "`\xc3\xa9` zz";
               }},
        Family{"WhereNeverMatchingPastTextAboveAscii",
               [] {
                 ASSERT_FALSE(SetWhereClauseStripRegexp("z{2}\\s*[a-z]+ in"));
               },
               [](size_t n) {
                 return nested(n, "select * from t where ",
                               "a in (select * from t where ") +
                        "\xc3\xa9 zz";
               }},
        // Expressions with characters above ASCII and Unicode classes:
        // the carried search asks RE2 which characters they read.
        Family{
            "ColumnsWithUnicodeClassNeverMatching",
            [] { ASSERT_FALSE(SetColumnStripRegexp("\\pL[yz]z.*select", {})); },
            [](size_t n) {
              return nested(n, "select * from t where a in ", "(select ") +
                     "\xc3\xa9zz";
            }},
        Family{
            "TablesWithCharacterAboveAsciiNeverMatching",
            [] { ASSERT_FALSE(SetTablesStripRegexp("(?i)\xc3\x89zz.*from")); },
            [](size_t n) {
              return nested(n, "select * from ", "(select * from ") +
                     "`\xc3\xa9zz`";
            }},
        // Octal codes and "\C" (any one byte, which may be part of a
        // character) are read like other items.
        Family{"ColumnsWithOctalCodeNeverMatching",
               [] {
                 ASSERT_FALSE(
                     SetColumnStripRegexp("[yz]\\172.*\\163elect", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{"ColumnsWithLiteralBraceNeverMatching",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp("[yz]z{00}?.*select", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz{00}";
               }},
        Family{"ColumnsWithRepeatAfterFlagGroupNeverMatching",
               [] {
                 ASSERT_FALSE(SetColumnStripRegexp("[yz]z(?s)?.*select", {}));
               },
               [](size_t n) {
                 return nested(n, "select * from t where a in ", "(select ") +
                        "zz";
               }},
        Family{
            "ColumnsWithAnyByteNeverMatching",
            [] { ASSERT_FALSE(SetColumnStripRegexp("\\C[yz]z.*select", {})); },
            [](size_t n) {
              return nested(n, "select * from t where a in ", "(select ") +
                     "zz";
            }},
        Family{
            "ColumnsWithAnyByteNeverMatchingPastTextAboveAscii",
            [] { ASSERT_FALSE(SetColumnStripRegexp("\\C[yz]z.*select", {})); },
            [](size_t n) {
              return nested(n, "select * from t where a in ", "(select ") +
                     "\xc3\xa9zz \xe2\x84\xaa";
            }},
        Family{"TablesNeverMatchingInStatementChains",
               [] { ASSERT_FALSE(SetTablesStripRegexp("zz.*from")); },
               [](size_t n) {
                 return repeatTo("select * from a, b where x; ", n) + "zz";
               }},
        Family{"InsertColumnsInStatementChains",
               [] { ASSERT_FALSE(SetColumnStripRegexp(".*zz", {"insert"})); },
               [](size_t n) { return repeatTo("insert into t set a=1; ", n); }},
        Family{"TablesInStatementChains",
               [] {
                 SetStopwords(numbered("zz", 20));
                 ASSERT_FALSE(SetTablesStripRegexp("zz"));
               },
               [](size_t n) {
                 return repeatTo("select * from a, b where x; ", n);
               }}),

    [](const testing::TestParamInfo<Family>& row) { return row.param.name; });

// Outputs with several nested digests side by side: the older ones must
// stay answered for when a newer one comes, at every level around them.
// Each shape puts the deep chain first and its siblings after it, so that
// every level holds the whole chain in an older sibling.
struct SiblingShape {
  std::string name;
  std::string head;    // before the chain
  std::string open;    // one level of the chain
  std::string middle;  // at its bottom, after the last level
  std::string close;   // closes one level and adds its siblings
};

const SiblingShape kSiblingShapes[] = {
    {"TwoSiblings", "select ", "(select ", "zz", "), (select 1)"},
    {"ThreeSiblings", "select ", "(select ", "zz", "), (select 1), (select 2)"},
    // The newer sibling calls a run of its own before it ends.
    {"NewerSiblingNests", "select ", "(select ", "zz",
     "), (select (select 1))"},
    {"SiblingsInWhere", "select (", "select a from t where b in (", "zz",
     ")) and c in (select 1)"},
    {"SiblingsInTables", "select * from ", "(select * from ", "zz",
     ") x join (select * from u) y"},
    // Statements after ';' inside a sub-query: the statement takes the rest
    // of the window and the levels around it end with it, so no level's
    // statement tail may read the digests before its ';' more than once.
    {"StatementsAfterTheChain", "select ", "(select ", "zz",
     "), (select 1); select 1"},
    {"StatementsInsideTheChain", "select ", "(select (select 1); select ", "zz",
     "), (select 1)"},
    {"UnionAfterTheChain", "select ", "(select ", "zz",
     "), (select 1) union select 1"},
};

struct SiblingOption {
  std::string name;
  std::function<void()> install;
};

// Expressions that hold all their literals in these outputs and never
// match, so each level reads to the end; the last one refuses the carried
// matcher (a word boundary) and lacks a literal, so only its atom search
// runs.
std::vector<SiblingOption> siblingOptions() {
  return {
      {"Columns",
       [] { ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*select", {})); }},
      {"SelectColumns",
       [] { ASSERT_FALSE(SetColumnStripRegexp("zz[0-9]select", {"select"})); }},
      {"Tables", [] { ASSERT_FALSE(SetTablesStripRegexp("[yz]z.*from")); }},
      {"Where",
       [] { ASSERT_FALSE(SetWhereClauseStripRegexp("z{2}\\s*[a-z]+ in")); }},
      // Past one word of positions (about 120, 230 and 120): the carried
      // matcher's wide sets. The second branch lacks its literals here.
      {"WideColumns",
       [] {
         ASSERT_FALSE(SetColumnStripRegexp("[yz]z.*select|" + kWide, {}));
       }},
      {"WideColumnsAtWordBoundary",
       [] {
         ASSERT_FALSE(
             SetColumnStripRegexp("[yz]z.*\\bselect|\\b" + kWide + "\\b", {}));
       }},
      {"WideTables",
       [] {
         ASSERT_FALSE(SetTablesStripRegexp(
             "[yz]z.*from|[0-9a-f]{94}|tmp_[0-9]{8}|" + kWide));
       }},
      {"WideWhere",
       [] {
         ASSERT_FALSE(
             SetWhereClauseStripRegexp("z{2}\\s*[a-z]+ in|\\b" + kWide));
       }},
      {"AtomsOnly",
       [] {
         ASSERT_FALSE(SetColumnStripRegexp("\\bzz\\b.*qq", {}));
         ASSERT_FALSE(SetTablesStripRegexp("\\bzz\\b.*qq"));
         ASSERT_FALSE(SetWhereClauseStripRegexp("\\bzz\\b.*qq"));
       }},
  };
}

std::vector<Family> siblingFamilies() {
  std::vector<Family> out;
  for (const SiblingShape& shape : kSiblingShapes) {
    for (const SiblingOption& option : siblingOptions()) {
      out.push_back(
          Family{shape.name + option.name, option.install, [shape](size_t n) {
                   const size_t level = shape.open.size() + shape.close.size();
                   const size_t depth = (n - shape.head.size()) / level;
                   std::string record = shape.head;
                   for (size_t i = 0; i < depth; ++i) record += shape.open;
                   record += shape.middle;
                   for (size_t i = 0; i < depth; ++i) record += shape.close;
                   return record;
                 }});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Siblings, GrowthTest,
                         testing::ValuesIn(siblingFamilies()),
                         [](const testing::TestParamInfo<Family>& row) {
                           return row.param.name;
                         });

}  // namespace
}  // namespace bc::digest
