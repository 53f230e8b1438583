// A name/value pair found in a block comment of a query. Both texts are
// non-empty in every tag an engine produces.
#pragma once

#include <string>
#include <vector>

namespace bc {

struct Tag {
  std::string Name;
  std::string Value;

  friend bool operator==(const Tag&, const Tag&) = default;
};

using TagList = std::vector<Tag>;

}  // namespace bc
