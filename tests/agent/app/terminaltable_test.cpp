// The terminal table: terminals per origin and in all stay within their bounds; past a bound the
// terminal unused longest makes room once it has been unused for the idle time, or else the one
// unused longest that holds nothing, else the new pair is refused; below the bounds nothing is
// taken; the terminal whose request runs is never ended; a pair answers only the origin that
// made it; each origin owns its descriptors.
#include "terminaltable.h"

#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = TerminalTable::Clock;
using Refusal = TerminalTable::Refusal;

// A terminal that tells when it ends; unless made empty, it holds a server address.
class Watched : public TTerminalMessageHook {
public:
    explicit Watched(std::map<std::string, bool>& ended, std::string name, bool empty = false)
        : ended(ended), name(std::move(name)) {
        ended[this->name] = false;
        if (!empty)
            serverUrl = "https://server.example.com";
    }
    ~Watched() override { ended[name] = true; }

private:
    std::map<std::string, bool>& ended;
    std::string name;
};

class Table : public ::testing::Test {
protected:
    Table() {
        bounds.perOrigin = 3;
        bounds.total = 5;
        bounds.idle = 60s;
    }
    // The terminal of origin's n-th pair (session "<origin>S<n>", thread "T") at t0 + at, told
    // in ended as "<origin>/S<n>"; one made new holds something unless empty. Null when refused.
    TTerminalMessageHook* open(const std::string& origin, int n, Clock::duration at,
                               bool empty = false) {
        const std::string name = "S" + std::to_string(n);
        why = Refusal::none;
        return table->find(
            origin + name, "T", origin, t0 + at,
            [&] { return new Watched(ended, origin + "/" + name, empty); }, why);
    }
    void make() { table = std::make_unique<TerminalTable>(bounds); }

    TerminalBounds bounds;
    // Before the table: its terminals tell here as they end.
    std::map<std::string, bool> ended;
    std::unique_ptr<TerminalTable> table;
    Refusal why = Refusal::none;
    const Clock::time_point t0 = Clock::now();
};

TEST_F(Table, BelowTheBoundsNothingIsTakenHoweverLongUnused) {
    make();
    TTerminalMessageHook* first = open("a", 1, 0s);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(open("a", 2, 0s), nullptr);
    ASSERT_NE(open("b", 1, 0s), nullptr);
    // Hours later, with room left, the same terminal answers and none has ended.
    EXPECT_EQ(open("a", 1, 5h), first);
    EXPECT_NE(open("a", 3, 5h), nullptr);
    EXPECT_EQ(table->size(), 4u);
    for (const auto& [name, gone] : ended)
        EXPECT_FALSE(gone) << name;
}

TEST_F(Table, PastTheOriginsBoundTheTerminalUnusedLongestMakesRoomOnceIdle) {
    make();
    ASSERT_NE(open("a", 1, 0s), nullptr);
    ASSERT_NE(open("a", 2, 1s), nullptr);
    ASSERT_NE(open("a", 3, 2s), nullptr);
    ASSERT_NE(open("a", 1, 3s), nullptr); // used again: a/S2 is now the one unused longest
    // Within the idle time nothing makes room: the new pair is refused, the others stay.
    EXPECT_EQ(open("a", 4, 1s + 59s), nullptr);
    EXPECT_EQ(why, Refusal::full);
    EXPECT_EQ(table->sizeOf("a"), 3u);
    // Another origin is not held by a's bound.
    EXPECT_NE(open("b", 1, 1s + 59s), nullptr);
    // Once a/S2 has been unused for the idle time, it makes room, and only it.
    EXPECT_NE(open("a", 4, 1s + 60s), nullptr);
    EXPECT_TRUE(ended["a/S2"]);
    EXPECT_FALSE(ended["a/S1"]);
    EXPECT_FALSE(ended["a/S3"]);
    EXPECT_FALSE(ended["b/S1"]);
    EXPECT_EQ(table->sizeOf("a"), 3u);
}

TEST_F(Table, PastTheTotalBoundTheTerminalUnusedLongestOfAllMakesRoom) {
    make();
    ASSERT_NE(open("a", 1, 0s), nullptr);
    ASSERT_NE(open("b", 1, 1s), nullptr);
    ASSERT_NE(open("b", 2, 2s), nullptr);
    ASSERT_NE(open("c", 1, 3s), nullptr);
    ASSERT_NE(open("c", 2, 4s), nullptr);
    EXPECT_EQ(open("d", 1, 59s), nullptr);
    EXPECT_EQ(why, Refusal::full);
    EXPECT_NE(open("d", 1, 60s), nullptr);
    EXPECT_TRUE(ended["a/S1"]);
    EXPECT_EQ(table->size(), 5u);
    EXPECT_EQ(table->sizeOf("a"), 0u);
}

// The running request's terminal is spared even when its request outlasted the idle time; the
// one unused longest after it goes instead, and with no other there is nothing to end.
TEST_F(Table, TheTerminalWhoseRequestRunsIsNeverEnded) {
    make();
    TTerminalMessageHook* running = open("a", 1, 0s);
    ASSERT_NE(open("b", 1, 1s), nullptr);
    EXPECT_FALSE(table->endUnusedLongest(t0 + 30s, running)) << "none unused long enough";
    EXPECT_TRUE(table->endUnusedLongest(t0 + 2min, running));
    EXPECT_TRUE(ended["b/S1"]);
    EXPECT_FALSE(table->endUnusedLongest(t0 + 2min, running));
    EXPECT_FALSE(ended["a/S1"]);
    EXPECT_EQ(table->size(), 1u);
}

// The end of a request counts as a use: a request that outlasts the idle time leaves a terminal
// that is not unused at its end.
TEST_F(Table, TheEndOfARequestCountsAsAUse) {
    make();
    TTerminalMessageHook* slow = open("a", 1, 0s);
    ASSERT_NE(open("a", 2, 1s), nullptr);
    ASSERT_EQ(open("a", 1, 2s), slow);
    table->touch(slow, t0 + 90s);
    EXPECT_TRUE(table->endUnusedLongest(t0 + 100s, nullptr));
    EXPECT_TRUE(ended["a/S2"]);
    EXPECT_FALSE(table->endUnusedLongest(t0 + 100s, nullptr));
    EXPECT_FALSE(ended["a/S1"]);
}

// The terminal of the last request is found without a lookup; once it has ended, its pair gets a
// new terminal and no ended one.
TEST_F(Table, AnEndedTerminalIsNotFoundThroughTheLastOne) {
    make();
    TTerminalMessageHook* first = open("a", 1, 0s);
    ASSERT_NE(first, nullptr);
    table->remove("aS1", "T");
    EXPECT_TRUE(ended["a/S1"]);
    ended.clear();
    TTerminalMessageHook* again = open("a", 1, 1s);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(ended["a/S1"]);
    EXPECT_EQ(table->size(), 1u);
    // Ended to make room while it was the last one found: the same.
    bounds.perOrigin = 1;
    make();
    ended.clear();
    ASSERT_NE(open("a", 1, 0s), nullptr);
    EXPECT_TRUE(table->endUnusedLongest(t0 + 2min, nullptr));
    EXPECT_TRUE(ended["a/S1"]);
    ended.clear();
    EXPECT_NE(open("a", 1, 2min), nullptr);
    EXPECT_FALSE(ended["a/S1"]);
}

// Past a bound, a terminal that holds nothing makes room whatever its idle time: the one of
// them unused longest, of the origin or of all; those that hold something stay. With none left
// that holds nothing, the idle rule alone decides again.
TEST_F(Table, PastABoundTheEmptyTerminalUnusedLongestMakesRoomAtOnce) {
    make();
    ASSERT_NE(open("a", 1, 0s), nullptr);
    ASSERT_NE(open("a", 2, 1s, true), nullptr);
    ASSERT_NE(open("a", 3, 2s, true), nullptr);
    EXPECT_NE(open("a", 4, 3s), nullptr) << "the origin's bound";
    EXPECT_TRUE(ended["a/S2"]);
    EXPECT_FALSE(ended["a/S1"]) << "it holds something and is within the idle time";
    EXPECT_FALSE(ended["a/S3"]);
    ASSERT_NE(open("b", 1, 4s), nullptr);
    ASSERT_NE(open("b", 2, 5s), nullptr);
    EXPECT_FALSE(ended["a/S3"]);
    EXPECT_NE(open("b", 3, 6s), nullptr) << "the total bound";
    EXPECT_TRUE(ended["a/S3"]);
    EXPECT_EQ(open("b", 4, 7s), nullptr) << "nothing empty is left";
    EXPECT_EQ(why, Refusal::full);
    EXPECT_EQ(table->size(), 5u);
}

// An origin at its own bound makes room only with its own terminals: another origin's empty
// terminal, or one unused for the idle time, stays, and the new pair is refused. (Made room
// with another origin's, the origin would grow past its bound toward the total.)
TEST_F(Table, AtItsOwnBoundAnOriginMakesRoomOnlyWithItsOwnTerminals) {
    make();
    ASSERT_NE(open("b", 1, 0s, true), nullptr);
    ASSERT_NE(open("c", 1, 0s), nullptr);
    ASSERT_NE(open("a", 1, 61s), nullptr);
    ASSERT_NE(open("a", 2, 62s), nullptr);
    ASSERT_NE(open("a", 3, 63s), nullptr);
    EXPECT_EQ(open("a", 4, 64s), nullptr) << "b/S1 holds nothing, c/S1 is unused for the idle time";
    EXPECT_EQ(why, Refusal::full);
    EXPECT_FALSE(ended["b/S1"]);
    EXPECT_FALSE(ended["c/S1"]);
    EXPECT_EQ(table->sizeOf("a"), 3u);
    EXPECT_EQ(table->size(), 5u);
}

// Whether a terminal holds something is looked at when its request ends, and again before it is
// ended to make room: one that took something since is not ended as empty, and one that gave
// back all it held is.
TEST_F(Table, WhatATerminalHoldsIsLookedAtWhenItsRequestEndsAndBeforeItEnds) {
    make();
    TTerminalMessageHook* holding = open("a", 1, 0s);
    ASSERT_NE(holding, nullptr);
    TTerminalMessageHook* emptied = open("a", 2, 1s);
    ASSERT_NE(emptied, nullptr);
    emptied->serverUrl.clear();
    table->touch(emptied, t0 + 2s);
    TTerminalMessageHook* filled = open("a", 3, 3s, true);
    ASSERT_NE(filled, nullptr);
    // Taken without a request's end (no touch): still listed as empty.
    filled->charset = "CP1251";
    EXPECT_NE(open("a", 4, 4s), nullptr);
    EXPECT_TRUE(ended["a/S2"]) << "it gave back what it held";
    EXPECT_FALSE(ended["a/S3"]);
    EXPECT_EQ(open("a", 5, 5s), nullptr) << "a/S3 holds its charset";
    EXPECT_FALSE(ended["a/S3"]);
    EXPECT_FALSE(ended["a/S1"]);
}

// The terminals that hold something make room only once unused for the idle time, which is ten
// minutes unless lowered.
TEST(TerminalTableIdle, TenMinutesByDefault) {
    std::map<std::string, bool> ended;
    TerminalTable table;
    const Clock::time_point t0 = Clock::now();
    Refusal why;
    ASSERT_NE(table.find(
                  "S", "T", "", t0, [&] { return new Watched(ended, "S"); }, why),
              nullptr);
    EXPECT_FALSE(table.endUnusedLongest(t0 + 10min - 1ms, nullptr));
    EXPECT_FALSE(ended["S"]);
    EXPECT_TRUE(table.endUnusedLongest(t0 + 10min, nullptr));
    EXPECT_TRUE(ended["S"]);
}

// Each origin owns the descriptors of its requests under a key of its own while it has
// terminals; the descriptors are given back by ending that origin's unused terminals only.
TEST_F(Table, EachOriginOwnsItsDescriptorsAndGivesBackOnlyItsOwn) {
    make();
    ASSERT_NE(open("a", 1, 0s), nullptr);
    const DescriptorOwner a = table->ownerOfLast();
    ASSERT_NE(open("b", 1, 1s), nullptr);
    const DescriptorOwner b = table->ownerOfLast();
    ASSERT_NE(open("a", 2, 2s), nullptr);
    EXPECT_EQ(table->ownerOfLast(), a);
    EXPECT_NE(a, kNoOwner);
    EXPECT_NE(b, kNoOwner);
    EXPECT_NE(a, b);
    EXPECT_TRUE(table->endUnusedLongest(t0 + 2min, nullptr, b));
    EXPECT_TRUE(ended["b/S1"]);
    EXPECT_FALSE(ended["a/S1"]);
    EXPECT_FALSE(table->endUnusedLongest(t0 + 2min, nullptr, b)) << "b has none left";
    // Gone with its last terminal: back later, it is another owner.
    ASSERT_NE(open("b", 2, 3min), nullptr);
    EXPECT_NE(table->ownerOfLast(), b);
    table->remove("bS2", "T");
    EXPECT_EQ(table->ownerOfLast(), kNoOwner);
}

TEST(TerminalBoundsFromEnvironment, LowersOnlyTheIdleTime) {
    struct Case {
        const char* value;
        std::chrono::milliseconds idle;
    };
    const TerminalBounds defaults;
    for (const Case& c : {Case{nullptr, defaults.idle}, Case{"1500", 1500ms},
                          Case{"0", defaults.idle}, Case{"-5", defaults.idle},
                          Case{"12x", defaults.idle}, Case{"99999999999", defaults.idle}}) {
        if (c.value)
            ::setenv("PLEXA_TERMINALIDLE", c.value, 1);
        else
            ::unsetenv("PLEXA_TERMINALIDLE");
        const TerminalBounds bounds = terminalBoundsFromEnvironment();
        EXPECT_EQ(bounds.idle, c.idle) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(bounds.perOrigin, defaults.perOrigin);
        EXPECT_EQ(bounds.total, defaults.total);
    }
    ::unsetenv("PLEXA_TERMINALIDLE");
}

// A terminal the table makes counts its name lookups against a share of its own, of its
// origin's part (resolver.h): a local program's terminals share the origin "".
TEST(TerminalLookupShares, ATerminalsShareIsItsOwnAndOfItsOrigin) {
    TerminalTable table;
    Refusal why = Refusal::none;
    const auto now = Clock::now();
    const TTerminalMessageHook* a1 = table.find("S1", "T", "https://a.example", now, {}, why);
    const TTerminalMessageHook* a2 = table.find("S2", "T", "https://a.example", now, {}, why);
    const TTerminalMessageHook* local = table.find("S3", "T", "", now, {}, why);
    ASSERT_TRUE(a1 && a2 && local);
    EXPECT_EQ(a1->lookups.origin(), "https://a.example");
    EXPECT_EQ(a2->lookups.origin(), "https://a.example");
    EXPECT_EQ(local->lookups.origin(), "");
    EXPECT_NE(a1->lookups.holder(), 0u);
    EXPECT_NE(a1->lookups.holder(), a2->lookups.holder());
    EXPECT_NE(local->lookups.holder(), 0u);
}

} // namespace
