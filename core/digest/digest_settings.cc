// Switch-bit names and the process-wide settings with their setters.
#include <array>

#include "core/digest/digest_internal.h"
#include "core/digest/manual_lookup.h"

namespace bc::digest {
namespace {

detail::EngineSettings& mutableSettings() {
  ++detail::gSettingsGeneration;
  return detail::gEngineSettings;
}

struct FlagName {
  uint32_t bit;
  std::string_view name;
};

// The printed order is not the order of the bit values; kept as it is, since
// flag texts may be compared by the users of this output.
constexpr std::array<FlagName, 14> kFlagNames = {{
    {kMssql, "mssql"},
    {kMysql, "mysql"},
    {kPgsql, "pgsql"},
    {kAnsiQuotes, "ansi_quotes"},
    {kStripSelectColumns, "strip_select_columns"},
    {kStripSelectColumnsOnTruncate, "strip_select_columns_ontruncate"},
    {kStripInsertColumns, "strip_insert_columns"},
    {kStripUpdateColumns, "strip_update_columns"},
    {kStripUpdateColumnsOnTruncate, "strip_update_columns_ontruncate"},
    {kStripSelectTablesAlways, "strip_select_tables_always"},
    {kStripSelectTablesOnTruncate, "strip_select_tables_ontruncate"},
    {kStripCaseAlways, "strip_case_always"},
    {kTruncateMultiStmt, "truncate_multi_stmt"},
    {kSpareHex, "spare_hex"},
}};

}  // namespace

std::string SqlDigestFlags::String() const {
  std::string text;
  for (const auto& [bit, name] : kFlagNames) {
    if (!Has(bit)) continue;
    if (!text.empty()) text += " | ";
    text += name;
  }
  return text;
}

constinit detail::EngineSettings detail::gEngineSettings;

void SetCollapsibleIdPrefix(const std::vector<std::string>& prefixes) {
  auto& settings = mutableSettings();
  settings.collapsibleIdPrefixes = prefixes;
  settings.prefixFirstBytes.fill(false);
  settings.prefixSecondBytes.fill(false);
  settings.namePrefixFirstBytes.fill(false);
  if (prefixes.empty()) return;
  const auto bothCases = [](unsigned char c) {
    return std::array<unsigned char, 3>{
        c, static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c),
        static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c)};
  };
  for (const auto& prefix : prefixes) {
    if (prefix.size() < 2) {
      settings.prefixSecondBytes.fill(true);
      break;
    }
    for (const auto b : bothCases(static_cast<unsigned char>(prefix[1]))) {
      settings.prefixSecondBytes[b] = true;
    }
  }
  for (size_t c = 0x80; c < 256; ++c) settings.namePrefixFirstBytes[c] = true;
  for (const auto& prefix : prefixes) {
    if (prefix.empty()) {
      settings.prefixFirstBytes.fill(true);
      settings.namePrefixFirstBytes.fill(true);
      break;
    }
    const auto c = static_cast<unsigned char>(prefix[0]);
    if (c >= 0x80) settings.namePrefixFirstBytes.fill(true);
    for (const auto b : bothCases(c)) {
      settings.prefixFirstBytes[b] = true;
      settings.namePrefixFirstBytes[b] = true;
    }
  }
}

void SetStopwords(const std::vector<std::string>& words) {
  mutableSettings().stopwords = words;
}

void SetDigestFlagTriggers(SqlDigestFlags flags,
                           const std::vector<std::string>& triggers) {
  auto& s = mutableSettings();
  s.digestFlagTriggers.clear();
  s.triggerFlags = 0;
  if (flags == 0 || triggers.empty()) return;
  for (const auto& trigger : triggers) {
    std::string text = trigger;
    const auto normalized = normalizeTriggerText(text);
    if (normalized.empty()) continue;
    text.resize(normalized.size());
    s.digestFlagTriggers.push_back(std::move(text));
  }
  if (!s.digestFlagTriggers.empty()) s.triggerFlags = flags;
}

namespace {

// The atom filter follows the expressions matched against the output.
void rebuildExpressionAtoms() {
  auto& s = mutableSettings();
  const std::shared_ptr<const Regexp>* expressions[] = {
      &s.insertColumnsRegexp, &s.selectColumnsRegexp, &s.updateColumnsRegexp,
      &s.tablesRegexp, &s.whereClauseRegexp};
  std::vector<std::string> patterns;
  for (size_t i = 0; i < 5; ++i) {
    s.atomIndex[i] = -1;
    s.carryMatchers[i].reset();
    if (*expressions[i] == nullptr) continue;
    // The column options set one pattern for several verbs: one matcher,
    // whose transfers the pass then computes once.
    for (size_t j = 0; j < i; ++j) {
      if (*expressions[j] != nullptr &&
          (*expressions[j])->pattern() == (*expressions[i])->pattern()) {
        s.carryMatchers[i] = s.carryMatchers[j];
      }
    }
    if (s.carryMatchers[i] == nullptr) {
      s.carryMatchers[i] = CarryMatcher::Build((*expressions[i])->pattern());
    }
    s.atomIndex[i] = static_cast<int>(patterns.size());
    patterns.push_back((*expressions[i])->pattern());
  }
  s.expressionAtoms = AtomFilter::Build(patterns);
  if (s.expressionAtoms == nullptr) s.atomIndex.fill(-1);
}

}  // namespace

namespace {

Error installColumnStripRegexp(std::string_view expr,
                               const std::vector<std::string>& verbs) {
  static const std::vector<std::string> kAllVerbs = {"insert", "select",
                                                     "update"};
  auto& s = mutableSettings();
  for (const auto& verb : verbs.empty() ? kAllVerbs : verbs) {
    std::shared_ptr<const Regexp>* slot = nullptr;
    if (verb == "insert") {
      slot = &s.insertColumnsRegexp;
    } else if (verb == "select") {
      slot = &s.selectColumnsRegexp;
    } else if (verb == "update") {
      slot = &s.updateColumnsRegexp;
    } else {
      return Error("unsupported verb: " + verb);
    }
    if (expr.empty()) {
      slot->reset();
      continue;
    }
    auto [re, err] = Regexp::Compile(expr);
    *slot = std::move(re);
    if (err) return err;
  }
  return Error();
}

}  // namespace

Error SetColumnStripRegexp(std::string_view expr,
                           const std::vector<std::string>& verbs) {
  Error err = installColumnStripRegexp(expr, verbs);
  rebuildExpressionAtoms();
  return err;
}

Error SetTablesStripRegexp(std::string_view expr) {
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  mutableSettings().tablesRegexp = std::move(re);
  rebuildExpressionAtoms();
  return Error();
}

Error SetWhereClauseStripRegexp(std::string_view expr) {
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  mutableSettings().whereClauseRegexp = std::move(re);
  rebuildExpressionAtoms();
  return Error();
}

namespace {

// Whether a pattern may assert the end of the text: '$' or "\z" outside a
// class and a quote. A '$' that RE2 reads as a literal counts too.
bool testsEnd(std::string_view p) {
  bool inClass = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char b = p[i];
    if (b == '\\') {
      if (i + 1 >= p.size()) break;
      const char e = p[++i];
      if (e == 'z' && !inClass) return true;
      if (e == 'Q' && !inClass) {
        const size_t end = p.find("\\E", i + 1);
        if (end == std::string_view::npos) break;
        i = end + 1;
      }
      continue;
    }
    if (inClass) {
      if (b == ']') inClass = false;
      continue;
    }
    if (b == '[') {
      inClass = true;
      // A ']' right after "[" or "[^" belongs to the class.
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (b == '$') {
      return true;
    }
  }
  return false;
}

}  // namespace

Error SetPreserveLiteralRegexp(std::string_view expr) {
  auto& s = mutableSettings();
  s.preserveLiteralRegexp.reset();
  s.preserveLiteralSearch = {};
  s.preserveSearchAnyEnd = false;
  s.preserveAllLiterals = expr == "*";
  if (expr.empty() || expr == "*") return Error();
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  s.preserveLiteralRegexp = std::move(re);
  // The pass asks for the match anchored at each word, as if the text began
  // there. Once the assertions on that start are taken out (they depend on
  // the word's first byte only), one unanchored search from a word answers
  // for every later word up to the match it finds: none starts before it.
  const auto forms = FormsForTextStart(expr);
  if (!forms) return Error();
  auto [other, otherErr] = Regexp::Compile(forms->other);
  if (otherErr) return Error();
  std::shared_ptr<const Regexp> word = other;
  if (forms->word != forms->other) {
    auto [compiled, wordErr] = Regexp::Compile(forms->word);
    if (wordErr) return Error();
    word = std::move(compiled);
  }
  s.preserveLiteralSearch = {std::move(other), std::move(word)};
  s.preserveSearchAnyEnd = !testsEnd(expr);
  return Error();
}

void ResetSettingsForTesting() {
  mutableSettings() = detail::EngineSettings{};
  MaxDigestLength = 2147483583;
}

}  // namespace bc::digest
