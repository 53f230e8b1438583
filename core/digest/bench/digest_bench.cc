// Throughput of the digest pass per dialect over a mix of realistic
// queries, and the time per record of the worst cases the tool's largest
// window (65,000 bytes) allows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/mssql/custom_digest.h"
#include "core/digest/mysql/custom_digest.h"
#include "core/digest/pgsql/custom_digest.h"

namespace bc::digest {
namespace {

using Entry = DigestResult (*)(std::span<char>, SqlDigestFlags,
                               std::span<const std::string>, DigestOptions);

// A long SELECT as an ORM writes it: aliased columns, joins, a few
// conditions, quoted with `q` (a backtick, a double quote or '[').
std::string ormSelect(char open, char close) {
  // Takes the opening and closing character apart, as brackets differ while backticks and double
  // quotes do not.
  const auto q = [&](const std::string& name) {
    return std::string(1, open) + name + std::string(1, close);
  };
  std::string s = "SELECT ";
  const char* tables[] = {"orders", "customers", "order_items", "products"};
  // Four tables with eight columns each give 32 aliased columns, the first being orders_0.column_0
  // AS orders_col_0 with each name quoted. The prefixes orders_0 to products_3 are the aliases the
  // joins below declare, so the names must change together.
  for (int t = 0; t < 4; ++t) {
    for (int c = 0; c < 8; ++c) {
      // The sum is 0 only for the very first column, which takes no comma before it.
      if (t + c > 0) s += ", ";
      s += q(std::string(tables[t]) + "_" + std::to_string(t)) + "." +
           q("column_" + std::to_string(c)) + " AS " +
           q(std::string(tables[t]) + "_col_" + std::to_string(c));
    }
  }
  s += " FROM " + q("orders") + " " + q("orders_0") + " LEFT OUTER JOIN " +
       q("customers") + " " + q("customers_1") + " ON " + q("orders_0") +
       ".customer_id = " + q("customers_1") + ".id INNER JOIN " +
       q("order_items") + " " + q("order_items_2") + " ON " +
       q("order_items_2") + ".order_id = " + q("orders_0") + ".id INNER JOIN " +
       q("products") + " " + q("products_3") + " ON " + q("products_3") +
       ".id = " + q("order_items_2") + ".product_id WHERE " + q("orders_0") +
       ".created_at >= '2024-01-01 00:00:00' AND " + q("customers_1") +
       ".region IN (3, 7, 11, 19) AND " + q("orders_0") +
       ".status = 'shipped' ORDER BY " + q("orders_0") +
       ".created_at DESC LIMIT 50 OFFSET 100";
  return s;
}

std::string insertRows(int rows) {
  std::string s =
      "INSERT INTO events (user_id, kind, payload, created_at) VALUES ";
  for (int r = 0; r < rows; ++r) {
    if (r > 0) s += ", ";
    // Rows differ in their numbers, not their shape: row 2 has user 100074. The remainder by 9
    // keeps the day a single digit from 1 to 9, so the date stays valid after the fixed 0 for any
    // number of rows.
    s += "(" + std::to_string(100000 + r * 37) +
         ", 'click', '{\"page\": \"/p/" + std::to_string(r) +
         "\", \"ref\": null}', '2024-05-0" + std::to_string(1 + r % 9) +
         " 12:00:00')";
  }
  return s;
}

std::vector<std::string> workload(uint32_t dialect) {
  const bool mysql = dialect == kMysql;
  const bool mssql = dialect == kMssql;
  // Identifiers are quoted as each dialect writes them: backticks for MySQL, brackets for SQL
  // Server, double quotes for PostgreSQL. The parameter marker below differs likewise.
  const char open = mysql ? '`' : mssql ? '[' : '"';
  const char close = mysql ? '`' : mssql ? ']' : '"';
  const std::string param = dialect == kPgsql ? "$1" : "?";
  return {
      "SELECT * FROM users WHERE id = 42",
      "UPDATE accounts SET balance = balance - 25.50, updated_at = NOW() "
      "WHERE id = 1138 AND version = 7",
      "SELECT id, name, email FROM users WHERE email = 'jane@example.com' "
      "LIMIT 1",
      "DELETE FROM sessions WHERE expires_at < '2024-05-01' AND user_id = " +
          param,
      "/* app=shop,env=prod,route=checkout */ SELECT count(*) FROM cart_items "
      "WHERE cart_id = 998877 -- hot path\n AND deleted = false",
      ormSelect(open, close),
      insertRows(20),
      "SELECT p.id, p.title FROM posts p WHERE p.author_id IN (SELECT id FROM "
      "authors WHERE team_id = 12) AND p.tag_id IN (1, 2, 3, 5, 8, 13, 21) "
      "ORDER BY p.id DESC",
  };
}

void runMix(benchmark::State& state, Entry entry, uint32_t dialect) {
  // The settings are shared by all benchmarks in the process, so they are reset before the length
  // is set and again at the end; otherwise one benchmark would run under the limits of another.
  ResetSettingsForTesting();
  MaxDigestLength = 2048;
  const std::vector<std::string> queries = workload(dialect);
  int64_t bytes = 0;
  // The size of one pass over the whole mix, multiplied by the number of iterations for the
  // throughput below.
  for (const auto& q : queries) bytes += static_cast<int64_t>(q.size());
  std::string buffer;
  // More than any query of the mix needs, so the copies inside the timed loop never allocate.
  buffer.reserve(16384);
  for (auto _ : state) {
    for (const auto& q : queries) {
      buffer.assign(q);  // the pass rewrites its input
      const DigestResult r =
          entry(std::span<char>(buffer.data(), buffer.size()), 0, {}, {});
      // Makes the result count as used, so the compiler cannot drop the work being measured.
      benchmark::DoNotOptimize(r.digest.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  // An item is one query, so each iteration counts eight.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(queries.size()));
  ResetSettingsForTesting();
}

void BM_CustomDigestMysql(benchmark::State& state) {
  runMix(state, mysql::CustomDigest, kMysql);
}
void BM_CustomDigestPgsql(benchmark::State& state) {
  runMix(state, pgsql::CustomDigest, kPgsql);
}
void BM_CustomDigestMssql(benchmark::State& state) {
  runMix(state, mssql::CustomDigest, kMssql);
}
BENCHMARK(BM_CustomDigestMysql);
BENCHMARK(BM_CustomDigestPgsql);
BENCHMARK(BM_CustomDigestMssql);

// --- Worst cases of the tool's largest window. ------------------------------

std::string fill(const std::string& unit, const std::string& tail = "") {
  // Adds whole units while another one and the tail still fit, so the result stays within 65,000
  // bytes: the nine bytes of "( select " fit 7,222 times, 64,998 in all. The unit must not be
  // empty, or the text would never grow and the loop never end.
  std::string s;
  while (s.size() + unit.size() + tail.size() <= 65000) s += unit;
  return s + tail;
}

void runWorstCase(benchmark::State& state, const std::string& query,
                  uint32_t flags) {
  ResetSettingsForTesting();
  // As large as the window itself, so the limit does not cut the work short at the 2,048 used for
  // the mix.
  MaxDigestLength = 65000;
  std::string buffer;
  for (auto _ : state) {
    buffer.assign(query);
    // Goes through the common Digest call, where the dialect travels in the flags, unlike runMix,
    // which calls a dialect's function directly.
    const DigestResult r =
        Digest(std::span<char>(buffer.data(), buffer.size()), kMysql | flags);
    benchmark::DoNotOptimize(r.digest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(query.size()));
  ResetSettingsForTesting();
}

// Nested sub-queries whose keyword follows a space: every level copies the
// digest of all levels inside it one byte down.
void BM_WorstNestedSubQueries(benchmark::State& state) {
  runWorstCase(state, fill("( select "), 0);
}
// Statements whose digests are shorter than their text: every ';' moves the
// rest of the window down.
void BM_WorstManyStatements(benchmark::State& state) {
  runWorstCase(state, fill("select  1 ; "), 0);
}
// The same 5,416 statements as above with only the flag changed, so the difference between the two
// times is the effect of kTruncateMultiStmt.
void BM_WorstManyStatementsTruncated(benchmark::State& state) {
  runWorstCase(state, fill("select  1 ; "), kTruncateMultiStmt);
}
// A single list of 8,124 numbers, as each takes eight bytes with its comma and space.
void BM_WorstLongInList(benchmark::State& state) {
  runWorstCase(state, "select * from t where id in (" + fill("123456, ", ")"),
               0);
}
// Distinct groups: every ')' compares against all groups before it.
void BM_WorstRepeatedGroups(benchmark::State& state) {
  std::string s = "select * from t where ";
  // The first letter changes fastest: 0 gives caa, 1 gives cba and 26 gives cab, so 676 names pass
  // before one returns. A group takes 11 bytes, so stopping at 64,980 keeps the text below 65,000.
  for (int i = 0; s.size() < 64980; ++i) {
    s += "(c" + std::string(1, static_cast<char>('a' + i % 26)) +
         std::string(1, static_cast<char>('a' + (i / 26) % 26)) + "=1) or ";
  }
  runWorstCase(state, s, 0);
}
// The counterpart of the case above: each group equals the first one.
void BM_WorstIdenticalGroups(benchmark::State& state) {
  runWorstCase(state, "select * from t where " + fill("(a=1) or "), 0);
}
// Reported in milliseconds, as one iteration digests a whole window.
BENCHMARK(BM_WorstNestedSubQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstManyStatements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstManyStatementsTruncated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstLongInList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstRepeatedGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstIdenticalGroups)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bc::digest
