#include "core/digest/redis/digest.h"

#include <span>

#include "core/base/fatal.h"
#include "core/digest/redis/command_table.h"
#include "core/digest/redis/text.h"

namespace bc::redis {
namespace {

uint32_t digestFlags = 0;  // 0 until Init; then kReduceKeptArguments
bool initialised = false;

// The words of a command line: the pieces between space bytes (0x20), each
// trimmed of Unicode white space, empty pieces skipped. Only the space byte
// separates: "get\tkey" is one word. Quotes mean nothing.
//
// Lowering the case of the text first, as the digest's rules say, would give
// the same words: A-Z are no white space and no space byte, so the words are
// read from the original text and lowered only where they are written or
// compared. Copying a reader restarts from the copy's position.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& word) {
    while (!done_) {
      const size_t space = rest_.find(' ');
      std::string_view piece = rest_;
      if (space == std::string_view::npos) {
        done_ = true;
      } else {
        piece = rest_.substr(0, space);
        rest_.remove_prefix(space + 1);
      }
      piece = trimSpace(piece);
      if (!piece.empty()) {
        word = piece;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view rest_;  // text after the last space byte consumed
  bool done_ = false;      // the last piece has been read
};

bool outsideLimits(uint64_t n, const redisCmdType& cmd) {
  return n < cmd.minArgs || (cmd.maxArgs != kAnyArgs && n > cmd.maxArgs);
}

// Writes the arguments in `args`: each kept one in reduced form, each other
// one as " ?", and once every kept position has been passed, the rest as a
// single " ?".
void writeArguments(const redisCmdType& cmd, WordReader args, uint32_t flags,
                    std::string& out) {
  const bool keepAll = cmd.keepsEveryArgument();
  const std::span<const int32_t> kept = cmd.digest;
  size_t k = 0;              // next unused entry of `kept`
  bool lastWasHole = false;  // the last thing written was " ?"
  std::string_view arg;
  for (int64_t j = 0; args.Next(arg); ++j) {
    if (!keepAll && k == kept.size() && lastWasHole) break;
    if (keepAll || (k < kept.size() && kept[k] == j)) {
      out.push_back(' ');
      if (flags & kReduceKeptArguments) {
        detail::keyPrefix(arg, out);
      } else {
        lowerReplacer.AppendTo(out, arg);
      }
      if (!keepAll) ++k;
      lastWasHole = false;
    } else {
      out.append(" ?");
      lastWasHole = true;
    }
  }
}

// A digest never ends in more than one placeholder: "zrange key 0 -1" is
// "zrange key ?". Runs elsewhere stay, and a kept argument that reduced to
// "?" counts as a placeholder too; kept: stored identifiers depend on it.
void trimTrailingHoles(std::string& out) {
  while (out.size() >= 4 && out.ends_with(" ? ?")) out.resize(out.size() - 2);
}

}  // namespace

void Init() {
  digestFlags = kReduceKeptArguments;
  BuildCommandTable();
  initialised = true;
}

uint32_t DigestFlags() { return digestFlags; }

namespace detail {

// Scanning bytes gives the same cut as scanning UTF-8 characters: ASCII
// letters and digits are single bytes that never occur inside a multi-byte
// character, so the first byte that is not a letter starts the first
// character that is not a letter (a malformed byte counts as one such
// character), and a digit can only come first at that very byte.
//
// The kept part is then trimmed of white space, which can only be its last
// byte: every byte before it is a letter, so no multi-byte white-space
// character can end there, and a lone byte of one is malformed, not white
// space. Lowering and trimming are done on the way rather than through
// trimSpace, since this runs for nearly every kept argument.
void keyPrefix(std::string_view arg, std::string& out) {
  size_t letters = 0;
  while (letters < arg.size() && isAsciiLetter(arg[letters])) ++letters;
  size_t cut = letters;
  if (cut < arg.size() && !isDigitByte(arg[cut])) ++cut;
  size_t kept = cut;
  if (kept > letters && isAsciiSpaceByte(arg[kept - 1])) --kept;
  if (kept > 0) lowerReplacer.AppendTo(out, arg.substr(0, kept));
  if (cut < arg.size()) out.push_back('?');
}

}  // namespace detail

std::string_view Digest(std::string_view text, std::string& digest) {
  if (!initialised) fatal("bc::redis::Digest called before bc::redis::Init");
  const uint32_t flags = digestFlags;
  digest.clear();

  WordReader words(text);
  std::string_view word;
  if (!words.Next(word)) return {};
  const redisCmdType* cmd = redisCommands().find(word);
  if (cmd == nullptr) return {};
  const std::string_view verb = cmd->name;
  digest.append(verb);

  WordReader args = words;
  if (cmd->subCmd != nullptr) {
    // A command with subcommands given alone has no argument check.
    if (!words.Next(word)) return verb;
    if (cmd->subCmd->contains(word)) {
      digest.push_back(' ');
      lowerReplacer.AppendTo(digest, word);
      args = words;
    } else if (!cmd->subCmd->takesPlainWords()) {
      digest.append(" unknown");
      return verb;
    }
  }

  uint64_t n = 0;
  for (WordReader count = args; count.Next(word);) ++n;
  if (outsideLimits(n, *cmd)) {
    digest.append(" invalidargcount");
    return verb;
  }
  if (cmd->digest.empty()) {
    if (n > 0) digest.append(" ?");
    return verb;
  }
  writeArguments(*cmd, args, flags, digest);
  trimTrailingHoles(digest);
  return verb;
}

Digested Digest(std::string_view text) {
  Digested result;
  result.verb = Digest(text, result.digest);
  return result;
}

}  // namespace bc::redis
