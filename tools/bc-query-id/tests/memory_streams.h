// In-memory streams for running the record loop inside a test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/bc-query-id/record_io.h"

namespace bc::tool::testing {

// Hands out its text in reads as large as the caller asks for, or at most
// `chunk` bytes each, then ends.
class StringSource final : public InputSource {
 public:
  explicit StringSource(std::string data, size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(char* buffer, size_t capacity) override {
    const size_t n = std::min({capacity, chunk_, data_.size() - pos_});
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return {n, Error()};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class StringSink final : public OutputSink {
 public:
  Error Write(std::string_view bytes) override {
    text.append(bytes);
    return Error();
  }
  std::string text;
};

}  // namespace bc::tool::testing
