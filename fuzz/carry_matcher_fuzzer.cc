// The carried matcher against RE2 on a pattern and a text the fuzzer
// chooses: the input is the pattern, a NUL, then the text, any bytes. Where
// the matcher reads the pattern, its answer must be RE2's, and reading the
// text in pieces, as bytes and as transfers, must answer the same unless a
// cut falls between two bytes above ASCII. Patterns with assertions are
// read too, so the cuts also fall next to newlines, word bytes and the
// text's ends, where a seam decides what the assertions see.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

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
  // anything over 256 positions anyway, and counted repetitions reach them.
  if (nul == std::string_view::npos || nul > 512) return 0;
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view text = input.substr(nul + 1);
  auto [re, err] = bc::digest::Regexp::Compile(pattern);
  if (err) return 0;
  const auto matcher = bc::digest::CarryMatcher::Build(pattern);
  if (matcher == nullptr) return 0;
  const bool ours = matcher->Matches(text);
  const bool theirs = re->Matches(text);
  check(ours == theirs, theirs ? "missed a match" : "found no match of RE2's",
        pattern, text);

  // Cut where the text's first bytes say: the first piece read as bytes,
  // the second as a transfer, the third as bytes again.
  const auto at = [&](size_t k) {
    return k < text.size() ? static_cast<uint8_t>(text[k]) % (text.size() + 1)
                           : size_t{0};
  };
  size_t cut1 = at(0);
  size_t cut2 = at(1);
  if (cut1 > cut2) std::swap(cut1, cut2);
  const auto splits = [&](size_t cut) {
    return cut > 0 && cut < text.size() &&
           static_cast<uint8_t>(text[cut - 1]) >= 0x80 &&
           static_cast<uint8_t>(text[cut]) >= 0x80;
  };
  bc::digest::CarryMatcher::Scan scan = matcher->Start();
  matcher->Feed(scan, text.substr(0, cut1));
  bc::digest::CarryMatcher::Transfer middle;
  matcher->Reset(middle);
  matcher->Extend(middle, text.substr(cut1, cut2 - cut1));
  matcher->Apply(scan, middle);
  matcher->Feed(scan, text.substr(cut2));
  if (scan.exact) {
    check(scan.matched == theirs, "transfer differs", pattern, text);
  } else {
    check(splits(cut1) || splits(cut2), "gave up at no split", pattern, text);
    check(!scan.matched || theirs, "found a match RE2 does not", pattern, text);
  }

  // The whole text's transfer, joined from the three pieces' own.
  bc::digest::CarryMatcher::Transfer joined;
  matcher->Reset(joined);
  matcher->Extend(joined, text.substr(0, cut1));
  matcher->Append(joined, middle);
  bc::digest::CarryMatcher::Transfer last;
  matcher->Reset(last);
  matcher->Extend(last, text.substr(cut2));
  matcher->Append(joined, last);
  if (joined.exact) {
    bc::digest::CarryMatcher::Scan fromStart = matcher->Start();
    matcher->Apply(fromStart, joined);
    check(fromStart.matched == theirs, "joined transfer differs", pattern,
          text);
  } else {
    check(splits(cut1) || splits(cut2), "gave up at no split", pattern, text);
  }
  return 0;
}
