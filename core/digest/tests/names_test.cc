#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"

namespace bc::digest::detail {
namespace {

constexpr int64_t kNoLimit = 1 << 20;

struct Copied {
  std::string out;  // q[0, outLength)
  int64_t readEnd = 0;
};

// Copies the name at the start of `query` the way the pass does: once with
// the write position at the read position, and once with it three bytes
// behind (bytes already digested stand before the name). Both must give the
// same output, and the bytes after the name must stay untouched.
Copied copyName(std::string_view query, bool spareHex = false,
                int64_t limit = kNoLimit) {
  Copied first;
  for (const int64_t lead : {0, 3}) {
    std::string buf =
        std::string(static_cast<size_t>(lead), '#') + std::string(query);
    const auto got = copyObjectName(std::span<char>(buf), lead,
                                    {.limit = limit, .spareHex = spareHex});
    Copied c{buf.substr(0, static_cast<size_t>(got.outLength)),
             got.readEnd - lead};
    EXPECT_EQ(buf.substr(static_cast<size_t>(got.readEnd)),
              query.substr(static_cast<size_t>(c.readEnd)))
        << "text after the name changed (lead " << lead << ")";
    if (lead == 0) {
      first = c;
    } else {
      EXPECT_EQ(c.out, first.out) << "lead " << lead;
      EXPECT_EQ(c.readEnd, first.readEnd) << "lead " << lead;
    }
  }
  return first;
}

class CopyObjectNameTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettingsForTesting(); }
  void TearDown() override { ResetSettingsForTesting(); }
};

struct Case {
  std::string input;
  std::string want;
  int64_t wantReadEnd = -1;  // -1: the whole input
};

void expectCopies(const std::vector<Case>& cases, bool spareHex = false) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (spareHex ? " (spare_hex)" : ""));
    const auto got = copyName(c.input, spareHex);
    EXPECT_EQ(got.out, c.want);
    EXPECT_EQ(got.readEnd, c.wantReadEnd < 0
                               ? static_cast<int64_t>(c.input.size())
                               : c.wantReadEnd);
  }
}

TEST_F(CopyObjectNameTest, CaseDigitAndHexRuns) {
  expectCopies({
      {"[Users]", "[users]"},
      {"[Order Details]", "[order details]"},
      {"`Users`", "`users`"},
      {"\"Users\"", "\"users\""},
      {"[tbl_123]", "[tbl_?]"},
      {"[deadbeef12]", "[?]"},
      {"[table_ab12cd]", "[table_?]"},
      {"[tablename1]", "[tablename?]"},
      {"[t1]", "[t?]"},
      {"[a1]", "[a?]"},
      {"[ab1]", "[?]"},
      {"[bad1]", "[?]"},
      {"[user_abc1]", "[user_?]"},
      {"[x1y2]", "[x?y?]"},
      {"[1_2]", "[?_?]"},
      {"[x_cafe]", "[x_cafe]"},
      {"[x_cafe1]", "[x_?]"},
      {"[events_2021_01]", "[events_?_?]"},
      {"[x?1]", "[x?]"},     // a lone hex tail that is '?' goes
      {"[X_A1]", "[x_a?]"},  // upper case is lowered before numbers
      {"[x_a1]", "[x_?]"},
      {"[abc", "[abc"},  // unterminated: runs to the end
      {"[", "["},
      {"[]", "[]"},
      {"[a]]b] x", "[a]]b]", 6},  // a doubled closing byte stays inside
      {"[a] [b]", "[a]", 3},
      {"`a` `b`", "`a` `b`"},             // only the name's own quote joins
      {"`a`\t\n`b` x", "`a`\t\n`b`", 8},  // across any white space
      {"[ab]  ", "[ab]", 4},              // white space, then the end
      {"`Ab$`.`c`", "`ab$`", 5},
      {"[a\\]b] x", "[a\\]b]", 6},  // a backslash escapes the close
      {"\"Ab\"", "\"ab\""},
      // Simple at first, then a number: the start is copied again.
      {"[AbcdefG1]", "[abcdefg?]"},
      {"[Tbl_ABC1]", "[tbl_?]"},
      {"[Face1]", "[?]"},
      {"[\xC3\x89T\xC3\x89]", "[\xC3\x89t\xC3\x89]"},  // bytes, not letters
      {std::string("[a\0B]", 5), std::string("[a\0b]", 5)},
  });
  expectCopies(
      {
          {"[tbl_123]", "[tbl_?]"},
          {"[deadbeef12]", "[deadbeef?]"},
          {"[table_ab12cd]", "[table_ab?cd]"},
          {"[x_cafe1]", "[x_cafe?]"},
      },
      /*spareHex=*/true);
}

TEST_F(CopyObjectNameTest, OverLimitKeepsOnlyTheOpeningByte) {
  const auto got = copyName("[events_2021_01]", false, 5);
  EXPECT_EQ(got.out, "[");
  EXPECT_EQ(got.readEnd, 16);
  EXPECT_EQ(copyName("[users]", false, 7).out, "[users]");
  EXPECT_EQ(copyName("[users]", false, 6).out, "[");
}

TEST_F(CopyObjectNameTest, CollapsiblePrefixes) {
  SetCollapsibleIdPrefix({"temp_", "tmp_"});
  expectCopies({
      {"[Tmp_Sessions]", "[tmp_?]"},
      {"[TEMP_2021_x]", "[temp_?]"},
      {"[db.tmp_x]", "[db.tmp_?]"},
      {"[Db.Tmp_X]", "[db.tmp_?]"},
      {"[tmp_x.tmp_y]", "[tmp_?.tmp_?]"},
      {"[tmp_]", "[tmp_]"},        // nothing follows the prefix
      {"[tmp_", "[tmp_"},          // nor here, unterminated
      {"[mytmp_x]", "[mytmp_x]"},  // a prefix must start a component
      {"[Sessions]", "[sessions]"},
      {"[Tmpx]", "[tmpx]"},
      {"[tmp_$x]", "[tmp_$x]"},  // '$' cannot start the collapsed word
  });

  // The prefix is written as stored, whatever the query's case.
  SetCollapsibleIdPrefix({"Tmp_"});
  expectCopies({{"[TMP_x]", "[Tmp_?]"}});

  // An empty prefix collapses the leading word of every component.
  SetCollapsibleIdPrefix({""});
  expectCopies({{"[ab.cd]", "[?.?]"}, {"[.x]", "[.?]"}});
}

TEST_F(CopyObjectNameTest, PrefixesCompareBySimpleCaseFolding) {
  SetCollapsibleIdPrefix({"\xC3\xA9t\xC3\xA9_",  // été_
                          "\xCF\x83_",           // σ_
                          "\xE1\xBE\x80_",       // U+1F80 _
                          "\xC4\xB1_",           // dotless ı_
                          "\xFF_"});
  expectCopies({
      {"[\xC3\x89T\xC3\x89_1]", "[\xC3\xA9t\xC3\xA9_?]"},  // ÉTÉ_1
      {"[\xCE\xA3_1]", "[\xCF\x83_?]"},                    // Σ
      {"[\xCF\x82_1]", "[\xCF\x83_?]"},                    // final ς
      {"[\xE1\xBE\x88_1]", "[\xE1\xBE\x80_?]"},            // U+1F88
      {"[\xC4\xB0_1]", "[\xC4\xB0_?]"},  // İ does not fold to ı: digits only
      {"[I_1]", "[i_?]"},
      {"[\xFF_1]", "[\xFF_?]"},
      {"[\xFE_1]", "[\xFE_?]"},  // invalid bytes match only themselves
  });

  // ASCII and non-ASCII first bytes in one list: names are only compared
  // when their first byte may start a match.
  SetCollapsibleIdPrefix({"Tmp_", "\xC3\xA9t\xC3\xA9_"});
  expectCopies({
      {"[tMP_x]", "[Tmp_?]"},
      {"[\xC3\x89T\xC3\x89_x]", "[\xC3\xA9t\xC3\xA9_?]"},
      {"[a.TMP_x.\xC3\xA9t\xC3\xA9_y]", "[a.Tmp_?.\xC3\xA9t\xC3\xA9_?]"},
      {"[xmp_x]", "[xmp_x]"},
  });
}

TEST_F(CopyObjectNameTest, ProtectedNames) {
  ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
  SetCollapsibleIdPrefix({"tmp_"});
  expectCopies({
      {"[Sales2021]", "[sales2021]"},
      {"[Tmp_1]", "[tmp_1]"},  // protection wins over prefixes
      {"[\xC3\x89T\xC3\x89]", "[\xC3\xA9t\xC3\xA9]"},  // ÉTÉ -> été
      // Lower-casing keeps each character's byte length: U+023A (two bytes,
      // its lower case has three) and invalid bytes stay as they are.
      {"[\xC8\xBA"
       "B] x",
       "[\xC8\xBA"
       "b]",
       5},
      {"[\xFF"
       "A\xC3] x",
       "[\xFF"
       "a\xC3]",
       5},
      {"[A\xE2\x82]", "[a\xE2\x82]"},  // a truncated character
  });

  ASSERT_FALSE(SetPreserveLiteralRegexp("Sales"));
  expectCopies({{"[Sales2021]", "[sales?]"}});
  ASSERT_FALSE(SetPreserveLiteralRegexp("Sales2021"));
  expectCopies({{"[Sales2021]", "[sales2021]"}});
  ASSERT_FALSE(SetPreserveLiteralRegexp("2021"));
  expectCopies({{"[Sales2021]", "[sales?]"}});

  // The hex tail of a number never reaches into the protected part, and a
  // protected '_' still lets a hex run start after it.
  ASSERT_FALSE(SetPreserveLiteralRegexp("Ca"));
  expectCopies({{"[Cafe12]", "[ca?]"}});
  ASSERT_FALSE(SetPreserveLiteralRegexp("X_"));
  expectCopies({{"[X_ab1]", "[x_?]"}});
  // Only a match at the first inner byte protects; an empty one does not.
  ASSERT_FALSE(SetPreserveLiteralRegexp("x*"));
  expectCopies({{"[Ab1]", "[?]"}});
  // The inner text of a two-byte name is empty and never searched.
  ASSERT_FALSE(SetPreserveLiteralRegexp(".*"));
  expectCopies({{"[]", "[]"}, {"[A1", "[a1"}});
}

TEST_F(CopyObjectNameTest, RecordsTables) {
  struct RecordCase {
    const char* what;
    std::string input;
    int64_t limit;
    bool suppress;
    int64_t mark;
    bool byRegexp;
    bool forced;
    bool expected;
    std::vector<std::string> want;
  };
  const RecordCase cases[] = {
      {"forced",
       "[Orders_2021]",
       kNoLimit,
       false,
       -1,
       false,
       true,
       true,
       {"[orders_?]"}},
      {"by expression",
       "`Orders`",
       kNoLimit,
       false,
       -1,
       true,
       false,
       true,
       {"`orders`"}},
      {"no switch", "[Orders]", kNoLimit, false, -1, false, false, true, {}},
      {"not expected", "[Orders]", kNoLimit, false, -1, false, true, false, {}},
      {"in a versioned comment",
       "[Orders]",
       kNoLimit,
       true,
       -1,
       false,
       true,
       true,
       {}},
      {"tables end set", "[Orders]", kNoLimit, false, 0, false, true, true, {}},
      {"over the limit", "[Orders]", 3, false, -1, false, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buf = c.input;
    std::vector<std::string_view> tables;
    bool expected = c.expected;
    (void)copyObjectName(std::span<char>(buf), 0,
                         {.limit = c.limit,
                          .tables = &tables,
                          .tableExpected = &expected,
                          .tablesEnd = c.mark,
                          .inVersionedComment = c.suppress,
                          .tablesByExpr = c.byRegexp,
                          .tablesForced = c.forced});
    EXPECT_EQ(std::vector<std::string>(tables.begin(), tables.end()), c.want);
    EXPECT_EQ(expected, c.expected && c.want.empty());
    for (const auto t : tables) {
      EXPECT_EQ(static_cast<const void*>(t.data()), buf.data());  // no copy
    }
  }

  // A second name while no table is expected is not recorded.
  std::string buf = "[a] [b]";
  std::vector<std::string_view> tables;
  bool expected = true;
  const ObjectNameOptions recording = {.limit = kNoLimit,
                                       .tables = &tables,
                                       .tableExpected = &expected,
                                       .tablesForced = true};
  const auto first = copyObjectName(std::span<char>(buf), 0, recording);
  (void)copyObjectName(std::span<char>(buf).subspan(first.outLength),
                       first.readEnd - first.outLength + 1, recording);
  EXPECT_EQ(tables.size(), 1u);
}

TEST_F(CopyObjectNameTest, RecordedNameWithProtectedPartIsTheWholeName) {
  ASSERT_FALSE(SetPreserveLiteralRegexp("Sales"));
  std::string buf = "[Sales2021_x] y";
  std::vector<std::string_view> tables;
  bool expected = true;
  const ObjectNameOptions recording = {.limit = kNoLimit,
                                       .tables = &tables,
                                       .tableExpected = &expected,
                                       .tablesForced = true};
  const auto got = copyObjectName(std::span<char>(buf), 0, recording);
  EXPECT_EQ(std::string_view(buf).substr(0, static_cast<size_t>(got.outLength)),
            "[sales?_x]");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], "[sales?_x]");

  // A name kept whole by protection is never recorded.
  ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
  buf = "[Sales2021_x] y";
  tables.clear();
  expected = true;
  (void)copyObjectName(std::span<char>(buf), 0, recording);
  EXPECT_TRUE(tables.empty());
  EXPECT_TRUE(expected);
}

TEST_F(CopyObjectNameTest, StartOutsideTheViewIsAFault) {
  std::string buf = "[a]";
  EXPECT_THROW(
      (void)copyObjectName(std::span<char>(buf), 3, {.limit = kNoLimit}),
      bc::Fault);
  EXPECT_THROW(
      (void)copyObjectName(std::span<char>(buf), -1, {.limit = kNoLimit}),
      bc::Fault);
}

}  // namespace
}  // namespace bc::digest::detail
