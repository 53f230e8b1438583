// Durations as option values: the text users write ("300ms", "1h30m",
// "-1.5h") and the text listings show ("1h30m0s", "1.5s", "250ms").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace bc::config {

using Duration = std::chrono::nanoseconds;

// An optional sign, then one or more decimal numbers (fractions allowed),
// each followed by a unit: "ns", "us", "µs" (or Greek mu), "ms", "s", "m",
// "h"; "0" alone is zero. Fails on anything else and on a value beyond the
// range of a signed 64-bit count of nanoseconds.
Result<Duration> ParseDuration(std::string_view text);

// Hours, minutes and seconds with a decimal fraction of seconds ("1h30m0s",
// "1.5s"); below one second in "ms", "µs" or "ns"; zero is "0s".
std::string FormatDuration(Duration value);

}  // namespace bc::config
