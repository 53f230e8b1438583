// Text helpers shared by the configuration library's messages and listings.
//
// Quote renders a text the way every message and listing of the library
// shows a value: in double quotes, with backslash escapes for anything a
// reader could not see or copy back. All functions are pure and safe to call
// from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bc::config {

// One decoded UTF-8 sequence. `rune` is -1 for a byte that does not start a
// valid sequence (overlong forms, surrogates, values above U+10FFFF and cut
// sequences included); `width` is then 1, so a scan always moves forward.
struct Rune {
  int32_t rune;
  size_t width;
};

// Decodes the sequence at the start of `text`, which must not be empty.
Rune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of a valid code point.
void AppendRune(std::string& out, int32_t rune);

// Whether a code point is a printable character: a letter, mark, number,
// punctuation or symbol, or the ASCII space.
bool IsPrint(int32_t rune);

// The number of characters in `text`, each invalid byte counting as one.
size_t RuneCount(std::string_view text);

// `text` in double quotes: a backslash before '"' and '\', the escapes \a \b
// \f \n \r \t \v, \xHH for other control bytes and for bytes that are not
// valid UTF-8, \uHHHH or \UHHHHHHHH for other non-printable code points, and
// printable characters unchanged.
std::string Quote(std::string_view text);

}  // namespace bc::config
