// The atom filter must never rule out a text that its expression matches:
// it only spares searches. Checked against RE2 itself over a grid of
// patterns and texts, and for what it reads from each kind of pattern.
#include "core/digest/regexp.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  const std::vector<std::string> patterns = {"select.*zz",
                                             "users",
                                             "(?i)FROM t",
                                             "a+b?c*d",
                                             "from t$",
                                             "^select",
                                             "x.y",
                                             "ab\\.c",
                                             "(?s)a.*b.+c",
                                             "a*?b+?c??",
                                             "[ab]c",
                                             "a|b",
                                             "a{2}b",
                                             "\\d+x",
                                             "(a)b",
                                             "",
                                             ".*",
                                             "SeLeCt",
                                             "(?:ab|x)y?",
                                             "[sx]el",
                                             "\\Qa.\\E+b",
                                             "(?i)x(?-i)Y",
                                             "a(b|c)+d",
                                             "[a-c]{2}",
                                             "\\163elect",
                                             "(?i)\\123EL",
                                             "[\\141-\\142]c",
                                             "\\1011?d",
                                             "\\351?x\\0",
                                             "x\\08",
                                             "[\\170\\0]y",
                                             "x{00}y",
                                             "a{1,02}?b",
                                             "{,3}",
                                             "a{x}",
                                             "b(?i)*c",
                                             "xb\\Q\\E+c"};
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
                                          "select from t",
                                          "Ad A1d bc xy",
                                          "x{00}y a{1,0b {,3} a{x} c xbbc",
                                          std::string("\xc3\xa9x\0 x\08", 8)};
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
      {"b(?i)*c", "c", true},    // the repetition binds to 'b'
      {"b(?i)*c", "b", false},
      {"xb(?i)+c", "xc", false},
      {"xb\\Q\\E+c", "xbbc", true},
      // Braces RE2 reads as literals.
      {"x{00}y", "x{00y", false},
      {"x{00}y", "X{00}Y", true},
      {"a{1,02}?b", "a{1,02b", true},
      {"a{1,02}?b", "a{1,0b", false},
      {"{,3}", "{3}", false},
      {"a{", "a{", true},
      // Octal codes: up to three digits, a character above ASCII needing
      // nothing, inside classes and as range ends too.
      {"\\163elect", "selec", false},
      {"\\163elect", "SELECT", true},
      {"\\1011", "a", false},  // "\101" and then '1'
      {"\\1011", "A1", true},
      {"\\08x", "8x", false},  // a NUL and then "8x"
      {"\\351t\\351", "t", true},
      {"[\\141-\\142]c", "xyz", false},
      {"[\\141-\\142]c", "bc", true},
      {"[\\141\\0]c", "ac", true},
      {"[\\141-\\377]c", "zc", true},  // a wide range: "c" remains
      {"[\\141-\\377]c", "z", false},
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

namespace bc::digest {
namespace {

// The protect test asks for the match anchored at a text's start. One
// unanchored search in the form for that start, begun at an earlier start
// with the same kind of first byte, must give at every start before the
// match it finds no match, and at that start the same match.
int64_t freshMatch(const Regexp& re, std::string_view text) {
  return std::max<int64_t>(0, re.MatchAtStart(text));
}

TEST(StartForms, OneSearchAnswersAsEachStartsOwnMatch) {
  const std::vector<std::string> patterns = {
      "\\b.*zz",
      "\\bsel",
      "\\Bel",
      "\\B",
      "\\b",
      "^a|b",
      "\\Aa.*",
      "(?:^|x).*zz",
      "(?:^|,)\\w+",
      "(?m)^a",
      "(?m)(?:^|\\n)a.*$",
      "(?s)\\b.*?\\b",
      "\\Qa\\E.*zz",
      "\\Q^a\\b\\E",
      "\\Qab\\E?\\bc",
      "\\bselect\\b",
      "(?i)\\bSEL\\w*\\b",
      "a\\b",
      "a+\\B",
      "(?:\\b|\\B)x",
      "(\\b)|x",
      "(?:ab)+\\b",
      "(?P<w>\\bab)c",
      "[\\]^]\\b",
      "[[:alpha:]]+\\b\\d",
      "\\x{e9}\\b",
      "\\pL+\\b",
      "é\\b",
      "\\b\\$\\d",
      "_\\b",
      "\\b[a-z]+[0-9]+",
      "^\\b\\B",
      "(?:\\ba|\\Bb|^c)d?",
      "(?:\\ba|\\Bb|^c)+",
      "x?\\bab",
      "a*^b",
      "\\b*a",
      "(?:x{0}\\b|\\B)a",
      // Assertions reached both before and after a byte: greedy and lazy
      // repetitions and alternatives whose order decides the length.
      "x?\\b.*zz",
      "x??\\b.*zz",
      "a?\\ba.*",
      "a??\\ba.*",
      "a*\\b\\w*",
      "a*?\\b\\w*",
      "a*?\\b\\w*?",
      "a+?\\b",
      "(?:a|)\\bb",
      "(?:|a)\\bb",
      "(?:a|)\\b\\w+",
      "(?:|a)\\b\\w+",
      "(?:\\ba)+",
      "(?:\\ba)+?",
      "(?:\\ba)*b",
      "(?:\\ba|b)*?\\w",
      "(?:\\b\\w)?\\w*",
      "(?:\\B\\w)??\\w*",
      "\\b*a",
      "\\b+a",
      "\\B?a",
      "(?:\\b|\\B){2}a",
      "x{0}\\b",
      "x{0,2}\\ba",
      "a{0,2}\\b.*?a",
      "a{0,2}?\\b.*a",
      "a{1,3}\\b",
      "(?:a\\b){1,3}",
      "(?:\\ba){2,}",
      "a{2,}?\\b",
      "(?:a?){0,3}\\b",
      "(?:a?){0,3}?\\b",
      "(?:a|){2}\\b\\w",
      "(?:a\\b|)?\\b",
      "a*^b",
      "(?m)a*^b",
      "(?m)\\n?^\\w+",
      "(?m)(?:\\n|)^a.*$",
      "(?s)x?\\b.*?\\b",
      "(?s)(?:\\w+)?\\b.",
      "(?U)a*\\b\\w*",
      "(?U)a*?\\b\\w*",
      "(?U:a?)\\b\\w*",
      "(?i)A?\\bA.*",
      "(?:(?i)a)?\\bA",
      "(?:a(?i))?b\\b",
      "a?(?i)\\bA|b",
      "(?i:a?)\\bA",
      "(a)?\\b(b)",
      "(?P<n>a)?\\bb",
      "[$_]?\\b\\w+",
      "\\$?\\b\\d+",
      "\\d*\\B\\w",
      "é?\\b\\w",
      "\\x{e9}?\\B.",
      "\\pL*\\b",
      "\\Qa.\\E?\\b.",
      "\\Q$a\\E*\\B\\w",
      "(?:x?\\b|y)+z",
      "(?:a?\\b|\\Bb)c?",
      "(?:(?:a|)\\b|b?\\B)\\w",
      "x?\\b\\Q\\a\\E",
      "\\Q\\\\E?\\B\\w",
      // Braces RE2 reads as literal text, not as counts.
      "x{00}\\bab",
      "a{01}\\b.*",
      "x{1,02}?\\b.",
      "x{1234567890}\\b.",
      "x{00}?\\b.*zz",
      "{?\\bab",
      "a{1?\\b\\w",
      "(?:{|a)?\\b1}",
      "x{,3}?\\B.",
      "a*{00}\\b.",
      // A repetition after a flag group or an empty quote repeats the item
      // before them.
      "a(?i)*\\bA",
      "x(?i)?\\b\\w",
      "a\\Q\\E?\\b.",
      "(?:ab)(?U)*\\b\\w+",
      "a*(?i)*\\bb",
      // A class ends where RE2 ends it: a range's far end is one character.
      "[Z-[:b:]]?\\bab",
      "[!-[:alpha:]]?\\b.",
      "[\\pL]?\\b\\w",
      "[^\\p{Greek}\\d]?\\Ba",
      // Octal codes, "\C" (any one byte) and their neighbours: a digit that
      // the rewrite moves next to a code must not join it.
      "\\172?\\b.*zz",
      "x?\\b\\101",
      "(?i)x?\\b\\101\\142",
      "\\0?\\b\\w",
      "x?\\b\\0\\Q\\E1",
      "x?\\b\\0(?:1|8)",
      "x?\\b\\01(?i)1",
      "\\1011?\\b.",
      "\\08?\\b\\d",
      "[\\141-\\143]?\\b\\w+",
      "(?i)[\\101-\\103]*\\B.",
      "[\\0-\\40]?\\b\\w",
      "\\351?\\b\\w",
      "\\C?\\b\\w",
      "\\b\\C\\C",
      "x?\\b\\C+?",
      "\\C*\\B\\C",
  };
  const std::vector<std::string> texts = {
      "select a a a zz",
      "1abc 2 sel 3sel sel1 _sel $sel",
      "ab abc abab\nabc\nxa ,a,,b",
      "a\nb \nc\n\n^a^b",
      "é\xC3\xA9t \xFF\x80sel é",
      "$1 $$ $a _ __ a_ 1_",
      "x\\a \\a \\\\ \\\\b x\\b",
      "aab aa a ab b ba xzz x zz aaa\nab\n\nb aA Ab",
      "xa a_1 $a1 \xC3\xA9"
      "a a\xC3\xA9"
      " 1a 1 a1 .a a. a.a a.b",
      "",
      "zz",
      "x{00}ab ab a{01}b x{1,02}. x{1234567890}.",
      "{ab {{ab a{1b a{11x x{,3}a 1} {1} a{00}b aAb aab Ab abab",
      "Z]ab [ab :]ab ab b]ab !]x ]a $a a",
      // NULs next to digits, codes as letters, bytes above ASCII.
      std::string(
          "xA1 a1 \0001 \0008 x\0001 \0011 xab AB 10 \xC3\xA9z z\xA9zz ", 39),
  };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE("pattern " + pattern);
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err);
    const auto forms = FormsForTextStart(pattern);
    if (!forms) continue;
    auto [word, wordErr] = Regexp::Compile(forms->word);
    auto [other, otherErr] = Regexp::Compile(forms->other);
    ASSERT_FALSE(wordErr) << forms->word;
    ASSERT_FALSE(otherErr) << forms->other;
    for (const auto& text : texts) {
      for (size_t from = 0; from < text.size(); ++from) {
        const bool kind = IsRegexpWordByte(text[from]);
        const Regexp& form = kind ? *word : *other;
        const auto found =
            form.FindLeftmost(std::string_view(text).substr(from));
        const size_t last = found.start < 0
                                ? text.size() - 1
                                : from + static_cast<size_t>(found.start);
        for (size_t at = from; at <= last && at < text.size(); ++at) {
          if (IsRegexpWordByte(text[at]) != kind) continue;
          const int64_t want =
              freshMatch(*re, std::string_view(text).substr(at));
          const int64_t got = at == last && found.start >= 0 ? found.length : 0;
          EXPECT_EQ(got, want) << "text \"" << text << "\" search from " << from
                               << ", start " << at;
        }
      }
    }
  }
}

// Which patterns have forms, and what they are: an assertion at the start
// is decided by the first byte, one after a byte read stays, and one that
// may be reached both ways leaves the pattern matched at each start.
TEST(StartForms, FormsOfEachKindOfPattern) {
  const std::string never = "[^\\x00-\\x{10FFFF}]";
  struct Row {
    std::string pattern;
    bool readable;
    std::string word;
    std::string other;
  };
  const std::vector<Row> rows = {
      {".*zz", true, ".*zz", ".*zz"},
      {"^.*zz", true, ".*zz", ".*zz"},
      {"\\A(?i)a", true, "(?i)a", "(?i)a"},
      {"\\b.*zz", true, ".*zz", never + ".*zz"},
      {"\\B.*zz", true, never + ".*zz", ".*zz"},
      {"\\bselect\\b", true, "select\\b", never + "select\\b"},
      {"(?:^|x).*zz", true, "(?:|x).*zz", "(?:|x).*zz"},
      {"a|^b|\\bc", true, "a|b|c", "a|b|" + never + "c"},
      {"\\Qa^\\b\\E.*zz", true, "\\Qa^\\b\\E.*zz", "\\Qa^\\b\\E.*zz"},
      {"\\Q\\E^a", true, "\\Q\\Ea", "\\Q\\Ea"},
      {"(?:ab)+\\b", true, "(?:ab)+\\b", "(?:ab)+\\b"},
      {"[a^]\\b", true, "[a^]\\b", "[a^]\\b"},
      // Reached both before and after a byte: each path spelled out, in
      // the order leftmost-first matching prefers them.
      {"x?\\bab", true, "x\\bab|ab", "x\\bab|" + never + "ab"},
      {"x??\\bab", true, "ab|x\\bab", never + "ab|x\\bab"},
      {"(?U)x?\\bab", true, "ab|x\\bab", never + "ab|x\\bab"},
      {"a*^b", true, "aa*^b|b", "aa*^b|b"},
      {"(?:\\ba)+", true, "a(?:\\ba)*", never + "a(?:\\ba)*"},
      {"\\b*a", true, "a", "a"},
      {"\\b+a", true, "a", never + "a"},
      {"(?:x{0}\\b|\\B)a", true, "(?:|" + never + ")a", "(?:" + never + "|)a"},
      {"\\Qa\\E?\\b", true, "a\\b|", "a\\b|" + never},
      {"(?:a|)\\bb", true, "a\\bb|b", "a\\bb|" + never + "b"},
      {"(?:|a)\\bb", true, "b|a\\bb", never + "b|a\\bb"},
      {"(a)?\\b(b)", true, "a\\bb|b", "a\\bb|" + never + "b"},
      {"a{0,2}\\b", true, "aa?\\b|", "aa?\\b|" + never},
      {"(?m)\\n?^a", true, "(?m)\\n^a|(?m-is)a", "(?m)\\n^a|(?m-is)a"},
      // Quoted characters are spelled one by one.
      {"x?\\b\\Q\\a\\E", true, "x\\b\\x{5C}a|\\x{5C}a",
       "x\\b\\x{5C}a|" + never + "\\x{5C}a"},
      // A leaf moved out of its group keeps the flags it was read under.
      {"(?i:a)?\\bb", true, "(?i)a(?-i)\\bb|(?-ims)b",
       "(?i)a(?-i)\\bb|(?-ims)" + never + "b"},
      // A loop whose turn may be empty: RE2's match depends on what stands
      // before it, so no form is sure to keep it.
      {"(?:x?\\b|y)+z", false, "", ""},
      {"(?:|a)*\\bb", false, "", ""},
      {"\\b(?:a|){2,}", false, "", ""},
      {"\\B(?:|a)*", false, "", ""},
      // Octal codes are written out whole, so that a digit moved next to
      // one stays a digit.
      {"x?\\b\\101", true, "x\\b\\101|\\101", "x\\b\\101|" + never + "\\101"},
      {"x?\\b\\0\\Q\\E1", true, "x\\b\\0001|\\0001",
       "x\\b\\0001|" + never + "\\0001"},
      {"x?\\b\\12(?:3)", true, "x\\b\\0123|\\0123",
       "x\\b\\0123|" + never + "\\0123"},
      {"\\b[\\0-\\12]\\C", true, "[\\0-\\12]\\C", never + "[\\0-\\12]\\C"},
      // Too many paths to spell out, and syntax not read.
      {"(?:a?){0,1000}\\b", false, "", ""},
      {"(?:\\b|\\B|a?){12}c", false, "", ""},
      // Braces RE2 reads as literals, written escaped so that no rewrite
      // makes a count of them.
      {"x{00}\\bab", true, "x\\{00}\\bab", "x\\{00}\\bab"},
      {"x{1,02}\\bab", true, "x\\{1,02}\\bab", "x\\{1,02}\\bab"},
      {"x{1234567890}\\bab", true, "x\\{1234567890}\\bab",
       "x\\{1234567890}\\bab"},
      {"(?:{|a)?\\b1}", true, "(?:\\{|a)\\b1}|1}",
       "(?:\\{|a)\\b1}|" + never + "1}"},
      {"x{00}?\\b.*zz", true, "x\\{00}?\\b.*zz", "x\\{00}?\\b.*zz"},
      // A repetition after a flag group repeats the item before it; not
      // read where that item is a repetition itself.
      {"a(?i)*\\bA", true, "aa*(?i)\\bA|(?i-ms)A",
       "aa*(?i)\\bA|(?-ims)" + never + "(?i)A"},
      {"a*(?i)*\\bb", false, "", ""},

  };
  for (const auto& row : rows) {
    SCOPED_TRACE("pattern " + row.pattern);
    const auto forms = FormsForTextStart(row.pattern);
    ASSERT_EQ(forms.has_value(), row.readable);
    if (!forms) continue;
    EXPECT_EQ(forms->word, row.word);
    EXPECT_EQ(forms->other, row.other);
  }
}

}  // namespace
}  // namespace bc::digest
