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
    return Error(NumErrorText("ParseUint", text, parsed.status));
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
