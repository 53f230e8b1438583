// Replays the identifier snapshot (testdata/snapshot/*.snap) through the
// tool's set-up and the record loop's digest call; any identifier, verb,
// digest or tags that moved fails, with the input, the options and both
// results. A deliberate change is made with identifier_snapshot.py, which
// rewrites the files and prints what moved.
#include "tools/bc-query-id/tests/identifier_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bc-query-id/main.h"

namespace bc::tool::snapshot {
namespace {

std::vector<std::filesystem::path> snapshotFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& item :
       std::filesystem::directory_iterator(BC_SNAPSHOT_DIR)) {
    if (item.path().extension() == ".snap") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string optionsText(const std::vector<std::string>& options) {
  if (options.empty()) return "(defaults)";
  std::string text;
  for (const auto& option : options) {
    if (!text.empty()) text += ' ';
    text += "'" + Escape(option) + "'";
  }
  return text;
}

class IdentifierSnapshotTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)ApplyOptions({}); }
};

TEST_F(IdentifierSnapshotTest, EveryRecordedResultHolds) {
  const auto files = snapshotFiles();
  ASSERT_FALSE(files.empty()) << "no snapshot files in " << BC_SNAPSHOT_DIR;
  size_t records = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto [file, parseErr] = Parse(text.str());
    ASSERT_FALSE(parseErr) << parseErr.message();
    const Error err = ApplyOptions(file.options);
    ASSERT_FALSE(err) << optionsText(file.options) << ": " << err.message();
    // A broken rule moves hundreds of records; the first few tell the story.
    constexpr int kShown = 10;
    int differences = 0;
    for (const auto& entry : file.entries) {
      ASSERT_EQ(entry.byMode.size(), std::size(kModes))
          << "input \"" << Escape(entry.input) << "\" lacks a mode";
      for (const auto& [mode, expected] : entry.byMode) {
        ++records;
        const Outcome actual = Compute(mode, entry.input);
        if (actual == expected) continue;
        if (++differences > kShown) continue;
        ADD_FAILURE() << "identifier snapshot differs\n"
                      << "  file:     " << path.filename().string() << "\n"
                      << "  options:  " << optionsText(file.options) << "\n"
                      << "  mode:     " << mode << "\n"
                      << "  input:    \"" << Escape(entry.input) << "\"\n"
                      << "  expected: " << Describe(expected) << "\n"
                      << "  actual:   " << Describe(actual);
      }
    }
    if (differences > kShown) {
      ADD_FAILURE() << differences - kShown << " more differences in "
                    << path.filename().string()
                    << "; identifier_snapshot.py shows them all";
    }
  }
  // The snapshot pins a few thousand records; a truncated file would not.
  EXPECT_GT(records, 2000u);
}

}  // namespace
}  // namespace bc::tool::snapshot
