// The 64-bit identifier of a digest text.
//
// IDFromString is a pure function: the first eight bytes of the MD5 digest
// (RFC 1321) of the text, read big-endian. All executions of a query that
// digest to the same text share one identifier, so this mapping must never
// change. Safe to call from any thread.
//
// IDsFromStrings computes the same identifiers for many texts at once. MD5 of
// one text is a single chain of dependent operations, so one core mostly
// waits on it; with several texts in the vector lanes of one core (one text
// per 32-bit lane) the chains overlap. The kernel is chosen once from the
// CPU; every kernel gives exactly IDFromString's identifiers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bc::ident {

uint64_t IDFromString(std::string_view text);

// ids[i] = IDFromString(texts[i]) for every i; `ids` must be at least as long
// as `texts`. Safe to call from any thread (each keeps its own scratch).
void IDsFromStrings(std::span<const std::string_view> texts,
                    std::span<uint64_t> ids);

// The ways of hashing a batch. kScalar is OpenSSL's MD5, one text after the
// other; the others run 32 texts at once, AVX2 as four groups of 8 lanes,
// AVX-512 as two groups of 16.
enum class Md5Kernel { kScalar, kAvx2, kAvx512 };

// "scalar", "avx2", "avx512".
std::string_view KernelName(Md5Kernel kernel);

// Whether this CPU (and the build) can run `kernel`. kScalar always can.
bool KernelSupported(Md5Kernel kernel);

// The kernel IDsFromStrings uses: the fastest one supported, unless the
// environment variable BCQUERYID_MD5_KERNEL names a supported kernel, read
// once, on the first batch. It lets benchmarks measure each kernel in the
// whole program.
Md5Kernel ActiveKernel();

// For tests and benchmarks: makes IDsFromStrings use `kernel` from now on, in
// every thread. Returns false, changing nothing, if it is not supported.
bool ForceKernel(Md5Kernel kernel);

}  // namespace bc::ident
