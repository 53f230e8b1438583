// The floor of the whole-process benchmark: the least any query-identifier
// filter must do. It reads each record with getdelim, hashes the whole record
// (without its separator) with MD5 and prints the first eight digest bytes as
// sixteen hex digits and a newline. It is written the plain way, on purpose:
// it is the yardstick, not a contender.
//
//   bc_bench_floor [-n] < records
//
// Records end with NUL, or with a newline under -n.

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int sep = '\0';
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) {
      sep = '\n';
    } else {
      std::fprintf(stderr, "usage: %s [-n] < records\n", argv[0]);
      return 2;
    }
  }

  static char outBuf[64 * 1024];
  std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);

  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md5 == nullptr || ctx == nullptr) {
    std::fprintf(stderr, "floor: no MD5 in this OpenSSL\n");
    return 1;
  }

  char* line = nullptr;
  size_t cap = 0;
  ssize_t got;
  while ((got = getdelim(&line, &cap, sep, stdin)) != -1) {
    size_t len = static_cast<size_t>(got);
    if (len > 0 && line[len - 1] == static_cast<char>(sep)) --len;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_DigestInit_ex(ctx, md5, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, line, len) != 1 ||
        EVP_DigestFinal_ex(ctx, digest, &digestLen) != 1) {
      std::fprintf(stderr, "floor: MD5 failed\n");
      return 1;
    }
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | digest[i];
    std::printf("%016" PRIx64 "\n", id);
  }
  if (std::ferror(stdin)) {
    std::perror("floor: read");
    return 1;
  }

  std::free(line);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md5);
  if (std::fflush(stdout) != 0) {
    std::perror("floor: write");
    return 1;
  }
  return 0;
}
