#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
