#include "core/ident/ident.h"

#include <gtest/gtest.h>

#include <string>

namespace bc::ident {
namespace {

struct Case {
  std::string_view text;
  uint64_t want;
};

// The first eight bytes of the RFC 1321 test-suite digests, plus the two
// texts whose identifiers users meet most often.
TEST(IDFromString, Rfc1321SuiteAndKnownDigests) {
  const Case cases[] = {
      {"", 0xd41d8cd98f00b204},
      {"a", 0x0cc175b9c0f1b6a8},
      {"abc", 0x900150983cd24fb0},
      {"message digest", 0xf96b697d7cb7938d},
      {"abcdefghijklmnopqrstuvwxyz", 0xc3fcd3d76192e400},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       0xd174ab98d277d9f5},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       0x57edf4a22be3c955},
      {"select ?", 0x1fe1379fe2a31b8d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(IDFromString(c.text), c.want);
  }
  EXPECT_EQ(IDFromString("select ?"), 2297178444777331597u);
  EXPECT_EQ(IDFromString(""), 15284527576400310788u);
}

TEST(IDFromString, HashesBytesExactlyAsGiven) {
  // Embedded NUL and invalid UTF-8 are hashed as bytes: no terminator, no
  // normalisation.
  const std::string withNul("a\0b", 3);
  EXPECT_NE(IDFromString(withNul), IDFromString("a"));
  EXPECT_NE(IDFromString("Select ?"), IDFromString("select ?"));
  EXPECT_EQ(IDFromString(std::string_view("\xff\xfe", 2)),
            IDFromString(std::string("\xff\xfe")));
  // Reusing the context must not leak state from one call into the next.
  const uint64_t first = IDFromString("abc");
  IDFromString(std::string(100000, 'x'));
  EXPECT_EQ(IDFromString("abc"), first);
}

}  // namespace
}  // namespace bc::ident
