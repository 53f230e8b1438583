// Checks properties of the Redis digest over arbitrary bytes: it never
// crashes, gives the same result twice, and its result hangs together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/digest/redis/command_table.h"
#include "core/digest/redis/digest.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (bc::redis::Init(), true);
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto first = bc::redis::Digest(text);
  std::string reused = "left over from an earlier record";
  const std::string_view verb = bc::redis::Digest(text, reused);
  check(first.verb == verb && first.digest == reused);

  // No verb, no digest; a verb is a known command and starts the digest.
  check(first.verb.empty() == first.digest.empty());
  if (!first.verb.empty()) {
    check(bc::redis::redisCommands().find(first.verb) != nullptr);
    check(first.digest.starts_with(first.verb));
  }
  // At most one trailing placeholder, and never longer than the input but
  // for one marker word.
  check(!first.digest.ends_with(" ? ?"));
  check(first.digest.size() <=
        size + std::string_view(" invalidargcount").size());
  return 0;
}
