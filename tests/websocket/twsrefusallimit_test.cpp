// The refusal lines' limit alone, on a clock the test moves: one line per cause and interval,
// the untold count on the next line, and a bounded table of causes.
#include "twsrefusallimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Clock = tWSRefusalLimit::Clock;
using std::chrono::milliseconds;

// One call to admit: the cause, its time in milliseconds after the clock's start, and whether it
// should be told.
struct Step {
    int atMs;
    const char* cause;
    bool told;
    std::uint64_t untold; // what the told line carries
};

struct LimitCase {
    const char* what;
    std::vector<Step> steps;
};

class RefusalLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RefusalLimit, TellsOneLinePerCauseAndIntervalWithTheUntoldCount) {
    const LimitCase& c = GetParam();
    tWSRefusalLimitBounds bounds;
    bounds.interval = milliseconds(1000);
    bounds.maxCauses = 2;
    tWSRefusalLimit limit(bounds);
    const Clock::time_point start{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // 99 is never a count the tables expect, so a told line that leaves it unwritten fails the
        // check below.
        std::uint64_t untold = 99;
        const bool told = limit.admit(step.cause, start + milliseconds(step.atMs), untold);
        EXPECT_EQ(told, step.told) << c.what << ", step " << i;
        if (told) {
            EXPECT_EQ(untold, step.untold) << c.what << ", step " << i;
        }
    }
    // In every case the table holds no more than maxCauses, here 2.
    EXPECT_LE(limit.causeCount(), bounds.maxCauses) << c.what;
}

// With a 1000 ms interval: in the burst, the refusals at 1, 500 and 999 ms go untold, so the line
// at exactly 1000 ms carries 3, and the line at 5000 ms carries the one at 1001. With a and b in
// the table, c takes the overflow's line at 0, and d and e share it untold, so f at 1000 ms
// carries 2. After 1500 ms of quiet, a and b no longer keep c and d from being told.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalLimit,
    ::testing::Values(
        LimitCase{"a burst of one cause",
                  {{0, "a", true, 0},
                   {1, "a", false, 0},
                   {500, "a", false, 0},
                   {999, "a", false, 0},
                   {1000, "a", true, 3},
                   {1001, "a", false, 0},
                   {5000, "a", true, 1}}},
        LimitCase{"two causes apart",
                  {{0, "a", true, 0}, {1, "b", true, 0}, {2, "a", false, 0}, {1500, "b", true, 0}}},
        LimitCase{"causes beyond the table share one line",
                  {{0, "a", true, 0},
                   {0, "b", true, 0},
                   {0, "c", true, 0},
                   {1, "a", false, 0},
                   {1, "b", false, 0},
                   {1, "d", false, 0},
                   {2, "e", false, 0},
                   {1000, "f", true, 2},
                   {1000, "a", true, 1}}},
        LimitCase{"a quiet cause makes room for a new one",
                  {{0, "a", true, 0},
                   {0, "b", true, 0},
                   {1500, "c", true, 0},
                   {1500, "d", true, 0},
                   {1501, "c", false, 0}}}));

TEST(RefusalLimit, UntoldSuffix) {
    EXPECT_EQ(tWSRefusalLimit::untoldSuffix(0), "");
    EXPECT_EQ(tWSRefusalLimit::untoldSuffix(412), " ... and 412 more");
}

// A flood of 100,000 refusals of ever new causes within ten seconds is told in a few lines: the
// table's causes and the overflow's once per interval.
TEST(RefusalLimit, AFloodOfNewCausesIsToldInFewLines) {
    tWSRefusalLimitBounds bounds;
    bounds.interval = milliseconds(5000);
    bounds.maxCauses = 8;
    tWSRefusalLimit limit(bounds);
    int lines = 0;
    std::uint64_t untold = 0, toldOfUntold = 0;
    // Ten new causes per millisecond over 10 seconds, which is two intervals of 5000 ms.
    for (int i = 0; i < 100000; ++i) {
        if (limit.admit("https://o" + std::to_string(i) + ".test", Clock::time_point{} +
                                                                         milliseconds(i / 10),
                        untold)) {
            ++lines;
            toldOfUntold += untold;
        }
    }
    // 27 allows three lines for each of the 8 table causes and for the overflow's line.
    EXPECT_LE(lines, 3 * (8 + 1));
    EXPECT_LE(limit.causeCount(), 8u);
    // The told lines carried counts of refusals they did not tell.
    EXPECT_GT(toldOfUntold, 0u);
}

} // namespace
