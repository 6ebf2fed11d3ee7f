// Name lookups with a deadline: a lookup that does not return is given up after its limit and
// finishes on its own; past the number in flight a new lookup fails at once; one share holds at
// most its part of the slots and of the strays, and so do the shares of one origin together; a
// lookup past its deadline holds no slot, and strays are bounded; numeric addresses and names
// of the hosts file resolve as getaddrinfo resolves them; loopback names and numeric addresses
// are answered without a slot; a silent name server costs a lookup thread no more than its
// deadline, whatever resolv.conf says.
#include "resolver.h"
#include "requiredskip.h"
#include "systexts.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::Gate;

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

    EXPECT_TRUE(runLookupWithin([] {}, 5000, other)) << "another share's lookup";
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
    // The share's strays count apart (ASharesSlotsAndStraysCountAgainstItAndItsOrigin).
    bounds.straysPerHolder = 4;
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

namespace {

addrinfo streamHints(int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

std::string numericText(const tResolvedAddress& address) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* bytes =
        address.family == AF_INET
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in&>(address.address).sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6&>(address.address).sin6_addr);
    inet_ntop(address.family, bytes, text, sizeof text);
    return text;
}

} // namespace

// What a share holds counts against the share and against its origin's part: its slots while
// its lookups run within their deadline, and its strays once they have passed it. For each, a
// share at its part is refused, a share of the same origin is refused once the origin's part
// is held, a share of another origin is still admitted, and "localhost" and numeric addresses
// are answered (no thread, no slot) with every share refused.
TEST(LookupShares, ASharesSlotsAndStraysCountAgainstItAndItsOrigin) {
    struct Case {
        const char* what;
        // Whether the lookups are waited for until they have become strays.
        bool strays;
    };
    for (const Case& c : {Case{"slots", false}, Case{"strays", true}}) {
        SCOPED_TRACE(c.what);
        tLookupBounds bounds;
        // Long enough that a lookup holding a slot holds it for the whole case, or short
        // enough that it is soon a stray.
        bounds.deadline = c.strays ? std::chrono::milliseconds(100) : std::chrono::minutes(5);
        bounds.perHolder = 2;
        bounds.perOrigin = 4;
        bounds.straysPerHolder = 2;
        bounds.straysPerOrigin = 4;
        tLookupPool pool(bounds);
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<std::atomic<int>>(0);
        // Starts a lookup of share that runs until the gate opens; whether it was admitted
        // (a lookup refused is never in the pool; none ends before the gate opens).
        auto hold = [&](const tLookupShare& share) {
            const int before = pool.running();
            pool.run(
                [gate, started] {
                    ++*started;
                    gate->pass();
                },
                0, share);
            return pool.running() > before;
        };
        auto settled = [&] {
            return !c.strays ||
                   within(std::chrono::seconds(5), [&] { return pool.holdingSlots() == 0; });
        };

        const tLookupShare first = tLookupShare::fresh("https://a.example");
        const tLookupShare second = tLookupShare::fresh("https://a.example");
        const tLookupShare third = tLookupShare::fresh("https://a.example");
        const tLookupShare elsewhere = tLookupShare::fresh("https://b.example");
        const tLookupShare local = tLookupShare::fresh();
        EXPECT_TRUE(hold(first));
        EXPECT_TRUE(hold(first));
        ASSERT_TRUE(settled());
        EXPECT_FALSE(hold(first)) << "past the share's part";
        EXPECT_TRUE(hold(second));
        EXPECT_TRUE(hold(second));
        ASSERT_TRUE(settled());
        EXPECT_FALSE(hold(third)) << "past the origin's part";
        EXPECT_EQ(pool.running(), 4);

        EXPECT_TRUE(hold(elsewhere)) << "another origin's lookup";
        EXPECT_TRUE(hold(local)) << "a local program's lookup";
        EXPECT_TRUE(pool.run([] {}, 5000)) << "the process's own lookup";
        EXPECT_EQ(pool.running(), 6);

        for (const auto& [name, family, address] :
             {std::tuple{"localhost", AF_INET, "127.0.0.1"},
              std::tuple{"LocalHost.", AF_INET6, "::1"},
              std::tuple{"app.localhost", AF_INET, "127.0.0.1"},
              std::tuple{"10.1.2.3", AF_INET, "10.1.2.3"}, std::tuple{"::1", AF_INET6, "::1"}}) {
            std::vector<tResolvedAddress> found;
            ASSERT_EQ(pool.resolve(name, "8080", streamHints(family), found, 5000, third), 0)
                << name;
            ASSERT_EQ(found.size(), 1u) << name;
            EXPECT_EQ(found.front().family, family) << name;
            EXPECT_EQ(found.front().socketType, SOCK_STREAM) << name;
            EXPECT_EQ(numericText(found.front()), address) << name;
        }
        std::vector<tResolvedAddress> both;
        ASSERT_EQ(pool.resolve("localhost", "80", streamHints(AF_UNSPEC), both, 5000, third), 0);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(numericText(both[0]), "127.0.0.1");
        EXPECT_EQ(numericText(both[1]), "::1");
        EXPECT_EQ(pool.running(), 6) << "a loopback name or a numeric address took a thread";

        gate->open();
        ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return pool.running() == 0; }));
        EXPECT_EQ(started->load(), 6) << "a refused lookup was started";
        EXPECT_TRUE(pool.run([] {}, 5000, first)) << "the share's lookups ended";
        EXPECT_TRUE(pool.run([] {}, 5000, third)) << "the origin's lookups ended";
    }
}

TEST(LoopbackNames, AreLocalhostAndItsSubdomains) {
    for (const char* name :
         {"localhost", "LOCALHOST", "localhost.", "app.localhost", "a.b.LocalHost.", ".localhost"})
        EXPECT_TRUE(isLoopbackName(name)) << name;
    for (const char* name : {"", "localhost..", "notlocalhost", "localhost.example", "localhostx",
                             "local host", "127.0.0.1"})
        EXPECT_FALSE(isLoopbackName(name)) << name;
    EXPECT_FALSE(isLoopbackName(nullptr));
}

// The process's pool full: a socket component's lookup of "localhost" or of a numeric address
// (vxgethostipv4byname) and setSrvInfo's (resolveWithin) are still answered, at once.
TEST(LookupWithin, LoopbackNamesAndNumericAddressesNeedNoSlot) {
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < kLookupsInFlight; ++i)
        EXPECT_FALSE(runLookupWithin([gate] { gate->pass(); }, 0)) << i;
    ASSERT_FALSE(runLookupWithin([] {}, 5000)) << "the pool is not full";

    struct Case {
        const char* name;
        const char* address;
    };
    for (const Case& c : {Case{"localhost", "127.0.0.1"}, Case{"Db.LocalHost", "127.0.0.1"},
                          Case{"192.0.2.7", "192.0.2.7"}, Case{"::1", ""}}) {
        tString text;
        EXPECT_EQ(vxgethostipv4byname(c.name, text, 5000, tLookupShare::fresh()),
                  *c.address != '\0')
            << c.name;
        EXPECT_STREQ(text.c_str(), c.address) << c.name;
    }
    std::vector<tResolvedAddress> found;
    EXPECT_EQ(resolveWithin("localhost", "80", streamHints(AF_INET), found, 5000), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(numericText(found.front()), "127.0.0.1");
    EXPECT_EQ(lookupsInFlight(), kLookupsInFlight);
    gate->open();
    EXPECT_TRUE(noLookupRunsWithin(std::chrono::seconds(5)));
}

// resolv.conf asks for 5 rounds of 30 s over a server that never answers (150 s a name, two
// names with the search list); the lookup threads of a pool whose deadline is 2 s end near it,
// for getaddrinfo and gethostbyname_r alike: each thread bounds its own resolver state. Run in
// a child, which sees its own resolv.conf (root only); the child's status is the seconds its
// lookups took, or 255 when they did not end within 40 s.
TEST(LookupThreads, ASilentNameServerCostsALookupNoMoreThanItsDeadline) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED()
            << "a name server on port 53 and a resolv.conf of the child's own need root";
    testsupport::SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.ok());
    testsupport::TempDir etc;
    testsupport::writeFile(etc.file("resolv.conf"),
                           "nameserver " + nameServer.address() +
                               "\nsearch ondrel.invalid\noptions timeout:30 attempts:5\n");
    constexpr int notEnded = 255, noNamespace = 254, notStarted = 253;
    const int status = testsupport::statusInChild(
        [&] {
            if (!testsupport::seeAsResolvConf(etc.file("resolv.conf")))
                return noNamespace;
            tLookupBounds bounds;
            bounds.deadline = std::chrono::seconds(2);
            tLookupPool pool(bounds);
            const auto start = Clock::now();
            std::vector<tResolvedAddress> found;
            if (pool.resolve("silent-a.example", "80", streamHints(AF_INET), found, 0) != EAI_AGAIN)
                return notStarted;
            pool.run(
                [] {
                    std::vector<char> scratch(8192);
                    hostent entry{};
                    hostent* result = nullptr;
                    int error = 0;
                    gethostbyname_r("silent-b.example", &entry, scratch.data(), scratch.size(),
                                    &result, &error);
                },
                0);
            if (!within(std::chrono::seconds(40), [&] { return pool.running() == 0; }))
                return notEnded;
            return static_cast<int>(std::min<long>(msSince(start) / 1000, 200));
        },
        false);
    ASSERT_NE(status, noNamespace) << "no mount namespace of the child's own";
    ASSERT_NE(status, notStarted) << "the lookup did not go out";
    EXPECT_TRUE(nameServer.queried(0)) << "the name server was never asked";
    ASSERT_NE(status, notEnded) << "a lookup still ran after 40 s: its resolver was not bounded";
    EXPECT_GE(status, 0);
    EXPECT_LE(status, 12) << "the lookups took " << status << " s";
}
