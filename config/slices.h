// StringSlice: a list of texts given as one comma-separated text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "config/flagset.h"

namespace bc::config {

class StringSlice final : public Value {
 public:
  StringSlice() = default;
  StringSlice(std::initializer_list<std::string> values) : values_(values) {}

  // Splits at every ',' and drops empty pieces; nothing is trimmed, so "a, b"
  // gives "a" and " b". The list is replaced even when the result is empty,
  // which then fails with "empty list".
  Error Set(std::string_view text) override;
  // The elements joined with ",".
  std::string String() const override;

  const std::vector<std::string>& values() const { return values_; }

  std::function<void()> Snapshot() override {
    return [this, v = values_] { values_ = v; };
  }

 private:
  std::vector<std::string> values_;
};

}  // namespace bc::config
