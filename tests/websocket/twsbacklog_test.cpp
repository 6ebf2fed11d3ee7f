// The endpoint's budget over all server connections, on backlogs alone: who is stopped while
// it is over, when each goes on, and when the stopped ones have stalled.
#include "twsbacklog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// A reply of this many bytes, pushed and still unsent.
void pushReplyOf(tWSBacklog& backlog, std::int64_t bytes) {
    const std::string payload(static_cast<std::size_t>(bytes), 'r');
    backlog.pushReply(payload.data(), static_cast<std::int32_t>(payload.size()), 1);
}

// Reading stops and goes on as readingChanged() reports it.
bool readingAfterChange(tWSBacklog& backlog) {
    backlog.readingChanged();
    return backlog.reading();
}

TEST(TwsBudget, OnlyAConnectionThatGrowsWhileItIsOverIsStopped) {
    tWSBudget budget;
    budget.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog holder(bounds, 16, &budget), bystander(bounds, 16, &budget),
        quiet(bounds, 16, &budget);
    pushReplyOf(quiet, 4 * MiB);
    holder.partialArrived(90 * MiB);
    EXPECT_FALSE(holder.stoppedForBudget()) << "within the budget";
    holder.partialArrived(10 * MiB);
    EXPECT_TRUE(budget.over());
    EXPECT_TRUE(holder.stoppedForBudget()) << "it grew while over";
    EXPECT_FALSE(quiet.stoppedForBudget()) << "it did not grow";
    EXPECT_FALSE(readingAfterChange(holder));
    EXPECT_TRUE(readingAfterChange(quiet));

    // A reply of a few MiB does not stop its connection: it is not among the largest holders.
    pushReplyOf(bystander, 2 * MiB);
    EXPECT_FALSE(bystander.stoppedForBudget());
    bystander.popReply();

    // A large reply stops the bystander only until it has drained, whatever the holder keeps.
    pushReplyOf(bystander, 10 * MiB);
    EXPECT_TRUE(bystander.stoppedForBudget());
    EXPECT_FALSE(readingAfterChange(bystander));
    bystander.popReply();
    EXPECT_TRUE(budget.over());
    EXPECT_FALSE(bystander.stoppedForBudget()) << "its own bytes fell";
    EXPECT_TRUE(readingAfterChange(bystander));
    EXPECT_EQ(budget.stopped, 1);

    // A small request is always read.
    bystander.requestQueued(200);
    EXPECT_FALSE(bystander.stoppedForBudget());

    // The holder goes on once its own bytes fall below what it held when stopped...
    holder.requestQueued(static_cast<std::size_t>(101 * MiB));
    EXPECT_TRUE(holder.stoppedForBudget()) << "its message ended: no fall";
    holder.requestTaken(static_cast<std::size_t>(101 * MiB));
    EXPECT_FALSE(holder.stoppedForBudget());
    EXPECT_EQ(budget.stopped, 0);
}

TEST(TwsBudget, StoppedConnectionsGoOnOnceTheBudgetHasEasedOrTheirPeerHasFinished) {
    tWSBudget budget;
    budget.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog first(bounds, 16, &budget), second(bounds, 16, &budget);
    first.partialArrived(60 * MiB);
    second.partialArrived(50 * MiB);
    EXPECT_TRUE(second.stoppedForBudget());
    second.exemptFromBudget();
    EXPECT_FALSE(second.stoppedForBudget());
    second.partialArrived(10 * MiB);
    EXPECT_FALSE(second.stoppedForBudget()) << "its peer has finished: read to its end";
    first.partialArrived(MiB);
    EXPECT_TRUE(first.stoppedForBudget());
    {
        tWSBacklog gone(bounds, 16, &budget);
        gone.partialArrived(20 * MiB);
        EXPECT_TRUE(gone.stoppedForBudget());
        EXPECT_EQ(budget.stopped, 2);
    }
    EXPECT_EQ(budget.stopped, 1) << "a backlog destroyed stopped leaves the count";
    second.partialDropped();
    EXPECT_TRUE(budget.eased());
    EXPECT_TRUE(first.stoppedForBudget()) << "the endpoint lets it go, not the backlog";
    EXPECT_TRUE(first.releaseFromBudget());
    EXPECT_FALSE(first.releaseFromBudget());
    EXPECT_EQ(budget.stopped, 0);
}

// Connections that each send one message in steps, in turns, while the budget holds what they
// hold: whoever is stopped stays at what it has.
struct HoldersCase {
    const char* what;
    int holders;
    std::int64_t eachBytes; // what each would send
    std::int64_t step;
    std::int64_t bystanderBytes; // a last connection's upload, once the holders are done
};

class TwsBudgetHolders : public ::testing::TestWithParam<HoldersCase> {};

// However many connections hold the budget, and however little each holds of it, the bytes
// held stay near the limit plus the small holders' eighth; and a bystander's few MiB are read
// to their end meanwhile.
TEST_P(TwsBudgetHolders, TheLargestAreStoppedAndABystanderIsRead) {
    const HoldersCase& c = GetParam();
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> holders;
    for (int i = 0; i < c.holders; ++i)
        holders.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget));
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& holder : holders) {
            if (holder->stoppedForBudget() || holder->partialByteCount() >= c.eachBytes)
                continue;
            holder->partialArrived(static_cast<std::size_t>(c.step));
            grew = true;
        }
    }
    EXPECT_TRUE(budget.over()) << c.what;
    EXPECT_LE(budget.total,
              budget.limit + budget.limit / budget.smallHoldersShare + c.holders * c.step)
        << c.what;

    tWSBacklog bystander(bounds, 16, &budget);
    for (std::int64_t sent = 0; sent < c.bystanderBytes; sent += c.step) {
        bystander.partialArrived(static_cast<std::size_t>(c.step));
        ASSERT_FALSE(bystander.stoppedForBudget()) << c.what << ": at " << sent << " bytes";
    }
    bystander.requestQueued(static_cast<std::size_t>(c.bystanderBytes));
    bystander.requestTaken(static_cast<std::size_t>(c.bystanderBytes));
    EXPECT_EQ(bystander.heldBytes(), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwsBudgetHolders,
    ::testing::Values(HoldersCase{"five holders of 110 MiB", 5, 110 * MiB, MiB, 3 * MiB},
                      // An eighth of what all hold would stop none of them.
                      HoldersCase{"nine holders of 127 MiB", 9, 127 * MiB, MiB, 3 * MiB},
                      HoldersCase{"a hundred holders of 8 MiB", 100, 8 * MiB, MiB, 3 * MiB}));

// While the budget is over, a connection whose own bytes fall (a reply taken by its socket, a
// request by the worker, a message dropped) is never stopped for it, however large it is.
TEST(TwsBudget, AConnectionWhoseBytesFallIsNotStopped) {
    tWSBudget budget;
    budget.limit = 10 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog large(bounds, 16, &budget), holder(bounds, 16, &budget);
    for (int i = 0; i < 3; ++i)
        pushReplyOf(large, MiB);
    large.requestQueued(static_cast<std::size_t>(MiB));
    large.partialArrived(static_cast<std::size_t>(MiB));
    holder.partialArrived(static_cast<std::size_t>(8 * MiB + MiB / 2));
    ASSERT_TRUE(budget.over());
    ASSERT_FALSE(large.stoppedForBudget());

    large.popReply();
    ASSERT_TRUE(budget.over());
    EXPECT_FALSE(large.stoppedForBudget()) << "a reply taken";
    large.requestTaken(static_cast<std::size_t>(10 * MiB));
    ASSERT_TRUE(budget.over());
    EXPECT_FALSE(large.stoppedForBudget()) << "a request taken";
    large.partialDropped();
    ASSERT_TRUE(budget.over());
    ASSERT_TRUE(budget.amongLargest(large.heldBytes())) << "it would be stopped if it grew";
    EXPECT_FALSE(large.stoppedForBudget()) << "a message dropped";
    EXPECT_TRUE(readingAfterChange(large));
    EXPECT_EQ(budget.stopped, 1) << "the holder, which grew";
}

// A stall: connections stopped for the budget, none of them let go for stallAfter of the
// endpoint's looking. Told by the times the endpoint looks, not by the clock.
TEST(TwsBudget, AStallIsStoppedConnectionsNoneLetGoForStallAfter) {
    using Clock = tWSBudget::Clock;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    tWSBudget budget;
    budget.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog first(bounds, 16, &budget), second(bounds, 16, &budget);
    Clock::time_point now{seconds(1000)};
    // Looks every 250 ms until it stalls: the count of looks that were not a stall.
    const auto looksUntilStalled = [&](int atMost) {
        for (int look = 0; look < atMost; ++look, now += milliseconds(250))
            if (budget.stalled(now))
                return look;
        return atMost;
    };
    EXPECT_EQ(looksUntilStalled(100), 100) << "nothing stopped";

    first.partialArrived(static_cast<std::size_t>(60 * MiB));
    second.partialArrived(static_cast<std::size_t>(50 * MiB));
    ASSERT_EQ(budget.stopped, 1);
    // Ten seconds after the first look that saw it stopped, and ten seconds after that stall.
    EXPECT_EQ(looksUntilStalled(100), 40);
    EXPECT_EQ(looksUntilStalled(100), 40);

    // A connection let go starts the count again, while another still waits.
    first.partialArrived(MiB);
    ASSERT_TRUE(first.stoppedForBudget());
    for (int look = 0; look < 20; ++look, now += milliseconds(250))
        ASSERT_FALSE(budget.stalled(now));
    EXPECT_TRUE(second.releaseFromBudget());
    EXPECT_EQ(looksUntilStalled(100), 40);

    // So does a stopped connection that goes.
    {
        tWSBacklog gone(bounds, 16, &budget);
        gone.partialArrived(static_cast<std::size_t>(20 * MiB));
        ASSERT_TRUE(gone.stoppedForBudget());
        for (int look = 0; look < 20; ++look, now += milliseconds(250))
            ASSERT_FALSE(budget.stalled(now));
    }
    EXPECT_EQ(looksUntilStalled(100), 40);

    // The worker held by one request for a minute: that gap counts as a second.
    budget.stalled(now);
    now += seconds(60);
    EXPECT_FALSE(budget.stalled(now));
    EXPECT_EQ(looksUntilStalled(100), 36);
}

// Once the budget has stalled, what may be dropped is a message stopped for the budget, or one
// that got no byte further for the stall's time (held idle by its client); never an upload
// still arriving.
TEST(TwsBudget, AStallDropsOnlyMessagesThatGotNoFurther) {
    using Clock = tWSBudget::Clock;
    using std::chrono::milliseconds;
    tWSBudget budget;
    budget.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog idle(bounds, 16, &budget), arriving(bounds, 16, &budget),
        stopped(bounds, 16, &budget), finished(bounds, 16, &budget);
    idle.partialArrived(static_cast<std::size_t>(60 * MiB));
    arriving.partialArrived(static_cast<std::size_t>(6 * MiB));
    finished.requestQueued(static_cast<std::size_t>(5 * MiB));
    stopped.partialArrived(static_cast<std::size_t>(30 * MiB));
    ASSERT_TRUE(stopped.stoppedForBudget());
    Clock::time_point now{std::chrono::seconds(1000)};
    bool stalled = false;
    for (int look = 0; look < 100 && !stalled; ++look, now += milliseconds(250)) {
        stalled = budget.stalled(now);
        // Read a little at a time: a bystander's upload beside the holders, under their eighth.
        if (look % 8 == 0)
            arriving.partialArrived(1024);
    }
    ASSERT_TRUE(stalled);
    ASSERT_FALSE(arriving.stoppedForBudget()) << "among the small holders";
    EXPECT_TRUE(idle.unfinishedAndStill());
    EXPECT_TRUE(stopped.unfinishedAndStill());
    EXPECT_FALSE(arriving.unfinishedAndStill()) << "still arriving";
    EXPECT_FALSE(finished.unfinishedAndStill()) << "no message unfinished";
}

} // namespace
