// The endpoint's budget over all server connections, on backlogs alone: who is stopped while
// it is over (judged by owner, however an owner splits its bytes), when each goes on, when the
// stopped ones have stalled, and whose message a stall gives up.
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
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog holder(bounds, 16, &budget, "b"), bystander(bounds, 16, &budget, "a"),
        quiet(bounds, 16, &budget, "q");
    pushReplyOf(quiet, 4 * MiB);
    holder.partialArrived(90 * MiB);
    EXPECT_FALSE(holder.stoppedForBudget()) << "within the budget";
    holder.partialArrived(10 * MiB);
    EXPECT_TRUE(budget.over());
    EXPECT_TRUE(holder.stoppedForBudget()) << "it grew while over";
    EXPECT_FALSE(quiet.stoppedForBudget()) << "it did not grow";
    EXPECT_FALSE(readingAfterChange(holder));
    EXPECT_TRUE(readingAfterChange(quiet));

    // A reply of a few MiB does not stop its connection: its owner is not among the largest
    // holders.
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

// Who pays is the owner, however it splits its bytes: a connection of the heavy owner holding
// a few MiB is stopped as it grows, and a bystander's connection of the same size beside it is
// read; an owner's connections count together, and leave the count as they go.
TEST(TwsBudget, ConnectionsOfOneOwnerCountTogether) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> heavy;
    for (int i = 0; i < 33; ++i) {
        heavy.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "b"));
        heavy.back()->partialArrived(static_cast<std::size_t>(3 * MiB));
    }
    EXPECT_EQ(budget.heldBy("b"), 99 * MiB);
    tWSBacklog small(bounds, 16, &budget, "b"), bystander(bounds, 16, &budget, "a");
    bystander.partialArrived(static_cast<std::size_t>(3 * MiB));
    ASSERT_TRUE(budget.over());
    EXPECT_FALSE(bystander.stoppedForBudget()) << "a bystander's 3 MiB";
    small.partialArrived(static_cast<std::size_t>(2 * MiB));
    EXPECT_TRUE(small.stoppedForBudget()) << "the heavy owner's own 2 MiB";
    EXPECT_EQ(budget.heldBy("b"), 101 * MiB);
    heavy.clear();
    EXPECT_EQ(budget.heldBy("b"), 2 * MiB);
    EXPECT_EQ(budget.heldBy("a"), 3 * MiB);
    EXPECT_EQ(budget.total, 5 * MiB);
}

TEST(TwsBudget, StoppedConnectionsGoOnOnceTheBudgetHasEasedOrTheirPeerHasFinished) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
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

// The endpoint around a budget, as far as a stall goes: it looks every 250 ms while some
// connection is stopped, and at a stall drops the message the budget gives up (with its
// connection) and lets every stopped connection go once the budget has eased.
class StallingEndpoint {
public:
    explicit StallingEndpoint(tWSBudget& budget) : budget(budget) {}
    // Looks until a stall has dropped a message: the backlog dropped (null when none was
    // given up, or no stall came in an hour of looking).
    const tWSBacklog* lookUntilADrop(std::vector<std::unique_ptr<tWSBacklog>>& connections) {
        for (int look = 0; look < 4 * 3600; ++look) {
            now += std::chrono::milliseconds(250);
            budget.look(now);
            if (!budget.takeStall())
                continue;
            const tWSBacklog* dropped = budget.droppedAtStall();
            if (dropped == nullptr)
                return nullptr;
            for (auto at = connections.begin(); at != connections.end(); ++at) {
                if (at->get() == dropped) {
                    connections.erase(at);
                    break;
                }
            }
            if (budget.eased())
                for (auto& connection : connections)
                    connection->releaseFromBudget();
            return dropped;
        }
        return nullptr;
    }

private:
    tWSBudget& budget;
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};
};

// One owner holds the budget in unfinished messages it never ends, then another owner uploads:
// whoever holds, and however it splits its bytes, the bytes held stay near the limit plus the
// small holders' eighth, the bystander's upload is never the message a stall gives up, and it
// ends; one of a few or a few tens of MiB is never even stopped.
struct HoldersCase {
    const char* what;
    int holders;
    std::int64_t eachBytes; // what each of the holding owner's connections would send
    std::int64_t step;
    std::int64_t bystanderBytes; // another owner's upload, once the holders are done
    int stalls;                  // how many stalls it takes until the upload ends
};

class TwsBudgetHolders : public ::testing::TestWithParam<HoldersCase> {};

TEST_P(TwsBudgetHolders, TheHeaviestOwnerPaysAndABystandersUploadEnds) {
    const HoldersCase& c = GetParam();
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    for (int i = 0; i < c.holders; ++i)
        connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "holder"));
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& holder : connections) {
            if (holder->stoppedForBudget() || holder->partialByteCount() >= c.eachBytes)
                continue;
            holder->partialArrived(static_cast<std::size_t>(c.step));
            grew = true;
        }
    }
    EXPECT_LE(budget.total, budget.bounds.limit +
                                budget.bounds.limit / budget.bounds.smallHoldersShare +
                                c.holders * c.step)
        << c.what;

    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "bystander"));
    const tWSBacklog* bystander = connections.back().get();
    StallingEndpoint endpoint(budget);
    int stalls = 0;
    for (std::int64_t sent = 0; sent < c.bystanderBytes;) {
        if (!bystander->stoppedForBudget()) {
            connections.back()->partialArrived(static_cast<std::size_t>(c.step));
            sent += c.step;
            continue;
        }
        ASSERT_GE(c.bystanderBytes, budget.bounds.limit / budget.bounds.smallHoldersShare)
            << c.what << ": stopped at " << sent << " bytes";
        const tWSBacklog* dropped = endpoint.lookUntilADrop(connections);
        ASSERT_NE(dropped, nullptr) << c.what << ": no stall gave a message up";
        ASSERT_NE(dropped, bystander) << c.what << ": the bystander's upload was given up";
        ASSERT_LT(++stalls, 100) << c.what;
    }
    connections.back()->requestQueued(static_cast<std::size_t>(c.bystanderBytes));
    connections.back()->requestTaken(static_cast<std::size_t>(c.bystanderBytes));
    EXPECT_EQ(bystander->heldBytes(), 0) << c.what;
    EXPECT_EQ(stalls, c.stalls) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwsBudgetHolders,
    ::testing::Values(
        // The holder's messages smaller than the upload...
        HoldersCase{"255 x 2 MiB, then 3 MiB", 255, 2 * MiB, MiB, 3 * MiB, 0},
        HoldersCase{"100 x 5 MiB, then 20 MiB", 100, 5 * MiB, MiB, 20 * MiB, 0},
        HoldersCase{"a hundred x 8 MiB, then 3 MiB", 100, 8 * MiB, MiB, 3 * MiB, 0},
        HoldersCase{"7 x 64 MiB, then 70 MiB", 7, 64 * MiB, MiB, 70 * MiB, 2},
        // ... as large as it...
        HoldersCase{"25 x 20 MiB, then 20 MiB", 25, 20 * MiB, MiB, 20 * MiB, 0},
        HoldersCase{"8 x 70 MiB, then 70 MiB", 8, 70 * MiB, MiB, 70 * MiB, 3},
        // ... and larger.
        HoldersCase{"5 x 110 MiB, then 3 MiB", 5, 110 * MiB, MiB, 3 * MiB, 0},
        // An eighth of what all hold would stop none of them.
        HoldersCase{"9 x 127 MiB, then 3 MiB", 9, 127 * MiB, MiB, 3 * MiB, 0},
        HoldersCase{"5 x 110 MiB, then 100 MiB", 5, 110 * MiB, MiB, 100 * MiB, 2}));

// While the budget is over, a connection whose own bytes fall (a reply taken by its socket, a
// request by the worker, a message dropped) is never stopped for it, however large it is.
TEST(TwsBudget, AConnectionWhoseBytesFallIsNotStopped) {
    tWSBudget budget;
    budget.bounds.limit = 10 * MiB;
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
    ASSERT_TRUE(budget.amongLargest(budget.heldBy(large.owner())))
        << "it would be stopped if it grew";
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
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog first(bounds, 16, &budget), second(bounds, 16, &budget);
    Clock::time_point now{seconds(1000)};
    const auto look = [&] {
        budget.look(now);
        return budget.takeStall();
    };
    // Looks every 250 ms until it stalls: the count of looks that were not a stall.
    const auto looksUntilStalled = [&](int atMost) {
        for (int at = 0; at < atMost; ++at, now += milliseconds(250))
            if (look())
                return at;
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
    for (int at = 0; at < 20; ++at, now += milliseconds(250))
        ASSERT_FALSE(look());
    EXPECT_TRUE(second.releaseFromBudget());
    EXPECT_EQ(looksUntilStalled(100), 40);

    // So does a stopped connection that goes.
    {
        tWSBacklog gone(bounds, 16, &budget);
        gone.partialArrived(static_cast<std::size_t>(20 * MiB));
        ASSERT_TRUE(gone.stoppedForBudget());
        for (int at = 0; at < 20; ++at, now += milliseconds(250))
            ASSERT_FALSE(look());
    }
    EXPECT_EQ(looksUntilStalled(100), 40);

    // The worker held by one request for a minute: that gap counts as a second.
    look();
    now += seconds(60);
    EXPECT_FALSE(look());
    EXPECT_EQ(looksUntilStalled(100), 36);
}

// Looks at the budget every 250 ms for the stall's time.
void lookForAStall(tWSBudget& budget, tWSBudget::Clock::time_point& now) {
    for (int look = 0; look <= 40; ++look, now += std::chrono::milliseconds(250))
        budget.look(now);
}

// Once the budget has stalled, what may be dropped is a message stopped for the budget, or one
// that got no byte further for the stall's time (held idle by its client); never an upload
// still arriving.
TEST(TwsBudget, AStallDropsOnlyMessagesThatGotNoFurther) {
    using Clock = tWSBudget::Clock;
    using std::chrono::milliseconds;
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog idle(bounds, 16, &budget, "b"), arriving(bounds, 16, &budget, "a"),
        stopped(bounds, 16, &budget, "b"), finished(bounds, 16, &budget, "b");
    idle.partialArrived(static_cast<std::size_t>(60 * MiB));
    arriving.partialArrived(static_cast<std::size_t>(6 * MiB));
    finished.requestQueued(static_cast<std::size_t>(5 * MiB));
    stopped.partialArrived(static_cast<std::size_t>(30 * MiB));
    ASSERT_TRUE(stopped.stoppedForBudget());
    Clock::time_point now{std::chrono::seconds(1000)};
    bool stalled = false;
    for (int look = 0; look < 100 && !stalled; ++look, now += milliseconds(250)) {
        budget.look(now);
        stalled = budget.takeStall();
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

// What a stall gives up comes from the owner that holds the most, however small its messages
// and however large another owner's: of that owner's, a message its client holds idle before
// one the budget stopped, and of those the largest.
TEST(TwsBudget, AStallGivesUpTheHeaviestOwnersIdleMessagesFirstTheLargestFirst) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog smallIdle(bounds, 16, &budget, "heavy"), largeIdle(bounds, 16, &budget, "heavy"),
        middleIdle(bounds, 16, &budget, "heavy"), other(bounds, 16, &budget, "other"),
        stopped(bounds, 16, &budget, "heavy");
    smallIdle.partialArrived(static_cast<std::size_t>(10 * MiB));
    largeIdle.partialArrived(static_cast<std::size_t>(30 * MiB));
    middleIdle.partialArrived(static_cast<std::size_t>(20 * MiB));
    other.partialArrived(static_cast<std::size_t>(35 * MiB));
    stopped.partialArrived(static_cast<std::size_t>(40 * MiB));
    ASSERT_TRUE(stopped.stoppedForBudget());
    ASSERT_FALSE(other.stoppedForBudget());
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};
    lookForAStall(budget, now);
    ASSERT_TRUE(budget.takeStall());
    // The other owner's idle message is larger than most of the heavy one's: not its turn.
    EXPECT_EQ(budget.droppedAtStall(), &largeIdle);
    largeIdle.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &middleIdle);
    middleIdle.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &smallIdle);
    smallIdle.partialDropped();
    // The heavy owner still holds the most, in a message the budget stopped.
    EXPECT_EQ(budget.droppedAtStall(), &stopped);
    stopped.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &other);
    other.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), nullptr);
}

} // namespace
