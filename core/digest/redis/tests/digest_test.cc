/*
 * Checks Redis digesting from whole command lines down to its helpers, with gtest. Table-driven
 * tests hand rows to expectCases, which sends each input through run and compares the verb and
 * digest joined by a bar. Other tests compare two ways of reaching one answer: the two Digest
 * overloads on pseudo-random text, keyPrefix against a literal reading of its rule, and the
 * white-space test against utf8proc. The tests call Init themselves before they digest or look up
 * a command, so they can run alone or in any order. The replaced global operator new and delete
 * serve the whole binary but count only while the allocation test sets a flag.
 */
#include "core/digest/redis/digest.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "core/digest/redis/command_table.h"
#include "core/digest/redis/text.h"

// Counts heap allocations while a test asks it to, to show that lookups and
// digests into a reused buffer never allocate.
namespace {
// Both counters are constant-initialised, so operator new can already read them when static
// constructors elsewhere allocate before main. They are atomic because the replaced operator
// serves every thread of the process.
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

// Not inlined, so the compiler never pairs a call of free with a pointer it
// saw come from operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // Counting comes before malloc, so a failed request counts as well. A zero size is raised to 1
  // because malloc(0) may return null, which would be taken here for lack of memory, while
  // operator new has to return a distinct non-null pointer.
  if (countAllocations.load(std::memory_order_relaxed)) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized form must
// release it with free. The array forms need no replacement: their defaults forward to these.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace bc::redis {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// "verb|digest", so each case is one row.
std::string run(std::string_view text) {
  // Digest ends in fatal before Init has run; repeating Init is harmless, since the table is built
  // only while it is empty.
  Init();
  const Digested d = Digest(text);
  // Input without a known command leaves both halves empty and so shows as a lone "|", whereas a
  // known command with bad arguments still shows its verb.
  return std::string(d.verb) + "|" + d.digest;
}

// The members are std::string so that rows written with the s suffix keep embedded NUL bytes; a
// plain literal would stop at the first one. The keyPrefix and trimSpace tests reuse this type
// with the bare expected text in `want`, without a verb or bar.
struct Case {
  std::string input;
  std::string want;  // verb|digest
};

void expectCases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing row with white space or malformed
    // UTF-8 can still be told apart in the log.
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(run(c.input), c.want);
  }
}

TEST(RedisDigest, CommonCommandsAndEdgeCases) {
  // In the long hmset row the kept positions are 0, 1, 3 and 5: h, fa, fb and fc are written and
  // the x, y and z between and after them become "?". At position 7 every kept position is used up
  // and the last thing written was a placeholder, so fd and w add nothing.
  expectCases({
      {"GET user:1234", "get|get user:?"},
      {"GET FOO", "get|get foo"},
      {"get    foo", "get|get foo"},
      {"get\tkey", "|"},
      {"get", "get|get invalidargcount"},
      {"get a b", "get|get invalidargcount"},
      {"get key:", "get|get key:"},
      {"get 12345", "get|get ?"},
      {"SET session_abc 12345 EX 60", "set|set session_? ? ex ?"},
      {"set k v ex 60 nx", "set|set k ? ex ? nx"},
      {"HMSET user:1 name alice age 30", "hmset|hmset user:? name ? age ?"},
      {"hmset h fa x fb y fc z fd w", "hmset|hmset h fa ? fb ? fc ?"},
      {"del key1 key2 key3 key4 key5", "del|del key? key? key? ?"},
      {"mset a 1 b 2 c 3", "mset|mset a ? b ? c ?"},
      {"zadd board 10 alice", "zadd|zadd board ?"},
      {"zrange key 0 -1", "zrange|zrange key ?"},
      {"zrange key 0 -1 withscores", "zrange|zrange key ? ? withscores"},
      {"scan 0 match user:* count 100", "scan|scan ? match ? count ?"},
      {"migrate host 6379 key 0 5000", "migrate|migrate host ? key ?"},
      {"expire Key42 60", "expire|expire key? ?"},
      {"eval return 0", "eval|eval ?"},
      {"ping", "ping|ping"},
      {"ping x", "ping|ping invalidargcount"},
      {"CLIENT LIST", "client|client list"},
      {"client list extra", "client|client list extra"},
      {"client", "client|client"},
      {"client foo", "client|client unknown"},
      {"cluster nodes", "cluster|cluster unknown"},
      {"cluster slots x", "cluster|cluster slots invalidargcount"},
      {"command foo", "command|command ?"},
      {"config set maxmemory 100mb", "config|config set maxmemory ?"},
      {"frobnicate x", "|"},
      {"   ", "|"},
      {"", "|"},
      // The password never reaches the digest.
      {"AUTH s3cret-Passw0rd", "auth|auth ?"},
  });
}

TEST(RedisDigest, WordSplitting) {
  // White space inside a word is not a separator but can still be the cut: "k\tv" has one leading
  // letter, the tab after it is taken and then trimmed away, and the v left over gives "k?". In
  // the quoted row the words are "a, b" and v, quote marks included; positions 0 and 2 are kept,
  // and the first reduces to its quote mark plus "?".
  expectCases({
      // Only the space byte separates; other white space joins words.
      {"set k\tv x", "set|set k? ?"},
      {"hget h f\nextra", "hget|hget h f?"},
      {"get\xC2\xA0key", "|"},
      // Unicode white space is trimmed from both ends of every piece.
      {"GET foo\r\n", "get|get foo"},
      {"\xC2\xA0GET\xE3\x80\x80 foo\xE2\x80\xA8", "get|get foo"},
      {"get\xC2\x85 \xE1\x9A\x80 key\xE2\x80\x8A", "get|get key"},
      {"\t\n get \v\f key \r", "get|get key"},
      // Not white space: zero-width space, U+180E (dropped from the set long
      // ago), NUL, and malformed or overlong encodings of a space.
      {"get \xE2\x80\x8Bkey", "get|get \xE2?"},
      {"get key\xE1\xA0\x8E", "get|get key\xE1?"},
      {"get a\0b"s, "get|get a\0?"s},
      {"\0get key"s, "|"},
      {"get\xC2 key", "|"},
      {"get\xC0\xA0 key", "|"},
      {"get\xE0\x80\xA0 key", "|"},
      // Quotes mean nothing.
      {"set \"a b\" v", "set|set \"? ? v"},
  });
}

TEST(RedisDigest, KeptArgumentAtTheCut) {
  // Some literals are split in two because a hex escape swallows every hex digit after it:
  // "\xFFcd" would be read as one oversized escape. The row ending in 0x80 has no "?", since that
  // byte is itself the one kept after the letters and nothing follows it.
  expectCases({
      // Only the first byte of a non-ASCII character at the cut is kept, and
      // letters outside A-Z keep their case.
      {"get caf\xC3\xA9:1", "get|get caf\xC3?"},
      {"GET ABC\xC3\x89", "get|get abc\xC3?"},
      {"get \xC3\xA9t\xC3\xA9", "get|get \xC3?"},
      // A malformed byte counts as one character that is not a letter.
      {"get ab\xFF"
       "cd",
       "get|get ab\xFF?"},
      {"get ab\x80", "get|get ab\x80"},
      // Half a no-break space is no white space, so it stays.
      {"get ab\xC2\xA0"
       "cd",
       "get|get ab\xC2?"},
      {"get ab\tcd", "get|get ab?"},
  });
}

TEST(RedisDigest, Subcommands) {
  // A bare command returns before the argument check, which is why "COMMAND" passes with no words
  // after it. With "command foo bar baz" the word foo is no subcommand but is allowed, so it
  // counts as the first of three arguments, and a command that keeps none writes a single "?" for
  // them. For object, help is neither a name nor allowed as a plain word, hence "unknown".
  expectCases({
      {"COMMAND", "command|command"},
      {"command count", "command|command count"},
      {"command info get set", "command|command info ?"},
      {"command foo bar baz", "command|command ?"},
      {"CONFIG GET MaxMemory", "config|config get maxmemory"},
      {"client kill 10.0.0.1:6379", "client|client kill ?"},
      {"object encoding", "object|object encoding invalidargcount"},
      {"object Encoding K1", "object|object encoding k?"},
      {"object help", "object|object unknown"},
      {"debug object k", "debug|debug object k"},
      {"debug segfault", "debug|debug segfault"},
      {"pubsub numsub a b", "pubsub|pubsub numsub ?"},
      {"script load return", "script|script load return"},
  });
}

TEST(RedisDigest, ArgumentLimits) {
  // Limits are inclusive and exclude the command word: the longest accepted zrangebyscore row has
  // exactly 7 arguments, and one more is rejected. Its kept positions 0, 3 and 4 give k,
  // withscores and limit; the 0 after limit becomes "?" and ends the writing before the 5. The
  // bitpos rows keep every argument, so their numbers first become separate placeholders that are
  // then trimmed to one.
  expectCases({
      {"bitpos k", "bitpos|bitpos invalidargcount"},
      {"bitpos k 1", "bitpos|bitpos k ?"},
      {"bitpos k 1 0 10", "bitpos|bitpos k ?"},
      {"bitpos k 1 0 10 bit", "bitpos|bitpos invalidargcount"},
      {"migrate h 1 k 0 5 copy replace",
       "migrate|migrate h ? k ? ? copy replace"},
      {"migrate h 1 k 0 5 copy replace x", "migrate|migrate invalidargcount"},
      {"set k v ex 60 nx xx", "set|set invalidargcount"},
      {"scan 0 match a count 10 type", "scan|scan invalidargcount"},
      {"zrangebyscore k 0 10 withscores limit 0 5",
       "zrangebyscore|zrangebyscore k ? ? withscores limit ?"},
      {"zrangebyscore k 0 10 withscores limit 0 5 x",
       "zrangebyscore|zrangebyscore invalidargcount"},
      {"punsubscribe", "punsubscribe|punsubscribe"},
      {"unsubscribe", "unsubscribe|unsubscribe"},
      {"unsubscribe a b c d", "unsubscribe|unsubscribe a b c ?"},
      {"info", "info|info"},
      {"info all", "info|info all"},
      {"eval s", "eval|eval invalidargcount"},
  });
}

TEST(RedisDigest, TrailingPlaceholders) {
  // For "hmset h 1 x 2 y" the text before trimming is "hmset h ? ? ? ?": 1 and 2 are kept but
  // reduce to "?", x and y are replaced. Trimming drops two bytes at a time while the end is " ?
  // ?", leaving one.
  expectCases({
      // A kept argument that reduces to "?" counts as a placeholder too.
      {"del 1 2 3", "del|del ?"},
      {"hmset h 1 x 2 y", "hmset|hmset h ?"},
      {"mset a 1 b 2", "mset|mset a ? b ?"},
      // Runs before a kept argument stay.
      {"zrangebyscore k 0 10 withscores",
       "zrangebyscore|zrangebyscore k ? ? withscores"},
      {"zinterstore d 2 a b", "zinterstore|zinterstore d ? a b"},
  });
}

TEST(RedisDigest, ManyWordsAndLargeInputs) {
  auto repeat = [](std::string_view piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s.append(piece);
    return s;
  };
  // Long argument lists must give short digests, as writing stops at the first placeholder after
  // the last kept position. A single kept argument has no length limit, so a megabyte of letters
  // comes back whole. The row of U+3000 characters holds no space byte: it is one piece that trims
  // to nothing, so there is no command.
  expectCases({
      {"del" + repeat(" k", 10000), "del|del k k k ?"},
      {"mset" + repeat(" k 1", 10000), "mset|mset k ? k ? k ?"},
      {"sort" + repeat(" k", 100000), "sort|sort k ?"},
      {"eval" + repeat(" x", 100000), "eval|eval ?"},
      {"migrate" + repeat(" k", 8), "migrate|migrate invalidargcount"},
      {"info" + repeat(" k", 2), "info|info invalidargcount"},
      {repeat(" ", 1 << 20), "|"},
      {repeat("\xE3\x80\x80", 1 << 18), "|"},
      {"get " + repeat("a", 1 << 20), "get|get " + repeat("a", 1 << 20)},
  });
}

// Arbitrary bytes from a fixed seed, drawn from pieces that reach every rule:
// commands, subcommands, separators, white space and malformed bytes.
TEST(RedisDigest, ArbitraryInputHoldsTogether) {
  Init();
  // The space is listed three times out of 28 pieces so that texts split into words more often.
  // The NUL needs the sv suffix, because a plain "\0" literal would become an empty view. The "?"
  // piece lets a kept argument look like a placeholder in the input itself.
  static constexpr std::string_view kPieces[] = {"GET",      "set",
                                                 "hmset",    "client",
                                                 "command",  "cluster",
                                                 "slots",    "list",
                                                 "zrange",   "del",
                                                 "scan",     "eval",
                                                 "k",        "user:1",
                                                 "42",       " ",
                                                 " ",        " ",
                                                 "\t",       "\n",
                                                 "\xC2\xA0", "\xE3\x80\x80",
                                                 "\xC2",     "\xFF",
                                                 "\0"sv,     "?",
                                                 "\xC3\xA9", "x"};
  // The fixed seed makes a failure repeatable. The standard fixes the output of mt19937 but not
  // that of its distributions, so plain remainders keep the texts the same across standard
  // libraries.
  std::mt19937 rng(20240611);
  std::string text, again;
  for (int i = 0; i < 20000; ++i) {
    text.clear();
    const size_t pieces = rng() % 12;
    for (size_t p = 0; p < pieces; ++p) {
      text.append(kPieces[rng() % std::size(kPieces)]);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    const Digested d = Digest(text);
    // `again` still holds the previous digest here, so the comparison below also shows that the
    // old contents are replaced rather than appended to.
    const std::string_view verb = Digest(text, again);
    ASSERT_EQ(d.verb, verb);
    ASSERT_EQ(d.digest, again);
    // These hold for any input: verb and digest are empty together, a digest starts with its verb,
    // and it never ends in two placeholders.
    ASSERT_EQ(d.verb.empty(), d.digest.empty());
    ASSERT_TRUE(d.digest.starts_with(d.verb));
    ASSERT_FALSE(d.digest.ends_with(" ? ?"));
  }
}

TEST(RedisDigest, KeyPrefix) {
  const Case cases[] = {
      {"user:1234", "user:?"},
      {"session_abc", "session_?"},
      {"abc123", "abc?"},
      {"12345", "?"},
      {"foo", "foo"},
      {"key:", "key:"},
      {"ab\tcd", "ab?"},
      {"ABC", "abc"},
      {"-x", "-?"},
      {"x-", "x-"},
      {"a\xC3\xA9", "a\xC3?"},
      {"\xFF", "\xFF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // keyPrefix appends, and callers rely on what is already in the buffer staying there; the
    // prefix would expose a version that clears or overwrites it.
    std::string out = "pre ";
    detail::keyPrefix(c.input, out);
    EXPECT_EQ(out, "pre " + c.want);
  }
}

// keyPrefix trims without decoding; it must agree with the plain reading of
// the rule (cut after the first non-letter, or before a digit, then trim the
// Unicode white space) on every short text over bytes that matter here.
TEST(RedisDigest, KeyPrefixAgreesWithTrimSpace) {
  const std::string_view alphabet = "aZ1:- \t\r\xC2\xA0\x85\xE2\x80\xA8\xFF";
  const auto plain = [](std::string_view arg) {
    // The default covers an argument made only of letters, or an empty one: it is kept whole and
    // gets no "?".
    size_t cut = arg.size();
    for (size_t i = 0; i < arg.size(); ++i) {
      if (!isAsciiLetter(arg[i])) {
        cut = isDigitByte(arg[i]) ? i : i + 1;
        break;
      }
    }
    std::string out(trimSpaceSlow(arg.substr(0, cut)));
    for (char& c : out) c = lowerReplacer.Replace(c);
    // The test uses the cut from before trimming, so "ab\t" gives "ab" without a "?": the tab was
    // consumed, not left over.
    if (cut < arg.size()) out.push_back('?');
    return out;
  };
  std::string arg;
  const size_t n = alphabet.size();
  // `code` is read as a four-digit number in base n, lowest digit first, so the loop visits every
  // four-byte text over the alphabet: 15 bytes give 50625 texts. Four bytes leave room for a whole
  // three-byte space such as E2 80 A8 plus a neighbour.
  for (size_t code = 0; code < n * n * n * n; ++code) {
    arg.clear();
    for (size_t k = code; arg.size() < 4; k /= n)
      arg.push_back(alphabet[k % n]);
    // Shorter texts are tested as prefixes, from the empty one up. They repeat across codes, which
    // costs time but misses nothing.
    for (size_t len = 0; len <= arg.size(); ++len) {
      const std::string_view in(arg.data(), len);
      std::string out;
      detail::keyPrefix(in, out);
      ASSERT_EQ(out, plain(in)) << ::testing::PrintToString(in);
      ASSERT_EQ(trimSpace(in), trimSpaceSlow(in))
          << ::testing::PrintToString(in);
    }
  }
}

// The hand-written white-space table against Unicode's data as utf8proc has
// it: White_Space is the separator categories plus TAB..CR and NEL.
TEST(RedisText, WhiteSpaceMatchesUnicode) {
  for (utf8proc_int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto category = utf8proc_category(cp);
    // TAB to CR and NEL belong to the control category, which also holds characters that are not
    // white space, such as NUL, so they are named by number instead of by category.
    const bool want = category == UTF8PROC_CATEGORY_ZS ||
                      category == UTF8PROC_CATEGORY_ZL ||
                      category == UTF8PROC_CATEGORY_ZP ||
                      (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
    ASSERT_EQ(isWhiteSpace(static_cast<char32_t>(cp)), want) << std::hex << cp;
    // Surrogates have no UTF-8 form, so they are checked against isWhiteSpace above but not
    // encoded.
    if (!utf8proc_codepoint_valid(cp)) continue;
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(cp, bytes);
    const std::string_view encoded(reinterpret_cast<const char*>(bytes),
                                   static_cast<size_t>(n));
    ASSERT_EQ(trimSpace(encoded).empty(), want) << std::hex << cp;
    // Between two letters even a white-space character has to stay, since trimming works only from
    // the ends.
    const std::string framed = "a" + std::string(encoded) + "b";
    ASSERT_EQ(trimSpace(framed), framed) << std::hex << cp;
  }
}

TEST(RedisText, TrimSpace) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\xE2\x80\xA9\xC2\x85x\xE2\x80\x80\xE2\x80\x80", "x"},
      {"\xC2\xA0", ""},
      // Malformed or partial sequences are never white space.
      {"\xA0x\xC2", "\xA0x\xC2"},
      {"x\x80\xA0", "x\x80\xA0"},
      {"\xC0\xA0x", "\xC0\xA0x"},
      {"\xE2\x80", "\xE2\x80"},
      // A complete space after a stray lead byte still ends the text.
      {"x\xE2\xC2\xA0", "x\xE2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(trimSpace(c.input), c.want);
  }
}

TEST(RedisCommandTable, Contents) {
  Init();
  const auto entries = redisCommands().entries();
  // This is 146 plain commands plus the 8 with subcommands checked below; adding or removing one
  // means changing the number here. The index accepts up to 256 entries, a quarter of its 1024
  // slots.
  ASSERT_EQ(entries.size(), 154u);
  size_t withSubcommands = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Strictly rising names prove the sort order and the absence of duplicates at once.
    if (i > 0) {
      EXPECT_LT(entries[i - 1].name, entries[i].name);
    }
    if (entries[i].subCmd != nullptr) ++withSubcommands;
  }
  EXPECT_EQ(withSubcommands, 8u);

  struct Row {
    std::string_view name;
    uint32_t minArgs, maxArgs;
    std::vector<int32_t> kept;
  };
  // Each row stands for a different group or subcommand command. Names such as sync, smove and
  // zscan come last in their group's list, so they also show that splitting the list reaches its
  // end.
  const Row rows[] = {
      {"bgrewriteaof", 0, 0, {}},
      {"sync", 0, kAnyArgs, {}},
      {"eval", 2, kAnyArgs, {}},
      {"shutdown", 0, 1, {-1}},
      {"migrate", 5, 7, {-1}},
      {"srandmember", 1, 2, {0}},
      {"zadd", 3, kAnyArgs, {0}},
      {"smove", 3, 3, {0, 1}},
      {"watch", 1, kAnyArgs, {0, 1, 2}},
      {"bitop", 3, kAnyArgs, {0, 1, 2, 3}},
      {"hmset", 3, kAnyArgs, {0, 1, 3, 5}},
      {"zunionstore", 3, kAnyArgs, {0, 2, 3}},
      {"zscan", 2, 6, {0, 2, 4}},
      {"zrevrangebylex", 3, 6, {0, 3}},
      {"zrevrangebyscore", 3, 7, {0, 3, 4}},
      {"scan", 1, 5, {1, 3}},
      {"object", 1, 1, {-1}},
      {"cluster", 0, 0, {}},
      {"script", 0, kAnyArgs, {0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const redisCmdType* cmd = redisCommands().find(r.name);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->minArgs, r.minArgs);
    EXPECT_EQ(cmd->maxArgs, r.maxArgs);
    // A span has no equality operator, so the kept positions are copied into a vector to be
    // compared.
    EXPECT_EQ(std::vector<int32_t>(cmd->digest.begin(), cmd->digest.end()),
              r.kept);
  }
}

TEST(RedisCommandTable, Lookup) {
  Init();
  const auto& table = redisCommands();
  for (std::string_view word : {"get"sv, "GET"sv, "gEt"sv}) {
    ASSERT_NE(table.find(word), nullptr) << word;
    EXPECT_EQ(table.find(word)->name, "get");
  }
  // A match needs the same length and bytes: "ge" and "gets" fail around "get", and so does "get"
  // followed by a NUL, which the sv suffix keeps.
  for (std::string_view word :
       {""sv, "ge"sv, "gets"sv, "get\0"sv, "g\xC3\xA9t"sv,
        "zzzzzzzzzzzzzzzzzz"sv, "AAA"sv}) {
    EXPECT_EQ(table.find(word), nullptr) << ::testing::PrintToString(word);
  }
  // Every name is found under any case, and its neighbours by one byte are
  // not (unless they are names themselves): the index must reach each entry.
  for (const redisCmdType& e : table.entries()) {
    std::string upper(e.name);
    // The plain offset is enough because BuildCommandTable refuses names with anything but a to z.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    // Comparing addresses asks for this very entry, not just one with an equal name; entries()
    // views the same storage that find points into.
    EXPECT_EQ(table.find(upper), &e) << e.name;
    for (const std::string& near :
         {std::string(e.name) + "s", std::string(e.name) + '\xC9',
          std::string(e.name.substr(0, e.name.size() - 1)),
          std::string(64, 'a') + std::string(e.name)}) {
      const redisCmdType* found = table.find(near);
      // Some neighbours are commands themselves: "lpushx" without its last letter is "lpush". The
      // 64 letters in front of a name make a word longer than find's 64-byte buffer, so it must be
      // turned down before any byte is copied.
      EXPECT_TRUE(found == nullptr || found->name == near) << near;
    }
  }
  const redisSubcmdType* command = table.find("command")->subCmd;
  ASSERT_NE(command, nullptr);
  // Digest passes the subcommand as it was typed, so contains has to match it in any case.
  EXPECT_TRUE(command->contains("GETKEYS"));
  EXPECT_TRUE(command->takesPlainWords());
  EXPECT_FALSE(table.find("client")->subCmd->takesPlainWords());
  EXPECT_FALSE(table.find("client")->subCmd->contains("lis"));
  EXPECT_EQ(table.find("get")->subCmd, nullptr);
}

TEST(RedisDigest, NoAllocationIntoAReusedBuffer) {
  Init();
  std::string buffer;
  // The reserve exceeds the longest digest below, so the buffer never has to grow; it and Init run
  // before counting starts and are not counted.
  buffer.reserve(256);
  const std::string_view inputs[] = {
      "GET user:1234",
      "HMSET user:1 name alice age 30",
      "zrangebyscore k 0 10 withscores limit 0 5",
      "frobnicate",
      "CLIENT KILL 1.2.3.4:5",
      "cluster nodes"};
  allocations = 0;
  countAllocations = true;
  // The inputs take different ways out of Digest: a plain command, an unknown one, a matched
  // subcommand and an unknown subcommand. No gtest macro stands inside the loop, as its own
  // allocations would be counted.
  for (std::string_view in : inputs) {
    (void)redisCommands().find(in.substr(0, in.find(' ')));
    (void)Digest(in, buffer);
  }
  // Counting stops before the expectation so that gtest's work cannot change the total.
  countAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
}

TEST(RedisDigest, FlagsAfterInit) {
  Init();
  // writeArguments tests this bit; with it clear, kept arguments would be written whole in lower
  // case, and digests would differ.
  EXPECT_EQ(DigestFlags(), kReduceKeptArguments);
}

}  // namespace
}  // namespace bc::redis
