// The endpoint's budget over all server connections, on backlogs alone: who is stopped while
// it is over (judged by owner, however an owner splits its bytes) and past its ceiling (whoever
// owns it), when each goes on, when a stopped one has waited long enough for a stall, and what
// the stall's relief gives up and lets go on.
#include "twsbacklog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB;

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
// connection is stopped; at a stall it has the budget relieved, closing the connections whose
// messages it gives up (their bytes leave at once, the backlogs go once the relief is done), and
// it lets go whatever the budget lets go on.
class StallingEndpoint {
public:
    StallingEndpoint(tWSBudget& budget, std::vector<std::unique_ptr<tWSBacklog>>& connections)
        : budget(budget), connections(connections) {}

    // One look, 250 ms after the last: true when it was a stall.
    bool look() {
        now += std::chrono::milliseconds(250);
        budget.look(now);
        if (!budget.takeStall())
            return false;
        std::vector<const tWSBacklog*> gone;
        budget.relieveStall([&](tWSBacklog& dropped) {
            dropped.partialDropped();
            dropped.dropReplies();
            gone.push_back(&dropped);
        });
        for (const tWSBacklog* dropped : gone) {
            closed.push_back(dropped);
            connections.erase(std::find_if(connections.begin(), connections.end(),
                                           [&](const auto& c) { return c.get() == dropped; }));
        }
        letGoWhereAllowed();
        return true;
    }
    // Looks until a stall, at most an hour of looking: whether one came.
    bool lookUntilAStall() {
        for (int look = 0; look < 4 * 3600; ++look)
            if (this->look())
                return true;
        return false;
    }
    // As the endpoint does after the budget's total has fallen.
    void letGoWhereAllowed() {
        for (auto& connection : connections)
            if (budget.letsGoOn(*connection))
                connection->releaseFromBudget();
    }
    bool wasClosed(const tWSBacklog* connection) const {
        return std::find(closed.begin(), closed.end(), connection) != closed.end();
    }

    // Closed at stalls so far (gone: compared by address only).
    std::vector<const tWSBacklog*> closed;
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};

private:
    tWSBudget& budget;
    std::vector<std::unique_ptr<tWSBacklog>>& connections;
};

// The connections of one test, each with the default bounds against the test's budget, in the
// list a StallingEndpoint closes them from.
struct Connections {
    explicit Connections(tWSBudget& budget) : budget(budget) {}
    tWSBacklog* connect(const std::string& owner) {
        all.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, owner));
        return all.back().get();
    }

    tWSBudget& budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> all;
};

// Sends `bytes` of one message on the connection in steps, as far as the budget reads it; at
// each stop the endpoint looks until a stall lets it go on. The stalls it took, or -1 when it
// was closed, or -2 when no stall let it go on.
int sendThroughStalls(tWSBacklog* connection, std::int64_t bytes, std::int64_t step,
                      StallingEndpoint& endpoint,
                      const std::function<void(std::int64_t sent)>& onStop = {}) {
    int stalls = 0;
    for (std::int64_t sent = 0; sent < bytes;) {
        if (!connection->stoppedForBudget()) {
            connection->partialArrived(static_cast<std::size_t>(std::min(step, bytes - sent)));
            sent += step;
            continue;
        }
        if (onStop)
            onStop(sent);
        while (connection->stoppedForBudget()) {
            if (!endpoint.lookUntilAStall() || stalls++ > 100)
                return -2;
            if (endpoint.wasClosed(connection))
                return -1;
        }
    }
    return stalls;
}

// One owner holds the budget in unfinished messages it never ends, then another owner uploads:
// whoever holds, and however it splits its bytes, the bytes held stay near the ceiling, the
// bystander's upload is never the message a stall gives up, and it ends. One of a few or a few
// tens of MiB is stopped only where the holders took the budget past its ceiling; one larger
// goes on at the first stall, which lets it finish or (past the ceiling) gives up enough of the
// holders' messages.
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
    // Each connection that grew past the ceiling holds its last step.
    EXPECT_LE(budget.total, budget.bounds.ceiling() + c.holders * c.step) << c.what;

    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "bystander"));
    tWSBacklog* bystander = connections.back().get();
    StallingEndpoint endpoint(budget, connections);
    const int stalls =
        sendThroughStalls(bystander, c.bystanderBytes, c.step, endpoint, [&](std::int64_t sent) {
            EXPECT_TRUE(sent >= budget.bounds.limit / budget.bounds.smallHoldersShare ||
                        bystander->stoppedAtCeiling())
                << c.what << ": stopped at " << sent << " bytes";
        });
    ASSERT_GE(stalls, 0) << c.what
                         << (stalls == -1 ? ": the bystander's upload was given up"
                                          : ": no stall let it go on");
    bystander->requestQueued(static_cast<std::size_t>(c.bystanderBytes));
    bystander->requestTaken(static_cast<std::size_t>(c.bystanderBytes));
    EXPECT_EQ(bystander->heldBytes(), 0) << c.what;
    EXPECT_EQ(stalls, c.stalls) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwsBudgetHolders,
    ::testing::Values(
        // The holder's messages smaller than the upload...
        HoldersCase{"255 x 2 MiB, then 3 MiB", 255, 2 * MiB, MiB, 3 * MiB, 0},
        HoldersCase{"100 x 5 MiB, then 20 MiB", 100, 5 * MiB, MiB, 20 * MiB, 0},
        // (a hundred growing at once take the budget a step each past its ceiling)
        HoldersCase{"a hundred x 8 MiB, then 3 MiB", 100, 8 * MiB, MiB, 3 * MiB, 1},
        HoldersCase{"7 x 64 MiB, then 70 MiB", 7, 64 * MiB, MiB, 70 * MiB, 1},
        HoldersCase{"510 x 1000 KiB, then 70 MiB", 510, 1000 * 1024, 1000 * 1024, 70 * MiB, 1},
        // ... as large as it...
        HoldersCase{"25 x 20 MiB, then 20 MiB", 25, 20 * MiB, MiB, 20 * MiB, 0},
        HoldersCase{"8 x 70 MiB, then 70 MiB", 8, 70 * MiB, MiB, 70 * MiB, 1},
        // ... and larger.
        HoldersCase{"5 x 110 MiB, then 3 MiB", 5, 110 * MiB, MiB, 3 * MiB, 0},
        // An eighth of what all hold would stop none of them.
        HoldersCase{"9 x 127 MiB, then 3 MiB", 9, 127 * MiB, MiB, 3 * MiB, 0},
        HoldersCase{"5 x 110 MiB, then 100 MiB", 5, 110 * MiB, MiB, 100 * MiB, 1}));

// Owners that come one after another, each holding less than every owner before it: none of
// them is among the largest holders as it grows, so only the ceiling stops them. Past it each
// newcomer holds one piece; a stall then gives up the heaviest owners' idle messages down to
// the limit, and a bystander's upload stopped at the ceiling goes on to its end.
TEST(TwsBudget, OwnersComingLargestFirstStopAtTheCeiling) {
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    constexpr int Owners = 20;
    for (int k = 0; k < Owners; ++k) {
        connections.push_back(
            std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://o" + std::to_string(k)));
        tWSBacklog& owner = *connections.back();
        const std::int64_t message = 63 * MiB - k * 16 * 1024;
        for (std::int64_t sent = 0; sent < message && !owner.stoppedForBudget(); sent += MiB)
            owner.partialArrived(static_cast<std::size_t>(std::min(MiB, message - sent)));
    }
    EXPECT_LE(budget.total, budget.bounds.ceiling() + Owners * MiB);
    for (const auto& owner : connections)
        EXPECT_TRUE(!owner->stoppedForBudget() || owner->stoppedAtCeiling()) << owner->owner();

    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://user"));
    tWSBacklog* bystander = connections.back().get();
    StallingEndpoint endpoint(budget, connections);
    EXPECT_EQ(sendThroughStalls(bystander, 3 * MiB, MiB, endpoint), 1);
    EXPECT_LE(budget.total, budget.bounds.ceiling());
    // Given up: the heaviest owners' messages, held idle, as many as took it under the limit.
    ASSERT_FALSE(endpoint.closed.empty());
    EXPECT_LE(endpoint.closed.size(), 3u);
}

// Which connections are stopped while the budget is over, judged by the owner's bytes: a heavy
// owner's connections however small each is, never an owner holding under the floor below the
// ceiling (however many such owners hold together), and past the ceiling everyone.
TEST(TwsBudget, TheFloorIsJudgedOnTheOwnersBytesAndOnlyBelowTheCeiling) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // ceiling 112.5 MiB, small holders 12.5 MiB
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> light;
    for (int i = 0; i < 20; ++i) {
        light.push_back(
            std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://l" + std::to_string(i)));
        light.back()->partialArrived(900 * 1024);
    }
    std::vector<std::unique_ptr<tWSBacklog>> heavy;
    while (budget.total + 512 * 1024 <= budget.bounds.limit) {
        heavy.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://heavy"));
        heavy.back()->partialArrived(512 * 1024);
    }
    tWSBacklog small(bounds, 16, &budget, "https://heavy");
    small.partialArrived(600 * 1024);
    ASSERT_TRUE(budget.over());
    EXPECT_TRUE(small.stoppedForBudget()) << "the heavy owner's small connection";

    // 20 owners under the floor are one class of 17.6 MiB, more than the small holders' share:
    // among the largest, and each read all the same.
    ASSERT_TRUE(budget.amongLargest(budget.classHeld(budget.heldBy("https://l0"))));
    for (auto& connection : light) {
        connection->partialArrived(100 * 1024);
        EXPECT_FALSE(connection->stoppedForBudget()) << connection->owner();
    }

    // Past the ceiling even an owner under the floor is stopped.
    for (int piece = 0; piece < 64 && !budget.pastCeiling(); ++piece)
        heavy.front()->partialArrived(static_cast<std::size_t>(MiB)); // stopped, counted still
    ASSERT_TRUE(budget.pastCeiling());
    tWSBacklog newcomer(bounds, 16, &budget, "https://new");
    newcomer.partialArrived(1024);
    EXPECT_TRUE(newcomer.stoppedForBudget());
    EXPECT_TRUE(newcomer.stoppedAtCeiling());
    // ... and goes on once the budget is back under its limit.
    heavy.clear();
    ASSERT_FALSE(budget.over());
    EXPECT_TRUE(budget.letsGoOn(newcomer));
}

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

// A stall: a connection stopped for the budget in the middle of a message that has waited for
// stallAfter of the endpoint's looking, or the budget over its limit that long while something
// is held still. Told by the times the endpoint looks, not by the clock. Another connection
// going on and stopping again does not hold it off; its own release starts its wait again.
TEST(TwsBudget, AStallIsAConnectionWaitingStoppedForStallAfter) {
    using Clock = tWSBudget::Clock;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog first(bounds, 16, &budget, "a"), second(bounds, 16, &budget, "b"),
        replies(bounds, 16, &budget, "b");
    Clock::time_point now{seconds(1000)};
    const auto look = [&] {
        budget.look(now);
        return budget.takeStall();
    };
    // Looks every 250 ms until it stalls: the count of looks that were not a stall.
    const auto looksUntilStalled = [&](int atMost, const std::function<void(int)>& between = {}) {
        for (int at = 0; at < atMost; ++at, now += milliseconds(250)) {
            if (look())
                return at;
            if (between)
                between(at);
        }
        return atMost;
    };
    EXPECT_EQ(looksUntilStalled(100), 100) << "nothing stopped";

    // A request waiting for the worker is never held still: the stalls here are the waits'.
    second.requestQueued(static_cast<std::size_t>(95 * MiB));
    first.partialArrived(static_cast<std::size_t>(70 * MiB));
    ASSERT_TRUE(first.stoppedForBudget());
    // Ten seconds after it was stopped (the endpoint looks all along), and ten seconds after
    // that stall.
    EXPECT_EQ(looksUntilStalled(100), 39);
    EXPECT_EQ(looksUntilStalled(100), 40);

    // The heavy owner's own connection stops on a large reply and goes on as it drains, every
    // two seconds: the waiting connection stalls all the same.
    EXPECT_EQ(looksUntilStalled(100,
                                [&](int at) {
                                    if (at % 8 == 0)
                                        pushReplyOf(replies, 2 * MiB);
                                    else if (at % 8 == 4 && replies.hasReplies())
                                        replies.popReply();
                                }),
              40);
    EXPECT_FALSE(replies.stoppedForBudget() && replies.waitsForBudget())
        << "stopped without a message unfinished: not waiting";

    // Its own release starts its wait again.
    for (int at = 0; at < 20; ++at, now += milliseconds(250))
        ASSERT_FALSE(look());
    EXPECT_TRUE(first.releaseFromBudget());
    first.partialArrived(MiB);
    ASSERT_TRUE(first.stoppedForBudget());
    EXPECT_EQ(looksUntilStalled(100), 39);

    // A connection stopped with only replies or whole requests waits for its own client or the
    // worker, not for the budget: while its client reads (here the library keeps the reply, and
    // the kernel tells what the client has acknowledged of it), nothing stalls though the budget
    // stays over its limit; once its client stops reading, the budget stalls.
    first.partialDropped();
    ASSERT_FALSE(first.stoppedForBudget());
    pushReplyOf(first, 20 * MiB);
    ASSERT_TRUE(first.stoppedForBudget());
    first.popReply(true);
    std::uint64_t acknowledged = 0;
    EXPECT_EQ(looksUntilStalled(100,
                                [&](int) {
                                    acknowledged += 256 * 1024;
                                    first.socketAcknowledged(acknowledged);
                                }),
              100);
    ASSERT_TRUE(budget.over());
    EXPECT_EQ(looksUntilStalled(100), 40);

    // The worker held by one request for a minute: that gap counts as a second.
    first.libraryDrained();
    first.partialArrived(20 * MiB);
    ASSERT_TRUE(first.stoppedForBudget());
    look();
    now += seconds(60);
    EXPECT_FALSE(look());
    EXPECT_EQ(looksUntilStalled(100), 36);
}

// Looks at the budget every 250 ms for the stall's time, `each` run before every look.
void lookForAStall(tWSBudget& budget, tWSBudget::Clock::time_point& now,
                   const std::function<void(int)>& each = {}) {
    for (int look = 0; look <= 40; ++look, now += std::chrono::milliseconds(250)) {
        if (each)
            each(look);
        budget.look(now);
    }
}

// Once the budget has stalled, what may be given up is a message or replies that got less than
// trickleBytes further for the stall's time (a message held idle by its client, a byte now and
// then or none; replies its client leaves unread), or a message the budget stopped whose client
// had held it so before; never an upload still arriving, one the budget stopped while it
// arrived, or replies read as they come.
TEST(TwsBudget, AStallGivesUpOnlyWhatGotNoFurther) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    tWSBacklog idle(bounds, 16, &budget, "b"), trickling(bounds, 16, &budget, "c"),
        arriving(bounds, 16, &budget, "a"), stopped(bounds, 16, &budget, "b"),
        finished(bounds, 16, &budget, "b"), unread(bounds, 16, &budget, "b"),
        read(bounds, 16, &budget, "a");
    idle.partialArrived(static_cast<std::size_t>(50 * MiB));
    trickling.partialArrived(static_cast<std::size_t>(3 * MiB));
    arriving.partialArrived(static_cast<std::size_t>(6 * MiB));
    finished.requestQueued(static_cast<std::size_t>(5 * MiB));
    pushReplyOf(unread, 10 * MiB);
    // Kept by the library, not here: the same.
    unread.popReply(true);
    stopped.partialArrived(static_cast<std::size_t>(30 * MiB));
    ASSERT_TRUE(stopped.stoppedForBudget());
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};
    lookForAStall(budget, now, [&](int look) {
        // A byte every four seconds; a bystander's upload read a little at a time beside the
        // holders, under their eighth, and its replies read as they come: 64 KiB every two
        // seconds.
        if (look % 16 == 0)
            trickling.partialArrived(1);
        if (look % 8 == 0) {
            arriving.partialArrived(64 * 1024);
            pushReplyOf(read, 64 * 1024);
        } else if (look % 8 == 1) {
            read.popReply();
        }
    });
    pushReplyOf(read, 64 * 1024);
    ASSERT_TRUE(budget.takeStall());
    ASSERT_FALSE(arriving.stoppedForBudget()) << "among the small holders";
    ASSERT_FALSE(trickling.stoppedForBudget()) << "among the small holders";
    EXPECT_TRUE(idle.holdsStill());
    EXPECT_TRUE(trickling.heldIdle()) << "a byte now and then is held idle";
    EXPECT_FALSE(stopped.holdsStill()) << "stopped while its client sent";
    EXPECT_FALSE(stopped.idleWhenStopped());
    EXPECT_TRUE(unread.heldIdle()) << "replies left unread";
    EXPECT_FALSE(arriving.holdsStill()) << "still arriving";
    EXPECT_FALSE(read.holdsStill()) << "replies read as they come";
    EXPECT_FALSE(finished.holdsStill()) << "no message unfinished, no reply";

    // The idle message grows by a byte, and is stopped: still held still, by what its client
    // did before.
    idle.partialArrived(1);
    ASSERT_TRUE(idle.stoppedForBudget());
    EXPECT_TRUE(idle.idleWhenStopped());
    EXPECT_TRUE(idle.holdsStill());
    EXPECT_FALSE(idle.heldIdle()) << "stopped by the budget, not held idle by its client";
}

// What a stall gives up: what clients hold idle before what the budget stopped (here after its
// client held it idle), of the owner that holds the most first, however small its messages and
// however large another owner's; of one owner's, the one holding most.
TEST(TwsBudget, AStallGivesUpIdleMessagesFirstTheHeaviestOwnersFirst) {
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
    stopped.partialArrived(static_cast<std::size_t>(4 * MiB));
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};
    lookForAStall(budget, now);
    ASSERT_FALSE(budget.takeStall()) << "not over its limit";
    stopped.partialArrived(static_cast<std::size_t>(36 * MiB));
    ASSERT_TRUE(stopped.stoppedForBudget());
    ASSERT_FALSE(other.stoppedForBudget());
    lookForAStall(budget, now);
    ASSERT_TRUE(budget.takeStall());
    // The other owner's idle message is larger than most of the heavy one's: not its turn.
    EXPECT_EQ(budget.droppedAtStall(), &largeIdle);
    largeIdle.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &middleIdle);
    middleIdle.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &smallIdle);
    smallIdle.partialDropped();
    // The heavy owner still holds the most, in a message the budget stopped: another owner's
    // idle message goes first.
    EXPECT_EQ(budget.droppedAtStall(), &other);
    other.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), &stopped);
    stopped.partialDropped();
    EXPECT_EQ(budget.droppedAtStall(), nullptr);
}

// Many small owners that started one after another hold the budget in messages they never
// finish, unevenly, and are stopped as they grow (together they are the largest holders). A
// page's upload beside them, stopped as one of them, goes on at the first stall with all of
// them, and is never given up, not even once it holds more than any of them. Owners each under
// the floor (700 of 0.95 MiB) hold the budget past its ceiling, where only what they hold can
// be given up: a stall gives up enough of theirs, or the upload would wait there for good.
struct ManyOwnersCase {
    int owners;
    std::int64_t each;
    std::int64_t upload;
};

class TwsBudgetManyOwners : public ::testing::TestWithParam<ManyOwnersCase> {};

TEST_P(TwsBudgetManyOwners, AnUploadBesideThemEndsAndIsNeverGivenUp) {
    const ManyOwnersCase& c = GetParam();
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    for (int i = 0; i < c.owners; ++i)
        connections.push_back(
            std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://e" + std::to_string(i)));
    for (int round = 0, grew = 1; grew > 0 || round < c.owners; ++round) {
        grew = 0;
        for (int i = 0; i < std::min(round + 1, c.owners); ++i) {
            tWSBacklog& owner = *connections[static_cast<std::size_t>(i)];
            if (owner.stoppedForBudget() || owner.partialByteCount() >= c.each)
                continue;
            owner.partialArrived(
                static_cast<std::size_t>(std::min(MiB, c.each - owner.partialByteCount())));
            ++grew;
        }
    }
    ASSERT_GT(budget.stopped, 0);
    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://page"));
    tWSBacklog* upload = connections.back().get();
    StallingEndpoint endpoint(budget, connections);
    const int stalls = sendThroughStalls(upload, c.upload, MiB, endpoint);
    EXPECT_GE(stalls, 0) << (stalls == -1 ? "the upload was given up" : "no stall let it go on");
    EXPECT_LE(stalls, 2);
    EXPECT_LE(budget.total, budget.bounds.ceiling() + c.owners * MiB);
}

INSTANTIATE_TEST_SUITE_P(Table, TwsBudgetManyOwners,
                         ::testing::Values(ManyOwnersCase{60, 10035 * 1024, 10 * MiB},
                                           ManyOwnersCase{60, 10035 * 1024, 70 * MiB},
                                           ManyOwnersCase{30, 20070 * 1024, 70 * MiB},
                                           ManyOwnersCase{45, 100 * MiB, 70 * MiB},
                                           ManyOwnersCase{700, 973 * 1024, 3 * MiB},
                                           ManyOwnersCase{700, 973 * 1024, 70 * MiB}));

// A message let go on to its end is let go only while it gets further: one that a later stall
// finds held still is idle as any other, and over the limit given up at that stall, while the
// stall lets another owner's upload, stopped while it arrived, go on to its end first instead.
TEST(TwsBudget, ALetFinishThatHoldsStillGoesAtTheNextStall) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // small holders 12.5 MiB, ceiling 112.5 MiB
    Connections connections(budget);
    const auto sendUntilStopped = [](tWSBacklog* connection) {
        for (int piece = 0; piece < 128 && !connection->stoppedForBudget(); ++piece)
            connection->partialArrived(static_cast<std::size_t>(MiB));
        return connection->stoppedForBudget();
    };
    // Requests waiting for the worker: nothing a stall may give up.
    connections.connect("queued")->requestQueued(static_cast<std::size_t>(90 * MiB));
    tWSBacklog* still = connections.connect("still");
    ASSERT_TRUE(sendUntilStopped(still));
    StallingEndpoint endpoint(budget, connections.all);
    ASSERT_TRUE(endpoint.lookUntilAStall());
    ASSERT_FALSE(still->stoppedForBudget());
    ASSERT_TRUE(still->lettingFinish());
    EXPECT_EQ(budget.firstToFinish(), still);

    // It holds still; another owner's upload waits.
    tWSBacklog* next = connections.connect("next");
    ASSERT_TRUE(sendUntilStopped(next));
    ASSERT_TRUE(endpoint.lookUntilAStall());
    EXPECT_TRUE(endpoint.wasClosed(still));
    EXPECT_FALSE(endpoint.wasClosed(next));
    EXPECT_TRUE(next->lettingFinish());
    EXPECT_EQ(budget.firstToFinish(), next);
}

// What holds the budget past its ceiling may be nothing a stall can give up (requests waiting
// for the worker, replies that are being read): the stall then gives up nothing, least of all
// the one stopped upload of an owner that holds a few MiB, which would be the only message left
// to give up.
TEST(TwsBudget, AStallNeverGivesUpAnOwnerThatDoesNotPay) {
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    while (!budget.pastCeiling()) {
        connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "queued"));
        connections.back()->requestQueued(static_cast<std::size_t>(50 * MiB));
    }
    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "bystander"));
    tWSBacklog* bystander = connections.back().get();
    bystander->partialArrived(static_cast<std::size_t>(3 * MiB));
    ASSERT_TRUE(bystander->stoppedAtCeiling());
    StallingEndpoint endpoint(budget, connections);
    ASSERT_TRUE(endpoint.lookUntilAStall());
    EXPECT_FALSE(endpoint.wasClosed(bystander));
    EXPECT_TRUE(endpoint.closed.empty());
}

// The relief of one stall. Over the limit, the heaviest owners' idle messages go, small or
// large, as many as it takes to leave room for a message of the largest size (the budget
// eased), in one stall: an upload larger than the room between limit and ceiling is not stopped
// again short of its end, where it would be the heaviest holder's among many small owners.
// Nothing that arrives is given up: uploads that stopped one another all go on to their ends,
// the first in turn whatever the budget.
struct ReliefCase {
    const char* what;
    int heavy;                 // the heavy connections, each holding...
    std::int64_t heavyEach;    // ... an unfinished message of this size,
    int heavyOwners;           // spread over this many owners
    int uploads;               // a lighter owner's uploads that meet past the limit
    std::int64_t uploadBytes;  // each as long as this
    std::int64_t closedAtMost; // the heavy connections' bytes given up at most (0: none)
};

class TwsBudgetRelief : public ::testing::TestWithParam<ReliefCase> {};

TEST_P(TwsBudgetRelief, OneStallLetsTheLightestWaitingOwnerGoOnToItsEnd) {
    const ReliefCase& c = GetParam();
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    for (int i = 0; i < c.heavy; ++i) {
        connections.push_back(std::make_unique<tWSBacklog>(
            bounds, 16, &budget, "heavy" + std::to_string(i % c.heavyOwners)));
        connections.back()->partialArrived(static_cast<std::size_t>(c.heavyEach));
    }
    std::vector<tWSBacklog*> uploads;
    for (int i = 0; i < c.uploads; ++i) {
        connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "light"));
        uploads.push_back(connections.back().get());
    }
    // The uploads arrive together, a MiB each in turn, until each has ended or is stopped.
    for (bool grew = true; grew;) {
        grew = false;
        for (tWSBacklog* upload : uploads)
            if (!upload->stoppedForBudget() && upload->partialByteCount() < c.uploadBytes) {
                upload->partialArrived(static_cast<std::size_t>(MiB));
                grew = true;
            }
    }
    const auto waiting = std::count_if(uploads.begin(), uploads.end(),
                                       [](const tWSBacklog* u) { return u->waitsForBudget(); });
    ASSERT_GT(waiting, 0) << c.what << ": no upload was stopped";
    ASSERT_TRUE(budget.over()) << c.what;
    const auto heavyHeld = [&] { return budget.total - budget.heldBy("light"); };
    const std::int64_t heavyBefore = heavyHeld();

    StallingEndpoint endpoint(budget, connections);
    ASSERT_TRUE(endpoint.lookUntilAStall()) << c.what;
    for (tWSBacklog* upload : uploads) {
        EXPECT_FALSE(endpoint.wasClosed(upload)) << c.what << ": an upload was given up";
        // What is left of it is read now, up to its end.
        while (upload->partialByteCount() < c.uploadBytes) {
            ASSERT_FALSE(upload->stoppedForBudget())
                << c.what << ": stopped again at " << upload->partialByteCount();
            upload->partialArrived(static_cast<std::size_t>(MiB));
        }
        upload->requestQueued(static_cast<std::size_t>(c.uploadBytes));
    }
    const std::int64_t given = heavyBefore - heavyHeld();
    EXPECT_LE(given, c.closedAtMost) << c.what;
    EXPECT_TRUE(c.closedAtMost == 0 || given > 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwsBudgetRelief,
    ::testing::Values(
        // Uploads that meet, nobody idle: nothing given up.
        ReliefCase{"five uploads of 110 MiB that meet", 0, 0, 1, 5, 110 * MiB, 0},
        // Over the limit, below the ceiling or past it: the heavy connections' idle messages,
        // down to where the budget has eased.
        ReliefCase{"70 MiB beside 7 x 64 MiB idle", 7, 64 * MiB, 1, 1, 70 * MiB, 128 * MiB},
        ReliefCase{"70 MiB beside 510 x 1000 KiB idle", 510, 1000 * 1024, 1, 1, 70 * MiB,
                   128 * MiB},
        ReliefCase{"two of 40 MiB beside 7 x 64 MiB", 7, 64 * MiB, 1, 2, 40 * MiB, 128 * MiB},
        ReliefCase{"3 MiB beside 600 x 1000 KiB", 600, 1000 * 1024, 1, 1, 3 * MiB, 160 * MiB},
        ReliefCase{"40 MiB beside 9 x 64 MiB", 9, 64 * MiB, 1, 1, 40 * MiB, 192 * MiB},
        ReliefCase{"70 MiB beside 60 owners of 9.8 MiB", 60, 10035 * 1024, 60, 1, 70 * MiB,
                   160 * MiB}));

// Owners under the floor are judged as one class where the largest holders are told: beside
// 540 origins of 0.95 MiB each (513 MiB, over the limit), a page holding 8 or 30 MiB is not
// among the largest, and its upload is read to its end; the crowd, together, is.
TEST(TwsBudget, OwnersUnderTheFloorAreOneClass) {
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> crowd;
    for (int i = 0; i < 540; ++i) {
        crowd.push_back(
            std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://c" + std::to_string(i)));
        crowd.back()->partialArrived(973 * 1024);
    }
    ASSERT_TRUE(budget.over());
    EXPECT_EQ(budget.classHeld(budget.heldBy("https://c0")), 540ll * 973 * 1024);
    EXPECT_TRUE(budget.amongLargest(budget.classHeld(budget.heldBy("https://c0"))));
    EXPECT_FALSE(budget.amongLargest(budget.classHeld(8 * MiB)));
    EXPECT_FALSE(budget.amongLargest(budget.classHeld(30 * MiB)));
    tWSBacklog page(bounds, 16, &budget, "https://page");
    for (int piece = 0; piece < 8; ++piece) {
        page.partialArrived(static_cast<std::size_t>(MiB));
        ASSERT_FALSE(page.stoppedForBudget()) << "at " << piece + 1 << " MiB";
    }
    ASSERT_FALSE(budget.pastCeiling());
}

// The budget over its limit for the stall's time while connections hold still is a stall,
// though nobody waits stopped: 604 origins that each hold 0.95 MiB of a message still, just
// under the ceiling, are given up (down to where the budget has eased) at the first stall;
// replies a page reads meanwhile are not.
TEST(TwsBudget, AStallComesOverTheLimitWithoutAnyoneWaiting) {
    tWSBudget budget;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    for (int i = 0; i < 604; ++i) {
        connections.push_back(
            std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://c" + std::to_string(i)));
        connections.back()->partialArrived(973 * 1024);
    }
    connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "https://page"));
    tWSBacklog* page = connections.back().get();
    ASSERT_TRUE(budget.over());
    ASSERT_FALSE(budget.pastCeiling());
    ASSERT_EQ(budget.stopped, 0);
    StallingEndpoint endpoint(budget, connections);
    int looks = 0;
    bool stalled = false;
    for (; looks < 41 && !stalled; ++looks) {
        // The page reads a reply of 1 MiB a second.
        if (looks % 4 == 0)
            pushReplyOf(*page, MiB);
        else if (looks % 4 == 2)
            page->popReply();
        stalled = endpoint.look();
    }
    ASSERT_TRUE(stalled) << "no stall in " << looks << " looks";
    EXPECT_TRUE(budget.eased());
    EXPECT_GT(endpoint.closed.size(), 100u);
    EXPECT_FALSE(endpoint.wasClosed(page));
}

// Idleness is judged on what a client did before the budget stopped it, not on being stopped:
// of one heavy owner's two messages stopped alike, the one its client had held still for the
// stall's time before a byte more is given up at a stall; the one stopped while it arrived at
// full speed never is, though the budget stays over its limit without it, and it is let go on
// to its end.
TEST(TwsBudget, AMessageStoppedWhileItArrivedIsNeverGivenUp) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // small holders 12.5 MiB, eased 87.5 MiB
    Connections connections(budget);
    // Requests waiting for the worker: nothing a stall may give up.
    connections.connect("queued")->requestQueued(static_cast<std::size_t>(90 * MiB));
    tWSBacklog* idle = connections.connect("heavy");
    idle->partialArrived(static_cast<std::size_t>(5 * MiB));
    StallingEndpoint endpoint(budget, connections.all);
    for (int look = 0; look < 41; ++look)
        ASSERT_FALSE(endpoint.look()) << "under the limit";
    tWSBacklog* arriving = connections.connect("heavy");
    for (int piece = 0; piece < 32 && !arriving->stoppedForBudget(); ++piece)
        arriving->partialArrived(static_cast<std::size_t>(MiB));
    ASSERT_TRUE(arriving->stoppedForBudget());
    EXPECT_FALSE(arriving->idleWhenStopped());
    idle->partialArrived(1);
    ASSERT_TRUE(idle->stoppedForBudget());
    EXPECT_TRUE(idle->idleWhenStopped());

    ASSERT_TRUE(endpoint.lookUntilAStall());
    EXPECT_TRUE(endpoint.wasClosed(idle));
    EXPECT_FALSE(endpoint.wasClosed(arriving));
    EXPECT_FALSE(budget.eased()) << "more to give up, had the arriving one been held still";
    EXPECT_TRUE(arriving->lettingFinish());
    EXPECT_EQ(budget.firstToFinish(), arriving);
}

// Replies are given up only when their client does not read them: of two replies the library
// keeps part of, while the budget stays over its limit, the one whose client acknowledges
// 256 KiB every look is kept (the library tells nothing until it has written all), and the one
// whose client acknowledges nothing goes at the stall.
TEST(TwsBudget, RepliesAreGivenUpOnlyWhenTheirClientDoesNotReadThem) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    Connections connections(budget);
    connections.connect("queued")->requestQueued(static_cast<std::size_t>(90 * MiB));
    tWSBacklog* reader = connections.connect("reader");
    tWSBacklog* nonReader = connections.connect("non-reader");
    pushReplyOf(*reader, 20 * MiB);
    reader->popReply(true);
    pushReplyOf(*nonReader, 20 * MiB);
    nonReader->popReply(true);
    ASSERT_TRUE(budget.over());
    StallingEndpoint endpoint(budget, connections.all);
    std::uint64_t acknowledged = 0;
    bool stalled = false;
    for (int look = 0; look < 41 && !stalled; ++look) {
        acknowledged += 256 * 1024;
        reader->socketAcknowledged(acknowledged);
        stalled = endpoint.look();
    }
    ASSERT_TRUE(stalled);
    EXPECT_TRUE(endpoint.wasClosed(nonReader));
    EXPECT_FALSE(endpoint.wasClosed(reader));
    EXPECT_EQ(budget.replies, 20 * MiB);
}

// The worker takes every request below the ceiling. Past it, an owner that holds replies not
// yet taken has its requests wait, and so does every owner once the owners other than the one
// holding most replies hold more than the small holders' share of them: one owner's large reply
// leaves the others served, many owners' unread replies do not.
TEST(TwsBudget, PastTheCeilingTheWorkerLeavesRequestsOfOwnersHoldingRepliesWaiting) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // small holders 12.5 MiB, ceiling 112.5 MiB
    Connections connections(budget);
    tWSBacklog* reader = connections.connect("reader");
    tWSBacklog* page = connections.connect("page");
    pushReplyOf(*reader, 100 * MiB);
    ASSERT_FALSE(budget.pastCeiling());
    EXPECT_TRUE(budget.takesRequestsOf(*reader));
    pushReplyOf(*reader, 20 * MiB);
    ASSERT_TRUE(budget.pastCeiling());
    EXPECT_FALSE(budget.takesRequestsOf(*reader)) << "its replies wait for its client";
    EXPECT_TRUE(budget.takesRequestsOf(*page)) << "one owner's replies hold up nobody else";

    // Owners that each leave a reply of 0.9 MiB unread.
    int repliers = 0;
    for (; repliers < 30 && budget.takesRequestsOf(*page); ++repliers)
        pushReplyOf(*connections.connect("o" + std::to_string(repliers)), 900 * 1024);
    EXPECT_EQ(repliers, 15) << "the others' replies past the small holders' share";
    EXPECT_FALSE(budget.takesRequestsOf(*page));

    // The reader reads: below the ceiling, every request is taken again.
    reader->popReply();
    ASSERT_FALSE(budget.pastCeiling());
    EXPECT_TRUE(budget.takesRequestsOf(*reader));
    EXPECT_TRUE(budget.takesRequestsOf(*page));
}

// Sends pieces of `piece` bytes of one message until the budget stops the connection (at most
// 64 of them).
void sendUntilStopped(tWSBacklog* connection, std::int64_t piece) {
    for (int sent = 0; sent < 64 && !connection->stoppedForBudget(); ++sent)
        connection->partialArrived(static_cast<std::size_t>(piece));
}

// At a stall every message waiting is let finish in turn: the lightest owner's first, which
// goes on to its end whatever the budget; the others within the room let-finish messages share
// (the ceiling and an eighth of the limit), stopped past it and let go on once the budget is
// back at its ceiling.
TEST(TwsBudget, LetFinishMessagesGoInTurnTheLightestOwnersFirst) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // ceiling 112.5 MiB, room 125 MiB
    Connections connections(budget);
    tWSBacklog* queued = connections.connect("queued");
    queued->requestQueued(static_cast<std::size_t>(40 * MiB));
    queued->requestQueued(static_cast<std::size_t>(20 * MiB));
    tWSBacklog* heavy = connections.connect("heavy");
    tWSBacklog* light = connections.connect("light");
    sendUntilStopped(heavy, MiB);
    sendUntilStopped(light, MiB);
    ASSERT_TRUE(heavy->waitsForBudget());
    ASSERT_TRUE(light->waitsForBudget());
    ASSERT_LT(budget.heldBy("light"), budget.heldBy("heavy"));
    StallingEndpoint endpoint(budget, connections.all);
    ASSERT_TRUE(endpoint.lookUntilAStall());
    ASSERT_TRUE(endpoint.closed.empty());
    EXPECT_EQ(budget.firstToFinish(), light);
    ASSERT_TRUE(heavy->lettingFinish());
    ASSERT_TRUE(light->lettingFinish());

    // Both go on past the ceiling; past the room only the first.
    sendUntilStopped(heavy, MiB);
    EXPECT_EQ(heavy->state(), tWSReading::FinishingStopped);
    EXPECT_GT(budget.total, budget.bounds.finishRoom());
    for (int piece = 0; piece < 20; ++piece)
        light->partialArrived(static_cast<std::size_t>(MiB));
    EXPECT_EQ(light->state(), tWSReading::Finishing);
    light->requestQueued(static_cast<std::size_t>(light->partialByteCount()));
    EXPECT_EQ(light->state(), tWSReading::Free);
    EXPECT_EQ(budget.firstToFinish(), nullptr);

    // The worker takes requests: back at the ceiling, the heavy one goes on.
    EXPECT_FALSE(budget.letsGoOn(*heavy));
    light->requestTaken(static_cast<std::size_t>(light->requestByteCount()));
    queued->requestTaken(static_cast<std::size_t>(20 * MiB));
    ASSERT_FALSE(budget.pastCeiling());
    ASSERT_FALSE(budget.eased());
    EXPECT_TRUE(budget.letsGoOn(*heavy));
    EXPECT_TRUE(heavy->releaseFromBudget());
    EXPECT_EQ(heavy->state(), tWSReading::Finishing);
}

// The first let-finish goes to its end whatever the budget, but a lighter owner's message that
// was arriving takes its place at the next stall: a heavy owner's first that keeps getting a
// trickle further never holds a page's upload past the room.
TEST(TwsBudget, ALighterOwnersMessageBecomesTheFirstToFinish) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // ceiling 112.5 MiB, room 125 MiB
    Connections connections(budget);
    tWSBacklog* queued = connections.connect("queued");
    queued->requestQueued(static_cast<std::size_t>(60 * MiB));
    tWSBacklog* trickling = connections.connect("heavy");
    sendUntilStopped(trickling, MiB);
    StallingEndpoint endpoint(budget, connections.all);
    ASSERT_TRUE(endpoint.lookUntilAStall());
    ASSERT_EQ(budget.firstToFinish(), trickling);
    // Past the room, never still: 64 KiB more at every look.
    for (int piece = 0; piece < 80; ++piece)
        trickling->partialArrived(static_cast<std::size_t>(MiB));
    ASSERT_GT(budget.total, budget.bounds.finishRoom());
    tWSBacklog* page = connections.connect("page");
    sendUntilStopped(page, 64 * KiB);
    ASSERT_TRUE(page->waitsForBudget());
    bool stalled = false;
    for (int look = 0; look < 4 * 60 && !stalled; ++look) {
        trickling->partialArrived(static_cast<std::size_t>(64 * KiB));
        stalled = endpoint.look();
    }
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(endpoint.closed.empty());
    EXPECT_EQ(budget.firstToFinish(), page);
    // The page's upload goes on to its end past the room; the trickling one stops at the room.
    for (int piece = 0; piece < 32; ++piece)
        page->partialArrived(static_cast<std::size_t>(MiB));
    EXPECT_EQ(page->state(), tWSReading::Finishing);
    trickling->partialArrived(static_cast<std::size_t>(64 * KiB));
    EXPECT_EQ(trickling->state(), tWSReading::FinishingStopped);
}

// In the turn to finish, owners under the floor are one class too: a crowd of them that was
// sending when the ceiling stopped it goes after a page's upload, not before it for each
// member being lighter than the page.
TEST(TwsBudget, ACrowdUnderTheFloorFinishesAfterAPagesUpload) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // ceiling 112.5 MiB
    Connections connections(budget);
    const auto crowdUntil = [&](const std::function<bool()>& enough) {
        for (int member = 0; member < 200 && !enough(); ++member)
            connections.connect("crowd" + std::to_string(connections.all.size()))
                ->partialArrived(static_cast<std::size_t>(973 * KiB));
    };
    crowdUntil([&] { return budget.over(); });
    tWSBacklog* page = connections.connect("page");
    page->partialArrived(static_cast<std::size_t>(2 * MiB));
    ASSERT_EQ(page->state(), tWSReading::Free);
    crowdUntil([&] { return budget.pastCeiling(); });
    crowdUntil([&] { return budget.stopped >= 8; });
    page->partialArrived(static_cast<std::size_t>(64 * KiB));
    ASSERT_TRUE(page->waitsForBudget());
    StallingEndpoint endpoint(budget, connections.all);
    ASSERT_TRUE(endpoint.lookUntilAStall());
    EXPECT_EQ(budget.firstToFinish(), page);
    EXPECT_FALSE(endpoint.wasClosed(page));
}

// Each stop is lifted by the budget at its own point: one stopped at the ceiling as soon as the
// budget is back under its limit, one stopped for its owner's holdings only once it has eased.
TEST(TwsBudget, AConnectionStoppedAtTheCeilingGoesOnOnceUnderTheLimit) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // ceiling 112.5 MiB, eased 87.5 MiB
    tWSBacklogBounds bounds;
    tWSBacklog queued(bounds, 16, &budget, "queued"), heavy(bounds, 16, &budget, "heavy"),
        newcomer(bounds, 16, &budget, "new");
    queued.requestQueued(static_cast<std::size_t>(10 * MiB));
    queued.requestQueued(static_cast<std::size_t>(72 * MiB));
    for (int piece = 0; piece < 64 && !heavy.stoppedForBudget(); ++piece)
        heavy.partialArrived(static_cast<std::size_t>(MiB));
    ASSERT_EQ(heavy.state(), tWSReading::Stopped);
    queued.requestQueued(static_cast<std::size_t>(12 * MiB));
    ASSERT_TRUE(budget.pastCeiling());
    newcomer.partialArrived(1024);
    ASSERT_EQ(newcomer.state(), tWSReading::StoppedAtCeiling);

    // The worker takes requests: under the limit, not yet eased.
    queued.requestTaken(static_cast<std::size_t>(12 * MiB));
    ASSERT_TRUE(budget.over());
    EXPECT_FALSE(budget.letsGoOn(newcomer));
    queued.requestTaken(static_cast<std::size_t>(10 * MiB));
    ASSERT_FALSE(budget.over());
    ASSERT_FALSE(budget.eased());
    EXPECT_TRUE(budget.letsGoOn(newcomer));
    EXPECT_FALSE(budget.letsGoOn(heavy));
    queued.requestTaken(static_cast<std::size_t>(72 * MiB));
    ASSERT_TRUE(budget.eased());
    EXPECT_TRUE(budget.letsGoOn(heavy));
}

// Messages of one owner that stopped one another part-way, with nothing else holding the
// budget, go on as soon as it is back under its limit, not only once it has eased: nothing else
// could lower it, and they would wait for a stall.
TEST(TwsBudget, StoppedMessagesGoOnUnderTheLimitOnceNothingElseCouldLowerIt) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB; // eased 87.5 MiB
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> uploads;
    for (int i = 0; i < 10; ++i)
        uploads.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "burst"));
    // One ends first; the others stop one another part-way.
    tWSBacklog& ended = *uploads.front();
    ended.partialArrived(static_cast<std::size_t>(12 * MiB));
    ended.requestQueued(static_cast<std::size_t>(12 * MiB));
    for (int piece = 0; piece < 12; ++piece)
        for (auto& upload : uploads)
            if (upload.get() != &ended && !upload->stoppedForBudget())
                upload->partialArrived(static_cast<std::size_t>(MiB));
    tWSBacklog& waiting = *uploads.back();
    ASSERT_EQ(waiting.state(), tWSReading::Stopped);
    tWSBacklog other(bounds, 16, &budget, "other");
    other.requestQueued(1024);

    ended.requestTaken(static_cast<std::size_t>(12 * MiB));
    ASSERT_FALSE(budget.over());
    ASSERT_FALSE(budget.eased());
    EXPECT_FALSE(budget.letsGoOn(waiting)) << "a request waits for the worker";
    other.requestTaken(1024);
    EXPECT_TRUE(budget.letsSomeGoOn());
    EXPECT_TRUE(budget.letsGoOn(waiting));
    pushReplyOf(other, 64 * 1024);
    EXPECT_FALSE(budget.letsGoOn(waiting)) << "a reply waits for its client";
}

// Messages that stopped one another part-way over the limit, with nothing else in the budget,
// have their stall at the next look: nothing but the relief could lower it. Not while a
// request waits for the worker, nor while another connection still reads.
TEST(TwsBudget, MessagesStoppedWithNothingElseInTheBudgetStallAtOnce) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    std::vector<std::unique_ptr<tWSBacklog>> uploads;
    for (int i = 0; i < 10; ++i)
        uploads.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "burst"));
    tWSBacklog queued(bounds, 16, &budget, "queued");
    queued.requestQueued(1024);
    for (int piece = 0; piece < 12; ++piece)
        for (auto& upload : uploads)
            if (!upload->stoppedForBudget())
                upload->partialArrived(static_cast<std::size_t>(MiB));
    ASSERT_EQ(budget.stopped, 10);
    ASSERT_TRUE(budget.over());
    tWSBudget::Clock::time_point now{std::chrono::seconds(1000)};
    const auto stallAtNextLook = [&] {
        now += std::chrono::milliseconds(250);
        budget.look(now);
        return budget.takeStall();
    };
    EXPECT_FALSE(stallAtNextLook()) << "a request waits for the worker";
    queued.requestTaken(1024);
    tWSBacklog reading(bounds, 16, &budget, "reading");
    reading.partialArrived(1024);
    EXPECT_FALSE(stallAtNextLook()) << "another connection reads on";
    reading.partialDropped();
    EXPECT_TRUE(stallAtNextLook());
}

// One owner's burst of whole messages, more than the ceiling, read while the worker takes one
// request every eighth look (a loaded machine): every message is answered however many stalls come
// meanwhile, none given up, since none is held still; the stalls let the stopped ones finish.
TEST(TwsBudget, AnOwnersBurstOfWholeMessagesEndsWhateverTheWorkersPace) {
    tWSBudget budget;
    budget.bounds.limit = 100 * MiB;
    tWSBacklogBounds bounds;
    constexpr int Messages = 250;
    constexpr std::int64_t Size = 600 * 1024, Piece = 64 * 1024;
    std::vector<std::unique_ptr<tWSBacklog>> connections;
    for (int i = 0; i < Messages; ++i)
        connections.push_back(std::make_unique<tWSBacklog>(bounds, 16, &budget, "burst"));
    std::vector<tWSBacklog*> all;
    for (auto& connection : connections)
        all.push_back(connection.get());
    StallingEndpoint endpoint(budget, connections);
    std::deque<tWSBacklog*> queue;
    int answered = 0, stalls = 0;
    for (int look = 0; look < 8 * Messages + 1000 && answered < Messages; ++look) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            tWSBacklog* connection = all[i];
            const std::int64_t received = connection->receivedByteCount();
            // They start one after another, so that many are in the middle of their messages
            // when the budget stops them.
            if (static_cast<int>(i % 20) > look || connection->stoppedForBudget() ||
                received >= Size || endpoint.wasClosed(connection))
                continue;
            const std::int64_t piece = std::min(Piece, Size - received);
            if (received + piece < Size) {
                connection->partialArrived(static_cast<std::size_t>(piece));
            } else {
                connection->requestQueued(static_cast<std::size_t>(Size));
                queue.push_back(connection);
            }
        }
        if (look % 8 == 0 && !queue.empty()) {
            queue.front()->requestTaken(static_cast<std::size_t>(Size));
            queue.pop_front();
            ++answered;
            endpoint.letGoWhereAllowed();
        }
        stalls += endpoint.look();
        ASSERT_TRUE(endpoint.closed.empty()) << "given up at look " << look;
    }
    EXPECT_EQ(answered, Messages);
    EXPECT_GT(stalls, 0) << "no stall came: the burst did not test them";
}

} // namespace
