// The atom filter must never rule out a text that its expression matches:
// it only spares searches. Checked against RE2 itself over a grid of
// patterns and texts, and for what it reads from each kind of pattern.
#include "core/digest/regexp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace bc::digest {
namespace {

std::vector<bool> atomsIn(const AtomFilter& filter, std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::vector<bool> present;
  for (const auto& atom : filter.atoms()) {
    present.push_back(text.find(atom) != std::string::npos);
  }
  return present;
}

TEST(AtomFilter, NeverRulesOutAMatch) {
  const std::vector<std::string> patterns = {
      "select.*zz", "users",       "(?i)FROM t", "a+b?c*d",     "from t$",
      "^select",    "x.y",         "ab\\.c",     "(?s)a.*b.+c", "a*?b+?c??",
      "[ab]c",      "a|b",         "a{2}b",      "\\d+x",       "(a)b",
      "",           ".*",          "SeLeCt",     "(?:ab|x)y?",  "[sx]el",
      "\\Qa.\\E+b", "(?i)x(?-i)Y", "a(b|c)+d",   "[a-c]{2}"};
  const std::vector<std::string> texts = {"",
                                          "select a from t zz",
                                          "select * from users",
                                          "FROM T",
                                          "from t",
                                          "abcd",
                                          "ad",
                                          "bcd",
                                          "aaabccd",
                                          "x y",
                                          "xzy",
                                          "ab.c",
                                          "abxc",
                                          "a\nbbc",
                                          "bc",
                                          "aab",
                                          "12x",
                                          "ab",
                                          "SELECT",
                                          "select from t"};
  std::vector<std::shared_ptr<const Regexp>> compiled;
  for (const auto& p : patterns) {
    auto [re, err] = Regexp::Compile(p);
    ASSERT_FALSE(err) << p;
    compiled.push_back(re);
  }
  const auto filter = AtomFilter::Build(patterns);
  ASSERT_NE(filter, nullptr);
  for (const auto& text : texts) {
    const auto present = atomsIn(*filter, text);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (compiled[i]->Matches(text)) {
        EXPECT_TRUE(filter->MayMatch(i, present))
            << "pattern " << patterns[i] << " text " << text;
      }
    }
  }
}

TEST(AtomFilter, AtomsOfEachKindOfPattern) {
  struct Case {
    std::string pattern;
    std::string text;  // lacks an atom the pattern needs, or not
    bool mayMatch;
  };
  const std::vector<Case> cases = {
      {"select.*zz", "select a (select b", false},
      {"select.*zz", "zz select", true},  // atoms only: order is RE2's job
      {"(?i)FROM", "select", false},
      {"ab+c", "abbbc", true},
      {"ab+c", "a c", false},
      {"ab*c", "ac", true},    // 'b' is optional: "a" and "c" remain
      {"ab?c", "xc a", true},  // the same
      {"a\\.b", "a b", false},
      {"[ab]c", "xyz", false},  // a small class: "ac" or "bc"
      {"[ab]c", "xbc", true},
      {"[a-z]c", "xyz", false},  // a wide class ends the run: "c" remains
      {"[^a]bc", "xbc", true},
      {"a|b", "xyz", false},
      {"a|b", "xbz", true},
      {"(?:select|update).*zz", "insert zz", false},
      {"(?:select|update).*zz", "update zz", true},
      {"(?:select|).*zz", "insert zz", true},  // a branch needs nothing
      {"(?i)SEL(?-i)ect", "select", true},     // flags anywhere
      {"(?i)SEL(?-i)ect", "sel ect", false},
      {"\\bword", "xyz", false},
      {"\\d+word", "1 wor", false},
      {"\\Qa.b\\E+", "a.c", false},
      {"\\Qa.b\\E+", "a.bbb", true},
      {"(?P<n>from)\\s+t", "from\tt", true},
      {"(?P<n>from)\\s+t", "fro t", false},
      {"(ab)?c", "xc", true},  // an optional group needs nothing
      {"(ab)+c", "xc", false},
      {"x{0,3}y", "y", true},
      {"x{2,}y", "y", false},
      {"a\\x41", "a", true},  // hex escapes end the run
      {"[[:alpha:]]bc", "bc", true},
      {"[abcde]f", "zf", true},  // too wide to spell out: "f" remains
      {"b(?i)*c", "c", true},    // the repetition binds to 'b': not read
  };
  for (const auto& c : cases) {
    const auto filter = AtomFilter::Build({c.pattern});
    if (filter == nullptr) {
      EXPECT_TRUE(c.mayMatch) << c.pattern << " has atoms";
      continue;
    }
    EXPECT_EQ(filter->MayMatch(0, atomsIn(*filter, c.text)), c.mayMatch)
        << c.pattern << " on " << c.text;
  }
}

}  // namespace
}  // namespace bc::digest
