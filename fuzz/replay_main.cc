// A main for fuzz targets where libFuzzer is not available (g++, or a clang
// without its fuzzer runtime). It runs every input file given on the command
// line, directories included, through LLVMFuzzerTestOneInput, so saved
// corpora and crash reproducers stay regression tests in every build.
//
// With --mutate=N it then runs N inputs derived from the corpus by a small
// seeded mutator (byte flips, insertions of SQL tokens, splices). Runs are
// reproducible: the same corpus and --seed give the same inputs. This is no
// replacement for coverage-guided fuzzing; it shakes the targets under the
// sanitizer build where libFuzzer cannot be had.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                         input.size());
}

// Tokens that steer the SQL scanners into their less common paths.
constexpr std::array<std::string_view, 24> kTokens = {
    "'",  "\"", "`",  "[",      "]",    "/*",       "*/",   "/*!",
    "--", "\\", "0x", "1e",     ".",    "$",        "=",    " ",
    "_",  "(",  ")",  "select", "\xA0", "\xC3\xA9", "\xFF", "\0"};

std::string mutate(std::string s, const std::vector<std::string>& corpus,
                   std::mt19937_64& rng) {
  const auto pick = [&rng](size_t n) {
    return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n);
  };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < steps; ++k) {
    switch (rng() % 4) {
      case 0:
        if (!s.empty())
          s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1: {
        const auto token = kTokens[pick(kTokens.size())];
        const std::string t =
            token.empty() ? std::string(1, '\0') : std::string(token);
        s.insert(pick(s.size() + 1), t);
        break;
      }
      case 2:
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
        break;
      default: {
        const std::string& other = corpus[pick(corpus.size())];
        if (!other.empty())
          s.insert(pick(s.size() + 1), other.substr(pick(other.size())));
        break;
      }
    }
  }
  if (s.size() > 8192) s.resize(8192);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  unsigned long long seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--mutate=", 0) == 0) {
      mutations = std::strtol(argv[i] + 9, nullptr, 10);
      continue;
    }
    if (arg.rfind("--seed=", 0) == 0) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
      continue;
    }
    const std::filesystem::path path(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 1;
    }
    for (const auto& file : files) {
      corpus.push_back(readFile(file));
      run(corpus.back());
    }
  }
  std::printf("replayed %zu inputs\n", corpus.size());
  if (mutations > 0) {
    if (corpus.empty()) corpus.emplace_back();
    std::mt19937_64 rng(seed);
    for (long k = 0; k < mutations; ++k) {
      run(mutate(corpus[static_cast<size_t>(rng() % corpus.size())], corpus,
                 rng));
    }
    std::printf("ran %ld mutated inputs (seed %llu)\n", mutations, seed);
  }
  return 0;
}
