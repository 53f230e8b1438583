// Error values shared by every library of bc-query-id.
//
// A function that can fail returns bc::Error, or bc::Result<T> when it also
// has a value. Both are plain values, cheap to move, and must not be ignored.
// Messages are short, lower case and without a final period; they pass up
// unchanged, and only code that owns some context (the record loop, the option
// parser) adds to them.
#pragma once

#include <string>
#include <utility>

namespace bc {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  explicit Error(std::string message)
      : message_(std::move(message)), failed_(true) {}

  explicit operator bool() const { return failed_; }
  // The message; empty when there is no error.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool failed_ = false;
};

// A value and an error, read with a structured binding:
//   auto [size, err] = parseByte(text);
//   if (err) return err;
// When err is set, value holds whatever the function documents (usually the
// default value of T).
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace bc
