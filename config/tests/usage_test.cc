// The usage text and the JSON description, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace bc::config {
namespace {

// Builds an initialised Config whose output lands in a string beside it. The config holds the
// address of that member, so a copied or moved Listed would still point at the string of the old
// object.
struct Listed {
  Config config;
  std::string output;
  // An empty synopsis is a case of its own: the JSON then has no synopsis member.
  explicit Listed(std::string synopsis = "does things") {
    config.Name = "prog";
    config.Version = Version{"1.0"};
    config.Synopsis = std::move(synopsis);
    config.BuildVersion = "# b";
    config.outputForTesting = &output;
    config.Init();
  }
};

// The argument decides whether hidden options are listed: build-version and h appear with true and
// are absent with false. In both tables the second column starts after 31 characters, so
// -config-file="" (17 with its indent) is followed by 14 spaces.
TEST(Usage, BuiltInsOnlyBothTables) {
  Listed l;
  l.config.Usage(false);
  EXPECT_EQ(l.output,
            "prog is does things\n"
            "\n"
            "  -config-file=\"\"              Read configuration from this "
            "array of files\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -help-json=\"false\"           Show this usage message as JSON\n"
            "  -parameter-store-prefix=\"\"   Parameter store prefixes comma "
            "separated\n"
            "  -version=\"false\"             Show version and exit\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -config-file                 \"\"\n"
            "  -help                        \"false\"\n"
            "  -help-json                   \"false\"\n"
            "  -parameter-store-prefix      \"\"\n"
            "  -version                     \"false\"\n");

  // Emptied so that the names gathered below come from the second listing alone.
  l.output.clear();
  l.config.Usage(true);
  std::string names;
  size_t pos = 0;
  // Option rows begin with a newline, two spaces and a dash; the heading and the ruler do not
  // match that. Skipping these 4 characters puts pos on the first letter of the name.
  while ((pos = l.output.find("\n  -", pos)) != std::string::npos) {
    pos += 4;
    names +=
        l.output.substr(pos, l.output.find_first_of("= ", pos) - pos) + " ";
  }
  // Both tables list the same names in sorted order, hence the whole sequence appears twice.
  EXPECT_EQ(names,
            "build-version config-file h help help-json parameter-store-prefix "
            "version build-version config-file h help help-json "
            "parameter-store-prefix version ");
}

TEST(Usage, ColumnsValuesAndMasks) {
  Listed l;
  std::string exactly30;            // "  -" + 24 bytes + "=" + `""` is 30 bytes
  std::string thirtyOne;            // one byte more
  // The accented letter is two bytes but one column: its first-table entry is 13 characters wide
  // and gets 18 spaces, where counting bytes would give 17.
  std::string accent = "\xC3\xA9";  // padding counts characters
  std::string multiline = "old";
  std::string secret = "hunter2";
  bool off = false;
  l.config.Add(&exactly30, "abcdefghijklmnopqrstuvwx", "Fits");
  l.config.Add(&thirtyOne, "abcdefghijklmnopqrstuvwxy", "Moves");
  l.config.Add(&accent, "accent", "Accented");
  l.config.Add(&multiline, "multi", "Two lines");
  l.config.Add(&secret, "password", "Secret");
  l.config.Add(&off, "off", "A switch");
  l.config.Sensitive({"password"});
  // Changed after Add so that the tables differ: the first shows the default recorded at Add,
  // "old", and the second reads the variable as it is now. The new line break is shown escaped,
  // which keeps the row on one line.
  multiline = "a\nb";
  secret = "s3cret";
  const std::string text = l.config.usageText(false);
  // These are fragments to be found anywhere in the text, the first six from the defaults table
  // and the rest from the current values. At 31 characters the longer name leaves no room for the
  // gap, so its description moves to a new line indented by 31 spaces.
  const char* wantLines[] = {
      "  -abcdefghijklmnopqrstuvwx=\"\" Fits\n",
      "  -abcdefghijklmnopqrstuvwxy=\"\"\n                               "
      "Moves\n",
      "  -accent=\"\xC3\xA9\"                  Accented\n",
      "  -multi=\"old\"                 Two lines\n",
      "  -off=\"false\"                 A switch\n",
      "  -password=\"<sensitive>\"      Secret\n",
      "  -abcdefghijklmnopqrstuvwx    \"\"\n",
      "  -abcdefghijklmnopqrstuvwxy   \"\"\n",
      "  -multi                       \"a\\nb\"\n",
      "  -off                         \"false\"\n",
      "  -password                    \"<sensitive>\"\n",
  };
  for (const char* want : wantLines) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
  // Both secrets are looked for because the mask has to cover the recorded default as well as the
  // current value.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// With false as first argument, hidden options and the scope member are left out; MarshalJSON
// gives both. A masked default is replaced in the JSON too.
TEST(UsageJSON, PublicOptionsWithoutScope) {
  Listed l("");
  std::string alpha = "<a>&\"q\"";
  bool zeta = false;
  std::string key = "k";
  l.config.Add(&alpha, "alpha", "Use <b> & \"c\"\n");
  l.config.Add(&zeta, "zeta", "Hidden one");
  l.config.Add(&key, "key", "A key");
  l.config.Hide({"zeta"});
  l.config.Sensitive({"key"});
  l.config.UsageJSON(false, false);
  // The whole output is compared, which also fixes the member order, the sorting by name and the
  // single closing newline. Angle brackets and ampersands stay as they are, while the line break
  // in the description becomes \n.
  EXPECT_EQ(
      l.output,
      R"({"name":"prog","version":"1.0","buildVersion":"# b","options":[)"
      R"({"name":"alpha","description":"Use <b> & \"c\"\n","default":"<a>&\"q\""},)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":""},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"key","description":"A key","default":"<sensitive>"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n");

  auto [all, err] = l.config.MarshalJSON();
  ASSERT_FALSE(err);
  for (
      const char* want : {
          R"({"name":"build-version","description":"Show build version and exit","default":"false","scope":"hidden"})",
          R"({"name":"h","description":"Show this usage message","default":"false","scope":"hidden"})",
          R"({"name":"zeta","description":"Hidden one","default":"false","scope":"hidden"})",
          R"({"name":"alpha","description":"Use <b> & \"c\"\n","default":"<a>&\"q\"","scope":"public"})",
      }) {
    EXPECT_NE(all.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(all.find("synopsis"), std::string::npos);
}

// The second argument selects the indented form. A synopsis, when given, stands between version
// and buildVersion.
TEST(UsageJSON, SynopsisAndIndentation) {
  Listed l("tells ids");
  l.config.UsageJSON(false, true);
  const std::string wantStart =
      "{\n"
      "  \"name\": \"prog\",\n"
      "  \"version\": \"1.0\",\n"
      "  \"synopsis\": \"tells ids\",\n"
      "  \"buildVersion\": \"# b\",\n"
      "  \"options\": [\n"
      "    {\n"
      "      \"name\": \"config-file\",\n"
      "      \"description\": \"Read configuration from this array of "
      "files\",\n"
      "      \"default\": \"\"\n"
      "    },\n";
  // The last option is the built-in version, so its default and the closing brackets end the text.
  const std::string wantEnd =
      "      \"default\": \"false\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(l.output.substr(0, wantStart.size()), wantStart);
  // Stops the test if the output is too short; the subtraction below would otherwise wrap round
  // and substr would throw.
  ASSERT_GE(l.output.size(), wantEnd.size());
  EXPECT_EQ(l.output.substr(l.output.size() - wantEnd.size()), wantEnd);
}

}  // namespace
}  // namespace bc::config
