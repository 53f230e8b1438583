/*
 * Fills a program's options from the argument list, the environment, configuration files and
 * Parameter Store, strongest first. Init registers the built-in options and clears the
 * bookkeeping, then parse goes through the sources twice: a trial finds which bundles each source
 * selects and is undone, and the real pass applies values and bundle settings. Marks in flagSet_
 * carry the order of strength, since setMultiple and readJsonBuffer skip an option that is already
 * marked. sources_, origins_ and notApplied_ record where values came from and which were passed
 * over.
 */
#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/aws/ssm_client.h"
#include "config/json_reader.h"
#include "config/quote.h"
#include "core/base/errno_text.h"

extern char** environ;

namespace bc::config {
namespace {

// The built-in switches are process-wide: one set serves every Config.
bool versionSwitch = false;
bool buildVersionSwitch = false;
bool helpSwitch = false;  // "help" and "h"
bool helpJsonSwitch = false;

// Holds nothing until SetCommandLine runs, which differs from an empty list: only the former makes
// commandLine fall back to /proc. A function-local static is ready even for a call made during
// static initialization.
std::optional<std::vector<std::string>>& processArguments() {
  static std::optional<std::vector<std::string>> args;
  return args;
}

// The arguments as the kernel recorded them, for a program whose main did
// not call SetCommandLine.
std::vector<std::string> readProcCmdline() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Each argument ends with a NUL. For "prog\0-v\0" the NULs are at 4 and 7, so start goes 0, 5, 8
  // and the loop stops at the size with two arguments. Two NULs in a row give an empty argument,
  // which is kept.
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// Lower case as Unicode defines it; each invalid UTF-8 byte becomes U+FFFD.
std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [rune, width] = DecodeRune(text);
    // ASCII is handled without the library; a negative rune marks invalid input and takes the
    // other branch.
    if (rune < 0x80 && rune >= 0) {
      const char c = static_cast<char>(rune);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    } else {
      AppendRune(out, rune < 0 ? 0xFFFD : utf8proc_tolower(rune));
    }
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace

namespace {

// Normalize, and for each option the variable that gave its value.
Settings normalizeEntries(std::string_view prefix,
                          const std::vector<std::string>& entries,
                          Settings* variables) {
  // With prefix PROG the lead is "PROG_", so PROG_LOG_LEVEL=3 becomes log-level with text "3". The
  // prefix is matched with its case, before the rest is lowered. An empty prefix leaves "_" as the
  // lead.
  const std::string lead = std::string(prefix) + "_";
  Settings values;
  for (const auto& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(entry).substr(0, eq);
    if (!name.starts_with(lead)) continue;
    std::string option(name.substr(lead.size()));
    for (char& c : option) {
      if (c == '_') c = '-';
    }
    option = toLower(option);
    // This has to come before the next statement, which moves option away. Two variables can end
    // as one option, such as PROG_A_B and PROG_a_b; the later entry then replaces both the value
    // and the recorded variable.
    if (variables != nullptr) (*variables)[option] = std::string(name);
    values[std::move(option)] = entry.substr(eq + 1);
  }
  return values;
}

// The words of the source report for a source word.
std::string sourceText(std::string_view source) {
  if (source == kSourceCmdline || source == kSourceArgs) return "argument list";
  if (source == kSourceEnviron) return "environment";
  if (source == kSourceCfgfile) return "configuration file";
  if (source == kSourceAwsps) return "Parameter Store";
  return std::string(source);
}

}  // namespace

Settings Normalize(std::string_view prefix,
                   const std::vector<std::string>& entries) {
  return normalizeEntries(prefix, entries, nullptr);
}

// Copies the arguments, so argv need not outlive the call. The program's name stays in the list,
// because commandLine removes the first element.
void SetCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  processArguments() = std::move(args);
}

Config::Config() = default;
Config::~Config() = default;

// An empty bind_ stands for a variable type the library cannot register, which stops the process
// here rather than leaving the option out.
void VarRef::bind(Config& config, std::string_view name,
                  std::string_view usage) const {
  if (!bind_) {
    fatal("variable type not supported for option " + std::string(name));
  }
  bind_(config, name, usage);
}

// Can be called repeatedly: registration happens once, while the records of the last parse are
// cleared on every call. Programs call it before adding options, and parse calls it again.
void Config::Init() {
  if (!flagSet_) {
    flagSet_ = std::make_unique<FlagSet>(Name);
    // Registration gives each switch its default, as every Config that
    // registers them starts from "off".
    versionSwitch = buildVersionSwitch = helpSwitch = helpJsonSwitch = false;
    // The value object keeps the address of this member, so the Config must not move once
    // initialized.
    flagSet_->Var(std::make_shared<StringValue>(&ConfigFile), "config-file",
                  "Read configuration from this array of files");
    flagSet_->Var(std::make_shared<StringValue>(&ParameterStorePrefix),
                  "parameter-store-prefix",
                  "Parameter store prefixes comma separated");
    flagSet_->Var(std::make_shared<BoolValue<bool>>(&versionSwitch), "version",
                  "Show version and exit");
    flagSet_->Var(std::make_shared<BoolValue<bool>>(&buildVersionSwitch),
                  "build-version", "Show build version and exit");
    flagSet_->Var(std::make_shared<BoolValue<bool>>(&helpSwitch), "help",
                  "Show this usage message");
    flagSet_->Var(std::make_shared<BoolValue<bool>>(&helpSwitch), "h",
                  "Show this usage message");
    flagSet_->Var(std::make_shared<BoolValue<bool>>(&helpJsonSwitch),
                  "help-json", "Show this usage message as JSON");
    Hide({"h", "build-version"});
    sensitive_ = std::make_unique<std::set<std::string, std::less<>>>();
  }
  // Without this a second Parse would report origins and bundle settings left from the first.
  bundles_.clear();
  sources_.clear();
  origins_.clear();
  notApplied_.clear();
  bundleOrigins_.clear();
  bundleOwners_.clear();
}

void Config::addValue(std::shared_ptr<Value> value, std::string_view name,
                      std::string_view usage) {
  if (!flagSet_) {
    fatal("option " + std::string(name) + " registered before Init");
  }
  flagSet_->Var(std::move(value), name, usage);
}

void Config::unsupported(std::string_view name) {
  fatal("variable type not supported for option " + std::string(name));
}

// Needs Init first, since binding registers into flagSet_ and Sensitive stops the process without
// its set. Hide alone has no such need.
void Config::AddMultiple(const Options& options) {
  for (const auto& [name, option] : options) {
    option.VarPtr.bind(*this, name, option.Usage);
    if (option.Hidden) Hide({name});
    if (option.Sensitive) Sensitive({name});
  }
}

void Config::Hide(std::initializer_list<std::string_view> names) {
  for (const auto name : names) hidden_.emplace_back(name);
}

void Config::Sensitive(std::initializer_list<std::string_view> names) {
  if (!sensitive_) fatal("Sensitive called before Init");
  for (const auto name : names) sensitive_->emplace(name);
}

bundle& Config::AddBundle(std::string_view name, std::string_view usage,
                          BundleMap options, std::string selected) {
  // The bundle lives on the heap, so the returned reference and the registered pointer survive
  // growth of this vector.
  ownedBundles_.push_back(
      std::make_unique<bundle>(std::move(options), std::move(selected)));
  bundle* b = ownedBundles_.back().get();
  Add(b, name, usage);
  return *b;
}

bool Config::isHidden(std::string_view name) const {
  for (const auto& h : hidden_) {
    if (h == name) return true;
  }
  return false;
}

bool Config::isSensitive(std::string_view name) const {
  // The set does not exist before Init; until then no option counts as sensitive.
  return sensitive_ && sensitive_->find(name) != sensitive_->end();
}

// This and the three accessors below dereference flagSet_, so Init must have run.
const std::vector<std::string>& Config::Args() const {
  return flagSet_->Args();
}
size_t Config::NArg() const { return flagSet_->NArg(); }
size_t Config::NFlag() const { return flagSet_->NFlag(); }
bool Config::Parsed() const { return flagSet_->Parsed(); }

std::vector<std::string> Config::environment() const {
  if (environForTesting) return environForTesting();
  std::vector<std::string> entries;
  // environ itself can be null, for example after clearenv, so it is tested along with the entry.
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr;
       ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<std::string> Config::commandLine() const {
  // The test list is used as it stands and must not include the program's name.
  if (commandLineForTesting) return *commandLineForTesting;
  std::vector<std::string> args =
      processArguments() ? *processArguments() : readProcCmdline();
  if (!args.empty()) args.erase(args.begin());  // the program's name
  return args;
}

// The first failed write is remembered in printErrno_, and from then on the loop writes nothing,
// so output is cut off at one point instead of having gaps. Exit reports the failure.
void Config::Print(std::string_view text) {
  if (outputForTesting != nullptr) {
    outputForTesting->append(text);
    return;
  }
  // Straight to the descriptor, so that the error of each write is known.
  while (!text.empty() && printErrno_ == 0) {
    const ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as EIO; retrying it could loop forever. A partial write
    // just continues with the remaining text.
    if (n <= 0) {
      printErrno_ = n < 0 ? errno : EIO;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Config::Exit(int status) {
  // A failed write turns success into status 1. A status that already signals failure is kept, and
  // then no message is printed.
  if (printErrno_ != 0 && status == 0) {
    const std::string line =
        "error writing output: " + errnoText(printErrno_) + "\n";
    // Nothing is left to tell if standard error fails too.
    (void)!::write(2, line.data(), line.size());
    status = 1;
  }
  // With the test hook this function returns, which is why the parser returns straight after
  // calling it.
  if (exitForTesting) {
    exitForTesting(status);
    return;
  }
  std::fflush(stdout);
  std::exit(status);
}

// --- Parsing --------------------------------------------------------------

Error Config::Parse() { return parse(commandLine(), kSourceCmdline); }

Error Config::Parse(std::vector<std::string> args) {
  return parse(std::move(args), kSourceArgs);
}

// Returns a reference to a shared empty map when the source has no bundles, so callers need not
// test for absence.
const Settings& Config::bundleSettings(std::string_view source) const {
  static const Settings kNone;
  const auto it = bundles_.find(source);
  return it == bundles_.end() ? kNone : it->second;
}

Settings Config::liveBundleSettings(std::string_view source) const {
  // A bundle that the trial saw selected in a file the real pass does not
  // read (the argument list named other files) must not apply.
  Settings live;
  const auto owners = bundleOwners_.find(source);
  for (const auto& [name, text] : bundleSettings(source)) {
    if (owners != bundleOwners_.end()) {
      const auto owner = owners->second.find(name);
      if (owner != owners->second.end()) {
        const auto set = sources_.find(owner->second);
        // A setting passes only if the real pass recorded its bundle under this same source. For
        // example, a file named in the environment may select a bundle while the argument list
        // names another file: the bundle then has no entry in sources_ and its settings are left
        // out.
        if (set == sources_.end() || set->second != source) continue;
      }
    }
    live[name] = text;
  }
  return live;
}

Error Config::parse(std::vector<std::string> args, std::string_view source) {
  Init();
  // A variable's name ends at the first '=', so a prefix containing one could never match.
  if (EnvPrefix.find('=') != std::string::npos) {
    return Error("invalid character in environment prefix: '='");
  }
  // The cache lives for one parse: both passes see the same contents of a file, and the next Parse
  // reads it afresh.
  files_.clear();
  Error err = parseSources(std::move(args), source);
  files_.clear();  // the contents are not needed after the start
  return err;
}

Error Config::parseSources(std::vector<std::string> args,
                           std::string_view source) {
  // The Parameter Store prefix as the trial left it: named in any source the
  // trial read, it makes the client before the version switches are looked
  // at, though the trial's values themselves are undone.
  std::string trialPrefix;
  // An error in the trial, such as a bad argument, ends the parse before any value has been
  // applied for good.
  if (auto err = collectBundleHits(source, args, trialPrefix)) return err;
  if (!trialPrefix.empty()) {
    if (auto err = makeSsmClient()) return err;
  }
  // Only the map of this call's source word can hold anything.
  for (const std::string_view word : {kSourceCmdline, kSourceArgs}) {
    // Bundle settings go in before the argument list is parsed, because parsing overwrites without
    // looking at marks. A bundle's level=1 followed by -level=2 thus ends as 2.
    if (auto err = setMultiple(word, bundleSettings(word),
                               bundleOrigins_[std::string(word)])) {
      return err;
    }
  }
  // Taken after the bundle settings, so that the comparison below credits the argument list only
  // with what it changed itself.
  const Settings before = flattenFlagset();
  if (auto err = flagSet_->Parse(std::move(args))) return err;
  for (const auto& name : changedOpts(before)) {
    sources_[name] = source;
    origins_[name] = sourceText(source);
  }
  // Catches options newly set to an empty text, which changedOpts cannot tell from unset ones.
  flagSet_->Visit([&](const FlagSet::Flag& flag) {
    if (before.count(flag.Name) == 0) origins_[flag.Name] = sourceText(source);
  });

  // The switch may come from the arguments just parsed or be left from the trial, which covers the
  // environment and files.
  if (versionSwitch) {
    Print(Name + " version " + Version.text + "\n");
    Exit(0);
    return Error();
  }
  if (buildVersionSwitch) {
    Print(BuildVersion + "\n");
    Exit(0);
    return Error();
  }

  // A bad value in the environment is not reported: the option keeps the
  // value it had, unmarked, so a weaker source or its default still applies.
  Settings variables;
  const Settings environ = environmentValues(&variables);
  (void)setMultiple(kSourceEnviron, environ, variables, true);
  // Here the bundle settings come after the source's own values, the reverse of the argument list.
  // setMultiple skips marked options, so whatever the environment set directly stays ahead of its
  // bundles.
  if (auto err = setMultiple(kSourceEnviron, liveBundleSettings(kSourceEnviron),
                             bundleOrigins_[std::string(kSourceEnviron)])) {
    return err;
  }
  // By now the argument list, the environment and their bundles have all had their chance to name
  // the files.
  if (!ConfigFile.empty()) {
    if (auto err = readConfigFiles()) return err;
  }
  if (auto err = setMultiple(kSourceCfgfile, liveBundleSettings(kSourceCfgfile),
                             bundleOrigins_[std::string(kSourceCfgfile)])) {
    return err;
  }
  if (!ParameterStorePrefix.empty()) {
    // The trial collects bundle settings without applying them, so a prefix given by a bundle
    // first shows up here, with possibly no client made yet.
    if (!ssmClient_) {
      if (auto err = makeSsmClient()) return err;
    }
    Settings names;
    auto [values, err] =
        readParameterStore(*ssmClient_, ParameterStorePrefix, &names);
    // Values read before the failure are dropped with it; none has been applied.
    if (err) return err;
    for (auto& [option, name] : names) name = "Parameter Store " + name;
    // Values that name no option or that an option rejects are dropped, and
    // a rejected one leaves its option as it was.
    (void)setMultiple(kSourceAwsps, values, names, true);
  }

  // Tested after all sources, so a help switch in the environment or a file works too. JSON wins
  // when both are on.
  if (helpJsonSwitch) {
    UsageJSON(false, false);
    Exit(0);
    return Error();
  }
  if (helpSwitch) {
    Usage(false);
    Exit(0);
    return Error();
  }
  return Error();
}

Settings Config::environmentValues(Settings* origins) const {
  Settings variables;
  Settings values = normalizeEntries(EnvPrefix, environment(), &variables);
  if (origins != nullptr) {
    for (const auto& [option, variable] : variables) {
      (*origins)[option] = "environment " + variable;
    }
  }
  return values;
}

// Runs the sources once to fill bundles_, bundleOrigins_ and bundleOwners_, which are kept along
// with files_. Option values, marks, sources_ and origins_ are put back even when the trial fails.
Error Config::collectBundleHits(std::string_view source,
                                const std::vector<std::string>& args,
                                std::string& trialPrefix) {
  const FlagSet::State saved = flagSet_->SaveState();
  const auto savedSources = sources_;
  const auto savedOrigins = origins_;
  // The trial writes into the options' variables. Whatever it wrote is
  // undone afterwards: a value from a source the real pass does not apply
  // (a configuration file named in the environment while the argument list
  // names another) must not survive. Only the version switches keep what
  // the trial gave them, so that one in the environment or a file still
  // answers before the sources are read again.
  std::vector<std::function<void()>> undo;
  flagSet_->VisitAll([&](const FlagSet::Flag& flag) {
    // Taken before the trial writes anything, for every registered option, set or not.
    undo.push_back(flag.value->Snapshot());
  });
  std::set<std::string, std::less<>> seen;  // bundles counted already

  const auto trial = [&]() -> Error {
    if (auto err = flagSet_->Parse(args)) return err;
    // collectHits also puts the marks back. Each later source in the trial can therefore write an
    // option that a stronger one has set, and seen is what keeps a bundle with the first source
    // that selected it.
    bundles_[std::string(source)] = collectHits(saved, seen, source);
    (void)setMultiple(kSourceEnviron, environmentValues(nullptr));
    bundles_[std::string(kSourceEnviron)] =
        collectHits(saved, seen, kSourceEnviron);
    // ConfigFile as the argument list and the environment left it.
    if (!ConfigFile.empty()) {
      if (auto err = readConfigFiles()) return err;
      bundles_[std::string(kSourceCfgfile)] =
          collectHits(saved, seen, kSourceCfgfile);
    }
    return Error();
  };
  trial_ = true;
  Error err = trial();
  trial_ = false;
  // Has to be read before the undo loop, which resets this member as well.
  trialPrefix = ParameterStorePrefix;
  const bool version = versionSwitch;
  const bool buildVersion = buildVersionSwitch;
  for (const auto& restore : undo) restore();
  // The undo loop has just reset both switches, as they are registered options, so the saved
  // copies go in after it.
  versionSwitch = version;
  buildVersionSwitch = buildVersion;
  flagSet_->RestoreState(saved);
  sources_ = savedSources;
  origins_ = savedOrigins;
  return err;
}

Settings Config::collectHits(const FlagSet::State& saved,
                             std::set<std::string, std::less<>>& seen,
                             std::string_view source) {
  Settings hits;
  Settings& origins = bundleOrigins_[std::string(source)];
  Settings& owners = bundleOwners_[std::string(source)];
  flagSet_->Visit([&](const FlagSet::Flag& flag) {
    const auto* b = dynamic_cast<const bundle*>(flag.value);
    // Skips options that are not bundles and bundles already claimed by a stronger source.
    if (b == nullptr || seen.count(flag.Name) > 0) return;
    seen.insert(flag.Name);
    if (auto settings = b->get()) {
      for (auto& [name, text] : *settings) {
        // When two bundles of one source set the same option, the one visited later wins, and its
        // owner and origin are replaced with it.
        hits[name] = text;
        owners[name] = flag.Name;
        origins[name] = "bundle " + flag.Name + "=" + b->String() + " from " +
                        (source == kSourceEnviron   ? "the environment"
                         : source == kSourceCfgfile ? "configuration files"
                                                    : "the argument list");
      }
    }
  });
  // Clears this source's marks so that the next Visit shows only what the next source sets. Values
  // are not touched here.
  flagSet_->RestoreState(saved);
  return hits;
}

void Config::noteNotApplied(std::string origin, std::string_view name,
                            std::string_view value, std::string reason) {
  // Both passes go through the same setters, so without this test the trial would add entries to
  // the report as well.
  if (trial_) return;
  notApplied_.push_back({std::move(origin), std::string(name),
                         std::string(value), std::move(reason)});
}

std::string Config::originOf(std::string_view name) const {
  const auto it = origins_.find(name);
  // An option that no source has set has no entry and reports "default".
  return it == origins_.end() ? "default" : it->second;
}

// Applies a batch of values from one source, skipping options that are already marked. A failure
// does not stop the batch: the remaining values are still tried and the last error is returned,
// which callers may return or ignore. With keepOnFailure a rejected value leaves the option's
// variable as it was.
Error Config::setMultiple(std::string_view source, const Settings& values,
                          const Settings& origins, bool keepOnFailure) {
  if (values.empty()) return Error();
  // A copy from before the batch, so the marks it holds come from earlier steps and not from this
  // loop.
  const auto marked = flagSet_->SaveState().marks;
  Error last;
  for (const auto& [name, text] : values) {
    const auto known = origins.find(name);
    std::string origin =
        known != origins.end() ? known->second : sourceText(source);
    if (marked.count(name) > 0) {
      noteNotApplied(std::move(origin), name, text,
                     "weaker than " + originOf(name));
      continue;
    }
    const FlagSet::Flag* flag = flagSet_->Lookup(name);
    std::function<void()> undo;
    // Taken before Set, since a rejected text may already have changed the variable. An unknown
    // name has nothing to save.
    if (flag != nullptr && keepOnFailure) undo = flag->value->Snapshot();
    if (auto err = flagSet_->Set(name, text)) {
      if (undo) undo();
      noteNotApplied(std::move(origin), name, text,
                     flag == nullptr ? "no such option"
                                     : "value rejected: " + err.message());
      last = std::move(err);
    } else {
      sources_[name] = std::string(source);
      origins_[name] = std::move(origin);
    }
  }
  return last;
}

Error Config::readConfigFiles() {
  // A file may set "config-file"; the list read here stays the one given.
  const std::string list = ConfigFile;
  size_t start = 0;
  for (;;) {
    // Files are read from left to right and each marks what it sets, so with "a.json,b.json" a
    // value in a.json beats the same option in b.json. The first error ends the list.
    const size_t comma = list.find(',', start);
    // Without a further comma the count is huge, and substr cuts it to the rest of the list.
    if (auto err = readFile(list.substr(start, comma - start))) return err;
    if (comma == std::string::npos) return Error();
    start = comma + 1;
  }
}

namespace {

// Opens and reads a file once, up to one byte past the size limit.
void loadFile(const std::string& path, int& openErrno, int& readErrno,
              bool& tooLarge, std::string& contents) {
  // A path with a NUL byte cannot name a file; the system would see only
  // the part before it.
  if (path.find('\0') != std::string::npos) {
    openErrno = EINVAL;
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    openErrno = errno;
    return;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErrno = errno;
      break;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    // A file of exactly the limit is accepted; one byte more stops the reading.
    if (contents.size() > kMaxConfigFileSize) {
      tooLarge = true;
      break;
    }
  }
  ::close(fd);
  // Partial contents are dropped, and the swap releases their memory, which clear would keep.
  if (readErrno != 0 || tooLarge) std::string().swap(contents);
}

}  // namespace

Error Config::readFile(const std::string& path) {
  auto it = files_.find(path);
  // Failures are cached too, so the real pass gets the same outcome as the trial even if the file
  // changes in between.
  if (it == files_.end()) {
    FileRead read;
    loadFile(path, read.openErrno, read.readErrno, read.tooLarge,
             read.contents);
    it = files_.emplace(path, std::move(read)).first;
  }
  const FileRead& file = it->second;
  const std::string origin = "configuration file " + path;
  if (file.openErrno != 0) {
    // The default file is optional; a file the user named is not.
    if (flagWasSet("config-file")) {
      return Error("open " + path + ": " + errnoText(file.openErrno));
    }
    noteNotApplied(origin, "", "",
                   "not read: open: " + errnoText(file.openErrno));
    return Error();
  }
  if (file.readErrno != 0) {
    // Unreadable, such as a directory: skipped.
    noteNotApplied(origin, "", "",
                   "not read: read: " + errnoText(file.readErrno));
    return Error();
  }
  if (file.tooLarge) {
    // Unlike an unreadable file, one over the limit fails the parse even when it is the default
    // file.
    return Error(origin + ": larger than " +
                 std::to_string(kMaxConfigFileSize) + " bytes");
  }
  return readJsonBuffer(file.contents, origin);
}

Error Config::readJsonBuffer(std::string_view bytes,
                             const std::string& origin) {
  auto [members, err] = ReadJsonObjectTexts(bytes);
  if (err) return err;
  for (const auto& [name, text] : members) {
    // The mark is checked for each member as it comes, so values from stronger sources and from
    // earlier files both stand.
    if (flagWasSet(name)) {
      noteNotApplied(origin, name, text, "weaker than " + originOf(name));
      continue;
    }
    // An unknown option is recognized by the words "no such flag" in the message. Changing that
    // text in the flag set would turn skipped members into failures. Any other error, such as a
    // malformed number, ends the parse.
    if (auto setErr = flagSet_->Set(name, text)) {
      // Members for other programs or older versions are skipped quietly.
      if (setErr.message().find("no such flag") != std::string::npos) {
        noteNotApplied(origin, name, text, "no such option");
        continue;
      }
      return setErr;
    }
    sources_[name] = std::string(kSourceCfgfile);
    origins_[name] = origin;
  }
  return Error();
}

// On success ssmClient_ is not null, as a factory that gives neither client nor error is turned
// into an error. On failure the client from before is kept.
Error Config::makeSsmClient() {
  if (ssmClientFactoryForTesting) {
    auto [client, err] = ssmClientFactoryForTesting();
    if (err) return err;
    if (!client) return Error("failed to create ssm client");
    ssmClient_ = std::move(client);
    return Error();
  }
  auto [awsConfig, err] = paramstore::LoadDefaultConfig();
  if (err) return err;
  auto client = paramstore::NewFromConfig(std::move(awsConfig));
  if (!client) return Error("failed to create ssm client");
  ssmClient_ = std::move(client);
  return Error();
}

bool Config::flagWasSet(std::string_view name) const {
  return flagSet_->IsMarked(name);
}

// Visit covers the options that have been set, so one still at its default has no entry.
Settings Config::flattenFlagset() const {
  Settings texts;
  flagSet_->Visit([&](const FlagSet::Flag& flag) {
    texts[flag.Name] = flag.value->String();
  });
  return texts;
}

std::vector<std::string> Config::changedOpts(const Settings& before) const {
  std::vector<std::string> changed;
  flagSet_->Visit([&](const FlagSet::Flag& flag) {
    const auto it = before.find(flag.Name);
    std::string_view old;
    // An option missing from the earlier texts compares as empty. One that went from unset to "5"
    // is reported; one set to "" is not.
    if (it != before.end()) old = it->second;
    if (flag.value->String() != old) changed.push_back(flag.Name);
  });
  return changed;
}

// Reads the parameters under each comma-separated prefix, page by page, into option texts. The
// first value for an option wins, so earlier prefixes are stronger. An error comes back together
// with what had been read so far.
Result<Settings> readParameterStore(paramstore::Client& client,
                                    std::string_view prefixes,
                                    Settings* names) {
  Settings result;
  if (prefixes.empty()) return {result, Error()};
  size_t start = 0;
  for (;;) {
    const size_t comma = prefixes.find(',', start);
    std::string path(prefixes.substr(start, comma - start));
    // The closing slash makes the cut below exact: "/app/prod" becomes "/app/prod/", and
    // "/app/prod/level" yields the option "level".
    if (path.empty() || path.back() != '/') path.push_back('/');
    paramstore::GetParametersByPathInput input;
    input.Path = path;
    input.WithDecryption = true;
    // Every token this path gave: a server that cycles through a few would
    // page forever if only the last one were compared.
    std::set<std::string, std::less<>> tokens;
    size_t parameters = 0;
    for (int pages = 1;; ++pages) {
      auto [page, err] = client.GetParametersByPath(input);
      if (err) return {std::move(result), std::move(err)};
      if (!page) return {std::move(result), Error("unexpected EOF")};
      parameters += page->Parameters.size();
      // Counts across all pages of this path, including entries skipped below, and starts again
      // for the next prefix.
      if (parameters > kMaxParametersPerPath) {
        return {std::move(result),
                Error("parameter store path " + path + ": more than " +
                      std::to_string(kMaxParametersPerPath) + " parameters")};
      }
      for (const auto& parameter : page->Parameters) {
        if (!parameter) continue;
        const std::string name = parameter->Name.value_or("");
        // A name no longer than the path leaves nothing to serve as an option name.
        if (name.size() <= path.size()) continue;
        // A name outside the path is kept whole.
        std::string option =
            name.starts_with(path) ? name.substr(path.size()) : name;
        if (result.count(option) > 0) continue;  // the first value wins
        if (names != nullptr) (*names)[option] = name;
        result[option] = parameter->Value.value_or("");
      }
      const std::string token = page->NextToken.value_or("");
      // A token seen before ends this path quietly, without an error, and what was read is kept.
      if (token.empty() || !tokens.insert(token).second) break;
      // Tested only when another page is due, so a path that fills exactly the permitted number of
      // pages still succeeds.
      if (pages >= kMaxPagesPerPath) {
        return {std::move(result),
                Error("parameter store path " + path + ": more than " +
                      std::to_string(kMaxPagesPerPath) + " pages")};
      }
      input.NextToken = token;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {std::move(result), Error()};
}

}  // namespace bc::config
