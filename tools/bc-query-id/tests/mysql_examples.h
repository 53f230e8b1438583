// Queries and their digests in mysql mode with no options, shared by the
// in-process and the end-to-end tests of the SQL modes.
#pragma once

#include <string_view>

namespace bc::tool::testing {

// Pairs SQL texts with the exact digest text each must yield, as constant data that a test can
// loop over without any set-up. Entries do not depend on each other, so their order carries no
// meaning.
struct DigestExample {
  // Views a string literal, which outlives every test; a NUL inside the literal would end the view
  // early.
  std::string_view query;
  std::string_view digest;
};

// Near-identical inputs pin the edges: "a = -1" takes the sign into the placeholder but "a-3"
// keeps it, "col1" becomes "col?" while "face1", all hex digits, becomes "?", and two rows of
// values fold into one "(?)".
inline constexpr DigestExample kMysqlExamples[] = {
    {"SELECT  *\n FROM   users WHERE id = 42",
     "select * from users where id=?"},
    {"select 'it''s', 'a' \"b\"", "select ?, ?"},
    {"SELECT -1, +2, a-3", "select ?, ?, a-?"},
    {"select 1 -1", "select ? -?"},
    {"where a = -1", "where a=?"},
    {"select x'1F', b'01', N'abc', _utf8'x'", "select ?, ?, ?, ?"},
    {"/*!40101 SET NAMES utf8 */", "/*!? set names utf? */"},
    {"select 1 -- note\nfrom t", "select ? from t"},
    {"select 1-- note\nfrom t", "select ?from t"},
    {"select 1 --x", "select ? --x"},
    {"select * from log_2021_01", "select * from log_?_?"},
    {"select col1 from t2", "select col? from t?"},
    {"select face1 from t", "select ? from t"},
    {"select a.b , c . d", "select a.b , c.d"},
    {"select null, a is null, b = null", "select null, a is null, b=?"},
    {"select true, false", "select ?, ?"},
    {"true", "true"},
    {"SELECT COUNT(id) FROM orders WHERE created_at > '2020-01-01' GROUP BY "
     "user_id HAVING COUNT(id) > 5",
     "select count(id) from orders where created_at>? group by user_id "
     "having count(id)>?"},
    {"select 'unterminated", "select ?"},
    {"select /* unterminated", "select"},
    {"select * from t where id = :id", "select * from t where id=:id"},
    {"SET NAMES utf8mb4", "set names utf?mb?"},
    {"insert into t (a, b) values (1, 'x'), (2, 'y')",
     "insert into t (a, b) values (?)"},
};

}  // namespace bc::tool::testing
