#include "config/json_reader.h"

#include <nlohmann/json.hpp>

#include "config/numbers.h"

namespace bc::config {
namespace {

using Json = nlohmann::json;

// Nesting deeper than this is refused: the conversion recurses, and no
// option value needs more than a level or two.
constexpr int kMaxDepth = 256;

std::string valueText(const Json& value, int depth, bool& tooDeep) {
  if (depth > kMaxDepth) {
    tooDeep = true;
    return {};
  }
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every number counts as a double, so large integers lose precision,
      // as in every configuration file the tool has read.
      return ShortNumberText(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += valueText(value[i], depth + 1, tooDeep);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      // nlohmann keeps members in a std::map: sorted by name in byte order.
      std::string out = "map[";
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(name).append(":").append(
            valueText(member, depth + 1, tooDeep));
      }
      return out + "]";
    }
    case Json::value_t::null:
    default:
      return "<nil>";
  }
}

const char* kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The reader's message in plain words: "[json.exception.parse_error.101]
// parse error at line 1, column 1: syntax error while parsing value -
// unexpected end of input; ..." becomes "invalid JSON at line 1, column 1:
// unexpected end of input; ...".
std::string plainMessage(std::string text) {
  if (text.starts_with("[json.exception.")) {
    if (const size_t end = text.find("] "); end != std::string::npos) {
      text.erase(0, end + 2);
    }
  }
  if (text.starts_with("parse error")) text.replace(0, 11, "invalid JSON");
  if (const size_t at = text.find("syntax error while parsing ");
      at != std::string::npos) {
    if (const size_t dash = text.find(" - ", at); dash != std::string::npos) {
      text.erase(at, dash + 3 - at);
    }
  }
  return text;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> ReadJsonObjectTexts(
    std::string_view bytes) {
  // The reader takes a NUL byte for the end of the input and would accept
  // whatever follows it.
  if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    return {{},
            Error("invalid JSON: a NUL byte at offset " + std::to_string(nul))};
  }
  Json document;
  try {
    document = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    return {{}, Error(plainMessage(e.what()))};
  }
  if (!document.is_object()) {
    return {{},
            Error(std::string("invalid configuration: a JSON ") +
                  kindName(document) + ", not an object of options")};
  }
  std::vector<std::pair<std::string, std::string>> members;
  bool tooDeep = false;
  for (const auto& [name, value] : document.items()) {
    members.emplace_back(name, valueText(value, 1, tooDeep));
  }
  if (tooDeep) {
    return {{},
            Error("invalid configuration: values nested more than " +
                  std::to_string(kMaxDepth) + " deep")};
  }
  return {std::move(members), Error()};
}

}  // namespace bc::config
