// Number texts of the configuration library: the integer and floating-point
// readers behind option values, and the short number text that options and
// configuration files show numbers in.
//
// The readers accept what users of the tool have always been able to write:
// an optional sign, base prefixes 0x, 0o, 0b or a leading 0 (octal), and a
// single '_' between digits. They report a syntax failure apart from a range
// failure, because the two leave different values behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bc::config {

enum class NumStatus {
  Ok,
  Syntax,  // not a number; the value is 0
  Range,   // a number beyond the type; the value is the nearest bound
};

template <typename T>
struct NumResult {
  T value{};
  NumStatus status = NumStatus::Ok;
};

// An unsigned integer of `bits` bits (1 to 64) with the base prefixes above;
// no sign is accepted.
NumResult<uint64_t> ParseUint(std::string_view text, int bits = 64);

// A signed integer of `bits` bits (1 to 64), with an optional sign.
NumResult<int64_t> ParseInt(std::string_view text, int bits = 64);

// A double: decimal or exponent notation, a hexadecimal mantissa with a 'p'
// exponent, or inf, infinity, nan in any case. Beyond the range of a double
// the value is infinite with the sign; below it, zero or subnormal.
NumResult<double> ParseFloat(std::string_view text);

// The fewest decimal digits that read back to the same double; plain when
// the decimal exponent e is in [-4, 6), else in exponent form with a sign and
// at least two exponent digits (1e+06, 1.234567e+06, 1e-05). Infinities are
// "+Inf" and "-Inf", not-a-number is "NaN".
std::string ShortNumberText(double value);

}  // namespace bc::config
