// The carried matcher must give RE2's answer exactly, or refuse the
// pattern. Checked against RE2 itself over random patterns of the syntax it
// reads and random ASCII texts, and its transfers against reading the text
// whole, split anywhere.
#include "core/digest/carry_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

// Random patterns of the syntax the matcher reads, small enough to stay
// under its position limit.
class PatternMaker {
 public:
  explicit PatternMaker(uint32_t seed) : rng_(seed) {}

  std::string pattern() {
    leaves_ = 0;
    return alternation(0);
  }

 private:
  size_t pick(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }

  std::string alternation(int depth) {
    std::string out = concatenation(depth);
    while (pick(4) == 0) out += "|" + concatenation(depth);
    return out;
  }

  std::string concatenation(int depth) {
    std::string out;
    const size_t items = pick(4);
    for (size_t k = 0; k < items; ++k) {
      if (pick(8) == 0) {
        static const std::vector<std::string> kFlags = {
            "(?i)", "(?s)", "(?U)", "(?m)", "(?is)", "(?-i)", "(?i-s)"};
        out += kFlags[pick(kFlags.size())];
        continue;
      }
      out += item(depth);
      if (pick(3) == 0) out += repetition();
    }
    return out;
  }

  std::string item(int depth) {
    if (depth < 3 && leaves_ < 6 && pick(4) == 0) {
      static const std::vector<std::string> kOpen = {
          "(", "(?:", "(?P<n>", "(?i:", "(?s:", "(?-i:", "(?is:"};
      return kOpen[pick(kOpen.size())] + alternation(depth + 1) + ")";
    }
    ++leaves_;
    static const std::vector<std::string> kLeaves = {
        "a",           "b",           "c",
        "A",           "k",           "s",
        "0",           " ",           "_",
        "\\.",         "\\(",         "\\n",
        "\\t",         "\\v",         ".",
        "[abc]",       "[^a]",        "[a-c]",
        "[^a-z]",      "[[:alpha:]]", "[[:^digit:]]",
        "[\\d_]",      "\\d",         "\\w",
        "\\s",         "\\D",         "\\W",
        "\\S",         "\\x41",       "\\x{6b}",
        "[\\s]",       "[^\\n]",      "\\Qa.b\\E",
        "[]a]",        "[^]a]",       "-",
        ",",           "[K-k]",       "[[:upper:]]",
        "[[:space:]]", "[^[:word:]]", "\\f",
        "\\r",         "\\QS\\E",     "[\\x00-\\x1f]",
        "}",           "]",           "[.]"};
    return kLeaves[pick(kLeaves.size())];
  }

  std::string repetition() {
    static const std::vector<std::string> kTimes = {
        "*", "+", "?", "{2}", "{1,3}", "{0,}", "{2,}", "{0}", "{0,2}"};
    std::string out = kTimes[pick(kTimes.size())];
    if (pick(3) == 0) out += "?";
    return out;
  }

  std::mt19937 rng_;
  int leaves_ = 0;
};

std::string randomText(std::mt19937& rng) {
  static constexpr std::string_view kBytes =
      "abcABCkKsSxyz01 _\n\t\v\f\r.,-()]}";
  const size_t length = std::uniform_int_distribution<size_t>(0, 24)(rng);
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kBytes[std::uniform_int_distribution<size_t>(
        0, kBytes.size() - 1)(rng)]);
  }
  return out;
}

TEST(CarryMatcher, AgreesWithRe2OnRandomPatternsAndTexts) {
  PatternMaker maker(20261216);
  std::mt19937 rng(7);
  int failures = 0;
  for (int round = 0; round < 3000 && failures < 10; ++round) {
    const std::string pattern = maker.pattern();
    auto [re, err] = Regexp::Compile(pattern);
    if (err) continue;  // a form RE2 itself rejects ("(?i)*")
    const auto matcher = CarryMatcher::Build(pattern);
    ASSERT_NE(matcher, nullptr) << "refused: " << pattern;
    for (int t = 0; t < 20; ++t) {
      const std::string text = randomText(rng);
      const auto ours = matcher->Matches(text);
      ASSERT_TRUE(ours.has_value());
      if (*ours != re->Matches(text)) {
        ADD_FAILURE() << "pattern " << pattern << " text \"" << text
                      << "\": ours " << *ours;
        ++failures;
      }
    }
  }
}

// Fixed cases where RE2's reading of a byte is easy to get wrong: the
// newline against '.' and negated classes, \v against \s, case folding of
// classes and class escapes, flags that outlive an alternative.
TEST(CarryMatcher, AgreesWithRe2WhereSemanticsAreSubtle) {
  const std::vector<std::string> patterns = {"a[^b]c",
                                             "a.c",
                                             "(?s)a.c",
                                             "a\\sc",
                                             "a\\Sc",
                                             "(?i)[a-c]x",
                                             "(?i)[^a]x",
                                             "(?i)\\Wx",
                                             "(?i)\\wx",
                                             "(?i)[[:upper:]]x",
                                             "(?i)[^[:lower:]]x",
                                             "a(?i)b|C",
                                             "(?i:a)b|A",
                                             "(?i)k",
                                             "(?i)s",
                                             "[[:space:]]x",
                                             "[^[:space:]]x",
                                             "(?i)[k]x",
                                             "(?i)[^k]x",
                                             "(?s:.)x|.y",
                                             "\\x{4B}x",
                                             "(?i)\\x{4B}x",
                                             "(?i)\\Qk\\Ex",
                                             "a{0}",
                                             "(a|)",
                                             "x*",
                                             "(?:)",
                                             "",
                                             "\\Q\\Ex",
                                             "[!-[:alpha:]]",
                                             "[--[:^digit:]-]]",
                                             "(?U)a+?b",
                                             "(?m)a.b"};
  const std::vector<std::string> texts = {
      "]",   ":]", "a]",   "-]",  "[]", "a\nc", "abc", "axc", "a\vc", "a\fc",
      "a c", "Bx", "bx",   "Ax",  "kx", "Kx",   "sx",  "Sx",  "\nx",  "\vx",
      "ab",  "AB", "c",    "C",   "Ab", "aB",   "k",   "K",   "S",    "\ny",
      "xy",  "",   "a\nb", "aab", "x",  "_x",   "1x",  "-x",  "\tx"};
  for (const auto& pattern : patterns) {
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err) << pattern;
    const auto matcher = CarryMatcher::Build(pattern);
    ASSERT_NE(matcher, nullptr) << "refused: " << pattern;
    for (const auto& text : texts) {
      EXPECT_EQ(matcher->Matches(text), re->Matches(text))
          << "pattern " << pattern << " text \"" << text << "\"";
    }
  }
}

// Reading a text in pieces and joining their transfers answers as reading
// it whole, wherever it is cut, and the joined transfer is the whole one.
TEST(CarryMatcher, TransfersJoinAsTheTextTheyRead) {
  PatternMaker maker(99);
  std::mt19937 rng(3);
  int failures = 0;
  for (int round = 0; round < 1500 && failures < 10; ++round) {
    const std::string pattern = maker.pattern();
    const auto matcher = CarryMatcher::Build(pattern);
    if (matcher == nullptr) continue;
    const std::string text = randomText(rng) + randomText(rng);
    const auto whole = matcher->Matches(text);
    CarryMatcher::Transfer direct;
    matcher->Reset(direct);
    matcher->Extend(direct, text);
    // Three pieces: the first read as bytes, the others as transfers.
    size_t cut1 = std::uniform_int_distribution<size_t>(0, text.size())(rng);
    size_t cut2 = std::uniform_int_distribution<size_t>(0, text.size())(rng);
    if (cut1 > cut2) std::swap(cut1, cut2);
    const std::string_view all(text);
    CarryMatcher::Transfer joined;
    CarryMatcher::Transfer piece;
    matcher->Reset(joined);
    matcher->Extend(joined, all.substr(0, cut1));
    matcher->Reset(piece);
    matcher->Extend(piece, all.substr(cut1, cut2 - cut1));
    matcher->Append(joined, piece);
    matcher->Reset(piece);
    matcher->Extend(piece, all.substr(cut2));
    matcher->Append(joined, piece);
    bool same = joined.matching == direct.matching &&
                joined.fresh == direct.fresh &&
                joined.freshMatched == direct.freshMatched;
    for (size_t p = 0; p < matcher->positions(); ++p) {
      same = same && joined.to[p] == direct.to[p];
    }
    // A search that reads the first piece and applies the rest.
    CarryMatcher::Scan scan = matcher->Start();
    matcher->Feed(scan, all.substr(0, cut1));
    CarryMatcher::Transfer middle;
    matcher->Reset(middle);
    matcher->Extend(middle, all.substr(cut1, cut2 - cut1));
    matcher->Apply(scan, middle);
    matcher->Feed(scan, all.substr(cut2));
    const bool answer = scan.matched;
    const bool joinedAnswer = joined.freshMatched || matcher->Start().matched;
    if (!same || answer != *whole || joinedAnswer != *whole) {
      ADD_FAILURE() << "pattern " << pattern << " text \"" << text
                    << "\" cut at " << cut1 << ", " << cut2;
      ++failures;
    }
  }
}

// Text outside ASCII is left to RE2: the search says so instead of
// answering.
TEST(CarryMatcher, LeavesTextOutsideAsciiToRe2) {
  const auto matcher = CarryMatcher::Build("a.c");
  ASSERT_NE(matcher, nullptr);
  EXPECT_EQ(matcher->Matches("a\xc3\xa9"
                             "c"),
            std::nullopt);
  CarryMatcher::Transfer t;
  matcher->Reset(t);
  matcher->Extend(t, "x\xc3\xa9");
  EXPECT_FALSE(t.ascii);
  CarryMatcher::Scan scan = matcher->Start();
  matcher->Apply(scan, t);
  EXPECT_FALSE(scan.ascii);
}

TEST(CarryMatcher, RefusesWhatItDoesNotRead) {
  const std::vector<std::string> refused = {
      "^a", "a$", "\\Aa", "a\\z", "\\ba", "a\\B", "\\pL", "\\p{Greek}",
      "[\\pL]", "\\PL", "\xc3\xa9", "a\\C", "\\141", "[\\0]", "(?m)^a", "a{65}",
      "(?:ab){33}", "(a{8}){9}", "x{2}{3}", "[[:alpha:]\\p{L}]", "(a|^b)c",
      "a{,3}",
      // Not repetitions to RE2, which reads the '{' as a literal.
      "x{00}y", "x{1,02}y", "x{000000000000}y",
      // "[:" without a known name is a literal '[', ending the class at
      // another ']'.
      "[[:a]b:]]", "[[:foo:]]"};
  for (const auto& pattern : refused) {
    EXPECT_EQ(CarryMatcher::Build(pattern), nullptr) << pattern;
  }
  // Just under the limit: 64 positions.
  EXPECT_NE(CarryMatcher::Build("a{64}"), nullptr);
  EXPECT_NE(CarryMatcher::Build("(?:ab){31}c{2}"), nullptr);
}

}  // namespace
}  // namespace bc::digest
