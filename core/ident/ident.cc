#include "core/ident/ident.h"

// The identifier is hashed once per record, usually over a few dozen bytes,
// where the provider dispatch of OpenSSL 3's EVP interface (context reset,
// method lookup, clean-up) costs as much as hashing the block itself. The
// direct MD5 functions of the same libcrypto compute the same digest without
// that overhead; OpenSSL 3 marks them deprecated but still exports them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace bc::ident {

uint64_t IDFromString(std::string_view text) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text.data(), text.size());
  unsigned char sum[MD5_DIGEST_LENGTH];
  MD5_Final(sum, &ctx);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

}  // namespace bc::ident
