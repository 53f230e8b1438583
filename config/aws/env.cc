/*
 * Two sources of variables share one function type, one asking getenv at each call and one looking
 * in a map it owns, and the two readers work with either. GetEnv folds unset into empty, and
 * EnvIsTrue builds on that, so an unset switch reads as false.
 */
#include "config/aws/env.h"

#include <cctype>
#include <cstdlib>

namespace bc::paramstore {

Environment ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Environment MapEnvironment(
    std::map<std::string, std::string, std::less<>> entries) {
  return [entries = std::move(entries)](
             std::string_view name) -> std::optional<std::string> {
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  };
}

std::string GetEnv(const Environment& env, std::string_view name) {
  return env(name).value_or(std::string());
}

bool EnvIsTrue(const Environment& env, std::string_view name) {
  std::string value = GetEnv(env, name);
  for (char& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "true";
}

}  // namespace bc::paramstore
