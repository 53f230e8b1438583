#include "core/digest/options.h"

namespace bc::digest {
namespace {

// The number of UTF-8 characters of `text`, a byte that starts no valid
// character counting as one. The padding width counts characters, so a
// two-byte character is padded like a single ASCII byte.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
    }
    bool valid = i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    i += valid ? length : 1;
  }
  return count;
}

}  // namespace

Error delimitersFlag::Set(std::string_view value) {
  if (value.size() > 2) return Error("too many delimiters provided");
  text_.assign(value);
  for (size_t n = characterCount(value); n < 2; ++n) text_.push_back(' ');
  return Error();
}

}  // namespace bc::digest
