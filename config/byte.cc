#include "config/byte.h"

#include "config/numbers.h"

namespace bc::config {

Error Byte::Set(std::string_view text) {
  if (text.size() == 1 && !(text[0] >= '0' && text[0] <= '9')) {
    value_ = static_cast<uint8_t>(text[0]);
    return Error();
  }
  const auto parsed = ParseUint(text, 8);
  if (parsed.status != NumStatus::Ok) {
    // Every caller already quotes the text; what helps the user is what a
    // byte may be written as.
    constexpr std::string_view kForms =
        " (a byte: one character, or a number from 0 to 255 in base 2, 8, 10 "
        "or 16)";
    return Error(std::string(parsed.status == NumStatus::Range
                                 ? "value out of range"
                                 : "invalid syntax") +
                 std::string(kForms));
  }
  value_ = static_cast<uint8_t>(parsed.value);
  return Error();
}

std::string Byte::String() const {
  if (value_ < 0x80) return std::string(1, static_cast<char>(value_));
  return {static_cast<char>(0xC0 | (value_ >> 6)),
          static_cast<char>(0x80 | (value_ & 0x3F))};
}

}  // namespace bc::config
