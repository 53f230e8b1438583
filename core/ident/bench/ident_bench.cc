/*
 * Measures the throughput of hashing digest texts to identifiers, one text at a time and in
 * batches through a chosen kernel.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/ident/ident.h"

namespace {

void BM_IDFromString(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'q');
  for (auto _ : state) {
    benchmark::DoNotOptimize(bc::ident::IDFromString(text));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IDFromString)->Arg(32)->Arg(200)->Arg(2048);

// A batch of 1,024 texts of range(1) bytes each (range(1) = 0: lengths
// spread over 1 to 2,000, as in long ORM queries) with kernel range(0).
void BM_IDsFromStrings(benchmark::State& state) {
  // Arguments 0, 1 and 2 are the enum's values in order: scalar, AVX2, AVX-512.
  const auto kernel = static_cast<bc::ident::Md5Kernel>(state.range(0));
  if (!bc::ident::ForceKernel(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  state.SetLabel(std::string(bc::ident::KernelName(kernel)));
  const std::string pool(4096, 'q');
  std::vector<std::string_view> texts;
  int64_t bytes = 0;
  for (size_t i = 0; i < 1024; ++i) {
    // The multiplier shares no factor with 2000, so the 1,024 lengths all differ: 1, 1920, 1839
    // and so on.
    const size_t len = state.range(1) > 0 ? static_cast<size_t>(state.range(1))
                                          : (i * 7919) % 2000 + 1;
    // Varies the start offset from 0 to 63. At most 63 + 2000 bytes are needed, so the 4096-byte
    // pool never cuts a text short.
    texts.push_back(std::string_view(pool).substr(i % 64, len));
    bytes += static_cast<int64_t>(len);
  }
  std::vector<uint64_t> ids(texts.size());
  for (auto _ : state) {
    bc::ident::IDsFromStrings(texts, ids);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_IDsFromStrings)->ArgsProduct({{0, 1, 2}, {13, 45, 120, 0}});

}  // namespace
