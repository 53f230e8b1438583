// The configuration library: a program declares its options once, each bound
// to one of its own variables, and has them filled from the command line,
// environment variables, JSON configuration files, bundles and the AWS
// Systems Manager Parameter Store; it can list them as a table or as JSON.
//
//   Config config;                  // caller fills Name, Version, ...
//   config.Init();
//   config.Add(&verbose, "verbose", "Talk more");
//   if (auto err = config.Parse()) { ...report err.message()... }
//
// Sources, strongest first: the argument list, bundles selected in it,
// environment variables (<EnvPrefix>_<NAME>), bundles selected there,
// configuration files (earlier files first), bundles selected in them, the
// Parameter Store (earlier paths first), the variable's value at
// registration. A source never overrides an option a stronger one set.
//
// Ownership: the caller owns the Config and every bound variable; variables
// must outlive the Config. The library never prints an error; Parse prints
// only for the built-in switches (version, build-version, help, h,
// help-json) and then ends the process with status 0, or with status 1 and
// "error writing output: <reason>" when standard output could not take it. A
// Config is built and parsed on one thread at start-up; the built-in switches
// are process-wide.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/bundle.h"
#include "config/byte.h"
#include "config/choose.h"
#include "config/duration.h"
#include "config/flagset.h"
#include "config/report.h"
#include "config/slices.h"
#include "config/values.h"
#include "core/base/error.h"
#include "core/base/fatal.h"

namespace bc::paramstore {
class Client;
}

namespace bc::config {

class Config;

// A program's version text; its text form is the text itself.
struct Version {
  std::string text;
  const std::string& String() const { return text; }
};

// A reference to a caller's variable of any kind; Config::Add decides how
// to bind it when the option is registered.
class VarRef {
 public:
  VarRef() = default;
  template <typename V>
  VarRef(V var);  // NOLINT: implicit, so Options read like a table

  void bind(Config& config, std::string_view name,
            std::string_view usage) const;

 private:
  std::function<void(Config&, std::string_view, std::string_view)> bind_;
};

// One option as a caller declares it.
struct Option {
  std::string Usage;
  VarRef VarPtr;        // where the value lives; its value now is the default
  bool Hidden = false;  // left out of listings unless all are asked for
  bool Sensitive = false;  // listed with its values masked
};

// Option name -> declaration. Registration order carries no meaning: every
// listing is sorted by name.
using Options = std::map<std::string, Option, std::less<>>;

// Which source set an option.
inline constexpr std::string_view kSourceCmdline = "cmdline";
inline constexpr std::string_view kSourceArgs = "args";
inline constexpr std::string_view kSourceEnviron = "environ";
inline constexpr std::string_view kSourceCfgfile = "cfgfile";
inline constexpr std::string_view kSourceAwsps = "awsps";

// Environment entries ("NAME=value") that belong to options: NAME starts
// with `prefix` and "_" (case counts); the option name is the rest with "_"
// made "-" and lower-cased; the value is everything after the first "=".
// Entries without "=" are skipped; a later entry for a name wins.
Settings Normalize(std::string_view prefix,
                   const std::vector<std::string>& entries);

// Configuration files larger than this are refused: no option needs more,
// and a device such as /dev/zero would otherwise be read until memory runs
// out.
inline constexpr size_t kMaxConfigFileSize = size_t{1} << 20;

// An entry that a source offered and that Parse did not apply, for the
// source report.
struct NotApplied {
  std::string origin;  // "environment BC_MODE", "configuration file /x", ...
  std::string name;    // the option it names; empty for a whole file
  std::string value;
  std::string reason;  // "no such option", "value rejected: parse error",
                       // "weaker than argument list", "not read: ..."
};

class Config {
 public:
  // Filled by the caller before Init.
  std::string Name;         // the program's name
  config::Version Version;  // the program's version
  std::string Synopsis;     // shown at the top of the usage text
  std::string ConfigFile;   // comma-separated file paths; option "config-file"
  std::string EnvPrefix;    // prefix of environment variables; no "="
  std::string ParameterStorePrefix;  // comma-separated paths; option
                                     // "parameter-store-prefix"
  std::string BuildVersion;          // printed by "build-version"

  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Creates the flag set and registers the built-in options on the first
  // call; every call empties the record of sources and selected bundles.
  void Init();

  // Registers one option bound to `var`, a pointer to the variable. The
  // variable's value now is the default. The binding is chosen in order:
  //   1. bool, int64_t, uint64_t (and the other 64-bit integer types),
  //      double, std::string, Duration: bound directly;
  //   2. a type with Set(std::string_view) -> Error and String() (such as
  //      StringChoose, StringSlice, Byte, bundle): bound directly;
  //   3. an enumeration whose underlying type is bool or a 64-bit integer:
  //      bound as that kind.
  // Anything else (not a pointer, a const pointer, 8-, 16- or 32-bit
  // integers, float, containers) stops the process with "variable type not
  // supported for option <name>"; a name registered before stops it with
  // "<Name> flag redefined: <name>".
  template <typename V>
  void Add(V var, std::string_view name, std::string_view usage);

  // Add, then Hide and Sensitive as each entry asks.
  void AddMultiple(const Options& options);
  void Hide(std::initializer_list<std::string_view> names);
  void Sensitive(std::initializer_list<std::string_view> names);

  // Registers a bundle option that the Config owns: `options` maps each
  // bundle value to its settings ("name=value" or a bare option name).
  bundle& AddBundle(std::string_view name, std::string_view usage,
                    BundleMap options, std::string selected = "");

  // Fills every registered option from every source, strongest first (see
  // above). With no argument list the process's arguments are read (source
  // "cmdline"); otherwise `args` is the argument list (source "args").
  // Returns the first error met; options keep what the steps before it
  // wrote. Ends the process with status 0 after printing for the built-in
  // switches.
  Error Parse();
  Error Parse(std::vector<std::string> args);

  // The usage text on standard output: each option's default, then its
  // current value; hidden options only with `showHidden`.
  void Usage(bool showHidden);
  // The JSON description on standard output, two-space indented on request.
  void UsageJSON(bool showHidden, bool indent);
  // The JSON description with every option and its scope.
  Result<std::string> MarshalJSON();

  // The flag set's own queries.
  const std::vector<std::string>& Args() const;
  size_t NArg() const;
  size_t NFlag() const;
  bool Parsed() const;
  const FlagSet& flagSet() const { return *flagSet_; }

  // Which source set each option, and the settings of the bundles selected
  // in each source; emptied by Init.
  const std::map<std::string, std::string, std::less<>>& sources() const {
    return sources_;
  }
  const std::map<std::string, Settings, std::less<>>& bundles() const {
    return bundles_;
  }
  bool isHidden(std::string_view name) const;
  bool isSensitive(std::string_view name) const;

  // After Parse: which source set each option ("argument list", "environment
  // BC_MODE", "configuration file /etc/x.conf", "bundle profile=fast from the
  // argument list", "Parameter Store /app/mode"); options that no source set
  // are missing. Emptied by Init.
  const Settings& origins() const { return origins_; }
  // After Parse: every entry a source offered that was not applied, in the
  // order met.
  const std::vector<NotApplied>& notApplied() const { return notApplied_; }
  // The source report: every option with its value and the source that set
  // it ("default" when none did), in name order, then every entry not
  // applied and why. Plain text, or one line of JSON with `json`. Sensitive
  // values are masked.
  std::string SourceReport(bool json) const;

  // Test hooks; the tool leaves them unset. The C interface (lib/) sets
  // environForTesting, outputForTesting and exitForTesting too, so that a
  // library never reads its host's environment, prints or ends the host.
  // The process's arguments (without the program name) for Parse().
  std::optional<std::vector<std::string>> commandLineForTesting;
  // The environment entries, in place of the process environment.
  std::function<std::vector<std::string>()> environForTesting;
  // Receives what Usage, UsageJSON and the built-in switches would print.
  std::string* outputForTesting = nullptr;
  // Called in place of ending the process; Parse then returns no error.
  std::function<void(int)> exitForTesting;
  // Makes the Parameter Store client in place of the default AWS set-up.
  std::function<Result<std::unique_ptr<paramstore::Client>>()>
      ssmClientFactoryForTesting;

  // The usage text and the JSON description (compact, with a final
  // newline) that Usage and UsageJSON print.
  std::string usageText(bool showHidden);
  Result<std::string> marshal(bool showHidden);

  // Writes to standard output (or outputForTesting). A failed write is
  // remembered for Exit.
  void Print(std::string_view text);
  // Ends the process (or calls exitForTesting) with `status`; after a
  // failed Print, a status 0 becomes 1 and "error writing output: <reason>"
  // goes to standard error, so that "--help > /dev/full" does not pass for
  // a success.
  void Exit(int status);

 private:
  void addValue(std::shared_ptr<Value> value, std::string_view name,
                std::string_view usage);
  [[noreturn]] static void unsupported(std::string_view name);

  Error parse(std::vector<std::string> args, std::string_view source);
  Error parseSources(std::vector<std::string> args, std::string_view source);
  Error collectBundleHits(std::string_view source,
                          const std::vector<std::string>& args,
                          std::string& trialPrefix);
  Settings collectHits(const FlagSet::State& saved,
                       std::set<std::string, std::less<>>& seen,
                       std::string_view source);
  const Settings& bundleSettings(std::string_view source) const;
  Settings liveBundleSettings(std::string_view source) const;
  Error setMultiple(std::string_view source, const Settings& values,
                    const Settings& origins = {}, bool keepOnFailure = false);
  Settings environmentValues(Settings* origins) const;
  Error readConfigFiles();
  Error readFile(const std::string& path);
  Error readJsonBuffer(std::string_view bytes, const std::string& origin);
  void noteNotApplied(std::string origin, std::string_view name,
                      std::string_view value, std::string reason);
  std::string originOf(std::string_view name) const;
  Error makeSsmClient();
  bool flagWasSet(std::string_view name) const;
  Settings flattenFlagset() const;
  std::vector<std::string> changedOpts(const Settings& before) const;
  std::vector<std::string> environment() const;
  std::vector<std::string> commandLine() const;

  std::unique_ptr<FlagSet> flagSet_;
  std::vector<std::string> hidden_;  // order and duplicates carry no meaning
  std::unique_ptr<std::set<std::string, std::less<>>> sensitive_;
  std::map<std::string, Settings, std::less<>> bundles_;  // source -> settings
  std::map<std::string, std::string, std::less<>> sources_;  // name -> source
  std::unique_ptr<paramstore::Client> ssmClient_;
  std::vector<std::unique_ptr<bundle>> ownedBundles_;
  int printErrno_ = 0;  // the first failed write of Print; 0 when none

  // A configuration file as read once in a Parse. The trial pass and the
  // real pass both need a file's members; reading it twice would fail for a
  // pipe (/dev/stdin, process substitution) and could see two versions.
  struct FileRead {
    int openErrno = 0;  // non-zero: the open failed
    int readErrno = 0;  // non-zero: the read failed (a directory)
    bool tooLarge = false;
    std::string contents;
  };
  std::map<std::string, FileRead, std::less<>> files_;  // by path
  bool trial_ = false;  // the trial pass runs: record nothing for the report
  Settings origins_;    // option name -> the source that set it, in words
  std::vector<NotApplied> notApplied_;
  // Source word -> option name -> "bundle NAME=VALUE from <source>", and
  // the name of the bundle option that gave the setting.
  std::map<std::string, Settings, std::less<>> bundleOrigins_;
  std::map<std::string, Settings, std::less<>> bundleOwners_;
};

// The Parameter Store values under each path of `prefixes` (comma-separated;
// "/" is appended to a piece that lacks it, an empty piece is "/"), keyed by
// the parameter name without its path. The first value of an option name
// wins, across pages and paths. A call's error is returned with the values
// read so far; a call that gives neither a page nor an error is "unexpected
// EOF".
//
// Paging is bounded: a path ends at an empty token or at any token it gave
// before, and more than kMaxPagesPerPath pages or kMaxParametersPerPath
// parameters under one path is an error, since a server that keeps handing
// out fresh tokens would otherwise hold start-up forever. `names`, when
// given, receives each option's full parameter name.
inline constexpr int kMaxPagesPerPath = 1000;
inline constexpr size_t kMaxParametersPerPath = 10000;
Result<Settings> readParameterStore(paramstore::Client& client,
                                    std::string_view prefixes,
                                    Settings* names = nullptr);

// Tells the library the process's arguments; main calls it before Parse.
// Without it, Parse() reads them from /proc/self/cmdline.
void SetCommandLine(int argc, char** argv);

namespace detail {

template <typename T>
concept SelfValue = requires(T& t, std::string_view text) {
  { t.Set(text) } -> std::convertible_to<Error>;
  { t.String() } -> std::convertible_to<std::string>;
};

// Step 2 of Add for a type that is not a Value itself.
template <typename T>
class MethodValue final : public Value {
 public:
  explicit MethodValue(T* target) : target_(target) {}
  Error Set(std::string_view text) override { return target_->Set(text); }
  std::string String() const override { return target_->String(); }
  bool IsBoolFlag() const override {
    if constexpr (requires(const T& t) { t.IsBoolFlag(); }) {
      return target_->IsBoolFlag();
    }
    return false;
  }

 private:
  T* target_;
};

template <typename T>
constexpr bool isSigned64 =
    std::is_same_v<T, long> || std::is_same_v<T, long long>;
template <typename T>
constexpr bool isUnsigned64 =
    std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>;

// The value object for a variable of type T, or null when T has no binding.
template <typename T>
std::shared_ptr<Value> makeValue(T* var) {
  if constexpr (std::is_const_v<T>) {
    return nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {
    return std::make_shared<BoolValue<bool>>(var);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8 &&
                       (isSigned64<T> || isUnsigned64<T>)) {
    if constexpr (std::is_signed_v<T>) {
      return std::make_shared<IntValue<T>>(var);
    } else {
      return std::make_shared<UintValue<T>>(var);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    return std::make_shared<DoubleValue>(var);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::make_shared<StringValue>(var);
  } else if constexpr (std::is_same_v<T, Duration>) {
    return std::make_shared<DurationValue>(var);
  } else if constexpr (std::is_base_of_v<Value, T>) {
    // The caller keeps the object; the flag set only refers to it.
    return std::shared_ptr<Value>(std::shared_ptr<Value>(), var);
  } else if constexpr (SelfValue<T>) {
    return std::make_shared<MethodValue<T>>(var);
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return std::make_shared<BoolValue<T>>(var);
    } else if constexpr (isSigned64<U>) {
      return std::make_shared<IntValue<T>>(var);
    } else if constexpr (isUnsigned64<U>) {
      return std::make_shared<UintValue<T>>(var);
    } else {
      return nullptr;
    }
  } else {
    return nullptr;
  }
}

}  // namespace detail

template <typename V>
void Config::Add(V var, std::string_view name, std::string_view usage) {
  if constexpr (std::is_pointer_v<V>) {
    if (var != nullptr) {
      if (auto value = detail::makeValue(var)) {
        addValue(std::move(value), name, usage);
        return;
      }
    }
  }
  unsupported(name);
}

template <typename V>
VarRef::VarRef(V var)
    : bind_([var](Config& config, std::string_view name,
                  std::string_view usage) { config.Add(var, name, usage); }) {}

}  // namespace bc::config
