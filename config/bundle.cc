/*
 * Admits as a selection only a key of the bundle map, then expands that key into option settings
 * for the parser.
 */
#include "config/bundle.h"

namespace bc::config {

Error bundle::Set(std::string_view text) {
  if (options_.find(text) == options_.end()) {
    return Error("invalid bundle value " + std::string(text));
  }
  selected_ = std::string(text);
  return Error();
}

std::optional<Settings> bundle::get() const {
  if (selected_.empty()) return std::nullopt;
  const auto it = options_.find(selected_);
  // The constructor stores its selection unchecked, so the key may be absent here.
  if (it == options_.end() || it->second.empty()) return std::nullopt;
  Settings settings;
  for (const auto& setting : it->second) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos) {
      settings[setting] = "true";
    } else {
      // "a=b=c" gives option a the text "b=c", and "a=" gives it an empty text.
      settings[setting.substr(0, eq)] = setting.substr(eq + 1);
    }
  }
  return settings;
}

}  // namespace bc::config
