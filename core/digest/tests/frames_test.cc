// Waiting runs are kept as compact frames and must come back exactly as they
// were saved: a field restored wrong would change digests only on the
// queries deep enough to suspend a run with that field set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fault.h"
#include "core/digest/digest_pass_state.h"

namespace bc::digest::detail {
namespace {

// Compares every byte of the RunFields part, so a field added there is covered without touching
// this test. A PassState can be passed directly. The tables and regionAtoms lists need their own
// comparison, which the tests make after a pop.
bool sameFields(const RunFields& a, const RunFields& b) {
  return std::memcmp(&a, &b, sizeof(RunFields)) == 0;
}

// One pattern of waiting runs. fill receives a default PassState and sets just the fields its
// pattern needs, from the level alone, so different levels give different neighbours on the stack.
struct Shape {
  std::string name;
  std::function<void(PassState&, int64_t level)> fill;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Shape.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kLevels = 40;

std::vector<Shape> shapes() {
  return {
      {"FreshRun", [](PassState&, int64_t) {}},
      {"NestedSubQueries",
       [](PassState& s, int64_t level) {
         s.base = 27 + 8 * level;
         s.readPos = 8;
         s.writePos = 7;
         s.scanEnd = s.windowEnd = 64000 - 8 * level;
         s.nested = level > 0;
         s.selectStart = 6;
         s.selectDepth = 0;
         s.columnSection = ColumnSection::Select;
         s.groupStartsBegin = static_cast<size_t>(level);
         s.pending = Pending::SubQuery;
         s.callStart = 8;
       }},
      // Every word differs from the run below it, by the largest steps.
      {"ExtremeValues",
       [](PassState& s, int64_t level) {
         // Neighbouring levels swap between the two ends of each range. The step from kMin to kMax
         // does not fit in int64_t, so storage that works with differences has to survive
         // wrapping.
         const bool odd = level % 2 != 0;
         s.selectForced = s.tablesByExpr = s.caseStrip = odd;
         s.joinQuote = odd ? '"' : '\0';
         s.base = odd ? kMax : kMin;
         s.readPos = odd ? kMin : kMax;
         s.writePos = odd ? -1 : 0;
         s.givenFlags = odd ? ~uint32_t{0} : 0;
         s.flags = odd ? 0 : ~uint32_t{0};
         s.truncated = s.stop = s.overLimit = !odd;
         s.groupEndsBegin = odd ? ~size_t{0} : 0;
         // These move by one per level instead of swapping ends. Levels are small and not
         // negative, so neither kMin + level nor kMax - level overflows.
         s.tablesStart = s.whereEnd = s.caseDepth = kMin + level;
         s.regionStart = kMax - level;
         s.regionLength = level;
         s.pending = odd ? Pending::TruncatedRest : Pending::InSubQuery;
       }},
      {"TablesAndRegionAtoms",
       [](PassState& s, int64_t level) {
         s.tablesStart = 14;
         s.expectTable = true;
         // Gives 0 to 3 tables while regionAtoms gets 0 to 4 entries. As 4 and 5 share no factor,
         // 20 levels meet every pair of lengths; level 7 has three tables and the atoms 7000 and
         // kUnset.
         for (int64_t i = 0; i < level % 4; ++i) {
           s.tables.push_back(i % 2 == 0 ? "..." : "t");
         }
         s.regionStart = level;
         s.regionLength = 2 * level;
         s.regionAtoms.assign(static_cast<size_t>(level % 5), kUnset);
         if (!s.regionAtoms.empty()) s.regionAtoms[0] = level * 1000;
       }},
      // A run that waits after several sibling sub-queries: its known spans
      // cover them all, the older transfers' part apart from the newest.
      {"GrownSpans",
       [](PassState& s, int64_t level) {
         s.base = 7 + 30 * level;
         // Shrinks as level grows, from 809 at level 0 to 29 at level 39, while base rises.
         s.writePos = 20 * (kLevels - level) + 9;
         s.readPos = s.writePos + 8;
         s.pending = Pending::SubQuery;
         s.callStart = s.readPos;
         s.regionStart = 8;
         s.regionLength = s.writePos - 10;
         s.regionAtoms = {kUnset, 0, s.regionLength - 2, level * 7};
         s.carryOlderStart = level % 3 == 0 ? kUnset : 8;
         // The older span ends two bytes before carryStart: at level 38 writePos is 49, so it
         // covers 8 up to 27 and the newest starts at 29. At level 39 the subtraction would give
         // -1, but 39 is a multiple of 3 and takes the 0.
         s.carryOlderLength = level % 3 == 0 ? 0 : s.writePos - 30;
         s.carryStart = s.writePos - 20;
         s.carryLength = 9;
         s.carryTicket = uint64_t{1} << (level % 64);
       }},
  };
}

class FramesTest : public testing::TestWithParam<Shape> {};

TEST_P(FramesTest, RunsComeBackAsTheyWereSaved) {
  std::vector<PassState> saved(kLevels);
  FrameStack frames;
  PassState active;
  for (int64_t level = 0; level < kLevels; ++level) {
    PassState& s = saved[static_cast<size_t>(level)];
    GetParam().fill(s, level);
    // The stack works on a copy, so nothing push does to active can alter the expected value in
    // saved.
    active = s;
    frames.push(active);
    ASSERT_EQ(frames.size(), static_cast<size_t>(level + 1));
    RunFields newest;
    frames.peek(newest);
    EXPECT_TRUE(sameFields(newest, s)) << "peek at level " << level;
    // The active record is reused for the nested run.
    active = PassState{};
    // Leftover lists make the first pop fail unless it replaces the contents instead of appending
    // to them.
    active.tables = {"x", "y"};
    active.regionAtoms = {1, 2, 3};
  }
  for (int64_t level = kLevels - 1; level >= 0; --level) {
    const PassState& s = saved[static_cast<size_t>(level)];
    frames.pop(active);
    EXPECT_TRUE(sameFields(active, s)) << "fields at level " << level;
    EXPECT_EQ(active.tables, s.tables) << "tables at level " << level;
    EXPECT_EQ(active.regionAtoms, s.regionAtoms) << "atoms at level " << level;
    EXPECT_EQ(frames.size(), static_cast<size_t>(level));
  }
}

// The runs pushed before clear come from level 3 and the one after it from level 8, so in shapes
// that vary by level a leftover of the old runs would show in the popped fields.
TEST_P(FramesTest, ClearStartsAgainFromAFreshRun) {
  FrameStack frames;
  PassState s;
  GetParam().fill(s, 3);
  PassState copy = s;
  frames.push(copy);
  frames.push(copy);
  frames.clear();
  EXPECT_EQ(frames.size(), 0u);
  PassState other;
  GetParam().fill(other, 8);
  PassState active = other;
  frames.push(active);
  // Wipes the record so that the comparison sees what pop restored, not what was there before
  // push.
  active = PassState{};
  frames.pop(active);
  EXPECT_TRUE(sameFields(active, other));
  EXPECT_EQ(active.tables, other.tables);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FramesTest, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& row) {
                           return row.param.name;
                         });

TEST(FramesTest, EmptyStackIsAFault) {
  FrameStack frames;
  PassState s;
  RunFields fields;
  EXPECT_THROW(frames.pop(s), Fault);
  EXPECT_THROW(frames.peek(fields), Fault);
}

}  // namespace
}  // namespace bc::digest::detail
