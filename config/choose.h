// StringChoose: a text option restricted to a fixed set of words, each
// mapped to a signed integer (for example a switch bit). Words compare byte
// for byte: case counts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/flagset.h"

namespace bc::config {

using ChooseMap = std::map<std::string, int64_t, std::less<>>;

class StringChoose final : public Value {
 public:
  StringChoose(std::shared_ptr<const ChooseMap> options, std::string choice)
      : options_(std::move(options)), choice_(std::move(choice)) {}

  // A word of the map becomes the choice; any other word fails with "value
  // not allowed" and leaves the choice as it was.
  Error Set(std::string_view word) override;
  std::string String() const override { return choice_; }
  // The number mapped to the choice; 0 when the choice is not a word of the
  // map.
  int64_t Int() const;
  // Whether the choice is `word`.
  bool Is(std::string_view word) const { return choice_ == word; }

  const ChooseMap& options() const { return *options_; }

  std::function<void()> Snapshot() override {
    return [this, v = choice_] { choice_ = v; };
  }

 private:
  std::shared_ptr<const ChooseMap> options_;
  std::string choice_;
};

// A choice among `defaultWord` and `others`, every word mapped to 0, set to
// `defaultWord`.
StringChoose NewStringChoose(std::string_view defaultWord,
                             std::initializer_list<std::string_view> others);

// A new choice sharing `options`, set to `defaultWord`. A default that is not
// a word of the map stops the process with "Invalid StringChoose map default
// option [<default>]".
std::unique_ptr<StringChoose> NewStringChooseMap(
    std::shared_ptr<const ChooseMap> options, std::string_view defaultWord);
std::unique_ptr<StringChoose> NewStringChooseMap(ChooseMap options,
                                                 std::string_view defaultWord);

}  // namespace bc::config
