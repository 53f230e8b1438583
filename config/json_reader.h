// Our wrapper of the JSON reader (nlohmann-json) for configuration files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace bc::config {

// Reads `bytes` as one JSON object and gives each member's name with the
// text its value stands for as an option value:
//   string        the string, unescaped
//   number        the short number text of its double (1000000 -> 1e+06)
//   true, false   "true", "false"
//   null          "<nil>"
//   array         "[" elements' texts joined by " " "]"
//   object        "map[" name ":" text, sorted by name, joined by " " "]"
// Members come sorted by name; of a repeated name the last one counts.
// Errors: "invalid JSON at line L, column C: <what>" for text that is not
// JSON (an empty text included), "invalid JSON: a NUL byte at offset N",
// "invalid configuration: a JSON <kind>, not an object of options" for a
// top level that is not an object, or "invalid configuration: values nested
// more than 256 deep".
Result<std::vector<std::pair<std::string, std::string>>> ReadJsonObjectTexts(
    std::string_view bytes);

}  // namespace bc::config
