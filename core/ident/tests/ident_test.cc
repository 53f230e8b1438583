#include "core/ident/ident.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace bc::ident {

// Names the kernel in gtest's messages.
void PrintTo(Md5Kernel kernel, std::ostream* os) { *os << KernelName(kernel); }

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

// The reference: OpenSSL's MD5 through its EVP interface, independent of the
// code under test.
uint64_t opensslId(std::string_view text) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), sum, &len, EVP_md5(), nullptr),
            1);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

// Runs each test once per kernel this CPU has, forcing it, and restores the
// kernel chosen at start afterwards.
class BatchTest : public ::testing::TestWithParam<Md5Kernel> {
 protected:
  void SetUp() override {
    if (!KernelSupported(GetParam())) {
      GTEST_SKIP() << KernelName(GetParam()) << " not supported here";
    }
    saved_ = ActiveKernel();
    ASSERT_TRUE(ForceKernel(GetParam()));
  }
  void TearDown() override { ForceKernel(saved_); }

  // Random bytes (not only letters: 0x80 and NUL must hash as bytes too).
  static const std::string& noise() {
    static const std::string bytes = [] {
      std::mt19937 rng(20261215);
      std::string s(1 << 16, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      return s;
    }();
    return bytes;
  }

  void expectReference(const std::vector<std::string_view>& texts) {
    std::vector<uint64_t> ids(texts.size(), 0);
    IDsFromStrings(texts, ids);
    for (size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(ids[i], opensslId(texts[i]))
          << KernelName(GetParam()) << ": text " << i << " of " << texts.size()
          << ", length " << texts[i].size();
    }
  }

 private:
  Md5Kernel saved_ = Md5Kernel::kScalar;
};

// Every length up to 4 KiB in one batch: every padding case (the length
// word in the last block or in an extra one), every number of whole blocks,
// and lanes that refill with texts of every length.
TEST_P(BatchTest, EveryLengthInOneBatch) {
  std::vector<std::string_view> texts;
  for (size_t len = 0; len <= 4096; ++len) {
    texts.push_back(std::string_view(noise()).substr(len * 7 % 4096, len));
  }
  expectReference(texts);
}

// Every length again, each alone and in small batches at or around the
// point where the lanes give way to the serial path, at odd addresses.
TEST_P(BatchTest, EveryLengthInSmallBatches) {
  for (size_t len = 0; len <= 1100; ++len) {
    for (size_t batch : {size_t{1}, size_t{3}, size_t{4}, size_t{7}}) {
      std::vector<std::string_view> texts;
      for (size_t i = 0; i < batch; ++i) {
        texts.push_back(std::string_view(noise()).substr(i * 131 + 1, len));
      }
      expectReference(texts);
    }
  }
}

// Random batch sizes and lengths, some one long text among short ones (the
// lanes drain unevenly), some identical texts.
TEST_P(BatchTest, RandomBatches) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const size_t batch = rng() % 200 + 1;
    const size_t maxLen = round % 3 == 0 ? 70 : round % 3 == 1 ? 600 : 9000;
    std::vector<std::string_view> texts;
    for (size_t i = 0; i < batch; ++i) {
      const size_t len = rng() % (maxLen + 1);
      texts.push_back(std::string_view(noise()).substr(rng() % 4096, len));
    }
    if (round % 5 == 0)
      texts.push_back(std::string_view(noise()).substr(3, 20000));
    if (round % 7 == 0) texts.push_back(texts.front());
    expectReference(texts);
  }
}

TEST_P(BatchTest, EmptyBatchAndKnownIdentifiers) {
  IDsFromStrings({}, {});
  std::vector<std::string_view> texts(40, "select ?");
  texts[17] = "";
  std::vector<uint64_t> ids(texts.size());
  IDsFromStrings(texts, ids);
  EXPECT_EQ(ids[0], 0x1fe1379fe2a31b8du);
  EXPECT_EQ(ids[39], 0x1fe1379fe2a31b8du);
  EXPECT_EQ(ids[17], 0xd41d8cd98f00b204u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, BatchTest,
                         ::testing::Values(Md5Kernel::kScalar, Md5Kernel::kAvx2,
                                           Md5Kernel::kAvx512),
                         [](const auto& param) {
                           return std::string(KernelName(param.param));
                         });

TEST(Kernel, ScalarIsAlwaysThereAndTheChoiceIsSupported) {
  EXPECT_TRUE(KernelSupported(Md5Kernel::kScalar));
  EXPECT_TRUE(KernelSupported(ActiveKernel()));
}

}  // namespace
}  // namespace bc::ident
