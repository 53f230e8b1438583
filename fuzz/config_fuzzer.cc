// Fuzz target for the configuration library: an argument list, environment
// entries and a configuration file's bytes, read through Config::Parse with
// options of every kind the library binds (and a bundle), plus the JSON
// reader and the environment filter on their own.
//
// Input layout: [0] the number of arguments (0-31), [1] the number of
// environment entries (0-15), then that many NUL-terminated texts, and the
// rest of the input is the configuration file.
//
// Besides crashes and sanitizer reports it checks that parsing the same
// sources into a fresh Config gives the same error, the same values and the
// same source report, and that after a successful parse every option that
// no source set holds its default: nothing the trial pass read, and nothing
// a rejected value wrote, may survive.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/aws/ssm_client.h"
#include "config/config.h"
#include "config/json_reader.h"

namespace {

using namespace bc::config;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Sources {
  std::vector<std::string> args;
  std::vector<std::string> environ;
};

// The file every parse reads. Texts that could name another configuration
// file are dropped, so no input can make the library read a device (such
// as /dev/stdin, which would wait for ever) or a file outside the run.
// It is removed when the fuzzer exits: every fuzzing process makes its own,
// and a run of many would otherwise fill the temporary directory. Never
// destroyed, so the exit handler can still read it.
const std::string& configPath() {
  static const std::string* const path = [] {
    auto* p = new std::string(
        (std::filesystem::temp_directory_path() /
         ("bc-config-fuzz-" + std::to_string(::getpid()) + ".json"))
            .string());
    std::atexit([] { ::unlink(configPath().c_str()); });
    return p;
  }();
  return *path;
}

void writeConfigFile(std::string_view bytes) {
  const int fd = ::open(configPath().c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Everything one parse produced: its error and every option's text.
std::string parseOnce(const Sources& sources) {
  bool verbose = false;
  int64_t count = 7;
  uint64_t limit = 10;
  double ratio = 0.5;
  std::string name = "none";
  Duration delay = std::chrono::seconds(1);
  StringSlice words{"a", "b"};
  Byte sep = '\t';
  StringChoose mode = NewStringChoose("mssql", {"mysql", "pgsql", "redis"});

  Config config;
  config.Name = "fuzz";
  config.Version = {"1.0"};
  config.EnvPrefix = "BC";
  config.ConfigFile = configPath();
  std::string printed;
  config.outputForTesting = &printed;
  config.exitForTesting = [](int) {};
  config.ssmClientFactoryForTesting = [] {
    return bc::Result<std::unique_ptr<bc::paramstore::Client>>{
        nullptr, bc::Error("no parameter store in the fuzzer")};
  };
  config.environForTesting = [&sources] { return sources.environ; };
  config.Init();
  config.Add(&verbose, "verbose", "Talk more");
  config.Add(&count, "count", "A signed number");
  config.Add(&limit, "limit", "An unsigned number");
  config.Add(&ratio, "ratio", "A real number");
  config.Add(&name, "name", "A text");
  config.Add(&delay, "delay", "A duration");
  config.Add(&words, "words", "A list");
  config.Add(&sep, "sep", "A byte");
  config.Add(&mode, "mode", "A choice");
  config.Hide({"limit"});
  config.Sensitive({"name"});
  config.AddBundle("preset", "Settings together",
                   {{"fast", {"count=3", "verbose"}},
                    {"slow", {"delay=1m", "words=x,y"}},
                    {"odd", {"mode=nosuch", "sep=\xFF\xFE"}}});

  const bc::Error err = config.Parse(sources.args);
  std::string state = err ? "error: " + err.message() : "ok";
  config.flagSet().VisitAll([&state](const FlagSet::Flag& flag) {
    state += "\n" + flag.Name + "=" + flag.value->String();
  });
  for (const auto& [option, source] : config.sources()) {
    state += "\n" + option + " from " + source;
  }
  // A switch that prints (help, help-json, version) ends the parse early,
  // and the usage text starts with Init, which forgets the sources.
  if (!err && printed.empty()) {
    config.flagSet().VisitAll([&config](const FlagSet::Flag& flag) {
      // The version switches keep what the trial gave them by design; "h"
      // and "help" share one variable.
      if (flag.Name == "version" || flag.Name == "build-version" ||
          flag.Name == "h" || flag.Name == "help") {
        return;
      }
      if (config.origins().count(flag.Name) == 0) {
        check(flag.value->String() == flag.DefValue);
      }
    });
  }
  for (const auto& [option, origin] : config.origins()) {
    check(config.flagSet().Lookup(option) != nullptr && !origin.empty());
  }
  for (const NotApplied& entry : config.notApplied()) {
    check(!entry.origin.empty() && !entry.reason.empty());
  }
  state += "\n" + config.SourceReport(false) + config.SourceReport(true);
  return state + "\n" + printed;
}

bool mayNameAFile(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("config") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t argCount = data[0] & 0x1F;
  const size_t envCount = data[1] & 0x0F;
  Sources sources;
  size_t pos = 2;
  for (size_t i = 0; i < argCount + envCount && pos < size; ++i) {
    const size_t end = std::min(input.find('\0', pos), size);
    std::string text(input.substr(pos, end - pos));
    pos = std::min(end + 1, size);
    if (mayNameAFile(text)) continue;
    (i < argCount ? sources.args : sources.environ).push_back(std::move(text));
  }
  const std::string_view file = input.substr(pos);

  (void)ReadJsonObjectTexts(file);
  (void)Normalize("BC", sources.environ);

  writeConfigFile(file);
  const std::string first = parseOnce(sources);
  check(parseOnce(sources) == first);
  return 0;
}
