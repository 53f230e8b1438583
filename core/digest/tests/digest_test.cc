// The digest pass through the engine's entry points: one table per behaviour,
// each row a query, its flags and the digest the rules give.
#include "core/digest/digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest_pass.h"
#include "core/digest/mssql/custom_digest.h"
#include "core/digest/mysql/custom_digest.h"
#include "core/digest/pgsql/custom_digest.h"
#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr uint32_t kMy = kMysql;
constexpr uint32_t kPg = kPgsql;
constexpr uint32_t kMs = kMssql;

// The digest, verb and tags of a result on one line.
std::string toString(const DigestResult& r) {
  std::string text(r.digest);
  text += " | ";
  text += r.verb;
  text += " |";
  for (const auto& tag : r.tags) text += " " + tag.Name + ":" + tag.Value;
  if (r.truncated) text += " | truncated";
  return text;
}

DigestResult run(std::string& buffer, uint32_t flags,
                 std::vector<std::string> delimiters = {}) {
  return Digest(std::span<char>(buffer.data(), buffer.size()), flags,
                delimiters);
}

std::string digestOf(std::string_view query, uint32_t flags) {
  std::string buffer(query);
  return std::string(run(buffer, flags).digest);
}

struct Case {
  std::string_view input;
  uint32_t flags;
  std::string_view want;
};

void expectDigests(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "query: " << c.input << "  flags: 0x"
                                    << std::hex << c.flags);
    EXPECT_EQ(digestOf(c.input, c.flags), c.want);
  }
}

// The engine's settings are process-wide: each test starts from and
// returns to the initial ones.
class DigestTest : public testing::Test {
 protected:
  void SetUp() override { ResetSettingsForTesting(); }
  void TearDown() override { ResetSettingsForTesting(); }
};

TEST_F(DigestTest, LiteralsAndWords) {
  expectDigests({
      {"SELECT  *\n FROM   users WHERE id = 42", kMy,
       "select * from users where id=?"},
      {"select 'it''s', 'a' \"b\"", kMy, "select ?, ?"},
      {"SELECT -1, +2, a-3", kMy, "select ?, ?, a-?"},
      {"select 1 -1", kMy, "select ? -?"},
      {"where a = -1", kMy, "where a=?"},
      {"select x'1F', b'01', N'abc', _utf8'x'", kMy, "select ?, ?, ?, ?"},
      {"/*!40101 SET NAMES utf8 */", kMy, "/*!? set names utf? */"},
      {"select 1 -- note\nfrom t", kMy, "select ? from t"},
      {"select 1-- note\nfrom t", kMy, "select ?from t"},
      {"select 1 --x", kMy, "select ? --x"},
      {"select * from log_2021_01", kMy, "select * from log_?_?"},
      {"select col1 from t2", kMy, "select col? from t?"},
      {"select face1 from t", kMy, "select ? from t"},
      {"select a.b , c . d", kMy, "select a.b , c.d"},
      {"select null, a is null, b = null", kMy, "select null, a is null, b=?"},
      {"select null, a is null, b = null", kMy | kNullAsValue,
       "select ?, a is null, b=?"},
      {"select true, false", kMy, "select ?, ?"},
      {"true", kMy, "true"},
      {"SELECT COUNT(id) FROM orders WHERE created_at > '2020-01-01' GROUP BY "
       "user_id HAVING COUNT(id) > 5",
       kMy,
       "select count(id) from orders where created_at>? group by user_id "
       "having count(id)>?"},
      {"select 'unterminated", kMy, "select ?"},
      {"select /* unterminated", kMy, "select"},
      {"select * from t where id = :id", kMy, "select * from t where id=:id"},
      {"SET NAMES utf8mb4", kMy, "set names utf?mb?"},
      {"select a != 1, b := 2", kMy, "select a!=?, b:=?"},
      {"select a # note\n, b", kMy, "select a , b"},
      // After '_', a run of hex letters is a number only when a digit ends it.
      {"select a_cafe, a_cafe1, a_cafeg1, a__beef2, a_$b, B_Face9x, x_ab_cd3, "
       "_dead1, q_DEADBEEF from t",
       kMy,
       "select a_cafe, a_?, a_cafeg?, a__?, a_$b, b_?x, x_ab_?, _?, "
       "q_deadbeef from t"},
      {"select a_cafe1, x_ab_cd3 from t", kMy | kSpareHex,
       "select a_cafe?, x_ab_cd? from t"},
      // A '.' joins names unless a number starts at it; inside a versioned
      // comment it stays as written.
      {"select t.5, a. 5, x .y, .5, 5., a,b , c,.5", kMy,
       "select t.?, a.?, x.y, ?, ?, a,b , c,?"},
      {"/*!40101 select a . b, c.d */ x . y", kMy,
       "/*!? select a . b, c.d */ x.y"},
  });
}

TEST_F(DigestTest, DialectRules) {
  expectDigests({
      {"select $$a;b$$, $1", kPg, "select ?, $?"},
      {"select $$a;b$$, $1", kPg | kDollarNumbers, "select ?, ?"},
      {"select $fn$ x $ y $fn$ from t", kPg, "select ? from t"},
      {"select $$open", kPg, "select ?"},
      {"select * from t where a = 'x' or b = \"y\"", kPg,
       "select * from t where a=? or b=\"y\""},
      {"select * from t # c\nwhere a = 1", kPg,
       "select * from t # c where a=?"},
      {"select e'a\\'b', x from t", kPg, "select ?, x from t"},
      {"select 'a''b' from t", kPg, "select ? from t"},
      {"where a like 'x' escape '\\' and b = 1", kPg,
       "where a like ? escape ? and b=?"},
      {"START_REPLICATION SLOT s LOGICAL 0/16B3748", kPg,
       "start_replication slot s logical ?/?"},
      {"START_REPLICATION 0/16B3748", kPg, "start_replication ?"},
      {"select [Order Details].[Id1] from [Sales2021]", kMs,
       "select [order details].[id?] from [sales?]"},
      {"select `Users`.`Id` from `Log_2021`", kMy,
       "select `users`.`id` from `log_?`"},
      {"select \"Users\" from t", kMs | kAnsiQuotes, "select \"users\" from t"},
      {"select \"a\" from t", kMy | kAnsiQuotes, "select \"a\" from t"},
      {"select 1 --x\nfrom t", kMs, "select ? from t"},
      {"select N'abc'", kMs, "select n?"},
  });
}

TEST_F(DigestTest, WordsAtTheLimit) {
  MaxDigestLength = 10;
  std::string query = "select abcdefghij from t";
  const DigestResult r = run(query, kMy);
  EXPECT_EQ(toString(r), "select | select | | truncated");

  // A query over the limit is truncated even when nothing else is cut.
  MaxDigestLength = 8;
  query = "select 1  ";
  EXPECT_EQ(toString(run(query, kMy)), "select ? | select | | truncated");

  // Flag 0x10000 lifts the limit.
  query = "select abcdefghij from t";
  EXPECT_EQ(toString(run(query, kMy | kIgnoreMaxLength)),
            "select abcdefghij from t | select |");
}

TEST_F(DigestTest, EmptyInput) {
  // With their lengths: a record may begin with NUL, which is white space.
  for (std::string query : {""s, " "s, " \t\n\0"s, "\0"s, "\0\xA0\0"s}) {
    const DigestResult r = run(query, kMy);
    EXPECT_TRUE(r.digest.empty());
    EXPECT_EQ(r.verb, "");
    EXPECT_FALSE(r.truncated);
  }
}

TEST_F(DigestTest, PrefixesAndProtectedLiterals) {
  SetCollapsibleIdPrefix({"temp_", "tmp_"});
  expectDigests({
      {"select * from tmp_12345_abc", kMy, "select * from tmp_?"},
      {"select * from TMP_x where a = 1", kMy, "select * from tmp_? where a=?"},
      {"select tmp_ from t", kMy, "select tmp_ from t"},
  });
  ResetSettingsForTesting();
  ASSERT_FALSE(SetPreserveLiteralRegexp("^[a-z_]+[0-9]+"));
  expectDigests({{"select col1 from t2", kMy, "select col1 from t2"}});
  // The number after a protected part leaves that part alone.
  ASSERT_FALSE(SetPreserveLiteralRegexp("Ca"));
  expectDigests({
      {"select Cafe12 from t", kMy, "select ca? from t"},
      {"select cafe12 from t", kMy, "select ? from t"},  // not protected
  });
  ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
  expectDigests({{"select Col1 from T2", kMy, "select col1 from t2"}});
}

// Words are matched against the prefixes only when their first two bytes
// could start one; every case variant and every length of prefix must
// still be found.
TEST_F(DigestTest, PrefixesFoundByTheirFirstBytes) {
  const struct {
    std::vector<std::string> prefixes;
    std::string_view input;
    std::string_view want;
  } rows[] = {
      {{"t"},
       "select t, tmp_a, Tmp_b, tMP_c, TEMP_d, tem, te from t",
       "select t, t?, t?, t?, t?, t?, t? from t"},
      {{"tmp_", "temp_"},
       "select t, tmp_a, Tmp_b, tMP_c, TEMP_d, title, tx_1 from t",
       "select t, tmp_?, tmp_?, tmp_?, temp_?, title, tx_? from t"},
      {{"tmp_", "temp_"}, "select a from t", "select a from t"},
      {{"tmp_", "temp_"}, "select a from tmp_", "select a from tmp_"},
      {{"tmp_", "temp_"}, "select a from tmp_x", "select a from tmp_?"},
      {{"Ab_"},
       "select aB_1, AB_2, ab_3, ac_4 from t",
       "select Ab_?, Ab_?, Ab_?, ac_? from t"},
      {{"x\xC3\xA9_"},
       "select x\xC3\xA9_1, X\xC3\xA9_2, xe_3 from t",
       "select x\xC3\xA9_?, x\xC3\xA9_?, xe_? from t"},
  };
  for (const auto& row : rows) {
    SetCollapsibleIdPrefix(row.prefixes);
    expectDigests({{row.input, kMy, row.want}});
  }
}

// A form of a protect expression that the pass matches at every word. The
// group in front never matches (no place is a word boundary and none at
// once), so it takes the empty text and the match stays the expression's
// own, length included. Its loop may take an empty turn, and what RE2
// matches with such a loop depends on what stands before it: no form for
// a word's start is sure to keep the match, and none is made.
std::string matchedAtEachWord(const std::string& pattern) {
  return "(?:\\b\\B(?:|\\C)*)?" + pattern;
}

// The marker must stay refused by the reader of start forms, and match as
// the expression does at every start of a text.
TEST(ProtectMarker, MatchesAsTheExpressionAndHasNoStartForms) {
  const std::vector<std::string> patterns = {
      ".*zz", "^t",   "a*",    "\\b\\w+", "x?\\b.*zz", "(a|ab)(c|bcd)?",
      "\\B.", "\\C+", "(?m)$", "(?i)SEL", ""};
  const std::vector<std::string> texts = {"select a a a zz", "abcd ab t_1\nt",
                                          "", " x \xC3\xA9\xFF zz", "SeL"};
  for (const auto& pattern : patterns) {
    const std::string marked = matchedAtEachWord(pattern);
    EXPECT_FALSE(FormsForTextStart(marked).has_value()) << marked;
    auto [re, err] = Regexp::Compile(pattern);
    auto [reMarked, errMarked] = Regexp::Compile(marked);
    ASSERT_FALSE(err || errMarked) << marked;
    for (const auto& text : texts) {
      for (size_t at = 0; at <= text.size(); ++at) {
        const auto rest = std::string_view(text).substr(at);
        EXPECT_EQ(reMarked->MatchAtStart(rest), re->MatchAtStart(rest))
            << marked << " at " << at << " of " << text;
        const auto want = re->FindLeftmost(rest);
        const auto got = reMarked->FindLeftmost(rest);
        EXPECT_EQ(got.start, want.start) << marked << " in " << rest;
        EXPECT_EQ(got.length, want.length) << marked << " in " << rest;
      }
    }
  }
}

// One search answers the protect test for many words. It must answer as
// the match at each word does.
TEST_F(DigestTest, ProtectSearchAnswersAsEachWordsMatch) {
  const std::vector<std::string> patterns = {
      ".*zz", "^[a-z_]+[0-9]+", "[a-z]+_", "a*", "(?i)sel|from", "e$", "^.*",
      ".{3}", "x y", "(a|ab)(c|bcd)?", "[^ ]+_[0-9]", "t.*\\)", "^t",
      // Octal codes and "\C".
      "\\141+_", "(?i)\\123EL|\\146rom", "[\\141-\\172_]+[\\60-\\71]", "\\1011",
      "\\164\\0?", "\\C{3}", "\\C+?\\)"};
  const std::vector<std::string> queries = {
      "select a a a zz from t",
      "select col1, a_2 from t2 where x_1 = 'x y' and y = 1",
      "select (select t1 from t) from (select e from te) e",
      "select x y, x  y from tab_1 where abcd = 1; select ab, abc from tzz",
      "SELECT Sel FROM From_1 /* zz */ where e = 'e' -- e\n and ee = 1",
      "insert into t (a, b) values (1, 2), (3, 4); update t set e = 1",
      "select `a b`, [c_1], \"d\" from t where a in (select t from t)",
  };
  for (const auto& pattern : patterns) {
    for (const auto& query : queries) {
      for (const uint32_t flags : {kMy, kPg, kMs}) {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << pattern << " query " << query);
        ASSERT_FALSE(SetPreserveLiteralRegexp(matchedAtEachWord(pattern)));
        const std::string each = digestOf(query, flags);
        ASSERT_FALSE(SetPreserveLiteralRegexp(pattern));
        EXPECT_EQ(digestOf(query, flags), each);
      }
    }
  }
}

// Expressions that look at the start of the text: matched afresh, '^' and
// "\\A" hold at the word and nothing is before it for '\\b' and '\\B'. The
// words here follow digits, '$', '_', bytes outside ASCII, quotes, comments
// and line breaks, and end at the window's end and at the length limit.
TEST_F(DigestTest, ProtectSearchAnswersAtTheWordsStart) {
  const std::vector<std::string> patterns = {
      "\\b.*zz",
      "\\b[a-z]+\\b",
      "\\B.*",
      "\\B\\w",
      "\\b[a-z]+[0-9]+\\b",
      "(?:^|x).*zz",
      "(?:^|,)[a-z]",
      "^a|b",
      "a|^b|\\bc",
      "\\Aa\\w*",
      "\\Qa\\E.*zz",
      "\\Qsel\\E",
      "\\Q^a\\b\\E",
      "(?m)^[a-z]+$",
      "(?m)(?:^|\\n)\\w+",
      "(?s)\\b.*\\bzz",
      "(?i)\\bSEL\\w*\\b",
      "\\bt\\b$",
      "a\\b",
      "[a-z]+\\B",
      "\\b\\pL+",
      "(?:\\ba|\\Bb|^c)\\w*",
      "x?\\bab",
      // Reached both at the start and after a byte. Greedy and lazy
      // variants protect parts of different lengths.
      "x?\\b.*zz",
      "x??\\b.*zz",
      "a?\\b\\w+",
      "a??\\b\\w+",
      "a*^\\w+",
      "a*?^\\w+?",
      "(?:\\ba)+\\w*",
      "(?:\\ba)+?\\w*?",
      "\\b*s\\w*",
      "\\B+\\w+",
      "(?:a|)\\b\\w+",
      "(?:|a)\\b\\w+",
      "(?:a|)\\b\\w+?",
      "(?:s|)\\Be\\w*",
      "[$_]?\\b[a-z]+",
      "\\$??\\B\\w+",
      "\\d*\\b[a-z]\\w*",
      "\\d*?\\B[a-z]\\w*",
      "(?:\xC3\xA9|\xE2\x82\xAC)?\\b\\w+",
      "\\pL?\\B\\w",
      "x{0}\\b\\w+",
      "a{0,2}\\b\\w*zz",
      "a{0,2}?\\b.*?zz",
      "(?:a\\b|)?\\w+",
      "(?m)\\n?^\\w+",
      "(?m)(?:\\n|)^.*$",
      "(?s)x?\\b.*zz",
      "(?s)x??\\b.*?\\b",
      "(?i)S?\\bE\\w*",
      "(?U)a?\\b\\w+",
      "(?i:s)?\\bel\\w*",
      "(a)?\\b(\\w+)",
      "(?:s?\\b|\\Bz)\\w*",
      // Both orders match at a word like "t1", to different lengths.
      "(?:[a-z]+|)(?:\\B\\d+|\\b[a-z])",
      "(?:|[a-z]+)(?:\\B\\d+|\\b[a-z])",
      "[a-z]*(?:\\B\\d+|\\b[a-z])",
      "[a-z]*?(?:\\B\\d+|\\b[a-z])",
      // Octal codes and "\C" (any one byte) read like other characters.
      "\\172?\\b.*zz",
      "x?\\b\\141\\w*",
      "(?i)\\123?\\bE\\w*",
      "[\\44\\137]?\\b[\\141-\\172]+",
      "(?:\\101|)\\b\\w+",
      "\\C?\\b\\w+",
      "\\b\\C\\C",
      "\\B\\C+?\\b",
  };
  // The expressions above that no longer need a search per word.
  for (const auto* linear :
       {"x?\\b.*zz", "(?:\\ba)+\\w*", "a*?^\\w+?", "(?m)\\n?^\\w+",
        "\\172?\\b.*zz", "[\\44\\137]?\\b[\\141-\\172]+", "\\C?\\b\\w+"}) {
    EXPECT_TRUE(FormsForTextStart(linear).has_value()) << linear;
  }
  const std::vector<std::string> queries = {
      "select a a a zz from t",
      "select 1abc, 2a, 0x1fg, 1e5e, 3_a from t1 where a=1sel",
      "select $a, $$b, a$c, _x, __sel, x_ from t where `a b` = \"c_1\"",
      "select \xC3\xA9t, \xFF\x80"
      "abc, \xE2\x82\xAC"
      "b from t",
      "select /* zz */ a, -- x zz\nb, /*!50000 sel */ c, #zz\n d from t",
      "select a\nfrom t\nwhere b = 'x'\n  and c\n",
      "select x y, [c_1], `b` from tab where a in (select bc from t) zz",
      "insert into t values (1, 'a'); select ab; update t set a = b zz",
      "SELECT Sel FROM From_1 where e = 'e' and ee = 1 and zz",
      "select aab, aa, a_a, ssel, xa, x1a, a1a from xzz where a = 'a' zz",
  };
  for (const int64_t limit : {int64_t{2147483583}, int64_t{14}, int64_t{31}}) {
    MaxDigestLength = limit;
    for (const auto& pattern : patterns) {
      for (const auto& query : queries) {
        for (const uint32_t flags : {kMy, kPg, kMs}) {
          SCOPED_TRACE(testing::Message() << "pattern " << pattern << " query "
                                          << query << " limit " << limit);
          ASSERT_FALSE(
              FormsForTextStart(matchedAtEachWord(pattern)).has_value());
          ASSERT_FALSE(SetPreserveLiteralRegexp(matchedAtEachWord(pattern)));
          const std::string each = digestOf(query, flags);
          ASSERT_FALSE(SetPreserveLiteralRegexp(pattern));
          EXPECT_EQ(digestOf(query, flags), each);
        }
      }
    }
  }
}

// A statement's stop-word cut and its atoms are reused by the statement
// before it; each cut must still be the one a full search gives.
TEST_F(DigestTest, StopWordsOverStatementChains) {
  struct Row {
    std::vector<std::string> words;
    std::string_view input;
    std::string_view want;
  };
  const std::vector<Row> rows = {
      {{"b"}, "select a; select b; select c", "select a; select b"},
      // Across the seam between a statement and the digest after it.
      {{"; select x"}, "select a; select x; select y", "select a; select x"},
      // In the digest after it, found by that digest's own search.
      {{"zz", "y"},
       "select a; select b; select y; select y2",
       "select a; select b; select y"},
      // Cut inside a later statement whose own cut was shorter.
      {{"b; select c", "zz"},
       "select b; select c; select c",
       "select b; select c"},
      // With tables collapsed, which moves the later statements.
      {{"zz", "vv"},
       "select * from users u join orders o on u.id = o.uid where o.x = 1; "
       "select vv from t; select w",
       "select * from <tables: orders, users> where o.x=?; select vv"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    // Tables collapsed by the expression, then by the flag.
    for (const bool forced : {false, true}) {
      ResetSettingsForTesting();
      SetStopwords(row.words);
      if (!forced) {
        ASSERT_FALSE(SetTablesStripRegexp("."));
      }
      EXPECT_EQ(
          digestOf(row.input, forced ? kMy | kStripSelectTablesAlways : kMy),
          row.want);
    }
  }
}

// An output or input that lacks a literal the expression needs is not
// searched. The same expression with its first letter in a class has no
// such literals and is always searched: the digests must agree.
TEST_F(DigestTest, ExpressionsSkipOnlyWhatCannotMatch) {
  const std::vector<std::pair<std::string, std::string>> patterns = {
      {"zz", "[z]z"},         {"set a", "[s]et a"},
      {"z ", "[z] "},         {"(?i)INTO T", "(?i)[I]NTO T"},
      {"e.*zz", "[e].*zz"},   {"select.*from", "[s]elect.*from"},
      {"from t", "[f]rom t"}, {"where a", "[w]here a"}};
  const std::vector<std::string> queries = {
      "insert into t set a=1; insert into t set zz=2; insert into t set b=3",
      "INSERT INTO T SET A = 'x y';insert /* app=zz */ into t set c=3;  ",
      "insert into t set a=1; select * from (select a, b, c, d from zz) x",
      "select a, b, c, d from t where a = 1 and b = 2 and c = 3; "
      "select a, b, c, d from (select e, f, g, h from t where a in (select "
      "zz from u where x = 1 and y = 2 and z = 3)) v",
      "select * from users u join orders o on u.id = o.uid where o.x = 1; "
      "select e, f, g, h from t; insert into t set a=1 -- zz\n; set a=1",
      "update t set a = 1, b = 2, c = 3 where d = 4; update zz set a = 1, "
      "b = 2, c = 3 where e in (select f from t where g = 1 and h = 2)",
      "select a from (select (select zz from t) from u) w; insert into t set ",
  };
  for (const auto& [pattern, searched] : patterns) {
    for (const auto& query : queries) {
      SCOPED_TRACE(testing::Message()
                   << "pattern " << pattern << " query " << query);
      std::vector<std::string> digests;
      for (const auto& p : {searched, pattern}) {
        ResetSettingsForTesting();
        ASSERT_FALSE(SetColumnStripRegexp(p, {}));
        ASSERT_FALSE(SetTablesStripRegexp(p));
        ASSERT_FALSE(SetWhereClauseStripRegexp(p));
        digests.push_back(digestOf(query, kMy));
      }
      EXPECT_EQ(digests[1], digests[0]);
    }
  }
}

// A word collapsed by a prefix is still a name for the trackers: the same
// digests as for names without a prefix.
TEST_F(DigestTest, PrefixedNamesAreTracked) {
  SetCollapsibleIdPrefix({"temp_", "tmp_"});
  constexpr uint32_t kTables = kMy | kStripSelectTablesAlways;
  expectDigests({
      {"select * from tmp_x join y on tmp_x.a = y.a", kTables,
       "select * from <tables: tmp_?, y>"},
      {"select * from y join TEMP_2021 t on t.a = y.a", kTables,
       "select * from <tables: temp_?, y>"},
      {"select * from y join z on z.a = y.a", kTables,
       "select * from <tables: y, z>"},
      {"select a, b from tmp_x where c = 1", kTables,
       "select a, b from tmp_? where c=?"},
      {"select a, b from z_x where c = 1", kTables,
       "select a, b from z_x where c=?"},
  });
}

TEST_F(DigestTest, Triggers) {
  SetDigestFlagTriggers(kStripSelectColumns, {"FROM   users"});
  // The trigger text lies in a comment: it still counts.
  expectDigests({
      {"select a, b, c, d from t /* from users */", kMy,
       "select <columns> from t"},
      {"select a, b, c, d from orders", kMy, "select a, b, c, d from orders"},
  });
  // The search reads a normalised copy: the query is digested as written,
  // its line comment ending at the new line.
  std::string query = "SELECT  a, b, c, d -- x\nFROM  Users";
  const DigestResult r = run(query, kMy);
  EXPECT_EQ(r.digest, "select <columns> from users");
}

// Triggers only add their flags. With none found, every digest is the one
// without triggers; with one found, the one with the trigger flags given
// directly, in every statement and sub-query of the query.
TEST_F(DigestTest, TriggersOnlyAddTheirFlags) {
  constexpr uint32_t kTriggered =
      kStripSelectColumns | kStripSelectTablesAlways;
  const std::string_view queries[] = {
      // Folding the new line would let the comment swallow the FROM line.
      "select a -- note\nfrom t where x = 1",
      "select a, b # note\r\nFROM  users u join\t orders o on u.id = o.uid",
      "SELECT A  FROM\tT WHERE B = 'X  Y'",
      "select a from t; select b, c from users where x in (1, 2)",
      "select (select x from users) as y, z from t where w = 1",
      "select Sales2021, sales2021 from users",
      "\n\t select 1",
  };
  const auto digests = [&](uint32_t flags) {
    std::vector<std::string> out;
    for (const auto q : queries) {
      for (const uint32_t dialect : {kMy, kPg, kMs}) {
        out.push_back(digestOf(q, dialect | flags));
      }
    }
    return out;
  };
  ASSERT_FALSE(SetPreserveLiteralRegexp("Sales"));
  const auto plain = digests(0);
  const auto direct = digests(kTriggered);
  ASSERT_NE(plain, direct);

  SetDigestFlagTriggers(kTriggered, {"nothing  here", "FROM T ;"});
  EXPECT_EQ(digests(0), plain);
  // Every query holds one of these, in its first statement, a later one, a
  // sub-query or a comment.
  SetDigestFlagTriggers(kTriggered, {"select", "SELECT 1"});
  EXPECT_EQ(digests(0), direct);
  SetDigestFlagTriggers(kTriggered, {"users", "from t", "  sales2021 ", "1"});
  EXPECT_EQ(digests(0), direct);
}

TEST_F(DigestTest, StopWordsAndTrim) {
  SetStopwords({"from"});
  expectDigests({{"select 1 from t where a = 2", kMy, "select ? from"}});
  ResetSettingsForTesting();
  expectDigests({
      {"select 1; ", kMy, "select ?"},
      {"select 1 ;;", kMy, "select ?"},
  });
}

TEST_F(DigestTest, TagsAndComments) {
  std::string query = "select /* app=shop */ 1 /*x*/from t /* y */";
  DigestResult r = run(query, kMy | kCollectComments);
  EXPECT_EQ(toString(r), "select ? from t | select | app:shop");
  EXPECT_EQ(r.comments, "/*  app=shop x  y */");

  // Tags come in the order of their comments, sub-queries and later
  // statements included.
  query =
      "select /* a=1 */ x from (select /* b=2 */ y from u) v; "
      "select /* c=3 */ 1";
  r = run(query, kMy);
  EXPECT_EQ(toString(r),
            "select x from (select y from u) v; select ? | select | a:1 b:2 "
            "c:3");

  // A delimiter text of exactly two bytes replaces "= ".
  query = "select /* app:shop,env:prod */ 1";
  r = run(query, kMy, {":,"});
  EXPECT_EQ(toString(r), "select ? | select | app:shop env:prod");
  query = "select /* app:shop */ 1";
  r = run(query, kMy, {":,;"});
  EXPECT_EQ(toString(r), "select ? | select |");
}

// Tags, quoted names and verbs as Digest reports them.
TEST_F(DigestTest, TagsNamesAndVerbs) {
  struct Row {
    std::string_view input;
    uint32_t flags;
    std::string_view want;  // toString of the result
  };
  const Row rows[] = {
      {"select /**/ 1", kMy, "select ? | select |"},
      {"select /*ab*/ 1", kMy, "select ? | select |"},
      {"select /*x=1*/ 1", kMy, "select ? | select | x:1"},
      {"select /* =x */ 1 /* a==b */", kMy, "select ? | select |"},
      {"select /* a==b c=d */ 1", kMy, "select ? | select | c:d"},
      {"select /* T=Hello World */ 1", kMy, "select ? | select | t:hello"},
      {"select /* id=12345 */ /* app=api-b2 */ 1", kMy | kDigestTagValues,
       "select ? | select | app:api_"},
      {"select /* app=api-b2 */ 1", kMy, "select ? | select | app:api_b2"},
      {"select /* user_1234=deadbeef */ 1",
       kMy | kDigestTagNames | kDigestTagValues, "select ? | select |"},
      {"select /* user_1234=deadbeef */ 1", kMy,
       "select ? | select | user_1234:deadbeef"},
      {"/* app=shop env=prod */ select /*[db=main]*/ 1 /* a=b,c=d */", kMy,
       "select ? | select | app:shop env:prod db:main a:b_c_d"},
      {"select [Users], [Order Details], [tbl_123] from [deadbeef12]", kMs,
       "select [users], [order details], [tbl_?] from [?] | select |"},
      {"select [table_ab12cd] from [events_2021_01]", kMs | kSpareHex,
       "select [table_ab?cd] from [events_?_?] | select |"},
      {"select \"Users\" from \"x1y2\"", kPg | kAnsiQuotes,
       "select \"users\" from \"x?y?\" | select |"},
      {"  ((select 1))", kMy, "((select ?)) | select |"},
      {"Select1", kMy, "select? | select |"},
      {"/*!40101 SET NAMES utf8 */ SELECT 1", kMy,
       "/*!? set names utf? */ select ? | select |"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    std::string buffer(row.input);
    EXPECT_EQ(toString(run(buffer, row.flags)), row.want);
  }
  std::string open = "select 1 /* open";
  EXPECT_EQ(run(open, kMy | kCollectComments).comments, "/*  open */");
}

TEST_F(DigestTest, ListsAndGroups) {
  expectDigests({
      {"select * from t where id in (1, 2, 3)", kMy,
       "select * from t where id in (?)"},
      {"id IN(1,2)", kMy, "id in(?)"},
      {"insert into t (a, b) values (1, 'x'), (2, 'y')", kMy,
       "insert into t (a, b) values (?)"},
      {"insert into t (a, b) values (1, 'x'), (2, 'y') on duplicate key "
       "update c=1",
       kMy, "insert into t (a, b) values (?) on duplicate key update c=?"},
      {"select field(a, 1, 2)", kMy, "select field(?)"},
      {"where x in (a, 1)", kMy, "where x in (a,)"},
      {"where x in ()", kMy, "where x in ()"},
      {"where x in (null)", kMy, "where x in (?)"},
      {"select array[1,2,3]", kPg, "select array[?]"},
      {"select array['a']", kPg, "select array[]"},
      {"where id in ($1, $2)", kPg, "where id in (?)"},
      {"where id in (($1), ($2))", kPg, "where id in (?)"},
      // The output must hold one byte before "value(" but two before "in("
      // and "array[": fixed bounds that stored identifiers depend on.
      {"(value(1,2))", kMy, "(value(?))"},
      {"(values (1,2))", kPg, "(values (?))"},
      {"(in(1,2))", kMy, "(in(?,?))"},
      {"x(in(1,2))", kMy, "x(in(?))"},
      {"(array[1,2])", kPg, "(array[?,?])"},
      {"x(array[1,2])", kPg, "x(array[?])"},
      {"select ( a )", kMy, "select (a)"},
      {"where (a=1) or (a=2) or (a=3)", kMy, "where (a=?) or (a=?)"},
      {"select * from t where a in (1,2) or a in (3,4) or a in (5,6)", kMy,
       "select * from t where a in (?) or a in (?)"},
      {"where (a,b) in ((1,2),(3,4),(5,6))", kMy,
       "where (a,b) in ((?,?),(?,?))"},
      {"where x in (User_Name_1234, `Col`, 'x')", kMy,
       "where x in (user_nam?,`col`)"},
      {"select ()()()", kMy, "select ()"},
      {"select a))", kMy, "select a))"},
      // A hex run takes hex-like output before its word along.
      {"x le?f1 from t", kMy, "x l? from t"},
      {"select le?f1 from t", kMy | kStripSelectTablesAlways | kStripCaseAlways,
       "select l? from t"},
      {"select a=nu/**/ll from t", kMy | kStripSelectTablesAlways,
       "select a=? from t"},
  });
}

// IN lists of integers and qualified names are the bulk of ORM traffic and
// take quicker paths; every shape next to those paths must digest as the
// general rules say.
TEST_F(DigestTest, IntegerListsAndDots) {
  expectDigests({
      {"where id in (1, 22 ,333 , 4444)", kMy, "where id in (?)"},
      {"where id in (1,\t2,\n3) and b in (4, 5)", kMy,
       "where id in (?) and b in (?)"},
      {"where id in (1, 2) or id in (3, 4)", kMy,
       "where id in (?) or id in (?)"},
      // Numbers the plain digits do not end.
      {"where id in (1,2.5,3)", kMy, "where id in (?)"},
      {"where id in (1, 2., 3)", kMy, "where id in (?)"},
      {"where id in (1, 2.x, 3)", kMy, "where id in (?.x, ?)"},
      {"where id in (1, 2e5, 3)", kMy, "where id in (?)"},
      {"where id in (1, 0x1F, 3)", kMy, "where id in (?)"},
      {"where id in (1, 12ab, 3)", kMy, "where id in (?, ?)"},
      {"where id in (1, 12_a, 3)", kMy, "where id in (?_a, ?)"},
      {"where id in (1, 2$, 3)", kMy, "where id in (?$, ?)"},
      {"where id in (1, -2, +3)", kMy, "where id in (?)"},
      {"where id in (1, $2, 3)", kPg, "where id in (?)"},
      // Other bytes between the numbers.
      {"where id in (1, 2 /* two */, 3)", kMy, "where id in (?)"},
      {"where id in (1, 2, a)", kMy, "where id in (a)"},
      {"where id in (1 2 3)", kMy, "where id in (?)"},
      {"where id in (1,,2)", kMy, "where id in (?)"},
      // Lists that the text ends.
      {"where id in (1, 2", kMy, "where id in (?"},
      {"where id in (1, 2,", kMy, "where id in (?"},
      {"where id in (1, 2 ", kMy, "where id in (?"},
      // Dots with white space around them, and at the ends of the text.
      {"select a. b, c .d, e . f from t. u", kMy,
       "select a.b, c.d, e.f from t.u"},
      {"select a .\n b from t", kMy, "select a.b from t"},
      {"select t.*, x.5 from t", kMy, "select t.*, x.? from t"},
      {"select (a) . b, `c`.`d` from t", kMy, "select (a).b, `c`.`d` from t"},
      {"select a.", kMy, "select a."},
      {".a", kMy, ".a"},
  });
  // The length limit falls inside a list, right after it, and inside a
  // dotted name.
  const struct {
    std::string_view input;
    int64_t limit;
    std::string_view want;
  } limited[] = {
      {"where id in (1, 2, 3) and b = 1", 14, "where id in (?"},
      {"where id in (1, 2, 3) and b = 1", 20, "where id in (?"},
      {"where id in (1, 2, 3) and b = 1", 21, "where id in (?)"},
      {"where id in (1, 2, 3) and b = 1", 31, "where id in (?) and b=?"},
      {"where id in (1,2.5) and b = 1", 18, "where id in (?"},
      {"where id in (1,2.5) and b = 1", 19, "where id in (?)"},
      {"select a . b from t", 9, "select a"},
      {"select a . b from t", 10, "select a."},
      {"select a . b from t", 12, "select a.b"},
  };
  for (const auto& row : limited) {
    SCOPED_TRACE(testing::Message() << row.input << " at " << row.limit);
    MaxDigestLength = row.limit;
    EXPECT_EQ(digestOf(row.input, kMy), row.want);
  }
}

TEST_F(DigestTest, InsertColumnCutStops) {
  std::string query = "insert into t (a, b) values (1, 2)";
  std::string comments;
  const detail::PassResult r =
      detail::digestPass(std::span<char>(query.data(), query.size()),
                         kMy | kStripInsertColumns, false, '=', ' ', comments);
  EXPECT_EQ(r.digest, "insert into t (...)");
  EXPECT_EQ(r.verb, "insert");
  EXPECT_TRUE(r.stop);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.consumed, static_cast<int64_t>(query.size()) - 1);
}

TEST_F(DigestTest, ColumnsAndTables) {
  const uint32_t cols = kMy | kStripSelectColumns;
  const uint32_t tables = kMy | kStripSelectTablesAlways;
  expectDigests({
      {"select a, b, c, d from t", cols, "select <columns> from t"},
      {"select a, b from t", cols, "select a, b from t"},
      {"select a, b, c, d, e, f", cols, "select <columns>"},
      {"select 1", cols, "select"},
      {"update t set a = 1, b = 2, c = 3 where id = 4",
       kMy | kStripUpdateColumns, "update t set <columns> where id=?"},
      {"insert into t set a = 1, b = 2", kMy | kStripInsertColumns,
       "insert into t set <columns>"},
      {"insert into t set a=1", kMy | kStripInsertColumns, "insert into t set"},
      {"select * from users u join orders o on u.id = o.uid where o.x = 1",
       tables, "select * from <tables: orders, users> where o.x=?"},
      {"with x as (select a, b, c, d from t) select a, b, c, d from x", cols,
       "with x as (select <columns> from t) select a, b, c, d from x"},
      {"explain select a, b, c, d from t", cols,
       "explain select <columns> from t"},
      {"replace into t (a) values (1)", kMy | kStripInsertColumns,
       "replace into t (...)"},
      {"select * from (select a from b) x where y = 1", tables,
       "select * from <tables: ...> where y=?"},
      {"select * from [Orders_2021] o join [Users] u on o.u = u.id",
       kMs | kStripSelectTablesAlways,
       "select * from <tables: [orders_?], [users]>"},
  });
}

TEST_F(DigestTest, ColumnsAndTablesByExpression) {
  ASSERT_FALSE(SetColumnStripRegexp("users", {"select"}));
  expectDigests({
      {"select a, b, c, d from users", kMy, "select <columns> from users"},
      {"select a, b, c, d from orders", kMy, "select a, b, c, d from orders"},
  });
  ResetSettingsForTesting();
  ASSERT_FALSE(SetTablesStripRegexp("orders"));
  expectDigests({
      {"select * from users u join orders o on u.id = o.uid where o.x = 1", kMy,
       "select * from <tables: orders, users> where o.x=?"},
      {"select * from users u join items o on u.id = o.uid where o.x = 1", kMy,
       "select * from users u join items o on u.id=o.uid where o.x=?"},
  });
}

TEST_F(DigestTest, WhereAndCase) {
  const uint32_t where = kMy | kCollapseWhereAlways;
  expectDigests({
      {"select * from t where a = 1 and b = 2 and c = 3 order by c", where,
       "select * from t where <conditions> order by c"},
      {"select * from t where a = 1 and b = 2 order by c", where,
       "select * from t where a=? and b=? order by c"},
      {"select * from t where a = 1 and b = 2", where,
       "select * from t where <conditions>"},
      {"select * from t where a = 1", where, "select * from t where a=?"},
      {"select a, b, c, d from t where x = 1 and y = 2 and z = 3",
       where | kStripSelectColumns,
       "select <columns> from t where <conditions>"},
      {"update t set a = 1 where (b = 2 and c = 3 and d = 4) limit 5", where,
       "update t set a=? where <conditions> limit ?"},
      {"select case when a = 1 then 'x' else 'y' end from t",
       kMy | kStripCaseAlways, "select case~end from t"},
      {"select case when a then case b when 1 then 2 end else 3 end, x",
       kMy | kStripCaseAlways, "select case~end, x"},
      {"select case when a then b", kMy | kStripCaseAlways, "select case~"},
      {"select case when a then b end from t",
       kMy | kStripCaseAlways | kCollapseWhereAlways,
       "select case when a then b end from t"},
  });
  ASSERT_FALSE(SetWhereClauseStripRegexp("from t"));
  expectDigests({
      {"select * from t where a = 1 and b = 2 and c = 3", kMy,
       "select * from t where <conditions>"},
      {"select * from u where a = 1 and b = 2 and c = 3", kMy,
       "select * from u where a=? and b=? and c=?"},
  });
}

TEST_F(DigestTest, StatementsAndSubQueries) {
  expectDigests({
      {"select * from (select a from b where c = 1) x", kMy,
       "select * from (select a from b where c=?) x"},
      {"select * from t where id in (select id from u where v = 2)", kMy,
       "select * from t where id in (select id from u where v=?)"},
      {"select 1; select 2", kMy, "select ?; select ?"},
      {"select 1;select 2", kMy, "select ?;select ?"},
      {"select 1;", kMy, "select ?"},
      {"select (select (select 1))", kMy, "select (select (select ?))"},
      {"SELECT x FROM ( SELECT y FROM u ) v", kMy,
       "select x from (select y from u) v"},
  });
  std::string query = "select 1; select 2";
  EXPECT_EQ(toString(run(query, kMy | kTruncateMultiStmt)),
            "select ?;... | select | | truncated");
  for (std::string q : {"select 1;", "select 1;   "}) {
    EXPECT_EQ(toString(run(q, kMy | kTruncateMultiStmt)),
              "select ? | select |");
  }
}

// Rules that move output positions, combined in one statement.
TEST_F(DigestTest, PositionsMovedByEarlierRules) {
  expectDigests({
      // A sub-query whose WHERE is short stays, and the enclosing query's
      // text after it is read intact.
      {"select * from (select * from t where a=1) x where y = 2 and z = 3 "
       "and w = 4",
       kMy | kCollapseWhereAlways,
       "select * from (select * from t where a=?) x where <conditions>"},
      {"select a, b, c, d from t where x = 1 and y = 2 and z = 3; "
       "select a, b, c, d from u where x = 1 and y = 2 and z = 3",
       kMy | kStripSelectColumns | kCollapseWhereAlways,
       "select <columns> from t where <conditions>; "
       "select <columns> from u where <conditions>"},
      // A sub-query's statement ends at its ')': the marker fits before it.
      {"select * from (select * from t where a = 1 and b = 2) x",
       kMy | kCollapseWhereAlways,
       "select * from (select * from t where <conditions>) x"},
      {"(select a, b, c, d fro\0\0where x in ()m t) s"sv,
       kPg | kCollapseWhereAlways,
       "(select a, b, c, d fro where x in ()m t) s"},
      {"select * from a join (select x from b) c; select 1",
       kMy | kStripSelectTablesAlways, "select * from <tables: a, ...>"},
  });
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Every "(select" and every ';' opens one more level; the deepest queries
// of the tool's largest window digest exactly as the nested rules say.
TEST_F(DigestTest, DeepestQueriesOfTheLargestWindow) {
  MaxDigestLength = 65000;
  const std::string nested =
      repeat("(select", 9000) + " 1" + std::string(1998, ')');
  const std::string nestedWant =
      repeat("(select", 9000) + " ?" + std::string(1998, ')');
  const std::string statements = repeat("select 1;", 7222);
  std::string statementsWant = repeat("select ?;", 7222);
  statementsWant.pop_back();
  expectDigests({
      {nested, kMy, nestedWant},
      {std::string(65000, ';'), kMy, ""},
      {statements, kMy, statementsWant},
      {repeat("(select ", 8000), kMy | kStripSelectTablesAlways,
       repeat("(select ", 7999) + "(select"},
  });
  std::string rest = statements;
  EXPECT_EQ(toString(run(rest, kMy | kTruncateMultiStmt)),
            "select ?;... | select | | truncated");
}

// With the engine's initial limit, megabytes of nesting or statements are
// digested on the heap, not the thread's stack.
TEST_F(DigestTest, MegabytesOfNestingDoNotOverflow) {
  const size_t megabytes = 4u << 20;
  std::string nested = repeat("(select", megabytes / 7);
  const std::string nestedCopy = nested;
  EXPECT_EQ(run(nested, kMy).digest, nestedCopy);
  std::string statements(megabytes, ';');
  EXPECT_EQ(run(statements, kMy).digest, "");
  std::string spaced = repeat("; ", megabytes / 2);
  EXPECT_EQ(run(spaced, kMy | kStripSelectTablesAlways).digest, "");
}

TEST_F(DigestTest, DialectEntryPoints) {
  struct EntryCase {
    DigestResult (*entry)(std::span<char>, SqlDigestFlags,
                          std::span<const std::string>, DigestOptions);
    std::string_view input;
    std::string_view want;
  };
  const EntryCase cases[] = {
      {mysql::CustomDigest, "select `a`, \"s\" from t", "select `a`, ? from t"},
      {pgsql::CustomDigest, "select $1, \"s\" from t",
       "select $?, \"s\" from t"},
      {mssql::CustomDigest, "select [A1], \"s\" from t",
       "select [a?], \"s\" from t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string buffer(c.input);
    EXPECT_EQ(c.entry(std::span<char>(buffer.data(), buffer.size()), 0, {}, {})
                  .digest,
              c.want);
    // The options reach the engine: without the verb, the same digest.
    buffer = c.input;
    const DigestResult quiet =
        c.entry(std::span<char>(buffer.data(), buffer.size()), 0, {}, {false});
    EXPECT_EQ(quiet.digest, c.want);
    EXPECT_EQ(quiet.verb, "");
  }
}

// A caller that does not want the verb gets everything else unchanged,
// whichever way the run ends: its epilogue, the INSERT column cut, a chain
// of statements, or the length limit.
TEST_F(DigestTest, VerbOnlyWhenWanted) {
  const Case cases[] = {
      {"SELECT a FROM t WHERE b = 1", kMy, "select"},
      {"/*!40101 SET NAMES utf8 */ (select 1) /* app=x */", kMy, "select"},
      {"insert into t (a, b, c, d, e, f) values (1, 2)",
       kMy | kStripInsertColumns, "insert"},
      {"update t set a = 1; delete from t /* c=d */", kMy | kCollectComments,
       "update"},
      {"select 1; select 2", kMy | kTruncateMultiStmt, "select"},
      {"  12 + 3", kPg, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string full(c.input);
    std::string quiet(c.input);
    const DigestResult want = run(full, c.flags);
    const DigestResult got = Digest(std::span<char>(quiet.data(), quiet.size()),
                                    c.flags, {}, {.wantVerb = false});
    EXPECT_EQ(want.verb, c.want);
    EXPECT_EQ(got.verb, "");
    EXPECT_EQ(got.digest, want.digest);
    EXPECT_EQ(toString(got), toString(want).replace(want.digest.size() + 3,
                                                    want.verb.size(), ""));
    EXPECT_EQ(got.comments, want.comments);
  }
  MaxDigestLength = 10;
  std::string full = "select abc from t";
  std::string quiet = full;
  const DigestResult want = run(full, kMy);
  const DigestResult got = Digest(std::span<char>(quiet.data(), quiet.size()),
                                  kMy, {}, {.wantVerb = false});
  EXPECT_TRUE(want.truncated);
  EXPECT_EQ(toString(got), toString(want).replace(want.digest.size() + 3,
                                                  want.verb.size(), ""));
}

}  // namespace
}  // namespace bc::digest
