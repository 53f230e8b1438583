// Fuzz target for the batch identifiers: every kernel this CPU has must give,
// for every text of a batch, the identifier of OpenSSL's MD5.
//
// Input layout: the texts of one batch, separated by '\n'; each line also
// adds the text from its start to the end of the input, so that a short
// input makes a batch with texts of many lengths, long ones among them.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/ident/ident.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint64_t opensslId(std::string_view text) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_Digest(text.data(), text.size(), sum, &len, EVP_md5(), nullptr) ==
        1);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using bc::ident::Md5Kernel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\n', start);
    texts.push_back(input.substr(start, end - start));
    texts.push_back(input.substr(start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<uint64_t> want(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) want[i] = opensslId(texts[i]);

  std::vector<uint64_t> got(texts.size());
  for (Md5Kernel kernel :
       {Md5Kernel::kScalar, Md5Kernel::kAvx2, Md5Kernel::kAvx512}) {
    if (!bc::ident::ForceKernel(kernel)) continue;
    // The whole batch, and its first few texts alone (the serial path
    // for few texts, and lanes that mostly idle).
    for (size_t n : {texts.size(), std::min<size_t>(texts.size(), 5)}) {
      std::fill(got.begin(), got.end(), 0);
      bc::ident::IDsFromStrings(std::span(texts).first(n), got);
      for (size_t i = 0; i < n; ++i) check(got[i] == want[i]);
    }
  }
  return 0;
}
