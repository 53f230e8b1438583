// Internal faults of the digest engines.
//
// An engine signals a broken invariant (such as a checked index past the end
// of a buffer) by throwing bc::Fault. The record loop catches it for that one
// record and reports "panic detected: <what>"; nothing else catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bc {

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn, gnu::cold, gnu::noinline]] inline void throwIndexFault(
    int64_t index, int64_t length) {
  throw Fault("index out of range [" + std::to_string(index) +
              "] with length " + std::to_string(length));
}

}  // namespace bc
