#include "core/ident/ident.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "core/base/fatal.h"

namespace bc::ident {
namespace {

// One digest context per thread, reused for every call: allocating a context
// and fetching the algorithm per call costs more than hashing a short query.
class Md5 {
 public:
  Md5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx_(EVP_MD_CTX_new()) {
    if (md_ == nullptr || ctx_ == nullptr) {
      fatal("MD5 is not available from OpenSSL's libcrypto");
    }
  }
  ~Md5() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  std::array<unsigned char, 16> Sum(std::string_view text) {
    std::array<unsigned char, 16> out{};
    unsigned int len = 0;
    if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(ctx_, text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) {
      fatal("MD5 digest failed in OpenSSL's libcrypto");
    }
    return out;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

}  // namespace

uint64_t IDFromString(std::string_view text) {
  thread_local Md5 md5;
  const auto sum = md5.Sum(text);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[static_cast<size_t>(i)];
  return id;
}

}  // namespace bc::ident
