// The switch that asks for the source report (Config::SourceReport): which
// source set every option, and which entries were not applied and why.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/flagset.h"

namespace bc::config {

// Off, plain text or JSON. A boolean switch on the command line: "-x" alone
// asks for text, "-x=json" for JSON; it also takes the words of a bool, and
// "text".
class ReportFormat final : public Value {
 public:
  enum Kind { Off, Text, Json };

  Error Set(std::string_view text) override;
  // "false", "text" or "json".
  std::string String() const override;
  bool IsBoolFlag() const override { return true; }
  std::function<void()> Snapshot() override {
    return [this, v = kind_] { kind_ = v; };
  }

  Kind kind() const { return kind_; }

 private:
  Kind kind_ = Off;
};

}  // namespace bc::config
