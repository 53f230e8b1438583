/*
 * Turns options into the state the record loop runs on. A set-up creates fresh digest variables,
 * registers the digest options and then the tool options, and parses both groups in a single pass.
 * The parser writes the tool options into settings() directly, except the mode, which is copied
 * from its choice afterwards. The digest options land in DigestVariables first and are then
 * converted into the engine's length limit, word lists, switch bits, regular expressions and
 * triggers. The first error ends the set-up and is returned, so the loop must start only after a
 * set-up that succeeded.
 */
#include "tools/bc-query-id/options.h"

#include <memory>
#include <stdexcept>

#include "config/quote.h"
#include "core/digest/digest.h"
#include "tools/bc-query-id/build_info.h"
#include "tools/bc-query-id/main.h"

namespace bc::tool {
namespace {

using config::ChooseMap;
using config::NewStringChooseMap;
using config::StringChoose;
using config::StringSlice;

// The words of the choice options and the switch bits each stands for.
const ChooseMap kTruncateMultiStatements = {
    {"false", 0}, {"always", digest::kTruncateMultiStmt}};
// The words "always" and "on-truncate" select different bits, so the engine can tell the two
// apart; "false" contributes nothing when the bits are combined.
const ChooseMap kStripSelectColumns = {
    {"false", 0},
    {"always", digest::kStripSelectColumns},
    {"on-truncate", digest::kStripSelectColumnsOnTruncate}};
const ChooseMap kStripUpdateColumns = {
    {"false", 0},
    {"always", digest::kStripUpdateColumns},
    {"on-truncate", digest::kStripUpdateColumnsOnTruncate}};
const ChooseMap kStripInsertColumns = {{"false", 0},
                                       {"always", digest::kStripInsertColumns}};
const ChooseMap kStripCase = {{"false", 0},
                              {"always", digest::kStripCaseAlways}};
const ChooseMap kCollapseSelectTables = {
    {"false", 0},
    {"always", digest::kStripSelectTablesAlways},
    {"on-truncate", digest::kStripSelectTablesOnTruncate}};
const ChooseMap kCollapseWhereConditions = {
    {"false", 0},
    {"always", digest::kCollapseWhereAlways},
    {"on-truncate", digest::kCollapseWhereOnTruncate}};
// Names and values have a bit each, and "both" is simply their union.
const ChooseMap kDigestTags = {
    {"no", 0},
    {"name", digest::kDigestTagNames},
    {"value", digest::kDigestTagValues},
    {"both", digest::kDigestTagNames | digest::kDigestTagValues}};
// One trigger word has to cover the three statement kinds, so their column bits are joined here;
// "collapse-columns" and "both" share the constant.
constexpr int64_t kCollapseColumns = digest::kStripSelectColumns |
                                     digest::kStripUpdateColumns |
                                     digest::kStripInsertColumns;
// There is no word for zero here: a matched trigger always has some flags to apply. Triggers are
// turned off by leaving digest-flag-triggers empty instead.
const ChooseMap kTriggerFlags = {
    {"collapse-columns", kCollapseColumns},
    {"collapse-tables", digest::kStripSelectTablesAlways},
    {"both", kCollapseColumns | digest::kStripSelectTablesAlways}};

// The engine never digests more than this; larger or non-positive settings
// (the usage text calls -1 "infinite") are held to it.
constexpr int64_t kDigestLengthCeiling = 65000;

// The variables of the digest options, created with their defaults by each
// set-up. They live for the whole process, as the Config refers to them.
struct DigestVariables {
  std::unique_ptr<StringChoose> collapseSelectTables =
      NewStringChooseMap(kCollapseSelectTables, "false");
  std::string collapseTablesRegexpSelect;
  std::string collapseWhereCondRegexp;
  std::unique_ptr<StringChoose> collapseWhereConditions =
      NewStringChooseMap(kCollapseWhereConditions, "false");
  // Empty by default, in which case setupFrom installs no triggers and triggerFlags has no effect.
  StringSlice digestFlagTriggers;
  // The sense is opposite to the engine's bit: kSpareHex is set when this is false.
  bool digestHexInObjectNames = true;
  StringSlice digestPfxCollapse{"temp_", "tmp_"};
  std::string digestProtectRegexp;
  StringSlice digestStopwords;
  std::unique_ptr<StringChoose> digestTags =
      NewStringChooseMap(kDigestTags, "no");
  // Holds the value as the user gave it; setupFrom brings it into range before the engine sees it.
  int64_t maxDigestLength = 2048;
  std::unique_ptr<StringChoose> stripCase =
      NewStringChooseMap(kStripCase, "false");
  std::string stripColumnsRegexp;
  std::string stripColumnsRegexpInsert;
  std::string stripColumnsRegexpSelect;
  std::string stripColumnsRegexpUpdate;
  std::unique_ptr<StringChoose> stripInsertColumns =
      NewStringChooseMap(kStripInsertColumns, "false");
  std::unique_ptr<StringChoose> stripSelectColumns =
      NewStringChooseMap(kStripSelectColumns, "false");
  std::unique_ptr<StringChoose> stripUpdateColumns =
      NewStringChooseMap(kStripUpdateColumns, "false");
  // Kept out of the general switch bits, since these flags apply only to queries in which a
  // trigger string is found.
  std::unique_ptr<StringChoose> triggerFlags =
      NewStringChooseMap(kTriggerFlags, "collapse-columns");
  std::unique_ptr<StringChoose> truncateMultiStatements =
      NewStringChooseMap(kTruncateMultiStatements, "false");
};

// Holds the variables of the latest set-up. Assigning a new object destroys the previous one, so a
// Config registered with the earlier variables must not be parsed again after that.
std::unique_ptr<DigestVariables>& digestVariables() {
  static std::unique_ptr<DigestVariables> variables;
  return variables;
}

// The tool switches that print and end the program.
bool helpSecret = false;
bool license = false;
// A kind of Off means that no report was asked for; Json selects the JSON form, and another kind
// the plain one.
config::ReportFormat showConfig;

// What installRegexp raises and installRegexps turns back into an error.
class RegexpFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// The setter owns its verb list, so it can outlive this call. An empty list is how installRegexps
// passes the expression that is not tied to one verb.
RegexpSetter bindVerbs(std::vector<std::string> verbs) {
  return [verbs = std::move(verbs)](std::string_view expr) {
    return digest::SetColumnStripRegexp(expr, verbs);
  };
}

// Reports failure by throwing, which lets installRegexps list its seven calls without checking
// each one.
void installRegexp(const RegexpSetter& setter, std::string_view name,
                   std::string_view text) {
  // An unset option must not reach the setter: the engine then keeps whatever expression it
  // already holds, rather than receiving an empty one.
  if (text.empty()) return;
  if (auto err = setter(text)) {
    // The option name is part of the message because several options share the same setter; a bad
    // insert expression reads "Invalid strip-columns-regexp-insert regexp ...", followed by the
    // quoted text and the engine's reason.
    throw RegexpFailure("Invalid " + std::string(name) + " regexp " +
                        config::Quote(text) + ": " + err.message());
  }
}

// Stops at the first expression that is refused. Those installed before it stay in the engine,
// since nothing is rolled back.
Error installRegexps(const RegexpTexts& texts) {
  try {
    installRegexp(digest::SetPreserveLiteralRegexp, "digest-protect-regexp",
                  texts.digestProtect);
    installRegexp(digest::SetTablesStripRegexp, "collapse-tables-regexp-select",
                  texts.collapseTablesSelect);
    installRegexp(digest::SetWhereClauseStripRegexp,
                  "collapse-where-cond-regexp", texts.collapseWhereCond);
    // The per-verb expressions come after the general one, so each replaces
    // it for its own verb only.
    installRegexp(bindVerbs({}), "strip-columns-regexp", texts.stripColumns);
    installRegexp(bindVerbs({"insert"}), "strip-columns-regexp-insert",
                  texts.stripColumnsInsert);
    installRegexp(bindVerbs({"select"}), "strip-columns-regexp-select",
                  texts.stripColumnsSelect);
    installRegexp(bindVerbs({"update"}), "strip-columns-regexp-update",
                  texts.stripColumnsUpdate);
  } catch (const RegexpFailure& failure) {
    // Only a refused expression becomes an Error; an exception of another type passes through to
    // the caller.
    return Error(failure.what());
  }
  return Error();
}

namespace {

// baseSetup over `args` in place of the process's arguments, when given.
Error baseSetupFrom(config::Config& config,
                    const std::vector<std::string>* args) {
  // These switches outlive a set-up, so they are cleared first; otherwise a second set-up in the
  // same process could still see the --license of the first.
  helpSecret = false;
  license = false;
  showConfig = config::ReportFormat();
  Settings& s = settings();
  const config::Options options = {
      {"help-secret", {"Print all configuration options", &helpSecret, true}},
      {"show-config",
       {"Print every option with its value and the source that set it, then "
        "the entries not applied and why, and exit (=json for JSON)",
        &showConfig, true}},
      {"license", {"Print the usage terms of this program", &license}},
      {"mode", {modeUsage(), &modeChoice()}},
      {"record-sep",
       {"Record (query) separator; as char or base 2, 8, 10 or 16 integer",
        &s.recordSep}},
      {"field-sep",
       {"Field separator; used only when extra-fields > 0", &s.fieldSep}},
      {"extra-fields",
       {"Number of fields to pass through; field-sep ignored after this many",
        &s.extraFields}},
      {"decimal",
       {"Print the resulting query ID in base 10, rather than base 16",
        &s.decimal}},
      {"show-digest", {"Whether to print the digested query", &s.showDigest}},
      {"show-verb",
       {"Whether to print the verb detected for the query", &s.showVerb}},
      {"show-tags",
       {"Whether to print tags detected for the query (when available)",
        &s.showTags}},
  };
  // The options point straight at the live settings, so a parse that fails midway may already have
  // changed some of them.
  config.AddMultiple(options);
  // A pointer tells "no list given" from "an empty list": null reads the process's own arguments,
  // while an empty vector is parsed as a command line without arguments.
  if (auto err = args != nullptr ? config.Parse(*args) : config.Parse()) {
    return err;
  }
  // The switches are tested in a fixed order, so with both --help-secret and --license only the
  // usage text is printed. The return matters if Exit comes back: the caller then sees success,
  // with the mode not yet copied.
  if (helpSecret) {
    config.Usage(true);
    config.Exit(0);
    return Error();
  }
  if (license) {
    config.Print(std::string(build::kLicense) + "\n");
    config.Exit(0);
    return Error();
  }
  // The report needs the parsed values and their sources, so it can be made only after Parse.
  if (showConfig.kind() != config::ReportFormat::Off) {
    config.Print(
        config.SourceReport(showConfig.kind() == config::ReportFormat::Json));
    config.Exit(0);
    return Error();
  }
  // The choice holds the word until parsing has succeeded. The loop looks up its digestor and its
  // query window by this copy, so it must be set before the loop is built.
  s.mode = modeChoice().String();
  return Error();
}

// The order is fixed: create the variables, register their addresses, parse, then convert. The
// conversion reads the variables directly and would see only defaults if it ran before the parse.
Error setupFrom(config::Config& config, const std::vector<std::string>* args) {
  digestVariables() = std::make_unique<DigestVariables>();
  DigestVariables& v = *digestVariables();
  // The choices are passed as raw pointers from get(); DigestVariables keeps ownership and has to
  // stay in place for as long as the Config is used.
  const config::Options options = {
      {"collapse-select-tables",
       {"When digesting, collapse tables referenced in SELECT statements "
        "[SELECT..FROM]",
        v.collapseSelectTables.get(), true}},
      {"collapse-tables-regexp-select",
       {"When digesting, collapse tables from SELECT when query matches regexp",
        &v.collapseTablesRegexpSelect, true}},
      {"collapse-where-cond-regexp",
       {"When digesting, collapse the conditions referenced in the WHERE "
        "clause when query matches regexp",
        &v.collapseWhereCondRegexp, true}},
      {"collapse-where-conditions",
       {"When digesting, collapse the conditions referenced in the WHERE "
        "clause of statements",
        v.collapseWhereConditions.get(), true}},
      {"digest-flag-triggers",
       {"A comma-delimited list of strings to search for when digesting "
        "queries. If a match is found, apply the flags specified by the "
        "--trigger-flags option.",
        &v.digestFlagTriggers, true}},
      {"digest-hex-in-object-names",
       {"Digest hex values in object names (disabling only supported in SQL "
        "dbs)",
        &v.digestHexInObjectNames, true}},
      {"digest-pfx-collapse",
       {"List of comma separated prefixes that trigger aggresive digesting of "
        "the rest of the identifier",
        &v.digestPfxCollapse, true}},
      {"digest-protect-regexp",
       {"When digesting, protect literals that match the regexp",
        &v.digestProtectRegexp, true}},
      {"digest-stopwords",
       {"List of comma separated words that trigger digest truncation",
        &v.digestStopwords, true}},
      {"digest-tags",
       {"Whether to digest tag components", v.digestTags.get(), true}},
      {"max-digest-length",
       {"Max length of query text to be digested (-1=infinite)",
        &v.maxDigestLength, true}},
      {"strip-case",
       {"When digesting, remove CASE..END content", v.stripCase.get(), true}},
      {"strip-columns-regexp",
       {"When digesting, strip columns from INSERT/SELECT/UPDATE when query "
        "matches regexp",
        &v.stripColumnsRegexp, true}},
      {"strip-columns-regexp-insert",
       {"When digesting, strip columns from INSERT when query matches regexp",
        &v.stripColumnsRegexpInsert, true}},
      {"strip-columns-regexp-select",
       {"When digesting, strip columns from SELECT when query matches regexp",
        &v.stripColumnsRegexpSelect, true}},
      {"strip-columns-regexp-update",
       {"When digesting, strip columns from UPDATE when query matches regexp",
        &v.stripColumnsRegexpUpdate, true}},
      {"strip-insert-columns",
       {"When digesting, strip columns from INSERT", v.stripInsertColumns.get(),
        true}},
      {"strip-select-columns",
       {"When digesting, strip columns from SELECT [SELECT..FROM]",
        v.stripSelectColumns.get(), true}},
      {"strip-update-columns",
       {"When digesting, strip columns from UPDATE [SET..WHERE]",
        v.stripUpdateColumns.get(), true}},
      {"trigger-flags",
       {"Specify whether to collapse columns, tables, or both when a digest "
        "trigger is matched.",
        v.triggerFlags.get(), true}},
      {"truncate-multi-statements",
       {"When digesting, keep only the first statement",
        v.truncateMultiStatements.get(), true}},
  };
  // Must come before baseSetupFrom, which does the parsing; options added later would miss it.
  config.AddMultiple(options);

  // Returning here leaves the engine's settings as they were, because everything that changes them
  // comes below.
  if (auto err = baseSetupFrom(config, args)) return err;

  int64_t maxLength = v.maxDigestLength;
  // Both ends lead to the ceiling: -1, 0 and 70000 all become 65000, while 1, 2048 and 65000 stay
  // as given.
  if (maxLength < 1 || maxLength > kDigestLengthCeiling) {
    maxLength = kDigestLengthCeiling;
  }
  // queryWindow also reads this limit to decide how much of a long record to keep, so it has to be
  // final before the record loop is built.
  digest::MaxDigestLength = maxLength;
  // Prefixes and stopwords are handed over even when the lists are empty, unlike the triggers
  // below.
  digest::SetCollapsibleIdPrefix(v.digestPfxCollapse.values());
  digest::SetStopwords(v.digestStopwords.values());

  int64_t flags = 0;
  // The trigger choice is deliberately absent from this list: including it would apply its flags
  // to every query instead of only to those that match.
  for (const StringChoose* choice :
       {v.collapseSelectTables.get(), v.collapseWhereConditions.get(),
        v.digestTags.get(), v.stripCase.get(), v.stripInsertColumns.get(),
        v.stripSelectColumns.get(), v.stripUpdateColumns.get(),
        v.truncateMultiStatements.get()}) {
    // Each word adds its own bits, so strip-case=always with digest-tags=both gives
    // kStripCaseAlways, kDigestTagNames and kDigestTagValues together.
    flags |= choice->Int();
  }
  if (!v.digestHexInObjectNames) flags |= digest::kSpareHex;
  // The choices carry 64-bit integers but the engine takes 32 bits, so a switch bit must lie
  // within the low 32.
  sqlDigestFlags = static_cast<uint32_t>(flags);

  // The texts are matched by position and are all strings, so a swapped pair would still compile
  // and install an expression under the wrong option. A failure here comes after the length, lists
  // and switch bits have been stored.
  if (auto err = installRegexps(
          {v.digestProtectRegexp, v.collapseTablesRegexpSelect,
           v.collapseWhereCondRegexp, v.stripColumnsRegexp,
           v.stripColumnsRegexpInsert, v.stripColumnsRegexpSelect,
           v.stripColumnsRegexpUpdate})) {
    return err;
  }
  if (!v.digestFlagTriggers.values().empty()) {
    digest::SetDigestFlagTriggers(static_cast<uint32_t>(v.triggerFlags->Int()),
                                  v.digestFlagTriggers.values());
  }
  return Error();
}

}  // namespace

// Registers and parses the tool options alone, leaving the digest variables and the engine's
// settings untouched.
Error baseSetup(config::Config& config) {
  return baseSetupFrom(config, nullptr);
}

Error setup(config::Config& config) { return setupFrom(config, nullptr); }

// The list is borrowed by pointer for the length of the call and takes the place of the process's
// arguments.
Error setupWithArgs(config::Config& config,
                    const std::vector<std::string>& args) {
  return setupFrom(config, &args);
}

// Plants the arguments and environment in the Config and then takes the same path as setup, with
// no argument list, so the parse goes through the Config's own lookup.
Error setupForTesting(config::Config& config, std::vector<std::string> args,
                      std::vector<std::string> environ) {
  config.commandLineForTesting = std::move(args);
  // The closure owns the list and returns a copy on each call, so the environment can be read
  // repeatedly.
  config.environForTesting = [environ = std::move(environ)] { return environ; };
  return setup(config);
}

}  // namespace bc::tool
