// Name lookups with a deadline: a lookup that does not return is given up after its limit and
// finishes on its own; past the number in flight a new lookup fails at once; numeric
// addresses and names of the hosts file resolve as getaddrinfo resolves them.
#include "resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
