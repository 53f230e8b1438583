/*
 * Checks, by direct calls, how the scanner skips a slash-star comment and picks its tags out, and
 * how a value is normalised. Each test walks a table of rows, and both functions work on writable
 * bytes, so every row gets its own copy of the input. The scanner reports through three channels
 * that are checked separately: its return value, the tag list and the collected comment text. The
 * last two are appended to, which lets several calls share one buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest_internal.h"

namespace bc::digest::detail {
namespace {

// Flattens the tags to "name:value" pairs in list order, so one string comparison checks names,
// values, order and duplicates. An empty list gives "", which is how a row says that no tag is
// expected.
std::string render(const TagList& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ' ';
    out += t.Name + ":" + t.Value;
  }
  return out;
}

TEST(SkipDashStarComment, TagsAndLength) {
  struct Case {
    // Owns its bytes and knows its length, because one row holds a NUL that a plain literal would
    // end at.
    std::string input;
    uint32_t flags;
    std::string_view wantTags;
    int64_t wantLength;
    bool wantSpace;
  };
  // With ' ' as the value end, a comma does not split tags: "a=b,c=d" is one tag whose value
  // "b,c=d" folds to "b_c_d".
  const Case cases[] = {
      {"/**/", 0, "", 4, false},
      {"/*ab*/", 0, "", 6, false},  // a body under three bytes has no tags
      {"/*x=1*/", 0, "x:1", 7, false},
      {"/* =x */", 0, "", 8, false},
      {"/* a==b */", 0, "", 10, false},
      {"/* a==b c=d */", 0, "c:d", 14, false},
      {"/* T=Hello World */", 0, "t:hello", 19, false},
      {"/* id=12345 */", kDigestTagValues, "", 14, false},
      {"/* app=api-b2 */", kDigestTagValues, "app:api_", 16, false},
      {"/* app=api-b2 */", 0, "app:api_b2", 16, false},
      {"/* user_1234=deadbeef */", kDigestTagNames | kDigestTagValues, "", 24,
       false},
      {"/* user_1234=deadbeef */", 0, "user_1234:deadbeef", 24, false},
      {"/* id=1 */ x", 0, "id:1", 11, true},
      {"/* id=1 */x", 0, "id:1", 10, false},
      {std::string("/* id=1 */\t\n\0\xA0x", 15), 0, "id:1", 14, true},
      {"/* app=shop env=prod */", 0, "app:shop env:prod", 23, false},
      {"/*[app=shop]*/", 0, "app:shop", 14, false},
      {"/* [a=b] c=d] */", 0, "a:b c:d_", 16, false},  // ']' only after '['
      {"/* a=b,c=d */", 0, "a:b_c_d", 13, false},
      {"/* a= b=c */", 0, "b:c", 12, false},  // an empty value drops the tag
      {"/* x-y=1 */", 0, "y:1", 11, false},   // the name is the word before
      {"/* A=!! */", 0, "", 10, false},       // the value normalises to nothing
      {"/* a=1 a=1 */", 0, "a:1 a:1", 13, false},  // duplicates stay
      {"/* k=v*/", 0, "k:v", 8, false},
      {"/*/ a=1 */", 0, "a:1", 10, false},  // "/*/" is not closed at once
      {"/* open a=1", 0, "", 11, false},    // unterminated: no tags
      {"/*", 0, "", 2, false},
      {"/*/", 0, "", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string buf = c.input;
    TagList tags;
    std::string comments;
    const auto got = skipDashStarComment(std::span<char>(buf), tags, '=', ' ',
                                         c.flags, comments);
    EXPECT_EQ(render(tags), c.wantTags);
    EXPECT_EQ(got.commentLength, c.wantLength);
    EXPECT_EQ(got.whitespaceFollows, c.wantSpace);
    // No row sets kCollectComments, so the text buffer must stay untouched even when tags are
    // found.
    EXPECT_EQ(comments, "");
  }
}

TEST(SkipDashStarComment, CollectsCommentTextAsWritten) {
  struct Case {
    std::vector<std::string> comments;  // scanned in order into one buffer
    uint32_t flags;
    std::string_view want;
  };
  const Case cases[] = {
      {{"/*x*/", "/* y */"}, kCollectComments, "/* x  y "},
      {{"/* open"}, kCollectComments, "/*  open "},
      {{"/**/"}, kCollectComments, ""},
      {{"/*"}, kCollectComments, ""},
      {{"/**/", "/*a*/"}, kCollectComments, "/* a "},
      // Tags rewrite their bytes only after the body was copied.
      {{"/* App=X-1 */"}, kCollectComments, "/*  App=X-1 "},
      {{"/*x*/", "/* y */"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Lives across the inner loop, since the joining of successive comments is what is tested.
    std::string comments;
    TagList tags;
    for (std::string buf : c.comments) {
      (void)skipDashStarComment(std::span<char>(buf), tags, '=', ' ', c.flags,
                                comments);
    }
    EXPECT_EQ(comments, c.want);
  }
}

TEST(SkipDashStarComment, RewritesTagBytesInPlaceAndHonoursDelimiters) {
  std::string buf = "/* App=X-1 */";
  TagList tags;
  std::string comments;
  (void)skipDashStarComment(std::span<char>(buf), tags, '=', ' ', 0, comments);
  EXPECT_EQ(render(tags), "app:x_1");
  // Only the bytes of the name and the value change: 'A' and 'X' are lowered and '-' becomes '_'.
  // The separator, the markers and the length stay.
  EXPECT_EQ(buf, "/* app=x_1 */");

  struct Case {
    std::string input;
    char separator;
    // Without this byte a value runs on to the end of the comment: "a:1 b:2" read with ',' is one
    // tag, "a:1_b_2".
    char valueEnd;
    std::string_view want;
  };
  const Case cases[] = {
      {"/* a:1;b:2 */", ':', ';', "a:1 b:2"},
      {"/* a=1 b=2 */", ':', ';', ""},
      {"/* a:1,b:2 */", ':', ',', "a:1 b:2"},
      {"/* a:1 b:2 */", ':', ',', "a:1_b_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string copy = c.input;
    TagList got;
    (void)skipDashStarComment(std::span<char>(copy), got, c.separator,
                              c.valueEnd, 0, comments);
    EXPECT_EQ(render(got), c.want);
  }
}

TEST(DigestValue, PlainAndStem) {
  struct Case {
    std::string input;
    // Selects the stem, which stops before a digit or a hex-like run of four bytes: "fooabcd"
    // gives "foo_", while "foo_abc" keeps its three letters. Plain mode keeps digits, folds a run
    // of other bytes to one '_' and drops such a run at the start, so "--a--b" gives "a_b".
    bool tagMode;
    std::string_view want;
  };
  const Case cases[] = {
      {"Hello World!", false, "hello_world_"},
      {"--a--b", false, "a_b"},
      // The bytes around the letter and digit ranges.
      {"A@Z[a`z{09/:", false, "a_z_a_z_09_"},
      {std::string("x\0Y", 3), false, "x_y"},
      {"a__b", false, "a__b"},
      {"\xC3\xA9t\xC3\xA9", false, "t_"},
      {"", false, ""},
      {"user_1234", true, "user_"},
      {"hello", true, "hello"},
      {"bad", true, "bad"},
      {"abcdef", true, ""},
      {"1abc", true, ""},
      {"fooabcd", true, "foo_"},
      {"foo_abc", true, "foo_abc"},
      {"x1", true, "x_"},
      {"hello-world", true, "hello_"},
      {"deadbeef", true, ""},
      {"Key:Val", true, "key_val"},
      {"api-b2", true, "api_"},
      {"ab12", true, ""},  // hex-like from the start and 4 bytes long
      {"ab1x", true, "ab_"},
      {"a1", true, "a_"},
      {"v9abc", true, "v_"},
      {"xab12", true, "x_"},  // the hex run before the digit goes too
      {"-x", true, ""},
      {"", true, ""},
  };
  // Taken by value because the call overwrites the input, and the table is const.
  for (auto c : cases) {
    // The label is built before the call, so a failure shows the input as it was written.
    SCOPED_TRACE(c.input + (c.tagMode ? " (stem)" : " (plain)"));
    const auto got = digestValue(std::span<char>(c.input), c.tagMode);
    // The length must come from the result: "--a--b" shrinks to three bytes inside a six-byte
    // buffer, with old bytes still behind them.
    EXPECT_EQ(std::string_view(got.data(), got.size()), c.want);
    EXPECT_EQ(got.data(), c.input.data());  // a prefix of the input
  }
}

}  // namespace
}  // namespace bc::digest::detail
