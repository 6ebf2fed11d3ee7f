// The endpoint's budget over all server connections, on backlogs alone: who is stopped while
// it is over, and when each goes on.
#include "twsbacklog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

    // A large reply stops the bystander only until it has drained, whatever the holder keeps.
    pushReplyOf(bystander, 2 * MiB);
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
        gone.partialArrived(MiB);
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

} // namespace
