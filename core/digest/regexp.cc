#include "core/digest/regexp.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace bc::digest {

namespace {

re2::RE2::Options reOptions() {
  re2::RE2::Options options;
  // RE2 would print its own errors to stderr; the engine returns them
  // instead, and the tool decides what to show.
  options.set_log_errors(false);
  return options;
}

}  // namespace

Regexp::Regexp(std::unique_ptr<re2::RE2> re, std::string pattern)
    : re_(std::move(re)), pattern_(std::move(pattern)) {}
Regexp::~Regexp() = default;

Result<std::shared_ptr<const Regexp>> Regexp::Compile(
    std::string_view pattern) {
  auto re = std::make_unique<re2::RE2>(
      re2::StringPiece(pattern.data(), pattern.size()), reOptions());
  if (!re->ok()) return {nullptr, Error(re->error())};
  return {std::shared_ptr<const Regexp>(
              new Regexp(std::move(re), std::string(pattern))),
          Error()};
}

bool Regexp::Matches(std::string_view text) const {
  countSearched(text.size());
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                                *re_);
}

Regexp::Match Regexp::FindLeftmost(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  if (!re_->Match(input, 0, input.size(), re2::RE2::UNANCHORED, &found, 1)) {
    countSearched(text.size());
    return {};
  }
  const Match m{static_cast<int64_t>(found.data() - input.data()),
                static_cast<int64_t>(found.size())};
  // The search stopped about where the match ends.
  countSearched(static_cast<size_t>(m.start + m.length));
  return m;
}

int64_t Regexp::MatchAtStart(std::string_view text) const {
  countSearched(text.size());
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  if (!re_->Match(input, 0, input.size(), re2::RE2::ANCHOR_START, &found, 1)) {
    return -1;
  }
  return static_cast<int64_t>(found.size());
}

namespace {

// What a match needs, with the atoms still as text (lower case).
struct Req {
  AtomFilter::Need::Kind kind = AtomFilter::Need::Kind::Nothing;
  std::string atom;
  std::vector<Req> parts;
};

using Kind = AtomFilter::Need::Kind;

Req atomReq(std::string atom) { return Req{Kind::Atom, std::move(atom), {}}; }

// All of `parts`: what needs nothing drops out.
Req allOf(std::vector<Req> parts) {
  std::vector<Req> kept;
  for (auto& part : parts) {
    if (part.kind != Kind::Nothing) kept.push_back(std::move(part));
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return std::move(kept.front());
  return Req{Kind::All, {}, std::move(kept)};
}

// Any of `parts`: one that needs nothing makes the whole need nothing.
Req anyOf(std::vector<Req> parts) {
  for (const auto& part : parts) {
    if (part.kind == Kind::Nothing) return {};
  }
  if (parts.size() == 1) return std::move(parts.front());
  return Req{Kind::Any, {}, std::move(parts)};
}

char lowerAscii(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Moves `i` past the class "[...]" that starts at p[i]; false for one that
// holds what is not read here. The class ends where RE2 ends it, so its
// items are read as RE2 reads them: "[:name:]" and the Perl and Unicode
// classes only where an item starts, anything else as a character or a
// range of two, whose far end is one character whatever it is
// ("[a-[:alpha:]]" ends at the first ']', and a ']' follows it). Unicode
// classes ("\pL", "\p{Greek}") are read only with `unicodeClasses`.
bool skipClassCharacter(std::string_view p, size_t& j);

bool skipClassAt(std::string_view p, size_t& i, bool unicodeClasses) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  bool first = true;  // a ']' first belongs to the class
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    if (p.substr(j, 2) == "[:") {
      const size_t end = p.find(":]", j + 2);
      if (end != std::string_view::npos) {
        std::string_view name = p.substr(j + 2, end - j - 2);
        if (!name.empty() && name.front() == '^') name.remove_prefix(1);
        static constexpr std::string_view kNames[] = {
            "alnum", "alpha", "ascii", "blank", "cntrl", "digit", "graph",
            "lower", "print", "punct", "space", "upper", "word",  "xdigit"};
        if (std::find(std::begin(kNames), std::end(kNames), name) ==
            std::end(kNames)) {
          return false;
        }
        j = end + 2;
        continue;
      }
    }
    if (p[j] == '\\' && j + 1 < p.size() &&
        std::string_view("dDwWsS").find(p[j + 1]) != std::string_view::npos) {
      j += 2;
      continue;
    }
    if (unicodeClasses && p[j] == '\\' && j + 1 < p.size() &&
        (p[j + 1] == 'p' || p[j + 1] == 'P')) {
      j += 2;
      if (j >= p.size()) return false;
      if (p[j] == '{') {
        const size_t end = p.find('}', j);
        if (end == std::string_view::npos) return false;
        j = end + 1;
      } else if (isAscii(p[j])) {
        ++j;
      } else {
        return false;
      }
      continue;
    }
    if (!skipClassCharacter(p, j)) return false;
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      ++j;
      if (!skipClassCharacter(p, j)) return false;
    }
  }
  if (j >= p.size()) return false;
  i = j + 1;
  return true;
}

// The code of the octal escape whose first digit `e` was just read, `i`
// moved past its other digits; nullopt for no octal escape. RE2 reads "\0"
// and up to two more octal digits, or a digit 1-7 followed by one or two
// (one alone would be a back-reference, which it refuses): "\08" is a NUL
// and an '8', "\1011" is 'A' and a '1'. A code over 0x7F is the character
// of that code, read as UTF-8 like any other.
std::optional<int> readOctalEscape(std::string_view p, char e, size_t& i) {
  const auto octal = [&](size_t k) {
    return k < p.size() && p[k] >= '0' && p[k] <= '7';
  };
  if (e < '0' || e > '7' || (e != '0' && !octal(i))) return std::nullopt;
  int code = e - '0';
  for (int more = 0; more < 2 && octal(i); ++more) {
    code = code * 8 + (p[i] - '0');
    ++i;
  }
  return code;
}

// One character of a class, or an end of a range, at p[j].
bool skipClassCharacter(std::string_view p, size_t& j) {
  if (j >= p.size()) return false;
  if (p[j] != '\\') {
    ++j;
    return true;
  }
  if (j + 1 >= p.size()) return false;
  const char e = p[j + 1];
  j += 2;
  if (std::isalnum(static_cast<unsigned char>(e)) == 0) return true;
  if (std::string_view("ntrfva").find(e) != std::string_view::npos) {
    return true;
  }
  if (readOctalEscape(p, e, j)) return true;
  if (e != 'x') return false;
  if (j < p.size() && p[j] == '{') {
    const size_t end = p.find('}', j);
    if (end == std::string_view::npos) return false;
    j = end + 1;
  } else {
    j = std::min(p.size(), j + 2);
  }
  return true;
}

// Moves `i`, just past the letter `e` of an escape "\e", past the rest of it
// when the escape stands for one character: a Perl class, a control
// character, "\x41" or "\x{41}", an octal code ("\101"), escaped
// punctuation, and with `unicode` also the Unicode classes and "\C". False
// for any other escape, which the readers here do not read.
bool skipCharacterEscape(std::string_view p, char e, size_t& i, bool unicode) {
  if (isAscii(e) && std::isalnum(static_cast<unsigned char>(e)) == 0) {
    return true;
  }
  if (readOctalEscape(p, e, i)) return true;
  const auto braced = [&] {
    const size_t end = p.find('}', i);
    if (end == std::string_view::npos) return false;
    i = end + 1;
    return true;
  };
  switch (e) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
    case 'n':
    case 't':
    case 'r':
    case 'f':
    case 'v':
    case 'a':
      return true;
    case 'x':
      if (i < p.size() && p[i] == '{') return braced();
      i = std::min(p.size(), i + 2);
      return true;
    case 'C':
      return unicode;
    case 'p':
    case 'P':
      if (!unicode) return false;
      if (i < p.size() && p[i] == '{') return braced();
      if (i < p.size()) ++i;
      return true;
    default:
      return false;
  }
}

// How often an item repeats: once, at least once, or maybe not at all.
enum class Times : uint8_t { Once, AtLeastOnce, MaybeNone };

// Where the count that the '{' at p[i] opens ends (past its '}'), or npos
// where RE2 reads no count there and takes the '{' as a literal: "{00}",
// "{1,02}", "{,3}", "{x}", an unclosed "{1", a number of ten digits. As
// RE2 does, a number has no leading zero and stops being read once it
// reaches nine digits; counts over 1000 do not compile, so a compiled
// pattern holds no longer count.
size_t countEnd(std::string_view p, size_t i) {
  const auto digit = [&](size_t k) {
    return k < p.size() && std::isdigit(static_cast<unsigned char>(p[k])) != 0;
  };
  size_t j = i + 1;
  const auto number = [&] {
    if (!digit(j) || (p[j] == '0' && digit(j + 1))) return false;
    int64_t value = 0;
    for (; digit(j); ++j) {
      if (value >= 100000000) return false;
      value = value * 10 + (p[j] - '0');
    }
    return true;
  };
  if (i >= p.size() || p[i] != '{' || !number()) return std::string_view::npos;
  if (j < p.size() && p[j] == ',') {
    ++j;
    if (j < p.size() && p[j] != '}' && !number()) {
      return std::string_view::npos;
    }
  }
  if (j >= p.size() || p[j] != '}') return std::string_view::npos;
  return j + 1;
}

// Whether p[i] starts a repetition: "*", "+", "?" or a count.
bool repetitionAt(std::string_view p, size_t i) {
  return i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' ||
                          countEnd(p, i) != std::string_view::npos);
}

// Past the flag groups ("(?i)") and empty quotes ("\Q\E") from p[i] on:
// items that push nothing, so that RE2 applies a repetition after them to
// the item before them ("a(?i)*" is "a*").
size_t skipEmptyItems(std::string_view p, size_t i) {
  for (;;) {
    if (p.substr(i, 4) == "\\Q\\E") {
      i += 4;
      continue;
    }
    if (p.substr(i, 2) != "(?") return i;
    size_t j = i + 2;
    while (j < p.size() &&
           std::string_view("imsU-").find(p[j]) != std::string_view::npos) {
      ++j;
    }
    if (j >= p.size() || p[j] != ')') return i;
    i = j + 1;
  }
}

// The repetition at p[i] with its lazy mark, `i` moved past it; Once where
// none follows (a '{' that opens no count included), and nullopt for a
// repetition repeated again, whose meaning is left to RE2.
std::optional<Times> readRepetitionAt(std::string_view p, size_t& i) {
  if (!repetitionAt(p, i)) return Times::Once;
  Times times = Times::Once;
  const char c = p[i];
  if (c == '*' || c == '?') {
    times = Times::MaybeNone;
    ++i;
  } else if (c == '+') {
    times = Times::AtLeastOnce;
    ++i;
  } else {
    const size_t end = countEnd(p, i);
    // The least count is 0 exactly when it is spelled "0".
    times = p[i + 1] == '0' ? Times::MaybeNone : Times::AtLeastOnce;
    i = end;
  }
  if (i < p.size() && p[i] == '?') ++i;  // lazy
  if (repetitionAt(p, i)) return std::nullopt;
  return times;
}

// Reads RE2 syntax for the literals every match contains. It only ever
// under-states what a match needs: whatever it does not know either ends
// the literal run (needing nothing) or makes the whole pattern unreadable.
// The pattern compiled already, so only valid syntax needs reading right.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view p) : p_(p) {}

  std::optional<Req> read() {
    auto req = alternation();
    if (!req || i_ != p_.size()) return std::nullopt;
    return req;
  }

 private:
  // A class of more bytes than this is not spelled out, and a run is not
  // spelled more ways than kMaxSpellings: "[abcd][efgh]" is 16 atoms.
  static constexpr size_t kMaxClass = 4;
  static constexpr size_t kMaxSpellings = 16;

  // One item of a concatenation, before its repetition.
  struct Item {
    enum class Type : uint8_t {
      Empty,  // "\Q\E", a flag group: matches the empty text
      Bytes,  // one byte out of `bytes`
      Text,   // the bytes of `bytes` in turn ("\Q...\E")
      Group,  // a group: needs `group`
      Other,  // anything else: needs nothing
    };
    Type type = Type::Other;
    std::string bytes;
    Req group;
  };

  std::optional<Req> alternation() {
    std::vector<Req> branches;
    for (;;) {
      auto branch = concatenation();
      if (!branch) return std::nullopt;
      branches.push_back(std::move(*branch));
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      return anyOf(std::move(branches));
    }
  }

  std::optional<Req> concatenation() {
    std::vector<Req> needs;
    // The spellings of the literal run being read, all of one length.
    std::vector<std::string> run{std::string()};
    const auto endRun = [&] {
      if (!run.front().empty()) {
        std::vector<Req> spellings;
        for (auto& spelling : run) spellings.push_back(atomReq(spelling));
        needs.push_back(anyOf(std::move(spellings)));
      }
      run.assign(1, std::string());
    };
    // Appends one byte out of `bytes` to every spelling, when that keeps
    // the spellings few; otherwise the run ends there.
    const auto extend = [&](const std::string& bytes) {
      if (run.size() * bytes.size() > kMaxSpellings) {
        endRun();
        if (bytes.size() > kMaxSpellings) return;
      }
      std::vector<std::string> longer;
      for (const auto& spelling : run) {
        for (const char b : bytes) longer.push_back(spelling + b);
      }
      run.swap(longer);
    };
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      auto item = readItem();
      if (!item) return std::nullopt;
      // Flags do not change the atoms: a repetition after flag groups is
      // this item's.
      if (item->type != Item::Type::Empty &&
          repetitionAt(p_, skipEmptyItems(p_, i_))) {
        i_ = skipEmptyItems(p_, i_);
      }
      const auto times = readRepetitionAt(p_, i_);
      if (!times) return std::nullopt;
      switch (item->type) {
        case Item::Type::Empty:
          // RE2 applies a repetition here to the item before: not read.
          if (*times != Times::Once) return std::nullopt;
          break;
        case Item::Type::Text:
        case Item::Type::Bytes: {
          // A repetition binds to the last byte of a text only.
          std::string last = item->bytes;
          if (item->type == Item::Type::Text) {
            if (item->bytes.empty()) {
              if (*times != Times::Once) return std::nullopt;
              break;
            }
            for (size_t k = 0; k + 1 < item->bytes.size(); ++k) {
              extend(std::string(1, item->bytes[k]));
            }
            last = item->bytes.substr(item->bytes.size() - 1);
          }
          if (*times == Times::MaybeNone) {
            endRun();
          } else {
            extend(last);
            // Once at least, but what follows need not touch it.
            if (*times == Times::AtLeastOnce) endRun();
          }
          break;
        }
        case Item::Type::Group:
          endRun();
          if (*times != Times::MaybeNone)
            needs.push_back(std::move(item->group));
          break;
        case Item::Type::Other:
          endRun();
          break;
      }
    }
    endRun();
    return allOf(std::move(needs));
  }

  std::optional<Item> readItem() {
    const char c = p_[i_];
    Item item;
    if (c == '(') return readGroup();
    if (c == '[') return readClass();
    if (c == '\\') return readEscape();
    if (c == '.' || c == '^' || c == '$') {
      ++i_;
      return item;
    }
    if (!isAscii(c) || repetitionAt(p_, i_)) return std::nullopt;
    ++i_;
    item.type = Item::Type::Bytes;
    item.bytes = std::string(1, lowerAscii(c));
    return item;
  }

  std::optional<Item> readGroup() {
    Item item;
    ++i_;  // '('
    if (p_.substr(i_, 1) == "?") {
      size_t j = i_ + 1;
      if (p_.substr(j, 2) == "P<" || p_.substr(j, 1) == "<") {
        // A named group: only its content counts.
        j = p_.find('>', j);
        if (j == std::string_view::npos) return std::nullopt;
        i_ = j + 1;
      } else {
        while (j < p_.size() && std::string_view("imsU-").find(p_[j]) !=
                                    std::string_view::npos) {
          ++j;
        }
        if (j >= p_.size()) return std::nullopt;
        if (p_[j] == ')') {
          // Flags for the rest of the group: a folded search of the atoms
          // does not depend on them.
          i_ = j + 1;
          item.type = Item::Type::Empty;
          return item;
        }
        if (p_[j] != ':') return std::nullopt;
        i_ = j + 1;
      }
    }
    auto inner = alternation();
    if (!inner || i_ >= p_.size() || p_[i_] != ')') return std::nullopt;
    ++i_;
    item.type = Item::Type::Group;
    item.group = std::move(*inner);
    return item;
  }

  std::optional<Item> readClass() {
    Item item;
    size_t j = i_ + 1;
    bool negated = false;
    bool wide = false;  // holds more than is worth spelling out
    std::string bytes;
    if (j < p_.size() && p_[j] == '^') {
      negated = true;
      ++j;
    }
    bool first = true;
    while (j < p_.size() && (p_[j] != ']' || first)) {
      first = false;
      char lo = p_[j];
      if (p_.substr(j, 2) == "[:") {
        const size_t end = p_.find(":]", j + 2);
        if (end == std::string_view::npos) return std::nullopt;
        wide = true;
        j = end + 2;
        continue;
      }
      if (lo == '\\') {
        if (j + 1 >= p_.size()) return std::nullopt;
        const char e = p_[j + 1];
        size_t after = j + 2;
        if (isAscii(e) && std::isalnum(static_cast<unsigned char>(e)) == 0) {
          lo = e;
          j += 2;
        } else if (const auto code = readOctalEscape(p_, e, after)) {
          lo = asByte(*code);
          j = after;
        } else {
          // A class escape (\d, \pL, \x{..}, ...): skip it whole.
          wide = true;
          j += 2;
          if (j < p_.size() && p_[j] == '{') {
            j = p_.find('}', j);
            if (j == std::string_view::npos) return std::nullopt;
            ++j;
          } else if ((e == 'p' || e == 'P') && j < p_.size()) {
            ++j;
          } else if (e == 'x') {
            while (j < p_.size() &&
                   std::isxdigit(static_cast<unsigned char>(p_[j])) != 0) {
              ++j;
            }
          }
          continue;
        }
      } else {
        ++j;
      }
      if (!isAscii(lo)) wide = true;
      if (j + 1 < p_.size() && p_[j] == '-' && p_[j + 1] != ']') {
        // A range: its far end, spelled out when small.
        char hi = p_[j + 1];
        j += 2;
        if (hi == '\\') {
          if (j >= p_.size()) return std::nullopt;
          hi = p_[j++];
          if (const auto code = readOctalEscape(p_, hi, j)) {
            hi = asByte(*code);
          } else if (std::isalnum(static_cast<unsigned char>(hi)) != 0) {
            wide = true;
          }
        }
        if (!isAscii(hi) || hi - lo >= static_cast<int>(kMaxClass)) {
          wide = true;
        } else {
          for (int b = lo; b <= hi; ++b) bytes.push_back(static_cast<char>(b));
        }
        continue;
      }
      bytes.push_back(lo);
    }
    if (j >= p_.size()) return std::nullopt;
    i_ = j + 1;
    if (negated || wide) return item;
    std::string folded;
    for (const char b : bytes) {
      const char l = lowerAscii(b);
      if (folded.find(l) == std::string::npos) folded.push_back(l);
    }
    if (folded.empty() || folded.size() > kMaxClass) return item;
    item.type = Item::Type::Bytes;
    item.bytes = folded;
    return item;
  }

  // An octal code as one byte of a class or literal: the byte itself in
  // ASCII, and a byte above ASCII (never in an atom) for a character
  // above it.
  static char asByte(int code) {
    return static_cast<char>(code < 0x80 ? code : 0x80);
  }

  std::optional<Item> readEscape() {
    Item item;
    if (i_ + 1 >= p_.size()) return std::nullopt;
    const char e = p_[i_ + 1];
    i_ += 2;
    if (!isAscii(e)) return std::nullopt;
    if (std::isalnum(static_cast<unsigned char>(e)) == 0) {
      // Escaped punctuation is the byte itself.
      item.type = Item::Type::Bytes;
      item.bytes = std::string(1, e);
      return item;
    }
    if (const auto code = readOctalEscape(p_, e, i_)) {
      // A character above ASCII needs nothing an atom could hold.
      if (*code >= 0x80) return item;
      item.type = Item::Type::Bytes;
      item.bytes = std::string(1, lowerAscii(static_cast<char>(*code)));
      return item;
    }
    switch (e) {
      case 'Q': {
        // Quoted text, up to "\E" or the end.
        size_t end = p_.find("\\E", i_);
        const std::string_view text =
            p_.substr(i_, end == std::string_view::npos ? std::string_view::npos
                                                        : end - i_);
        for (const char b : text) {
          if (!isAscii(b)) return std::nullopt;
          item.bytes.push_back(lowerAscii(b));
        }
        i_ = end == std::string_view::npos ? p_.size() : end + 2;
        item.type = Item::Type::Text;
        return item;
      }
      case 'E':
        // A stray "\E" ends no quote and matches nothing.
        item.type = Item::Type::Empty;
        return item;
      case 'n':
      case 't':
      case 'r':
      case 'f':
      case 'v':
      case 'a': {
        static constexpr std::string_view kFrom = "ntrfva";
        static constexpr std::string_view kTo = "\n\t\r\f\v\a";
        item.type = Item::Type::Bytes;
        item.bytes = std::string(1, kTo[kFrom.find(e)]);
        return item;
      }
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'C':
        return item;
      case 'p':
      case 'P':
        if (i_ < p_.size() && p_[i_] == '{') {
          const size_t end = p_.find('}', i_);
          if (end == std::string_view::npos) return std::nullopt;
          i_ = end + 1;
        } else if (i_ < p_.size()) {
          ++i_;
        }
        return item;
      case 'x':
        if (i_ < p_.size() && p_[i_] == '{') {
          const size_t end = p_.find('}', i_);
          if (end == std::string_view::npos) return std::nullopt;
          i_ = end + 1;
        } else {
          i_ = std::min(p_.size(), i_ + 2);
        }
        return item;
      default:
        return std::nullopt;
    }
  }

  std::string_view p_;
  size_t i_ = 0;
};

}  // namespace

namespace {

// Never matches: the negated class of every character. It stands for an
// assertion that fails at the start, keeping the branch's shape.
constexpr std::string_view kNever = "[^\\x00-\\x{10FFFF}]";

// Reads RE2 syntax far enough to tell which assertions can only be reached
// before any byte of a match (at its start) and which only after one. The
// pattern compiled already, so only valid syntax needs reading right, and
// whatever is not read makes the whole pattern unreadable.
class StartFormReader {
 public:
  explicit StartFormReader(std::string_view p) : p_(p) {}

  std::optional<StartForms> read() {
    Place place;
    if (!alternation(place) || i_ != p_.size()) return std::nullopt;
    return StartForms{std::move(word_), std::move(other_)};
  }

 private:
  // Where the reading stands relative to the start of a match: on every
  // path no byte read yet (`atStart`), or on some path (`maybeStart`).
  struct Place {
    bool atStart = true;
    bool maybeStart = true;
  };
  enum class Assertion : uint8_t { Start, Word, NotWord };

  void emit(std::string_view text) {
    word_.append(text);
    other_.append(text);
  }

  bool alternation(Place& place) {
    const Place in = place;
    Place out{true, false};
    for (;;) {
      Place branch = in;
      if (!concatenation(branch)) return false;
      out.atStart = out.atStart && branch.atStart;
      out.maybeStart = out.maybeStart || branch.maybeStart;
      if (i_ < p_.size() && p_[i_] == '|') {
        emit("|");
        ++i_;
        continue;
      }
      place = out;
      return true;
    }
  }

  bool concatenation(Place& place) {
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      const size_t from = i_;
      const auto c = static_cast<unsigned char>(p_[i_]);
      if (c == '^') {
        ++i_;
        if (!assertion(place, Assertion::Start, from)) return false;
      } else if (c == '$') {
        ++i_;
        if (!zeroWidth(from)) return false;
      } else if (c == '(') {
        if (!group(place)) return false;
      } else if (c == '\\') {
        if (!escape(place)) return false;
      } else if (c == '[') {
        if (!skipClassAt(p_, i_, true)) return false;
        if (!atom(place, from)) return false;
      } else if (repetitionAt(p_, i_)) {
        return false;
      } else if (c == '{') {
        // A '{' that opens no count, written escaped: the rewrite may move
        // it next to digits and a '}' that would make a count of it.
        ++i_;
        if (!atom(place, from, "\\{")) return false;
      } else {
        ++i_;
        // A character outside ASCII is one atom of all its bytes.
        if (c >= 0xC0) {
          while (i_ < p_.size() &&
                 (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) {
            ++i_;
          }
        }
        if (!atom(place, from)) return false;
      }
    }
    return true;
  }

  // The repetition at the read position, taken with its lazy mark; nullopt
  // for a form not read here.
  std::optional<Times> repetition() {
    const size_t from = i_;
    const auto times = readRepetitionAt(p_, i_);
    if (!times) return std::nullopt;
    emit(p_.substr(from, i_ - from));
    return times;
  }

  bool repeated() const { return repetitionAt(p_, i_); }

  // A byte-reading item p_[from, i_) (spelled `spelling` where given) with
  // its repetition.
  bool atom(Place& place, size_t from, std::string_view spelling = {}) {
    emit(spelling.empty() ? p_.substr(from, i_ - from) : spelling);
    const auto times = repetition();
    if (!times) return false;
    place.atStart = false;
    if (*times != Times::MaybeNone) place.maybeStart = false;
    return true;
  }

  // An assertion on the text after it, or a flag group: the same in any
  // text, wherever it is reached.
  bool zeroWidth(size_t from) {
    if (repeated()) return false;
    emit(p_.substr(from, i_ - from));
    return true;
  }

  bool assertion(const Place& place, Assertion kind, size_t from) {
    if (repeated()) return false;
    if (place.atStart) {
      // At a text's start '^' and "\A" hold, and nothing before it is a
      // word byte.
      if (kind == Assertion::Word) other_.append(kNever);
      if (kind == Assertion::NotWord) word_.append(kNever);
      ++replaced_;
      return true;
    }
    if (place.maybeStart) return false;
    emit(p_.substr(from, i_ - from));
    return true;
  }

  bool escape(Place& place) {
    const size_t from = i_;
    if (i_ + 1 >= p_.size()) return false;
    const char e = p_[i_ + 1];
    i_ += 2;
    switch (e) {
      case 'A':
        return assertion(place, Assertion::Start, from);
      case 'b':
        return assertion(place, Assertion::Word, from);
      case 'B':
        return assertion(place, Assertion::NotWord, from);
      case 'z':
      case 'E':
        // "\E" outside a quote matches nothing.
        return zeroWidth(from);
      case 'Q': {
        // Quoted bytes, up to "\E" or the end; a repetition binds to the
        // last character only.
        const size_t end = p_.find("\\E", i_);
        const std::string_view text =
            p_.substr(i_, end == std::string_view::npos ? std::string_view::npos
                                                        : end - i_);
        i_ = end == std::string_view::npos ? p_.size() : end + 2;
        size_t characters = 0;
        for (const char b : text) {
          if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++characters;
        }
        if (characters == 0) return zeroWidth(from);
        if (!atom(place, from)) return false;
        if (characters > 1) {
          place.atStart = false;
          place.maybeStart = false;
        }
        return true;
      }
      default:
        return skipCharacterEscape(p_, e, i_, true) && atom(place, from);
    }
  }

  bool group(Place& place) {
    const size_t from = i_;
    ++i_;  // '('
    if (p_.substr(i_, 1) == "?") {
      size_t j = i_ + 1;
      if (p_.substr(j, 2) == "P<") {
        j = p_.find('>', j);
        if (j == std::string_view::npos) return false;
        i_ = j + 1;
      } else {
        while (j < p_.size() && std::string_view("imsU-").find(p_[j]) !=
                                    std::string_view::npos) {
          ++j;
        }
        if (j >= p_.size()) return false;
        if (p_[j] == ')') {
          // Flags for the rest of the group.
          i_ = j + 1;
          return zeroWidth(from);
        }
        if (p_[j] != ':') return false;
        i_ = j + 1;
      }
    }
    emit(p_.substr(from, i_ - from));
    const Place before = place;
    const size_t replacedBefore = replaced_;
    Place inner = place;
    if (!alternation(inner)) return false;
    if (i_ >= p_.size() || p_[i_] != ')') return false;
    ++i_;
    emit(")");
    const auto times = repetition();
    if (!times) return false;
    if (*times == Times::Once) {
      place = inner;
      return true;
    }
    // A repeated group reaches its start again after bytes.
    if (replaced_ != replacedBefore) return false;
    place.atStart = false;
    place.maybeStart = *times == Times::MaybeNone
                           ? before.maybeStart
                           : before.maybeStart && inner.maybeStart;
    return true;
  }

  std::string_view p_;
  size_t i_ = 0;
  size_t replaced_ = 0;  // assertions taken out as at the start
  std::string word_;
  std::string other_;
};

}  // namespace

namespace {

// The expression as a tree, for the patterns whose start assertions may be
// reached both before and after a byte ("x?\bab", "(?:\ba)+"). Rewritten
// so that every such path is spelled out on its own, the copies reached
// before any byte lose their start assertions as above, and the copies
// reached after one keep them.
//
// Leaves keep their own spelling and the flags in force where they stood,
// so that a leaf moved into another group still means what it meant: the
// rewrite distributes what follows a group into its branches, where flag
// groups of the branch would otherwise reach it.
enum : uint8_t {
  kFoldCase = 1,
  kMultiLine = 2,
  kDotNewLine = 4,
  kLeafFlags = kFoldCase | kMultiLine | kDotNewLine,
  kUngreedy = 8,
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  enum class Type : uint8_t {
    Empty,    // matches the empty text
    Byte,     // one character out of a set (a literal, class, '.', ...)
    Zero,     // '$', "\z": the same in any text, wherever reached
    Start,    // '^', "\A"
    Word,     // "\b"
    NotWord,  // "\B"
    Concat,
    Alt,
    Repeat,
  };
  Type type = Type::Empty;
  std::string text;   // a leaf's spelling
  uint8_t flags = 0;  // a leaf's flags
  std::vector<NodePtr> kids;
  int min = 0;
  int max = -1;  // -1: no upper bound
  bool greedy = true;
};

NodePtr leaf(Node::Type type, std::string text, uint8_t flags) {
  auto n = std::make_shared<Node>();
  n->type = type;
  n->text = std::move(text);
  n->flags = flags;
  return n;
}

NodePtr empty() { return std::make_shared<Node>(); }

NodePtr concat(std::vector<NodePtr> kids) {
  std::vector<NodePtr> kept;
  for (auto& k : kids) {
    if (k->type == Node::Type::Empty) continue;
    if (k->type == Node::Type::Concat) {
      kept.insert(kept.end(), k->kids.begin(), k->kids.end());
    } else {
      kept.push_back(std::move(k));
    }
  }
  if (kept.empty()) return empty();
  if (kept.size() == 1) return kept.front();
  auto n = std::make_shared<Node>();
  n->type = Node::Type::Concat;
  n->kids = std::move(kept);
  return n;
}

NodePtr alt(std::vector<NodePtr> kids) {
  if (kids.size() == 1) return kids.front();
  auto n = std::make_shared<Node>();
  n->type = Node::Type::Alt;
  n->kids = std::move(kids);
  return n;
}

NodePtr repeat(NodePtr kid, int min, int max, bool greedy) {
  if (max == 0) return empty();
  if (min == 1 && max == 1) return kid;
  auto n = std::make_shared<Node>();
  n->type = Node::Type::Repeat;
  n->kids = {std::move(kid)};
  n->min = min;
  n->max = max;
  n->greedy = greedy;
  return n;
}

// Reads the RE2 syntax StartFormReader reads into a tree. The pattern
// compiled already; whatever is not read makes it unreadable.
class TreeReader {
 public:
  explicit TreeReader(std::string_view p) : p_(p) {}

  NodePtr read() {
    uint8_t flags = 0;
    auto n = alternation(flags);
    if (n == nullptr || i_ != p_.size()) return nullptr;
    return n;
  }

 private:
  // Flags set in a branch stay set in the branches after it, up to the end
  // of the group: `flags` is carried through.
  NodePtr alternation(uint8_t& flags) {
    std::vector<NodePtr> branches;
    for (;;) {
      auto branch = concatenation(flags);
      if (branch == nullptr) return nullptr;
      branches.push_back(std::move(branch));
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      return alt(std::move(branches));
    }
  }

  NodePtr concatenation(uint8_t& flags) {
    std::vector<NodePtr> items;
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      // The item's characters: several for a quoted text, none for a flag
      // group or an empty quote, after which a repetition is not read.
      std::vector<NodePtr> read;
      if (!item(flags, read)) return nullptr;
      int min = 1;
      int max = 1;
      bool lazy = false;
      if (!repetition(min, max, lazy)) return nullptr;
      if (min == 1 && max == 1 && !lazy) {
        items.insert(items.end(), read.begin(), read.end());
        continue;
      }
      if (read.empty()) {
        // RE2 repeats the item before a flag group or an empty quote. Not
        // read when that item is a repetition itself: RE2 would not fold
        // the two into one where the flags differ.
        if (items.empty() || items.back()->type == Node::Type::Repeat) {
          return nullptr;
        }
        read.push_back(std::move(items.back()));
        items.pop_back();
      }
      auto last = std::move(read.back());
      read.pop_back();
      items.insert(items.end(), read.begin(), read.end());
      const bool greedy = lazy == ((flags & kUngreedy) != 0);
      items.push_back(repeat(std::move(last), min, max, greedy));
    }
    return concat(std::move(items));
  }

  // The repetition at the read position; 1, 1 where none follows.
  bool repetition(int& min, int& max, bool& lazy) {
    if (i_ >= p_.size()) return true;
    const char c = p_[i_];
    if (c == '*' || c == '+' || c == '?') {
      min = c == '+' ? 1 : 0;
      max = c == '?' ? 1 : -1;
      ++i_;
    } else if (const size_t end = countEnd(p_, i_);
               end != std::string_view::npos) {
      size_t j = i_ + 1;
      const auto number = [&] {
        int value = 0;
        for (; std::isdigit(static_cast<unsigned char>(p_[j])) != 0; ++j) {
          value = std::min(value * 10 + (p_[j] - '0'), 100000);
        }
        return value;
      };
      min = number();
      max = min;
      if (p_[j] == ',') {
        ++j;
        max = p_[j] == '}' ? -1 : number();
      }
      i_ = end;
    } else {
      return true;
    }
    if (i_ < p_.size() && p_[i_] == '?') {
      lazy = true;
      ++i_;
    }
    // A repetition repeated again is left to RE2.
    return !repetitionAt(p_, i_);
  }

  bool item(uint8_t& flags, std::vector<NodePtr>& out) {
    const size_t from = i_;
    const auto c = static_cast<unsigned char>(p_[i_]);
    const auto here = [&](Node::Type type) {
      out.push_back(leaf(type, std::string(p_.substr(from, i_ - from)), flags));
      return true;
    };
    if (c == '(') return group(flags, out);
    if (c == '\\') return escape(flags, out);
    if (c == '[') {
      if (!skipClassAt(p_, i_, true)) return false;
      return here(Node::Type::Byte);
    }
    if (repetitionAt(p_, i_)) return false;
    ++i_;
    if (c == '{') {
      // Escaped: the rewrite may move it next to digits and a '}' that
      // would make a count of it.
      out.push_back(leaf(Node::Type::Byte, "\\{", flags));
      return true;
    }
    if (c == '^') return here(Node::Type::Start);
    if (c == '$') return here(Node::Type::Zero);
    if (c >= 0xC0) {
      while (i_ < p_.size() &&
             (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) {
        ++i_;
      }
    }
    return here(Node::Type::Byte);
  }

  bool escape(uint8_t flags, std::vector<NodePtr>& out) {
    const size_t from = i_;
    if (i_ + 1 >= p_.size()) return false;
    const char e = p_[i_ + 1];
    i_ += 2;
    const auto here = [&](Node::Type type) {
      out.push_back(leaf(type, std::string(p_.substr(from, i_ - from)), flags));
      return true;
    };
    switch (e) {
      case 'A':
        return here(Node::Type::Start);
      case 'b':
        return here(Node::Type::Word);
      case 'B':
        return here(Node::Type::NotWord);
      case 'z':
        return here(Node::Type::Zero);
      case 'E':
        return true;
      case 'Q': {
        const size_t end = p_.find("\\E", i_);
        const std::string_view text =
            p_.substr(i_, end == std::string_view::npos ? std::string_view::npos
                                                        : end - i_);
        i_ = end == std::string_view::npos ? p_.size() : end + 2;
        for (size_t k = 0; k < text.size();) {
          size_t n = 1;
          while (k + n < text.size() &&
                 (static_cast<unsigned char>(text[k + n]) & 0xC0) == 0x80) {
            ++n;
          }
          out.push_back(
              leaf(Node::Type::Byte, spelled(text.substr(k, n)), flags));
          k += n;
        }
        return true;
      }
      default: {
        const size_t digits = i_ - 1;
        if (readOctalEscape(p_, e, i_)) {
          // Written out with all three digits: a digit that the rewrite
          // moves right after it ("\0\Q\E1", "\0(?:1)") would join a
          // shorter form.
          out.push_back(leaf(Node::Type::Byte,
                             "\\" + std::string(3 - (i_ - digits), '0') +
                                 std::string(p_.substr(digits, i_ - digits)),
                             flags));
          return true;
        }
        return skipCharacterEscape(p_, e, i_, true) && here(Node::Type::Byte);
      }
    }
  }

  // One quoted character spelled outside the quote.
  static std::string spelled(std::string_view character) {
    const auto c = static_cast<unsigned char>(character.front());
    if (c >= 0x80 || std::isalnum(c) != 0) return std::string(character);
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("\\x{") + kHex[c >> 4] + kHex[c & 15] + "}";
  }

  bool group(uint8_t& flags, std::vector<NodePtr>& out) {
    ++i_;  // '('
    uint8_t inner = flags;
    if (p_.substr(i_, 1) == "?") {
      size_t j = i_ + 1;
      if (p_.substr(j, 2) == "P<" || p_.substr(j, 1) == "<") {
        j = p_.find('>', j);
        if (j == std::string_view::npos) return false;
        i_ = j + 1;
      } else {
        bool clear = false;
        for (; j < p_.size(); ++j) {
          const char f = p_[j];
          const uint8_t bit = f == 'i'   ? kFoldCase
                              : f == 'm' ? kMultiLine
                              : f == 's' ? kDotNewLine
                              : f == 'U' ? kUngreedy
                                         : 0;
          if (f == '-') {
            clear = true;
          } else if (bit == 0) {
            break;
          } else if (clear) {
            inner = static_cast<uint8_t>(inner & ~bit);
          } else {
            inner = static_cast<uint8_t>(inner | bit);
          }
        }
        if (j >= p_.size()) return false;
        if (p_[j] == ')') {
          // Flags for the rest of the enclosing group.
          i_ = j + 1;
          flags = inner;
          return true;
        }
        if (p_[j] != ':') return false;
        i_ = j + 1;
      }
    }
    auto n = alternation(inner);
    if (n == nullptr || i_ >= p_.size() || p_[i_] != ')') return false;
    ++i_;
    out.push_back(std::move(n));
    return true;
  }

  std::string_view p_;
  size_t i_ = 0;
};

bool nullable(const Node& n) {
  switch (n.type) {
    case Node::Type::Byte:
      return false;
    case Node::Type::Concat:
      return std::all_of(n.kids.begin(), n.kids.end(),
                         [](const NodePtr& k) { return nullable(*k); });
    case Node::Type::Alt:
      return std::any_of(n.kids.begin(), n.kids.end(),
                         [](const NodePtr& k) { return nullable(*k); });
    case Node::Type::Repeat:
      return n.min == 0 || nullable(*n.kids.front());
    default:
      return true;
  }
}

// Whether some match of `n` reads a byte.
bool reads(const Node& n) {
  switch (n.type) {
    case Node::Type::Byte:
      return true;
    case Node::Type::Concat:
    case Node::Type::Alt:
      return std::any_of(n.kids.begin(), n.kids.end(),
                         [](const NodePtr& k) { return reads(*k); });
    case Node::Type::Repeat:
      return n.max != 0 && reads(*n.kids.front());
    default:
      return false;
  }
}

bool startsWithAssertion(const std::vector<NodePtr>& items, size_t from);

// Whether an assertion on the start may be reached before `n` reads a
// byte.
bool assertsOnStart(const Node& n) {
  switch (n.type) {
    case Node::Type::Start:
    case Node::Type::Word:
    case Node::Type::NotWord:
      return true;
    case Node::Type::Concat:
      return startsWithAssertion(n.kids, 0);
    case Node::Type::Alt:
      return std::any_of(n.kids.begin(), n.kids.end(),
                         [](const NodePtr& k) { return assertsOnStart(*k); });
    case Node::Type::Repeat:
      return n.max != 0 && assertsOnStart(*n.kids.front());
    default:
      return false;
  }
}

bool startsWithAssertion(const std::vector<NodePtr>& items, size_t from) {
  for (size_t k = from; k < items.size(); ++k) {
    if (assertsOnStart(*items[k])) return true;
    if (!nullable(*items[k])) return false;
  }
  return false;
}

// Rewrites a tree for a text's start. Leftmost-first matching prefers the
// branches of an alternation in order, and a greedy repetition one more
// time over stopping, a lazy one the reverse: the rewrite keeps both
// orders, so that the match chosen is the one the pattern chose, length
// and all. "X? S" becomes "(?:X S|S)", "X*? S" becomes "(?:S|X+? S)",
// "(?:A|B) S" becomes "(?:A S|B S)".
class StartRewriter {
 public:
  explicit StartRewriter(bool wordStart) : wordStart_(wordStart) {}

  // Null when the rewrite grows past its bounds or meets a repetition it
  // cannot unroll.
  NodePtr rewrite(const NodePtr& root) {
    auto n = atStart({root}, 0);
    return failed_ ? nullptr : n;
  }

 private:
  // Nested expansions copy what follows them once per path: beyond this
  // much work (a step for each item a path still holds) the pattern is
  // matched at each start instead.
  static constexpr size_t kMaxWork = 200000;

  static std::vector<NodePtr> join(const std::vector<NodePtr>& head,
                                   const std::vector<NodePtr>& items,
                                   size_t from) {
    std::vector<NodePtr> all = head;
    all.insert(all.end(), items.begin() + static_cast<std::ptrdiff_t>(from),
               items.end());
    return all;
  }

  static NodePtr rest(const std::vector<NodePtr>& items, size_t from) {
    return concat(join({}, items, from));
  }

  // items[from..] reached before any byte of the match.
  NodePtr atStart(const std::vector<NodePtr>& items, size_t from) {
    work_ += 1 + items.size() - from;
    if (failed_ || work_ > kMaxWork) {
      failed_ = true;
      return empty();
    }
    if (!startsWithAssertion(items, from)) return rest(items, from);
    const Node& x = *items[from];
    const size_t next = from + 1;
    switch (x.type) {
      case Node::Type::Start:
        return atStart(items, next);
      case Node::Type::Word:
      case Node::Type::NotWord: {
        const bool holds = (x.type == Node::Type::Word) == wordStart_;
        auto after = atStart(items, next);
        if (holds) return after;
        return concat(
            {leaf(Node::Type::Byte, std::string(kNever), 0), std::move(after)});
      }
      case Node::Type::Concat:
        return atStart(join(x.kids, items, next), 0);
      case Node::Type::Alt: {
        std::vector<NodePtr> branches;
        if (!nullable(x) || !startsWithAssertion(items, next)) {
          // What follows is reached after a byte, or means the same
          // either way: it stays as it is.
          for (const auto& b : x.kids) branches.push_back(atStart({b}, 0));
          return concat({alt(std::move(branches)), rest(items, next)});
        }
        for (const auto& b : x.kids) {
          branches.push_back(atStart(join({b}, items, next), 0));
        }
        return alt(std::move(branches));
      }
      case Node::Type::Repeat: {
        const NodePtr& kid = x.kids.front();
        if (!reads(*kid)) {
          // Assertions hold or fail alike on each turn: once at most.
          if (x.min == 0) return atStart(items, next);
          return atStart(join({kid}, items, next), 0);
        }
        // Turns after an empty one are not unrolled: RE2 stops such loops
        // by rules of its own.
        if (x.max < 0 && nullable(*kid)) {
          failed_ = true;
          return empty();
        }
        const auto more = repeat(kid, std::max(0, x.min - 1),
                                 x.max < 0 ? -1 : x.max - 1, x.greedy);
        auto once = atStart(join({kid, more}, items, next), 0);
        if (x.min > 0) return once;
        auto none = atStart(items, next);
        if (x.greedy) return alt({std::move(once), std::move(none)});
        return alt({std::move(none), std::move(once)});
      }
      default:
        return concat({items[from], atStart(items, next)});
    }
  }

  bool wordStart_;
  size_t work_ = 0;
  bool failed_ = false;
};

// Spells a tree in RE2 syntax. Each leaf is spelled under the flags it was
// read under: a flag group sets them where they differ from those in force.
class TreeWriter {
 public:
  // Stops soon after `limit` bytes: the copies a rewrite shares are
  // written out in full, and may be many.
  explicit TreeWriter(size_t limit) : limit_(limit) {}

  std::string write(const Node& n) {
    node(n, false);
    return out_;
  }

 private:
  static constexpr int kUnknown = -1;

  void flagsFor(uint8_t want) {
    want &= kLeafFlags;
    if (in_ == want) return;
    std::string on;
    std::string off;
    static constexpr std::pair<uint8_t, char> kLetters[] = {
        {kFoldCase, 'i'}, {kMultiLine, 'm'}, {kDotNewLine, 's'}};
    for (const auto& [bit, letter] : kLetters) {
      const bool known = in_ != kUnknown;
      const bool was = known && (in_ & bit) != 0;
      if ((want & bit) != 0 && (!known || !was)) on.push_back(letter);
      if ((want & bit) == 0 && (!known || was)) off.push_back(letter);
    }
    out_ += "(?" + on + (off.empty() ? "" : "-" + off) + ")";
    in_ = want;
    ++flagGroups_;
  }

  void open() {
    out_ += "(?:";
    saved_.push_back(in_);
  }

  void close() {
    out_ += ")";
    in_ = saved_.back();
    saved_.pop_back();
  }

  // `grouped`: the node stands where an alternation needs a group.
  void node(const Node& n, bool grouped) {
    if (out_.size() > limit_) return;
    switch (n.type) {
      case Node::Type::Empty:
        break;
      case Node::Type::Concat:
        for (const auto& k : n.kids) node(*k, true);
        break;
      case Node::Type::Alt: {
        if (grouped) open();
        const int entry = in_;
        size_t mark = flagGroups_;
        for (size_t k = 0; k < n.kids.size(); ++k) {
          if (k > 0) {
            out_ += "|";
            // Whether RE2 carries flags set in a branch over '|' is not
            // relied on: after one that set any, the next leaf sets them.
            if (flagGroups_ != mark || in_ != entry) in_ = kUnknown;
            mark = flagGroups_;
          }
          node(*n.kids[k], false);
        }
        if (grouped) close();
        break;
      }
      case Node::Type::Repeat: {
        const Node& kid = *n.kids.front();
        if (kid.type == Node::Type::Byte) {
          node(kid, true);
        } else {
          open();
          node(kid, false);
          close();
        }
        if (n.min == 0 && n.max < 0) {
          out_ += "*";
        } else if (n.min == 1 && n.max < 0) {
          out_ += "+";
        } else if (n.min == 0 && n.max == 1) {
          out_ += "?";
        } else {
          out_ += "{" + std::to_string(n.min);
          if (n.max != n.min) {
            out_ += ",";
            if (n.max >= 0) out_ += std::to_string(n.max);
          }
          out_ += "}";
        }
        // Flag groups written here never set 'U'.
        if (!n.greedy) out_ += "?";
        break;
      }
      default:
        flagsFor(n.flags);
        out_ += n.text;
        break;
    }
  }

  size_t limit_;
  std::string out_;
  int in_ = 0;
  std::vector<int> saved_;
  size_t flagGroups_ = 0;  // flag groups written so far
};

// Whether `n` holds a loop with no bound whose turn may be empty and may
// read ("(?:|a)*", "(?:\\b|a)+"). What RE2 matches with such a loop
// depends on what stands before it: "\\B(?:|a)*" and "(?:|a)*" may match
// differently long at a start where "\\B" holds, so that no form which
// changes what comes before the loop is sure to match as the pattern does.
bool hasEmptyLoop(const Node& n) {
  if (n.type == Node::Type::Repeat && n.max < 0 && nullable(*n.kids.front()) &&
      reads(*n.kids.front())) {
    return true;
  }
  return std::any_of(n.kids.begin(), n.kids.end(),
                     [](const NodePtr& k) { return hasEmptyLoop(*k); });
}

// Forms for a pattern StartFormReader leaves alone, from its tree.
std::optional<StartForms> rewrittenForms(const NodePtr& tree) {
  // A pattern that grows past this is matched at each start.
  static constexpr size_t kMaxFormBytes = 16384;
  StartForms forms;
  for (const bool wordStart : {true, false}) {
    const auto n = StartRewriter(wordStart).rewrite(tree);
    if (n == nullptr) return std::nullopt;
    auto text = TreeWriter(kMaxFormBytes).write(*n);
    if (text.size() > kMaxFormBytes) return std::nullopt;
    (wordStart ? forms.word : forms.other) = std::move(text);
  }
  return forms;
}

}  // namespace

std::optional<StartForms> FormsForTextStart(std::string_view pattern) {
  const auto tree = TreeReader(pattern).read();
  auto forms = StartFormReader(pattern).read();
  if (forms && forms->word == pattern && forms->other == pattern) return forms;
  if (tree == nullptr || hasEmptyLoop(*tree)) return std::nullopt;
  if (forms) return forms;
  return rewrittenForms(tree);
}

namespace {

constexpr int kUnbounded = -1;

// How often an item repeats, as counts: at least `min`, at most `max`.
struct Counts {
  int min = 1;
  int max = 1;  // kUnbounded: no bound
};

// The counts of the repetition at p[i], `i` moved past it and its lazy
// mark; nullopt where readRepetitionAt reads none.
std::optional<Counts> readCountsAt(std::string_view p, size_t& i) {
  const size_t from = i;
  if (!readRepetitionAt(p, i)) return std::nullopt;
  if (i == from) return Counts{};
  switch (p[from]) {
    case '*':
      return Counts{0, kUnbounded};
    case '+':
      return Counts{1, kUnbounded};
    case '?':
      return Counts{0, 1};
    default:
      break;
  }
  // "{n}", "{n,}" or "{n,m}", of at most four digits each (counts over
  // 1000 do not compile).
  size_t j = from + 1;
  const auto number = [&] {
    int value = 0;
    for (; std::isdigit(static_cast<unsigned char>(p[j])) != 0; ++j) {
      value = std::min(value * 10 + (p[j] - '0'), 100000);
    }
    return value;
  };
  Counts counts;
  counts.min = number();
  counts.max = counts.min;
  if (p[j] == ',') {
    ++j;
    counts.max = p[j] == '}' ? kUnbounded : number();
  }
  return counts;
}

// Reads a pattern into a PositionAutomaton: a tree of its items first,
// then the positions, with counted repetitions spelled out. Whatever is not
// read here (a pattern over the positions' cap) leaves the pattern to RE2
// alone.
class PositionReader {
 public:
  explicit PositionReader(std::string_view p) : p_(p) {}

  std::optional<PositionAutomaton> read() {
    Flags flags;
    auto node = alternation(flags);
    if (!node || i_ != p_.size()) return std::nullopt;
    if (positionsOf(*node) > PositionAutomaton::kMaxPositions) {
      return std::nullopt;
    }
    PositionAutomaton a;
    const Frag f = emit(*node, a);
    a.firstAt = f.first;
    a.lastAt = f.last;
    a.emptyAt = f.nullable;
    a.follow.assign(a.positions, Set{});
    for (size_t k = 0; k < kPairs; ++k) {
      PositionAutomaton::unite(a.first, f.first[k]);
      PositionAutomaton::unite(a.last, f.last[k]);
      for (size_t p = 0; p < a.positions; ++p) {
        PositionAutomaton::unite(a.follow[p], a.followAt[k][p]);
      }
      a.assertions = a.assertions || f.first[k] != f.first[0] ||
                     f.last[k] != f.last[0] || a.followAt[k] != a.followAt[0];
    }
    a.nullable = f.nullable != 0;
    a.assertions = a.assertions || (f.nullable != 0 && f.nullable != kAllPairs);
    return a;
  }

 private:
  struct Flags {
    bool fold = false;        // (?i)
    bool dotNewline = false;  // (?s)
    bool multiline = false;   // (?m)
  };

  static constexpr size_t kPairs = PositionAutomaton::kPairs;
  static constexpr uint16_t kAllPairs = 0xffff;
  using Kind = PositionAutomaton::Kind;
  using Set = PositionAutomaton::Set;

  // The pairs of kinds (before, after) under which an assertion holds.
  // RE2's word boundary is ASCII only: a byte above ASCII is not a word
  // byte, and neither is an end of the text.
  template <typename Holds>
  static uint16_t pairsWhere(Holds holds) {
    uint16_t out = 0;
    for (unsigned before = 0; before < 4; ++before) {
      for (unsigned after = 0; after < 4; ++after) {
        if (holds(before, after)) {
          out |= uint16_t(1u << PositionAutomaton::pair(before, after));
        }
      }
    }
    return out;
  }
  static uint16_t lineStart(bool multiline) {
    return pairsWhere([&](unsigned before, unsigned) {
      return before == Kind::kEdge || (multiline && before == Kind::kNewline);
    });
  }
  static uint16_t lineEnd(bool multiline) {
    return pairsWhere([&](unsigned, unsigned after) {
      return after == Kind::kEdge || (multiline && after == Kind::kNewline);
    });
  }
  static uint16_t wordBoundary(bool at) {
    return pairsWhere([&](unsigned before, unsigned after) {
      return ((before == Kind::kWord) != (after == Kind::kWord)) == at;
    });
  }

  struct Node {
    enum class Kind : uint8_t { Empty, Leaf, Concat, Alt, Repeat, Assert };
    Kind kind = Kind::Empty;
    uint16_t when = 0;                // an assertion's pairs
    std::array<uint64_t, 2> bytes{};  // a leaf's ASCII bytes
    std::string expression;           // a leaf's, flags included
    std::vector<Node> parts;
    Counts counts;  // a repetition's
  };

  // The items a piece of syntax stands for: "\Qab\E" is two, a flag group
  // none (and may not be repeated).
  struct Items {
    std::vector<Node> nodes;
    bool flagGroup = false;
  };

  // Where a fragment of the automaton may start and end, per pair, and
  // the pairs under which it matches the empty text.
  struct Frag {
    std::array<Set, kPairs> first{};
    std::array<Set, kPairs> last{};
    uint16_t nullable = kAllPairs;
  };

  static Node concat(std::vector<Node> parts) {
    if (parts.size() == 1) return std::move(parts.front());
    Node n;
    n.kind = Node::Kind::Concat;
    n.parts = std::move(parts);
    return n;
  }

  std::optional<Node> alternation(Flags& flags) {
    std::vector<Node> branches;
    for (;;) {
      auto branch = concatenation(flags);
      if (!branch) return std::nullopt;
      branches.push_back(std::move(*branch));
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      break;
    }
    if (branches.size() == 1) return std::move(branches.front());
    Node n;
    n.kind = Node::Kind::Alt;
    n.parts = std::move(branches);
    return n;
  }

  std::optional<Node> concatenation(Flags& flags) {
    std::vector<Node> parts;
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      auto items = readItems(flags);
      if (!items) return std::nullopt;
      const size_t at = i_;
      const auto counts = readCountsAt(p_, i_);
      if (!counts) return std::nullopt;
      const bool repeated = i_ != at;
      if (repeated && (items->flagGroup || items->nodes.empty())) {
        // RE2 repeats the item before a flag group or an empty quote
        // ("a(?i)*" is "a*", "a*(?i)*" a loop of a loop), and refuses a
        // repetition with no item before it.
        if (parts.empty()) return std::nullopt;
        Node r;
        r.kind = Node::Kind::Repeat;
        r.counts = *counts;
        r.parts.push_back(std::move(parts.back()));
        parts.back() = std::move(r);
        continue;
      }
      if (repeated) {
        // A repetition binds to the last character of quoted text.
        Node r;
        r.kind = Node::Kind::Repeat;
        r.counts = *counts;
        r.parts.push_back(std::move(items->nodes.back()));
        items->nodes.back() = std::move(r);
      }
      for (auto& node : items->nodes) parts.push_back(std::move(node));
    }
    return concat(std::move(parts));
  }

  std::optional<Items> readItems(Flags& flags) {
    const char c = p_[i_];
    if (c == '(') return readGroup(flags);
    if (c == '[') {
      const size_t from = i_;
      if (!skipClassAt(p_, i_, true)) return std::nullopt;
      return leafItems(p_.substr(from, i_ - from), flags);
    }
    if (c == '\\') return readEscape(flags);
    if (!isAscii(c)) {
      const size_t from = i_;
      i_ = characterEnd(p_, i_);
      return leafItems(p_.substr(from, i_ - from), flags);
    }
    if (c == '.') {
      ++i_;
      return leafItems(".", flags);
    }
    if (c == '^' || c == '$') {
      ++i_;
      return assertion(c == '^' ? lineStart(flags.multiline)
                                : lineEnd(flags.multiline));
    }
    if (repetitionAt(p_, i_)) return std::nullopt;
    ++i_;
    return leafItems(spelled(c), flags);
  }

  // Where the character that starts at text[i] ends: RE2 reads a pattern
  // as UTF-8, so a byte above ASCII starts a character that runs over the
  // bytes 80-BF after it (a malformed one RE2 refuses when the leaf is
  // compiled).
  static size_t characterEnd(std::string_view text, size_t i) {
    if (isAscii(text[i])) return i + 1;
    size_t j = i + 1;
    while (j < text.size() && j - i < 4 &&
           (static_cast<unsigned char>(text[j]) & 0xc0) == 0x80) {
      ++j;
    }
    return j;
  }

  // A character as a pattern of its own: letters and digits as they are
  // (so that case folding applies), anything else by its code.
  static std::string spelled(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      return std::string(1, c);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    return std::string("\\x{") + kHex[b >> 4] + kHex[b & 15] + "}";
  }

  std::optional<Items> readGroup(Flags& flags) {
    ++i_;  // '('
    Flags inner = flags;
    if (p_.substr(i_, 1) == "?") {
      size_t j = i_ + 1;
      if (p_.substr(j, 2) == "P<" || p_.substr(j, 1) == "<") {
        j = p_.find('>', j);
        if (j == std::string_view::npos) return std::nullopt;
        i_ = j + 1;
      } else {
        bool negated = false;
        for (; j < p_.size(); ++j) {
          const char f = p_[j];
          if (f == '-') {
            negated = true;
          } else if (f == 'i') {
            inner.fold = !negated;
          } else if (f == 's') {
            inner.dotNewline = !negated;
          } else if (f == 'm') {
            inner.multiline = !negated;
          } else if (f != 'U') {
            // 'U' changes only which match is found, not whether one
            // exists.
            break;
          }
        }
        if (j >= p_.size()) return std::nullopt;
        if (p_[j] == ')') {
          // Flags for the rest of the enclosing group.
          i_ = j + 1;
          flags = inner;
          Items items;
          items.flagGroup = true;
          return items;
        }
        if (p_[j] != ':') return std::nullopt;
        i_ = j + 1;
      }
    }
    auto node = alternation(inner);
    if (!node || i_ >= p_.size() || p_[i_] != ')') return std::nullopt;
    ++i_;
    Items items;
    items.nodes.push_back(std::move(*node));
    return items;
  }

  static Items assertion(uint16_t when) {
    Node n;
    n.kind = Node::Kind::Assert;
    n.when = when;
    Items items;
    items.nodes.push_back(std::move(n));
    return items;
  }

  std::optional<Items> readEscape(const Flags& flags) {
    if (i_ + 1 >= p_.size()) return std::nullopt;
    const size_t from = i_;
    const char e = p_[i_ + 1];
    i_ += 2;
    switch (e) {
      case 'Q': {
        const size_t end = p_.find("\\E", i_);
        const std::string_view text =
            p_.substr(i_, end == std::string_view::npos ? std::string_view::npos
                                                        : end - i_);
        i_ = end == std::string_view::npos ? p_.size() : end + 2;
        Items items;
        for (size_t j = 0; j < text.size();) {
          const size_t next = characterEnd(text, j);
          auto one = leafItems(isAscii(text[j])
                                   ? spelled(text[j])
                                   : std::string(text.substr(j, next - j)),
                               flags);
          if (!one) return std::nullopt;
          items.nodes.push_back(std::move(one->nodes.front()));
          j = next;
        }
        return items;
      }
      case 'E':
        // A stray "\E" matches the empty text.
        return Items{};
      case 'A':
        return assertion(lineStart(false));
      case 'z':
        return assertion(lineEnd(false));
      case 'b':
      case 'B':
        return assertion(wordBoundary(e == 'b'));
      default:
        // "\C" too: it reads any one byte, and the matcher asks its items
        // about single bytes above ASCII as well as whole characters.
        if (!skipCharacterEscape(p_, e, i_, true)) return std::nullopt;
        return leafItems(p_.substr(from, i_ - from), flags);
    }
  }

  // One position reading what RE2 makes of `text` as a one-character
  // expression under `flags`, asked byte by byte.
  std::optional<Items> leafItems(std::string_view text, const Flags& flags) {
    if (++leaves_ > PositionAutomaton::kMaxPositions) return std::nullopt;
    std::string on;
    std::string off;
    (flags.fold ? on : off).push_back('i');
    (flags.dotNewline ? on : off).push_back('s');
    std::string pattern = "(?" + on;
    if (!off.empty()) pattern += "-" + off;
    pattern += ":";
    pattern.append(text);
    pattern += ")";
    const re2::RE2 re(pattern, reOptions());
    if (!re.ok()) return std::nullopt;
    Node leaf;
    leaf.kind = Node::Kind::Leaf;
    leaf.expression = pattern;
    for (int b = 0; b < 128; ++b) {
      const char byte = static_cast<char>(b);
      if (re2::RE2::FullMatch(re2::StringPiece(&byte, 1), re)) {
        leaf.bytes[static_cast<size_t>(b >> 6)] |= uint64_t{1} << (b & 63);
      }
    }
    Items items;
    items.nodes.push_back(std::move(leaf));
    return items;
  }

  // The positions `n` takes once spelled out; more than the limit counts
  // as one over it.
  static size_t positionsOf(const Node& n) {
    constexpr size_t kOver = PositionAutomaton::kMaxPositions + 1;
    switch (n.kind) {
      case Node::Kind::Empty:
      case Node::Kind::Assert:
        return 0;
      case Node::Kind::Leaf:
        return 1;
      case Node::Kind::Concat:
      case Node::Kind::Alt: {
        size_t sum = 0;
        for (const auto& part : n.parts) {
          sum = std::min(kOver, sum + positionsOf(part));
        }
        return sum;
      }
      case Node::Kind::Repeat: {
        const size_t one = positionsOf(n.parts.front());
        const auto copies = static_cast<size_t>(n.counts.max == kUnbounded
                                                    ? std::max(n.counts.min, 1)
                                                    : n.counts.max);
        if (one == 0) return 0;
        return copies > kOver ? kOver : std::min(kOver, one * copies);
      }
    }
    return kOver;
  }

  static void link(PositionAutomaton& a, const Frag& from, const Frag& to) {
    for (size_t k = 0; k < kPairs; ++k) {
      for (size_t p = 0; p < a.positions; ++p) {
        if (PositionAutomaton::has(from.last[k], p)) {
          PositionAutomaton::unite(a.followAt[k][p], to.first[k]);
        }
      }
    }
  }

  static Frag then(PositionAutomaton& a, const Frag& f, const Frag& g) {
    link(a, f, g);
    Frag out;
    for (size_t k = 0; k < kPairs; ++k) {
      out.first[k] = f.first[k];
      if ((f.nullable >> k & 1) != 0) {
        PositionAutomaton::unite(out.first[k], g.first[k]);
      }
      out.last[k] = g.last[k];
      if ((g.nullable >> k & 1) != 0) {
        PositionAutomaton::unite(out.last[k], f.last[k]);
      }
    }
    out.nullable = f.nullable & g.nullable;
    return out;
  }

  static Frag emit(const Node& n, PositionAutomaton& a) {
    switch (n.kind) {
      case Node::Kind::Empty:
        return Frag{};
      case Node::Kind::Assert: {
        Frag f;
        f.nullable = n.when;
        return f;
      }
      case Node::Kind::Leaf: {
        Set bit{};
        PositionAutomaton::add(bit, a.positions++);
        for (auto& links : a.followAt) links.emplace_back();
        a.items.push_back(n.expression);
        for (size_t b = 0; b < 128; ++b) {
          if ((n.bytes[b >> 6] >> (b & 63) & 1) != 0) {
            PositionAutomaton::unite(a.reads[b], bit);
          }
        }
        Frag f;
        f.first.fill(bit);
        f.last.fill(bit);
        f.nullable = 0;
        return f;
      }
      case Node::Kind::Concat: {
        Frag f;
        for (const auto& part : n.parts) f = then(a, f, emit(part, a));
        return f;
      }
      case Node::Kind::Alt: {
        Frag f;
        f.nullable = 0;
        for (const auto& part : n.parts) {
          const Frag g = emit(part, a);
          for (size_t k = 0; k < kPairs; ++k) {
            PositionAutomaton::unite(f.first[k], g.first[k]);
            PositionAutomaton::unite(f.last[k], g.last[k]);
          }
          f.nullable |= g.nullable;
        }
        return f;
      }
      case Node::Kind::Repeat: {
        // x{n,m} as n copies of x and m-n optional ones; x{n,} as n-1
        // copies and one that loops (one that loops and may be left out
        // for x*): the same texts, with the fewest positions.
        const Node& x = n.parts.front();
        const Counts c = n.counts;
        Frag f;
        const int required = c.max == kUnbounded ? std::max(c.min, 1) : c.min;
        for (int k = 0; k < required; ++k) {
          Frag g = emit(x, a);
          if (k + 1 == required && c.max == kUnbounded) {
            link(a, g, g);
            if (c.min == 0) g.nullable = kAllPairs;
          }
          f = then(a, f, g);
        }
        if (c.max != kUnbounded) {
          for (int k = c.min; k < c.max; ++k) {
            Frag g = emit(x, a);
            g.nullable = kAllPairs;
            f = then(a, f, g);
          }
        }
        return f;
      }
    }
    return Frag{};
  }

  std::string_view p_;
  size_t i_ = 0;
  size_t leaves_ = 0;
};

}  // namespace

std::optional<PositionAutomaton> ReadPositionAutomaton(
    std::string_view pattern) {
  return PositionReader(pattern).read();
}

namespace {

AtomFilter::Need intern(Req req, std::vector<std::string>& atoms) {
  AtomFilter::Need need;
  need.kind = req.kind;
  if (req.kind == Kind::Atom) {
    auto it = std::find(atoms.begin(), atoms.end(), req.atom);
    if (it == atoms.end()) {
      atoms.push_back(std::move(req.atom));
      it = atoms.end() - 1;
    }
    need.atom = static_cast<size_t>(it - atoms.begin());
  }
  for (auto& part : req.parts) {
    need.parts.push_back(intern(std::move(part), atoms));
  }
  return need;
}

bool satisfied(const AtomFilter::Need& need, const std::vector<bool>& present) {
  switch (need.kind) {
    case Kind::Nothing:
      return true;
    case Kind::Atom:
      return need.atom < present.size() && present[need.atom];
    case Kind::All:
      for (const auto& part : need.parts) {
        if (!satisfied(part, present)) return false;
      }
      return true;
    case Kind::Any:
      for (const auto& part : need.parts) {
        if (satisfied(part, present)) return true;
      }
      return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const AtomFilter> AtomFilter::Build(
    const std::vector<std::string>& patterns) {
  auto f = std::make_shared<AtomFilter>();
  bool any = false;
  for (const auto& pattern : patterns) {
    Need need;
    if (auto req = LiteralReader(pattern).read()) {
      need = intern(std::move(*req), f->atoms_);
      any = any || need.kind != Need::Kind::Nothing;
    }
    f->needs_.push_back(std::move(need));
  }
  if (!any) return nullptr;
  return f;
}

bool AtomFilter::MayMatch(size_t index,
                          const std::vector<bool>& present) const {
  return satisfied(needs_.at(index), present);
}

}  // namespace bc::digest
