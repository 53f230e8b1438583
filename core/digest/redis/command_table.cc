#include "core/digest/redis/command_table.h"

#include <algorithm>
#include <string>

#include "core/base/fatal.h"
#include "core/digest/redis/text.h"

namespace bc::redis {
namespace {

// Kept argument positions shared by several commands.
constexpr int32_t kAll[] = {-1};
constexpr int32_t kP0[] = {0};
constexpr int32_t kP0_1[] = {0, 1};
constexpr int32_t kP0_1_2[] = {0, 1, 2};
constexpr int32_t kP0_1_2_3[] = {0, 1, 2, 3};
constexpr int32_t kP0_1_3_5[] = {0, 1, 3, 5};
constexpr int32_t kP0_2_3[] = {0, 2, 3};
constexpr int32_t kP0_2_4[] = {0, 2, 4};
constexpr int32_t kP0_3[] = {0, 3};
constexpr int32_t kP0_3_4[] = {0, 3, 4};
constexpr int32_t kP1_3[] = {1, 3};
constexpr std::span<const int32_t> kNone;

// Commands without subcommands, grouped by identical descriptions; the
// names of a group are separated by single spaces. The table is the
// identity of every stored Redis query identifier: a command added, removed
// or changed here changes the identifiers of its queries.
struct Group {
  uint32_t minArgs;
  uint32_t maxArgs;
  std::span<const int32_t> kept;
  std::string_view names;
};

constexpr Group kGroups[] = {
    {0, 0, kNone,
     "bgrewriteaof bgsave dbsize discard exec flushall flushdb lastsave "
     "monitor multi ping quit randomkey role save time unwatch"},
    {0, kAnyArgs, kNone, "punsubscribe sync"},
    {1, 1, kNone, "auth echo keys select"},
    {1, kAnyArgs, kNone, "psubscribe"},
    {2, kAnyArgs, kNone, "eval"},
    {0, 1, kAll, "info shutdown"},
    {1, 1, kAll,
     "decr dump exists get hgetall hkeys hlen hvals incr llen lpop persist "
     "pttl rpop scard smembers spop strlen ttl type zcard"},
    {2, 2, kAll, "hexists hget move rename renamenx rpoplpush slaveof"},
    {2, 4, kAll, "bitpos"},
    {3, 3, kAll, "brpoplpush hincrbyfloat"},
    {5, 7, kAll, "migrate"},
    {1, 2, kP0, "slowlog srandmember"},
    {1, 3, kP0, "bitcount"},
    {1, kAnyArgs, kP0, "sort"},
    {2, 2, kP0,
     "append decrby expire expireat getbit getset incrby incrbyfloat lindex "
     "lpushx pexpire pexpireat publish rpushx setnx sismember zrank zrevrank "
     "zscore"},
    {2, kAnyArgs, kP0, "evalsha lpush pfadd rpush sadd srem zrem"},
    {3, 3, kP0,
     "getrange lrange lrem lset ltrim psetex restore setbit setex setrange "
     "substr zcount zincrby zlexcount zremrangebylex zremrangebyrank "
     "zremrangebyscore"},
    {3, kAnyArgs, kP0, "zadd"},
    {3, 3, kP0_1, "hincrby hset hsetnx smove"},
    {0, kAnyArgs, kP0_1_2, "unsubscribe"},
    {1, kAnyArgs, kP0_1_2,
     "del mget pfcount sdiff sinter subscribe sunion watch"},
    {2, kAnyArgs, kP0_1_2, "blpop brpop hdel hmget pfmerge"},
    {4, 4, kP0_1_2, "linsert"},
    {2, kAnyArgs, kP0_1_2_3, "sdiffstore sinterstore sunionstore"},
    {3, kAnyArgs, kP0_1_2_3, "bitop"},
    {3, kAnyArgs, kP0_1_3_5, "hmset"},
    {3, kAnyArgs, kP0_2_3, "zinterstore zunionstore"},
    {2, 5, kP0_2_4, "set"},
    {2, 6, kP0_2_4, "hscan sscan zscan"},
    {2, kAnyArgs, kP0_2_4, "mset msetnx"},
    {3, 4, kP0_3, "zrange zrevrange"},
    {3, 6, kP0_3, "zrangebylex zrevrangebylex"},
    {3, 7, kP0_3_4, "zrangebyscore zrevrangebyscore"},
    {1, 5, kP1_3, "scan"},
};

// Subcommand names; "" lets `command` take a word that is none of them as
// its first argument.
constexpr std::string_view kClientSubs[] = {"getname", "kill", "list", "pause",
                                            "setname"};
constexpr std::string_view kClusterSubs[] = {"slots"};
constexpr std::string_view kCommandSubs[] = {"count", "getkeys", "info", ""};
constexpr std::string_view kConfigSubs[] = {"get", "resetstat", "rewrite",
                                            "set"};
constexpr std::string_view kDebugSubs[] = {"object", "segfault"};
constexpr std::string_view kObjectSubs[] = {"refcount", "encoding", "idletime"};
constexpr std::string_view kPubsubSubs[] = {"channels", "numsub", "numpat"};
constexpr std::string_view kScriptSubs[] = {"exists", "flush", "kill", "load"};

constexpr redisSubcmdType kClient{kClientSubs};
constexpr redisSubcmdType kCluster{kClusterSubs};
constexpr redisSubcmdType kCommand{kCommandSubs};
constexpr redisSubcmdType kConfig{kConfigSubs};
constexpr redisSubcmdType kDebug{kDebugSubs};
constexpr redisSubcmdType kObject{kObjectSubs};
constexpr redisSubcmdType kPubsub{kPubsubSubs};
constexpr redisSubcmdType kScript{kScriptSubs};

// Commands with subcommands. Limits and kept positions count the words after
// a matched subcommand (or, for `command`, after a plain word's command).
constexpr redisCmdType kWithSubcommands[] = {
    {"client", &kClient, 0, kAnyArgs, kP0},
    {"cluster", &kCluster, 0, 0, kNone},
    {"command", &kCommand, 0, kAnyArgs, kNone},
    {"config", &kConfig, 0, kAnyArgs, kP0},
    {"debug", &kDebug, 0, 1, kAll},
    {"object", &kObject, 1, 1, kAll},
    {"pubsub", &kPubsub, 0, kAnyArgs, kNone},
    {"script", &kScript, 0, kAnyArgs, kP0},
};

// Compares `word`, with its ASCII letters lowered, to a lower-case `name`,
// bytes as unsigned values; lowering on the fly spares a copy per lookup.
int compareLowered(std::string_view word, std::string_view name) {
  const size_t n = std::min(word.size(), name.size());
  for (size_t i = 0; i < n; ++i) {
    const auto w = static_cast<unsigned char>(lowerReplacer.Replace(word[i]));
    const auto c = static_cast<unsigned char>(name[i]);
    if (w != c) return w < c ? -1 : 1;
  }
  if (word.size() == name.size()) return 0;
  return word.size() < name.size() ? -1 : 1;
}

bool isLowerName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c >= 'a' && c <= 'z';
  });
}

redisCmdMapType& mutableCommands() {
  static redisCmdMapType table;
  return table;
}

}  // namespace

bool redisSubcmdType::contains(std::string_view word) const {
  return std::any_of(names.begin(), names.end(), [word](std::string_view n) {
    return compareLowered(word, n) == 0;
  });
}

namespace {

// FNV-1a over the lowered name: cheap on names of a few bytes, and it spreads
// the table's names over the slots with short probe chains.
uint32_t nameHash(std::string_view lowered) {
  uint32_t h = 2166136261u;
  for (const char c : lowered) {
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return h;
}

}  // namespace

const redisCmdType* redisCmdMapType::find(std::string_view word) const {
  // No name is longer than longestName_, so a longer word needs no lowering;
  // the empty word is no name either.
  if (word.empty() || word.size() > longestName_ || slots_.empty()) {
    return nullptr;
  }
  char lowered[kLongestAllowed];
  for (size_t i = 0; i < word.size(); ++i) {
    lowered[i] = lowerReplacer.Replace(word[i]);
  }
  const std::string_view key(lowered, word.size());
  for (size_t slot = nameHash(key) & (kSlots - 1);;
       slot = (slot + 1) & (kSlots - 1)) {
    const uint16_t entry = slots_[slot];
    if (entry == 0) return nullptr;
    const redisCmdType& cmd = entries_[entry - 1u];
    if (cmd.name == key) return &cmd;
  }
}

void redisCmdMapType::buildIndex() {
  if (entries_.size() * 4 > kSlots) {
    fatal("redis command table: too many commands for the index");
  }
  slots_.assign(kSlots, 0);
  longestName_ = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view name = entries_[i].name;
    if (name.size() > kLongestAllowed) {
      fatal("redis command table: command name \"" + std::string(name) +
            "\" is too long");
    }
    longestName_ = std::max(longestName_, name.size());
    size_t slot = nameHash(name) & (kSlots - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    slots_[slot] = static_cast<uint16_t>(i + 1);
  }
}

void BuildCommandTable() {
  auto& entries = mutableCommands().entries_;
  if (!entries.empty()) return;
  for (const Group& g : kGroups) {
    std::string_view rest = g.names;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find(' '), rest.size());
      entries.push_back(
          {rest.substr(0, end), nullptr, g.minArgs, g.maxArgs, g.kept});
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  entries.insert(entries.end(), std::begin(kWithSubcommands),
                 std::end(kWithSubcommands));
  std::sort(entries.begin(), entries.end(),
            [](const redisCmdType& a, const redisCmdType& b) {
              return a.name < b.name;
            });
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries[i].name;
    if (!isLowerName(name)) {
      fatal("redis command table: bad command name \"" + std::string(name) +
            "\"");
    }
    if (i > 0 && entries[i - 1].name == name) {
      fatal("redis command table: command \"" + std::string(name) +
            "\" listed twice");
    }
  }
  mutableCommands().buildIndex();
}

const redisCmdMapType& redisCommands() { return mutableCommands(); }

}  // namespace bc::redis
