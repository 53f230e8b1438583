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

// The literal runs that every match of `p` contains, lower-cased; nullopt
// when the pattern is not one of the simple ones.
std::optional<std::vector<std::string>> requiredLiterals(std::string_view p) {
  std::vector<std::string> runs;
  std::string run;
  const auto endRun = [&] {
    if (!run.empty()) runs.push_back(run);
    run.clear();
  };
  size_t i = 0;
  // Leading flags such as (?i) or (?s) change no literal that a folded
  // search would miss.
  while (p.substr(i, 2) == "(?") {
    size_t j = i + 2;
    while (j < p.size() &&
           std::string_view("imsU").find(p[j]) != std::string_view::npos) {
      ++j;
    }
    if (j == i + 2 || j >= p.size() || p[j] != ')') return std::nullopt;
    i = j + 1;
  }
  if (i < p.size() && p[i] == '^') ++i;
  while (i < p.size()) {
    const char c = p[i];
    const auto byte = static_cast<unsigned char>(c);
    bool literal = false;
    char value = c;
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      value = p[i + 1];
      const auto escaped = static_cast<unsigned char>(value);
      // Escaped punctuation is the byte itself; other escapes are classes.
      if (escaped >= 0x80 || std::isalnum(escaped) != 0) return std::nullopt;
      literal = true;
      i += 2;
    } else if (c == '.') {
      endRun();
      ++i;
    } else if (c == '$' && i + 1 == p.size()) {
      ++i;
    } else if (byte >= 0x80 || std::string_view("()[]{}|^$*+?").find(c) !=
                                   std::string_view::npos) {
      return std::nullopt;
    } else {
      literal = true;
      ++i;
    }
    // A repetition of what was just read.
    char repeat = '\0';
    if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?')) {
      repeat = p[i++];
      if (i < p.size() && p[i] == '?') ++i;  // lazy
      if (i < p.size() &&
          std::string_view("*+?{").find(p[i]) != std::string_view::npos) {
        return std::nullopt;
      }
    } else if (i < p.size() && p[i] == '{') {
      return std::nullopt;
    }
    if (!literal) continue;
    const auto lower =
        static_cast<char>(std::tolower(static_cast<unsigned char>(value)));
    if (repeat == '*' || repeat == '?') {
      endRun();  // optional: it breaks the run
    } else if (repeat == '+') {
      run.push_back(lower);
      endRun();  // once at least, but what follows need not touch it
    } else {
      run.push_back(lower);
    }
  }
  endRun();
  return runs;
}

}  // namespace

std::shared_ptr<const AtomFilter> AtomFilter::Build(
    const std::vector<std::string>& patterns) {
  auto f = std::make_shared<AtomFilter>();
  bool any = false;
  for (const auto& pattern : patterns) {
    std::vector<size_t> required;
    if (auto literals = requiredLiterals(pattern)) {
      for (auto& literal : *literals) {
        auto it = std::find(f->atoms_.begin(), f->atoms_.end(), literal);
        if (it == f->atoms_.end()) {
          f->atoms_.push_back(std::move(literal));
          it = f->atoms_.end() - 1;
        }
        required.push_back(static_cast<size_t>(it - f->atoms_.begin()));
        any = true;
      }
    }
    f->required_.push_back(std::move(required));
  }
  if (!any) return nullptr;
  return f;
}

bool AtomFilter::MayMatch(size_t index,
                          const std::vector<bool>& present) const {
  for (const size_t atom : required_.at(index)) {
    if (atom >= present.size() || !present[atom]) return false;
  }
  return true;
}

}  // namespace bc::digest
