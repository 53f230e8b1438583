// The JSON writer of the option description.
//
// Written by hand because the description's bytes are fixed and no packaged
// writer produces them: strings escape '"', '\', \n, \r, \t, the other
// control bytes as \u00XX, U+2028 and U+2029, and replace each invalid UTF-8
// byte with U+FFFD; "<", ">" and "&" stay as they are. Output is compact;
// IndentJson re-indents it. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bc::config {

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Builds one compact JSON document. Members and elements are separated
// automatically; the caller keeps the nesting balanced.
class JsonWriter {
 public:
  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // A member name; the next value written is its value.
  void Key(std::string_view name);
  void String(std::string_view text);
  // A value that is already compact JSON, copied as it is.
  void Raw(std::string_view json);

  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  std::vector<bool> hasItems_;  // per open object or array
  bool afterKey_ = false;       // a member name waits for its value
};

// Re-indents compact JSON: every member and element on its own line,
// `indent` per level, one space after ':', empty objects and arrays kept as
// "{}" and "[]". Text after the top-level value (such as a final newline) is
// kept as it is.
std::string IndentJson(std::string_view compact,
                       std::string_view indent = "  ");

}  // namespace bc::config
