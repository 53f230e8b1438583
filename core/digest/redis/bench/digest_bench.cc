// Digest over a mix of command lines as a cache-heavy application sends
// them; items per second are commands per second.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/digest/redis/digest.h"

namespace {

// Both mix benchmarks take their item count from the size of this array, so lines can be added or
// removed without touching the rate arithmetic, though results then no longer compare with earlier
// runs.
constexpr std::string_view kMix[] = {
    "GET user:1234",
    "SET session:9f8e7d6c {\"uid\":1234,\"roles\":[\"admin\"]} EX 3600",
    "HGETALL user:1234:profile",
    "HMSET user:1234 name alice age 30 city paris",
    "EXPIRE session:9f8e7d6c 3600",
    "INCR counter:page:views:2024-06-11",
    "LPUSH queue:emails job:5521 job:5522 job:5523",
    "ZADD leaderboard 1520 alice 1490 bob",
    "ZRANGEBYSCORE leaderboard 1000 2000 WITHSCORES LIMIT 0 10",
    "DEL cache:product:77 cache:product:78 cache:product:79 cache:product:80",
    "MGET user:1 user:2 user:3",
    "SCAN 0 MATCH user:* COUNT 100",
    "PING",
    "CLIENT SETNAME worker-7",
    "EVALSHA 3a1b2c 1 lock:order:5521 token-88",
    "frobnicate x",
};

void BM_RedisDigestMix(benchmark::State& state) {
  bc::redis::Init();
  // Declared outside the timed loop so that every call gets the same string and its capacity can
  // be reused.
  std::string digest;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view line : kMix) {
      benchmark::DoNotOptimize(bc::redis::Digest(line, digest));
      benchmark::DoNotOptimize(digest.data());
      bytes += static_cast<int64_t>(line.size());
    }
  }
  // One iteration digests the whole mix of 16 lines, so 1000 iterations count as 16000 items.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(std::size(kMix)));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RedisDigestMix);

// The value-returning form, which allocates its digest each call.
void BM_RedisDigestMixFresh(benchmark::State& state) {
  bc::redis::Init();
  for (auto _ : state) {
    for (std::string_view line : kMix) {
      benchmark::DoNotOptimize(bc::redis::Digest(line));
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(std::size(kMix)));
}
BENCHMARK(BM_RedisDigestMixFresh);

// Many arguments: the count covers every word, the walk stops early.
void BM_RedisDigestLongDel(benchmark::State& state) {
  bc::redis::Init();
  // Built before timing starts, so the concatenation is not measured; an argument of 2 gives "DEL
  // cache:item:0 cache:item:1".
  std::string line = "DEL";
  for (int64_t i = 0; i < state.range(0); ++i) {
    line += " cache:item:" + std::to_string(i);
  }
  std::string digest;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bc::redis::Digest(line, digest));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(line.size()));
}
// Runs once with 10 keys and once with 1000, so the two times show how cost grows with the word
// count.
BENCHMARK(BM_RedisDigestLongDel)->Arg(10)->Arg(1000);

}  // namespace
