// The environment as the Parameter Store client reads it: through a function
// that tests replace, so no test depends on the developer's shell or reads
// the developer's ~/.aws.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bc::paramstore {

// The value of one variable; nullopt when it is not set. An empty value is a
// value, though every reader here treats it like an unset variable, as AWS
// tools do.
using Environment =
    std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment at each call.
Environment ProcessEnvironment();

// Reads a fixed copy of the given entries.
Environment MapEnvironment(
    std::map<std::string, std::string, std::less<>> entries);

// The variable's value, or the empty text when it is unset.
std::string GetEnv(const Environment& env, std::string_view name);

// Whether the variable is "true" in any case, the way AWS tools read their
// switches.
bool EnvIsTrue(const Environment& env, std::string_view name);

}  // namespace bc::paramstore
