// Byte: an option holding one byte, written as the character itself or as
// an integer in any base ("\t", 9, 0x09 and 0b1001 are all TAB). A single
// digit is a number, so "5" is the byte 5, not the character '5'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/flagset.h"

namespace bc::config {

class Byte final : public Value {
 public:
  constexpr Byte() = default;
  constexpr Byte(uint8_t value) : value_(value) {}       // NOLINT: implicit
  constexpr operator uint8_t() const { return value_; }  // NOLINT: implicit

  // One byte that is not an ASCII digit is the value itself; anything else
  // is read as an unsigned integer with base prefixes and must fit in 8
  // bits. On failure the error says whether the syntax was invalid or the
  // value out of range, and which forms a byte takes; the value stays as it
  // was.
  Error Set(std::string_view text) override;
  // The byte as the character of that code point, in UTF-8: 0x00-0x7F give
  // one byte, 0x80-0xFF two.
  std::string String() const override;

  std::function<void()> Snapshot() override {
    return [this, v = value_] { value_ = v; };
  }

 private:
  uint8_t value_ = 0;
};

}  // namespace bc::config
