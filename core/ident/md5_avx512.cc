// MD5 compression in 32 lanes with AVX-512: two groups of 16 lanes whose
// steps interleave, since each group alone is one chain of dependent
// additions and leaves the vector units idle half the time. A third group
// would no longer fit the 32 vector registers.
//
// Compiled for any x86-64 through a per-function target: the dispatcher calls
// it only when the CPU has AVX-512F, and no inline function of a shared
// header is built here with wider instructions than the rest of the program.
#include "core/ident/md5_lanes.h"

#ifdef BC_IDENT_X86_KERNELS
// GCC 12's AVX-512 intrinsics start some results from an undefined vector
// on purpose, which its own -Wuninitialized then reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace bc::ident::lanes {
namespace {

#define BC_AVX512 __attribute__((target("avx512f")))

constexpr size_t kGroups = 2;
constexpr size_t kWidth = 16;
static_assert(kGroups * kWidth == kLanes);

// Turns 16 blocks (one per lane, 16 words each) into 16 vectors holding word
// j of every lane, so that one instruction adds word j to all 16 chains.
BC_AVX512 inline void transpose(const unsigned char* const* rows, __m512i* w) {
  __m512i r[16], t[16], u[16];
  for (size_t i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(rows[i]);
  for (size_t k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  // Each 128-bit chunk L of u[4k + m] now holds word 4L + m of rows 4k to
  // 4k + 3.
  for (size_t k = 0; k < 4; ++k) {
    u[4 * k] = _mm512_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 1] = _mm512_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 2] = _mm512_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    u[4 * k + 3] = _mm512_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  // A 4x4 transpose of the 128-bit chunks finishes it.
  for (size_t m = 0; m < 4; ++m) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xEE);
    w[m] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    w[4 + m] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
    w[8 + m] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    w[12 + m] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
  }
}

}  // namespace

BC_AVX512 void compressAvx512(uint32_t* state,
                              const unsigned char* const* blocks) {
  __m512i w[kGroups][16];
  __m512i a[kGroups], b[kGroups], c[kGroups], d[kGroups];
  __m512i a0[kGroups], b0[kGroups], c0[kGroups], d0[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    transpose(blocks + g * kWidth, w[g]);
    a0[g] = a[g] = _mm512_loadu_si512(state + 0 * kLanes + g * kWidth);
    b0[g] = b[g] = _mm512_loadu_si512(state + 1 * kLanes + g * kWidth);
    c0[g] = c[g] = _mm512_loadu_si512(state + 2 * kLanes + g * kWidth);
    d0[g] = d[g] = _mm512_loadu_si512(state + 3 * kLanes + g * kWidth);
  }

// The four round functions, each one ternary-logic instruction whose
// immediate is the function's truth table.
#define F(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0xCA)
#define G(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0xE4)
#define H(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0x96)
#define I(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0x39)
#define STEP(f, a, b, c, d, k, s, t)                                           \
  for (size_t g = 0; g < kGroups; ++g) {                                       \
    const __m512i wk =                                                         \
        _mm512_add_epi32(w[g][k], _mm512_set1_epi32(static_cast<int>(t)));     \
    a[g] = _mm512_add_epi32(                                                   \
        b[g],                                                                  \
        _mm512_rol_epi32(                                                      \
            _mm512_add_epi32(_mm512_add_epi32(a[g], f(b[g], c[g], d[g])), wk), \
            s));                                                               \
  }
  BC_MD5_STEPS(STEP)
#undef STEP
#undef F
#undef G
#undef H
#undef I

  for (size_t g = 0; g < kGroups; ++g) {
    _mm512_storeu_si512(state + 0 * kLanes + g * kWidth,
                        _mm512_add_epi32(a[g], a0[g]));
    _mm512_storeu_si512(state + 1 * kLanes + g * kWidth,
                        _mm512_add_epi32(b[g], b0[g]));
    _mm512_storeu_si512(state + 2 * kLanes + g * kWidth,
                        _mm512_add_epi32(c[g], c0[g]));
    _mm512_storeu_si512(state + 3 * kLanes + g * kWidth,
                        _mm512_add_epi32(d[g], d0[g]));
  }
}

}  // namespace bc::ident::lanes

#endif  // BC_IDENT_X86_KERNELS
