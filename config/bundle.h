// bundle: an option whose value names a group of option settings. Selecting
// a bundle in a source applies its settings just below that source (see
// Config::Parse).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/flagset.h"

namespace bc::config {

// Bundle value -> settings, each "name=value" or a bare option name.
using BundleMap = std::map<std::string, std::vector<std::string>, std::less<>>;
// Option name -> value text.
using Settings = std::map<std::string, std::string, std::less<>>;

class bundle final : public Value {
 public:
  bundle(BundleMap options, std::string selected)
      : options_(std::move(options)), selected_(std::move(selected)) {}

  // A bundle value becomes the selection; anything else fails with
  // "invalid bundle value <text>" and keeps the selection.
  Error Set(std::string_view text) override;
  std::string String() const override { return selected_; }

  // The settings of the selected bundle: each split at its first '=', a
  // setting without '=' meaning "<name>=true", later settings replacing
  // earlier ones. None when nothing is selected or the bundle is empty.
  std::optional<Settings> get() const;
  bool isSet() const { return !selected_.empty(); }

  std::function<void()> Snapshot() override {
    return [this, v = selected_] { selected_ = v; };
  }

 private:
  BundleMap options_;
  std::string selected_;
};

}  // namespace bc::config
