/*
 * Converts between one comma-separated text and a list of strings.
 */
#include "config/slices.h"

namespace bc::config {

Error StringSlice::Set(std::string_view text) {
  values_.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // At the last piece comma is npos, and the huge count makes substr stop at the end. For "a,,b"
    // start moves through 0, 2 and 3.
    const auto piece = text.substr(start, comma - start);
    if (!piece.empty()) values_.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (values_.empty()) return Error("empty list");
  return Error();
}

std::string StringSlice::String() const {
  std::string out;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += values_[i];
  }
  return out;
}

}  // namespace bc::config
