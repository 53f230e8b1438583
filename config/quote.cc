/*
 * UTF-8 text is decoded one code point at a time, and the quoting and counting functions are loops
 * over that decoder. Each round drops the width the decoder reports, which is at least 1 even for
 * invalid input, so the loops always end. Quoting keeps printable characters as their original
 * bytes and escapes the rest, with the Unicode category from utf8proc deciding what is printable.
 */
#include "config/quote.h"

#include <utf8proc.h>

namespace bc::config {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

// Written by hand: the escapes must treat each invalid byte on its own, and
// utf8proc's decoder reports only that a sequence failed, not its width.
Rune DecodeRune(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // The first byte is read without a length check, so callers must pass a non-empty text.
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  int32_t rune;
  int32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    // These bytes cannot start a sequence: continuation bytes, 0xC0 and 0xC1, which could only
    // begin overlong forms, and 0xF5 upward, which would exceed U+10FFFF.
    return {-1, 1};
  }
  if (text.size() < width) return {-1, 1};
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {-1, 1};
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates: E0 80 80 decodes to 0,
  // below the minimum of 0x800, and ED A0 80 to 0xD800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return {-1, 1};
  }
  return {rune, width};
}

// Nothing is checked here, so the caller must pass a valid code point; the -1 that DecodeRune
// gives for an invalid byte must not reach this function.
void AppendRune(std::string& out, int32_t rune) {
  const auto r = static_cast<uint32_t>(rune);
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsPrint(int32_t rune) {
  // The ASCII space is the only separator that counts as printable. Others, such as U+00A0, fall
  // to the default case, and Quote escapes them.
  if (rune == ' ') return true;
  if (rune < 0 || rune > 0x10FFFF) return false;
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    // An invalid byte has width 1 and so counts as one rune.
    text.remove_prefix(DecodeRune(text).width);
    ++count;
  }
  return count;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto [rune, width] = DecodeRune(text);
    if (rune < 0) {
      out += "\\x";
      // The rune is -1 here, so the escape shows the raw byte: 0xFF becomes \xff.
      appendHex(out, static_cast<uint8_t>(text[0]), 2);
    } else if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (IsPrint(rune)) {
      out.append(text.substr(0, width));
    } else {
      switch (rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune < ' ' || rune == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<uint32_t>(rune), 2);
          } else if (rune < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<uint32_t>(rune), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<uint32_t>(rune), 8);
          }
      }
    }
    text.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace bc::config
