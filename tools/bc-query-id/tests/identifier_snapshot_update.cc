// Recomputes identifier snapshot files in place: every input of each file
// is digested in the four modes under the file's options, through the same
// set-up and digest call as the replay test. identifier_snapshot.py runs
// it and shows the differences; see HACKING.md.
//
//   bc_snapshot_update FILE...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/bc-query-id/tests/identifier_snapshot.h"

int main(int argc, char** argv) {
  using namespace bc::tool::snapshot;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    auto [file, err] = Parse(text.str());
    if (err) {
      std::fprintf(stderr, "%s: %s\n", argv[i], err.message().c_str());
      return 1;
    }
    if (auto setupErr = ApplyOptions(file.options)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], setupErr.message().c_str());
      return 1;
    }
    for (auto& entry : file.entries) {
      entry.byMode.clear();
      for (const auto mode : kModes) {
        entry.byMode[std::string(mode)] = Compute(mode, entry.input);
      }
    }
    std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
    out << Format(file);
    if (!out.flush()) {
      std::fprintf(stderr, "%s: write failed\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
