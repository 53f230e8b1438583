/*
 * Parses bool, double and duration text and turns number statuses into the two error texts; both
 * Set methods store the parsed value before they look at the outcome, so a failed parse still
 * overwrites the caller's variable.
 */
#include "config/values.h"

namespace bc::config {

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" ||
      text == "true" || text == "True") {
    return {true, Error()};
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" ||
      text == "false" || text == "False") {
    return {false, Error()};
  }
  return {false, Error(std::string(kParseError))};
}

Error NumStatusError(NumStatus status) {
  switch (status) {
    case NumStatus::Ok:
      return Error();
    case NumStatus::Syntax:
      return Error(std::string(kParseError));
    case NumStatus::Range:
      return Error(std::string(kRangeError));
  }
  return Error();
}

Error DoubleValue::Set(std::string_view text) {
  const auto parsed = ParseFloat(text);
  *target_ = parsed.value;
  return NumStatusError(parsed.status);
}

Error DurationValue::Set(std::string_view text) {
  auto [value, err] = ParseDuration(text);
  *target_ = value;
  // ParseDuration's own message is dropped in favour of the common text.
  if (err) return Error(std::string(kParseError));
  return Error();
}

}  // namespace bc::config
