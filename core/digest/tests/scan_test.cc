/*
 * Pins the byte-level scanners of the digest engine, which return how many leading bytes belong to
 * a token, 0 meaning no match. The tests are mostly tables of input and expected length, walked in
 * a loop whose SCOPED_TRACE names the failing row. Single bytes are covered exhaustively first,
 * then runs, look-ahead, the in-place rewrite of skipWordPlus, numbers and joined string literals.
 * The last test pins the byte access for positions outside the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/digest_internal.h"

namespace bc::digest::detail {
namespace {

using namespace std::string_literals;

// Every byte value of a class and no other, so a wrong table entry shows up
// with the byte that is wrong.
TEST(ByteClasses, EachScannerTakesExactlyItsClass) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // Built by count, so that byte 0 gives a one-byte text; a C string would be empty there.
    const std::string one(1, static_cast<char>(b));
    const bool want = b <= 0x20 || b == 0xA0;
    EXPECT_EQ(skipWhitespace(one), want ? 1 : 0);
    EXPECT_EQ(skipNonwhitespace(one), want ? 0 : 1);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                       (b >= 'a' && b <= 'z');
    EXPECT_EQ(skipAlphanumeric(one), alnum ? 1 : 0);
    // A lone '$' is not a word, though it may continue one: "x$1.y" below gives 3.
    EXPECT_EQ(skipWord(one), alnum || b == '_' ? 1 : 0);
    EXPECT_EQ(skipDigitLiteral(one), b >= '0' && b <= '9' ? 1 : 0);
    const bool hex = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') ||
                     (b >= 'a' && b <= 'f');
    EXPECT_EQ(skipHexLiteral(one), hex ? 1 : 0);
  }
}

TEST(Scanners, Counts) {
  using Fn = int64_t (*)(std::string_view);
  struct Case {
    const char* name;
    Fn fn;
    std::string input;
    int64_t want;
  };
  // Rows with an embedded NUL need the s suffix, as a plain literal would end at the NUL.
  // skipHexLiteralSuffix counts back from the end: in "tbl_ab?" it takes '?', 'b' and 'a' and
  // stops at '_', giving 3.
  const Case cases[] = {
      {"skipWhitespace", skipWhitespace, "\t\n x", 3},
      {"skipWhitespace", skipWhitespace, "\xA0\0 \xFF "s, 3},  // stops at 0xFF
      {"skipWhitespace", skipWhitespace, "", 0},
      {"skipNonwhitespace", skipNonwhitespace, "ab\xFF\xA0x", 3},
      {"skipNonwhitespace", skipNonwhitespace, "abc", 3},
      {"skipAlphanumeric", skipAlphanumeric, "aZ9_x", 3},
      {"skipWord", skipWord, "$x", 0},
      {"skipWord", skipWord, "x$1.y", 3},
      {"skipWord", skipWord, "a$b", 3},
      {"skipWord", skipWord, "_a_1$$", 6},
      {"skipDigitLiteral", skipDigitLiteral, "0123a", 4},
      {"skipHexLiteral", skipHexLiteral, "09afAFg", 6},
      {"skipHexLiteralSuffix", skipHexLiteralSuffix, "tbl_ab?", 3},
      {"skipHexLiteralSuffix", skipHexLiteralSuffix, "x", 0},
      {"skipHexLiteralSuffix", skipHexLiteralSuffix, "", 0},
      {"skipHexLiteralSuffix", skipHexLiteralSuffix, "?a1?", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    EXPECT_EQ(c.fn(c.input), c.want);
  }
}

TEST(HexLookahead, HexLettersThenDigit) {
  // True needs at least one hex letter, then a digit with nothing else between: "ax1" fails at
  // 'x', "1a" because it starts with the digit.
  const std::pair<std::string_view, bool> cases[] = {
      {"ab1", true}, {"F0", true}, {"a", false},   {"ax1", false},
      {"1a", false}, {"", false},  {"abc", false}, {"a_1", false},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(hexLookahead(input), want);
  }
}

TEST(SkipWordPlus, LowerCasesAndTracksDigitAndHexRun) {
  struct Case {
    std::string input;
    WordPlus want;
    std::string rewritten;
  };
  // Positions are offsets into the word, -1 for none. hexStart is where the hex run reaching the
  // word's end begins: 'g' leaves none in "ab_g", the joiner in "a=B" does not break the run from
  // 0, and in "x_1" the run starts at 2, not at the '_'.
  const Case cases[] = {
      {"Key:Val rest", {7, -1, -1}, "key_val rest"},
      {"ab12-x", {4, 2, 0}, "ab12-x"},
      {"v9abc", {5, 1, 1}, "v9abc"},
      {"a=B", {3, -1, 0}, "a_b"},
      {"x_1", {3, 2, 2}, "x_1"},
      {"ab_g", {4, -1, -1}, "ab_g"},
      {"-a", {0, -1, -1}, "-a"},
      {"", {0, -1, -1}, ""},
  };
  // Copied by value, since skipWordPlus writes into the text it is given and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.rewritten);
    const auto got = skipWordPlus(std::span<char>(c.input));
    EXPECT_EQ(got.length, c.want.length);
    EXPECT_EQ(got.firstDigit, c.want.firstDigit);
    EXPECT_EQ(got.hexStart, c.want.hexStart);
    EXPECT_EQ(c.input, c.rewritten);
  }
}

TEST(SkipNumberLiteral, Lengths) {
  struct Case {
    std::string_view input;
    std::string_view prev;
    int64_t want;
  };
  // A letter or '_' glued to the number rejects all of it ("1e5x" gives 0), while a dangling
  // exponent is kept ("12e" gives 3). The text before matters for a leading dot: ".5" counts after
  // a space but not after 't', and a sign lifts that condition, so "-.5" after 't' gives 3.
  const Case cases[] = {
      {"-1.5e+10,", "", 8}, {"0x1F)", "", 4}, {"0xZZ", "", 0},
      {"0b101", "", 5},     {"0x", "", 2},    {"0x)", "", 2},
      {"-0xff", "", 5},     {"0B1", "", 0},   {"0X1", "", 0},
      {"12e", "", 3},       {"1E-", "", 3},   {"1e5x", "", 0},
      {"1e+5 ", "", 4},     {"12abc", "", 0}, {"1_000", "", 0},
      {"1.5f", "", 0},      {"1.", "", 2},    {"1.)", "", 2},
      {"42", "", 2},        {"42$", "", 2},   {".5", "", 2},
      {".5", "a ", 2},      {".5", "t", 0},   {".5", "?", 0},
      {"-.5", "t", 3},      {"-.5", "", 3},   {"+", "", 0},
      {"-", "", 0},         {".", "", 0},     {"-.", "", 0},
      {"", "", 0},          {"x1", "", 0},    {"0", "", 1},
      {"0)", "", 1},        {"42,", "t", 2},  {"7 x", "", 1},
      {"12\xC3", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " after '" + std::string(c.prev) + "'");
    EXPECT_EQ(skipNumberLiteral(c.input, c.prev), c.want);
  }
}

TEST(SkipStringliteral, Lengths) {
  struct Case {
    std::string input;
    char quote;
    char joinQuote;
    bool doubled;
    int64_t want;
  };
  // An unclosed literal runs to the end of the text. White space after a closing quote counts only
  // if another literal follows: "'a' 'b'" is 3 + 1 + 3 = 7, but "'a' " stays 3. A joinQuote of 0
  // means that no second kind of quote may continue the literal.
  const Case cases[] = {
      {"'abc' rest", '\'', 0, false, 5},
      {"'ab", '\'', 0, false, 3},
      {"'a' 'b'", '\'', 0, false, 7},
      {"'a' ", '\'', 0, false, 3},
      {"'a\\'b'", '\'', 0, false, 6},    // the inner quote is escaped
      {"'a\\\\'b'", '\'', 0, false, 5},  // the backslashes escape each other
      {"'a' \"b\" x", '\'', '"', false, 7},
      {"'a' \"b\" x", '\'', 0, false, 3},
      {"'a\\''b'", '\'', 0, true, 7},  // the doubled pair is taken first
      {"'a\\''b'", '\'', 0, false, 5},
      {"'a''b'", '\'', 0, false, 6},  // joined, even without doubling
      {"''", '\'', 0, false, 2},
      {"'", '\'', 0, false, 1},
      {"[a]]b] x", ']', 0, false, 6},
      {"[a] [b]", ']', 0, false, 3},  // only the closing byte joins
      {"`a` `b`", '`', 0, false, 7},
      // After a swap the joining quote is the former quote again.
      {"\"a\" 'b' \"c\";", '"', '\'', false, 11},
      {"'a'\t\n'b", '\'', 0, false, 7},
      {std::string("'a\0'", 4), '\'', 0, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(skipStringliteral(c.input, c.quote, c.joinQuote, c.doubled),
              c.want);
  }
}

TEST(CheckedAccess, OutOfRangeThrowsFault) {
  const std::string_view s = "ab";
  EXPECT_EQ(byteAt(s, 1), 'b');
  EXPECT_THROW(byteAt(s, 2), bc::Fault);
  EXPECT_THROW(byteAt(s, -1), bc::Fault);
  EXPECT_EQ(peekByte(s, 2), -1);
  // The byte must come back as 255, not sign-extended to -1, which would look like the end of the
  // text.
  EXPECT_EQ(peekByte("\xFF", 0), 0xFF);
}

}  // namespace
}  // namespace bc::digest::detail
