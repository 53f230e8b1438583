#include "tools/bc-query-id/main.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/digest/mssql/custom_digest.h"
#include "core/digest/mysql/custom_digest.h"
#include "core/digest/pgsql/custom_digest.h"
#include "core/digest/redis/digest.h"
#include "core/ident/ident.h"
#include "tools/bc-query-id/build_info.h"
#include "tools/bc-query-id/options.h"

namespace bc::tool {

Settings& settings() {
  static Settings instance;
  return instance;
}

std::string BuildVersion() {
  std::string text = "# Built ";
  text.append(build::kTime).append(" with ").append(build::kCompiler);
  text.append(" ").append(build::kPlatform).append(" (dynamic) at ");
  text.append(build::kCommit);
  return text;
}

namespace {

// As config::NewStringChoose would make it from the table: every word
// mapped to 0, set to the first.
config::StringChoose newModeChoice() {
  auto words = std::make_shared<config::ChooseMap>();
  for (const DigestMode& mode : digestModes()) words->emplace(mode.name, 0);
  return config::StringChoose(std::move(words),
                              std::string(digestModes().front().name));
}

}  // namespace

config::StringChoose& modeChoice() {
  static config::StringChoose choice = newModeChoice();
  return choice;
}

std::string modeUsage() {
  std::string text = "Digest mode: ";
  const auto modes = digestModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) text += ", ";
    text += modes[i].name;
    if (i == 0) text += " (default)";
  }
  return text;
}

void initStartupValues() { modeChoice() = newModeChoice(); }

void fillToolConfig(config::Config& config) {
  config.Name = std::string(kName);
  config.Version = config::Version{std::string(kVersion)};
  config.Synopsis = std::string(kSynopsis);
  config.BuildVersion = BuildVersion();
  config.ConfigFile = std::string(kDefaultConfigFile);
  config.EnvPrefix = std::string(kEnvPrefix);
  config.ParameterStorePrefix.clear();
}

std::map<std::string, digestor, std::less<>>& digestorTable() {
  static std::map<std::string, digestor, std::less<>> table;
  return table;
}

namespace {

// Leaves the query untouched; the digest is fresh text in `scratch`. None of
// the SQL digest options reaches this mode, and Redis commands carry no tags.
DigestOutput redisDigestor(std::span<char> query, std::string& scratch,
                           bool wantVerb) {
  // The command table is built on the first Redis record, not at every
  // start: the SQL modes never use it.
  static const bool ready = (redis::Init(), true);
  (void)ready;
  const std::string_view verb =
      redis::Digest(std::string_view(query.data(), query.size()), scratch);
  return {scratch, wantVerb ? std::string(verb) : std::string(), {}};
}

// The SQL modes hand the query buffer itself to the engine, which rewrites
// it in place; the digest views it. The engine's comments and its cut mark
// are not shown by the tool.
template <digest::DigestResult (*customDigest)(
    std::span<char>, digest::SqlDigestFlags, std::span<const std::string>,
    digest::DigestOptions)>
DigestOutput sqlDigestor(std::span<char> query, std::string& /*scratch*/,
                         bool wantVerb) {
  digest::DigestResult result =
      customDigest(query, sqlDigestFlags, {}, {.wantVerb = wantVerb});
  return {result.digest, std::move(result.verb), std::move(result.tags)};
}

constexpr std::array<DigestMode, 4> kDigestModes = {{
    {kDefaultMode, true, sqlDigestor<digest::mssql::CustomDigest>},
    {"mysql", true, sqlDigestor<digest::mysql::CustomDigest>},
    {"pgsql", true, sqlDigestor<digest::pgsql::CustomDigest>},
    {"redis", false, redisDigestor},
}};

}  // namespace

std::span<const DigestMode> digestModes() { return kDigestModes; }

void initDigestorTable() {
  auto& table = digestorTable();
  table.clear();
  for (const DigestMode& mode : kDigestModes) {
    table[std::string(mode.name)] = mode.run;
  }
}

std::string MissingFieldsError::message() const {
  if (found == 0) return "no separators found";
  return "only " + std::to_string(found) + " separator(s) found";
}

SplitResult splitRecord(std::string_view record, char fieldSep,
                        uint64_t count) {
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t hit = record.find(fieldSep, pos);
    if (hit == std::string_view::npos) return {0, MissingFieldsError{i}};
    pos = hit + 1;
  }
  return {pos, std::nullopt};
}

Result<DigestOutput> applyDigest(std::string_view mode, std::span<char> query,
                                 std::string& scratch, bool wantVerb) {
  const auto& table = digestorTable();
  const auto it = table.find(mode);
  return applyDigest(it == table.end() ? nullptr : it->second, mode, query,
                     scratch, wantVerb);
}

Result<DigestOutput> applyDigest(digestor run, std::string_view mode,
                                 std::span<char> query, std::string& scratch,
                                 bool wantVerb) {
  try {
    if (run == nullptr) {
      return {{},
              Error("panic detected: no digestor for mode \"" +
                    std::string(mode) + "\"")};
    }
    return {run(query, scratch, wantVerb), Error()};
  } catch (const std::exception& e) {
    return {{}, Error(std::string("panic detected: ") + e.what())};
  } catch (...) {
    return {{}, Error("panic detected: unknown fault")};
  }
}

size_t queryWindow(std::string_view mode) {
  const auto modes = digestModes();
  const bool sql = std::any_of(
      modes.begin(), modes.end(),
      [mode](const DigestMode& m) { return m.sql && m.name == mode; });
  if (!sql || sqlDigestFlags.Has(digest::kIgnoreMaxLength)) return SIZE_MAX;
  const int64_t limit = std::max<int64_t>(digest::MaxDigestLength, 0);
  return static_cast<size_t>(limit) + static_cast<size_t>(digest::kLookAhead);
}

namespace {

// The field separator as the character whose code point is the byte, in
// UTF-8: 0x00-0x7F stay one byte, 0x80-0xFF become two.
std::string separatorText(uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)),
          static_cast<char>(0x80 | (byte & 0x3F))};
}

// The identifier in "%016x", written by hand: formatted output would cost
// more than hashing the digest. Two digits per byte, from a table of all 256.
void writeHexId(char* text, uint64_t id) {
  static constexpr auto kPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (size_t b = 0; b < 256; ++b) {
      t[2 * b] = kHex[b >> 4];
      t[2 * b + 1] = kHex[b & 0xF];
    }
    return t;
  }();
  for (int i = 14; i >= 0; i -= 2) {
    std::memcpy(text + i, &kPairs[2 * (id & 0xFF)], 2);
    id >>= 8;
  }
}

constexpr size_t kHexDigits = 16;

// The identifiers of the lines in the output buffer, hashed together just
// before the buffer is written. MD5 of one digest is one chain of dependent
// steps; a batch of them runs many chains side by side in vector lanes
// (ident::IDsFromStrings), several times faster. Each line gets its sixteen
// digits reserved in the buffer and filled in when the batch is hashed, so
// the bytes written, and when they are written, are those of hashing every
// digest at once: the buffer is still flushed before every read that may
// block, before anything goes to standard error, and at exit.
//
// A digest that views the record is valid until the reader next reuses the
// record's memory, which it does only after the loop's flush. A digest made
// as fresh text (Redis) is overwritten by the next record, so it is copied,
// unless it is long, when it is hashed at once. All of it is bounded by the
// output buffer: one pending identifier per 16 bytes of it at most.
class PendingIds {
 public:
  PendingIds() {
    arena_.reserve(kArenaCapacity);
    texts_.reserve(kMaxPending);
    digits_.reserve(kMaxPending);
    ids_.reserve(kMaxPending);
  }

  // `digits`: kHexDigits bytes in the output buffer, filled by Fill.
  // `stable`: whether the digest stays valid until then.
  void Add(char* digits, std::string_view digest, bool stable) {
    if (!stable) {
      if (digest.size() > kMaxCopied) {
        writeHexId(digits, ident::IDFromString(digest));
        return;
      }
      if (digest.size() > kArenaCapacity - arena_.size()) Fill();
      // The arena never grows past its reserved size, so earlier copies
      // stay where they are.
      const size_t at = arena_.size();
      arena_.append(digest);
      digest = std::string_view(arena_).substr(at);
    }
    texts_.push_back(digest);
    digits_.push_back(digits);
  }

  // Hashes every pending digest and writes its digits.
  void Fill() {
    if (texts_.empty()) return;
    ids_.resize(texts_.size());
    ident::IDsFromStrings(texts_, ids_);
    for (size_t i = 0; i < ids_.size(); ++i) writeHexId(digits_[i], ids_[i]);
    texts_.clear();
    digits_.clear();
    arena_.clear();
  }

 private:
  static constexpr size_t kArenaCapacity = 64 * 1024;
  static constexpr size_t kMaxCopied = 4 * 1024;
  static constexpr size_t kMaxPending = 64 * 1024 / kHexDigits;

  std::vector<std::string_view> texts_;
  std::vector<char*> digits_;
  std::vector<uint64_t> ids_;
  std::string arena_;  // copies of digests that are not stable
};

// The bytes written as two-character escapes in the digest column and in
// the pass-through fields: one record gives one line with its columns,
// whatever the query held (a quoted name keeps its bytes, and a query could
// otherwise forge a whole line). Tags need none: they hold only word bytes.
// A field separator is the user's own choice and stays as it is.
struct EscapeSet {
  std::array<bool, 256> marked{};
  EscapeSet(std::string_view bytes, int keep) {
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) != keep) {
        marked[static_cast<unsigned char>(c)] = true;
      }
    }
  }
};

const digestor* findDigestor(std::string_view mode) {
  const auto& table = digestorTable();
  const auto it = table.find(mode);
  return it == table.end() ? nullptr : &it->second;
}

class RecordLoop {
 public:
  RecordLoop(InputSource& in, OutputSink& out, OutputSink& err)
      : settings_(settings()),
        out_(out),
        err_(err),
        reader_(
            in, [this] { out_.Flush(); },
            KeepPolicy{static_cast<char>(settings_.fieldSep),
                       settings_.extraFields, queryWindow(settings_.mode),
                       kRecordLimit}),
        separator_(separatorText(settings_.fieldSep)),
        digestor_(findDigestor(settings_.mode)),
        columnEscapes_("\t\n\r", -1),
        fieldEscapes_("\n\r", settings_.fieldSep) {
    out_.SetBeforeFlush([this] { pending_.Fill(); });
  }

  int Run() {
    const char recordSep = static_cast<char>(settings_.recordSep);
    for (;;) {
      ++counter_;
      std::span<char> record;
      auto status = reader_.ReadRecord(recordSep, record);
      if (out_.error()) return WriteFailed();
      if (status.err) {
        Report("error reading input", status.err.message());
        return out_.error() ? WriteFailed() : 1;
      }
      if (status.skipped != Skipped::None) {
        Skip(status);
      } else if (!record.empty()) {
        Process(record);
        // A digest that a huge record made is not kept for the rest of
        // the run.
        constexpr size_t kKeepScratch = size_t{1} << 20;
        if (scratch_.capacity() > kKeepScratch) std::string().swap(scratch_);
      }
      if (out_.error()) return WriteFailed();
      if (status.atEnd) {
        out_.Flush();
        return out_.error() ? WriteFailed() : 0;
      }
    }
  }

 private:
  void Process(std::span<char> record) {
    const std::string_view text(record.data(), record.size());
    const auto split = splitRecord(text, static_cast<char>(settings_.fieldSep),
                                   settings_.extraFields);
    if (split.err) {
      Report("unable to split fields", split.err->message());
      return;
    }
    // A digestor may rewrite only the query's bytes, so the prefix stays as
    // it was read.
    const std::span<char> query = record.subspan(split.prefixLength);
    auto [result, err] =
        applyDigest(digestor_ == nullptr ? nullptr : *digestor_, settings_.mode,
                    query, scratch_, settings_.showVerb);
    if (err) {
      Report("failed to digest query", err.message());
      return;
    }
    lastLine_ = counter_;
    AppendEscaped(text.substr(0, split.prefixLength), fieldEscapes_);
    // The identifier is that of the digest itself, not of its printed form.
    if (settings_.decimal) {
      // Its width depends on the identifier, so it cannot wait.
      char* digits = out_.Reserve(20);
      const auto [end, ec] = std::to_chars(digits, digits + 20,
                                           ident::IDFromString(result.digest));
      out_.Commit(static_cast<size_t>(end - digits));
    } else {
      // Registered before the columns are appended: appending them may
      // flush the buffer, and with it these digits.
      char* digits = out_.Reserve(kHexDigits);
      out_.Commit(kHexDigits);
      pending_.Add(digits, result.digest, inside(result.digest, query));
    }
    if (settings_.showVerb) Column(result.verb);
    if (settings_.showDigest) {
      out_.Append(separator_);
      AppendEscaped(result.digest, columnEscapes_);
    }
    if (settings_.showTags) {
      out_.Append(separator_);
      for (size_t i = 0; i < result.tags.size(); ++i) {
        if (i > 0) out_.Append(',');
        out_.Append(result.tags[i].Name);
        out_.Append(':');
        out_.Append(result.tags[i].Value);
      }
    }
    out_.Append('\n');
    digest::RecycleTags(std::move(result.tags));
  }

  // A record the reader did not keep. One that lacks pass-through fields
  // is reported as such, as it would be if it had been kept.
  void Skip(const RecordReader::Status& status) {
    if (status.fieldsFound < settings_.extraFields) {
      Report("unable to split fields",
             MissingFieldsError{status.fieldsFound}.message());
      return;
    }
    Report("record skipped",
           status.skipped == Skipped::OutOfMemory
               ? std::string("out of memory")
               : "longer than " + std::to_string(kRecordLimit) + " bytes");
  }

  // Whether `part` lies within `whole` (an empty view lies anywhere).
  static bool inside(std::string_view part, std::span<const char> whole) {
    if (part.empty()) return true;
    const auto at = reinterpret_cast<uintptr_t>(part.data());
    const auto begin = reinterpret_cast<uintptr_t>(whole.data());
    return at >= begin && at - begin <= whole.size() &&
           part.size() <= whole.size() - (at - begin);
  }

  void Column(std::string_view value) {
    out_.Append(separator_);
    out_.Append(value);
  }

  // The bytes that `escapes` marks as the two characters \t, \n or \r;
  // every other byte as it is.
  void AppendEscaped(std::string_view text, const EscapeSet& escapes) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (!escapes.marked[b]) continue;
      out_.Append(text.substr(start, i - start));
      out_.Append(b == '\t' ? "\\t" : b == '\n' ? "\\n" : "\\r");
      start = i + 1;
    }
    out_.Append(text.substr(start));
  }

  // "<stdin>:%d: <what>: <error>", after everything written before it.
  void Report(std::string_view what, std::string_view error) {
    out_.Flush();
    if (out_.error()) return;
    ReportLine(counter_, what, error);
  }

  void ReportLine(uint64_t record, std::string_view what,
                  std::string_view error) {
    std::string line = "<stdin>:" + std::to_string(record) + ": ";
    line.append(what).append(": ").append(error).push_back('\n');
    // Nothing is left to tell if standard error fails too.
    (void)err_.Write(line);
  }

  // The output could not be written: the lines of the records up to the
  // newest one given to the output may be lost, so the run fails at once.
  int WriteFailed() {
    ReportLine(lastLine_, "error writing output", out_.error().message());
    return 1;
  }

  const Settings& settings_;
  PendingIds pending_;  // filled by out_ before it flushes
  OutputBuffer out_;
  OutputSink& err_;
  RecordReader reader_;
  const std::string separator_;
  const digestor* digestor_;  // that of settings_.mode; null if none
  uint64_t counter_ = 0;      // reads so far; the number of the current record
  uint64_t lastLine_ = 0;     // the newest record whose line went to out_
  std::string scratch_;       // storage for digestors that make fresh text
  const EscapeSet columnEscapes_;  // TAB, LF, CR in the digest
  const EscapeSet fieldEscapes_;   // LF, CR in pass-through fields
};

}  // namespace

int RunRecordLoop(InputSource& in, OutputSink& out, OutputSink& err) {
  RecordLoop loop(in, out, err);
  return loop.Run();
}

int Main(int argc, char** argv) {
  initDigestorTable();
  initStartupValues();
  config::SetCommandLine(argc, argv);
  // Option variables refer into it for the whole process.
  static config::Config toolConfig;
  fillToolConfig(toolConfig);
  toolConfig.Init();
  if (auto err = setup(toolConfig)) {
    (void)FdSink(2, "<stderr>").Write(err.message() + "\n");
    return 1;
  }
  FdSource in(0);
  FdSink out(1, "<stdout>");
  FdSink err(2, "<stderr>");
  return RunRecordLoop(in, out, err);
}

}  // namespace bc::tool
