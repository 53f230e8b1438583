// The flag set: argument syntax, its error texts, marks, visiting order and
// the saved state the trial pass relies on.
#include "config/flagset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/choose.h"
#include "config/values.h"

namespace bc::config {
namespace {

// The flag values are built on pointers to these fields, so a Vars has to outlive the flag set
// made from it.
struct Vars {
  bool decimal = false;
  std::string mode = "mssql";
  int64_t n = 0;
};

std::unique_ptr<FlagSet> newFlagSet(Vars& v) {
  auto fs = std::make_unique<FlagSet>("prog");
  fs->Var(std::make_shared<BoolValue<bool>>(&v.decimal), "decimal", "");
  fs->Var(std::make_shared<StringValue>(&v.mode), "mode", "");
  fs->Var(std::make_shared<IntValue<int64_t>>(&v.n), "n", "");
  return fs;
}

// One line for the whole outcome: values, marks and remaining arguments.
std::string dump(const FlagSet& fs, const Vars& v) {
  std::string out = "decimal=" + std::string(v.decimal ? "true" : "false") +
                    " mode=" + v.mode + " n=" + std::to_string(v.n) + " marks=";
  // A comma follows each marked name, so "marks= args=" means that no flag is marked.
  fs.Visit([&](const FlagSet::Flag& f) { out += f.Name + ","; });
  out += " args=";
  // The brackets keep empty arguments visible: an empty one followed by -decimal gives
  // [][-decimal].
  for (const auto& a : fs.Args()) out += "[" + a + "]";
  return out;
}

// Each case compares the whole outcome, also after an error, because callers can see what a failed
// parse leaves behind.
TEST(FlagSetParse, SyntaxRulesAndErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    const char* wantErr;
    const char* want;
  };
  // A failed value is never marked here, yet the variable may have changed: the twenty-digit
  // number leaves the largest int64 in n. An argument with bad syntax stays in the remaining list,
  // while an undefined flag such as -nosuch is taken off it.
  const Case cases[] = {
      {{"-mode=pgsql"}, "", "decimal=false mode=pgsql n=0 marks=mode, args="},
      {{"--mode=pgsql"}, "", "decimal=false mode=pgsql n=0 marks=mode, args="},
      {{"-mode", "pgsql"},
       "",
       "decimal=false mode=pgsql n=0 marks=mode, args="},
      {{"--mode", "pgsql"},
       "",
       "decimal=false mode=pgsql n=0 marks=mode, args="},
      {{"-mode=a=b"}, "", "decimal=false mode=a=b n=0 marks=mode, args="},
      {{"-mode="}, "", "decimal=false mode= n=0 marks=mode, args="},
      // A value comes from the next argument whatever it looks like.
      {{"-mode", "-decimal"},
       "",
       "decimal=false mode=-decimal n=0 marks=mode, args="},
      {{"-mode"},
       "flag needs an argument: -mode",
       "decimal=false mode=mssql n=0 marks= args="},
      // A boolean never takes a separate value.
      {{"-decimal", "false"},
       "",
       "decimal=true mode=mssql n=0 marks=decimal, args=[false]"},
      {{"-decimal=false"},
       "",
       "decimal=false mode=mssql n=0 marks=decimal, args="},
      {{"-decimal=maybe"},
       R"(invalid boolean value "maybe" for -decimal: parse error)",
       "decimal=false mode=mssql n=0 marks= args="},
      {{"-n", "x\n\xff"},
       R"(invalid value "x\n\xff" for flag -n: parse error)",
       "decimal=false mode=mssql n=0 marks= args="},
      {{"-n=99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -n: value out of range)",
       "decimal=false mode=mssql n=9223372036854775807 marks= args="},
      {{"-nosuch"},
       "flag provided but not defined: -nosuch",
       "decimal=false mode=mssql n=0 marks= args="},
      {{"-h"},
       "flag provided but not defined: -h",
       "decimal=false mode=mssql n=0 marks= args="},
      {{"---x"},
       "bad flag syntax: ---x",
       "decimal=false mode=mssql n=0 marks= args=[---x]"},
      {{"-=x"},
       "bad flag syntax: -=x",
       "decimal=false mode=mssql n=0 marks= args=[-=x]"},
      {{"--=x"},
       "bad flag syntax: --=x",
       "decimal=false mode=mssql n=0 marks= args=[--=x]"},
      // Where parsing stops.
      {{"--", "-decimal"},
       "",
       "decimal=false mode=mssql n=0 marks= args=[-decimal]"},
      {{"-", "-decimal"},
       "",
       "decimal=false mode=mssql n=0 marks= args=[-][-decimal]"},
      {{"", "-decimal"},
       "",
       "decimal=false mode=mssql n=0 marks= args=[][-decimal]"},
      {{"plain", "-decimal"},
       "",
       "decimal=false mode=mssql n=0 marks= args=[plain][-decimal]"},
      // The last value wins.
      {{"-n=1", "-n", "2"}, "", "decimal=false mode=mssql n=2 marks=n, args="},
      // The first error ends the parse; what was set before it stays.
      {{"-decimal", "-n=5", "-nosuch", "-mode=x"},
       "flag provided but not defined: -nosuch",
       "decimal=true mode=mssql n=5 marks=decimal,n, args=[-mode=x]"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    Vars v;
    // Fresh variables and a fresh flag set keep marks and values from leaking into the next case.
    auto fs = newFlagSet(v);
    // Success shows as an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(fs->Parse(c.args).message(), c.wantErr);
    EXPECT_EQ(dump(*fs, v), c.want);
    // The parsed state is set by failed parses too.
    EXPECT_TRUE(fs->Parsed());
  }
}

// Set by name returns the bare reason, "parse error". Parse is what wraps that reason in the
// flag's name and the quoted value.
TEST(FlagSet, SetByNameMarksOnlyOnSuccess) {
  Vars v;
  auto fs = newFlagSet(v);
  EXPECT_EQ(fs->Set("zz", "1").message(), "no such flag -zz");
  EXPECT_EQ(fs->Set("n", "x").message(), "parse error");
  EXPECT_FALSE(fs->IsMarked("n"));
  ASSERT_FALSE(fs->Set("n", "3"));
  EXPECT_TRUE(fs->IsMarked("n"));
  // NFlag counts marked flags, so the unknown name and the rejected value add nothing.
  EXPECT_EQ(fs->NFlag(), 1u);
}

// The order is that of unsigned bytes: 'B' is 0x42, 'a' 0x61, and '-' (0x2D) sorts before '_'
// (0x5F). The two-byte character starts with 0xC3 and so comes last.
TEST(FlagSet, VisitsInByteOrderOfNames) {
  auto fs = std::make_unique<FlagSet>("");
  std::string s;
  for (const char* name : {"b", "\xC3\xA9", "a-b", "B", "a", "a_b"}) {
    // The flags can share one string because only their names matter in this test.
    fs->Var(std::make_shared<StringValue>(&s), name, "");
  }
  std::string all;
  fs->VisitAll([&](const FlagSet::Flag& f) { all += f.Name + " "; });
  EXPECT_EQ(all, "B a a-b a_b b \xC3\xA9 ");
  // The lower-case name is set first, which shows that Visit goes by name and not by the time of
  // setting. An empty text marks a flag like any other.
  ASSERT_FALSE(fs->Set("b", ""));
  ASSERT_FALSE(fs->Set("B", ""));
  std::string marked;
  fs->Visit([&](const FlagSet::Flag& f) { marked += f.Name + " "; });
  EXPECT_EQ(marked, "B b ");
}

// The state is saved while only mode is marked. Restoring it drops the mark on n but leaves n at
// 4; values are put back through each Value's own Snapshot.
TEST(FlagSet, RestoreStatePutsBackMarksArgsAndParsedButNotValues) {
  Vars v;
  auto fs = newFlagSet(v);
  ASSERT_FALSE(fs->Set("mode", "mysql"));
  const auto saved = fs->SaveState();
  ASSERT_FALSE(fs->Parse({"-n=4", "rest"}));
  EXPECT_EQ(dump(*fs, v),
            "decimal=false mode=mysql n=4 marks=mode,n, args=[rest]");
  fs->RestoreState(saved);
  EXPECT_EQ(dump(*fs, v), "decimal=false mode=mysql n=4 marks=mode, args=");
  EXPECT_FALSE(fs->Parsed());
}

TEST(FlagSet, DefaultTextIsTakenAtDefinition) {
  Vars v;
  // The number is changed before the flags are defined, so 12 is the text taken as the default.
  // The later 13 reaches the current value only.
  v.n = 12;
  auto fs = newFlagSet(v);
  ASSERT_FALSE(fs->Set("n", "13"));
  EXPECT_EQ(fs->Lookup("n")->DefValue, "12");
  EXPECT_EQ(fs->Lookup("n")->value->String(), "13");
  EXPECT_EQ(fs->Lookup("nosuch"), nullptr);
}

}  // namespace
}  // namespace bc::config
