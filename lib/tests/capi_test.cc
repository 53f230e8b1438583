// The C interface against the tool itself: the same set-up errors, the same
// identifiers, verbs, digests and tags over the benchmark corpora, and the
// contract of the header (states, ownership, faults).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bcqueryid.h"
#include "lib/capi_testing.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/run_tool.h"

namespace {

using bc::tool::testing::RunTool;

struct Option {
  std::string name;
  std::optional<std::string> value;  // none: a bare switch
};

// Runs bcqid_setup; returns the status and the message ("" when none).
std::pair<bcqid_status, std::string> setupWith(
    const std::vector<Option>& options) {
  std::vector<const char*> names;
  std::vector<const char*> values;
  for (const Option& o : options) {
    names.push_back(o.name.c_str());
    values.push_back(o.value ? o.value->c_str() : nullptr);
  }
  char* error = reinterpret_cast<char*>(1);  // must be overwritten
  const bcqid_status status =
      bcqid_setup(names.data(), values.data(), names.size(), &error);
  std::string message = error != nullptr ? error : "";
  bcqid_free(error);
  return {status, message};
}

// The tool's arguments for the same options.
std::vector<std::string> toolArgs(const std::vector<Option>& options) {
  std::vector<std::string> args;
  for (const Option& o : options) {
    args.push_back("--" + o.name + (o.value ? "=" + *o.value : ""));
  }
  return args;
}

// The line the tool writes for a record with --show-verb --show-digest
// --show-tags, made from the library's result.
std::string lineOf(const bcqid_result& r) {
  char id[17];
  std::snprintf(id, sizeof id, "%016" PRIx64, r.id);
  std::string line = id;
  line.append("\t").append(r.verb, r.verb_length);
  line.append("\t").append(r.digest, r.digest_length).append("\t");
  for (size_t i = 0; i < r.tag_count; ++i) {
    if (i > 0) line.push_back(',');
    line.append(r.tags[i].name, r.tags[i].name_length).push_back(':');
    line.append(r.tags[i].value, r.tags[i].value_length);
  }
  return line;
}

class CapiTest : public ::testing::Test {
 protected:
  void SetUp() override { bc::capi::ResetForTesting(); }
  void TearDown() override { bc::capi::ResetForTesting(); }

  // The library's line for one query, or "error <code>: <message>".
  static std::string digestLine(const char* mode, std::string_view query) {
    bcqid_result result;
    char* error = nullptr;
    const bcqid_status status =
        bcqid_digest(mode, query.data(), query.size(), &result, &error);
    if (status != BCQID_OK) {
      std::string text = "error " + std::to_string(status) + ": " + error;
      bcqid_free(error);
      EXPECT_EQ(result.storage_, nullptr);
      bcqid_result_free(&result);
      return text;
    }
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(result.id,
              bcqid_id_from_string(result.digest, result.digest_length));
    std::string line = lineOf(result);
    bcqid_result_free(&result);
    EXPECT_EQ(result.storage_, nullptr);
    return line;
  }
};

// Every refused option gives the message the tool prints for it.
TEST_F(CapiTest, SetupErrorsAreTheTools) {
  const std::vector<std::vector<Option>> cases = {
      {{"mode", "MySQL"}},
      {{"no-such-option", "1"}},
      {{"mode", std::nullopt}},
      {{"show-digest", "maybe"}},
      {{"max-digest-length", "lots"}},
      {{"record-sep", "0x1ff"}},
      {{"digest-protect-regexp", "("}},
      {{"strip-columns-regexp", "a"}, {"strip-columns-regexp-update", "[z"}},
      {{"config-file", "/nonexistent/bc-query-id.conf"}},
      {{"strip-select-columns", "sometimes"}},
  };
  for (const auto& options : cases) {
    const auto args = toolArgs(options);
    SCOPED_TRACE(args.front());
    const auto tool = RunTool(args, "select 1");
    ASSERT_EQ(tool.status, 1);
    ASSERT_TRUE(tool.err.ends_with("\n"));
    const auto [status, message] = setupWith(options);
    EXPECT_EQ(status, BCQID_ERR_OPTION);
    EXPECT_EQ(message + "\n", tool.err);
    EXPECT_EQ(digestLine(nullptr, "select 1"), "error 2: settings not set up");
  }
}

TEST_F(CapiTest, PrintingOptionsAreRefused) {
  for (const char* name : {"help", "h", "help-json", "help-secret", "license",
                           "version", "build-version"}) {
    SCOPED_TRACE(name);
    const auto [status, message] = setupWith({{name, std::nullopt}});
    EXPECT_EQ(status, BCQID_ERR_OPTION);
    EXPECT_EQ(message,
              std::string("option prints and exits, not available in the "
                          "library: -") +
                  name);
  }
  // The same switch from a configuration file neither prints nor exits.
  const std::string file = testing::TempDir() + "capi_version.conf";
  std::ofstream(file) << R"({"version": true})";
  const auto [status, message] = setupWith({{"config-file", file}});
  EXPECT_EQ(status, BCQID_ERR_OPTION);
  EXPECT_EQ(message,
            "an option that prints and exits was set, not available in the "
            "library");
  std::filesystem::remove(file);
}

// A set-up that failed halfway (the first expression installed, the second
// refused) leaves nothing behind: the next one starts from the defaults.
TEST_F(CapiTest, FailedSetupLeavesNothingInForce) {
  const std::string query = "select a, b from t1 where x in (1, 2)";
  EXPECT_EQ(setupWith({{"strip-select-columns", "always"},
                       {"max-digest-length", "10"},
                       {"strip-columns-regexp", "."},
                       {"strip-columns-regexp-select", "("}})
                .first,
            BCQID_ERR_OPTION);
  ASSERT_EQ(setupWith({}).first, BCQID_OK);
  const auto tool =
      RunTool({"--show-verb", "--show-digest", "--show-tags"}, query);
  EXPECT_EQ(digestLine(nullptr, query) + "\n", tool.out);
}

TEST_F(CapiTest, SetupSucceedsOnce) {
  ASSERT_EQ(setupWith({{"mode", "mysql"}}).first, BCQID_OK);
  const auto [status, message] = setupWith({{"mode", "pgsql"}});
  EXPECT_EQ(status, BCQID_ERR_STATE);
  EXPECT_EQ(message, "settings already set up");
  EXPECT_EQ(digestLine(nullptr, "select 1"), digestLine("mysql", "select 1"));
}

// The library reads only what the caller names: neither BC_ variables nor
// the tool's default configuration file, but a configuration file named in
// the options, as the tool does.
TEST_F(CapiTest, OnlyNamedSourcesAreRead) {
  ASSERT_EQ(setenv("BC_MODE", "redis", 1), 0);
  ASSERT_EQ(setupWith({}).first, BCQID_OK);
  unsetenv("BC_MODE");
  EXPECT_EQ(digestLine(nullptr, "GET user:1"),
            digestLine("mssql", "GET user:1"));

  bc::capi::ResetForTesting();
  const std::string file = testing::TempDir() + "capi_mode.conf";
  std::ofstream(file) << R"({"mode": "redis", "digest-stopwords": "where"})";
  ASSERT_EQ(setupWith({{"config-file", file}}).first, BCQID_OK);
  const auto tool = RunTool(
      {"--config-file=" + file, "--show-verb", "--show-digest", "--show-tags"},
      "GET user:1");
  EXPECT_EQ(digestLine(nullptr, "GET user:1") + "\n", tool.out);
  // The stop-word from the file is in force (the tool prints this line).
  EXPECT_EQ(digestLine("mysql", "select a from t where b = 1"),
            "e8b0d6ab74f147a8\tselect\tselect a from t where\t");
  std::filesystem::remove(file);
}

TEST_F(CapiTest, ArgumentErrors) {
  char* error = nullptr;
  EXPECT_EQ(bcqid_setup(nullptr, nullptr, 1, &error), BCQID_ERR_ARGUMENT);
  EXPECT_STREQ(error, "names is NULL");
  bcqid_free(error);
  const char* names[] = {"mode", nullptr};
  EXPECT_EQ(bcqid_setup(names, nullptr, 2, &error), BCQID_ERR_ARGUMENT);
  EXPECT_STREQ(error, "name 1 is NULL");
  bcqid_free(error);
  // A NULL error pointer is allowed; the status still tells.
  EXPECT_EQ(bcqid_setup(names, nullptr, 2, nullptr), BCQID_ERR_ARGUMENT);

  ASSERT_EQ(bcqid_setup(nullptr, nullptr, 0, &error), BCQID_OK);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(bcqid_digest("mysql", "select 1", 8, nullptr, nullptr),
            BCQID_ERR_ARGUMENT);
  EXPECT_EQ(digestLine("oracle", "select 1"),
            "error 3: unknown mode \"oracle\"");
  EXPECT_EQ(digestLine("", "select 1"), "error 3: unknown mode \"\"");
  bcqid_result result;
  EXPECT_EQ(bcqid_digest("mysql", nullptr, 3, &result, &error),
            BCQID_ERR_ARGUMENT);
  EXPECT_STREQ(error, "query is NULL");
  bcqid_free(error);
  EXPECT_EQ(bcqid_digest("mysql", nullptr, 0, &result, nullptr), BCQID_OK);
  EXPECT_EQ(result.digest_length, 0u);
  EXPECT_STREQ(result.digest, "");
  EXPECT_EQ(result.id, bcqid_id_from_string("", 0));
  bcqid_result_free(&result);
  bcqid_result_free(&result);  // emptied, so freeing again is harmless
  bcqid_result_free(nullptr);
  bcqid_free(nullptr);
}

// A fault inside a digestor is that call's error; the next call is fine.
TEST_F(CapiTest, FaultIsTheCallsError) {
  ASSERT_EQ(setupWith({}).first, BCQID_OK);
  bc::tool::digestorTable()["pgsql"] = [](std::span<char>, std::string&,
                                          bool) -> bc::tool::DigestOutput {
    throw std::out_of_range("index 9 past the end");
  };
  EXPECT_EQ(digestLine("pgsql", "select 1"),
            "error 4: panic detected: index 9 past the end");
  EXPECT_EQ(digestLine("mysql", "select 1"), digestLine("mssql", "select 1"));
}

// Past the length limit the library copies only what the digest can look
// at, as the tool's loop keeps only that much of a record.
TEST_F(CapiTest, LongQueriesEqualTheTool) {
  ASSERT_EQ(setupWith({{"max-digest-length", "100"}}).first, BCQID_OK);
  std::string sql = "select ";
  while (sql.size() < 300000)
    sql += "column_" + std::to_string(sql.size()) + ", ";
  sql += "x from t";
  std::string redis = "MSET";
  while (redis.size() < 300000)
    redis += " key:" + std::to_string(redis.size()) + " v";
  for (const auto& [mode, query] :
       {std::pair{"mysql", sql}, std::pair{"redis", redis}}) {
    SCOPED_TRACE(mode);
    const auto tool =
        RunTool({"--max-digest-length=100", "--show-verb", "--show-digest",
                 "--show-tags", std::string("--mode=") + mode},
                query);
    EXPECT_EQ(digestLine(mode, query) + "\n", tool.out);
  }
}

TEST_F(CapiTest, Identifiers) {
  const std::string_view digest = "select * from users where id=?";
  EXPECT_EQ(bcqid_id_from_string(digest.data(), digest.size()),
            0x2372fb123b18a108u);
  EXPECT_EQ(bcqid_id_from_string(nullptr, 5), bcqid_id_from_string("", 0));
  EXPECT_STREQ(bcqid_version(), bc::tool::kVersion.data());
}

// Results kept across calls are the caller's: later digests on the same
// thread do not touch them, and bytes the caller reuses are not referred to.
TEST_F(CapiTest, ResultsOwnTheirBytes) {
  ASSERT_EQ(setupWith({{"mode", "mysql"}}).first, BCQID_OK);
  std::string query = "SELECT a FROM t /* app=x */ WHERE id = 1";
  bcqid_result first;
  ASSERT_EQ(bcqid_digest(nullptr, query.data(), query.size(), &first, nullptr),
            BCQID_OK);
  const std::string before = lineOf(first);
  query.assign(query.size(), 'z');
  EXPECT_EQ(digestLine(nullptr, "update u set b = 2"),
            digestLine("mysql", "update u set b = 2"));
  EXPECT_EQ(lineOf(first), before);
  EXPECT_EQ(before,
            "bde465c77eded113\tselect\tselect a from t where id=?\tapp:x");
  bcqid_result_free(&first);
}

// The whole of each benchmark corpus, digested by the tool and by the
// library with the same options, line for line.
TEST_F(CapiTest, CorporaEqualTheTool) {
  struct Corpus {
    const char* kind;
    const char* mode;
  };
  const Corpus corpora[] = {{"oltp", "mysql"},   {"orm", "mysql"},
                            {"insert", "mysql"}, {"tagged", "mysql"},
                            {"pgsql", "pgsql"},  {"mssql", "mssql"},
                            {"redis", "redis"}};
  const std::vector<Option> options = {{"digest-tags", "value"},
                                       {"strip-case", "always"},
                                       {"max-digest-length", "1000"}};
  ASSERT_EQ(setupWith(options).first, BCQID_OK);
  const std::string file =
      testing::TempDir() + "capi_corpus" + std::to_string(getpid());
  for (const Corpus& corpus : corpora) {
    SCOPED_TRACE(corpus.kind);
    const std::string command = std::string("python3 ") + BC_SOURCE_DIR +
                                "/bench/gen_corpus.py --kind " + corpus.kind +
                                " --size 0.3 --output " + file;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});

    bc::tool::testing::ToolOptions run;
    run.args = toolArgs(options);
    for (const char* a : {"--show-verb", "--show-digest", "--show-tags"}) {
      run.args.push_back(a);
    }
    run.args.push_back(std::string("--mode=") + corpus.mode);
    run.stdinPath = file;
    const auto tool = RunTool(run);
    ASSERT_EQ(tool.status, 0);
    ASSERT_EQ(tool.err, "");

    std::vector<std::string> mine;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view query(text.data() + start, end - start);
      start = end + 1;
      if (!query.empty()) mine.push_back(digestLine(corpus.mode, query));
    }
    ASSERT_GT(mine.size(), 100u);

    // A digest or tag holding a line break spreads over several lines of
    // the tool's output (or is escaped there); each record's text is
    // gathered up to the line that starts with the next record's
    // identifier, and compared whole where nothing in it needs escaping.
    std::vector<std::string> lines;
    std::istringstream out(tool.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    size_t next = 0;
    size_t whole = 0;  // records compared in full
    for (size_t k = 0; k < mine.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(k + 1));
      const std::string& want = mine[k];
      ASSERT_LT(next, lines.size());
      std::string theirs = lines[next++];
      const std::string nextId =
          k + 1 < mine.size() ? mine[k + 1].substr(0, 17) : "";
      while (next < lines.size() && !lines[next].starts_with(nextId)) {
        theirs.append("\n").append(lines[next++]);
      }
      const size_t columns = want.find('\t', 17) + 1;  // id and verb
      if (want.find_first_of("\n\r\\", columns) == std::string::npos &&
          std::count(want.begin(), want.end(), '\t') == 3) {
        ASSERT_EQ(want, theirs);
        ++whole;
      } else {
        ASSERT_EQ(want.substr(0, columns), theirs.substr(0, columns));
      }
    }
    EXPECT_EQ(next, lines.size());
    EXPECT_GT(whole, mine.size() * 9 / 10);
  }
  std::filesystem::remove(file);
}

}  // namespace
