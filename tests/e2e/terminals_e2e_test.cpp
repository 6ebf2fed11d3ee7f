// Terminals over the wire against the real binary: clients that name new session ids without
// end keep the agent's memory bounded; what a client left behind without QUIT is taken back,
// once unused for the idle time, when another client's request needs its descriptors, while a
// terminal in use never is; one terminal's name lookups of silent hosts leave the others'
// lookups alone; each terminal answers GETCLIENTIP with its own local address.
#include "agentprocess.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "serverprocess.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using agenttest::AgentProcess;
using testsupport::LoopbackListener;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using wireframes::Frame;
using wireframes::Reply;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The sanitizer build's allocator keeps freed blocks in quarantine, so resident memory says
// nothing there about what the agent holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerHoldsFreedMemory = true;
#else
constexpr bool sanitizerHoldsFreedMemory = false;
#endif

// The agent's bounds (terminaltable.h): terminals per origin and in all.
constexpr int terminalsPerOrigin = 256;
constexpr int terminalsInAll = 4096;

// Starts the agent in console mode on a free port with the environment entries given.
bool startWith(AgentProcess& agent, const std::vector<std::string>& environment) {
    agent.port = testsupport::freeLoopbackPort();
    agent.start({"--console", "--port", std::to_string(agent.port), "--locallog", "0"},
                environment);
    return agent.waitForOutput("Ondrel has just started on port " + std::to_string(agent.port));
}

long residentKiB(const AgentProcess& agent) {
    return testsupport::processStatusKiB(agent.processId(), "VmRSS");
}

// Sends get-version and reads every reply up to its answer: the message replies that came
// before it (the requests before it are all done then); -1 when the answer did not come.
int messageRepliesBeforeVersion(WsClient& client, int timeoutMs) {
    if (!client.sendBinary(wireframes::action("get-version").bytes()))
        return -1;
    int replies = 0;
    for (;;) {
        std::string reply;
        if (client.receive(reply, timeoutMs) != testsupport::WsResult::Ok)
            return -1;
        if (Reply(reply).tag() == 1)
            return replies;
        ++replies;
    }
}

// ---------------------------------------------------------------------------------------
// New session ids without end

struct FloodCase {
    const char* what;
    int origins; // 1: a local program (no Origin); more: one connection per browser origin
    int requests;
    // Resident memory the agent may gain: its terminals (at most the bounds) and the heap the
    // flood's messages leave behind.
    long boundKiB;
};

class NewSessionIds : public ::testing::TestWithParam<FloodCase> {};

// Every request names a session id of its own; past the bounds a new pair is refused (no reply)
// while no terminal has been unused for the idle time. Sent pipelined, in batches, so the whole
// flood takes a few seconds.
TEST_P(NewSessionIds, KeepTheAgentsMemoryWithinTheTerminalBounds) {
    const FloodCase& c = GetParam();
    AgentProcess agent;
    if (c.origins > 1)
        testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < c.origins; ++i) {
        WsClientOptions options;
        options.timeoutMs = 30000;
        if (c.origins > 1)
            options.origin = "https://o" + std::to_string(i) + ".example.com";
        clients.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(clients.back()->connect(agent.port, options)) << clients.back()->lastError();
    }
    ASSERT_EQ(messageRepliesBeforeVersion(*clients.front(), 30000), 0);
    const long before = residentKiB(agent);
    const auto start = Clock::now();

    // Each request a TLS record of its own, as a browser sends them; corked, so they reach
    // the agent in full segments.
    int sent = 0;
    for (int i = 0; i < c.origins; ++i) {
        WsClient& client = *clients[static_cast<std::size_t>(i)];
        client.cork(true);
        for (int k = 0; k < c.requests / c.origins; ++k) {
            char session[17];
            std::snprintf(session, sizeof session, "N%x", sent++);
            ASSERT_TRUE(client.sendBinary(wireframes::message(FLUSHMESSAGES, 1, session).bytes()))
                << c.what << ": " << client.lastError();
        }
        client.cork(false);
    }
    int answered = 0;
    for (int i = 0; i < c.origins; ++i) {
        const int replies =
            messageRepliesBeforeVersion(*clients[static_cast<std::size_t>(i)], 60000);
        ASSERT_GE(replies, 0) << c.what << ": origin " << i << " got no answer";
        EXPECT_LE(replies, terminalsPerOrigin) << c.what << ": origin " << i;
        answered += replies;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(answered, std::min(c.origins * terminalsPerOrigin, terminalsInAll)) << c.what;
    const long after = residentKiB(agent);
    if (!sanitizerHoldsFreedMemory) {
        EXPECT_LE(after, before + c.boundKiB) << c.what << ": " << before << " KiB at start";
    }
    // One line told the refusals, not one per request.
    const std::string output = agent.output();
    EXPECT_NE(output.find("WebSocket request refused: no terminal for session"), std::string::npos)
        << output.substr(0, 2000);
    EXPECT_LT(output.size(), 64u * 1024u) << "the refusals were not rate-limited";
    std::cout << c.what << ": " << sent << " requests in " << took.count() << " ms, " << answered
              << " answered; resident " << before << " KiB before, " << after << " KiB after\n";
    // The first terminal is still there and answers: nothing was taken to refuse the others.
    std::string reply;
    EXPECT_TRUE(
        clients.front()->exchange(wireframes::message(FLUSHMESSAGES, 1, "N0").bytes(), reply))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, NewSessionIds,
                         ::testing::Values(FloodCase{"one origin (a local program)", 1, 200000,
                                                     16 * 1024},
                                           FloodCase{"twenty origins", 20, 200000, 32 * 1024}));

// ---------------------------------------------------------------------------------------
// Descriptors taken back from terminals nobody uses

// The idle time the agent runs with here (PLEXA_TERMINALIDLE), long enough for the fill of
// descriptors to end well within it on a loaded machine.
constexpr int idleMs = 3000;
// The agent's soft limit on descriptors: the components fill it quickly.
constexpr int descriptorLimit = 256;

// Components of one session, each with a UDP socket towards 127.0.0.1:9 (the discard port,
// which a UDP connect needs no listener for), handles first to first + count - 1: how many got
// a socket and how many were refused one (17), or -1 when a reply did not come.
std::pair<int, int> udpComponents(WsClient& client, const char* session, std::uint16_t first,
                                  int count) {
    for (int i = 0; i < count; ++i) {
        const auto handle = static_cast<std::uint16_t>(first + i);
        if (!client.sendBinary(
                wireframes::message(CREATESOCKETCLIENT, 1, session).u16(handle).u16(0).bytes()) ||
            !client.sendBinary(wireframes::message(SOCKETCLIENTCONNECT, handle, session)
                                   .i32(9)
                                   .text("127.0.0.1")
                                   .i32(0)
                                   .i32(2)
                                   .bytes()))
            return {-1, -1};
    }
    int sockets = 0, refused = 0;
    for (int i = 0; i < 2 * count; ++i) {
        std::string reply;
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return {-1, -1};
        Reply parsed(reply);
        if (parsed.id() != SOCKETCLIENTCONNECT)
            continue;
        const int code = parsed.i32();
        sockets += code == 0;
        refused += code == 17;
    }
    return {sockets, refused};
}

// A component's TCP connect: nRet.
int tcpConnect(WsClient& client, const char* session, std::uint16_t handle, int port,
               const std::string& address = "127.0.0.1") {
    std::string reply;
    if (!client.exchange(
            wireframes::message(CREATESOCKETCLIENT, 1, session).u16(handle).u16(0).bytes(), reply))
        return -1000;
    if (!client.exchange(wireframes::message(SOCKETCLIENTCONNECT, handle, session)
                             .i32(port)
                             .text(address)
                             .i32(0)
                             .i32(1)
                             .bytes(),
                         reply, 60000))
        return -1000;
    Reply parsed(reply);
    return parsed.i32();
}

// One descriptor-making request of another client (session "P"): true when it got its
// descriptor, false with what it answered when it got its failure instead.
using Try = std::function<bool(WsClient&, std::string&)>;

// FILECREATE of a new file in the agent's folder (closed again when made).
Try fileCreate(AgentProcess& agent) {
    auto made = std::make_shared<int>(0);
    return [&agent, made](WsClient& client, std::string& answer) {
        const std::string name = agent.file("probe-" + std::to_string((*made)++));
        std::string reply;
        if (!client.exchange(
                wireframes::message(FILECREATE, 1, "P").text(name).i32(0).u8(0).bytes(), reply))
            return false;
        const int handle = Reply(reply).i32();
        answer = "handle " + std::to_string(handle);
        if (handle > 0)
            client.exchange(wireframes::message(FILECLOSE, 1, "P").i32(handle).bytes(), reply);
        return handle > 0;
    };
}

// HTTPCGET of the echo server on 127.0.0.1.
Try httpGet(AgentProcess&) {
    const int port = testsupport::freeLoopbackPort();
    auto server = std::make_shared<testsupport::ServerProcess>(
        std::vector<std::string>{"python3", testsupport::httpEchoScript(), "--port",
                                 std::to_string(port)},
        port);
    EXPECT_TRUE(server->ready());
    return [server](WsClient& client, std::string& answer) {
        std::string reply;
        if (!client.exchange(
                wireframes::message(HTTPCGET, 1, "P")
                    .text("http://127.0.0.1:" + std::to_string(server->port()) + "/echo")
                    .text("")
                    .i32(10)
                    .u32(0)
                    .bytes(),
                reply, 30000))
            return false;
        Reply parsed(reply);
        parsed.text(); // headers
        parsed.text(); // body
        const int status = parsed.i32();
        answer = "status " + std::to_string(status) + " " + parsed.text();
        return status == 200;
    };
}

// SOCKETCLIENTCONNECT of a new component to a listener on 127.0.0.1.
Try socketConnect(AgentProcess&) {
    auto listener = std::make_shared<LoopbackListener>();
    EXPECT_TRUE(listener->ok());
    auto handle = std::make_shared<std::uint16_t>(2);
    return [listener, handle](WsClient& client, std::string& answer) {
        const int code = tcpConnect(client, "P", (*handle)++, listener->port());
        answer = "nRet " + std::to_string(code);
        if (code == 0) {
            const int peer = listener->accept(1000);
            if (peer >= 0)
                ::close(peer);
        }
        return code == 0;
    };
}

struct Probe {
    const char* what;
    Try (*make)(AgentProcess&);
};

class DescriptorsTakenBack : public ::testing::TestWithParam<Probe> {};

// Components in two sessions fill the descriptors and their client leaves without QUIT. Within
// the idle time another client's request gets its failure, as before; once those terminals have
// been unused for the idle time, the same request ends the one unused longest and succeeds.
TEST_P(DescriptorsTakenBack, OnceTheirTerminalsAreUnusedForTheIdleTime) {
    const Probe& probe = GetParam();
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    const Try request = probe.make(agent);
    ASSERT_TRUE(startWith(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    {
        WsClient bad;
        ASSERT_TRUE(bad.connect(agent.port)) << bad.lastError();
        const auto [first, none] = udpComponents(bad, "B1", 2, 100);
        ASSERT_EQ(first, 100);
        const auto [second, refused] = udpComponents(bad, "B2", 2, 200);
        ASSERT_GT(second, 0);
        ASSERT_GT(refused, 0) << "the components never filled the descriptors";
        bad.disconnect();
    }
    WsClient client;
    ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    std::string answer;
    EXPECT_FALSE(request(client, answer)) << probe.what << ": taken back within the idle time";
    const auto giveUp = Clock::now() + std::chrono::milliseconds(idleMs) + 15s;
    bool succeeded = false;
    while (!succeeded && Clock::now() < giveUp) {
        succeeded = request(client, answer);
        if (!succeeded)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(succeeded) << probe.what << ": " << answer;
    EXPECT_NE(agenttest::askVersion(agent.port).find("1.0.23"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptorsTakenBack,
                         ::testing::Values(Probe{"FILECREATE", fileCreate},
                                           Probe{"HTTPCGET", httpGet},
                                           Probe{"SOCKETCLIENTCONNECT", socketConnect}),
                         [](const ::testing::TestParamInfo<Probe>& info) {
                             return std::string(info.param.what);
                         });

// The client that holds the descriptors stays: a request every few hundred milliseconds keeps
// its terminal in use, so over twice the idle time another client's FILECREATE gets its
// failure every time, and the component's connection still carries bytes afterwards.
TEST(TerminalsInUse, AreNeverTakenBack) {
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    ASSERT_TRUE(startWith(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    WsClient holder;
    ASSERT_TRUE(holder.connect(agent.port)) << holder.lastError();
    ASSERT_EQ(tcpConnect(holder, "K", 1000, listener.port()), 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    const auto [sockets, refused] = udpComponents(holder, "K", 2, 300);
    ASSERT_GT(sockets, 0);
    ASSERT_GT(refused, 0) << "the components never filled the descriptors";

    WsClient other;
    ASSERT_TRUE(other.connect(agent.port)) << other.lastError();
    const Try create = fileCreate(agent);
    const auto until = Clock::now() + std::chrono::milliseconds(2 * idleMs + 1000);
    int probes = 0;
    while (Clock::now() < until) {
        std::string reply;
        ASSERT_TRUE(holder.exchange(wireframes::message(SOCKETCLIENTISCONNECTED, 1000, "K").bytes(),
                                    reply));
        EXPECT_EQ(Reply(reply).bytes().back(), 1) << "the component's connection went";
        std::string answer;
        EXPECT_FALSE(create(other, answer)) << "probe " << probes << ": " << answer;
        ++probes;
        std::this_thread::sleep_for(300ms);
    }
    std::string reply;
    ASSERT_TRUE(holder.exchange(
        wireframes::message(SOCKETCLIENTSEND, 1000, "K").text("still here").bytes(), reply));
    EXPECT_EQ(testsupport::readBytes(peer, 10), "still here");
    ::close(peer);
    std::cout << probes << " FILECREATEs refused while the holder was in use\n";
}

// ---------------------------------------------------------------------------------------
// Each terminal its own local address

// Origin b's setSrvInfo finds the address towards a server that listens; origin a's towards a
// port nobody listens on finds none. Each GETCLIENTIP answers its own terminal's.
TEST(LocalAddresses, EachTerminalAnswersItsOwn) {
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=https://a.example.com,https://b.example.com\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    LoopbackListener server;
    ASSERT_TRUE(server.ok());
    const int closed = testsupport::freeLoopbackPort();

    auto originClient = [&agent](const char* origin) {
        auto client = std::make_unique<WsClient>();
        WsClientOptions options;
        options.origin = origin;
        EXPECT_TRUE(client->connect(agent.port, options)) << client->lastError();
        return client;
    };
    auto a = originClient("https://a.example.com");
    auto b = originClient("https://b.example.com");
    auto setSrvInfo = [](WsClient& client, const char* session, int port) {
        std::string reply;
        EXPECT_TRUE(client.exchange(wireframes::action("setSrvInfo", session)
                                        .text("http://127.0.0.1:" + std::to_string(port) + "/app")
                                        .text("")
                                        .i32(0)
                                        .bytes(),
                                    reply, 30000));
    };
    auto clientIp = [](WsClient& client, const char* session) {
        return agenttest::sendForText(client, wireframes::message(GETCLIENTIP, 1, session),
                                      GETCLIENTIP);
    };
    setSrvInfo(*b, "SB", server.port());
    setSrvInfo(*a, "SA", closed);
    EXPECT_EQ(clientIp(*b, "SB"), "127.0.0.1");
    EXPECT_EQ(clientIp(*a, "SA"), "");
    setSrvInfo(*a, "SA", server.port());
    EXPECT_EQ(clientIp(*a, "SA"), "127.0.0.1");
}

// ---------------------------------------------------------------------------------------
// Name lookups shared fairly

// The agent asks a name server that never answers (a resolv.conf of its own, so root), with
// the connect's bound lowered to two seconds. Two setSrvInfo of one terminal naming silent
// hosts fill its share of the lookup slots: its CONNECT's lookup then fails at once, while
// another terminal's connect to "localhost" is answered as usual; once the first lookup has
// passed its deadline (10 s), the terminal's next one goes out again.
TEST(LookupShares, OneTerminalsSilentHostsLeaveTheOthersLookupsAlone) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "agent's own need root";
    testsupport::SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.ok());
    testsupport::TempDir etc;
    testsupport::writeFile(etc.file("resolv.conf"), "nameserver " + nameServer.address() +
                                                        "\noptions timeout:30 attempts:3\n");
    AgentProcess agent;
    agent.resolvConf = etc.file("resolv.conf");
    constexpr int connectWaitMs = 2000;
    ASSERT_TRUE(startWith(agent, {"PLEXA_SOCKETWAIT=" + std::to_string(connectWaitMs)}))
        << agent.output();
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(client.connect(agent.port, options)) << client.lastError();
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());

    auto since = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    };
    auto timedConnect = [&](const char* session, std::uint16_t handle, int port,
                            const std::string& address) {
        const auto start = Clock::now();
        const int code = tcpConnect(client, session, handle, port, address);
        return std::make_pair(code, since(start));
    };
    const auto firstStart = Clock::now();
    for (int i = 1; i <= 2; ++i) {
        const auto start = Clock::now();
        std::string reply;
        ASSERT_TRUE(client.exchange(
            wireframes::action("setSrvInfo", "S1")
                .text("http://silent-" + std::to_string(i) + ".ondrel.invalid:8080/app")
                .text("")
                .i32(0)
                .bytes(),
            reply));
        EXPECT_GE(since(start), 2900ms) << "setSrvInfo " << i << " did not wait for its lookup";
    }
    EXPECT_TRUE(nameServer.queried(0)) << "the name server was never asked";
    {
        const auto [code, waited] = timedConnect("S1", 2, 80, "silent-3.ondrel.invalid");
        EXPECT_EQ(code, 100);
        EXPECT_LT(waited, 1000ms) << "the terminal's third lookup went out";
    }
    {
        const auto [code, waited] = timedConnect("S2", 2, listener.port(), "localhost");
        EXPECT_EQ(code, 0) << "another terminal's lookup was refused";
        EXPECT_LT(waited, 1000ms);
        const int peer = listener.accept(1000);
        if (peer >= 0)
            ::close(peer);
    }
    // The first lookup's slot comes back at its deadline, though its thread still waits.
    std::this_thread::sleep_until(firstStart + 10500ms);
    const auto [code, waited] = timedConnect("S1", 3, 80, "silent-4.ondrel.invalid");
    EXPECT_EQ(code, 100);
    EXPECT_GE(waited, std::chrono::milliseconds(connectWaitMs - 100))
        << "the slot was still held past the lookup's deadline";
}

} // namespace
