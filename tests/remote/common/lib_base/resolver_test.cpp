// Name lookups with a deadline: a lookup that does not return is given up after its limit and
// finishes on its own; past the number in flight a new lookup fails at once; one share holds at
// most its part of the slots, a lookup past its deadline none, and strays are bounded; numeric
// addresses and names of the hosts file resolve as getaddrinfo resolves them.
#include "resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Lookups that do not return until the gate opens.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            opened = true;
        }
        signal.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> hold(mutex);
        signal.wait(hold, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable signal;
    bool opened = false;
};

bool noLookupRunsWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (lookupsInFlight() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return lookupsInFlight() == 0;
}

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

TEST(LookupWithin, ALookupThatDoesNotReturnIsGivenUpAfterItsLimit) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    EXPECT_FALSE(runLookupWithin(
        [gate, finished] {
            gate->pass();
            *finished = true;
        },
        300));
    const long waited = msSince(start);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 3000);
    // It goes on without its caller and ends once it can.
    EXPECT_EQ(lookupsInFlight(), 1);
    gate->open();
    EXPECT_TRUE(noLookupRunsWithin(std::chrono::seconds(5)));
    EXPECT_TRUE(finished->load());

    bool ran = false;
    EXPECT_TRUE(runLookupWithin([&ran] { ran = true; }, 5000));
    EXPECT_TRUE(ran);
}

TEST(LookupWithin, PastTheLookupsInFlightANewOneFailsAtOnce) {
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < kLookupsInFlight; ++i)
        EXPECT_FALSE(runLookupWithin([gate] { gate->pass(); }, 0)) << i;
    EXPECT_EQ(lookupsInFlight(), kLookupsInFlight);

    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    EXPECT_FALSE(runLookupWithin([ran] { *ran = true; }, 5000));
    EXPECT_LT(msSince(start), 1000);
    gate->open();
    ASSERT_TRUE(noLookupRunsWithin(std::chrono::seconds(5)));
    EXPECT_FALSE(ran->load()) << "a lookup past the limit is never started";
    EXPECT_TRUE(runLookupWithin([ran] { *ran = true; }, 5000));
    EXPECT_TRUE(ran->load());
}

TEST(ResolveWithin, AnswersAsTheResolverDoes) {
    struct Case {
        const char* name;
        int family;
        int code;
    };
    for (const Case& c : {Case{"127.0.0.1", AF_INET, 0}, Case{"::1", AF_INET6, 0},
                          Case{"localhost", AF_INET, 0}, Case{"999.1.1.1", AF_INET, EAI_NONAME},
                          Case{"no such host.invalid", AF_INET, EAI_NONAME}}) {
        addrinfo hints{};
        hints.ai_family = c.family;
        hints.ai_socktype = SOCK_STREAM;
        std::vector<tResolvedAddress> found;
        const int code = resolveWithin(c.name, "8080", hints, found, 5000);
        // A name that does not resolve may also be answered as a failure of the name service.
        if (c.code == EAI_NONAME) {
            EXPECT_NE(code, 0) << c.name;
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(code, 0) << c.name << ": " << gai_strerror(code);
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found.front().family, c.family) << c.name;
        EXPECT_EQ(found.front().socketType, SOCK_STREAM) << c.name;
        const auto& address = found.front().address;
        const unsigned short port =
            c.family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                                : ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        EXPECT_EQ(port, 8080) << c.name;
    }
    EXPECT_TRUE(noLookupRunsWithin(std::chrono::seconds(5)));
}

namespace {

// Waits (bounded) until the condition holds.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

} // namespace

// A terminal that names hosts whose name server never answers fills its own share of the slots
// and no more: its next lookup fails at once, and another terminal's is answered as usual.
TEST(LookupShares, OneShareHoldsAtMostItsPartOfTheSlots) {
    const tLookupShare silent = tLookupShare::fresh();
    const tLookupShare other = tLookupShare::fresh();
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(runLookupWithin([gate] { gate->pass(); }, 0, silent)) << i;

    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    EXPECT_FALSE(runLookupWithin([ran] { *ran = true; }, 5000, silent));
    EXPECT_LT(msSince(start), 1000);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::vector<tResolvedAddress> found;
    EXPECT_EQ(resolveWithin("localhost", "80", hints, found, 5000, other), 0);
    EXPECT_FALSE(found.empty());
    EXPECT_TRUE(runLookupWithin([] {}, 5000)) << "the process's own lookups";

    gate->open();
    ASSERT_TRUE(noLookupRunsWithin(std::chrono::seconds(5)));
    EXPECT_FALSE(ran->load()) << "a lookup past the share is never started";
    EXPECT_TRUE(runLookupWithin([ran] { *ran = true; }, 5000, silent));
    EXPECT_TRUE(ran->load());
}

// Past its deadline a lookup that has not returned gives its slot back, though its thread runs
// on; its caller never waits past that deadline either.
TEST(LookupShares, ALookupPastItsDeadlineNoLongerHoldsItsSlot) {
    tLookupBounds bounds;
    bounds.deadline = std::chrono::milliseconds(300);
    tLookupPool pool(bounds);
    const tLookupShare share = tLookupShare::fresh();
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(pool.run([gate] { gate->pass(); }, 0, share)) << i;
    EXPECT_EQ(pool.holdingSlots(share), 2);

    auto started = std::make_shared<std::atomic<bool>>(false);
    auto third = [gate, started] {
        *started = true;
        gate->pass();
    };
    EXPECT_FALSE(pool.run(third, 0, share));
    EXPECT_FALSE(started->load()) << "the share was full";

    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return pool.holdingSlots(share) == 0; }));
    EXPECT_EQ(pool.running(), 2) << "their threads run on";
    const auto start = Clock::now();
    EXPECT_FALSE(pool.run(third, 5000, share));
    EXPECT_GE(msSince(start), 290);
    EXPECT_LT(msSince(start), 3000) << "waited past the lookup's deadline";
    EXPECT_TRUE(started->load()) << "the share's slots came back at the deadline";
    gate->open();
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return pool.running() == 0; }));
}

// Lookups left running past their deadline are bounded too: past the strays allowed, a new one
// fails at once, whatever its share, until they end.
TEST(LookupShares, StraysPastTheirBoundStopNewLookups) {
    tLookupBounds bounds;
    bounds.deadline = std::chrono::milliseconds(100);
    bounds.strays = 2;
    tLookupPool pool(bounds);
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(pool.run([gate] { gate->pass(); }, 0, tLookupShare::fresh())) << i;
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return pool.holdingSlots() == 0; }));

    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(pool.run([ran] { *ran = true; }, 5000, tLookupShare::fresh()));
    gate->open();
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return pool.running() == 0; }));
    EXPECT_FALSE(ran->load()) << "started past the strays allowed";
    EXPECT_TRUE(pool.run([ran] { *ran = true; }, 5000, tLookupShare::fresh()));
    EXPECT_TRUE(ran->load());
}
