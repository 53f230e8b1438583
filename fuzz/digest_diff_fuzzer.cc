// Differential fuzz target: the SQL digest engine against its frozen copy in
// fuzz/reference/. Both get the same settings, flags, delimiters, length
// limit and query; any difference in digest, verb, tags, comments, cut mark,
// in whether an exception left the engine, in the setters' errors or in
// GetVerb aborts with both results. Users store the identifiers made from
// these digests, so a rebuilt pass must give every one of them unchanged.
//
// Input layout: nine header bytes, then the query.
//   [0]     the option set (modulo their number; makeSets below)
//   [1]     bits 0-1: the entry point (mssql, mysql, pgsql, Digest itself);
//           bits 2-5: the length limit (kLimits; 0 is the set's own);
//           bit 6: the set's own flags are added to the flags in [2..5]
//   [2..5]  the flags, all 32 bits
//   [6]     how the tag delimiters are given, as in digest_fuzzer
//   [7..8]  the fuzzed delimiter pair
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/mssql/custom_digest.h"
#include "core/digest/mysql/custom_digest.h"
#include "core/digest/pgsql/custom_digest.h"
#include "fuzz/digest_diff.h"

namespace bc::digest {
namespace {

using digest_diff::Entry;
using digest_diff::Expression;
using digest_diff::Outcome;
using digest_diff::Settings;

constexpr size_t kHeader = 9;
// The tool's ceiling for the length limit, so that a query may reach it.
constexpr size_t kMaxQuery = 70000;

// The tool's defaults that its set-up always installs.
const std::vector<std::string> kToolPrefixes = {"temp_", "tmp_"};
constexpr int64_t kToolLimit = 2048;
constexpr uint32_t kAllColumns =
    kStripSelectColumns | kStripUpdateColumns | kStripInsertColumns;

struct OptionSet {
  const char* name;
  Settings settings;
  uint32_t flags = 0;
  int64_t limit = kToolLimit;
};

Settings toolSettings(std::vector<std::string> prefixes = kToolPrefixes,
                      std::vector<std::string> stopwords = {},
                      std::vector<Expression> expressions = {},
                      uint32_t triggerFlags = 0,
                      std::vector<std::string> triggers = {}) {
  return {std::move(prefixes), std::move(stopwords), std::move(expressions),
          triggerFlags, std::move(triggers)};
}

// digest_fuzzer's expression forms that the pass cannot take shortcuts with
// (see searchedWhole and matchedPerWord there).
std::string whole(bool on, std::string p) {
  return on && !p.empty() ? "(?:" + p + ")" : p;
}
std::string perWord(bool on, std::string p) {
  return on && !p.empty() && p != "*" ? "(?:\\b\\B(?:|\\C)*)?" + p : p;
}

// digest_fuzzer's setting combinations 1 to 7, on the engine's own
// defaults and its initial length limit.
OptionSet fuzzerSet(const char* name, int config, bool searchedWhole) {
  const auto e = [&](std::string p) { return whole(searchedWhole, p); };
  const auto w = [&](std::string p) { return perWord(searchedWhole, p); };
  OptionSet set{name, {}, 0, 2147483583};
  Settings& s = set.settings;
  switch (config) {
    case 1:
      s.prefixes = {"temp_", "tmp_"};
      s.stopwords = {"from", "; "};
      break;
    case 2:
      s.triggerFlags = 0x402A0;
      s.triggers = {"select", "where a"};
      s.expressions = {{Expression::kPreserve, w("^[a-z]+1"), {}}};
      break;
    case 3:
      s.expressions = {{Expression::kColumns, e("t"), {}},
                       {Expression::kTables, e(""), {}},
                       {Expression::kWhere, e("a"), {}}};
      s.stopwords = {""};
      break;
    case 4:
      s.expressions = {{Expression::kPreserve, w("*"), {}}};
      s.prefixes = {"", "\xC3\xA9t\xC3\xA9_", "\xFF"};
      break;
    case 5:
      s.expressions = {{Expression::kColumns, e("(?i)^select"), {"select"}},
                       {Expression::kColumns, e("id"), {"update", "insert"}}};
      s.triggerFlags =
          kTruncateMultiStmt | kCollapseWhereAlways | kStripCaseAlways;
      s.triggers = {"  case", "when"};
      break;
    case 6:
      s.expressions = {{Expression::kTables, e("(?i)join"), {}},
                       {Expression::kWhere, e("=\\s*\\d"), {}},
                       {Expression::kPreserve, w("(?i)\\p{L}+\\d?"), {}}};
      break;
    case 7:
      s.prefixes = {"t"};
      s.stopwords = {"where", "?", "select"};
      s.triggerFlags = 0x7FFFFE;
      s.triggers = {"-- ", "/*"};
      s.expressions = {{Expression::kColumns, e("."), {}},
                       {Expression::kTables, e("x"), {}},
                       {Expression::kWhere, e(""), {}},
                       {Expression::kPreserve, w("[0-9a-f]{4}"), {}}};
      break;
    default:
      break;
  }
  return set;
}

// The twelve option sets of the identifier snapshot, as the tool's set-up
// turns their options into engine settings, then digest_fuzzer's.
std::vector<OptionSet> makeSets() {
  std::vector<OptionSet> sets = {
      {"defaults", toolSettings()},
      {"columns-always", toolSettings(), kAllColumns},
      {"collapse-always", toolSettings(),
       kStripSelectTablesAlways | kCollapseWhereAlways | kTruncateMultiStmt},
      {"case-tags-hex", toolSettings(),
       kStripCaseAlways | kDigestTagNames | kDigestTagValues | kSpareHex},
      {"on-truncate", toolSettings(),
       kStripSelectColumnsOnTruncate | kStripUpdateColumnsOnTruncate |
           kStripSelectTablesOnTruncate | kCollapseWhereOnTruncate,
       48},
      {"triggers", toolSettings(kToolPrefixes, {}, {},
                                kAllColumns | kStripSelectTablesAlways,
                                {"FROM  users", "where id", "zzzz"})},
      {"triggers-unmatched",
       toolSettings(kToolPrefixes, {}, {}, kStripSelectTablesAlways,
                    {"no such text"})},
      {"stopwords", toolSettings(kToolPrefixes, {"where", "limit", "values"})},
      {"prefixes", toolSettings({"tmp_", "ord", "user_"}),
       kStripSelectTablesAlways},
      {"expressions",
       toolSettings(kToolPrefixes, {},
                    {{Expression::kPreserve, "(?i)status|[a-z]+_v\\d", {}},
                     {Expression::kTables, "join", {}},
                     {Expression::kWhere, "(?i)\\bin\\s*\\(", {}},
                     {Expression::kColumns, "order", {}},
                     {Expression::kColumns, "(?i)from\\s+users", {"select"}}})},
      {"short-limit", toolSettings(), 0, 16},
      {"long-limit", toolSettings(), 0, 65000},
  };
  const char* names[] = {"fuzzer-1", "fuzzer-2", "fuzzer-3", "fuzzer-4",
                         "fuzzer-5", "fuzzer-6", "fuzzer-7"};
  for (int config = 1; config <= 7; ++config) {
    sets.push_back(fuzzerSet(names[config - 1], config, false));
  }
  const char* wholeNames[] = {"fuzzer-2-whole", "fuzzer-3-whole",
                              "fuzzer-5-whole", "fuzzer-6-whole",
                              "fuzzer-7-whole"};
  int i = 0;
  for (const int config : {2, 3, 5, 6, 7}) {
    sets.push_back(fuzzerSet(wholeNames[i++], config, true));
  }
  // Protect expressions that test where a word's own text starts, which the
  // pass answers with one search per form of the word's first byte.
  sets.push_back(
      {"protect-word-start",
       toolSettings(
           kToolPrefixes, {},
           {{Expression::kPreserve, "(?i)\\bcol\\d|\\B\\d+_|\\bx\\b", {}}})});
  sets.push_back({"protect-text-start",
                  toolSettings(kToolPrefixes, {},
                               {{Expression::kPreserve,
                                 "(?m)(?:^|,)[a-z]+\\d|\\Aid|\\Q$1\\E\\b",
                                 {}}})});
  // Expressions whose literals a nested output holds without a match,
  // which the pass answers by carrying each nested digest's transfer; the
  // third has an assertion, which leaves it to RE2 whole.
  sets.push_back(
      {"expressions-carried",
       toolSettings(kToolPrefixes, {},
                    {{Expression::kColumns, "(?i)[yz]z.*sel{1,2}ect", {}},
                     {Expression::kTables, "zz\\W*[a-z]+\\s+from", {}},
                     {Expression::kWhere, "(?s)z{2}.*in|(a|b)+ in \\(", {}},
                     {Expression::kColumns, "\\bzz.*from", {"update"}}})});
  // Octal codes and "\C" (any one byte, which may be part of a character):
  // the frozen copy matches them at each word or over the whole output,
  // the pass reads them into start forms, atoms and carried searches.
  sets.push_back(
      {"expressions-octal-any-byte",
       toolSettings(
           kToolPrefixes, {},
           {{Expression::kPreserve,
             "\\172?\\b\\w*\\C?\\060|(?i)\\123EL\\w*",
             {}},
            {Expression::kColumns, "[yz]\\172.*\\163el|\\C\\xa9", {}},
            {Expression::kTables, "(?i)\\112oin|z\\C+\\bfrom", {}},
            {Expression::kWhere, "=\\s*[\\60-\\71]\\C|\\b\\C\\C\\C\\b", {}},
            {Expression::kColumns, "\\C{2}zz", {"update"}}})});
  return sets;
}

const std::vector<OptionSet>& sets() {
  static const auto* sets = new std::vector<OptionSet>(makeSets());
  return *sets;
}

// Length limits: the set's own (0), digest_fuzzer's, and the tool's
// default, ceiling and the snapshot's short ones.
constexpr std::array<int64_t, 16> kLimits = {
    0,   2147483583, 0,    1,  5,  12, 40,  64,
    300, 65000,      2048, 16, 48, 63, 100, 4096};

std::vector<std::string> delimitersOf(uint8_t how, char first, char second) {
  switch (how % 6) {
    case 1:
      return {"= "};
    case 2:
      return {std::string{first, second}};
    case 3:
      return {std::string(1, first)};
    case 4:
      return {std::string{first, second, ';'}};
    case 5:
      return {std::string{first, second}, "xy"};
    default:
      return {};
  }
}

// The engine under test's settings, installed as the reference's are.
std::string install(const Settings& settings) {
  ResetSettingsForTesting();
  if (settings.prefixes) SetCollapsibleIdPrefix(*settings.prefixes);
  if (settings.stopwords) SetStopwords(*settings.stopwords);
  std::string errors;
  for (const auto& e : settings.expressions) {
    Error err;
    switch (e.kind) {
      case Expression::kColumns:
        err = SetColumnStripRegexp(e.text, e.verbs);
        break;
      case Expression::kTables:
        err = SetTablesStripRegexp(e.text);
        break;
      case Expression::kWhere:
        err = SetWhereClauseStripRegexp(e.text);
        break;
      case Expression::kPreserve:
        err = SetPreserveLiteralRegexp(e.text);
        break;
    }
    if (err) errors += err.message() + "\n";
  }
  if (!settings.triggers.empty()) {
    SetDigestFlagTriggers(settings.triggerFlags, settings.triggers);
  }
  return errors;
}

// The one call into the engine under test: where its interface changes,
// only this changes.
DigestResult digestUnderTest(Entry entry, std::span<char> query, uint32_t flags,
                             std::span<const std::string> delimiters,
                             bool wantVerb) {
  const DigestOptions options{.wantVerb = wantVerb};
  switch (entry) {
    case Entry::kMssql:
      return mssql::CustomDigest(query, flags, delimiters, options);
    case Entry::kMysql:
      return mysql::CustomDigest(query, flags, delimiters, options);
    case Entry::kPgsql:
      return pgsql::CustomDigest(query, flags, delimiters, options);
    case Entry::kDigest:
      break;
  }
  return Digest(query, flags, delimiters, options);
}

Outcome run(Entry entry, std::string_view query, uint32_t flags,
            std::span<const std::string> delimiters, bool wantVerb = true) {
  std::string buffer(query);
  Outcome out;
  try {
    DigestResult r =
        digestUnderTest(entry, std::span<char>(buffer.data(), buffer.size()),
                        flags, delimiters, wantVerb);
    out.digest = r.digest;
    out.verb = std::move(r.verb);
    for (auto& tag : r.tags) {
      out.tags.emplace_back(std::move(tag.Name), std::move(tag.Value));
    }
    out.comments = std::move(r.comments);
    out.truncated = r.truncated;
  } catch (const std::exception& e) {
    out.faulted = true;
    out.fault = e.what();
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.faulted || b.faulted) return a.faulted == b.faulted;
  return a.digest == b.digest && a.verb == b.verb && a.tags == b.tags &&
         a.comments == b.comments && a.truncated == b.truncated;
}

std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describe(const Outcome& o) {
  if (o.faulted) return "exception " + escaped(o.fault);
  std::string text = "digest " + escaped(o.digest) + "\n    verb " +
                     escaped(o.verb) + "\n    tags";
  for (const auto& [name, value] : o.tags) {
    text += " " + escaped(name) + "=" + escaped(value);
  }
  text += "\n    comments " + escaped(o.comments);
  text += o.truncated ? "\n    truncated" : "\n    not truncated";
  return text;
}

// What one execution ran, for the report of a difference.
struct Case {
  const char* entry;
  const OptionSet* set;
  uint32_t flags;
  int64_t limit;
  const std::vector<std::string>* delimiters;
  std::string_view query;
};

[[noreturn]] void differ(const Case& c, const char* what,
                         const std::string& underTest,
                         const std::string& reference) {
  std::string delimiters;
  for (const auto& d : *c.delimiters) delimiters += " " + escaped(d);
  std::fprintf(stderr,
               "digest_diff: %s differs\n  mode %s, set %s, flags 0x%08x "
               "(%s), limit %lld, delimiters%s\n  query %s\n"
               "  engine:    %s\n  reference: %s\n",
               what, c.entry, c.set->name, c.flags,
               SqlDigestFlags(c.flags).String().c_str(),
               static_cast<long long>(c.limit),
               delimiters.empty() ? " (none)" : delimiters.c_str(),
               escaped(c.query).c_str(), underTest.c_str(), reference.c_str());
  std::abort();
}

// Installs the chosen set in both engines, only when it changes: compiling
// expressions for every input would dominate the run time.
void configure(size_t index) {
  static size_t installed = SIZE_MAX;
  if (index == installed) return;
  installed = index;
  const OptionSet& set = sets()[index];
  const std::string errors = install(set.settings);
  const std::string referenceErrors =
      digest_diff::reference::Install(set.settings);
  if (errors != referenceErrors) {
    std::fprintf(stderr,
                 "digest_diff: set-up errors differ for set %s\n"
                 "  engine:    %s\n  reference: %s\n",
                 set.name, escaped(errors).c_str(),
                 escaped(referenceErrors).c_str());
    std::abort();
  }
}

std::string verbOf(std::string_view text) {
  try {
    return GetVerb(text);
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

std::string referenceVerbOf(std::string_view text) {
  try {
    return digest_diff::reference::Verb(text);
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

}  // namespace
}  // namespace bc::digest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bc::digest;
  if (size < kHeader || size > kMaxQuery + kHeader) return 0;
  const size_t setIndex = data[0] % sets().size();
  configure(setIndex);
  const OptionSet& set = sets()[setIndex];
  static constexpr const char* kEntryNames[] = {"mssql", "mysql", "pgsql",
                                                "digest"};
  const int entryIndex = data[1] & 0x3;
  const auto entry = static_cast<Entry>(entryIndex);
  const size_t limitIndex = (data[1] >> 2) & 0xF;
  const int64_t limit = limitIndex == 0 ? set.limit : kLimits[limitIndex];
  MaxDigestLength = limit;
  digest_diff::reference::SetMaxDigestLength(limit);
  uint32_t flags = 0;
  std::memcpy(&flags, data + 2, sizeof flags);
  if ((data[1] & 0x40) != 0) flags |= set.flags;
  const auto delimiters = delimitersOf(data[6], static_cast<char>(data[7]),
                                       static_cast<char>(data[8]));
  const std::string_view query(reinterpret_cast<const char*>(data) + kHeader,
                               size - kHeader);
  const Case c{kEntryNames[entryIndex], &set, flags, limit, &delimiters, query};

  const Outcome underTest = run(entry, query, flags, delimiters);
  const Outcome reference =
      digest_diff::reference::Run(entry, query, flags, delimiters);
  if (!same(underTest, reference)) {
    differ(c, "the result", describe(underTest), describe(reference));
  }
  // Without the verb asked for, everything else must come out the same and
  // the verb empty. Checked on half the inputs, chosen by length, to keep
  // the rate of executions up.
  if (query.size() % 2 == 1) {
    Outcome withoutVerb = run(entry, query, flags, delimiters, false);
    if (!withoutVerb.faulted && !withoutVerb.verb.empty()) {
      differ(c, "the verb not asked for", escaped(withoutVerb.verb),
             escaped(""));
    }
    withoutVerb.verb = reference.verb;
    if (!same(withoutVerb, reference)) {
      differ(c, "the result without the verb", describe(withoutVerb),
             describe(reference));
    }
  }
  const std::string queryVerb = verbOf(query);
  const std::string referenceQueryVerb = referenceVerbOf(query);
  if (queryVerb != referenceQueryVerb) {
    differ(c, "GetVerb of the query", escaped(queryVerb),
           escaped(referenceQueryVerb));
  }
  if (!underTest.faulted) {
    const std::string digestVerb = verbOf(underTest.digest);
    const std::string referenceDigestVerb = referenceVerbOf(reference.digest);
    if (digestVerb != referenceDigestVerb) {
      differ(c, "GetVerb of the digest", escaped(digestVerb),
             escaped(referenceDigestVerb));
    }
  }
  return 0;
}
