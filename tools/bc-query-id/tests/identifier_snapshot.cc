/*
 * Converts snapshot text to File records and back, and computes fresh outcomes to set beside the
 * recorded ones. Parse cuts each line at its raw tabs before Unescape runs on the pieces, and
 * Format escapes a query, verb or digest before adding the tabs around it, so a tab inside a value
 * never splits a field. ApplyOptions must run before Compute, because it rebuilds the process-wide
 * settings and digestor table that applyDigest works from. Each further call replaces that state
 * for all later computations.
 */
#include "tools/bc-query-id/tests/identifier_snapshot.h"

#include <cstdio>
#include <memory>

#include "config/config.h"
#include "core/digest/digest.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/options.h"

namespace bc::tool::snapshot {
namespace {

// Empty fields are kept: "a\t\tb" gives "a", "" and "b", and a trailing tab gives a last empty
// field, so a result without tags still has five. Even an empty line yields one field.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // On the last field tab is npos; the difference is then still huge and substr clamps it to the
    // end of the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Upper-case digits count as invalid, matching the lower-case digits that Escape writes.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hexId(uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(id));
  return text;
}

bool isMode(std::string_view word) {
  for (const auto mode : kModes) {
    if (mode == word) return true;
  }
  return false;
}

}  // namespace

std::string Escape(std::string_view bytes, std::string_view extra) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // The shift and the range tests below need an unsigned value; a negative char would index
    // before kHex. Byte 0xC3 gives 12 and 3, written as \xc3.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F || extra.find(c) != extra.npos) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts more than Escape produces: \x41 decodes to 4 * 16 + 1 = 65, 'A', which Escape would
// write back as a plain A.
Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash at the very end gets kind '\0', which matches no escape and so ends in the error
    // below.
    const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    if (kind == '\\' || kind == 't' || kind == 'n' || kind == 'r') {
      out += kind == '\\'  ? '\\'
             : kind == 't' ? '\t'
             : kind == 'n' ? '\n'
                           : '\r';
      ++i;
    } else if (kind == 'x' && i + 3 < text.size() &&
               hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      out +=
          static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      // Skips the x and both digits; the loop's own increment steps past the backslash.
      i += 3;
    } else {
      return {{}, Error("bad escape at byte " + std::to_string(i))};
    }
  }
  return {std::move(out), Error()};
}

Result<File> Parse(std::string_view text) {
  File file;
  size_t lineNumber = 0;
  // Captures lineNumber by reference, so a message names the line being read, with blank and
  // comment lines counted.
  const auto fail = [&](const std::string& what) -> Result<File> {
    return {{}, Error("line " + std::to_string(lineNumber) + ": " + what)};
  };
  while (!text.empty()) {
    ++lineNumber;
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == text.npos ? text.size() : newline + 1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      file.comments.emplace_back(line);
      continue;
    }
    std::vector<std::string> fields;
    for (const auto field : splitFields(line)) {
      auto [bytes, err] = Unescape(field);
      if (err) return fail(err.message());
      fields.push_back(std::move(bytes));
    }
    const std::string& kind = fields[0];
    if (kind == "options") {
      file.options.assign(fields.begin() + 1, fields.end());
    } else if (kind == "in" && fields.size() == 2) {
      // An "in" line without exactly one query, or a mode line before any "in", falls through to
      // the unknown-kind error.
      file.entries.push_back(Entry{fields[1], {}});
    } else if (isMode(kind) && !file.entries.empty()) {
      Outcome outcome;
      if (fields.size() == 3 && fields[1] == "error") {
        outcome.failed = true;
        outcome.verb = fields[2];
      } else if (fields.size() == 5) {
        outcome.id = fields[1];
        outcome.verb = fields[2];
        outcome.digest = fields[3];
        // Tags stay in their escaped form: they are only compared and shown.
        outcome.tags = std::string(splitFields(line)[4]);
      } else {
        return fail("a result needs an identifier, verb, digest and tags");
      }
      // A result belongs to the latest "in" line; a repeated mode replaces the earlier result.
      file.entries.back().byMode[kind] = std::move(outcome);
    } else {
      return fail("unknown line kind \"" + Escape(kind) + "\"");
    }
  }
  return {std::move(file), Error()};
}

// Comments come out first and modes in kModes order, whatever their places in the parsed text, and
// blank lines are gone. Modes without a result are skipped.
std::string Format(const File& file) {
  std::string out;
  for (const auto& comment : file.comments) out.append(comment).append("\n");
  out += "options";
  for (const auto& option : file.options)
    out.append("\t").append(Escape(option));
  out += "\n";
  for (const auto& entry : file.entries) {
    out.append("in\t").append(Escape(entry.input)).append("\n");
    for (const auto mode : kModes) {
      const auto it = entry.byMode.find(std::string(mode));
      if (it == entry.byMode.end()) continue;
      const Outcome& o = it->second;
      out.append(mode);
      if (o.failed) {
        out.append("\terror\t").append(Escape(o.verb));
      } else {
        out.append("\t").append(o.id);
        out.append("\t").append(Escape(o.verb));
        out.append("\t").append(Escape(o.digest));
        // Already escaped part by part; escaping again would double the backslashes.
        out.append("\t").append(o.tags);
      }
      out += "\n";
    }
  }
  return out;
}

Error ApplyOptions(const std::vector<std::string>& options) {
  // Every set starts as a fresh process would.
  settings() = Settings{};
  sqlDigestFlags = 0;
  digest::ResetSettingsForTesting();
  digest::MaxDigestLength = 2147483583;
  initDigestorTable();
  initStartupValues();
  // Option variables refer into the configuration record until the next set.
  static std::unique_ptr<config::Config> config;
  config = std::make_unique<config::Config>();
  fillToolConfig(*config);
  // Has to come before Init and the set-up, which both receive this record.
  config->ConfigFile.clear();  // the machine's own file must not count
  config->Init();
  return setupForTesting(*config, options, {});
}

Outcome Compute(std::string_view mode, std::string_view input) {
  // The SQL modes rewrite the query in place, as in the record loop.
  std::string buffer(input);
  std::string scratch;
  auto [result, err] =
      applyDigest(mode, std::span<char>(buffer.data(), buffer.size()), scratch);
  Outcome outcome;
  if (err) {
    outcome.failed = true;
    outcome.verb = err.message();
    return outcome;
  }
  // The outcome holds its own strings, so it stays valid once buffer and scratch are gone.
  outcome.id = hexId(ident::IDFromString(result.digest));
  outcome.verb = result.verb;
  outcome.digest = std::string(result.digest);
  for (size_t i = 0; i < result.tags.size(); ++i) {
    if (i > 0) outcome.tags += ' ';
    // Space and '=' are escaped inside names and values because they delimit the pairs: name "a b"
    // with value "c=d" becomes a\x20b=c\x3dd.
    outcome.tags += Escape(result.tags[i].Name, " =");
    outcome.tags += '=';
    outcome.tags += Escape(result.tags[i].Value, " =");
  }
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  if (outcome.failed) return "error \"" + Escape(outcome.verb) + "\"";
  return "id " + outcome.id + ", verb \"" + Escape(outcome.verb) +
         "\", digest \"" + Escape(outcome.digest) + "\", tags \"" +
         outcome.tags + "\"";
}

}  // namespace bc::tool::snapshot
