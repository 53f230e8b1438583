// Fuzz target for the SQL digest engine's entry point.
//
// The first four input bytes choose the flags and one of a few fixed setting
// combinations; the rest is the query. Besides crashes, sanitizer reports
// and engine faults (which the tool would report as "panic detected") it
// checks properties that hold for every query: the digest is a view of the
// query's own buffer, so never longer than the query; digesting a fresh
// copy gives the same digest, verb, tags and cut mark; and tags are never
// empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"

namespace bc::digest {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Installs one of sixteen setting combinations; cached, since compiling
// expressions for every input would dominate the run time.
void configure(uint8_t options) {
  static int installed = -1;
  const int want = options & 0x0F;
  if (want == installed) return;
  installed = want;
  ResetSettingsForTesting();
  constexpr int64_t kLimits[] = {2147483583, 12, 40, 64};
  MaxDigestLength = kLimits[want & 0x3];
  switch ((want >> 2) & 0x3) {
    case 1:
      SetCollapsibleIdPrefix({"temp_", "tmp_"});
      SetStopwords({"from", "; "});
      break;
    case 2:
      SetDigestFlagTriggers(0x402A0, {"select", "where a"});
      (void)SetPreserveLiteralRegexp("^[a-z]+1");
      break;
    case 3:
      (void)SetColumnStripRegexp("t");
      (void)SetTablesStripRegexp("");
      (void)SetWhereClauseStripRegexp("a");
      SetStopwords({""});
      break;
    default:
      break;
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

Outcome digestCopy(std::string_view query, uint32_t flags) {
  std::string buffer(query);
  const DigestResult r =
      Digest(std::span<char>(buffer.data(), buffer.size()), flags);
  if (!r.digest.empty()) {
    check(r.digest.data() >= buffer.data() &&
          r.digest.data() + r.digest.size() <= buffer.data() + buffer.size());
  }
  for (const auto& tag : r.tags) check(!tag.Name.empty() && !tag.Value.empty());
  return {std::string(r.digest), r.verb, r.tags, r.comments, r.truncated};
}

}  // namespace
}  // namespace bc::digest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bc::digest;
  if (size < 4 || size > 4096 + 4) return 0;
  configure(data[0]);
  // Dialect bits and the other switches; the meaningless bits ride along.
  const uint32_t flags = static_cast<uint32_t>(data[1]) |
                         static_cast<uint32_t>(data[2]) << 8 |
                         static_cast<uint32_t>(data[3]) << 16;
  const std::string_view query(reinterpret_cast<const char*>(data) + 4,
                               size - 4);
  try {
    const Outcome first = digestCopy(query, flags);
    check(first.digest.size() <= query.size());
    check(digestCopy(query, flags) == first);
  } catch (const std::exception& e) {
    // A fault is a finding: the tool would fail this record.
    std::fprintf(stderr, "fault: %s\ninput:", e.what());
    for (size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
  }
  return 0;
}
