// Value objects of the flag set's own kinds: bool, signed and unsigned
// 64-bit integers, double, duration and text. Each refers to the caller's
// variable and never owns it.
//
// A failed parse leaves a definite value, as users of the tool have always
// seen it: false for a bool, 0 for a malformed number, the nearest bound for
// a number out of range, infinity with the sign for a double out of range, 0
// for a duration. Errors are "parse error" and "value out of range".
#pragma once

#include <string>
#include <string_view>

#include "config/duration.h"
#include "config/flagset.h"
#include "config/numbers.h"

namespace bc::config {

inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kRangeError = "value out of range";

// "1", "t", "T", "TRUE", "true", "True" and their false forms.
Result<bool> ParseBool(std::string_view text);

Error NumStatusError(NumStatus status);

// T is bool or an enumeration whose underlying type is bool.
template <typename T>
class BoolValue final : public Value {
 public:
  explicit BoolValue(T* target) : target_(target) {}
  Error Set(std::string_view text) override {
    auto [value, err] = ParseBool(text);
    *target_ = static_cast<T>(value);
    return err;
  }
  std::string String() const override {
    return static_cast<bool>(*target_) ? "true" : "false";
  }
  bool IsBoolFlag() const override { return true; }
  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  T* target_;
};

// T is a signed 64-bit integer or an enumeration over one.
template <typename T>
class IntValue final : public Value {
 public:
  explicit IntValue(T* target) : target_(target) {}
  Error Set(std::string_view text) override {
    const auto parsed = ParseInt(text, 64);
    *target_ = static_cast<T>(parsed.value);
    return NumStatusError(parsed.status);
  }
  std::string String() const override {
    return std::to_string(static_cast<int64_t>(*target_));
  }
  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  T* target_;
};

// T is an unsigned 64-bit integer or an enumeration over one.
template <typename T>
class UintValue final : public Value {
 public:
  explicit UintValue(T* target) : target_(target) {}
  Error Set(std::string_view text) override {
    const auto parsed = ParseUint(text, 64);
    *target_ = static_cast<T>(parsed.value);
    return NumStatusError(parsed.status);
  }
  std::string String() const override {
    return std::to_string(static_cast<uint64_t>(*target_));
  }
  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  T* target_;
};

class DoubleValue final : public Value {
 public:
  explicit DoubleValue(double* target) : target_(target) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return ShortNumberText(*target_); }

  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  double* target_;
};

class DurationValue final : public Value {
 public:
  explicit DurationValue(Duration* target) : target_(target) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return FormatDuration(*target_); }

  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  Duration* target_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  Error Set(std::string_view text) override {
    target_->assign(text);
    return Error();
  }
  std::string String() const override { return *target_; }

  std::function<void()> Snapshot() override {
    return [t = target_, v = *target_] { *t = v; };
  }

 private:
  std::string* target_;
};

}  // namespace bc::config
