// Internals of the SQL digest engine shared by its source files and tests.
// Nothing here is part of the engine's interface.
//
// Scanners take a view that starts at the caller's current position and
// return a byte count (or a position inside the view, -1 for none). Only
// skipWordPlus, digestValue, skipDashStarComment, copyObjectName and
// normalizeTriggerText write, and only inside the span they are given.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/regexp.h"

namespace bc::digest::detail {

// The process-wide settings behind the setters of digest.h.
struct EngineSettings {
  std::vector<std::string> collapsibleIdPrefixes;
  std::vector<std::string> stopwords;
  std::vector<std::string> digestFlagTriggers;  // normalised, none empty
  SqlDigestFlags triggerFlags;
  std::shared_ptr<const Regexp> insertColumnsRegexp;
  std::shared_ptr<const Regexp> selectColumnsRegexp;
  std::shared_ptr<const Regexp> updateColumnsRegexp;
  std::shared_ptr<const Regexp> tablesRegexp;
  std::shared_ptr<const Regexp> whereClauseRegexp;
  std::shared_ptr<const Regexp> preserveLiteralRegexp;
  bool preserveAllLiterals = false;
};

const EngineSettings& engineSettings();

}  // namespace bc::digest::detail
