// The system's text for an errno value, in the lower case of every other
// message of the tool ("no such file or directory").
#pragma once

#include <cstring>
#include <string>

namespace bc {

inline std::string errnoText(int code) {
  std::string text = std::strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

}  // namespace bc
