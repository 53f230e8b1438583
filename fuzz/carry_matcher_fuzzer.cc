// The carried matcher against RE2 on a pattern and a text the fuzzer
// chooses: the input is the pattern, a NUL, then the text. Where the
// matcher reads the pattern and the text is ASCII, its answer must be
// RE2's, and reading the text in two pieces, the second as a transfer,
// must answer the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/digest/carry_matcher.h"
#include "core/digest/regexp.h"

namespace {

void check(bool ok, std::string_view what, std::string_view pattern,
           std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "carry_matcher: %.*s\npattern: %.*s\ntext: %.*s\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(pattern.size()), pattern.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  // Long patterns only spend the run on compiling: the reader refuses
  // anything over 64 positions anyway.
  if (nul == std::string_view::npos || nul > 128) return 0;
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view text = input.substr(nul + 1);
  auto [re, err] = bc::digest::Regexp::Compile(pattern);
  if (err) return 0;
  const auto matcher = bc::digest::CarryMatcher::Build(pattern);
  if (matcher == nullptr) return 0;
  const auto ours = matcher->Matches(text);
  if (!ours) return 0;
  const bool theirs = re->Matches(text);
  check(*ours == theirs, theirs ? "missed a match" : "found no match of RE2's",
        pattern, text);

  // A match found before a byte outside ASCII is an answer; a transfer
  // over such a byte is none.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return 0;
  }
  // Cut where the text's first byte says.
  const size_t cut =
      text.empty() ? 0 : static_cast<uint8_t>(text[0]) % (text.size() + 1);
  bc::digest::CarryMatcher::Scan scan = matcher->Start();
  matcher->Feed(scan, text.substr(0, cut));
  bc::digest::CarryMatcher::Transfer rest;
  matcher->Reset(rest);
  matcher->Extend(rest, text.substr(cut));
  matcher->Apply(scan, rest);
  check(scan.ascii && scan.matched == theirs, "transfer differs", pattern,
        text);
  return 0;
}
