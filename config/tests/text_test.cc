// The text forms shared by messages, listings and configuration files:
// %q quoting, number and duration texts, JSON strings and indentation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "config/duration.h"
#include "config/json_writer.h"
#include "config/numbers.h"
#include "config/quote.h"

namespace bc::config {
namespace {

using namespace std::string_literals;

TEST(Quote, EscapesWhatCannotBeSeen) {
  struct Case {
    // A std::string with the s suffix keeps the embedded NUL; a plain char pointer would end the
    // input there.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0\x01\x1f\x7f"s, R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Invalid UTF-8, byte by byte: a lone byte, a cut sequence, a
      // surrogate, an overlong form.
      {"\xff", R"("\xff")"},
      {"a\xC3", R"("a\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      // Valid but not printable: no-break space, zero-width space, private
      // use, a non-character and a tag character.
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xEE\x80\x80", R"("\ue000")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      // The replacement character itself is printable.
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // The trace shows the escaped form, because the input may hold control or invalid bytes that
    // would garble a failure message.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// The result has the fewest digits that still read back as the same double. The size of the
// number, not its digit count, picks the notation: 123456.7 has seven digits and stays plain,
// while 1000000 becomes 1e+06. At the small end 0.0001 is plain and 0.00001 is 1e-05. Exponents
// carry a sign and at least two digits.
TEST(ShortNumberText, FewestDigitsPlainOrExponent) {
  struct Case {
    double in;
    const char* want;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself rounds to the
  // even neighbour ending in 992 before the call. Negative zero keeps its sign, and positive
  // infinity gets an explicit plus.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {-3, "-3"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {65000, "65000"},
      {123456, "123456"},
      {123456.7, "123456.7"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-2.5e-7, "-2.5e-07"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ShortNumberText(c.in), c.want);
  }
}

// A leading 0 alone means octal, so 017 is 1*8 + 7 = 15 and 08 is a syntax error. An underscore
// may stand between digits or right after a base prefix, but not first, last or doubled.
TEST(ParseInt, PrefixesUnderscoresAndBounds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* in;
    // The value counts on failure too: a Range error gives the nearest bound, a Syntax error gives
    // 0.
    int64_t want;
    NumStatus status;
  };
  // The negative bound has a magnitude one larger than kMax, so the sign must be known before the
  // limit is applied. 0x8000000000000000 is 2^63 and therefore out of range; it does not wrap
  // round to kMin.
  const Case cases[] = {
      {"0", 0, NumStatus::Ok},
      {"-0", 0, NumStatus::Ok},
      {"+42", 42, NumStatus::Ok},
      {"-42", -42, NumStatus::Ok},
      {"0x1F", 31, NumStatus::Ok},
      {"0X1f", 31, NumStatus::Ok},
      {"0o17", 15, NumStatus::Ok},
      {"017", 15, NumStatus::Ok},
      {"0b101", 5, NumStatus::Ok},
      {"1_000", 1000, NumStatus::Ok},
      {"0x_1F", 31, NumStatus::Ok},
      {"9223372036854775807", kMax, NumStatus::Ok},
      {"-9223372036854775808", kMin, NumStatus::Ok},
      {"9223372036854775808", kMax, NumStatus::Range},
      {"-9223372036854775809", kMin, NumStatus::Range},
      {"99999999999999999999999", kMax, NumStatus::Range},
      {"0x8000000000000000", kMax, NumStatus::Range},
      {"", 0, NumStatus::Syntax},
      {"-", 0, NumStatus::Syntax},
      {"0x", 0, NumStatus::Syntax},
      {"08", 0, NumStatus::Syntax},
      {"1__0", 0, NumStatus::Syntax},
      {"_1", 0, NumStatus::Syntax},
      {"1_", 0, NumStatus::Syntax},
      {"1e3", 0, NumStatus::Syntax},
      {" 1", 0, NumStatus::Syntax},
      {"--1", 0, NumStatus::Syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = ParseInt(c.in);
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.status, c.status);
  }
}

// Unlike ParseInt, a plus sign is refused as well as a minus.
TEST(ParseUint, NoSignAndBitWidths) {
  struct Case {
    const char* in;
    // The width sets the upper bound to 2^bits - 1: with 8 bits, 255 fits, while 256 reports Range
    // and is clamped to 255.
    int bits;
    uint64_t want;
    NumStatus status;
  };
  const Case cases[] = {
      {"18446744073709551615", 64, 18446744073709551615u, NumStatus::Ok},
      {"18446744073709551616", 64, 18446744073709551615u, NumStatus::Range},
      {"0xffffffffffffffff", 64, 18446744073709551615u, NumStatus::Ok},
      {"-1", 64, 0, NumStatus::Syntax},
      {"+1", 64, 0, NumStatus::Syntax},
      {"255", 8, 255, NumStatus::Ok},
      {"256", 8, 255, NumStatus::Range},
      {"0b11111111", 8, 255, NumStatus::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = ParseUint(c.in, c.bits);
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.status, c.status);
  }
}

// Overflow and underflow differ: 1e400 reports Range with an infinity of the matching sign, but
// 1e-400 quietly becomes 0 with Ok. The words for infinity ignore case and may carry a sign,
// whereas +nan is refused.
TEST(ParseFloat, NotationsSpecialsAndRange) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
    NumStatus status;
  };
  // In hex notation the exponent is a power of two: 0x1.8p1 is 1.5 * 2 = 3, and 0X1P-2 is 1/4.
  const Case cases[] = {
      {"1.5", 1.5, NumStatus::Ok},         {"-2.5e3", -2500, NumStatus::Ok},
      {"+.5", 0.5, NumStatus::Ok},         {"5.", 5, NumStatus::Ok},
      {"1E-2", 0.01, NumStatus::Ok},       {"1_000.5", 1000.5, NumStatus::Ok},
      {"0x1.8p1", 3, NumStatus::Ok},       {"0X1P-2", 0.25, NumStatus::Ok},
      {"inf", kInf, NumStatus::Ok},        {"+Infinity", kInf, NumStatus::Ok},
      {"-INF", -kInf, NumStatus::Ok},      {"1e400", kInf, NumStatus::Range},
      {"-1e400", -kInf, NumStatus::Range}, {"1e-400", 0, NumStatus::Ok},
      {"0x10", 0, NumStatus::Syntax},  // a hex mantissa needs its exponent
      {"infin", 0, NumStatus::Syntax},     {"+nan", 0, NumStatus::Syntax},
      {"", 0, NumStatus::Syntax},          {".", 0, NumStatus::Syntax},
      {"e5", 0, NumStatus::Syntax},        {"1e", 0, NumStatus::Syntax},
      {"1.2.3", 0, NumStatus::Syntax},     {"1__0", 0, NumStatus::Syntax},
      {"1 ", 0, NumStatus::Syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = ParseFloat(c.in);
    // The comparison is exact, so 1E-2 must give the very double that the compiler makes of 0.01.
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.status, c.status);
  }
  // NaN compares unequal even to itself, so these spellings cannot go through the table's equality
  // check.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    EXPECT_TRUE(std::isnan(ParseFloat(nan).value)) << nan;
  }
}

// One leading sign covers the whole sum, and a bare number is accepted only when it is zero.
// 2h45m30.5s is 7200 + 2700 + 30.5 = 9930.5 seconds. The two microsecond rows differ in their
// letter: C2 B5 is the micro sign, CE BC the Greek mu.
TEST(Duration, ParseUnitsFractionsAndOverflow) {
  struct Case {
    const char* in;
    int64_t wantNs;
    bool ok;
  };
  // The limit is about 9223372036.85 seconds; 2562048h is 9223372800 seconds and so fails,
  // although the hour count itself is small.
  const Case cases[] = {
      {"0", 0, true},
      {"-0", 0, true},
      {"300ms", 300'000'000, true},
      {"1h30m", 5'400'000'000'000, true},
      {"-1.5h", -5'400'000'000'000, true},
      {"+5s", 5'000'000'000, true},
      {".5s", 500'000'000, true},
      {"1.5us", 1'500, true},
      {"1\xC2\xB5s", 1'000, true},
      {"1\xCE\xBCs", 1'000, true},
      {"2h45m30.5s", 9'930'500'000'000, true},
      {"9223372036854775807ns", 9223372036854775807, true},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min(), true},
      {"9223372036854775808ns", 0, false},
      {"2562048h", 0, false},
      {"1", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"1x", 0, false},
      {"s", 0, false},
      {".s", 0, false},
      {"1.5", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [got, err] = ParseDuration(c.in);
    EXPECT_EQ(!err, c.ok);
    // This runs for refused texts as well, so an error must come with a zero duration.
    EXPECT_EQ(got.count(), c.wantNs);
  }
}

// Below one second a single unit with a fraction is used, as in 1.5ms. From an hour up, minutes
// and seconds are written even when zero. The smallest int64_t has no positive counterpart in its
// own type, so plain negation before formatting would overflow.
TEST(Duration, FormatHoursMinutesSecondsAndSmallUnits) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'500, "1.5\xC2\xB5s"},
      {1'500'000, "1.5ms"},
      {100'000'000, "100ms"},
      {1'500'000'000, "1.5s"},
      {61'000'000'000, "1m1s"},
      {5'400'000'000'000, "1h30m0s"},
      {-5'400'000'000'000, "-1h30m0s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.want);
  }
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The last literals are split before b because b is a hex digit and would otherwise be read as
  // part of the \x escape.
  const Case cases[] = {
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f\x01\x1f\0"s, R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<b>&amp;</b>", R"("<b>&amp;</b>")"},
      {"\x7f/", "\"\x7f/\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xff"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // A fresh string per case is needed, since the call appends to what is already there.
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, CompactAndReindented) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a");
  // Commas, braces, a colon and an escaped quote inside a string check that IndentJson does not
  // take them for structure.
  w.String("x, {y}: \"z\"");
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("none");
  w.BeginObject();
  w.EndObject();
  w.Key("list");
  w.BeginArray();
  // Raw inserts finished JSON as one element, and the writer must still put a comma between it and
  // the next string.
  w.Raw(R"({"e":"1"})");
  w.String("f");
  w.EndArray();
  w.EndObject();
  const std::string compact = w.text() + "\n";
  EXPECT_EQ(
      compact,
      R"({"a":"x, {y}: \"z\"","empty":[],"none":{},"list":[{"e":"1"},"f"]})"
      "\n");
  // Empty containers stay on one line, the object passed through Raw is indented like the rest,
  // and the final newline is neither lost nor doubled.
  EXPECT_EQ(IndentJson(compact),
            "{\n"
            "  \"a\": \"x, {y}: \\\"z\\\"\",\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"e\": \"1\"\n"
            "    },\n"
            "    \"f\"\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace bc::config
