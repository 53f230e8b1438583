/*
 * Converts between duration text such as "1h30m" and a signed 64-bit count of nanoseconds. The
 * parser takes one sign at the front, then adds up number-and-unit pairs as an unsigned magnitude
 * and applies the sign at the end. The formatter works from the smallest part to the largest,
 * putting each piece in front of the text built so far.
 */
#include "config/duration.h"

#include <array>
#include <cstdint>

namespace bc::config {
namespace {

// The magnitude of the most negative count, one more than the largest positive count. Scanning
// allows it, and ParseDuration turns it down at the end unless the sign was minus.
constexpr uint64_t kLimit = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};

constexpr std::array<Unit, 8> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; fails when the number passes 2^63.
bool scanLeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before the multiplication so that x * 10 plus a digit cannot wrap around 64 bits.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits of a fraction; digits past the precision of 63
// bits are skipped, not an error.
void scanLeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Keeps stepping over digits that no longer fit, so that the caller finds the unit next. scale
    // grows only with digits kept: "25" gives x = 25 and scale = 100.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

Result<Duration> invalid(std::string_view text) {
  return {Duration(0), Error("invalid duration \"" + std::string(text) + "\"")};
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign; "00" is refused.
  if (s == "0") return {Duration(0), Error()};
  if (s.empty()) return invalid(text);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid(text);
    const size_t before = s.size();
    uint64_t whole = 0;
    if (!scanLeadingInt(s, whole)) return invalid(text);
    const bool pre = before != s.size();
    uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      scanLeadingFraction(s, fraction, scale);
      post = at != s.size();
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid(text);
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return invalid(text);
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) return invalid(text);
    // Dividing first avoids an overflowing product: 2562047h passes, 2562048h fails.
    if (whole > kLimit / unit->nanoseconds) return invalid(text);
    whole *= unit->nanoseconds;
    // For "1.5h", fraction 5 and scale 10 add 5 * 360'000'000'000 to the whole hour. The cast
    // drops anything below a nanosecond, so "0.5ns" is 0.
    if (fraction > 0) {
      // A double keeps a fraction of an hour exact to the nanosecond.
      whole += static_cast<uint64_t>(
          static_cast<double>(fraction) *
          (static_cast<double>(unit->nanoseconds) / scale));
      if (whole > kLimit) return invalid(text);
    }
    total += whole;
    if (total > kLimit) return invalid(text);
  }
  // Negated while unsigned, since 2^63 has no positive signed form.
  if (negative) return {Duration(static_cast<int64_t>(0 - total)), Error()};
  if (total > kLimit - 1) return invalid(text);
  return {Duration(static_cast<int64_t>(total)), Error()};
}

namespace {

// Writes the fraction of v / 10^precision without trailing zeros (and
// without the point when it is zero) in front of `out`; returns the integer
// part.
uint64_t prependFraction(std::string& out, uint64_t v, int precision) {
  // Turns true at the first non-zero digit from the right: v = 1500 with precision 3 prepends ".5"
  // and returns 1.
  bool print = false;
  std::string digits;
  for (int i = 0; i < precision; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& out, uint64_t v) {
  out.insert(0, std::to_string(v));
}

}  // namespace

std::string FormatDuration(Duration value) {
  const int64_t count = value.count();
  const bool negative = count < 0;
  uint64_t u = static_cast<uint64_t>(count);
  if (negative) u = 0 - u;
  std::string out;
  if (u < 1'000'000'000) {
    int precision;
    if (u == 0) return "0s";
    if (u < 1'000) {
      precision = 0;
      out = "ns";
    } else if (u < 1'000'000) {
      precision = 3;
      out = "\xC2\xB5s";
    } else {
      precision = 6;
      out = "ms";
    }
    u = prependFraction(out, u, precision);
    prependInt(out, u);
  } else {
    out = "s";
    // From here u counts seconds, then minutes, then hours. 5400 seconds becomes "0s", "30m0s",
    // then "1h30m0s"; hours are not split into days.
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace bc::config
