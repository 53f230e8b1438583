// The Redis commands the digest knows: for each, its subcommands, how many
// arguments it takes and which arguments keep a reduced form of their text.
//
// The table is built once by BuildCommandTable (called from bc::redis::Init)
// before any digest is made and is only read afterwards, so any number of
// threads may look commands up at the same time. Lookups never allocate.
// Every name the table returns views static storage and lives as long as the
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bc::redis {

// A maxArgs with all 32 bits set: the command has no upper limit.
inline constexpr uint32_t kAnyArgs = 0xFFFFFFFF;

// A command's subcommands. The empty name among them means that a word that
// is not a subcommand may follow the command; it then counts as the first
// argument.
struct redisSubcmdType {
  std::span<const std::string_view> names;

  // True when `word` is one of the names; `word` must already be lower case.
  bool contains(std::string_view word) const;
  bool takesPlainWords() const { return contains(""); }
};

// One command's description. Arguments are the words after the command or,
// when a subcommand matched, after the subcommand.
struct redisCmdType {
  std::string_view name;            // lower-case ASCII
  const redisSubcmdType* subCmd;    // nullptr for a command without any
  uint32_t minArgs;                 // fewest arguments allowed
  uint32_t maxArgs;                 // most arguments allowed, or kAnyArgs
  std::span<const int32_t> digest;  // kept positions: empty for none, the
                                    // single value -1 for all, otherwise
                                    // rising 0-based positions

  bool keepsEveryArgument() const {
    return digest.size() == 1 && digest[0] == -1;
  }
};

// Command name -> description, sorted by name, with a hash index: a lookup
// runs on every Redis record, and a binary search over some 200 names
// compared with lowering on the fly cost more than the rest of the digest.
class redisCmdMapType {
 public:
  // The command whose name equals `word` with its ASCII letters lowered, or
  // nullptr. `word` may hold any bytes.
  const redisCmdType* find(std::string_view word) const;

  std::span<const redisCmdType> entries() const { return entries_; }

 private:
  friend void BuildCommandTable();
  void buildIndex();

  // Open addressing, a power of two at least four times the entries: each
  // slot holds an index into entries_ plus one, 0 for empty.
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kLongestAllowed = 64;  // bytes of a command name
  std::vector<redisCmdType> entries_;
  std::vector<uint16_t> slots_;
  size_t longestName_ = 0;
};

// Fills redisCommands(). Safe to call more than once; later calls change
// nothing.
void BuildCommandTable();

// The table; empty until BuildCommandTable has run.
const redisCmdMapType& redisCommands();

}  // namespace bc::redis
