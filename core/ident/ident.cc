#include "core/ident/ident.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ident/md5_lanes.h"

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

namespace {

using lanes::kBlock;
using lanes::kLanes;

// What a lane kernel is worth: its compression function, and the number of
// busy lanes at or below which one of its steps costs more than compressing
// those lanes' blocks one by one (32 lanes at about 8.9 times, AVX-512, or
// 4.4 times, AVX2, the speed of one serial chain).
struct LaneKernel {
  lanes::Kernel compress = nullptr;
  size_t serialAtOrBelow = 0;
};

LaneKernel laneKernel(Md5Kernel kernel) {
#ifdef BC_IDENT_X86_KERNELS
  switch (kernel) {
    case Md5Kernel::kAvx512:
      return {lanes::compressAvx512, 3};
    case Md5Kernel::kAvx2:
      return {lanes::compressAvx2, 6};
    case Md5Kernel::kScalar:
      break;
  }
#else
  (void)kernel;
#endif
  return {};
}

bool cpuHas(Md5Kernel kernel) {
#ifdef BC_IDENT_X86_KERNELS
  // libgcc's and compiler-rt's checks include the operating system's
  // support for the wider registers (XCR0), not only the CPUID bits.
  __builtin_cpu_init();
  switch (kernel) {
    case Md5Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f");
    case Md5Kernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Md5Kernel::kScalar:
      return true;
  }
  return false;
#else
  return kernel == Md5Kernel::kScalar;
#endif
}

Md5Kernel chooseKernel() {
  if (const char* name = std::getenv("BCQUERYID_MD5_KERNEL")) {
    for (Md5Kernel k :
         {Md5Kernel::kScalar, Md5Kernel::kAvx2, Md5Kernel::kAvx512}) {
      if (KernelName(k) == name && cpuHas(k)) return k;
    }
  }
  if (cpuHas(Md5Kernel::kAvx512)) return Md5Kernel::kAvx512;
  if (cpuHas(Md5Kernel::kAvx2)) return Md5Kernel::kAvx2;
  return Md5Kernel::kScalar;
}

// -1 until the first batch chooses.
std::atomic<int> activeKernel{-1};

constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The first eight digest bytes are A and B, each stored little-endian; the
// identifier reads them big-endian.
uint64_t idOf(uint32_t a, uint32_t b) {
  return (uint64_t{__builtin_bswap32(a)} << 32) | __builtin_bswap32(b);
}

// Feeds a batch of texts through the 32 lanes of a kernel. Each lane hashes
// one text, block by block, and takes the next text as soon as it finishes,
// so lanes stay busy while texts of any length come and go. Texts are taken
// longest first when some are long: the batch then ends with short texts in
// every lane rather than one long text in a single busy lane.
class LaneScheduler {
 public:
  void Run(const LaneKernel& kernel, std::span<const std::string_view> texts,
           std::span<uint64_t> ids) {
    texts_ = texts;
    ids_ = ids;
    order();
    size_t next = 0;
    size_t busy = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      if (next < order_.size()) {
        start(l, order_[next++]);
        ++busy;
      } else {
        lanes_[l] = Lane{};
      }
    }
    while (busy > 0) {
      if (next == order_.size() && busy <= kernel.serialAtOrBelow) {
        for (size_t l = 0; l < kLanes; ++l) {
          if (lanes_[l].job != kIdle) finishSerially(l);
        }
        return;
      }
      for (size_t l = 0; l < kLanes; ++l) blocks_[l] = nextBlock(lanes_[l]);
      kernel.compress(&state_[0][0], blocks_.data());
      for (size_t l = 0; l < kLanes; ++l) {
        Lane& lane = lanes_[l];
        if (lane.job == kIdle || lane.full > 0 || lane.padLeft > 0) continue;
        ids_[lane.job] = idOf(state_[0][l], state_[1][l]);
        if (next < order_.size()) {
          start(l, order_[next++]);
        } else {
          lane = Lane{};
          --busy;
        }
      }
    }
  }

 private:
  static constexpr size_t kIdle = SIZE_MAX;

  struct Lane {
    const unsigned char* text = nullptr;  // next whole block of the text
    size_t full = 0;     // whole blocks of the text still to compress
    size_t padLeft = 0;  // blocks of `tail` still to compress
    size_t padUsed = 0;  // blocks of `tail` compressed
    size_t job = kIdle;  // index of the text; kIdle for none
    // The text's last partial block with MD5's padding and length: one
    // block, or two when fewer than 9 bytes are left for them.
    alignas(kBlock) std::array<unsigned char, 2 * kBlock> tail{};
  };

  void order() {
    order_.clear();
    const size_t n = texts_.size();
    constexpr size_t kBuckets = 64;
    std::array<size_t, kBuckets + 1> count{};
    size_t most = 0;
    for (const auto& t : texts_) {
      const size_t blocks = std::min((t.size() + 8) / kBlock + 1, kBuckets);
      ++count[blocks];
      most = std::max(most, blocks);
    }
    order_.resize(n);
    // One or two blocks each: lanes finish together whatever the order.
    if (most <= 2) {
      for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
      return;
    }
    // A counting sort by block count, longest first: linear, and exact
    // enough, since beyond 64 blocks a lane's tail is rare anyway.
    std::array<size_t, kBuckets + 1> at{};
    size_t pos = 0;
    for (size_t b = kBuckets; b >= 1; --b) {
      at[b] = pos;
      pos += count[b];
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t blocks =
          std::min((texts_[i].size() + 8) / kBlock + 1, kBuckets);
      order_[at[blocks]++] = static_cast<uint32_t>(i);
    }
  }

  void start(size_t l, size_t job) {
    Lane& lane = lanes_[l];
    const std::string_view text = texts_[job];
    const size_t len = text.size();
    lane.job = job;
    lane.text = reinterpret_cast<const unsigned char*>(text.data());
    lane.full = len / kBlock;
    const size_t rest = len % kBlock;
    lane.padLeft = rest < kBlock - 8 ? 1 : 2;
    lane.padUsed = 0;
    unsigned char* tail = lane.tail.data();
    // Zeroing the whole tail costs a few stores of fixed size, less than
    // zeroing exactly the padding.
    std::memset(tail, 0, 2 * kBlock);
    if (rest > 0) std::memcpy(tail, text.data() + len - rest, rest);
    tail[rest] = 0x80;
    const size_t end = lane.padLeft * kBlock - 8;
    uint64_t bits = uint64_t{len} * 8;
    for (size_t i = 0; i < 8; ++i, bits >>= 8) {
      tail[end + i] = static_cast<unsigned char>(bits);
    }
    for (size_t r = 0; r < 4; ++r) state_[r][l] = kInit[r];
  }

  const unsigned char* nextBlock(Lane& lane) {
    if (lane.full > 0) {
      const unsigned char* block = lane.text;
      lane.text += kBlock;
      --lane.full;
      return block;
    }
    if (lane.padLeft > 0) {
      --lane.padLeft;
      return lane.tail.data() + kBlock * lane.padUsed++;
    }
    return kIdleBlock.data();
  }

  // The lane's remaining blocks through libcrypto's own compression, from
  // the lane's chaining state.
  void finishSerially(size_t l) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    ctx.A = state_[0][l];
    ctx.B = state_[1][l];
    ctx.C = state_[2][l];
    ctx.D = state_[3][l];
    Lane& lane = lanes_[l];
    while (lane.full > 0 || lane.padLeft > 0) {
      MD5_Transform(&ctx, nextBlock(lane));
    }
    ids_[lane.job] = idOf(ctx.A, ctx.B);
    lane = Lane{};
  }

  static constexpr std::array<unsigned char, kBlock> kIdleBlock{};

  std::span<const std::string_view> texts_;
  std::span<uint64_t> ids_;
  std::vector<uint32_t> order_;  // indices of texts_, in the order taken
  alignas(64) uint32_t state_[4][kLanes];  // rows A, B, C, D
  std::array<const unsigned char*, kLanes> blocks_{};
  std::array<Lane, kLanes> lanes_{};
};

}  // namespace

std::string_view KernelName(Md5Kernel kernel) {
  switch (kernel) {
    case Md5Kernel::kAvx512:
      return "avx512";
    case Md5Kernel::kAvx2:
      return "avx2";
    case Md5Kernel::kScalar:
      break;
  }
  return "scalar";
}

bool KernelSupported(Md5Kernel kernel) { return cpuHas(kernel); }

Md5Kernel ActiveKernel() {
  int k = activeKernel.load(std::memory_order_relaxed);
  if (k < 0) {
    k = static_cast<int>(chooseKernel());
    activeKernel.store(k, std::memory_order_relaxed);
  }
  return static_cast<Md5Kernel>(k);
}

bool ForceKernel(Md5Kernel kernel) {
  if (!cpuHas(kernel)) return false;
  activeKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return true;
}

void IDsFromStrings(std::span<const std::string_view> texts,
                    std::span<uint64_t> ids) {
  const LaneKernel kernel = laneKernel(ActiveKernel());
  if (kernel.compress == nullptr || texts.size() <= kernel.serialAtOrBelow) {
    for (size_t i = 0; i < texts.size(); ++i) ids[i] = IDFromString(texts[i]);
    return;
  }
  // Per thread, so that batches allocate nothing once the order has grown.
  thread_local LaneScheduler scheduler;
  scheduler.Run(kernel, texts, ids);
}

}  // namespace bc::ident
