// Outputs that hold nested digests are matched by carrying each digest's
// transfer instead of reading it again. Whatever is carried must give the
// digest RE2 gives reading the whole output: each expression is checked
// against its own form with a branch added that never matches and that the
// carried matcher does not take, so that RE2 answers every search.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/digest/carry_matcher.h"
#include "core/digest/digest.h"
#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

// The branch: no place is a word boundary and none at once, so it never
// matches; it needs no literal, so the atom filter lets every output
// through; and its positions are far more than a position automaton
// holds, so the carried matcher refuses the whole expression.
constexpr int kMarkerPositions = 1000;  // RE2's largest count
static_assert(kMarkerPositions > PositionAutomaton::kMaxPositions);
const std::string kSearchedWhole =
    "|\\b\\B\\C{" + std::to_string(kMarkerPositions) + "}";

std::string searchedWhole(std::string_view pattern) {
  return "(?:" + std::string(pattern) + ")" + kSearchedWhole;
}

TEST(CarriedExpressions, MarkerIsRefusedAndMatchesAsTheExpression) {
  const std::vector<std::string> patterns = {
      "zz", "", ".*", "\\b", "a\\Cb", "(?i)\\132\\172", "\\B\\C"};
  const std::vector<std::string> texts = {"",
                                          "zz",
                                          "xaZzb",
                                          "a\xc3"
                                          "b",
                                          "a\xc3\xa9"
                                          "b",
                                          " b ",
                                          "\xff"};
  for (const auto& pattern : patterns) {
    const std::string marked = searchedWhole(pattern);
    EXPECT_FALSE(ReadPositionAutomaton(marked).has_value()) << marked;
    EXPECT_EQ(CarryMatcher::Build(marked), nullptr) << marked;
    EXPECT_EQ(AtomFilter::Build({marked}), nullptr) << marked;
    const re2::RE2 re(pattern);
    const re2::RE2 reMarked(marked);
    ASSERT_TRUE(re.ok() && reMarked.ok()) << marked;
    for (const auto& text : texts) {
      EXPECT_EQ(re2::RE2::PartialMatch(text, reMarked),
                re2::RE2::PartialMatch(text, re))
          << marked << " on " << text;
    }
  }
}

std::string repeated(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Records whose outputs hold nested digests: chains of sub-queries, with
// the expression's literals inside, matched at some depth or at none, with
// rewrites before, inside and after the nested digest, a stop-word that
// cuts into it, statements after ';', and text outside ASCII.
std::vector<std::string> records() {
  std::vector<std::string> out;
  for (const int n : {1, 2, 5, 30}) {
    const std::string in = repeated("(select ", n);
    out.push_back("select * from t where a in " + in + "zz");
    out.push_back("select * from t where a in " + in + "zz select 1");
    out.push_back("select * from t where a in " + in + "1" + repeated(")", n));
    out.push_back("select " + repeated("(select a, ", n) + "zz");
    out.push_back("select a, b, c, d from " +
                  repeated("(select a, b, c, d from ", n) + "t" +
                  repeated(") x", n) + " where zz = 1");
    out.push_back("select * from " + repeated("(select * from ", n) + "zz");
    out.push_back("select * from t where " +
                  repeated("a in (select * from t where ", n) + "zz in (1)");
    out.push_back("update t set a = " + in + "zz from u where b = 2");
    out.push_back(repeated("select * from a, b where x; ", n) + "zz");
    out.push_back("select * from t where a in " + in + "'\xc3\xa9' zz");
    out.push_back("select \xc3\xa9 from t where a in " + in + "zz");
    out.push_back("select * from t where a in (select b from u where c in " +
                  in + "zz) and d in (select e from zz)");
    out.push_back("select x, y, z, w from t where a in " + in +
                  "zz limit 10; select 1");
  }
  return out;
}

struct Option {
  const char* name;
  Error (*install)(std::string_view pattern);
};

const Option kOptions[] = {
    {"columns", [](std::string_view p) { return SetColumnStripRegexp(p); }},
    {"select columns",
     [](std::string_view p) { return SetColumnStripRegexp(p, {"select"}); }},
    {"update columns",
     [](std::string_view p) { return SetColumnStripRegexp(p, {"update"}); }},
    {"tables", [](std::string_view p) { return SetTablesStripRegexp(p); }},
    {"where", [](std::string_view p) { return SetWhereClauseStripRegexp(p); }},
};

const char* const kPatterns[] = {"[yz]z.*select",
                                 "zz[0-9]select",
                                 "(?i)ZZ.*(select|from)",
                                 "zz",
                                 "select.*zz",
                                 "(?s)from.{0,40}zz",
                                 "z{2}\\s*[a-z]+ in",
                                 "(?i)[^a-z]zz",
                                 "a, b",
                                 "\\(select \\(",
                                 "(?:x|y)+\\s*zz",
                                 ".*",
                                 "\\bzz\\b.*select",
                                 "[yz]z.*\\bselect",
                                 "(?m)[yz]z.*select$",
                                 "^select.*\\bzz$",
                                 "\\Bz\\b",
                                 "(?m)^\\s*from\\b|\\bzz\\z",
                                 "\\172\\172.*\\163elect",
                                 "(?i)[\\170-\\172]\\132.*\\bselect",
                                 "zz\\0?[\\40-\\51]",
                                 "z\\C.*select",
                                 "\\C\\Cz",
                                 "zz\\C+\\b",
                                 "\\b\\C\\C\\C\\b",
                                 "'\\C\\C'",
                                 "\\351.*zz"};

std::string digestOf(std::string record, std::vector<std::string> stopwords) {
  SetStopwords(stopwords);
  MaxDigestLength = 65000;
  const DigestResult result =
      Digest(std::span<char>(record.data(), record.size()), kMysql, {});
  return std::string(result.digest);
}

TEST(CarriedExpressions, DigestAsReadingTheWholeOutput) {
  const auto all = records();
  for (const Option& option : kOptions) {
    for (const char* pattern : kPatterns) {
      for (const auto& stopwords : {std::vector<std::string>{},
                                    std::vector<std::string>{"in (select"}}) {
        std::vector<std::string> carried;
        ResetSettingsForTesting();
        ASSERT_FALSE(option.install(pattern)) << pattern;
        for (const auto& r : all) carried.push_back(digestOf(r, stopwords));
        ResetSettingsForTesting();
        ASSERT_FALSE(option.install(searchedWhole(pattern)));
        for (size_t i = 0; i < all.size(); ++i) {
          EXPECT_EQ(carried[i], digestOf(all[i], stopwords))
              << option.name << " /" << pattern << "/ on " << all[i];
        }
      }
    }
  }
  ResetSettingsForTesting();
}

// Outputs with several sub-queries side by side, each level holding the
// level below in its oldest one: what is known of the older ones must
// survive the newer ones, and the bytes between them and the seams at
// their edges must be read. The expressions match in an older sibling
// only, across a seam, in the bytes between, in the newest one, or not at
// all; those with "\b" leave the answer to the atom filter and RE2.
TEST(CarriedExpressions, SiblingSubQueriesAsReadingTheWholeOutput) {
  struct Shape {
    const char* head;
    const char* open;
    const char* bottom;
    const char* close;
  };
  const Shape shapes[] = {
      {"select ", "(select ", "zz", "), (select 1)"},
      {"select ", "(select ", "zz", "), (select 1), (select 2)"},
      {"select ", "(select qq, ", "zz", "), yy, (select ww)"},
      {"select ", "(select ", "zz qq", "), (select (select ww)), 'yy'"},
      {"select ", "(select ", "zz", ") yy, (select (select 1), (select 2))"},
      {"select (", "select a from t where b in (", "zz",
       ")) and c in (select ww)"},
      {"select * from ", "(select * from ", "zz",
       ") x join (select * from yy) y"},
      {"select ", "(select ", "zz", "), (select 1), (select 1), (select 1)"},
      {"select ", "(select ", "zz", "), (select 'qq'), (select 'qq')"},
      {"select ", "(select ", "zz", "), (select 1) union select yy"},
      {"select ", "(select ", "zz", "), '\xc3\xa9', (select 1)"},
      {"select ", "(select ", "zz", "), (select 1); select yy"},
      {"select ", "(select a, b, c, d from ", "zz",
       " where e = 1) v, (select 1) w"},
      // Columns stripped over the siblings: what was known of them is gone,
      // and the output after the marker is longer than they were.
      {"select ", "(select (select ww), (select 1), (select 2), ", "zz",
       " from t where x = 'q' and y in (1, 2) and z = 'qq yy ww qq zz') v"},
  };
  std::vector<std::string> all;
  for (const Shape& shape : shapes) {
    for (const int n : {1, 2, 3, 7, 40}) {
      all.push_back(shape.head + repeated(shape.open, n) + shape.bottom +
                    repeated(shape.close, n));
    }
  }
  const char* const patterns[] = {
      "zz\\).*select",
      "[yz]z.*select",
      "qq.*ww",
      "ww.*qq",
      "ww\\).*qq",
      "zz\\), \\(select",
      "\\), yy, \\(",
      "yy, \\(select ww",
      "\\?\\), \\(select \\?\\)",
      "\\?\\)\\)\\)",
      "qq, zz",
      "ww\\)\\), 'yy'",
      "(?i)ZZ.*(select|from)",
      "z{2}\\s*[a-z]+ in",
      "yy\\) y$",
      "\\bzz\\b.*\\bselect\\b",
      "\\bqq\\b.*yy",
      "\\bww\\b.*\\bqq\\b",
      "union.*select zz",
      "zz.*union",
      "[^a-z]zz[^a-z]",
  };
  for (const Option& option : kOptions) {
    for (const char* pattern : patterns) {
      std::vector<std::string> carried;
      ResetSettingsForTesting();
      ASSERT_FALSE(option.install(pattern)) << pattern;
      for (const auto& r : all) carried.push_back(digestOf(r, {}));
      ResetSettingsForTesting();
      ASSERT_FALSE(option.install(std::string("(?:") + pattern + ")|\\b\\B"));
      for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(carried[i], digestOf(all[i], {}))
            << option.name << " /" << pattern << "/ on " << all[i];
      }
    }
  }
  ResetSettingsForTesting();
}

// Columns stripped before a nested digest move it down the output; the
// searches and the note after that must read it where it went, which a
// pattern that spans its end ("zz))") tells.
TEST(CarriedExpressions, DigestMovedByAStripReadWhereItWent) {
  std::vector<std::string> all;
  for (const int n : {1, 2, 6}) {
    all.push_back("select a, b, c, d from t where q in " +
                  repeated("(select a, b, c, d from t where q in ", n) +
                  "(select e from t where zz" + repeated(")", n + 1));
    all.push_back("select a, b, c, d from " +
                  repeated("(select a, b, c, d from ", n) +
                  "(select e from zz" + repeated(") x", n + 1) + " where y");
  }
  const auto install = [](bool carried) {
    ResetSettingsForTesting();
    const std::string either = carried ? "" : kSearchedWhole;
    ASSERT_FALSE(SetColumnStripRegexp("c, d" + either));
    ASSERT_FALSE(SetWhereClauseStripRegexp("zz\\)\\)|zz\\) x" + either));
    ASSERT_FALSE(SetTablesStripRegexp("zz\\)\\)|zz\\) x" + either));
  };
  std::vector<std::string> carried;
  install(true);
  for (const auto& r : all) carried.push_back(digestOf(r, {}));
  install(false);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(carried[i], digestOf(all[i], {})) << all[i];
  }
  ResetSettingsForTesting();
}

}  // namespace
}  // namespace bc::digest
