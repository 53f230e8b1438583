/*
 * JSON is built up in one string by a writer that puts in the separators itself, and a second pass
 * can spread the compact result over lines. The writer keeps one flag per open bracket telling
 * whether a comma is due, and keys and values go through the same check before they are written.
 * The second pass follows only brackets, strings and punctuation and does not validate, so it
 * expects well-formed input.
 */
#include "config/json_writer.h"

#include "config/quote.h"

namespace bc::config {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const auto c = static_cast<uint8_t>(text[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const auto [rune, width] = DecodeRune(text);
    // An invalid byte comes back with width 1, so a broken sequence gives one U+FFFD per bad byte
    // and decoding resumes at the very next byte.
    if (rune < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  out.push_back('"');
}

// Writes the comma due before a key or value. In an object the key takes the comma, and the value
// after it returns early, so nothing comes between ':' and the value.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasItems_.empty()) {
    if (hasItems_.back()) out_.push_back(',');
    hasItems_.back() = true;
  }
}

void JsonWriter::open(char bracket) {
  // This runs before the new level is pushed, so the comma and the item flag belong to the
  // enclosing object or array.
  beforeValue();
  out_.push_back(bracket);
  hasItems_.push_back(false);
}

void JsonWriter::close(char bracket) {
  out_.push_back(bracket);
  hasItems_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  beforeValue();
  AppendJsonString(out_, name);
  out_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  beforeValue();
  AppendJsonString(out_, text);
}

void JsonWriter::Raw(std::string_view json) {
  beforeValue();
  out_.append(json);
}

std::string IndentJson(std::string_view compact, std::string_view indent) {
  std::string out;
  size_t depth = 0;
  bool started = false;
  bool needIndent = false;  // an opening bracket waits to see if it is empty
  const auto newline = [&](size_t level) {
    out.push_back('\n');
    for (size_t i = 0; i < level; ++i) out.append(indent);
  };
  size_t i = 0;
  // Leading white space is dropped.
  while (i < compact.size() && (compact[i] == ' ' || compact[i] == '\t' ||
                                compact[i] == '\n' || compact[i] == '\r')) {
    ++i;
  }
  for (; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (started && depth == 0) break;  // after the top-level value
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      newline(depth);
    }
    if (c == '"') {
      const size_t start = i++;
      while (i < compact.size() && compact[i] != '"') {
        // The character after a backslash is skipped unseen, so an escaped quote does not end the
        // string.
        if (compact[i] == '\\') ++i;
        ++i;
      }
      out.append(compact.substr(start, i - start + 1));
    } else if (c == '{' || c == '[') {
      out.push_back(c);
      needIndent = true;
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      if (needIndent) {
        needIndent = false;  // "{}" and "[]" stay as they are
      } else {
        newline(depth);
      }
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(c);
      newline(depth);
    } else if (c == ':') {
      out += ": ";
    } else {
      out.push_back(c);
    }
    started = true;
    // Depth 0 here means the top-level value has closed or is a scalar. Of a bare 12 only the '1'
    // passes through the loop; the '2' is copied with the tail below.
    if (depth == 0) {
      ++i;
      break;
    }
  }
  // An unterminated string can leave `i` beyond the end, where substr would throw; the bound turns
  // that into an empty tail.
  out.append(compact.substr(std::min(i, compact.size())));
  return out;
}

}  // namespace bc::config
