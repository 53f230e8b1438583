// A second yardstick for the whole-process benchmark: the least a filter
// that digests queries must do, where the floor only hashes them. It reads
// standard input in 64 KiB blocks, splits records at the separator, makes a
// rough digest of each record in one table-driven pass, hashes that with the
// tool's own identifier function and writes sixteen hex digits and a newline
// through a 64 KiB block.
//
// The rough digest has none of the tool's rules beyond the simplest: white
// space runs become one space, words are lower-cased with their digit runs
// made '?', numbers and quoted strings become '?', back-quoted and bracketed
// names are copied lower-cased, and every other byte is copied. No lists,
// groups, comments, tags, keywords, verbs, statements or length limit, and
// no bounds checks beyond the record's end. Its identifiers are not the
// tool's; its cost is what any digest must pay before its first rule, so
// the room between it and the floor is all a real digest pass has.
//
//   bc_bench_lexer [-n] < records
//
// Records end with NUL, or with a newline under -n.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ident/ident.h"

namespace {

enum Class : uint8_t { kOther, kSpace, kWord, kDigit, kQuote, kName };

struct Tables {
  std::array<uint8_t, 256> cls{};
  std::array<char, 256> lower{};
};

constexpr Tables makeTables() {
  Tables t;
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    uint8_t k = kOther;
    if (c <= 0x20 || c == 0xA0) k = kSpace;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
        c == '$' || (c >= 0x80 && c != 0xA0)) {
      k = kWord;
    }
    if (c >= '0' && c <= '9') k = kDigit;
    if (c == '\'' || c == '"') k = kQuote;
    if (c == '`' || c == '[') k = kName;
    t.cls[c] = k;
  }
  return t;
}

constexpr Tables kTables = makeTables();

// `in[n]` must be the record's separator, a white-space byte: it ends every
// inner loop, so only the outer loop and the quote and name scans check the
// length. `out` has room for n bytes; the digest is never longer.
size_t roughDigest(const char* in, size_t n, char* out) {
  const auto& cls = kTables.cls;
  const auto& lower = kTables.lower;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* const end = p + n;
  char* o = out;
  while (p < end) {
    const unsigned char c = *p;
    switch (cls[c]) {
      case kSpace:
        do ++p;
        while (p < end && cls[*p] == kSpace);
        if (o != out && p < end) *o++ = ' ';
        break;
      case kWord:
        for (;;) {
          const unsigned char b = *p;
          if (cls[b] == kWord) {
            *o++ = lower[b];
            ++p;
          } else if (cls[b] == kDigit) {
            do ++p;
            while (cls[*p] == kDigit);
            *o++ = '?';
          } else {
            break;
          }
        }
        break;
      case kDigit:
        do ++p;
        while (cls[*p] == kDigit || *p == '.');
        *o++ = '?';
        break;
      case kQuote: {
        const void* close =
            std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
        p = close != nullptr ? static_cast<const unsigned char*>(close) + 1
                             : end;
        *o++ = '?';
        break;
      }
      case kName: {
        const unsigned char close = c == '[' ? ']' : c;
        *o++ = static_cast<char>(*p++);
        while (p < end && *p != close) *o++ = lower[*p++];
        if (p < end) *o++ = static_cast<char>(*p++);
        break;
      }
      default:
        *o++ = static_cast<char>(*p++);
    }
  }
  return static_cast<size_t>(o - out);
}

bool writeAll(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(1, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char sep = '\0';
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) {
      sep = '\n';
    } else {
      std::fprintf(stderr, "usage: %s [-n] < records\n", argv[0]);
      return 2;
    }
  }

  constexpr size_t kBlock = 64 * 1024;
  std::vector<char> in(kBlock + 1);
  std::vector<char> digest(kBlock);
  std::array<char, kBlock> out;
  size_t outUsed = 0;
  size_t have = 0;   // bytes in `in`
  size_t start = 0;  // where the next record starts
  bool atEnd = false;
  static constexpr char kHex[] = "0123456789abcdef";

  for (;;) {
    const char* found = static_cast<const char*>(
        std::memchr(in.data() + start, sep, have - start));
    if (found == nullptr && !atEnd) {
      // Keep the partial record and read more; a record longer than the
      // block grows it.
      std::memmove(in.data(), in.data() + start, have - start);
      have -= start;
      start = 0;
      if (have + kBlock >= in.size()) in.resize(have + kBlock + 1);
      const ssize_t got = ::read(0, in.data() + have, in.size() - 1 - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        std::perror("lexer: read");
        return 1;
      }
      if (got == 0) atEnd = true;
      have += static_cast<size_t>(got);
      continue;
    }
    if (found == nullptr && start == have) break;
    const size_t length =
        (found != nullptr ? static_cast<size_t>(found - in.data()) : have) -
        start;
    // The last record may have no separator: give it one for the scan.
    if (found == nullptr) in[have] = ' ';
    if (digest.size() < length) digest.resize(length);
    const size_t n = roughDigest(in.data() + start, length, digest.data());
    const uint64_t id =
        bc::ident::IDFromString(std::string_view(digest.data(), n));
    if (outUsed + 17 > out.size()) {
      if (!writeAll(out.data(), outUsed)) {
        std::perror("lexer: write");
        return 1;
      }
      outUsed = 0;
    }
    for (int shift = 60; shift >= 0; shift -= 4)
      out[outUsed++] = kHex[(id >> shift) & 15];
    out[outUsed++] = '\n';
    if (found == nullptr) break;
    start += length + 1;
  }
  if (!writeAll(out.data(), outUsed)) {
    std::perror("lexer: write");
    return 1;
  }
  return 0;
}
