// Throughput of the scanners the digest pass calls for every token.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/digest_internal.h"

namespace bc::digest::detail {
namespace {

// A long string literal with escapes and a doubled quote, as found in
// INSERT statements that carry JSON or text payloads.
std::string longLiteral(size_t size) {
  std::string s = "'";
  while (s.size() < size) s += R"({"name": "O\'Brien", "note": "it''s ok"} )";
  // Text follows the closing quote, so the scan has to find the end of the literal and cannot just
  // run to the end of the string.
  s += "' , x";
  return s;
}

void BM_SkipStringliteral(benchmark::State& state) {
  const std::string s = longLiteral(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(skipStringliteral(s, '\'', '"', true));
  }
  // Counts the real length, not the argument: units of 41 bytes are added whole, so 64 gives 1 + 2
  // * 41 + 5 = 88 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_SkipStringliteral)->Arg(64)->Arg(4096);

// The token mix of a typical query, scanned token by token the way the
// pass does: white space, words, numbers.
void BM_TokenScanners(benchmark::State& state) {
  const std::string q =
      "SELECT  o.order_id, o.customer_id, o.total_2021 FROM orders_2021_01 o "
      "WHERE o.created_at >= 1600000000 AND o.amount > -12.5e3 AND o.flag = "
      "0x1F ORDER BY o.order_id LIMIT 100";
  for (auto _ : state) {
    std::string_view s = q;
    // Stands for the token before the first one, as skipNumberLiteral is also given what came
    // before.
    std::string_view prev = "x";
    while (!s.empty()) {
      int64_t n = skipWhitespace(s);
      // A scanner answers 0 when its kind of token does not start here, and the next one is tried.
      if (n == 0) n = skipNumberLiteral(s, prev);
      if (n == 0) n = skipWord(s);
      // Commas, dots and operators that no scanner takes are passed one byte at a time; without
      // this the loop would never end.
      if (n == 0) n = 1;
      prev = s.substr(0, static_cast<size_t>(n));
      s.remove_prefix(static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(prev);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(q.size()));
}
BENCHMARK(BM_TokenScanners);

void BM_CommentWithTags(benchmark::State& state) {
  const std::string comment =
      "/* app=checkout-service env=prod request_id=8f14e45fceea167a "
      "user=4711 */ SELECT";
  std::string buf;
  TagList tags;
  std::string comments;
  for (auto _ : state) {
    // The scanner gets a writable span, so each round starts from a fresh copy, whose cost is part
    // of the measured time. The tags are cleared so that they do not pile up over the rounds.
    buf = comment;
    tags.clear();
    benchmark::DoNotOptimize(skipDashStarComment(
        std::span<char>(buf), tags, '=', ' ', kDigestTagValues, comments));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(comment.size()));
}
BENCHMARK(BM_CommentWithTags);

void BM_CopyObjectName(benchmark::State& state) {
  ResetSettingsForTesting();
  // The prefixes are a setting of the whole process, hence the reset before this and at the end.
  SetCollapsibleIdPrefix({"temp_", "tmp_"});
  const std::string name = "[Sales].[Orders_2021_01_deadbeef12] x";
  std::string buf;
  for (auto _ : state) {
    buf = name;
    benchmark::DoNotOptimize(
        copyObjectName(std::span<char>(buf), 0, {.limit = 1 << 20}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(name.size()));
  ResetSettingsForTesting();
}
BENCHMARK(BM_CopyObjectName);

void BM_BuildTablesText(benchmark::State& state) {
  const std::vector<std::string_view> names = {
      "orders", "users", "[order details]", "...", "`items`", "customers"};
  std::vector<std::string_view> tables;
  for (auto _ : state) {
    // Each round starts from the same names in the same order, whatever the last call did to the
    // list.
    tables = names;
    benchmark::DoNotOptimize(buildTablesText(tables, 48));
  }
}
BENCHMARK(BM_BuildTablesText);

}  // namespace
}  // namespace bc::digest::detail
