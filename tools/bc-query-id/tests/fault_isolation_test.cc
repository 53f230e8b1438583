// A fault inside a digestor costs only its own record: the loop reports
// "panic detected: ..." with that record's number and the next record's
// line is the one it would have been anyway.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/fault.h"
#include "core/digest/digest_internal.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/tests/memory_streams.h"

namespace bc::tool {
namespace {

using namespace std::string_literals;

std::string_view textOf(std::span<char> query) {
  return {query.data(), query.size()};
}

// Digests with the real SQL engine, unless the query starts with "index",
// where it reads one byte past the query through the engine's checked
// access, as a rule with a wrong look-ahead would.
DigestOutput checkedIndexDigestor(std::span<char> query, std::string& scratch,
                                  bool wantVerb) {
  if (textOf(query).starts_with("index")) {
    const std::string_view view = textOf(query);
    scratch.assign(
        1, digest::detail::byteAt(view, static_cast<int64_t>(view.size())));
  }
  return digestorTable().at("mysql")(query, scratch, wantVerb);
}

// Throws what the standard library or the engine might: a bc::Fault, a
// standard exception, or something that is no exception at all.
DigestOutput throwingDigestor(std::span<char> query, std::string& scratch,
                              bool /*wantVerb*/) {
  const std::string_view q = textOf(query);
  if (q == "fault") throwIndexFault(7, 3);
  if (q == "at") (void)std::string("ab").at(5);
  if (q == "int") throw 42;
  scratch.assign(q);
  return {scratch, "echo", {}};
}

class FaultIsolation : public ::testing::Test {
 protected:
  void SetUp() override {
    initDigestorTable();
    saved_ = digestorTable();
    digestorTable()["checked"] = checkedIndexDigestor;
    digestorTable()["throwing"] = throwingDigestor;
    settings() = Settings{};
    settings().recordSep = '\n';
  }
  void TearDown() override {
    digestorTable() = saved_;
    settings() = Settings{};
  }

  struct Run {
    std::string out, err;
    int status;
  };
  Run run(const std::string& input) {
    testing::StringSource source(input);
    testing::StringSink out, err;
    const int status = RunRecordLoop(source, out, err);
    return {out.text, err.text, status};
  }

  static std::string hexId(std::string_view digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(ident::IDFromString(digest)));
    return text;
  }

  std::map<std::string, digestor, std::less<>> saved_;
};

TEST_F(FaultIsolation, CheckedIndexPastTheEnd) {
  settings().mode = "checked";
  settings().showDigest = true;
  const Run r = run("select 1\nindex 12345\nselect \"a\", 2\n");
  EXPECT_EQ(r.out, hexId("select ?") + "\tselect ?\n" + hexId("select ?, ?") +
                       "\tselect ?, ?\n");
  EXPECT_EQ(r.err,
            "<stdin>:2: failed to digest query: panic detected: index out of "
            "range [11] with length 11\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(FaultIsolation, EveryKindOfThrow) {
  settings().mode = "throwing";
  settings().extraFields = 1;
  const Run r = run("a\tfault\nb\tok 1\nc\tat\nd\tint\ne\tok 2\n");
  EXPECT_EQ(r.out, "b\t" + hexId("ok 1") + "\ne\t" + hexId("ok 2") + "\n");
  std::string atMessage;
  try {
    (void)std::string("ab").at(5);
  } catch (const std::out_of_range& e) {
    atMessage = e.what();
  }
  EXPECT_EQ(
      r.err,
      "<stdin>:1: failed to digest query: panic detected: index out of range "
      "[7] with length 3\n"
      "<stdin>:3: failed to digest query: panic detected: " +
          atMessage +
          "\n"
          "<stdin>:4: failed to digest query: panic detected: unknown fault\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace bc::tool
