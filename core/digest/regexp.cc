#include "core/digest/regexp.h"

#include <re2/re2.h>

namespace bc::digest {

Regexp::Regexp(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Regexp::~Regexp() = default;

Result<std::shared_ptr<const Regexp>> Regexp::Compile(
    std::string_view pattern) {
  re2::RE2::Options options;
  // RE2 would print its own errors to stderr; the engine returns them
  // instead, and the tool decides what to show.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(
      re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return {nullptr, Error(re->error())};
  return {std::shared_ptr<const Regexp>(new Regexp(std::move(re))), Error()};
}

bool Regexp::Matches(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                                *re_);
}

Regexp::Match Regexp::FindLeftmost(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  if (!re_->Match(input, 0, input.size(), re2::RE2::UNANCHORED, &found, 1)) {
    return {};
  }
  return {static_cast<int64_t>(found.data() - input.data()),
          static_cast<int64_t>(found.size())};
}

int64_t Regexp::MatchAtStart(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  if (!re_->Match(input, 0, input.size(), re2::RE2::ANCHOR_START, &found, 1)) {
    return -1;
  }
  return static_cast<int64_t>(found.size());
}

}  // namespace bc::digest
