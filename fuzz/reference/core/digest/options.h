// Value types through which a program can let its users set engine inputs
// as command-line options.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace bc::digest {

// The two tag delimiters as one option value: the separator between a tag's
// name and its value, then the byte that ends the value. Digest uses a
// delimiter text only when it is exactly two bytes.
class delimitersFlag {
 public:
  std::string String() const { return text_; }
  // Refuses a value longer than two bytes with "too many delimiters
  // provided"; otherwise stores it padded with spaces to two characters.
  Error Set(std::string_view value);

 private:
  std::string text_ = "= ";
};

}  // namespace bc::digest
