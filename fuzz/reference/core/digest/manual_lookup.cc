/*
 * Compacts the text within its own buffer: the write index never passes the byte being read.
 */
#include "core/digest/manual_lookup.h"

namespace bc::digest {

std::span<char> normalizeTriggerText(std::span<char> text) {
  size_t w = 0;
  bool spaceWrittenLast = false;
  for (const char c : text) {
    const auto mapped =
        static_cast<char>(triggerTextMap[static_cast<unsigned char>(c)]);
    // Tests the mapped byte, so "A\t\nB" becomes "a b".
    if (spaceWrittenLast && mapped == ' ') continue;
    text[w++] = mapped;
    spaceWrittenLast = mapped == ' ';
  }
  return text.first(w);
}

}  // namespace bc::digest
