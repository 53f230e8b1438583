#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fault.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/memory_streams.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;

// Both streams append to one log, so a test sees the order in which the bytes
// reached the two streams, as a terminal or a shared file would.
struct Log {
  std::string out, err, both;
};

class LogSink final : public OutputSink {
 public:
  LogSink(Log& log, bool isErr) : log_(log), isErr_(isErr) {}
  Error Write(std::string_view bytes) override {
    (isErr_ ? log_.err : log_.out).append(bytes);
    log_.both.append(bytes);
    return Error();
  }

 private:
  Log& log_;
  bool isErr_;
};

// Hands out the input in chunks of a fixed size, then optionally fails.
class MemorySource final : public InputSource {
 public:
  MemorySource(std::string data, size_t chunk, std::string failure = "",
               const Log* log = nullptr)
      : data_(std::move(data)),
        chunk_(chunk),
        failure_(std::move(failure)),
        log_(log) {}
  ReadResult Read(char* buffer, size_t capacity) override {
    if (log_ != nullptr) outputAtRead.push_back(log_->out);
    if (pos_ == data_.size()) {
      if (!failure_.empty()) return {0, Error(failure_)};
      return {0, Error()};
    }
    const size_t n = std::min({chunk_, capacity, data_.size() - pos_});
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return {n, Error()};
  }
  std::vector<std::string> outputAtRead;  // stdout as it stood at each read

 private:
  std::string data_;
  size_t chunk_;
  std::string failure_;
  const Log* log_;
  size_t pos_ = 0;
};

// Test digestors: the digest is the query itself, so identifiers of known
// texts can be checked without a digest engine.
DigestOutput echoDigestor(std::span<char> query, std::string&, bool) {
  return {std::string_view(query.data(), query.size()), "echo", {}};
}

DigestOutput taggedDigestor(std::span<char> query, std::string&, bool) {
  return {std::string_view(query.data(), query.size()),
          "tagged",
          {{"app", "shop"}, {"env", "prod"}}};
}

DigestOutput faultyDigestor(std::span<char> query, std::string& scratch,
                            bool wantVerb) {
  if (std::string_view(query.data(), query.size()) == "boom") {
    throw Fault("index out of range [5] with length 3");
  }
  if (std::string_view(query.data(), query.size()) == "throw") throw 42;
  return echoDigestor(query, scratch, wantVerb);
}

DigestOutput scratchDigestor(std::span<char> query, std::string& scratch,
                             bool) {
  scratch.assign(query.data(), query.size());
  scratch += "!";
  // The in-place engines overwrite the query; this one does too, to show the
  // prefix is unaffected.
  for (char& c : query) c = 'X';
  return {scratch, "", {}};
}

class RecordLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    auto& table = digestorTable();
    saved_ = table;
    table["echo"] = echoDigestor;
    table["tagged"] = taggedDigestor;
    table["faulty"] = faultyDigestor;
    table["scratch"] = scratchDigestor;
    settings().mode = "echo";
  }
  void TearDown() override {
    settings() = Settings{};
    digestorTable() = saved_;
  }

  struct Run {
    Log log;
    int status;
  };
  Run run(const std::string& input, size_t chunk = 1 << 20,
          const std::string& failure = "") {
    Run r;
    MemorySource source(input, chunk, failure);
    LogSink out(r.log, false), err(r.log, true);
    r.status = RunRecordLoop(source, out, err);
    return r;
  }

  std::map<std::string, digestor, std::less<>> saved_;
};

TEST_F(RecordLoopTest, RecordsAndSeparators) {
  struct Case {
    const char* name;
    std::string input;
    uint8_t recordSep;
    std::string wantOut;
  };
  const Case cases[] = {
      {"empty input", "", 0, ""},
      {"last record without separator", "select ?", 0, "1fe1379fe2a31b8d\n"},
      {"trailing separator", "select ?\0"s, 0, "1fe1379fe2a31b8d\n"},
      {"empty records write nothing", "\0\0select ?\0\0"s, 0,
       "1fe1379fe2a31b8d\n"},
      {"newline separator, last line unterminated", "select ?\nselect 44", 10,
       "1fe1379fe2a31b8d\n005f7e68c77ecb5a\n"},
      {"newline inside a NUL-separated record", "select ?\nx\0select 44"s, 0,
       "fa7a703949bdd714\n005f7e68c77ecb5a\n"},
      {"byte 5 as separator", "select ?\x05select 44", 5,
       "1fe1379fe2a31b8d\n005f7e68c77ecb5a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings().recordSep = c.recordSep;
    // Byte by byte, so every record crosses read boundaries too.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      auto r = run(c.input, chunk);
      EXPECT_EQ(r.log.out, c.wantOut) << "chunk " << chunk;
      EXPECT_EQ(r.log.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST_F(RecordLoopTest, IdentifierFormats) {
  // "select 44" has an identifier whose top byte is 0.
  auto r = run("select ?\0select 44\0"s);
  EXPECT_EQ(r.log.out, "1fe1379fe2a31b8d\n005f7e68c77ecb5a\n");

  settings().decimal = true;
  settings().extraFields = 1;
  // The second record's query is empty: the identifier of the empty text is
  // above 2^63 and must print unsigned.
  r = run("p\tselect ?\0p\t\0"s);
  EXPECT_EQ(r.log.out, "p\t2297178444777331597\np\t15284527576400310788\n");
}

TEST_F(RecordLoopTest, PassThroughFields) {
  settings().extraFields = 2;
  auto r = run("a\tb\tselect ?\0a\tb\tselect\t?\0a\tselect 1\0\0x\0"s);
  // The query keeps any further field separators.
  EXPECT_EQ(r.log.out,
            "a\tb\t1fe1379fe2a31b8d\n"
            "a\tb\t"
            "b072c57bb554280e\n");
  EXPECT_EQ(r.log.err,
            "<stdin>:3: unable to split fields: only 1 separator(s) found\n"
            "<stdin>:5: unable to split fields: no separators found\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(RecordLoopTest, OptionalColumns) {
  settings().showVerb = settings().showDigest = settings().showTags = true;
  settings().mode = "tagged";
  auto r = run("select ?");
  EXPECT_EQ(r.log.out,
            "1fe1379fe2a31b8d\ttagged\tselect ?\tapp:shop,env:prod\n");

  // Empty columns still get their separator.
  settings().mode = "scratch";
  settings().extraFields = 1;
  r = run("keep\tq");
  EXPECT_EQ(r.log.out,
            "keep\t"
            "294db25a677c9b8b\t\tq!\t\n");
}

// One record, one line: in the digest column TAB, LF and CR are written as
// \t, \n and \r, in pass-through fields LF and CR; the identifier is that
// of the digest as it is.
TEST_F(RecordLoopTest, OneRecordOneLine) {
  initDigestorTable();  // the real mssql digestor, beside the test ones
  digestorTable()["echo"] = echoDigestor;
  const auto id = [](std::string_view digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(ident::IDFromString(digest)));
    return std::string(text);
  };
  settings().mode = "mssql";
  settings().showVerb = settings().showDigest = true;
  // A quoted name keeps its bytes, which could forge a line of their own.
  auto r = run("select [x\nabcdefabcdefabcd\tdrop] from t\0select 1\0"s);
  EXPECT_EQ(r.log.out,
            id("select [x\nabcdefabcdefabcd\tdrop] from t") +
                "\tselect\tselect [x\\nabcdefabcdefabcd\\tdrop] from t\n" +
                id("select ?") + "\tselect\tselect ?\n");

  struct Case {
    const char* name;
    std::string input;
    uint8_t fieldSep;
    std::string wantPrefix;  // the line up to the identifier
    std::string wantDigest;  // the digest column
  };
  const Case cases[] = {
      {"LF and CR in a field", "web\n1\ra\tq\t\r\n", 9, "web\\n1\\ra\t",
       "q\\t\\r\\n"},
      {"TAB in a field", "a\tb\x05q", 5, "a\tb\x05", "q"},
      {"other bytes as they are", "\\n\x01\tq\\t\x7f", 9, "\\n\x01\t",
       "q\\t\x7f"},
      {"the field separator itself", "web\nq", 10, "web\n", "q"},
  };
  settings().mode = "echo";
  settings().showVerb = false;
  settings().extraFields = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings().fieldSep = c.fieldSep;
    const std::string query = c.input.substr(c.input.find(c.fieldSep) + 1);
    r = run(c.input);
    EXPECT_EQ(r.log.out, c.wantPrefix + id(query) +
                             std::string(1, static_cast<char>(c.fieldSep)) +
                             c.wantDigest + "\n");
  }
}

TEST_F(RecordLoopTest, NonAsciiFieldSeparator) {
  settings().fieldSep = 0xE9;
  settings().extraFields = 1;
  settings().showVerb = true;
  auto r = run("a\xE9select ?");
  // Raw in the prefix, UTF-8 of U+00E9 before the optional column.
  EXPECT_EQ(r.log.out,
            "a\xE9"
            "1fe1379fe2a31b8d\xC3\xA9"
            "echo\n");
}

TEST_F(RecordLoopTest, FaultsAreReportedPerRecord) {
  settings().mode = "faulty";
  auto r = run("select ?\0boom\0throw\0select 44"s);
  EXPECT_EQ(r.log.out, "1fe1379fe2a31b8d\n005f7e68c77ecb5a\n");
  EXPECT_EQ(
      r.log.err,
      "<stdin>:2: failed to digest query: panic detected: index out of "
      "range [5] with length 3\n"
      "<stdin>:3: failed to digest query: panic detected: unknown fault\n");
  EXPECT_EQ(r.status, 0);

  settings().mode = "nosuchmode";
  r = run("select ?");
  EXPECT_EQ(r.log.out, "");
  EXPECT_EQ(r.log.err,
            "<stdin>:1: failed to digest query: panic detected: no digestor "
            "for mode \"nosuchmode\"\n");
}

TEST_F(RecordLoopTest, ReadErrorEndsTheLoop) {
  // The partial record that came with the failure is not processed.
  auto r = run("select ?\0select 4"s, 4, "read <stdin>: input/output error");
  EXPECT_EQ(r.log.out, "1fe1379fe2a31b8d\n");
  EXPECT_EQ(
      r.log.err,
      "<stdin>:2: error reading input: read <stdin>: input/output error\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RecordLoopTest, StreamsInterleaveAsUnbufferedWritesWould) {
  settings().extraFields = 1;
  auto r = run("a\tselect ?\0bad\0b\tselect 44\0"s);
  EXPECT_EQ(r.log.both,
            "a\t1fe1379fe2a31b8d\n"
            "<stdin>:2: unable to split fields: no separators found\n"
            "b\t005f7e68c77ecb5a\n");
}

TEST_F(RecordLoopTest, OutputIsFlushedBeforeEveryRead) {
  Log log;
  // Reads of 9 bytes: "select ?\0", "select 44", "\0", then the end. Before
  // each read, the lines of all records completed so far must already have
  // reached the sink.
  MemorySource source("select ?\0select 44\0"s, 9, "", &log);
  LogSink out(log, false), err(log, true);
  EXPECT_EQ(RunRecordLoop(source, out, err), 0);
  const std::vector<std::string> want = {
      "", "1fe1379fe2a31b8d\n", "1fe1379fe2a31b8d\n",
      "1fe1379fe2a31b8d\n005f7e68c77ecb5a\n"};
  EXPECT_EQ(source.outputAtRead, want);
}

TEST_F(RecordLoopTest, RecordsLongerThanTheReadBlock) {
  settings().showDigest = true;
  const std::string big(3 << 20, 'q');
  auto r = run(big + "\0"s + "select ?", 100000);
  ASSERT_EQ(r.log.out.size(), 16 + 1 + big.size() + 1 + 16 + 1 + 8 + 1);
  EXPECT_EQ(r.log.out.substr(17, big.size()), big);
  EXPECT_EQ(r.log.out.substr(r.log.out.size() - 26),
            "1fe1379fe2a31b8d\tselect ?\n");
}

// Records over the reader's limit are read past to their separator, not
// kept, whether they lie in one block or span many; the pass-through fields
// they had are still counted, and the records around them are untouched.
TEST(RecordReaderLimit, RecordsOverTheLimitAreSkippedWhole) {
  const std::string tooLong(40, 'x');
  const std::string input = "a\tshort\0"s + "b\t" + tooLong + "\0"s +
                            "nofield" + tooLong + "\0"s + "c\t" +
                            std::string(16, 'y') + "\0"s + "d\tlast";
  struct Want {
    std::string record;
    Skipped skipped;
    uint64_t fieldsFound;
  };
  const std::vector<Want> want = {
      {"a\tshort", Skipped::None, 0},
      {"", Skipped::TooLong, 1},
      {"", Skipped::TooLong, 0},
      {"c\t" + std::string(16, 'y'), Skipped::None, 0},
      {"d\tlast", Skipped::None, 0},
  };
  for (const size_t block : {size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(::testing::Message() << "block size " << block);
    bc::tool::testing::StringSource source(input);
    RecordReader reader(source, nullptr, KeepPolicy{'\t', 1, SIZE_MAX, 20},
                        block);
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "record " << i + 1);
      std::span<char> record;
      const auto status = reader.ReadRecord('\0', record);
      ASSERT_FALSE(status.err);
      EXPECT_EQ(std::string(record.data(), record.size()), want[i].record);
      EXPECT_EQ(status.skipped, want[i].skipped);
      if (want[i].skipped != Skipped::None) {
        EXPECT_EQ(status.fieldsFound, want[i].fieldsFound);
      }
      EXPECT_EQ(status.atEnd, i + 1 == want.size());
    }
  }
}

// The loop reports a skipped record and goes on: one that lacks fields as
// such, any other as too long.
TEST_F(RecordLoopTest, SkippedRecordsAreReportedAndTheRunGoesOn) {
  settings().extraFields = 1;
  settings().showDigest = true;
  const std::string big(kRecordLimit + 1, 'q');
  auto r = run("f\t"s + big + "\0"s + big + "\0f\tselect ?"s, 1 << 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log.err,
            "<stdin>:1: record skipped: longer than 67108864 bytes\n"
            "<stdin>:2: unable to split fields: no separators found\n");
  EXPECT_EQ(r.log.out, "f\t1fe1379fe2a31b8d\tselect ?\n");
}

// Identifiers are hashed in batches when the output is flushed, from digests
// that view the records (echo) or that are fresh text overwritten by the
// next record (scratch). Whatever the reads, each line must hold the
// identifier of its own digest: records handed out within a block, records
// gathered across reads (two of them close together, so that the first is
// still waiting for its identifier when the second reuses its buffer), fresh
// digests long enough to be hashed at once, and lines that flush the buffer
// halfway through (the digest column), with every lane kernel.
TEST_F(RecordLoopTest, BatchedIdentifiersMatchEachDigestWhateverTheReads) {
  std::string input;
  std::vector<std::string> queries;
  for (size_t i = 0; i < 2100; ++i) {
    size_t len = (i * 37) % 90 + 1;
    if (i % 700 == 5 || i % 700 == 8) len = 70000 + i;
    if (i % 50 == 3) len = 1000 + (i * 131) % 6000;
    std::string q(len, static_cast<char>('a' + i % 26));
    q[len / 2] = static_cast<char>('0' + i % 10);
    input += q;
    input += '\0';
    queries.push_back(std::move(q));
  }
  const ident::Md5Kernel saved = ident::ActiveKernel();
  for (const char* mode : {"echo", "scratch"}) {
    for (bool showDigest : {false, true}) {
      std::string want;
      for (const auto& q : queries) {
        const std::string digest = std::string(mode) == "scratch" ? q + "!" : q;
        char id[17];
        std::snprintf(
            id, sizeof id, "%016llx",
            static_cast<unsigned long long>(ident::IDFromString(digest)));
        want += id;
        if (showDigest) want += "\t" + digest;
        want += '\n';
      }
      for (auto kernel : {ident::Md5Kernel::kScalar, ident::Md5Kernel::kAvx2,
                          ident::Md5Kernel::kAvx512}) {
        if (!ident::ForceKernel(kernel)) continue;
        for (size_t chunk : {size_t{7}, size_t{5000}, size_t{1} << 20}) {
          SCOPED_TRACE(std::string(mode) + " digest " +
                       std::to_string(showDigest) + " kernel " +
                       std::string(ident::KernelName(kernel)) + " chunk " +
                       std::to_string(chunk));
          settings().mode = mode;
          settings().showDigest = showDigest;
          auto r = run(input, chunk);
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.log.err, "");
          EXPECT_TRUE(r.log.out == want);  // megabytes: no dump on failure
        }
      }
    }
  }
  ident::ForceKernel(saved);
}

TEST(SplitRecord, Table) {
  struct Case {
    std::string record;
    uint64_t count;
    size_t wantPrefix;
    int64_t wantMissing;  // -1 for success
  };
  const Case cases[] = {
      {"select 1", 0, 0, -1}, {"", 0, 0, -1},          {"a\tb\tq", 2, 4, -1},
      {"a\tb\t", 2, 4, -1},   {"a\t\tq\tr", 2, 3, -1}, {"a\tq", 2, 0, 1},
      {"q", 1, 0, 0},         {"", 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const auto got = splitRecord(c.record, '\t', c.count);
    if (c.wantMissing < 0) {
      EXPECT_FALSE(got.err.has_value());
      EXPECT_EQ(got.prefixLength, c.wantPrefix);
    } else {
      ASSERT_TRUE(got.err.has_value());
      EXPECT_EQ(got.err->found, static_cast<uint64_t>(c.wantMissing));
    }
  }
  EXPECT_EQ(MissingFieldsError{0}.message(), "no separators found");
  EXPECT_EQ(MissingFieldsError{1}.message(), "only 1 separator(s) found");
  EXPECT_EQ(MissingFieldsError{7}.message(), "only 7 separator(s) found");
}

// The loop on real pipes, on its own thread: the test sends one record, reads
// its line back while the loop waits for more input, and only then sends the
// next record.
TEST_F(RecordLoopTest, AnswersEachRecordBeforeTheNextArrives) {
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  int status = -1;
  std::thread loop([&] {
    FdSource source(in[0]);
    FdSink sink(out[1], "<stdout>"), errSink(err[1], "<stderr>");
    status = RunRecordLoop(source, sink, errSink);
    close(out[1]);
    close(err[1]);
  });
  auto readLine = [&]() {
    std::string line;
    char c;
    pollfd fd = {out[0], POLLIN, 0};
    while (poll(&fd, 1, 5000) == 1 && read(out[0], &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  };
  ASSERT_EQ(write(in[1], "select ?\0", 9), 9);
  EXPECT_EQ(readLine(), "1fe1379fe2a31b8d\n");
  ASSERT_EQ(write(in[1], "select 44\0", 10), 10);
  EXPECT_EQ(readLine(), "005f7e68c77ecb5a\n");
  close(in[1]);
  loop.join();
  EXPECT_EQ(status, 0);
  close(in[0]);
  close(out[0]);
  close(err[0]);
}

}  // namespace
}  // namespace bc::tool
