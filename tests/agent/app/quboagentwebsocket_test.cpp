// The WebSocket application in this process: terminals, the version comparison, the local
// address towards a server, and a worker that survives failing handlers and ends on a
// launch's no-client limit.
#include "quboagentwebsocket.h"

#include "agent.h"
#include "agentprocess.h"
#include "agentsupport.h"
#include "descriptorreclaimer.h"
#include "entrypoint.h"
#include "handlerexceptions.h"
#include "messagebase.h"
#include "tlocallog.h"
#include "tterminalmessagehook.h"
#include "utils/path.h"
#include "vxbase.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using agenttest::certificateBesideExecutable;
using namespace std::chrono_literals;
using wireframes::Frame;
using wireframes::hex;

namespace {

void feed(QuboAgentWebSocket& ws, const std::string& frame) {
    ws.onRead(frame.data(), static_cast<std::uint32_t>(frame.size()), 1);
}

} // namespace

TEST(QuboAgentWebSocketRoad, TerminalsComeWithTheirFirstMessageAndGoWithQuit) {
    QuboAgentWebSocket ws; // not started: no connection is open
    testing::internal::CaptureStdout();
    feed(ws, wireframes::message(0x0176, 1, "S1", "T1").u8('r').bytes());
    feed(ws, wireframes::message(0x0485, 1, "S1", "T2").bytes());
    feed(ws, wireframes::message(0x0485, 1, "S2", "T1").bytes());
    EXPECT_EQ(ws.terminalCount(), 3u);
    EXPECT_EQ(ws.getTerminal("S1", "T1")->charset, "CP1251");
    EXPECT_EQ(ws.getTerminal("S1", "T2")->charset, "ISO-8859-1");

    feed(ws, wireframes::message(0x816D, 1, "S2", "T1").bytes());
    EXPECT_EQ(ws.terminalCount(), 2u);
    feed(ws, wireframes::message(0x816D, 1, "S1", "T1").bytes());
    EXPECT_EQ(ws.terminalCount(), 1u);
    // The pair's next message gets a fresh terminal.
    feed(ws, wireframes::message(0x0485, 1, "S1", "T1").bytes());
    EXPECT_EQ(ws.getTerminal("S1", "T1")->charset, "ISO-8859-1");
    // No connection is open: the requests are carried out, and no reply is tried or reported.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WebSocket"), std::string::npos) << out;
}

TEST(QuboAgentWebSocketRoad, AnIdWithoutAClassMakesNoTerminal) {
    QuboAgentWebSocket ws;
    testing::internal::CaptureStdout();
    feed(ws, wireframes::message(0x0001, 1, "S1", "T1").bytes());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ws.terminalCount(), 0u);
    EXPECT_EQ(out, "");
}

TEST(QuboAgentWebSocketRoad, SetSrvInfoStoresTheServerInTheTerminal) {
    int port = testsupport::freeLoopbackPort();
    agenttest::Listener server(port);
    ASSERT_TRUE(server.listening());
    QuboAgentWebSocket ws;
    ws.webAppVersion = "10.0.6";
    testing::internal::CaptureStdout();
    feed(ws, wireframes::action("setSrvInfo", "SRV", "THR")
                 .text("http://127.0.0.1:" + std::to_string(port) + "/webapp")
                 .text("second")
                 .i32(77)
                 .bytes());
    testing::internal::GetCapturedStdout();
    TTerminalMessageHook* terminal = ws.getTerminal("SRV", "THR");
    EXPECT_EQ(terminal->serverUrl, "http://127.0.0.1:" + std::to_string(port) + "/webapp");
    EXPECT_EQ(terminal->serverText, "second");
    EXPECT_EQ(terminal->serverInt, 77);
    EXPECT_EQ(terminal->localIp, "127.0.0.1");
    EXPECT_EQ(ws.webAppVersion, "");
}

TEST(QuboAgentWebSocketActions, LocalAddressTowardsTheServer) {
    int port = testsupport::freeLoopbackPort();
    agenttest::Listener server(port);
    ASSERT_TRUE(server.listening());
    QuboAgentWebSocket ws;
    {
        TTerminalMessageHook terminal;
        EXPECT_EQ(ws.getLocalIp("127.0.0.1", terminal), ""); // no scheme, no port: port 0 fails
        EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:notanumber/x", terminal), "");
        EXPECT_EQ(ws.getLocalIp("https://127.0.0.1:99999999999/x", terminal), "");
        terminal.localIp =
            ws.getLocalIp("https://127.0.0.1:" + std::to_string(port) + "/path", terminal);
        EXPECT_EQ(terminal.localIp, "127.0.0.1");
        // The first address found serves its terminal, whatever the URL...
        EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:1", terminal), "127.0.0.1");
        // ... and no other one.
        TTerminalMessageHook other;
        EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:1", other), "");
    }
    {
        TTerminalMessageHook terminal;
        // The port is the number's low 16 bits: 65536 + port.
        EXPECT_EQ(ws.getLocalIp("http://127.0.0.1: " + std::to_string(65536 + port), terminal),
                  "127.0.0.1");
    }
    {
        TTerminalMessageHook terminal;
        int closed = testsupport::freeLoopbackPort();
        EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:" + std::to_string(closed), terminal), "");
    }
}

// A server that never completes the handshake costs the worker about 3 seconds; failures are
// answered by the empty address alone, without a console line.
TEST(QuboAgentWebSocketActions, LocalAddressGivesUpWithinItsBoundAndQuietly) {
    testsupport::LoopbackListener server(0);
    ASSERT_TRUE(server.ok());
    const std::vector<int> fillers = testsupport::fillBacklog(server);
    ASSERT_FALSE(fillers.empty()) << "the backlog never filled";
    QuboAgentWebSocket ws;
    TTerminalMessageHook terminal;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:" + std::to_string(server.port()), terminal), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ws.getLocalIp("http://no-such-host.invalid:80/", terminal), "");
    EXPECT_EQ(ws.getLocalIp("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()),
                            terminal),
              "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(out, "");
    for (int fd : fillers)
        ::close(fd);
}

// A terminal belongs to the origin that made it, also when it is not the last one found: the
// request between makes another pair's terminal the last.
TEST(QuboAgentWebSocketRoad, ATerminalAnswersOnlyTheOriginThatMadeIt) {
    QuboAgentWebSocket ws;
    TTerminalMessageHook* made = ws.getTerminal("P", "T", "https://a.example.com");
    ASSERT_NE(made, nullptr);
    ASSERT_NE(ws.getTerminal("Q", "T", "https://a.example.com"), nullptr);
    EXPECT_EQ(ws.getTerminal("P", "T", "https://b.example.com"), nullptr);
    EXPECT_EQ(ws.getTerminal("P", "T", ""), nullptr) << "a local program";
    EXPECT_EQ(ws.getTerminal("P", "T", "https://a.example.com"), made);
    EXPECT_EQ(ws.getTerminal("P", "T", "https://b.example.com"), nullptr) << "the last one found";
    EXPECT_EQ(ws.terminalCount(), 2u);
}

// Each terminal keeps the local address its own setSrvInfo found: another origin's server
// decides nothing for it.
TEST(QuboAgentWebSocketRoad, EachTerminalKeepsTheLocalAddressItsSetSrvInfoFound) {
    int port = testsupport::freeLoopbackPort();
    agenttest::Listener server(port);
    ASSERT_TRUE(server.listening());
    const int closed = testsupport::freeLoopbackPort();
    QuboAgentWebSocket ws;
    auto setSrvInfo = [&ws](const std::string& session, int towards, const std::string& origin) {
        const std::string frame = wireframes::action("setSrvInfo", session, "T")
                                      .text("http://127.0.0.1:" + std::to_string(towards) + "/")
                                      .text("")
                                      .i32(0)
                                      .bytes();
        ws.onRead(frame.data(), static_cast<std::uint32_t>(frame.size()), 1, origin);
    };
    setSrvInfo("B", port, "https://b.example.com");
    setSrvInfo("A", closed, "https://a.example.com");
    EXPECT_EQ(ws.getTerminal("B", "T", "https://b.example.com")->localIp, "127.0.0.1");
    EXPECT_EQ(ws.getTerminal("A", "T", "https://a.example.com")->localIp, "");
}

TEST(QuboAgentWebSocketActions, WebAppVersionComparison) {
    struct Case {
        const char* version;
        bool greaterThan10_0_5;
    };
    const Case cases[] = {
        {"10.0.6", true},
        {"10.0.5", false},
        {"9.9.9", false},
        {"10.0.5-beta", false},
        {"", false},
        {"no version", false},
        {"11", false},
        {"web 11.2.0 and 1.0.0", true},
        {"10.1.0", true},
        {"10.0.10", true},
        {"010.000.006", true},
        {"1.2", false},
        {"1.2.x 10.0.6", true},
        {"99999999999999999999.0.0", true},
        {"10.0.99999999999999999999", true},
        {"0.0.0", false},
        {"v10.0.4.9", false},
    };
    for (const Case& c : cases) {
        QuboAgentWebSocket ws;
        ws.webAppVersion = c.version;
        EXPECT_EQ(ws.isWebAppVersionGreater(10, 0, 5), c.greaterThan10_0_5) << c.version;
    }
    QuboAgentWebSocket ws;
    ws.webAppVersion = std::string(200000, '1') + ".2.3";
    EXPECT_TRUE(ws.isWebAppVersionGreater(10, 0, 5));
}

TEST(QuboAgentWebSocketLifecycle, StopWithoutStartReturnsAtOnce) {
    QuboAgentWebSocket ws;
    ws.stopPingServer();
    EXPECT_FALSE(ws.isRunning());
    EXPECT_FALSE(ws.hasEnded());
}

namespace {

// A fixed handler that fails in one of the ways a handler can, chosen by the message id
// (ids of the families its slot, FileManager, serves).
class FailingHandler : public TTerminalSubHook {
public:
    static constexpr unsigned short assertId = 0x815F;     // FILEREAD
    static constexpr unsigned short remoteId = 0x815E;     // FILEOPEN
    static constexpr unsigned short standardId = 0x8164;   // FILEWRITE
    static constexpr unsigned short integerId = 0x8157;    // FILECLOSE
    static constexpr unsigned short longAssertId = 0x0186; // GETFILESIZE

    int exec(families::Family, ReceiveMessageBase* message) override {
        switch (message->type) {
        case assertId:
            DoAssert("handlers/failing.cpp", 7, "broken precondition", 0);
        case longAssertId:
            DoAssert("handlers/failing.cpp", 8, std::string(20000, 'm').c_str(), 0);
        case remoteId:
            throw TRemoteException("ERR0007: remote failure", "handlers/failing.cpp", 9);
        case standardId:
            throw std::runtime_error("standard failure");
        default:
            throw 42;
        }
    }
    bool holdsNothing() const override { return true; }
};

// Terminals whose FileManager slot holds the handler make() gives, one for each terminal.
template <class MakeHandler> std::function<TTerminalMessageHook*()> terminalsWith(MakeHandler make) {
    return [make] {
        auto* terminal = new TTerminalMessageHook();
        terminal->installSubHook(TTerminalMessageHook::SubHookSlot::FileManager, make());
        return terminal;
    };
}

} // namespace

TEST(QuboAgentWebSocketWorker, AFailingHandlerCostsItsReplyOnly) {
    ASSERT_TRUE(certificateBesideExecutable());

    QuboAgentWebSocket ws;
    ws.terminalFactory = terminalsWith([] { return std::make_unique<FailingHandler>(); });
    const int port = testsupport::freeLoopbackPort();
    testing::internal::CaptureStdout();
    ASSERT_EQ(ws.start(port), 0);
    testsupport::WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();

    const std::string versionReply = Frame().i32(200).u8(1).text("1.0.23").bytes();
    for (unsigned short id :
         {FailingHandler::assertId, FailingHandler::remoteId, FailingHandler::standardId,
          FailingHandler::integerId, FailingHandler::longAssertId}) {
        ASSERT_TRUE(client.sendBinary(wireframes::message(id).bytes()));
        std::string reply;
        ASSERT_TRUE(client.exchange(wireframes::action("get-version").bytes(), reply)) << id;
        EXPECT_EQ(hex(reply), hex(versionReply)) << "a reply came for " << id;
    }
    // The terminal of the failing requests is still there and answers.
    std::string reply;
    ASSERT_TRUE(client.exchange(wireframes::message(0x0485).bytes(), reply));
    EXPECT_EQ(hex(reply), hex(wireframes::messageReplyHead(1, 0x0485)));

    ws.stopPingServer();
    EXPECT_TRUE(ws.hasEnded());
    std::string out = testing::internal::GetCapturedStdout();
    const std::string assertText = "QuboAgentWebSocket::pingServer => catch tAssertException* e\n";
    const std::string otherText = "QuboAgentWebSocket::pingServer => catch ...\n";
    std::string expected =
        assertText + "broken precondition in file handlers/failing.cpp at line 7\n" + otherText +
        otherText + otherText + assertText + std::string(20000, 'm') +
        " in file handlers/failing.cpp at line 8\n" + "WebSocket Server interrupted!\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(bExit.load(), 1);
}

namespace {

// A fixed handler (FileManager slot) that asks the worker's descriptor reclaimer, as the
// descriptor door would: FILEREAD outlasts the idle time first and asks twice, FILEOPEN asks
// once at once.
class ReclaimingHandler : public TTerminalSubHook {
public:
    struct Seen {
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        std::atomic<int> atOnce{-1};
    };
    ReclaimingHandler(Seen& seen, std::chrono::milliseconds outlast)
        : seen(seen), outlast(outlast) {}
    int exec(families::Family, ReceiveMessageBase* message) override {
        DescriptorReclaimer* reclaimer = setThreadDescriptorReclaimer(nullptr);
        setThreadDescriptorReclaimer(reclaimer);
        if (!reclaimer)
            return 1;
        if (message->type == FailingHandler::assertId) {
            std::this_thread::sleep_for(outlast);
            seen.first = reclaimer->reclaimDescriptors(kNoOwner);
            seen.second = reclaimer->reclaimDescriptors(kNoOwner);
        } else if (message->type == FailingHandler::remoteId) {
            seen.atOnce = reclaimer->reclaimDescriptors(kNoOwner);
        }
        return 1;
    }
    bool holdsNothing() const override { return true; }

private:
    Seen& seen;
    std::chrono::milliseconds outlast;
};

// PLEXA_BUDGETLIMIT lowers the budget's limit for tests, the bounds that follow from it alike,
// and never raises it; anything but a lower count of bytes leaves the budget as it is.
TEST(QuboAgentWebSocketBudget, TheEnvironmentOnlyLowersTheLimit) {
    const tWSBudgetBounds defaults;
    struct Case {
        const char* value;
        std::int64_t limit;
    };
    for (const Case& c : {Case{nullptr, defaults.limit}, Case{"67108864", 64ll << 20},
                          Case{"0", defaults.limit}, Case{"-5", defaults.limit},
                          Case{"64M", defaults.limit}, Case{"1073741824", defaults.limit}}) {
        const tWSBudgetBounds bounds = [&c] {
            if (!c.value) {
                testsupport::ScopedEnv unset("PLEXA_BUDGETLIMIT");
                return budgetBoundsFromEnvironment();
            }
            testsupport::ScopedEnv limit("PLEXA_BUDGETLIMIT", c.value);
            return budgetBoundsFromEnvironment();
        }();
        const char* what = c.value ? c.value : "(unset)";
        EXPECT_EQ(bounds.limit, c.limit) << what;
        EXPECT_EQ(bounds.maxMessageBytes, defaults.maxMessageBytes / (defaults.limit / c.limit))
            << what;
        EXPECT_EQ(bounds.smallestStopped, defaults.smallestStopped) << what;
        EXPECT_EQ(bounds.stallAfter, defaults.stallAfter) << what;
    }
}

} // namespace

// While the worker serves, the descriptor door may end the terminal unused longest, but never
// the one whose request is running, however long that request has taken; that request's end
// counts as a use, so right after it the terminal is not unused either.
TEST(QuboAgentWebSocketWorker, TheDescriptorDoorEndsUnusedTerminalsButNeverTheRunningOne) {
    ASSERT_TRUE(certificateBesideExecutable());
    testsupport::ScopedEnv idle("PLEXA_TERMINALIDLE", "1000");
    ReclaimingHandler::Seen seen;
    QuboAgentWebSocket ws;
    ws.terminalFactory =
        terminalsWith([&seen] { return std::make_unique<ReclaimingHandler>(seen, 1500ms); });
    const int port = testsupport::freeLoopbackPort();
    testing::internal::CaptureStdout();
    ASSERT_EQ(ws.start(port), 0);
    testsupport::WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    std::string reply;
    ASSERT_TRUE(client.exchange(wireframes::message(0x0485, 1, "UNUSED").bytes(), reply));
    ASSERT_TRUE(client.exchange(wireframes::message(0x0485, 1, "RUNNING").bytes(), reply));
    // NEXT goes out with the long request: it waits at the worker while that runs and is taken
    // right after it, with no round trip of this client between them to outlast the idle time.
    ASSERT_TRUE(
        client.sendBinary(wireframes::message(FailingHandler::assertId, 1, "RUNNING").bytes()));
    ASSERT_TRUE(
        client.sendBinary(wireframes::message(FailingHandler::remoteId, 1, "NEXT").bytes()));
    ASSERT_EQ(client.receive(reply), testsupport::WsResult::Ok) << client.lastError();
    ASSERT_EQ(client.receive(reply), testsupport::WsResult::Ok) << client.lastError();
    ws.stopPingServer();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.first.load(), 1) << "the unused terminal was not ended";
    EXPECT_EQ(seen.second.load(), 0) << "the running terminal was ended";
    EXPECT_EQ(seen.atOnce.load(), 0) << "ended just after its long request";
    EXPECT_EQ(ws.terminalCount(), 2u);
}

TEST(QuboAgentWebSocketWorker, AHeadlessLaunchEndsWhenNoClientCameForTenSeconds) {
    ASSERT_TRUE(certificateBesideExecutable());
    testsupport::TempDir logDir;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", (logDir.path() + "/").c_str(), 1);
    {
        Agent agent(testsupport::freeLoopbackPort());
        application = &agent;
        agent.setUseLocalLog(true);
        hasLaunchedBrowser = true;
        {
            QuboAgentWebSocket ws(&agent);
            // A profile name no real browser has: the ending of its instances finds nothing.
            ws.setHeadless("ondrel-test-browser",
                           "ONDREL-TEST-" + std::to_string(::getpid()) + "-NO-SUCH-PROFILE");
            testing::internal::CaptureStdout();
            ASSERT_EQ(ws.start(agent.getPort()), 0);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!ws.hasEnded() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(ws.hasEnded());
            EXPECT_NE(out.find("WebSocket Server interrupted!"), std::string::npos) << out;
        }
        std::string log = testsupport::readFile(agent.getLocalLog()->getFileName());
        EXPECT_NE(log.find("Exiting Ondrel worker thread. Reason: No connection timeout\n"),
                  std::string::npos)
            << log;
        hasLaunchedBrowser = false;
        application = nullptr;
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
