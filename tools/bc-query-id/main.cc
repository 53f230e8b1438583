#include "tools/bc-query-id/main.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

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

config::StringChoose& modeChoice() {
  static config::StringChoose choice =
      config::NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  return choice;
}

void initStartupValues() {
  modeChoice() = config::NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
}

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
DigestOutput redisDigestor(std::span<char> query, std::string& scratch) {
  // The command table is built on the first Redis record, not at every
  // start: the SQL modes never use it.
  static const bool ready = (redis::Init(), true);
  (void)ready;
  const std::string_view verb =
      redis::Digest(std::string_view(query.data(), query.size()), scratch);
  return {scratch, std::string(verb), {}};
}

// The SQL modes hand the query buffer itself to the engine, which rewrites
// it in place; the digest views it. The engine's comments and its cut mark
// are not shown by the tool.
template <digest::DigestResult (*customDigest)(
    std::span<char>, digest::SqlDigestFlags, std::span<const std::string>)>
DigestOutput sqlDigestor(std::span<char> query, std::string& /*scratch*/) {
  digest::DigestResult result = customDigest(query, sqlDigestFlags, {});
  return {result.digest, std::move(result.verb), std::move(result.tags)};
}

}  // namespace

void initDigestorTable() {
  auto& table = digestorTable();
  table.clear();
  table["mssql"] = sqlDigestor<digest::mssql::CustomDigest>;
  table["mysql"] = sqlDigestor<digest::mysql::CustomDigest>;
  table["pgsql"] = sqlDigestor<digest::pgsql::CustomDigest>;
  table["redis"] = redisDigestor;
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
                                 std::string& scratch) {
  const auto& table = digestorTable();
  const auto it = table.find(mode);
  return applyDigest(it == table.end() ? nullptr : it->second, mode, query,
                     scratch);
}

Result<DigestOutput> applyDigest(digestor run, std::string_view mode,
                                 std::span<char> query, std::string& scratch) {
  try {
    if (run == nullptr) {
      return {{},
              Error("panic detected: no digestor for mode \"" +
                    std::string(mode) + "\"")};
    }
    return {run(query, scratch), Error()};
  } catch (const std::exception& e) {
    return {{}, Error(std::string("panic detected: ") + e.what())};
  } catch (...) {
    return {{}, Error("panic detected: unknown fault")};
  }
}

size_t queryWindow(std::string_view mode) {
  const bool sql = mode == "mssql" || mode == "mysql" || mode == "pgsql";
  if (!sql || sqlDigestFlags.Has(digest::kIgnoreMaxLength)) return SIZE_MAX;
  const int64_t limit = std::max<int64_t>(digest::MaxDigestLength, 0);
  return static_cast<size_t>(limit) + 63;
}

namespace {

// The field separator as the character whose code point is the byte, in
// UTF-8: 0x00-0x7F stay one byte, 0x80-0xFF become two.
std::string separatorText(uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)),
          static_cast<char>(0x80 | (byte & 0x3F))};
}

// Written straight into the output buffer: formatted output would cost more
// than hashing the digest.
void appendId(OutputBuffer& out, uint64_t id, bool decimal) {
  if (decimal) {
    char* text = out.Reserve(20);
    const auto [end, ec] = std::to_chars(text, text + 20, id);
    out.Commit(static_cast<size_t>(end - text));
    return;
  }
  // Two digits per byte of the identifier, from a table of all 256.
  static constexpr auto kPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (size_t b = 0; b < 256; ++b) {
      t[2 * b] = kHex[b >> 4];
      t[2 * b + 1] = kHex[b & 0xF];
    }
    return t;
  }();
  char* text = out.Reserve(16);
  for (int i = 14; i >= 0; i -= 2) {
    std::memcpy(text + i, &kPairs[2 * (id & 0xFF)], 2);
    id >>= 8;
  }
  out.Commit(16);
}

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
                       settings_.extraFields, queryWindow(settings_.mode)}),
        separator_(separatorText(settings_.fieldSep)),
        digestor_(findDigestor(settings_.mode)),
        columnEscapes_("\t\n\r", -1),
        fieldEscapes_("\n\r", settings_.fieldSep) {}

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
      if (!record.empty()) Process(record);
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
                    query, scratch_);
    if (err) {
      Report("failed to digest query", err.message());
      return;
    }
    lastLine_ = counter_;
    AppendEscaped(text.substr(0, split.prefixLength), fieldEscapes_);
    // The identifier is that of the digest itself, not of its printed form.
    appendId(out_, ident::IDFromString(result.digest), settings_.decimal);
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
