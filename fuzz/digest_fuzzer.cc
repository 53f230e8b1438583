// Fuzz target for the SQL digest engine's entry point.
//
// Input layout: eight header bytes, then the query.
//   [0]     bits 0-2: one of eight installed setting combinations;
//           bits 3-5: the length limit (small values included)
//   [1..4]  the flags, all 32 bits: dialects, switches and the bits that
//           mean nothing
//   [5]     how the tag delimiters are given (none, the usual pair, the
//           pair in [6..7], or texts of the wrong length that are ignored)
//   [6..7]  the fuzzed delimiter pair
//
// Besides crashes, sanitizer reports and engine faults (which the tool would
// report as "panic detected") it checks properties that hold for every
// query: the digest is a view of the query's own buffer and never longer
// than the window the length limit allows; digesting a fresh copy gives the
// same digest, verb, tags and cut mark; tags are never empty; and, where no
// stop-word can cut the digest, GetVerb of the digest is the verb returned.
// Triggers only add their flags: where none occurs in the query's window
// (white space folded, ASCII letters lowered), the result is the one without
// triggers; where one does and its flags are switches that the given flags
// could carry as well, it is the one with those flags given directly.
#include <algorithm>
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
#include "core/digest/regexp.h"

namespace bc::digest {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kHeader = 8;

// Length limits: the initial one, and small ones that cut inside the first
// tokens, inside the 63-byte look-ahead and past it.
constexpr std::array<int64_t, 8> kLimits = {2147483583, 0,  1,  5,
                                            12,         40, 64, 300};

// Whether the installed combination has stop-words: they cut the digest
// after the verb was taken from the whole of it, so the digest's own verb
// may differ (a stop-word inside the verb, or one that cuts a versioned
// comment open, leaving its "/*!" unclosed).
bool hasStopwords(int config) {
  return config == 1 || config == 3 || config == 7;
}

// The same expression in a form that the pass cannot take shortcuts with:
// "(?:...)|\\b\\B\\C{1000}" has a branch that never matches (no place is a
// word boundary and none at once), needs no literal, so the atom filter
// lets every text through, and holds far more positions than the carried
// matcher takes, so RE2 reads every output whole. "(?:\\b\\B(?:|\\C)*)?"
// in front never matches either and takes the empty text; its loop may
// take an empty turn, with which RE2's match depends on what stands before
// it, so the reader of start forms makes none and the protect expression
// is matched at every word. What the expression matches stays the same.
// The empty text and "*" mean something else than an expression, and stay.
constexpr int kPastCarriedCap = 1000;  // RE2's largest count
static_assert(kPastCarriedCap > PositionAutomaton::kMaxPositions);
std::string searchedWhole(bool whole, std::string pattern) {
  if (!whole || pattern.empty()) return pattern;
  return "(?:" + pattern + ")|\\b\\B\\C{" + std::to_string(kPastCarriedCap) +
         "}";
}
std::string matchedPerWord(bool whole, std::string pattern) {
  if (!whole || pattern.empty() || pattern == "*") return pattern;
  return "(?:\\b\\B(?:|\\C)*)?" + pattern;
}

// Whether a combination has expressions that the pass may skip searching.
bool hasExpressions(int config) {
  return config == 2 || config == 3 || config == 5 || config == 6 ||
         config == 7;
}

// The triggers of the installed combination, as given to the engine.
struct Triggers {
  uint32_t flags = 0;
  std::vector<std::string> texts;
};
Triggers installedTriggers;

void setTriggers(uint32_t flags, std::vector<std::string> texts) {
  installedTriggers = {flags, texts};
  SetDigestFlagTriggers(flags, texts);
}

// Installs one of eight setting combinations, with each expression as
// given or (`whole`) in a form the pass searches whole; cached, since
// compiling expressions for every input would dominate the run time.
void configure(int config, bool whole = false) {
  static int installed = -1;
  static bool installedWhole = false;
  if (config == installed && whole == installedWhole) return;
  installed = config;
  installedWhole = whole;
  ResetSettingsForTesting();
  const auto e = [whole](std::string p) { return searchedWhole(whole, p); };
  const auto w = [whole](std::string p) { return matchedPerWord(whole, p); };
  installedTriggers = {};
  switch (config) {
    case 1:
      SetCollapsibleIdPrefix({"temp_", "tmp_"});
      SetStopwords({"from", "; "});
      break;
    case 2:
      setTriggers(0x402A0, {"select", "where a"});
      (void)SetPreserveLiteralRegexp(w("^[a-z]+1"));
      break;
    case 3:
      (void)SetColumnStripRegexp(e("t"));
      (void)SetTablesStripRegexp(e(""));
      (void)SetWhereClauseStripRegexp(e("a"));
      SetStopwords({""});
      break;
    case 4:
      (void)SetPreserveLiteralRegexp(w("*"));
      SetCollapsibleIdPrefix({"", "\xC3\xA9t\xC3\xA9_", "\xFF"});
      break;
    case 5:
      (void)SetColumnStripRegexp(e("(?i)^select"), {"select"});
      (void)SetColumnStripRegexp(e("id"), {"update", "insert"});
      setTriggers(kTruncateMultiStmt | kCollapseWhereAlways | kStripCaseAlways,
                  {"  case", "when"});
      break;
    case 6:
      (void)SetTablesStripRegexp(e("(?i)join"));
      (void)SetWhereClauseStripRegexp(e("=\\s*\\d"));
      (void)SetPreserveLiteralRegexp(w("(?i)\\p{L}+\\d?"));
      break;
    case 7:
      SetCollapsibleIdPrefix({"t"});
      SetStopwords({"where", "?", "select"});
      setTriggers(0x7FFFFE, {"-- ", "/*"});
      (void)SetColumnStripRegexp(e("."));
      (void)SetTablesStripRegexp(e("x"));
      (void)SetWhereClauseStripRegexp(e(""));
      (void)SetPreserveLiteralRegexp(w("[0-9a-f]{4}"));
      break;
    default:
      break;
  }
}

std::vector<std::string> delimitersOf(uint8_t how, char first, char second) {
  switch (how % 6) {
    case 1:
      return {"= "};
    case 2:
      return {std::string{first, second}};
    case 3:
      return {std::string(1, first)};  // too short: ignored
    case 4:
      return {std::string{first, second, ';'}};  // too long: ignored
    case 5:
      return {std::string{first, second}, "xy"};  // only the first counts
    default:
      return {};
  }
}

struct Outcome {
  std::string digest;
  std::string verb;
  TagList tags;
  std::string comments;
  bool truncated = false;
  bool operator==(const Outcome&) const = default;
};

Outcome digestCopy(std::string_view query, uint32_t flags,
                   const std::vector<std::string>& delimiters) {
  std::string buffer(query);
  const DigestResult r =
      Digest(std::span<char>(buffer.data(), buffer.size()), flags, delimiters);
  if (!r.digest.empty()) {
    check(r.digest.data() >= buffer.data() &&
          r.digest.data() + r.digest.size() <= buffer.data() + buffer.size());
  }
  for (const auto& tag : r.tags) check(!tag.Name.empty() && !tag.Value.empty());
  return {std::string(r.digest), r.verb, r.tags, r.comments, r.truncated};
}

// The trigger normalisation, written again here from its rule so that the
// engine's own function is not its own judge: white space (0x00-0x20 and
// 0xA0) folded into one space per run, ASCII upper case lowered.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0xA0) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    }
  }
  return out;
}

// Whether an installed trigger occurs in the normalised text of `window`.
bool triggerOccurs(std::string_view window) {
  const std::string text = folded(window);
  for (const auto& trigger : installedTriggers.texts) {
    const std::string t = folded(trigger);
    if (!t.empty() && text.find(t) != std::string::npos) return true;
  }
  return false;
}

// Whether the result equals that of the same query with the triggers
// removed and, when one occurs, their flags given directly. Not compared
// when the trigger flags hold bits that only the given flags decide
// (dialects, quoting, the length limit, statements): giving those directly
// is not the same.
bool checkTriggers(std::string_view query, std::string_view window,
                   uint32_t flags, const std::vector<std::string>& delimiters,
                   const Outcome& first) {
  constexpr uint32_t kGivenOnly = kMysql | kPgsql | kMssql | kAnsiQuotes |
                                  kSpareHex | kIgnoreMaxLength |
                                  kTruncateMultiStmt;
  const Triggers triggers = installedTriggers;
  if (triggers.texts.empty()) return true;
  const bool occurs = triggerOccurs(window);
  if (occurs && (triggers.flags & kGivenOnly) != 0) return true;
  SetDigestFlagTriggers(0, {});
  const Outcome without =
      digestCopy(query, occurs ? flags | triggers.flags : flags, delimiters);
  SetDigestFlagTriggers(triggers.flags, triggers.texts);
  return without == first;
}

}  // namespace
}  // namespace bc::digest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bc::digest;
  if (size < kHeader || size > 4096 + kHeader) return 0;
  const int config = data[0] & 0x7;
  configure(config);
  const int64_t limit = kLimits[(data[0] >> 3) & 0x7];
  MaxDigestLength = limit;
  uint32_t flags = 0;
  std::memcpy(&flags, data + 1, sizeof flags);
  const auto delimiters = delimitersOf(data[5], static_cast<char>(data[6]),
                                       static_cast<char>(data[7]));
  const std::string_view query(reinterpret_cast<const char*>(data) + kHeader,
                               size - kHeader);
  try {
    const Outcome first = digestCopy(query, flags, delimiters);
    size_t window = query.size();
    if ((flags & kIgnoreMaxLength) == 0 &&
        static_cast<int64_t>(window) > limit) {
      window = std::min(window, static_cast<size_t>(limit + 63));
    }
    check(first.digest.size() <= window);
    check(digestCopy(query, flags, delimiters) == first);
    check(checkTriggers(query, query.substr(0, window), flags, delimiters,
                        first));
    if (hasExpressions(config)) {
      // The searches the pass skips must not change a digest.
      configure(config, true);
      MaxDigestLength = limit;  // the settings' reset put it back
      check(digestCopy(query, flags, delimiters) == first);
    }
    if (!hasStopwords(config)) check(GetVerb(first.digest) == first.verb);
  } catch (const std::exception& e) {
    // A fault is a finding: the tool would fail this record.
    std::fprintf(stderr, "fault: %s\ninput:", e.what());
    for (size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
  }
  return 0;
}
