// The bc-query-id program: its process-wide settings, the table of digest
// modes and the record loop.
//
// Everything here is set up once, on one thread, before the first record is
// read, and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/byte.h"
#include "config/choose.h"
#include "config/config.h"
#include "core/base/error.h"
#include "core/base/tag.h"
#include "core/digest/digest.h"
#include "tools/bc-query-id/record_io.h"

namespace bc::tool {

// The mode a run digests in unless told otherwise: the first row of
// digestModes().
inline constexpr std::string_view kDefaultMode = "mssql";

// The tool settings. Set-up overwrites them from the parsed options before
// the first record; without set-up the loop runs with these defaults.
struct Settings {
  config::Byte recordSep = 0x00;  // NUL, so a query may span several lines
  config::Byte fieldSep = 0x09;   // TAB
  uint64_t extraFields = 0;       // pass-through fields before the query
  bool decimal = false;           // identifier in "%d" rather than "%016x"
  bool showDigest = false;
  bool showVerb = false;
  bool showTags = false;
  std::string mode{kDefaultMode};  // a key of digestorTable
};

Settings& settings();

// --- Start-up values, filled before set-up. --------------------------------

inline constexpr std::string_view kName = "bc-query-id";
inline constexpr std::string_view kVersion = "1.8.433";
inline constexpr std::string_view kSynopsis =
    "a filter that turns database queries into stable query identifiers";
inline constexpr std::string_view kDefaultConfigFile =
    "/etc/brindlecove/bc-query-id.conf";
inline constexpr std::string_view kEnvPrefix = "BC";

// "# Built <time> with <compiler> <os>/<arch> (dynamic) at <commit>".
std::string BuildVersion();

// The choice behind the "mode" option: the words of digestModes(), the
// first the default. Set-up copies its word into settings().mode.
config::StringChoose& modeChoice();

// The usage text of the "mode" option, naming the modes in table order:
// "Digest mode: mssql (default), mysql, pgsql, redis".
std::string modeUsage();

// Creates the mode choice afresh; Main calls it once, tests before each
// set-up.
void initStartupValues();

// Fills the tool's configuration record: name, version, synopsis (the first
// line of --help), build version, the default configuration file, the
// environment prefix "BC" and no Parameter Store prefix.
void fillToolConfig(config::Config& config);

// The switch bits every SQL digestor passes to the engine; computed by set-up
// from the digest options. Each dialect's entry point adds its own bit.
inline digest::SqlDigestFlags sqlDigestFlags;

// What a digestor makes of one query. `digest` views either the query buffer
// (the SQL engine rewrites it in place) or the scratch text handed to the
// digestor; it is valid until the next record is read.
struct DigestOutput {
  std::string_view digest;
  std::string verb;
  TagList tags;
};

// A digest mode. `query` may be rewritten in place; `scratch` is storage the
// loop owns and reuses, for digestors that produce fresh text. Without
// `wantVerb` the verb may be left empty.
using digestor = DigestOutput (*)(std::span<char> query, std::string& scratch,
                                  bool wantVerb);

// One digest mode: the word that names it, whether it is a dialect of the
// SQL engine (whose options and length limit then apply), and its digestor.
struct DigestMode {
  std::string_view name;
  bool sql = false;
  digestor run = nullptr;
};

// Every mode, the default first. The mode option's words and usage text,
// the digestor table and the query window all derive from this one table,
// so a mode is added in one place.
std::span<const DigestMode> digestModes();

// Mode word -> digestor; filled once at start from digestModes(), before
// set-up. Tests add digestors of their own to it.
std::map<std::string, digestor, std::less<>>& digestorTable();
void initDigestorTable();

// The number of field separators found before the search for the next one
// failed.
struct MissingFieldsError {
  uint64_t found = 0;
  std::string message() const;
};

struct SplitResult {
  size_t prefixLength = 0;  // pass-through fields with their separators
  std::optional<MissingFieldsError> err;
};

// Separates `count` pass-through fields, each ended by `fieldSep`, from the
// query. The prefix is record[0, prefixLength), the query the rest; the query
// may be empty and may hold further field separators.
SplitResult splitRecord(std::string_view record, char fieldSep, uint64_t count);

// Runs the digestor of `mode`. Any fault inside it (a bc::Fault or anything
// else thrown) is caught here, for this record only, and becomes the error
// "panic detected: <description>"; so does a mode without a digestor.
Result<DigestOutput> applyDigest(std::string_view mode, std::span<char> query,
                                 std::string& scratch, bool wantVerb = true);
// The same with the mode's digestor already looked up (null: none).
Result<DigestOutput> applyDigest(digestor run, std::string_view mode,
                                 std::span<char> query, std::string& scratch,
                                 bool wantVerb = true);

// How many bytes of a query the digest of `mode` can ever look at: in the
// SQL modes the length limit plus the engine's look-ahead
// (digest::kLookAhead), so the loop keeps no more of a longer record;
// elsewhere everything.
size_t queryWindow(std::string_view mode);

// The most the loop keeps of one record: its pass-through fields and as much
// of its query as the mode's digest needs (all of it in redis mode, or in a
// SQL mode without a length limit). A record that needs more is skipped with
// the message "record skipped: longer than 67108864 bytes" and the run goes
// on; so one record can never take more memory than this and its digest.
inline constexpr size_t kRecordLimit = size_t{64} << 20;

// Reads records from `in` to its end and writes a line per digested record to
// `out`, per-record problems to `err`. Returns the exit status: 0 at the end
// of the input, 1 after a read error or as soon as `out` fails.
int RunRecordLoop(InputSource& in, OutputSink& out, OutputSink& err);

// The whole program; `main` calls it and returns its status.
int Main(int argc, char** argv);

}  // namespace bc::tool
