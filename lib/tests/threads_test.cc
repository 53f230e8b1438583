// Digests from four threads at once give what one thread gives. Built
// against the shared library; `make test-tsan` runs it under
// ThreadSanitizer, which reports any data race between the threads.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/bcqueryid.h"

namespace {

struct Query {
  const char* mode;
  std::string text;
};

// Every mode, tags, long lists, the length limit, triggers and the
// expressions set up below, so that each setting is read by the threads.
std::vector<Query> queries() {
  std::vector<Query> list = {
      {"mysql", "SELECT * FROM users WHERE id = 42"},
      {"mysql",
       "select a, b, c from orders where id in (1, 2, 3) /* app=web */"},
      {"mysql", "UPDATE t SET a = 1 WHERE id = 7 /* app=billing env=prod */"},
      {"mysql", "insert into tmp_123 (a, b) values (1, 'x'), (2, 'y')"},
      {"mysql", "select case when a = 1 then 'x' else 'y' end from t"},
      {"mysql", "select * from t1 join t2 on t1.a = t2.b; delete from t3"},
      {"pgsql", "SELECT $1::int, E'\\n' FROM \"Users\" WHERE x = ANY($2)"},
      {"pgsql", "select * from events where ts > now() - interval '1 day'"},
      {"mssql", "SELECT TOP (10) [Name] FROM [dbo].[Users] WHERE Id = @id"},
      {"mssql", "exec sp_who2 N'abc', 12"},
      {"redis", "GET user:1234"},
      {"redis", "SET session_abc 12345 EX 60"},
      {"redis", "HSET h f1 v1 f2 v2"},
      {"redis", "NOSUCHCOMMAND a b"},
  };
  std::string longList = "select * from t where id in (";
  for (int i = 0; i < 3000; ++i) longList += std::to_string(i) + ", ";
  longList += "0)";
  list.push_back({"mysql", longList});
  // Nested runs whose innermost text holds characters above ASCII: the
  // table and WHERE expressions' carried searches read them through the
  // per-thread answers of RE2.
  for (const char* inner : {"`\xc3\xa9` zz", "\xe2\x84\xaa\xc5\xbf zz",
                            "\xe4\xb8\xad zz", "\xc3 zz"}) {
    std::string tables = "select * from ";
    std::string where = "select * from t where ";
    for (int i = 0; i < 15; ++i) {
      tables += "(select * from ";
      where += "a in (select * from t where ";
    }
    list.push_back({"mysql", tables + inner});
    list.push_back({"mysql", where + inner});
  }
  for (int i = 0; i < 50; ++i) {
    list.push_back({"mysql", "select c" + std::to_string(i) + " from orders_" +
                                 std::to_string(i * 7919) +
                                 " where k = " + std::to_string(i)});
  }
  return list;
}

std::string run(const Query& q) {
  bcqid_result r;
  char* error = nullptr;
  if (bcqid_digest(q.mode, q.text.data(), q.text.size(), &r, &error) !=
      BCQID_OK) {
    std::string text = std::string("error: ") + error;
    bcqid_free(error);
    return text;
  }
  char id[17];
  std::snprintf(id, sizeof id, "%016" PRIx64, r.id);
  std::string line = std::string(id) + "|" +
                     std::string(r.verb, r.verb_length) + "|" +
                     std::string(r.digest, r.digest_length);
  for (size_t i = 0; i < r.tag_count; ++i) {
    line += "|" + std::string(r.tags[i].name, r.tags[i].name_length) + ":" +
            std::string(r.tags[i].value, r.tags[i].value_length);
  }
  bcqid_result_free(&r);
  return line;
}

TEST(CapiThreadsTest, FourThreadsGiveWhatOneGives) {
  const char* names[] = {"digest-tags",
                         "max-digest-length",
                         "digest-flag-triggers",
                         "trigger-flags",
                         "strip-columns-regexp",
                         "digest-protect-regexp",
                         "digest-stopwords",
                         "collapse-tables-regexp-select",
                         "collapse-where-cond-regexp"};
  const char* values[] = {"both",   "600",         "from orders_",
                          "both",   "^(?i)insert", "^c[0-9]+$",
                          "delete", "[yz]z.*from", "z{2}\\s*[a-z]+ in"};
  char* error = nullptr;
  ASSERT_EQ(bcqid_setup(names, values, std::size(names), &error), BCQID_OK)
      << error;

  const std::vector<Query> list = queries();
  std::vector<std::string> want;
  for (const Query& q : list) want.push_back(run(q));
  for (const std::string& w : want) ASSERT_FALSE(w.starts_with("error"));

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, &got, t] {
      // Each thread starts at its own place in the list, so different
      // modes and settings are read at the same moment.
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < list.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t) * 13) % list.size();
          got[static_cast<size_t>(t)].push_back(run(list[k]));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto& mine = got[static_cast<size_t>(t)];
    ASSERT_EQ(mine.size(), list.size() * kRounds);
    for (size_t n = 0; n < mine.size(); ++n) {
      const size_t k =
          (n % list.size() + static_cast<size_t>(t) * 13) % list.size();
      ASSERT_EQ(mine[n], want[k]) << "thread " << t << ", query " << k;
    }
  }
}

}  // namespace
