// The carried matcher must give RE2's answer exactly, or refuse the
// pattern. Checked against RE2 itself over random patterns of the syntax it
// reads and random texts, valid UTF-8 or not, and its transfers against
// reading the text whole, split anywhere.
#include "core/digest/carry_matcher.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

// Random patterns of the syntax the matcher reads, small enough to stay
// under its position limit; with `assertions`, ^ $ \A \z \b \B anywhere
// (at the ends, in groups and alternatives, repeated), under (?m) or not.
class PatternMaker {
 public:
  // With `syntax`, also braces RE2 reads as literals ("{00}", "a{1") and
  // repetitions after flag groups.
  explicit PatternMaker(uint32_t seed, bool assertions = false,
                        bool syntax = false)
      : rng_(seed), assertions_(assertions), syntax_(syntax) {}

  std::string pattern() {
    leaves_ = 0;
    if (!assertions_) return alternation(0);
    std::string out = pick(4) == 0 ? "(?m)" : "";
    if (pick(4) == 0) out += assertion();
    out += alternation(0);
    if (pick(4) == 0) out += assertion();
    return out;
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
        // RE2 repeats the item before the flag group, if there is one.
        if (syntax_ && pick(4) == 0) out += repetition();
        continue;
      }
      if (assertions_ && pick(4) == 0) {
        out += assertion();
        if (pick(6) == 0) out += repetition();
        continue;
      }
      out += item(depth);
      if (pick(3) == 0) out += repetition();
    }
    return out;
  }

  std::string assertion() {
    static const std::vector<std::string> kAssertions = {
        "^", "$", "\\A", "\\z", "\\b", "\\B", "(?m:^)", "(?m:$)"};
    return kAssertions[pick(kAssertions.size())];
  }

  std::string item(int depth) {
    if (depth < 3 && leaves_ < 6 && pick(4) == 0) {
      static const std::vector<std::string> kOpen = {
          "(", "(?:", "(?P<n>", "(?i:", "(?s:", "(?-i:", "(?is:"};
      return kOpen[pick(kOpen.size())] + alternation(depth + 1) + ")";
    }
    ++leaves_;
    if (syntax_ && pick(6) == 0) {
      static const std::vector<std::string> kBraces = {
          "{", "{00}", "x{1,02}", "{,3}", "{x}", "a{1", "{1,", "{0000000000}"};
      return kBraces[pick(kBraces.size())];
    }
    static const std::vector<std::string> kLeaves = {"a",
                                                     "b",
                                                     "c",
                                                     "A",
                                                     "k",
                                                     "s",
                                                     "0",
                                                     " ",
                                                     "_",
                                                     "\\.",
                                                     "\\(",
                                                     "\\n",
                                                     "\\t",
                                                     "\\v",
                                                     ".",
                                                     "[abc]",
                                                     "[^a]",
                                                     "[a-c]",
                                                     "[^a-z]",
                                                     "[[:alpha:]]",
                                                     "[[:^digit:]]",
                                                     "[\\d_]",
                                                     "\\d",
                                                     "\\w",
                                                     "\\s",
                                                     "\\D",
                                                     "\\W",
                                                     "\\S",
                                                     "\\x41",
                                                     "\\x{6b}",
                                                     "[\\s]",
                                                     "[^\\n]",
                                                     "\\Qa.b\\E",
                                                     "[]a]",
                                                     "[^]a]",
                                                     "-",
                                                     ",",
                                                     "[K-k]",
                                                     "[[:upper:]]",
                                                     "[[:space:]]",
                                                     "[^[:word:]]",
                                                     "\\f",
                                                     "\\r",
                                                     "\\QS\\E",
                                                     "[\\x00-\\x1f]",
                                                     "}",
                                                     "]",
                                                     "[.]",
                                                     "[a-z]",
                                                     "[^k]",
                                                     "[^s-z]",
                                                     "[[:^alpha:]]",
                                                     "[^[:lower:]]",
                                                     "[[:^space:]]",
                                                     "[^\\x00-\\x7f]",
                                                     "[[:^ascii:]]",
                                                     "[^\\W]",
                                                     "\\pL",
                                                     "\\PL",
                                                     "\\p{Greek}",
                                                     "\\p{^Lu}",
                                                     "[\\pN_]",
                                                     "\xc3\xa9",
                                                     "\xc3\x89",
                                                     "\xe2\x84\xaa",
                                                     "\xc5\xbf",
                                                     "\xce\xa3",
                                                     "[\xc3\xa0-\xc3\xbf]",
                                                     "[^\xc3\xa9]",
                                                     "\\Q\xc3\xa9s\\E",
                                                     "\\x{e9}",
                                                     "\\101",
                                                     "\\0",
                                                     "\\012",
                                                     "\\141",
                                                     "\\351",
                                                     "\\777",
                                                     "[\\101-\\132]",
                                                     "[\\0-\\40]",
                                                     "[^\\141\\12]",
                                                     "[\\141-\\351]",
                                                     "\\C",
                                                     "\\C",
                                                     "\\C"};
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
  bool assertions_ = false;
  bool syntax_ = false;
  int leaves_ = 0;
};

std::string asciiText(std::mt19937& rng) {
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

// Pieces above ASCII that RE2 may read in ways easy to get wrong: valid
// characters of two to four bytes (the long s and the Kelvin sign fold onto
// 's' and 'k'), overlong forms, a surrogate, a code past U+10FFFF, lone
// and truncated sequences, bytes no UTF-8 holds.
const std::vector<std::string>& highPieces() {
  static const std::vector<std::string> kPieces = {"\xc3\xa9",
                                                   "\xc5\xbf",
                                                   "\xe2\x84\xaa",
                                                   "\xc3\x89",
                                                   "\xce\xa3",
                                                   "\xe4\xb8\xad",
                                                   "\xf0\x9f\x98\x80",
                                                   "\xf4\x8f\xbf\xbf",
                                                   "\xc2\x80",
                                                   "\xc0\x80",
                                                   "\xc1\xbf",
                                                   "\xe0\x80\x80",
                                                   "\xed\xa0\x80",
                                                   "\xf0\x80\x80\x80",
                                                   "\xf4\x90\x80\x80",
                                                   "\xf7\xbf\xbf\xbf",
                                                   "\x80",
                                                   "\xbf",
                                                   "\xa9",
                                                   "\xc3",
                                                   "\xe2\x84",
                                                   "\xf0\x9f\x98",
                                                   "\xff",
                                                   "\xf8\x88\x80\x80\x80",
                                                   "\xfe"};
  return kPieces;
}

// ASCII bytes (the newline among them) mixed with pieces above ASCII,
// often several in a row.
std::string randomText(std::mt19937& rng) {
  const auto& pieces = highPieces();
  const size_t length = std::uniform_int_distribution<size_t>(0, 12)(rng);
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
      out += asciiText(rng).substr(0, 3);
    } else {
      out += pieces[std::uniform_int_distribution<size_t>(
          0, pieces.size() - 1)(rng)];
    }
  }
  return out;
}

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
  }
  return out;
}

TEST(CarryMatcher, AgreesWithRe2OnRandomPatternsAndTexts) {
  for (const auto& [assertions, syntax] :
       {std::pair{false, false}, {true, false}, {true, true}}) {
    PatternMaker maker(20261216, assertions, syntax);
    std::mt19937 rng(7);
    int failures = 0;
    for (int round = 0; round < (assertions ? 6000 : 3000) && failures < 10;
         ++round) {
      const std::string pattern = maker.pattern();
      auto [re, err] = Regexp::Compile(pattern);
      if (err) continue;  // a form RE2 itself rejects ("(?i)*")
      ASSERT_TRUE(ReadPositionAutomaton(pattern).has_value())
          << "refused: " << pattern;
      const auto matcher = CarryMatcher::Build(pattern);
      // Past the cap on tables of follow links: left to RE2.
      if (matcher == nullptr && assertions) continue;
      ASSERT_NE(matcher, nullptr) << "refused: " << pattern;
      for (int t = 0; t < 40; ++t) {
        const std::string text = t % 2 == 0 ? asciiText(rng) : randomText(rng);
        const bool ours = matcher->Matches(text);
        if (ours != re->Matches(text)) {
          ADD_FAILURE() << "pattern " << pattern << " text \"" << shown(text)
                        << "\": ours " << ours;
          ++failures;
        }
      }
    }
  }
}

// Fixed cases where RE2's reading of a byte is easy to get wrong: the
// newline against '.' and negated classes, \v against \s, case folding of
// classes and class escapes, flags that outlive an alternative.
TEST(CarryMatcher, AgreesWithRe2WhereSemanticsAreSubtle) {
  const std::vector<std::string> patterns = {
      "a[^b]c", "a.c", "(?s)a.c", "a\\sc", "a\\Sc", "(?i)[a-c]x", "(?i)[^a]x",
      "(?i)\\Wx", "(?i)\\wx", "(?i)[[:upper:]]x", "(?i)[^[:lower:]]x",
      "a(?i)b|C", "(?i:a)b|A", "(?i)k", "(?i)s", "[[:space:]]x",
      "[^[:space:]]x", "(?i)[k]x", "(?i)[^k]x", "(?s:.)x|.y", "\\x{4B}x",
      "(?i)\\x{4B}x", "(?i)\\Qk\\Ex", "a{0}", "(a|)", "x*", "(?:)", "",
      "\\Q\\Ex", "[!-[:alpha:]]", "[--[:^digit:]-]]", "(?U)a+?b", "(?m)a.b",
      "a..c", "a...c", "a.{4}c", "(?i)s.x", "(?i)[^k]x", "(?i)[a-z]x",
      "(?i)[[:^alpha:]]x", "[^[:ascii:]]+x", "a\\W\\Sc", "a\\D+c",
      // Octal codes: three digits at most, letters folded.
      "\\141\\143", "\\1411", "(?i)\\101\\130", "(?i)[\\101-\\103]x",
      "\\0x|\\08", "a\\351c", "(?i)\\311x", "\\12",
      // "\C" reads one byte, which may be part of a character.
      "a\\Cc", "a\\C\\Cc", "a\\C\\C\\C\\Cc", "\\C.", ".\\C", "a\\C+c",
      "a\\C*?c", "\\Cx", "(?s)a\\C{2}", "a\\C.c", "a.\\Cc", "a\\C\\xa9?c",
      "[^\\x00-\\x7f]\\C"};
  const std::vector<std::string> texts = {
      "]", ":]", "a]", "-]", "[]", "a\nc", "abc", "axc", "a\vc", "a\fc", "a c",
      "Bx", "bx", "Ax", "kx", "Kx", "sx", "Sx", "\nx", "\vx", "ab", "AB", "c",
      "C", "Ab", "aB", "k", "K", "S", "\ny", "xy", "", "a\nb", "aab", "x", "_x",
      "1x", "-x", "\tx",
      // Above ASCII: one character against '.' and classes, or two, or an
      // invalid form, which no item reads.
      "a\xc3\xa9"
      "c",
      "a\xe2\x84\xaa"
      "c",
      "a\xf0\x9f\x98\x80"
      "c",
      "a\xc3\xa9\xc3\xa9"
      "c",
      "a\xc0\x80"
      "c",
      "a\xe0\x80\x80"
      "c",
      "a\xed\xa0\x80"
      "c",
      "a\xf4\x90\x80\x80"
      "c",
      "a\xa9"
      "c",
      "a\xc3"
      "c",
      "a\xff"
      "c",
      "\xc5\xbfx", "\xe2\x84\xaax", "\xc5\xbf\xe2\x84\xaax", "\xc3\x89x",
      "s\xc3\xa9x", "ac", "a1c", "a\nc", "\xc3\xa9x", "\xa9x", "\xffx", "\xc3x",
      "a\xa9\xa9"
      "c",
      "a\xf0\x9f\x98"
      "c",
      "A\xc3\x89"
      "c",
      "a\xc3\xa9\xa9"
      "c",
      "\n", "1"};
  for (const auto& pattern : patterns) {
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err) << pattern;
    const auto matcher = CarryMatcher::Build(pattern);
    ASSERT_NE(matcher, nullptr) << "refused: " << pattern;
    for (const auto& text : texts) {
      EXPECT_EQ(matcher->Matches(text), re->Matches(text))
          << "pattern " << pattern << " text \"" << shown(text) << "\"";
    }
  }
}

// Reading a text in pieces and joining their transfers answers as reading
// it whole, wherever it is cut, and the joined transfer is the whole one;
// only a cut between two bytes above ASCII (which may split a character)
// makes the search give the answer back to RE2.
// Reads `text` in three pieces cut at random, as bytes and as transfers,
// and joins them: false if the joined transfer or a search over the pieces
// answers otherwise than reading the text whole.
bool joinsAsWhole(const CarryMatcher& matcher, bool ascii, std::mt19937& rng,
                  std::string& shownCase) {
  const auto high = [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  };
  const std::string text = ascii ? asciiText(rng) + asciiText(rng)
                                 : randomText(rng) + randomText(rng);
  const bool whole = matcher.Matches(text);
  CarryMatcher::Transfer direct;
  matcher.Reset(direct);
  matcher.Extend(direct, text);
  // Three pieces: the first read as bytes (by two Extends), the others
  // as transfers.
  std::array<size_t, 3> cuts{};
  for (auto& cut : cuts) {
    cut = std::uniform_int_distribution<size_t>(0, text.size())(rng);
  }
  std::sort(cuts.begin(), cuts.end());
  const auto [cut0, cut1, cut2] = cuts;
  const std::string_view all(text);
  bool splits = false;  // a cut between two bytes above ASCII
  for (const size_t cut : cuts) {
    splits = splits || (cut > 0 && cut < text.size() && high(text[cut - 1]) &&
                        high(text[cut]));
  }
  CarryMatcher::Transfer joined;
  CarryMatcher::Transfer piece;
  matcher.Reset(joined);
  matcher.Extend(joined, all.substr(0, cut0));
  matcher.Extend(joined, all.substr(cut0, cut1 - cut0));
  matcher.Reset(piece);
  matcher.Extend(piece, all.substr(cut1, cut2 - cut1));
  matcher.Append(joined, piece);
  matcher.Reset(piece);
  matcher.Extend(piece, all.substr(cut2));
  matcher.Append(joined, piece);
  bool same = direct.exact && joined.exact == !splits;
  if (joined.exact) {
    for (size_t kind = 0; kind < matcher.kinds(); ++kind) {
      same = same && joined.matching[kind] == direct.matching[kind] &&
             joined.fresh[kind] == direct.fresh[kind] &&
             joined.freshMatched[kind] == direct.freshMatched[kind];
    }
    same = same && joined.live == direct.live && joined.to == direct.to;
  }
  // A search that reads the first pieces and applies the rest.
  CarryMatcher::Scan scan = matcher.Start();
  matcher.Feed(scan, all.substr(0, cut0));
  matcher.Feed(scan, all.substr(cut0, cut1 - cut0));
  CarryMatcher::Transfer middle;
  matcher.Reset(middle);
  matcher.Extend(middle, all.substr(cut1, cut2 - cut1));
  matcher.Apply(scan, middle);
  matcher.Feed(scan, all.substr(cut2));
  // A search may have found its match before the cut that splits.
  const bool answered = scan.exact || scan.matched;
  const bool answerSame =
      answered ? scan.matched == whole && (scan.exact || whole) : splits;
  CarryMatcher::Scan fromStart = matcher.Start();
  matcher.Apply(fromStart, joined);
  const bool joinedAnswer = fromStart.matched;
  if (!same || !answerSame || (joined.exact && joinedAnswer != whole)) {
    shownCase = "text \"" + shown(text) + "\" cut at " + std::to_string(cut0) +
                ", " + std::to_string(cut1) + ", " + std::to_string(cut2);
    return false;
  }
  return true;
}

// A '{' that opens no count is a literal to RE2, and a repetition after a
// flag group or an empty quote repeats the item before them.
TEST(CarryMatcher, AgreesWithRe2OnLiteralBracesAndRepeatsAfterFlags) {
  const std::vector<std::string> patterns = {"x{00}y",
                                             "x{1,02}y",
                                             "x{000000000000}y",
                                             "x{,3}",
                                             "{",
                                             "a{",
                                             "a{1",
                                             "a{1,",
                                             "a{x}",
                                             "x{00}?y",
                                             "x{0}{00}",
                                             "x*{00}",
                                             "x{2}?{",
                                             "{a}+",
                                             "[yz]z{00}?.*select",
                                             "x{1234567890}",
                                             "a{1}}",
                                             "a{ 1}",
                                             "(?:{|a)1}",
                                             "x{01}",
                                             "a(?i)*b",
                                             "a(?i)+B",
                                             "a(?i){2}b",
                                             "a(?s)(?i)?b",
                                             "a\\Q\\E*b",
                                             "\\Qab\\E(?i)*c",
                                             "(?:ab)(?i){2}",
                                             "a*(?i)*b",
                                             "a{2}(?i){2}b",
                                             "a(?U)+?b",
                                             "^(?i)*a"};
  const std::vector<std::string> texts = {"",
                                          "x{00}y",
                                          "xy",
                                          "x{y",
                                          "x{1,02}y",
                                          "x{000000000000}y",
                                          "x{,3}",
                                          "{",
                                          "a{",
                                          "a{1",
                                          "a{1,",
                                          "a{x}",
                                          "x",
                                          "xx{00}",
                                          "{a}{a}",
                                          "zz select",
                                          "z{00}select",
                                          "yz{00} select",
                                          "x{1234567890}",
                                          "a{1}}",
                                          "a{ 1}",
                                          "1}",
                                          "{1}",
                                          "x{01}",
                                          "b",
                                          "aab",
                                          "Ab",
                                          "aB",
                                          "aaB",
                                          "abab",
                                          "ab",
                                          "aAb",
                                          "c",
                                          "abbc",
                                          "ababb",
                                          "a\nb",
                                          "AAa"};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE("pattern " + pattern);
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err);
    const auto matcher = CarryMatcher::Build(pattern);
    ASSERT_NE(matcher, nullptr);
    for (const auto& text : texts) {
      EXPECT_EQ(matcher->Matches(text), re->Matches(text)) << "text " << text;
    }
  }
}

TEST(CarryMatcher, TransfersJoinAsTheTextTheyRead) {
  for (const bool assertions : {false, true}) {
    PatternMaker maker(99, assertions);
    std::mt19937 rng(3);
    int failures = 0;
    for (int round = 0; round < (assertions ? 8000 : 4000) && failures < 10;
         ++round) {
      const std::string pattern = maker.pattern();
      const auto matcher = CarryMatcher::Build(pattern);
      if (matcher == nullptr) continue;
      std::string shownCase;
      if (!joinsAsWhole(*matcher, round % 4 == 0, rng, shownCase)) {
        ADD_FAILURE() << "pattern " << pattern << " " << shownCase;
        ++failures;
      }
    }
  }
}

// A pattern of exactly `positions` positions (nullopt if the random parts
// overshoot): chains of small random patterns, each link after the first
// optional, as alternatives, behind a run of 'q' (which no text holds)
// that pushes them up to the last positions. Links then cross from word to
// word of a position set, right under the width's edge. A few parts come
// from `asserting`: many assertions in one pattern would make it past the
// cap on tables of follow links.
std::optional<std::string> widePattern(PatternMaker& plain,
                                       PatternMaker& asserting,
                                       std::mt19937& rng, size_t positions) {
  const auto part = [&] {
    return std::uniform_int_distribution<int>(0, 5)(rng) == 0
               ? asserting.pattern()
               : plain.pattern();
  };
  std::string chains;
  size_t have = 0;
  while (true) {
    std::string chain = "(?:" + part() + ")";
    const int links = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int k = 0; k < links; ++k) chain += "(?:" + part() + ")?";
    const auto a = ReadPositionAutomaton(chain);
    if (!a) return std::nullopt;
    if (have + a->positions >= positions) break;
    chains = chains.empty() ? chain : chains + "|" + chain;
    have += a->positions;
  }
  return "q{" + std::to_string(positions - have) + "}|" + chains;
}

// Patterns wider than one word of positions, up to the cap, and right at
// the edges of a word: each answers as RE2, and its transfers join as the
// text they read.
TEST(CarryMatcher, WidePatternsAgreeWithRe2AndJoin) {
  for (const bool assertions : {false, true}) {
    for (const size_t positions :
         {63, 64, 65, 70, 120, 127, 128, 129, 191, 192, 193, 250, 256}) {
      PatternMaker plain(static_cast<uint32_t>(positions));
      PatternMaker asserting(static_cast<uint32_t>(positions), assertions);
      std::mt19937 rng(static_cast<uint32_t>(positions) + 11);
      int failures = 0;
      int built = 0;
      for (int round = 0; round < 25 && failures < 5; ++round) {
        const auto pattern = widePattern(plain, asserting, rng, positions);
        if (!pattern) continue;
        auto [re, err] = Regexp::Compile(*pattern);
        if (err) continue;
        ASSERT_EQ(ReadPositionAutomaton(*pattern)->positions, positions);
        const auto matcher = CarryMatcher::Build(*pattern);
        // Past the cap on tables of follow links: left to RE2.
        if (matcher == nullptr && assertions) continue;
        ASSERT_NE(matcher, nullptr) << "refused: " << *pattern;
        ++built;
        for (int t = 0; t < 40; ++t) {
          const std::string text =
              t % 2 == 0 ? asciiText(rng) + asciiText(rng) : randomText(rng);
          const bool ours = matcher->Matches(text);
          std::string shownCase;
          if (ours != re->Matches(text)) {
            ADD_FAILURE() << "pattern " << *pattern << " text \"" << shown(text)
                          << "\": ours " << ours;
            ++failures;
          } else if (!joinsAsWhole(*matcher, t % 4 == 0, rng, shownCase)) {
            ADD_FAILURE() << "pattern " << *pattern << " " << shownCase;
            ++failures;
          }
        }
      }
      EXPECT_GT(built, 2) << positions << " positions";
    }
  }
}

// Where a cut falls between two bytes above ASCII, a character may span
// it, and neither a search nor a transfer can say what it reads: the
// answer is RE2's. A cut next to an ASCII byte keeps the answer.
TEST(CarryMatcher, GivesBackOnlyCutsThatMaySplitACharacter) {
  struct Case {
    std::string pattern;
    std::string before;
    std::string after;
    bool exact;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"a.c", "a\xc3",
       "\xa9"
       "c",
       false, false},
      {"a.c", "a\xc3\xa9", "c", true, true},
      {"a.c", "a",
       "\xc3\xa9"
       "c",
       true, true},
      {"a.c", "a\xc3\xa9",
       "\xc3\xa9"
       "c",
       false, false},
      {"a.c", "x\xc3\xa9",
       "a\xc3\xa9"
       "c",
       true, true},
      {"a.c", "a\xc3\xa9", "\xc3\xa9", false, false},
      {"a.c", "",
       "a\xe2\x84\xaa"
       "c",
       true, true},
      // A match that starts before the cut and ends above ASCII after it.
      {"xa.", "x", "a\xc3\xa9", true, true},
      {"xa.", "xa", "\xc3\xa9", true, true},
      {"(?i)as", "xa", "\xc5\xbf", true, true},
      {"(?i)ak", "xa", "\xe2\x84\xaa", true, true},
      {"(?i)ak", "xa", "\xe2\x84", true, false},
      {"a\\W\\W", "a", "\xc3\xa9\xff", true, false},
      // "\C" reads one byte: a cut inside a character is still one RE2
      // answers, and one next to ASCII is not.
      {"a\\C\\Cc", "a\xc3",
       "\xa9"
       "c",
       false, false},
      {"a\\C\\Cc", "a",
       "\xc3\xa9"
       "c",
       true, true},
      {"a\\Cc", "a\xa9", "c", true, true},
      {"\\C\\xa9", "x", "\xc3\xc2\xa9", true, true},
      {"a\\C", "xa", "\xff", true, true},
  };
  for (const auto& c : cases) {
    const auto matcher = CarryMatcher::Build(c.pattern);
    ASSERT_NE(matcher, nullptr) << c.pattern;
    CarryMatcher::Transfer t;
    matcher->Reset(t);
    matcher->Extend(t, c.after);
    CarryMatcher::Scan scan = matcher->Start();
    matcher->Feed(scan, c.before);
    matcher->Apply(scan, t);
    EXPECT_EQ(scan.exact, c.exact) << shown(c.before) << "|" << shown(c.after);
    EXPECT_EQ(scan.matched, c.matches)
        << shown(c.before) << "|" << shown(c.after);
    CarryMatcher::Transfer joined;
    matcher->Reset(joined);
    matcher->Extend(joined, c.before);
    matcher->Append(joined, t);
    EXPECT_EQ(joined.exact, c.exact)
        << shown(c.before) << "|" << shown(c.after);
    if (c.exact) {
      CarryMatcher::Scan fromStart = matcher->Start();
      matcher->Apply(fromStart, joined);
      EXPECT_EQ(fromStart.matched, c.matches)
          << shown(c.before) << "|" << shown(c.after);
    }
    scan = matcher->Start();
    matcher->Feed(scan, c.before);
    matcher->Feed(scan, c.after);
    EXPECT_EQ(scan.exact, c.exact) << shown(c.before) << "|" << shown(c.after);
  }
}

// The matcher asks RE2 only about chunks shaped as UTF-8 characters (a
// lead byte C0-F7, then bytes 80-BF). Every other chunk of one to three
// bytes above ASCII, and every four-byte one drawn from bytes at the edges
// of UTF-8's ranges, is read by no kind of item the reader takes, under
// any flags; and no item reads a chunk that mixes ASCII in.
TEST(CarryMatcher, ItemsReadNoChunkThatIsNotShapedAsACharacter) {
  const std::vector<std::string> items = {".",
                                          "[^a]",
                                          "\\W",
                                          "\\S",
                                          "\\D",
                                          "k",
                                          "s",
                                          "[a-z]",
                                          "[^k]",
                                          "[[:^alpha:]]",
                                          "[^[:lower:]]",
                                          "[^\\n]",
                                          "\\x{4b}",
                                          "[^\\x00-\\x7f]",
                                          "[[:^ascii:]]",
                                          "[^[:space:]]",
                                          "[^[:word:]]",
                                          "\\w",
                                          "[[:^upper:]]",
                                          "[^\\x{80}]",
                                          "\\pL",
                                          "\\PL",
                                          "\\p{Greek}",
                                          "\xc3\xa9",
                                          "\xe2\x84\xaa",
                                          "[^\xc3\xa9]"};
  // One expression for all of them: it reads what one of them reads.
  std::string any;
  for (const auto& item : items) {
    for (const char* flags : {"(?-is:", "(?i-s:", "(?s-i:", "(?is:"}) {
      any += (any.empty() ? "" : "|") + (flags + item) + ")";
    }
  }
  const re2::RE2 re(any);
  ASSERT_TRUE(re.ok()) << any;
  const auto isShaped = [](const std::string& chunk) {
    const auto lead = static_cast<unsigned char>(chunk[0]);
    if (lead < 0xc0 || lead > 0xf7) return false;
    for (size_t i = 1; i < chunk.size(); ++i) {
      if ((static_cast<unsigned char>(chunk[i]) & 0xc0) != 0x80) return false;
    }
    return true;
  };
  int failures = 0;
  size_t shapedRead = 0;  // the check itself must see chunks read
  const auto check = [&](const std::string& chunk) {
    const bool read = re2::RE2::FullMatch(chunk, re);
    if (read && isShaped(chunk)) ++shapedRead;
    if (read && !isShaped(chunk)) {
      ADD_FAILURE() << "an item reads " << shown(chunk);
      ++failures;
    }
  };
  for (int a = 0x80; a < 0x100 && failures < 10; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 0x100; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      check({static_cast<char>(b), static_cast<char>(a)});
      for (int c = 0x80; c < 0x100 && b >= 0x80 && failures < 10; ++c) {
        check(
            {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  EXPECT_GT(shapedRead, 0u);
  const std::vector<int> edges = {
      0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
      0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xf7, 0xf8, 0xff};
  for (const int a : edges) {
    for (const int b : edges) {
      for (const int c : edges) {
        for (const int d : edges) {
          if (failures >= 10) return;
          check({static_cast<char>(a), static_cast<char>(b),
                 static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
}

TEST(CarryMatcher, RefusesWhatItDoesNotRead) {
  const std::vector<std::string> refused = {
      "a{257}", "(?:ab){129}", "(a{16}){17}", "x{2}{3}", "\\p\xc3\xa9",
      "\\\xc3\xa9", "^a{257}", "(?:\\bab){129}",
      // Every pair of kinds with links of its own, at 256 positions: past
      // the cap on tables of follow links.
      "(?:a\\Ab|c\\zd|e(?m:^)f|g(?m:$)h)x{248}",
      // "[:" without a known name is a literal '[', ending the class at
      // another ']'.
      "[[:a]b:]]", "[[:foo:]]"};
  for (const auto& pattern : refused) {
    EXPECT_EQ(CarryMatcher::Build(pattern), nullptr) << pattern;
  }
  // Just under the limits: 256 positions; the tables of every pair of
  // kinds for 128.
  const std::vector<std::string> read = {
      "a{256}", "(?:ab){127}c{2}", "a{64}", "a{65}", "^a", "a$", "\\Aa", "a\\z",
      "\\ba", "a\\B", "(?m)^a", "(a|^b)c", "^*a", "\\b{2}a", "(?:\\bab){128}",
      "(?:a\\Ab|c\\zd|e(?m:^)f|g(?m:$)h)x{120}",
      // Characters above ASCII and Unicode classes: which characters they
      // read is asked of RE2 like any item's.
      "\\pL", "\\p{Greek}", "[\\pL]", "\\PL", "\\p{^L}", "\xc3\xa9",
      "[[:alpha:]\\p{L}]", "(?i)\xc3\xa9+", "\\Q\xc3\xa9.\\E",
      "[\xc3\xa0-\xc3\xbf]x", "\xe4\xb8\xad{2}",
      // Octal codes and "\C", which reads any one byte.
      "a\\C", "\\C", "\\141", "[\\0]", "\\1011", "[\\101-\\132]", "\\377",
      "\\C{64}",
      // Not repetitions to RE2, which reads the '{' as a literal.
      "a{,3}", "x{00}y", "x{1,02}y", "x{000000000000}y",
      // A repetition of the item before a flag group.
      "a(?i)*", "a*(?i)+"};
  for (const auto& pattern : read) {
    EXPECT_NE(CarryMatcher::Build(pattern), nullptr) << pattern;
  }
}

// What each assertion means to RE2, where it is easy to get wrong: $ is
// \z without (?m), (?m) lines end before '\n' and start after it, \b is
// ASCII only (a byte above ASCII is not a word byte, even one RE2 folds
// onto a letter), the ends of the text are not word bytes, and a place
// inside a character sits between two bytes that are not.
TEST(CarryMatcher, AgreesWithRe2OnAssertions) {
  const std::vector<std::string> patterns = {"^",
                                             "$",
                                             "^$",
                                             "\\A\\z",
                                             "(?m)^$",
                                             "(?m)^",
                                             "(?m)$",
                                             "^a",
                                             "a$",
                                             "\\Aa",
                                             "a\\z",
                                             "(?m)^a",
                                             "(?m)a$",
                                             "(?m:^)a|b$",
                                             "a(?m:$)\\n^b",
                                             "(?m)a$\\n^b",
                                             "(?m)a$\\n$",
                                             "\\b",
                                             "\\B",
                                             "\\ba",
                                             "a\\b",
                                             "\\Ba",
                                             "a\\B",
                                             "\\b\\B",
                                             "\\b.\\b",
                                             "\\B.\\B",
                                             ".\\b.",
                                             ".\\B.",
                                             "(?i)\\bk\\b",
                                             "(?i)s\\b",
                                             "\\b_\\b",
                                             "\\b0",
                                             "(?:\\ba|b\\B)+c",
                                             "(?:^|x)a",
                                             "a(?:$|x)",
                                             "(a\\b)*$",
                                             "(?s).\\B.",
                                             "\\b(?:a|\\B)\\b",
                                             "^*a",
                                             "(?:$)*a",
                                             "\\b{2}a",
                                             "[^a]\\b",
                                             "\\W\\B\\W",
                                             "x*\\bx*",
                                             "(?:\\b|\\n)*\\z",
                                             "\\b\\C",
                                             "\\C\\b",
                                             "\\B\\C\\B",
                                             "\\b\\C+\\b",
                                             "(?m)^\\C",
                                             "\\C$",
                                             "(?m)\\C$"};
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "b",
                                          "\n",
                                          "a\n",
                                          "\na",
                                          "a\nb",
                                          "ab",
                                          " a ",
                                          "_",
                                          "0a",
                                          "k",
                                          "\xe2\x84\xaa",
                                          "\xc5\xbf",
                                          "s\xc5\xbf",
                                          "a\xc3\xa9",
                                          "\xc3\xa9"
                                          "a",
                                          "\xc3\xa9",
                                          "\xc3\xa9\xc3\xa9",
                                          "\xff",
                                          "\xff\n",
                                          "\n\xff",
                                          "a\xff"
                                          "b",
                                          "x\nx",
                                          "aac",
                                          "abbc",
                                          "a b",
                                          "\n\n",
                                          "a\n\n"};
  for (const auto& pattern : patterns) {
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err) << pattern;
    const auto matcher = CarryMatcher::Build(pattern);
    ASSERT_NE(matcher, nullptr) << "refused: " << pattern;
    for (const auto& text : texts) {
      EXPECT_EQ(matcher->Matches(text), re->Matches(text))
          << "pattern " << pattern << " text \"" << shown(text) << "\"";
    }
  }
}

// Matchers of every width, with and without assertions, in turn on one
// thread, over the same two transfer objects: each level of a nested text
// reuses the object a wider or narrower matcher left, and the scratch space
// a wider one sized. The answer is RE2's on the whole text.
TEST(CarryMatcher, NestedLevelsAnswerAsRe2WhateverMatcherRanBefore) {
  const std::string w76 =
      "(?:[yz]z|archive_|history_|backup_)(?:\\d+)?.*"
      "(?:select|update|delete|insert|merge|upsert)\\s+(?:from|into|using)";
  const std::string w250 =
      "(?:[yz]z|[0-9a-f]{94}|(?:archive|history|backup|audit|staging|"
      "shadow|snapshot|replica)_\\w+|tmp_[0-9]{8})\\s*.*(?:select|update|"
      "delete|insert|merge|upsert|replace|returning|values)\\s+"
      "(?:from|into|using|join|where|table)";
  const std::vector<std::string> patterns = {
      "[yz]z.*select",     "\\bzz\\b.*select", w76, "\\b" + w76, w250,
      "\\b" + w250 + "\\b"};
  // The innermost text, then what each level writes around its child: a
  // match may start in a level's own text and end in a nested one's.
  const std::vector<std::string> cores = {"zz",
                                          "archive_12 x",
                                          "zz select  from",
                                          "tmp_12345678",
                                          "\xc3\xa9zz",
                                          "zz\xc3\xa9 select into",
                                          "1",
                                          "\xc3\xa9"};
  const std::vector<std::pair<std::string, std::string>> levels = {
      {"(select zz from t, ", "), (select 1 from t)"},
      {"select ", " into x"},
      {"\xc3\xa9 ", " \xc3\xa9"},
      {"(", ") select from"},
      {"a in (select * from t where ", ")"}};
  std::vector<std::shared_ptr<const CarryMatcher>> matchers;
  std::vector<std::shared_ptr<const Regexp>> res;
  for (const auto& pattern : patterns) {
    matchers.push_back(CarryMatcher::Build(pattern));
    ASSERT_NE(matchers.back(), nullptr) << "refused: " << pattern;
    auto [re, err] = Regexp::Compile(pattern);
    ASSERT_FALSE(err) << pattern;
    res.push_back(std::move(re));
  }
  std::array<CarryMatcher::Transfer, 2> pool;
  for (const auto& core : cores) {
    for (size_t depth = 1; depth <= levels.size(); ++depth) {
      for (size_t m = 0; m < matchers.size(); ++m) {
        const CarryMatcher& matcher = *matchers[m];
        CarryMatcher::Transfer* child = &pool[0];
        CarryMatcher::Transfer* level = &pool[1];
        matcher.Reset(*child);
        matcher.Extend(*child, core);
        std::string text = core;
        for (size_t k = 0; k < depth; ++k) {
          const auto& [before, after] = levels[(k + m) % levels.size()];
          matcher.Reset(*level);
          matcher.Extend(*level, before);
          matcher.Append(*level, *child);
          matcher.Extend(*level, after);
          text = before + text + after;
          std::swap(child, level);
        }
        CarryMatcher::Scan scan = matcher.Start();
        matcher.Apply(scan, *child);
        ASSERT_TRUE(scan.exact)
            << patterns[m] << " text \"" << shown(text) << "\"";
        EXPECT_EQ(scan.matched, res[m]->Matches(text))
            << "pattern " << patterns[m] << " text \"" << shown(text) << "\"";
        EXPECT_EQ(scan.matched, matcher.Matches(text))
            << "pattern " << patterns[m] << " text \"" << shown(text) << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace bc::digest
