// MD5 compression in 32 lanes with AVX2: four groups of 8 lanes whose steps
// interleave. One group is one chain of dependent additions; four keep the
// vector units busy without spilling much of the 16 registers.
//
// Compiled for any x86-64 through a per-function target: the dispatcher calls
// it only when the CPU has AVX2, and no inline function of a shared header is
// built here with wider instructions than the rest of the program.
#include "core/ident/md5_lanes.h"

#ifdef BC_IDENT_X86_KERNELS
#include <immintrin.h>

namespace bc::ident::lanes {
namespace {

#define BC_AVX2 __attribute__((target("avx2")))

constexpr size_t kGroups = 4;
constexpr size_t kWidth = 8;
static_assert(kGroups * kWidth == kLanes);

// Turns 8 blocks (one per lane) into 16 vectors holding word j of every
// lane, one 8x8 transpose per half block.
BC_AVX2 inline void transpose(const unsigned char* const* rows, __m256i* w) {
  for (size_t half = 0; half < 2; ++half) {
    __m256i r[8], t[8], u[8];
    for (size_t i = 0; i < 8; ++i) {
      r[i] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(rows[i] + 32 * half));
    }
    for (size_t k = 0; k < 4; ++k) {
      t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
      t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    // Each 128-bit half L of u[4k + m] now holds word 4L + m of rows 4k to
    // 4k + 3.
    for (size_t k = 0; k < 2; ++k) {
      u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
      u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
      u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
      u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (size_t m = 0; m < 4; ++m) {
      w[8 * half + m] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x20);
      w[8 * half + 4 + m] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x31);
    }
  }
}

}  // namespace

BC_AVX2 void compressAvx2(uint32_t* state, const unsigned char* const* blocks) {
  __m256i w[kGroups][16];
  __m256i a[kGroups], b[kGroups], c[kGroups], d[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    transpose(blocks + g * kWidth, w[g]);
    a[g] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(state + 0 * kLanes + g * kWidth));
    b[g] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(state + 1 * kLanes + g * kWidth));
    c[g] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(state + 2 * kLanes + g * kWidth));
    d[g] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(state + 3 * kLanes + g * kWidth));
  }
  const __m256i ones = _mm256_set1_epi32(-1);

#define F(x, y, z) \
  _mm256_xor_si256(z, _mm256_and_si256(x, _mm256_xor_si256(y, z)))
#define G(x, y, z) \
  _mm256_xor_si256(y, _mm256_and_si256(z, _mm256_xor_si256(x, y)))
#define H(x, y, z) _mm256_xor_si256(_mm256_xor_si256(x, y), z)
#define I(x, y, z) \
  _mm256_xor_si256(y, _mm256_or_si256(x, _mm256_xor_si256(z, ones)))
#define STEP(f, a, b, c, d, k, s, t)                                       \
  for (size_t g = 0; g < kGroups; ++g) {                                   \
    const __m256i wk =                                                     \
        _mm256_add_epi32(w[g][k], _mm256_set1_epi32(static_cast<int>(t))); \
    const __m256i sum =                                                    \
        _mm256_add_epi32(_mm256_add_epi32(a[g], f(b[g], c[g], d[g])), wk); \
    a[g] = _mm256_add_epi32(                                               \
        b[g], _mm256_or_si256(_mm256_slli_epi32(sum, s),                   \
                              _mm256_srli_epi32(sum, 32 - (s))));          \
  }
  BC_MD5_STEPS(STEP)
#undef STEP
#undef F
#undef G
#undef H
#undef I

  for (size_t g = 0; g < kGroups; ++g) {
    __m256i* const row[4] = {
        reinterpret_cast<__m256i*>(state + 0 * kLanes + g * kWidth),
        reinterpret_cast<__m256i*>(state + 1 * kLanes + g * kWidth),
        reinterpret_cast<__m256i*>(state + 2 * kLanes + g * kWidth),
        reinterpret_cast<__m256i*>(state + 3 * kLanes + g * kWidth)};
    _mm256_storeu_si256(row[0],
                        _mm256_add_epi32(a[g], _mm256_loadu_si256(row[0])));
    _mm256_storeu_si256(row[1],
                        _mm256_add_epi32(b[g], _mm256_loadu_si256(row[1])));
    _mm256_storeu_si256(row[2],
                        _mm256_add_epi32(c[g], _mm256_loadu_si256(row[2])));
    _mm256_storeu_si256(row[3],
                        _mm256_add_epi32(d[g], _mm256_loadu_si256(row[3])));
  }
}

}  // namespace bc::ident::lanes

#endif  // BC_IDENT_X86_KERNELS
