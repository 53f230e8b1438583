// Hostile input through the built program: records, option values and
// configuration files that a log of unknown origin or a careless caller may
// hand it. Whatever the input, the program must not crash or hang, must
// answer every record with exactly one line (on standard output, or as a
// message naming the record), and must exit with the status it reports.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bc-query-id/tests/run_tool.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;
using testing::RunTool;

// The identifier of the empty digest (MD5 of "", first eight bytes).
constexpr std::string_view kEmptyId = "d41d8cd98f00b204";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isHexId(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "bc-hostile-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name, std::string_view bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(HostileInput, RecordsOfOnlySeparators) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  const std::string empty(kEmptyId);
  const Case cases[] = {
      {"only record separators", {}, "\0\0\0\0"s, ""},
      {"only newlines", {"--record-sep=10"}, "\n\n\n\n", ""},
      {"only field separators",
       {"--record-sep=10", "--extra-fields=2"},
       "\t\t\t\n",
       "\t\t" + empty + "\n"},
      {"separator bytes as the query, every column",
       {"--record-sep=10", "--show-verb", "--show-digest", "--show-tags"},
       "\t\n \n",
       empty + "\t\t\t\n" + empty + "\t\t\t\n"},
      {"byte 0xFF as both separators",
       {"--record-sep=0xFF", "--field-sep=0xFF", "--extra-fields=1"},
       "\xFF\xFF\xFF",
       ""},
  };
  for (const std::string mode : {"mssql", "mysql", "pgsql", "redis"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(mode + ": " + c.name);
      auto args = c.args;
      args.push_back("--mode=" + mode);
      const auto r = RunTool(args, c.input);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(HostileInput, InvalidUtf8InQueries) {
  // Lone continuation bytes, a truncated sequence, an overlong form, an
  // encoded surrogate, bytes that never occur in UTF-8, inside and outside
  // strings, names, comments and tags.
  const std::vector<std::string> queries = {
      "select '\x80\xBF' from t\xC3",
      "select * from \xC0\xAF where a = \xED\xA0\x80",
      "/* app=\xFE\xFF */ update t\xF8 set a = 'x\xF4\x90\x80\x80' -- \xC3",
      "insert into `\xE2\x82` values (\"\xFF\", [\xFE], $\xFF$a$\xFF$)",
      "\xFF\xFE\xFD",
      "SET k\xFF v\xC3",
  };
  std::string input;
  for (const auto& q : queries) input += q + "\n";
  for (const std::string mode : {"mssql", "mysql", "pgsql", "redis"}) {
    SCOPED_TRACE(mode);
    const auto r = RunTool({"--record-sep=10", "--mode=" + mode}, input);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), queries.size()) << r.out;
    for (const auto& line : lines) EXPECT_TRUE(isHexId(line)) << line;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(HostileInput, InvalidUtf8Separators) {
  // A separator byte that is half of a UTF-8 sequence splits the sequence.
  auto r =
      RunTool({"--record-sep=0xC3", "--field-sep=0xA9", "--extra-fields=1"},
              "a\xA9select 1\xC3\xA9select 2\xC3");
  EXPECT_EQ(r.out,
            "a\xA9"
            "1fe1379fe2a31b8d\n\xA9"
            "1fe1379fe2a31b8d\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The field separator is written back in the extra columns as a character.
  r = RunTool({"--record-sep=10", "--field-sep=0xFF", "--show-verb"},
              "select 1\n");
  EXPECT_EQ(r.out, "1fe1379fe2a31b8d\xC3\xBFselect\n");
  EXPECT_EQ(r.status, 0);
}

TEST(HostileInput, InvalidUtf8OptionValues) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // for "select 1\n"
    std::string err;
  };
  const Case cases[] = {
      {{"--mode=\xFF"},
       1,
       "",
       "invalid value \"\\xff\" for flag -mode: value not allowed\n"},
      {{"--digest-protect-regexp=\xFF"},
       1,
       "",
       "Invalid digest-protect-regexp regexp \"\\xff\": invalid UTF-8\n"},
      {{"--strip-columns-regexp=a\xC3"},
       1,
       "",
       "Invalid strip-columns-regexp regexp \"a\\xc3\": invalid UTF-8\n"},
      {{"--record-sep=\xFF\xFE"},
       1,
       "",
       "invalid value \"\\xff\\xfe\" for flag -record-sep: invalid syntax (a "
       "byte: one character, or a number from 0 to 255 in base 2, 8, 10 or "
       "16)\n"},
      {{"--digest-stopwords=\xFF,\xC3", "--digest-pfx-collapse=\xC3,\xFE",
        "--digest-flag-triggers=\xE9", "--show-digest"},
       0,
       "1fe1379fe2a31b8d\tselect ?\n",
       ""},
      {{"--\xFF"}, 1, "", "flag provided but not defined: -\xFF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto args = c.args;
    args.push_back("--record-sep=10");
    const auto r = RunTool(args, "select 1\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err);
    } else {
      // Parse errors come with the usage text; the first line names the fault.
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
  }
}

TEST(HostileInput, InvalidUtf8ConfigurationFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string json;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"in a string", "{\"mode\": \"\xFF\"}", 1, ""},
      {"between members", "{\"mode\": \"mysql\" \xFF}", 1, ""},
      {"a lone surrogate escape", R"({"mode": "\udc00"})", 1, ""},
      {"in a member name", "{\"\xC3\": 1, \"show-verb\": true}", 1, ""},
      {"in a text option",
       "{\"digest-stopwords\": \"\xFF\", \"show-verb\": true}", 1, ""},
      {"a byte-order mark", "\xEF\xBB\xBF{\"show-verb\": true}", 0,
       "1fe1379fe2a31b8d\tselect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("c.conf", c.json);
    const auto r =
        RunTool({"--record-sep=10", "--config-file=" + path}, "select 1\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST(HostileInput, NulBytesInsideNewlineRecords) {
  // NUL is white space to the digest and an ordinary byte inside a string.
  const auto r =
      RunTool({"--record-sep=10", "--show-digest", "--extra-fields=1"},
              "a\0b\tselect 'x\0y', \0 1\n\0\tselect\0 2\n\0\0\n"s);
  EXPECT_EQ(r.out,
            "a\0b\t6604b26efb496ea4\tselect ?, ?\n"
            "\0\t1fe1379fe2a31b8d\tselect ?\n"s);
  EXPECT_EQ(r.err, "<stdin>:3: unable to split fields: no separators found\n");
  EXPECT_EQ(r.status, 0);
}

TEST(HostileInput, DeepNestingAndManyStatementsAtTheLargestWindow) {
  const auto repeat = [](std::string_view text, int n) {
    std::string s;
    s.reserve(text.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s += text;
    return s;
  };
  constexpr int kDepth = 100000;
  const std::vector<std::pair<const char*, std::string>> records = {
      {"parentheses", repeat("(", kDepth) + "select 1" + repeat(")", kDepth)},
      {"sub-queries", "select * from t where a in " +
                          repeat("(select b from u where c in ", kDepth) +
                          "(1)" + repeat(")", kDepth)},
      {"unclosed sub-queries", repeat("(select ", kDepth)},
      {"statements", repeat("select 1;", 65000)},
      {"statements with strings", repeat("insert into t values ('a');", 65000)},
  };
  for (const char* limit : {"65000", "-1"}) {
    for (const char* mode : {"mysql", "pgsql", "mssql"}) {
      std::string input;
      for (const auto& [name, record] : records) input += record + '\0';
      const auto r = RunTool({std::string("--max-digest-length=") + limit,
                              std::string("--mode=") + mode, "--show-digest"},
                             input);
      SCOPED_TRACE(std::string(mode) + " at " + limit);
      const auto lines = linesOf(r.out);
      ASSERT_EQ(lines.size(), records.size()) << r.err;
      for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(records[i].first);
        EXPECT_TRUE(isHexId(lines[i].substr(0, 16)));
        EXPECT_EQ(lines[i][16], '\t');
        if (std::string_view(limit) == "65000") {
          EXPECT_LE(lines[i].size() - 17, 65000u + 63u);
        }
      }
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(HostileInput, ConfigurationFileOf100Megabytes) {
  TempDir dir;
  // A member no option has, 100 MB long, before the one that counts: more
  // than any configuration needs, refused before it is read whole.
  std::string json = "{\"padding\": \"";
  json.append(size_t{100} << 20, 'x');
  json += "\", \"mode\": \"mysql\", \"show-digest\": true}";
  const std::string path = dir.file("big.conf", json);
  json.clear();
  json.shrink_to_fit();
  auto r =
      RunTool({"--record-sep=10", "--config-file=" + path}, "select \"a\"\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "configuration file " + path + ": larger than 1048576 bytes\n");
  EXPECT_EQ(r.status, 1);

  // Just under the cap it is read. mysql reads "a" as a string, mssql as a
  // name.
  json = "{\"padding\": \"";
  json.append((size_t{1} << 20) - 100, 'x');
  json += "\", \"mode\": \"mysql\", \"show-digest\": true}";
  r = RunTool(
      {"--record-sep=10", "--config-file=" + dir.file("near.conf", json)},
      "select \"a\"\n");
  EXPECT_EQ(r.out, "1fe1379fe2a31b8d\tselect ?\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(HostileInput, ConfigurationFileNestedMillionsDeep) {
  TempDir dir;
  // As deep as the size cap of a configuration file allows.
  std::string json = "{\"padding\": ";
  json.append(size_t{500} << 10, '[');
  json.append(size_t{500} << 10, ']');
  json += "}";
  const auto r = RunTool(
      {"--record-sep=10", "--config-file=" + dir.file("deep.conf", json)},
      "select 1\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "invalid configuration: values nested more than 256 deep\n")
      << r.err.substr(0, 200);
  EXPECT_EQ(r.status, 1);
}

TEST(HostileInput, ArgumentListOf100000Options) {
  std::vector<std::string> args;
  for (int i = 0; i < 50000; ++i) {
    args.push_back("--show-verb");
    args.push_back(i % 2 == 0 ? "--mode=mysql" : "--mode=pgsql");
  }
  args.push_back("--record-sep=10");
  auto r = RunTool(args, "select 1\n");
  EXPECT_EQ(r.out, "1fe1379fe2a31b8d\tselect\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The last one is wrong: reported after all the others were read.
  args.back() = "--record-sep=nope";
  r = RunTool(args, "select 1\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "invalid value \"nope\" for flag -record-sep: invalid syntax (a "
            "byte: one character, or a number from 0 to 255 in base 2, 8, 10 "
            "or 16)");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace bc::tool
