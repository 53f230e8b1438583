/*
 * Number texts are turned into integers and doubles, and doubles back into short texts. The signed
 * reader strips the sign and leaves the digits to the unsigned one, then applies its own bounds.
 * The double reader tries the special words first, then checks the syntax and copies the number
 * without underscores for strtod. Integers and doubles share one underscore check, which needs the
 * text with its base prefix still on. Failures come back as a status next to a value, not as
 * exceptions.
 */
#include "config/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace bc::config {
namespace {

// Setting bit 0x20 lower-cases ASCII letters but also changes other characters, such as '[' into
// '{'. The result is a lower-case letter only if `c` was a letter, so compare it with letters
// only.
char lower(char c) { return static_cast<char>(c | 0x20); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the underscores in a number text stand only between digits, or
// between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets "0x_1" through while "_1" and "1__2" fail.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  // Larger than any base in use, so the caller's `d >= base` test rejects the character.
  return 99;
}

}  // namespace

NumResult<uint64_t> ParseUint(std::string_view text, int bits) {
  if (text.empty()) return {0, NumStatus::Syntax};
  const std::string_view whole = text;
  uint64_t base = 10;
  if (text[0] == '0') {
    if (text.size() >= 3 && lower(text[1]) == 'b') {
      base = 2, text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'o') {
      base = 8, text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'x') {
      base = 16, text.remove_prefix(2);
    } else {
      // A lone "0" leaves no digits and yields 0. "0x" without digits is too short for the prefix
      // branch, so it lands here and fails on 'x', which is no octal digit.
      base = 8, text.remove_prefix(1);
    }
  }
  // Shifting a 64-bit value by 64 is undefined, so the full width takes its maximum directly.
  const uint64_t maxValue = bits >= 64 ? std::numeric_limits<uint64_t>::max()
                                       : (uint64_t{1} << bits) - 1;
  // The smallest `n` for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, and ten times that is just past the maximum of 18446744073709551615.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : text) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const auto d = static_cast<uint64_t>(digitValue(c));
    if (d >= base) return {0, NumStatus::Syntax};
    if (n >= cutoff) return {maxValue, NumStatus::Range};
    n *= base;
    const uint64_t next = n + d;
    // The first test catches the sum wrapping around 64 bits, the second a narrower type: with 8
    // bits, "256" reaches 250 + 6 = 256, above 255, and gives 255 with Range.
    if (next < n || next > maxValue) return {maxValue, NumStatus::Range};
    n = next;
  }
  if (underscores && !underscoreOK(whole)) return {0, NumStatus::Syntax};
  return {n, NumStatus::Ok};
}

NumResult<int64_t> ParseInt(std::string_view text, int bits) {
  if (text.empty()) return {0, NumStatus::Syntax};
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The magnitude is read as 64 bits so that the bound of the narrower type
  // is checked here, with the sign known.
  const auto magnitude = ParseUint(digits, 64);
  if (magnitude.status == NumStatus::Syntax) return {0, NumStatus::Syntax};
  // The magnitude of the lowest value. For 8 bits it is 128: "-128" fits, while "128" is out of
  // range and gives 127.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!negative &&
      (magnitude.status == NumStatus::Range || magnitude.value >= cutoff)) {
    return {static_cast<int64_t>(cutoff - 1), NumStatus::Range};
  }
  if (negative &&
      (magnitude.status == NumStatus::Range || magnitude.value > cutoff)) {
    // Negating cutoff - 1 and then subtracting 1 reaches the minimum without forming +2^63, which
    // int64_t cannot hold.
    return {-static_cast<int64_t>(cutoff - 1) - 1, NumStatus::Range};
  }
  if (negative) {
    // The negation is done unsigned, where wrapping is defined, so a magnitude of 2^63 also
    // converts to the lowest int64_t.
    return {static_cast<int64_t>(0 - magnitude.value), NumStatus::Ok};
  }
  return {static_cast<int64_t>(magnitude.value), NumStatus::Ok};
}

namespace {

// The length of the common prefix of `s` and the lower-case `word`, ignoring
// ASCII case in `s`.
size_t commonPrefixIgnoreCase(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && lower(s[n]) == word[n]) ++n;
  return n;
}

// "inf", "infinity" (signed) and "nan", in any case, as the whole text.
bool maybeSpecialFloat(std::string_view s, double& value) {
  double sign = 1;
  size_t consumed = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
    consumed = 1;
  }
  if (!s.empty() && lower(s[0]) == 'i') {
    size_t n = commonPrefixIgnoreCase(s, "infinity");
    if (n > 3 && n < 8) n = 3;
    // The word has to fill the whole text: "infin" fails here and is later refused as a number
    // without digits.
    if ((n == 3 || n == 8) && n == s.size()) {
      value = sign * std::numeric_limits<double>::infinity();
      return true;
    }
    return false;
  }
  // A signed "nan" is not accepted, unlike a signed "inf".
  if (consumed == 0 && s.size() == 3 && commonPrefixIgnoreCase(s, "nan") == 3) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Checks the syntax of a finite number and returns it without underscores,
// ready for strtod; empty when the syntax is wrong.
std::string cleanFloatText(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
  bool hex = false;
  if (i + 2 <= s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    out += "0x";
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
      out.push_back(c);
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
      out.push_back(c);
    } else {
      break;
    }
  }
  if (!sawDigits) return {};
  // In hexadecimal 'e' is a digit and was already taken by the loop above, so the exponent needs
  // another letter.
  const char expChar = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    out.push_back(expChar);
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
    // The exponent must start with a digit, which refuses "1e", "1e+" and "1e_5".
    if (i >= s.size() || !isDigit(s[i])) return {};
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        out.push_back(s[i]);
      }
    }
  } else if (hex) {
    return {};  // a hexadecimal mantissa needs its 'p' exponent
  }
  if (i != s.size()) return {};
  if (underscores && !underscoreOK(s)) return {};
  return out;
}

}  // namespace

NumResult<double> ParseFloat(std::string_view text) {
  double special = 0;
  if (maybeSpecialFloat(text, special)) return {special, NumStatus::Ok};
  const std::string clean = cleanFloatText(text);
  if (clean.empty()) return {0, NumStatus::Syntax};
  // strtod rounds correctly and reads both notations; the syntax was checked
  // above, and the process never changes the "C" locale.
  errno = 0;
  const double value = std::strtod(clean.c_str(), nullptr);
  // Only overflow counts as a range failure. A number too small for a double stays Ok with the
  // zero or subnormal that strtod returned.
  if (std::isinf(value)) return {value, NumStatus::Range};
  return {value, NumStatus::Ok};
}

std::string ShortNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // to_chars gives the shortest round-trip digits; only the layout is ours.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  const size_t ePos = sci.find('e');
  std::string_view mantissa = sci.substr(0, ePos);
  int exponent = 0;
  // from_chars accepts a '-' but not a '+', so a plus sign is stepped over.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'),
                  sci.data() + sci.size(), exponent);
  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // Zero has exponent 0 and stays plain, 999999 has exponent 5 and stays plain, and 1234567 has
  // exponent 6 and becomes "1.234567e+06".
  if (exponent < -4 || exponent >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
  }
  // With digits "15", exponent 3 puts the point at 4 and pads to "1500"; exponent -4 puts it at -3
  // and gives "0.00015". Digits "125" with the point at 2 give "12.5".
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace bc::config
