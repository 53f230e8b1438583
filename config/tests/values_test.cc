// The value kinds options bind to, and how Add chooses a binding.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"

namespace bc::config {
namespace {

// The flag set's own kinds at their limits: what each text leaves in the
// variable and which error it gives.
TEST(PlainValues, LimitsAndWhatAFailedParseLeaves) {
  struct Case {
    const char* kind;
    const char* in;
    const char* wantText;  // the value's text afterwards
    const char* wantErr;
  };
  const Case cases[] = {
      {"bool", "T", "true", ""},
      {"bool", "False", "false", ""},
      {"bool", "yes", "false", "parse error"},
      {"int", "0x7fffffffffffffff", "9223372036854775807", ""},
      {"int", "1_000", "1000", ""},
      {"int", "9223372036854775808", "9223372036854775807",
       "value out of range"},
      {"int", "-9223372036854775809", "-9223372036854775808",
       "value out of range"},
      {"int", "12abc", "0", "parse error"},
      {"uint", "18446744073709551615", "18446744073709551615", ""},
      {"uint", "18446744073709551616", "18446744073709551615",
       "value out of range"},
      {"uint", "-1", "0", "parse error"},
      {"double", "1e6", "1e+06", ""},
      {"double", "0x1p-2", "0.25", ""},
      {"double", "-Infinity", "-Inf", ""},
      {"double", "1e400", "+Inf", "value out of range"},
      {"double", "-1e400", "-Inf", "value out of range"},
      {"double", "one", "0", "parse error"},
      {"duration", "90m", "1h30m0s", ""},
      {"duration", "1.5", "0s", "parse error"},
      {"string", "any \"text\"", "any \"text\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.in);
    // Every variable starts away from the value a failure leaves.
    bool b = true;
    // The sevens differ from every result in the table, so a row passes only if Set wrote to the
    // variable. The bool starts as true for the same reason: its failing row must leave false.
    int64_t i = 7;
    uint64_t u = 7;
    double d = 7;
    Duration dur(7);
    std::string s = "seven";
    // Held through the interface so that one Set and one String call serve each kind. A row with a
    // kind not named below would leave the pointer null at Set.
    std::unique_ptr<Value> value;
    const std::string kind = c.kind;
    if (kind == "bool") value = std::make_unique<BoolValue<bool>>(&b);
    if (kind == "int") value = std::make_unique<IntValue<int64_t>>(&i);
    if (kind == "uint") value = std::make_unique<UintValue<uint64_t>>(&u);
    if (kind == "double") value = std::make_unique<DoubleValue>(&d);
    if (kind == "duration") value = std::make_unique<DurationValue>(&dur);
    if (kind == "string") value = std::make_unique<StringValue>(&s);
    const Error err = value->Set(c.in);
    EXPECT_EQ(err.message(), c.wantErr);
    // String reads the variable again through the pointer, so this checks what Set stored. For
    // 9223372036854775808, one above the largest int64_t, that is 9223372036854775807 beside a
    // range error; 12abc is malformed and leaves 0, not 12.
    EXPECT_EQ(value->String(), c.wantText);
  }
}

TEST(StringChoose, WordsMatchByteForByte) {
  StringChoose choose = NewStringChoose("a", {"b"});
  EXPECT_EQ(choose.String(), "a");
  EXPECT_EQ(choose.Set("b").message(), "");
  EXPECT_EQ(choose.String(), "b");
  EXPECT_EQ(choose.Set("A").message(), "value not allowed");
  // A refused word keeps the earlier choice: case is not folded, so A fails although a is the
  // default, and b stays selected.
  EXPECT_EQ(choose.String(), "b");
  // Built from words without numbers, the choice answers 0 here even with b selected.
  EXPECT_EQ(choose.Int(), 0);
  EXPECT_TRUE(choose.Is("b"));

  // The map form ties each word to a number, and Int follows the selected word: 0 for off, then
  // 0x40 once on is set.
  auto mapped = NewStringChooseMap({{"off", 0}, {"on", 0x40}}, "off");
  EXPECT_EQ(mapped->Int(), 0);
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success and ends the test
  // before later checks rely on it.
  ASSERT_FALSE(mapped->Set("on"));
  EXPECT_EQ(mapped->Int(), 0x40);
}

TEST(StringSlice, SplitsAtCommasAndDropsEmptyPieces) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
    const char* wantErr;
  };
  // Commas at the ends or side by side give empty pieces, which are dropped, but blanks stay part
  // of a piece: the second item of "a, b" is " b". If no piece is left, that is an error.
  const Case cases[] = {
      {",x,,y,", {"x", "y"}, ""},
      {"a, b", {"a", " b"}, ""},
      {",", {}, "empty list"},
      {"", {}, "empty list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The old item shows that Set replaces the list instead of adding to it, also on failure: a
    // lone comma leaves the list empty.
    StringSlice slice{"old"};
    EXPECT_EQ(slice.Set(c.in).message(), c.wantErr);
    EXPECT_EQ(slice.values(), c.want);
  }
  EXPECT_EQ((StringSlice{"temp_", "tmp_"}).String(), "temp_,tmp_");
}

// What every refused byte text is told, in the tool's own words.
const std::string kByteForms =
    " (a byte: one character, or a number from 0 to 255 in base 2, 8, 10 or "
    "16)";

TEST(Byte, CharacterOrIntegerInAnyBase) {
  struct Case {
    const char* in;
    int want;  // -1: the value stays
    std::string wantErr;
  };
  // A single digit is read as a number, so 9 gives 9 and not its character code 57. The character
  // 5 has to be written as its code, 0x35, which is 53. Any other single character here stands for
  // its own code, so a tab gives 9 as well. A minus sign makes -1 bad syntax, not a value out of
  // range.
  const Case cases[] = {
      {"\t", 9, ""},
      {"9", 9, ""},
      {"5", 5, ""},
      {"a", 'a', ""},
      {"0x7f", 127, ""},
      {"0x35", '5', ""},
      {"0b101", 5, ""},
      {"255", 255, ""},
      {"256", -1, "value out of range" + kByteForms},
      {"0x100", -1, "value out of range" + kByteForms},
      {"", -1, "invalid syntax" + kByteForms},
      {"ab", -1, "invalid syntax" + kByteForms},
      {"-1", -1, "invalid syntax" + kByteForms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // No row expects 0x42, so finding it afterwards proves that a refused text left the byte
    // alone.
    Byte b = 0x42;
    EXPECT_EQ(b.Set(c.in).message(), c.wantErr);
    EXPECT_EQ(static_cast<int>(b), c.want < 0 ? 0x42 : c.want);
  }
  // Built with a count, because a "\0" literal would be taken as an empty C string.
  EXPECT_EQ(Byte(0x00).String(), std::string(1, '\0'));
  EXPECT_EQ(Byte(0x7F).String(), "\x7f");
  // From 0x80 on, the text is the UTF-8 form of the code point, two bytes long: 0xE9 splits into
  // the bits 00011 and 101001, which give C3 and A9.
  EXPECT_EQ(Byte(0xE9).String(), "\xC3\xA9");
  EXPECT_EQ(Byte(0xFF).String(), "\xC3\xBF");
}

TEST(Bundle, SelectionAndSettings) {
  bundle b({{"fast", {"mode=mysql", "verbose", "expr=a=b=c", "mode=pgsql"}},
            {"empty", {}}},
           "");
  EXPECT_FALSE(b.get().has_value());
  EXPECT_FALSE(b.isSet());
  EXPECT_EQ(b.Set("slow").message(), "invalid bundle value slow");
  ASSERT_FALSE(b.Set("fast"));
  EXPECT_EQ(b.String(), "fast");
  // A setting splits at its first equals sign, so expr keeps a=b=c. A bare name such as verbose
  // gets the value true, and of the two mode entries the later one, pgsql, wins.
  const Settings want = {
      {"expr", "a=b=c"}, {"mode", "pgsql"}, {"verbose", "true"}};
  EXPECT_EQ(b.get(), want);
  ASSERT_FALSE(b.Set("empty"));
  // A bundle without settings gives no value, just as before any selection, although String still
  // names it.
  EXPECT_FALSE(b.get().has_value());
  EXPECT_EQ(b.Set("slow").message(), "invalid bundle value slow");
  EXPECT_EQ(b.String(), "empty");
}

// The underlying types decide how Add binds these: as a signed 64-bit integer, an unsigned one and
// a bool.
enum class Level : int64_t { Low = 1, High = 9 };
enum class Mask : uint64_t { None = 0 };
enum class Toggle : bool { Off = false, On = true };

// A type of the caller's own with the two value operations.
struct Celsius {
  double degrees = 20;
  Error Set(std::string_view text) {
    // Checked before degrees is assigned, so an empty text leaves the temperature as it was.
    if (text.empty()) return Error("no temperature");
    degrees = ParseFloat(text).value;
    return Error();
  }
  std::string String() const { return ShortNumberText(degrees) + "C"; }
};

TEST(Add, BindsEachSupportedKindWithItsDefault) {
  bool b = true;
  int64_t i = -5;
  // Where int64_t is long, long long is a separate type of the same width, so both are registered;
  // the unsigned pair is there for the same reason.
  long long ll = 6;
  uint64_t u = 7;
  unsigned long long ull = 8;
  double d = 0.5;
  std::string s = "text";
  Duration dur = std::chrono::milliseconds(1500);
  StringChoose choose = NewStringChoose("x", {"y"});
  StringSlice slice{"a", "b"};
  Byte byte = '\n';
  Celsius celsius;
  Level level = Level::High;
  Mask mask = Mask::None;
  Toggle toggle = Toggle::On;

  Config config;
  config.Name = "prog";
  config.Init();
  // Add takes the variable's present value as the flag's default, so the variables must be set
  // before this point.
  config.Add(&b, "b", "");
  config.Add(&i, "i", "");
  config.Add(&ll, "ll", "");
  config.Add(&u, "u", "");
  config.Add(&ull, "ull", "");
  config.Add(&d, "d", "");
  config.Add(&s, "s", "");
  config.Add(&dur, "dur", "");
  config.Add(&choose, "choose", "");
  config.Add(&slice, "slice", "");
  config.Add(&byte, "byte", "");
  config.Add(&celsius, "celsius", "");
  config.Add(&level, "level", "");
  config.Add(&mask, "mask", "");
  config.Add(&toggle, "toggle", "");

  // Defaults are compared as text, in each kind's own format: 1500 milliseconds read 1.5s, an
  // enumeration shows its number, and Celsius uses its own String.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"b", "true"},   {"i", "-5"},      {"ll", "6"},        {"u", "7"},
      {"ull", "8"},    {"d", "0.5"},     {"s", "text"},      {"dur", "1.5s"},
      {"choose", "x"}, {"slice", "a,b"}, {"byte", "\n"},     {"celsius", "20C"},
      {"level", "9"},  {"mask", "0"},    {"toggle", "true"},
  };
  for (const auto& [name, want] : defaults) {
    const auto* flag = config.flagSet().Lookup(name);
    // Ends the test on a missing flag, as the next check reads through the pointer.
    ASSERT_NE(flag, nullptr) << name;
    EXPECT_EQ(flag->DefValue, want) << name;
  }

  // Mixes the two ways to pass a value, after an equals sign or as the next argument. The -9 after
  // -i is taken as its value although it starts with a dash. The bool kinds use the equals form,
  // since they take no separate argument.
  ASSERT_FALSE(config.Parse({"-b=false", "-i", "-9", "-u=0x10", "-dur=2m",
                             "-choose=y", "-slice=c", "-byte=0", "-celsius=3",
                             "-level=1", "-toggle=false", "-mask", "4"}));
  EXPECT_FALSE(b);
  EXPECT_EQ(i, -9);
  EXPECT_EQ(u, 16u);
  EXPECT_EQ(dur, std::chrono::minutes(2));
  EXPECT_EQ(choose.String(), "y");
  EXPECT_EQ(slice.values(), std::vector<std::string>{"c"});
  // The digit is read as the number 0, not as the character with code 48.
  EXPECT_EQ(static_cast<int>(byte), 0);
  EXPECT_EQ(celsius.degrees, 3);
  EXPECT_EQ(level, Level::Low);
  // Mask has no enumerator for 4; the number is stored as it is, which the fixed underlying type
  // allows.
  EXPECT_EQ(mask, static_cast<Mask>(4));
  EXPECT_EQ(toggle, Toggle::Off);
  // A bool-like enum takes no separate value, like a bool.
  EXPECT_EQ(config.flagSet().Lookup("toggle")->value->IsBoolFlag(), true);
}

// The underlying int is narrower than 64 bits on common platforms, unlike that of Level, so Add
// refuses this enumeration.
enum Small : int { kSmall };

TEST(AddDeathTest, UnsupportedKindsAndRegistrationMistakesStopTheProcess) {
  // This style runs the test binary afresh for each death test instead of only forking, which
  // matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Generic and by value, so Add sees exactly the type given: a pointer to some kind or, in one
  // case below, a plain integer.
  const auto registerOne = [](auto var) {
    Config config;
    config.Name = "prog";
    config.Init();
    config.Add(var, "opt", "usage");
  };
  int32_t i32 = 0;
  uint8_t u8 = 0;
  float f = 0;
  std::vector<std::string> list;
  Small small = kSmall;
  const std::string constText;
  // The leading ^ demands that the message is the first thing on standard error.
  EXPECT_DEATH(registerOne(&i32),
               "^variable type not supported for option opt\n");
  EXPECT_DEATH(registerOne(&u8),
               "^variable type not supported for option opt\n");
  EXPECT_DEATH(registerOne(&f),
               "^variable type not supported for option opt\n");
  EXPECT_DEATH(registerOne(&list),
               "^variable type not supported for option opt\n");
  EXPECT_DEATH(registerOne(&small),
               "^variable type not supported for option opt\n");
  // The pointer leads to a const string, which a later Set could not write to.
  EXPECT_DEATH(registerOne(&constText),
               "^variable type not supported for option opt\n");
  EXPECT_DEATH(registerOne(int64_t{5}),
               "^variable type not supported for option opt\n");
  // The option holds v itself, not its address. This compiles, so the mistake shows only when
  // AddMultiple runs.
  EXPECT_DEATH(
      {
        Config config;
        config.Init();
        bool v = false;
        config.AddMultiple({{"x", {"usage", v}}});
      },
      "^variable type not supported for option x\n");

  // Init has already registered version. The message opens with the program's name when Name is
  // set and without it otherwise, as the next case shows.
  EXPECT_DEATH(
      {
        Config config;
        config.Name = "prog";
        config.Init();
        bool v = false;
        config.Add(&v, "version", "");
      },
      "^prog flag redefined: version\n");
  EXPECT_DEATH(
      {
        Config config;
        config.Init();
        std::string a;
        std::string b;
        config.Add(&a, "x", "");
        config.Add(&b, "x", "");
      },
      "^flag redefined: x\n");
  // The default has to be one of the map's words, and b is not.
  EXPECT_DEATH(NewStringChooseMap({{"a", 1}}, "b"),
               "^Invalid StringChoose map default option \\[b\\]\n");
}

TEST(AddMultiple, HidesAndMasksAsAsked) {
  std::string plain, hidden, secret, both;
  Config config;
  config.Init();
  // After the usage text and the variable come two switches, first hidden, then sensitive; each is
  // off when left out.
  config.AddMultiple({
      {"plain", {"p", &plain}},
      {"hidden", {"h", &hidden, true}},
      {"secret", {"s", &secret, false, true}},
      {"both", {"b", &both, true, true}},
  });
  for (const char* name : {"plain", "hidden", "secret", "both"}) {
    EXPECT_NE(config.flagSet().Lookup(name), nullptr) << name;
  }
  EXPECT_FALSE(config.isHidden("plain"));
  EXPECT_FALSE(config.isSensitive("plain"));
  EXPECT_TRUE(config.isHidden("hidden"));
  EXPECT_FALSE(config.isSensitive("hidden"));
  EXPECT_FALSE(config.isHidden("secret"));
  EXPECT_TRUE(config.isSensitive("secret"));
  EXPECT_TRUE(config.isHidden("both"));
  EXPECT_TRUE(config.isSensitive("both"));
}

TEST(Init, RegistersBuiltInsOnceAndForgetsSources) {
  Config config;
  config.Name = "prog";
  config.ConfigFile = "/nonexistent/prog.conf";
  // Gives Parse a fixed environment, so the number of sources below does not depend on the
  // variables of the machine running the test.
  config.environForTesting = [] {
    return std::vector<std::string>{"PROG_HELP_JSON=false"};
  };
  config.EnvPrefix = "PROG";
  config.Init();
  config.Init();  // a second registration of the built-ins would stop here
  EXPECT_EQ(config.flagSet().Lookup("config-file")->DefValue,
            "/nonexistent/prog.conf");
  EXPECT_TRUE(config.isHidden("h"));
  EXPECT_TRUE(config.isHidden("build-version"));
  EXPECT_FALSE(config.isHidden("help"));
  ASSERT_FALSE(config.Parse(std::vector<std::string>{}));
  EXPECT_EQ(config.sources().size(), 1u);
  // Another Init after a Parse drops what that Parse recorded, so sources and bundles start empty.
  config.Init();
  EXPECT_TRUE(config.sources().empty());
  EXPECT_TRUE(config.bundles().empty());
}

}  // namespace
}  // namespace bc::config
