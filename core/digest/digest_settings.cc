// Switch-bit names and the process-wide settings with their setters.
#include <array>

#include "core/digest/digest_internal.h"
#include "core/digest/manual_lookup.h"

namespace bc::digest {
namespace {

detail::EngineSettings& mutableSettings() { return detail::gEngineSettings; }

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
  settings.namePrefixFirstBytes.fill(false);
  if (prefixes.empty()) return;
  for (size_t c = 0x80; c < 256; ++c) settings.namePrefixFirstBytes[c] = true;
  for (const auto& prefix : prefixes) {
    if (prefix.empty()) {
      settings.prefixFirstBytes.fill(true);
      settings.namePrefixFirstBytes.fill(true);
      break;
    }
    const auto c = static_cast<unsigned char>(prefix[0]);
    if (c >= 0x80) settings.namePrefixFirstBytes.fill(true);
    const auto lower =
        static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const auto upper =
        static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const auto b : {c, lower, upper}) {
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

Error SetColumnStripRegexp(std::string_view expr,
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

Error SetTablesStripRegexp(std::string_view expr) {
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  mutableSettings().tablesRegexp = std::move(re);
  return Error();
}

Error SetWhereClauseStripRegexp(std::string_view expr) {
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  mutableSettings().whereClauseRegexp = std::move(re);
  return Error();
}

Error SetPreserveLiteralRegexp(std::string_view expr) {
  auto& s = mutableSettings();
  s.preserveLiteralRegexp.reset();
  s.preserveAllLiterals = expr == "*";
  if (expr.empty() || expr == "*") return Error();
  auto [re, err] = Regexp::Compile(expr);
  if (err) return err;
  s.preserveLiteralRegexp = std::move(re);
  return Error();
}

void ResetSettingsForTesting() {
  mutableSettings() = detail::EngineSettings{};
  MaxDigestLength = 2147483583;
}

}  // namespace bc::digest
