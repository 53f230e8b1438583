// Fuzz target for the record loop: reading records across read boundaries,
// splitting off pass-through fields, digesting, and writing the lines.
//
// Input layout: six header bytes, then the input stream.
//   [0]  record separator        [1]  field separator
//   [2]  bits 0-1: pass-through fields (0-3); bit 2: decimal identifiers;
//        bits 3-5: show verb, digest, tags
//   [3]  bits 0-2: the mode (the four real ones, a test mode that fails
//        when the query holds '!', one with no digestor); bits 3-5: the
//        digest length limit, so that the loop's cut of long queries to the
//        digest's window is held to the model's whole records
//   [4]  the size of each read handed to the loop (1-256 bytes)
//   [5]  the low byte of the SQL switch bits (dialect bits and the like)
//
// The loop's whole output is checked byte for byte against a model built
// here from the same records: one line per non-empty record, on standard
// output or as "<stdin>:<n>: ..." on standard error, in input order. The
// lines are also counted apart from the model: whatever the records hold,
// the new lines of both streams number the non-empty records, unless the
// field separator is itself a new line and the line has fields or columns.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fault.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/main.h"

namespace {

using bc::tool::DigestOutput;

void check(bool ok) {
  if (!ok) std::abort();
}

DigestOutput failingDigestor(std::span<char> query, std::string& scratch,
                             bool /*wantVerb*/) {
  const std::string_view q(query.data(), query.size());
  if (q.find('!') != std::string_view::npos) {
    throw bc::Fault("index out of range [" + std::to_string(q.size()) +
                    "] with length " + std::to_string(q.find('!')));
  }
  scratch.assign(q);
  return {scratch, "echo", {{"n", std::to_string(q.size())}}};
}

constexpr const char* kModes[] = {"mssql", "mysql",  "pgsql", "redis",
                                  "fails", "nosuch", "mysql", "mssql"};

// Hands out the input in reads of a fixed size.
class ChunkSource final : public bc::tool::InputSource {
 public:
  ChunkSource(std::string_view data, size_t chunk)
      : data_(data), chunk_(chunk) {}
  ReadResult Read(char* buffer, size_t capacity) override {
    const size_t n = std::min({chunk_, capacity, data_.size() - pos_});
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return {n, bc::Error()};
  }

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class Sink final : public bc::tool::OutputSink {
 public:
  bc::Error Write(std::string_view bytes) override {
    text.append(bytes);
    return bc::Error();
  }
  std::string text;
};

std::string separatorText(uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)),
          static_cast<char>(0x80 | (byte & 0x3F))};
}

// TAB (when `tab`), LF and CR as \t, \n and \r; a byte equal to `keep`
// stays as it is.
std::string escaped(std::string_view text, bool tab, int keep) {
  std::string out;
  for (const char c : text) {
    const bool mark = (c == '\n' || c == '\r' || (tab && c == '\t')) &&
                      static_cast<unsigned char>(c) != keep;
    if (!mark) {
      out += c;
      continue;
    }
    out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
  }
  return out;
}

std::string idText(uint64_t id, bool decimal) {
  char text[20];
  if (decimal) {
    const auto [end, ec] = std::to_chars(text, text + sizeof text, id);
    return std::string(text, end);
  }
  const auto [end, ec] = std::to_chars(text, text + sizeof text, id, 16);
  const std::string hex(text, end);
  return std::string(16 - hex.size(), '0') + hex;
}

// What the loop should write for one record.
void expectRecord(std::string record, uint64_t number,
                  const bc::tool::Settings& s, std::string& out,
                  std::string& err) {
  const auto report = [&](std::string_view what, std::string_view why) {
    err += "<stdin>:" + std::to_string(number) + ": ";
    err.append(what).append(": ").append(why).push_back('\n');
  };
  const auto split = bc::tool::splitRecord(
      record, static_cast<char>(s.fieldSep), s.extraFields);
  if (split.err) {
    report("unable to split fields", split.err->message());
    return;
  }
  const std::string prefix =
      escaped(record.substr(0, split.prefixLength), false, s.fieldSep);
  std::string scratch;
  auto [result, digestErr] =
      bc::tool::applyDigest(s.mode,
                            std::span<char>(record.data() + split.prefixLength,
                                            record.size() - split.prefixLength),
                            scratch);
  if (digestErr) {
    report("failed to digest query", digestErr.message());
    return;
  }
  const std::string sep = separatorText(s.fieldSep);
  std::string line =
      prefix + idText(bc::ident::IDFromString(result.digest), s.decimal);
  if (s.showVerb) line += sep + result.verb;
  if (s.showDigest) line += sep + escaped(result.digest, true, -1);
  if (s.showTags) {
    line += sep;
    for (size_t i = 0; i < result.tags.size(); ++i) {
      if (i > 0) line += ',';
      line += result.tags[i].Name + ':' + result.tags[i].Value;
    }
  }
  out += line + '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bc::tool;
  static const bool ready = [] {
    initDigestorTable();
    digestorTable()["fails"] = failingDigestor;
    return true;
  }();
  (void)ready;
  constexpr size_t kHeader = 6;
  if (size < kHeader || size > 16384) return 0;

  Settings& s = settings();
  s = Settings{};
  s.recordSep = data[0];
  s.fieldSep = data[1];
  s.extraFields = data[2] & 0x3;
  s.decimal = (data[2] & 0x04) != 0;
  s.showVerb = (data[2] & 0x08) != 0;
  s.showDigest = (data[2] & 0x10) != 0;
  s.showTags = (data[2] & 0x20) != 0;
  s.mode = kModes[data[3] & 0x7];
  static constexpr int64_t kLimits[] = {2147483583, 0, 1, 5, 12, 40, 64, 300};
  bc::digest::MaxDigestLength = kLimits[(data[3] >> 3) & 0x7];
  const size_t chunk = size_t{data[4]} + 1;
  sqlDigestFlags = bc::digest::SqlDigestFlags(data[5]);
  const std::string_view input(reinterpret_cast<const char*>(data) + kHeader,
                               size - kHeader);

  // The model: records are the pieces between separators; the piece after
  // a final separator is empty, and empty records write nothing.
  std::string wantOut, wantErr;
  const char recordSep = static_cast<char>(data[0]);
  uint64_t number = 0;
  uint64_t nonEmpty = 0;
  size_t start = 0;
  for (;;) {
    ++number;
    const size_t end = input.find(recordSep, start);
    const std::string_view record = input.substr(
        start,
        end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!record.empty()) {
      ++nonEmpty;
      expectRecord(std::string(record), number, s, wantOut, wantErr);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  ChunkSource source(input, chunk);
  Sink out, err;
  const int status = RunRecordLoop(source, out, err);
  check(status == 0);
  check(out.text == wantOut);
  check(err.text == wantErr);
  const bool separatorBreaksLines =
      s.fieldSep == '\n' &&
      (s.extraFields > 0 || s.showVerb || s.showDigest || s.showTags);
  if (!separatorBreaksLines) {
    const auto lines = std::count(out.text.begin(), out.text.end(), '\n') +
                       std::count(err.text.begin(), err.text.end(), '\n');
    check(static_cast<uint64_t>(lines) == nonEmpty);
  }
  s = Settings{};
  bc::digest::MaxDigestLength = kLimits[0];
  return 0;
}
