// The cost of the configuration library at start-up: registering and
// parsing a program's options from the argument list, the environment and a
// configuration file, and building the listings.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"

namespace bc::config {
namespace {

// A Program registers two options for each index, one text and one number, so 64 beside the
// built-in ones.
constexpr int kOptions = 32;

// The flag set keeps pointers into texts and numbers, and a callback captures this. The vectors
// are therefore sized up front and the object must stay where it was built.
struct Program {
  Config config;
  std::vector<std::string> texts = std::vector<std::string>(kOptions);
  std::vector<int64_t> numbers = std::vector<int64_t>(kOptions);
  std::vector<std::string> env;
  std::string output;

  explicit Program(const std::string& configFile) {
    config.Name = "prog";
    config.EnvPrefix = "PROG";
    config.ConfigFile = configFile;
    // The callback copies env when Parse asks for it, so entries pushed after this line still
    // count.
    config.environForTesting = [this] { return env; };
    config.outputForTesting = &output;
    config.Init();
    for (int i = 0; i < kOptions; ++i) {
      config.Add(&texts[static_cast<size_t>(i)], "text-" + std::to_string(i),
                 "A text option of the benchmark");
      config.Add(&numbers[static_cast<size_t>(i)],
                 "number-" + std::to_string(i),
                 "A number option of the benchmark");
    }
    // These lack the PROG_ prefix; they measure the cost of skipping unrelated variables.
    for (int i = 0; i < 64; ++i)
      env.push_back("OTHER_" + std::to_string(i) + "=x");
    // PROG_TEXT_3 loses its prefix and reaches option text-3.
    for (int i = 0; i < 8; ++i) {
      env.push_back("PROG_TEXT_" + std::to_string(i) + "=from the environment");
    }
  }
};

// The caller owns the file and must remove it.
std::string writeConfigFile() {
  char path[] = "/tmp/config_benchXXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream out(path);
  out << "{";
  for (int i = 0; i < kOptions; ++i) {
    out << (i ? "," : "") << "\"number-" << i << "\": " << i * 1000;
  }
  out << "}";
  return path;
}

void BM_RegisterAndParse(benchmark::State& state) {
  const std::string file = writeConfigFile();
  // The file also gives number-31, as 31000, but the argument list is stronger and leaves 7.
  const std::vector<std::string> args = {"-text-30=a", "--number-31", "7",
                                         "rest"};
  for (auto _ : state) {
    // Built inside the loop, so registration is timed along with parsing.
    Program p(file);
    auto err = p.config.Parse(args);
    benchmark::DoNotOptimize(err);
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_RegisterAndParse);

// A long argument list: the cost per argument must stay flat as the list
// grows (each option is consumed in constant time).
void BM_ParseLongArgumentList(benchmark::State& state) {
  std::vector<std::string> args;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Indexes wrap at 32, so a long list sets the same options again and again.
    args.push_back("-text-" + std::to_string(i % kOptions) + "=x");
  }
  for (auto _ : state) {
    // An empty name skips reading configuration files.
    Program p("");
    auto err = p.config.Parse(args);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseLongArgumentList)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_UsageText(benchmark::State& state) {
  Program p("");
  for (auto _ : state) {
    auto text = p.config.usageText(true);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_UsageText);

void BM_UsageJsonIndented(benchmark::State& state) {
  Program p("");
  for (auto _ : state) {
    // Print appends to this string, so without clearing it the text would grow with each
    // iteration.
    p.output.clear();
    p.config.UsageJSON(true, true);
    benchmark::DoNotOptimize(p.output);
  }
}
BENCHMARK(BM_UsageJsonIndented);

}  // namespace
}  // namespace bc::config
