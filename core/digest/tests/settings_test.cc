/*
 * Pins the engine's configuration: how flags print, how trigger texts are normalized, and what
 * each setter stores, replaces or keeps when its input is empty or invalid. The setters write to
 * settings shared by the whole process, which the tests read back through engineSettings().
 * Setters that can fail return an error that is false on success, hence the many EXPECT_FALSE
 * calls on successful steps. The regular expression wrapper and the delimiter flag are tested on
 * their own, without the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"
#include "core/digest/manual_lookup.h"
#include "core/digest/options.h"

namespace bc::digest {
namespace {

using detail::engineSettings;

// Resets on both sides of a test, so that it neither inherits settings from an earlier test nor
// leaves its own to a later one.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettingsForTesting(); }
  void TearDown() override { ResetSettingsForTesting(); }
};

TEST(SqlDigestFlags, PrintedNamesInFixedOrder) {
  struct Case {
    uint32_t bits;
    std::string_view want;
  };
  // The order is not that of the bit values: 0x8 prints as mssql and comes before mysql, which is
  // 0x2. Bits without a name, such as 0x400 and 0x1000, print nothing.
  const Case cases[] = {
      {0, ""},
      {0x20 | 0x8, "mssql | strip_select_columns"},
      {0x8000 | 0x2, "mysql | spare_hex"},
      {0x400 | 0x1000, ""},
      {0x2 | 0x4 | 0x8, "mssql | mysql | pgsql"},
      {0x80 | 0x200, "strip_insert_columns | strip_update_columns"},
      {0xFFFFFFFF,
       "mssql | mysql | pgsql | ansi_quotes | strip_select_columns | "
       "strip_select_columns_ontruncate | strip_insert_columns | "
       "strip_update_columns | strip_update_columns_ontruncate | "
       "strip_select_tables_always | strip_select_tables_ontruncate | "
       "strip_case_always | truncate_multi_stmt | spare_hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(SqlDigestFlags(c.bits).String(), c.want);
  }
}

TEST(NormalizeTriggerText, FoldsWhiteSpaceRunsAndAsciiCase) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Runs at the ends shrink to one space instead of being trimmed. NUL and 0xA0 count as white
  // space, so the four bytes of the third row become "x y".
  const Case cases[] = {
      {"  SELECT  * FROM ", " select * from "},
      {"a\t\n\r b", "a b"},
      {std::string("x\0\xA0y", 4), "x y"},
      {"   ", " "},
      {"", ""},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters change
      {"\xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string buffer = c.input;
    const auto out = normalizeTriggerText(buffer);
    EXPECT_EQ(std::string(out.data(), out.size()), c.want);
  }
}

TEST_F(SettingsTest, DigestFlagTriggers) {
  // Triggers are stored normalized, and the empty one is dropped.
  SetDigestFlagTriggers(0x40000, {"  SELECT  * FROM ", ""});
  EXPECT_EQ(engineSettings().digestFlagTriggers,
            std::vector<std::string>{" select * from "});
  EXPECT_EQ(engineSettings().triggerFlags, 0x40000u);

  // Flags of zero clear the list, even with a usable trigger given.
  SetDigestFlagTriggers(0, {"select"});
  EXPECT_TRUE(engineSettings().digestFlagTriggers.empty());
  EXPECT_EQ(engineSettings().triggerFlags, 0u);

  // Once the empty trigger is dropped none is left, so the flags fall back to 0 too.
  SetDigestFlagTriggers(0x40000, {""});
  EXPECT_TRUE(engineSettings().digestFlagTriggers.empty());
  EXPECT_EQ(engineSettings().triggerFlags, 0u);

  // White space alone is a trigger: a single space.
  SetDigestFlagTriggers(0x2A0, {"\t\t"});
  EXPECT_EQ(engineSettings().digestFlagTriggers, std::vector<std::string>{" "});
  EXPECT_EQ(engineSettings().triggerFlags, 0x2A0u);
}

TEST_F(SettingsTest, ListsAreCopiedWhole) {
  // Unlike triggers, these entries keep their case and the empty one stays. A later call replaces
  // the list instead of adding to it.
  SetCollapsibleIdPrefix({"Temp_", "", "tmp_"});
  EXPECT_EQ(engineSettings().collapsibleIdPrefixes,
            (std::vector<std::string>{"Temp_", "", "tmp_"}));
  SetCollapsibleIdPrefix({"x"});
  EXPECT_EQ(engineSettings().collapsibleIdPrefixes,
            std::vector<std::string>{"x"});
  SetStopwords({"FROM", "where"});
  EXPECT_EQ(engineSettings().stopwords,
            (std::vector<std::string>{"FROM", "where"}));
}

TEST_F(SettingsTest, ColumnStripRegexpPerVerb) {
  // Bound once and read after each setter and even after the reset, which works because
  // engineSettings() returns the live object, not a snapshot.
  const auto& s = engineSettings();
  // Without a verb list the expression goes to all three verbs.
  EXPECT_FALSE(SetColumnStripRegexp("a"));
  EXPECT_TRUE(s.insertColumnsRegexp && s.selectColumnsRegexp &&
              s.updateColumnsRegexp);

  // An empty expression removes the one stored for the named verb.
  EXPECT_FALSE(SetColumnStripRegexp("", {"update"}));
  EXPECT_FALSE(s.updateColumnsRegexp);
  EXPECT_TRUE(s.insertColumnsRegexp && s.selectColumnsRegexp);

  ResetSettingsForTesting();
  // Verbs are handled in order: "select" is already stored when "delete" is refused, and it is not
  // rolled back.
  const auto err = SetColumnStripRegexp("x", {"select", "delete"});
  EXPECT_EQ(err.message(), "unsupported verb: delete");
  ASSERT_TRUE(s.selectColumnsRegexp);
  EXPECT_TRUE(s.selectColumnsRegexp->Matches("axb"));
  EXPECT_FALSE(s.insertColumnsRegexp);

  EXPECT_EQ(SetColumnStripRegexp("x", {"Select"}).message(),
            "unsupported verb: Select");

  // A compile failure removes that verb's expression and stops there.
  EXPECT_FALSE(SetColumnStripRegexp("y"));
  const auto bad = SetColumnStripRegexp("(", {"insert", "update"});
  EXPECT_TRUE(bad);
  EXPECT_EQ(bad.message(), "missing ): (");
  EXPECT_FALSE(s.insertColumnsRegexp);
  EXPECT_TRUE(s.updateColumnsRegexp);
}

TEST_F(SettingsTest, TablesAndWhereRegexpKeepOldOnError) {
  const auto& s = engineSettings();
  EXPECT_FALSE(SetTablesStripRegexp("orders"));
  // Keeps the old value for comparison: a failed compile must leave the stored expression as it
  // was, unlike in the column setter.
  const auto before = s.tablesRegexp;
  EXPECT_TRUE(SetTablesStripRegexp("("));
  EXPECT_EQ(s.tablesRegexp, before);

  // The empty expression compiles and matches every query.
  EXPECT_FALSE(SetWhereClauseStripRegexp(""));
  // Here an empty expression is stored, whereas for columns it means removal.
  ASSERT_TRUE(s.whereClauseRegexp);
  EXPECT_TRUE(s.whereClauseRegexp->Matches("select 1"));
  EXPECT_TRUE(SetWhereClauseStripRegexp("[a-"));
  EXPECT_TRUE(s.whereClauseRegexp);
}

TEST_F(SettingsTest, PreserveLiteralRegexp) {
  const auto& s = engineSettings();
  EXPECT_FALSE(SetPreserveLiteralRegexp("^col[0-9]+"));
  ASSERT_TRUE(s.preserveLiteralRegexp);
  EXPECT_FALSE(s.preserveAllLiterals);

  // "*" is a special value, not an expression: it sets preserveAllLiterals and drops the stored
  // expression, so the two are not active together.
  EXPECT_FALSE(SetPreserveLiteralRegexp("*"));
  EXPECT_TRUE(s.preserveAllLiterals);
  EXPECT_FALSE(s.preserveLiteralRegexp);

  EXPECT_FALSE(SetPreserveLiteralRegexp(""));
  EXPECT_FALSE(s.preserveAllLiterals);
  EXPECT_FALSE(s.preserveLiteralRegexp);

  EXPECT_FALSE(SetPreserveLiteralRegexp("a"));
  EXPECT_TRUE(SetPreserveLiteralRegexp("(?P<"));
  EXPECT_FALSE(s.preserveLiteralRegexp);  // removed before compiling
}

TEST(Regexp, LeftmostFirstMatch) {
  auto [re, err] = Regexp::Compile("a+?|b");
  ASSERT_FALSE(err);
  // The match starts at the first 'a', offset 2. The lazy a+? then takes one byte, where a
  // longest-match rule would take three.
  EXPECT_EQ(re->FindLeftmost("xxaaab").start, 2);
  EXPECT_EQ(re->FindLeftmost("xxaaab").length, 1);
  EXPECT_EQ(re->FindLeftmost("xyz").start, -1);
  auto [perl, perlErr] = Regexp::Compile(R"((?i)^\w+\d)");
  ASSERT_FALSE(perlErr);
  EXPECT_TRUE(perl->Matches("Col1"));
  // Texts are bytes: NUL and invalid UTF-8 are fine.
  auto [nul, nulErr] = Regexp::Compile("b");
  ASSERT_FALSE(nulErr);
  // The literal is split because "\xFFb" would be read as one longer hex escape. The length of 4
  // is explicit because of the NUL.
  EXPECT_EQ(nul->FindLeftmost(std::string_view("a\0\xFF"
                                               "b",
                                               4))
                .start,
            3);
}

TEST(DelimitersFlag, PadsToTwoCharacters) {
  delimitersFlag flag;
  EXPECT_EQ(flag.String(), "= ");
  EXPECT_FALSE(flag.Set(":"));
  EXPECT_EQ(flag.String(), ": ");
  // A refused value leaves the previous delimiters in place.
  EXPECT_EQ(flag.Set("abc").message(), "too many delimiters provided");
  EXPECT_EQ(flag.String(), ": ");
  EXPECT_FALSE(flag.Set(""));
  EXPECT_EQ(flag.String(), "  ");
  EXPECT_FALSE(flag.Set(":;"));
  EXPECT_EQ(flag.String(), ":;");
  // One two-byte character passes the length test and is padded by width.
  EXPECT_FALSE(flag.Set("\xC3\xA9"));
  EXPECT_EQ(flag.String(), "\xC3\xA9 ");
}

}  // namespace
}  // namespace bc::digest
