// The floor of the whole-process benchmark: the least any query-identifier
// filter must do. It reads each record with getdelim, hashes the whole record
// (without its separator) with MD5 and prints the first eight digest bytes as
// sixteen hex digits and a newline. It is written the plain way, on purpose:
// it is the yardstick, not a contender.
//
// With -l it is the lane floor: the same, but the records are hashed in
// batches of about 256 KiB by IDsFromStrings, many MD5 chains side by side in
// vector lanes, as a filter that hashes in lanes must at least do. Its kernel
// is the library's choice, or BCQUERYID_MD5_KERNEL's.
//
//   bc_bench_floor [-n] [-l] < records
//   bc_bench_floor --kernel      prints the kernel -l would use
//
// Records end with NUL, or with a newline under -n.

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/ident/ident.h"

namespace {

// The lane floor: records are copied into one buffer until it holds about
// 256 KiB, hashed together, then printed in order.
int laneFloor(int sep) {
  constexpr size_t kBatch = 256 * 1024;
  std::string batch;
  batch.reserve(2 * kBatch);
  std::vector<size_t> ends;  // end of each record in batch
  std::vector<std::string_view> texts;
  std::vector<uint64_t> ids;
  char* line = nullptr;
  size_t cap = 0;
  bool more = true;
  while (more) {
    ssize_t got = 0;
    while (batch.size() < kBatch &&
           (got = getdelim(&line, &cap, sep, stdin)) != -1) {
      size_t len = static_cast<size_t>(got);
      if (len > 0 && line[len - 1] == static_cast<char>(sep)) --len;
      batch.append(line, len);
      ends.push_back(batch.size());
    }
    more = got != -1;
    texts.clear();
    for (size_t i = 0, start = 0; i < ends.size(); start = ends[i++]) {
      texts.push_back(std::string_view(batch).substr(start, ends[i] - start));
    }
    ids.resize(texts.size());
    bc::ident::IDsFromStrings(texts, ids);
    for (uint64_t id : ids) std::printf("%016" PRIx64 "\n", id);
    batch.clear();
    ends.clear();
  }
  if (std::ferror(stdin)) {
    std::perror("floor: read");
    return 1;
  }
  std::free(line);
  if (std::fflush(stdout) != 0) {
    std::perror("floor: write");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sep = '\0';
  bool lanes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) {
      sep = '\n';
    } else if (std::strcmp(argv[i], "-l") == 0) {
      lanes = true;
    } else if (std::strcmp(argv[i], "--kernel") == 0) {
      const auto name = bc::ident::KernelName(bc::ident::ActiveKernel());
      std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [-n] [-l] < records | --kernel\n",
                   argv[0]);
      return 2;
    }
  }

  static char outBuf[64 * 1024];
  std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
  if (lanes) return laneFloor(sep);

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
