// Terminals over the wire against the real binary: clients that name new session ids without
// end keep the agent's memory bounded, and an origin at its bound makes room with its terminals
// that hold nothing; no origin keeps more than half of what the others leave of the descriptors,
// however active, so one that comes later is served; what a client left behind without QUIT is
// taken back, once unused for the idle time, when a request needs its descriptors, while a
// terminal in use never is; the refusal lines show the ids escaped; one terminal's name lookups
// of silent hosts leave the others' lookups alone; each terminal answers GETCLIENTIP with its
// own local address.
#include "agentmemory.h"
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
#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using agenttest::AgentProcess;
using agenttest::sanitizerHoldsFreedMemory;
using testsupport::LoopbackListener;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using wireframes::Frame;
using wireframes::Reply;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
    return agenttest::residentKiB(agent.processId());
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
    // Whether each request leaves its terminal holding something (SETLANGUAGE with 'R': a
    // charset of its own), or nothing (FLUSHMESSAGES).
    bool holding;
    // Resident memory the agent may gain: its terminals (at most the bounds) and the heap the
    // flood's messages leave behind.
    long boundKiB;
};

class NewSessionIds : public ::testing::TestWithParam<FloodCase> {};

// Every request names a session id of its own. Past the bounds, a new pair ends the terminal
// unused longest that holds nothing; with none, it is refused (no reply) while no terminal has
// been unused for the idle time. Sent pipelined, in batches whose replies are read before the
// next (a client that never reads is stopped by the agent, badpeers_e2e_test.cpp), so the whole
// flood takes a few seconds.
TEST_P(NewSessionIds, KeepTheAgentsMemoryWithinTheTerminalBounds) {
    constexpr int batch = 5000;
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
    int answered = 0;
    const int perOrigin = c.holding ? terminalsPerOrigin : c.requests / c.origins;
    for (int i = 0; i < c.origins; ++i) {
        WsClient& client = *clients[static_cast<std::size_t>(i)];
        int replies = 0;
        for (int k = 0; k < c.requests / c.origins; k += batch) {
            client.cork(true);
            for (int n = k; n < std::min(k + batch, c.requests / c.origins); ++n) {
                char session[17];
                std::snprintf(session, sizeof session, "N%x", sent++);
                const Frame request = c.holding
                                          ? wireframes::message(SETLANGUAGE, 1, session).u8('R')
                                          : wireframes::message(FLUSHMESSAGES, 1, session);
                ASSERT_TRUE(client.sendBinary(request.bytes()))
                    << c.what << ": " << client.lastError();
            }
            client.cork(false);
            const int got = messageRepliesBeforeVersion(client, 60000);
            ASSERT_GE(got, 0) << c.what << ": origin " << i << " got no answer";
            replies += got;
        }
        EXPECT_LE(replies, perOrigin) << c.what << ": origin " << i;
        answered += replies;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const int terminals = std::min(c.origins * terminalsPerOrigin, terminalsInAll);
    EXPECT_EQ(answered, c.holding ? terminals : sent) << c.what;
    const long after = residentKiB(agent);
    if (!sanitizerHoldsFreedMemory) {
        EXPECT_LE(after, before + c.boundKiB) << c.what << ": " << before << " KiB at start";
    }
    // Refused only while every terminal holds something; then one line told the refusals, not
    // one per request.
    const std::string output = agent.output();
    EXPECT_EQ(output.find("WebSocket request refused: no terminal for session") !=
                  std::string::npos,
              c.holding)
        << output.substr(0, 2000);
    EXPECT_LT(output.size(), 64u * 1024u) << "the refusals were not rate-limited";
    std::cout << c.what << ": " << sent << " requests in " << took.count() << " ms, " << answered
              << " answered; resident " << before << " KiB before, " << after << " KiB after, "
              << (after - before) * 1024 / terminals << " bytes per terminal of " << terminals
              << "\n";
    // The first terminal is still there and answers (a new pair would be refused now): nothing
    // that holds something was taken to refuse the others.
    if (c.holding) {
        std::string reply;
        EXPECT_TRUE(
            clients.front()->exchange(wireframes::message(FLUSHMESSAGES, 1, "N0").bytes(), reply))
            << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewSessionIds,
    ::testing::Values(
        FloodCase{"one origin (a local program), terminals holding nothing", 1, 200000, false,
                  16 * 1024},
        FloodCase{"twenty origins, terminals holding nothing", 20, 200000, false, 32 * 1024},
        FloodCase{"one origin (a local program), terminals holding a charset", 1, 200000, true,
                  16 * 1024},
        FloodCase{"twenty origins, terminals holding a charset", 20, 200000, true, 32 * 1024}));

// ---------------------------------------------------------------------------------------
// Descriptors: no origin keeps the room above the reserve; what nobody uses is taken back

// The idle time the agent runs with where terminals must become unused (PLEXA_TERMINALIDLE).
// The terminals that must not become unused meanwhile get a request between every batch of a
// fill (udpComponents' `between`), far more often than this; a refusal "within the idle time"
// is judged only when the requests that kept them in use and the refused one took less than it
// (WithinIdleTime).
constexpr int idleMs = 3000;
// The agent's soft limit on descriptors where the rows fill them: the components fill it
// quickly.
constexpr int descriptorLimit = 256;
// The room above the reserve of 64 at a soft limit (descriptors.h).
constexpr int roomAt(int limit) {
    return limit - 64;
}
// What one origin may keep at a soft limit while it is the only one keeping descriptors: half the
// room. Each further origin may keep half of what the others leave.
constexpr int shareAt(int limit) {
    return roomAt(limit) / 2;
}

// A client of the origin ("" a local program); the agent allows every origin.
std::unique_ptr<WsClient> clientOf(const AgentProcess& agent, const std::string& origin) {
    auto client = std::make_unique<WsClient>();
    WsClientOptions options;
    options.origin = origin;
    options.timeoutMs = 30000;
    EXPECT_TRUE(client->connect(agent.port, options)) << origin << ": " << client->lastError();
    return client;
}

bool startAllowingEveryOrigin(AgentProcess& agent, const std::vector<std::string>& environment) {
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    return startWith(agent, environment);
}

// Components of one session, each with a UDP socket towards 127.0.0.1:9 (the discard port,
// which a UDP connect needs no listener for), handles first to first + count - 1, made in
// batches of 16 with `between` called after each batch (to keep other terminals in use): how
// many got a socket and how many were refused one (17), or -1 when a reply did not come.
std::pair<int, int> udpComponents(WsClient& client, const char* session, std::uint16_t first,
                                  int count, const std::function<void()>& between = {}) {
    constexpr int batch = 16;
    int sockets = 0, refused = 0;
    for (int from = 0; from < count; from += batch) {
        const int upTo = std::min(count, from + batch);
        for (int i = from; i < upTo; ++i) {
            const auto handle = static_cast<std::uint16_t>(first + i);
            if (!client.sendBinary(wireframes::message(CREATESOCKETCLIENT, 1, session)
                                       .u16(handle)
                                       .u16(0)
                                       .bytes()) ||
                !client.sendBinary(wireframes::message(SOCKETCLIENTCONNECT, handle, session)
                                       .i32(9)
                                       .text("127.0.0.1")
                                       .i32(0)
                                       .i32(2)
                                       .bytes()))
                return {-1, -1};
        }
        for (int i = from; i < upTo; ++i) {
            for (int reply = 0; reply < 2; ++reply) {
                std::string answer;
                if (client.receive(answer) != testsupport::WsResult::Ok)
                    return {-1, -1};
                Reply parsed(answer);
                if (parsed.id() != SOCKETCLIENTCONNECT)
                    continue;
                const int code = parsed.i32();
                sockets += code == 0;
                refused += code == 17;
            }
        }
        if (between)
            between();
    }
    return {sockets, refused};
}

// One request in the session: its terminal counts as used from the request's end.
void useTerminal(WsClient& client, const std::string& session) {
    std::string reply;
    EXPECT_TRUE(client.exchange(wireframes::message(FLUSHMESSAGES, 1, session).bytes(), reply))
        << session << ": " << client.lastError();
}

// Whether what happened since `since` (requests that kept terminals in use, then one that must
// be refused because of them) took less than the agent's idle time: only then is the refusal
// judged. A machine so busy that it took longer says so instead.
class WithinIdleTime {
public:
    WithinIdleTime() : since(Clock::now()) {}
    bool stillSo(const char* what) const {
        const auto took = Clock::now() - since;
        if (took < std::chrono::milliseconds(idleMs))
            return true;
        std::cout << what << ": not judged, the requests took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms, the idle time is " << idleMs << " ms\n";
        return false;
    }

private:
    Clock::time_point since;
};

// A component's TCP connect: nRet.
int tcpConnect(WsClient& client, const std::string& session, std::uint16_t handle, int port,
               const std::string& address = "127.0.0.1",
               std::chrono::milliseconds* connectTook = nullptr) {
    std::string reply;
    if (!client.exchange(
            wireframes::message(CREATESOCKETCLIENT, 1, session).u16(handle).u16(0).bytes(), reply))
        return -1000;
    const auto start = Clock::now();
    const auto took = [&] {
        if (connectTook)
            *connectTook =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    };
    if (!client.exchange(wireframes::message(SOCKETCLIENTCONNECT, handle, session)
                             .i32(port)
                             .text(address)
                             .i32(0)
                             .i32(1)
                             .bytes(),
                         reply, 60000)) {
        took();
        return -1000;
    }
    took();
    Reply parsed(reply);
    return parsed.i32();
}

// Whether the component's connection is still up, and then carries `text` to the peer.
bool stillCarries(WsClient& client, const std::string& session, std::uint16_t handle, int peer,
                  const std::string& text) {
    std::string reply;
    if (!client.exchange(wireframes::message(SOCKETCLIENTISCONNECTED, handle, session).bytes(),
                         reply) ||
        Reply(reply).bytes().back() != 1)
        return false;
    return client.exchange(
               wireframes::message(SOCKETCLIENTSEND, handle, session).text(text).bytes(), reply) &&
           testsupport::readBytes(peer, text.size()) == text;
}

// One descriptor-making request in a session: true when it got its descriptor, false with what
// it answered when it got its failure instead.
using Try = std::function<bool(WsClient&, const std::string& session, std::string& answer)>;

// FILECREATE of a new file in the agent's folder (closed again when made); refused: handle -1
// and the file layer's 710 ("too many open files").
Try fileCreate(AgentProcess& agent) {
    auto made = std::make_shared<int>(0);
    return [&agent, made](WsClient& client, const std::string& session, std::string& answer) {
        const std::string name = agent.file("probe-" + std::to_string((*made)++));
        std::string reply;
        if (!client.exchange(
                wireframes::message(FILECREATE, 1, session).text(name).i32(0).u8(0).bytes(), reply))
            return false;
        const int handle = Reply(reply).i32();
        answer = "handle " + std::to_string(handle);
        if (handle > 0) {
            client.exchange(wireframes::message(FILECLOSE, 1, session).i32(handle).bytes(), reply);
            return true;
        }
        answer += " error " + std::to_string(agenttest::sendForInt(
                                  client, wireframes::message(FILEERROR, 1, session), FILEERROR));
        return false;
    };
}

// HTTPCGET of the echo server on 127.0.0.1; refused: status 7 (no connection).
Try httpGet(AgentProcess&) {
    const int port = testsupport::freeLoopbackPort();
    auto server = std::make_shared<testsupport::ServerProcess>(
        std::vector<std::string>{"python3", testsupport::httpEchoScript(), "--port",
                                 std::to_string(port)},
        port);
    EXPECT_TRUE(server->ready());
    return [server](WsClient& client, const std::string& session, std::string& answer) {
        std::string reply;
        if (!client.exchange(
                wireframes::message(HTTPCGET, 1, session)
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
        answer = "status " + std::to_string(status);
        return status == 200;
    };
}

// SOCKETCLIENTCONNECT of a new component (handles from 3000 on, beyond those of the rows'
// components) to a listener on 127.0.0.1; refused: 17 ("The socket creation failed.").
Try socketConnect(AgentProcess&) {
    auto listener = std::make_shared<LoopbackListener>();
    EXPECT_TRUE(listener->ok());
    auto handle = std::make_shared<std::uint16_t>(3000);
    return [listener, handle](WsClient& client, const std::string& session, std::string& answer) {
        const int code = tcpConnect(client, session, (*handle)++, listener->port());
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
    // What it answers when it gets its failure.
    const char* refused;
};

const Probe kProbes[] = {{"FILECREATE", fileCreate, "handle -1 error 710"},
                         {"HTTPCGET", httpGet, "status 7"},
                         {"SOCKETCLIENTCONNECT", socketConnect, "nRet 17"}};

// Asks again every 200 ms until the request gets its descriptor, for the idle time (idleMs) and
// 15 s more: whether it got it, with its last answer.
bool succeedsOnceUnused(const Try& request, WsClient& client, const std::string& session,
                        std::string& answer) {
    const auto giveUp = Clock::now() + std::chrono::milliseconds(idleMs) + 15s;
    while (Clock::now() < giveUp) {
        if (request(client, session, answer))
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// Holders (origins, "" a local program) each keep components in two sessions of 550, more than
// the descriptors allow, one holder after the other, and stay active: a request in each of their
// sessions between the newcomer's requests. Each keeps half of what the holders before it leave
// (480 of 1,024 for the first, 240 for the second), its further descriptor requests get their
// failures, and the newcomer's requests get their descriptors all the while. The idle time stays
// at its ten minutes, so nothing of the holders is taken back: their shares alone leave the
// room.
void newcomerServedWhileHoldersKeepTheirShares(const std::vector<std::string>& holderOrigins,
                                               const std::string& newcomerOrigin) {
    constexpr int limit = 1024;
    constexpr int perSession = 550;
    AgentProcess agent;
    agent.descriptorLimit = limit;
    std::vector<Try> tries;
    for (const Probe& probe : kProbes)
        tries.push_back(probe.make(agent));
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {})) << agent.output();
    auto newcomer = clientOf(agent, newcomerOrigin);
    std::vector<std::unique_ptr<WsClient>> holders;
    for (const std::string& origin : holderOrigins)
        holders.push_back(clientOf(agent, origin));
    // A holder's sessions: its letter, then 1 and 2.
    const auto session = [](std::size_t holder, int which) {
        return std::string(1, static_cast<char>('A' + holder)) + std::to_string(which);
    };
    int left = roomAt(limit);
    for (std::size_t h = 0; h < holders.size(); ++h) {
        const auto [first, firstRefused] =
            udpComponents(*holders[h], session(h, 1).c_str(), 2, perSession);
        const auto [second, secondRefused] =
            udpComponents(*holders[h], session(h, 2).c_str(), 2, perSession);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        EXPECT_EQ(first + second, left / 2) << "holder " << h << " beside " << left << " left";
        EXPECT_EQ(firstRefused + secondRefused, 2 * perSession - left / 2) << "holder " << h;
        left -= first + second;
    }

    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < tries.size(); ++i) {
            // The holders stay active: a request in each of their sessions.
            for (std::size_t h = 0; h < holders.size(); ++h) {
                for (int which : {1, 2}) {
                    std::string reply;
                    ASSERT_TRUE(holders[h]->exchange(
                        wireframes::message(SOCKETCLIENTISCONNECTED, 2, session(h, which)).bytes(),
                        reply));
                }
            }
            std::string answer;
            EXPECT_TRUE(tries[i](*newcomer, "P", answer))
                << kProbes[i].what << " of the newcomer, round " << round << ": " << answer;
            for (std::size_t h = 0; h < holders.size(); ++h) {
                EXPECT_FALSE(tries[i](*holders[h], session(h, 1), answer))
                    << kProbes[i].what << " of holder " << h << ", round " << round;
                EXPECT_EQ(answer, kProbes[i].refused) << kProbes[i].what << " of holder " << h;
            }
        }
    }
}

// The issue a client that stays active raised: one origin keeps its share, and another origin
// is served.
TEST(DescriptorShares, AnotherOriginIsServedWhileOneKeepsItsShare) {
    newcomerServedWhileHoldersKeepTheirShares({"https://holder.example.com"}, "");
}

// A local program and an origin keep theirs, and an origin that comes later, holding nothing,
// is still served: the room is never split once and for all among those who came first.
TEST(DescriptorShares, ANewcomerIsServedWhileTwoKeepTheirShares) {
    newcomerServedWhileHoldersKeepTheirShares({"", "https://a.example.com"},
                                              "https://c.example.com");
}

// An origin at its share that comes back (a reload) and asks again: its own terminals that have
// been unused for the idle time are offered back, one at a time, and then its request gets its
// descriptor; within the idle time it gets its failure. Another origin's unused terminal (its
// connection made once the holder had its share, so that the holder's is the lone owner's) is
// not touched for it.
TEST(DescriptorShares, AnOriginsOwnUnusedTerminalsAreOfferedBack) {
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    auto bystander = clientOf(agent, "https://bystander.example.com");
    {
        auto holder = clientOf(agent, "https://holder.example.com");
        const auto [sockets, refused] = udpComponents(*holder, "H1", 2, 150);
        ASSERT_EQ(sockets, shareAt(descriptorLimit));
        ASSERT_EQ(refused, 150 - shareAt(descriptorLimit));
    }
    ASSERT_EQ(tcpConnect(*bystander, "O1", 2, listener.port()), 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    auto reloaded = clientOf(agent, "https://holder.example.com");
    const Try connect = socketConnect(agent);
    std::string answer;
    // The reloaded page's first request goes to its old session, as a page's first would.
    const WithinIdleTime within;
    useTerminal(*reloaded, "H1");
    const bool got = connect(*reloaded, "H2", answer);
    if (within.stillSo("the holder's share within the idle time")) {
        EXPECT_FALSE(got) << "given back within the idle time";
        EXPECT_EQ(answer, "nRet 17");
    }
    EXPECT_TRUE(got || succeedsOnceUnused(connect, *reloaded, "H2", answer)) << answer;
    EXPECT_TRUE(stillCarries(*bystander, "O1", 2, peer, "still here"))
        << "another origin's unused terminal was ended";
    ::close(peer);
}

// An origin that took all it may and left its terminal unused would otherwise hold down, for
// good, the share of an origin that came after it: the room it leaves keeps the reserve free, so
// the reserve never asks for it. An active origin below half the room that is refused for its
// share gets another origin's terminal unused for the idle time ended, and then its descriptor;
// within the idle time it gets its failure.
TEST(DescriptorShares, AnotherOriginsUnusedTerminalsAreOfferedBackBelowHalfTheRoom) {
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    auto gone = clientOf(agent, "https://gone.example.com");
    auto active = clientOf(agent, "https://active.example.com");
    ASSERT_EQ(udpComponents(*gone, "G1", 2, 150).first, shareAt(descriptorLimit));
    // Until the first refusal, the gone origin's terminal is kept in use.
    const auto keepGone = [&gone] { useTerminal(*gone, "G1"); };
    const auto [sockets, refused] = udpComponents(*active, "A1", 2, 100, keepGone);
    ASSERT_EQ(sockets, (roomAt(descriptorLimit) - shareAt(descriptorLimit)) / 2);
    ASSERT_EQ(refused, 100 - sockets);
    const Try connect = socketConnect(agent);
    std::string answer;
    const WithinIdleTime within;
    keepGone();
    const bool got = connect(*active, "A1", answer);
    if (within.stillSo("the active origin's share within the idle time")) {
        EXPECT_FALSE(got) << "given back within the idle time";
        EXPECT_EQ(answer, "nRet 17");
    }
    EXPECT_TRUE(got || succeedsOnceUnused(connect, *active, "A1", answer)) << answer;
}

// Each origin keeps at most half of what the others leave, so it takes several to leave a
// newcomer nothing: at descriptorLimit, after as many as the room of 192 has binary digits, the
// next finds none, sooner when the reserve is reached first. More than this many is a fault.
constexpr int mostFillers = 9;

// Origins that take the whole room above the reserve, one after the other, each as many UDP
// components (in session "F<n>") as it may; the last one gets none. Their clients are
// connected first: a connection made later takes a descriptor as well.
struct Fillers {
    std::vector<std::unique_ptr<WsClient>> clients;
    // How many of them got sockets.
    int taking = 0;

    static std::string session(int filler) { return "F" + std::to_string(filler); }

    // A request in the session of each filler before `upTo`: their terminals are in use.
    void keepInUse(int upTo) {
        for (int i = 0; i < upTo; ++i)
            useTerminal(*clients[i], session(i));
    }

    // Before the fill, the first filler's component at firstHandle connects to port, when one
    // is given.
    void fill(const AgentProcess& agent, std::uint16_t firstHandle = 0, int port = 0) {
        for (int i = 0; i < mostFillers; ++i)
            clients.push_back(clientOf(agent, "https://f" + std::to_string(i) + ".example.com"));
        if (port != 0) {
            ASSERT_EQ(tcpConnect(*clients[0], session(0), firstHandle, port), 0);
        }
        int left = roomAt(descriptorLimit);
        for (int i = 0; i < mostFillers; ++i) {
            // The fillers before it stay in use: none of theirs is taken back for it.
            const auto [sockets, refused] = udpComponents(*clients[i], session(i).c_str(), 2, 100,
                                                          [this, i] { keepInUse(i); });
            ASSERT_GE(sockets, 0) << "filler " << i;
            ASSERT_GT(refused, 0) << "filler " << i << " got all it asked for";
            const int kept = sockets + (i == 0 && port != 0 ? 1 : 0);
            if (i == 0) {
                ASSERT_EQ(kept, left / 2) << "the first alone keeps half the room";
            }
            // Fewer when the reserve is reached first.
            EXPECT_LE(kept, left / 2) << "filler " << i << ": more than half of what is left";
            if (sockets == 0)
                return;
            left -= kept;
            ++taking;
        }
        FAIL() << mostFillers << " origins never took the whole room";
    }
};

class DescriptorsTakenBack : public ::testing::TestWithParam<Probe> {};

// Components of several origins fill the descriptors (each half of what the others left, until
// one gets none), and their clients send nothing more. Within the idle time a further origin's
// request gets its failure, as before; once those terminals have been unused for the idle time,
// the same request ends the one unused longest and succeeds.
TEST_P(DescriptorsTakenBack, OnceTheirTerminalsAreUnusedForTheIdleTime) {
    const Probe& probe = GetParam();
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    const Try request = probe.make(agent);
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    auto client = clientOf(agent, "");
    Fillers fillers;
    fillers.fill(agent);
    if (HasFatalFailure())
        return;
    std::string answer;
    const WithinIdleTime within;
    fillers.keepInUse(fillers.taking);
    const bool got = request(*client, "P", answer);
    if (within.stillSo(probe.what)) {
        EXPECT_FALSE(got) << probe.what << ": taken back within the idle time";
        EXPECT_EQ(answer, probe.refused);
    }
    EXPECT_TRUE(got || succeedsOnceUnused(request, *client, "P", answer))
        << probe.what << ": " << answer;
    EXPECT_NE(agenttest::askVersion(agent.port).find("1.0.23"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptorsTakenBack, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<Probe>& info) {
                             return std::string(info.param.what);
                         });

// The clients that hold the descriptors stay: a request every few hundred milliseconds keeps
// their terminals in use, so over twice the idle time a further origin's FILECREATE gets its
// failure every time, and a component's connection still carries bytes afterwards.
TEST(TerminalsInUse, AreNeverTakenBack) {
    constexpr std::uint16_t connected = 1000;
    AgentProcess agent;
    agent.descriptorLimit = descriptorLimit;
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {"PLEXA_TERMINALIDLE=" + std::to_string(idleMs)}))
        << agent.output();
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    auto other = clientOf(agent, "");
    Fillers fillers;
    // The listener's backlog takes the connection before it is accepted.
    fillers.fill(agent, connected, listener.port());
    if (HasFatalFailure())
        return;
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    const Try create = fileCreate(agent);
    const auto until = Clock::now() + std::chrono::milliseconds(2 * idleMs + 1000);
    int probes = 0;
    // Only a descriptor-making request (the probe) takes terminals back, and only those unused
    // for the idle time when it runs: a round whose requests took longer is not judged, nor is
    // anything after it.
    bool judged = true;
    while (Clock::now() < until && judged) {
        const WithinIdleTime within;
        std::string reply;
        WsClient& first = *fillers.clients[0];
        ASSERT_TRUE(first.exchange(
            wireframes::message(SOCKETCLIENTISCONNECTED, connected, Fillers::session(0)).bytes(),
            reply));
        EXPECT_EQ(Reply(reply).bytes().back(), 1) << "the component's connection went";
        fillers.keepInUse(fillers.taking);
        std::string answer;
        const bool got = create(*other, "P", answer);
        judged = within.stillSo("a probe while the holders are in use");
        if (judged) {
            EXPECT_FALSE(got) << "probe " << probes << ": " << answer;
        }
        ++probes;
        std::this_thread::sleep_for(100ms);
    }
    if (judged) {
        EXPECT_TRUE(
            stillCarries(*fillers.clients[0], Fillers::session(0), connected, peer, "still here"));
    }
    ::close(peer);
    std::cout << probes << " FILECREATEs refused while " << fillers.taking
              << " holders were in use\n";
}

// ---------------------------------------------------------------------------------------
// An origin at its bound of terminals

struct BoundCase {
    const char* what;
    // What each of the origin's 256 sessions asks; with a file: FILECREATE of a file of its
    // own, whose handle stays open.
    bool file;
};

class AtTheOriginsBound : public ::testing::TestWithParam<BoundCase> {};

// An origin names 256 sessions (a page that makes one per operation), then reloads and names
// a new one. When its terminals hold nothing, the one unused longest makes room and the new
// session is answered at once; when each holds an open file, the new session is refused as
// before (no reply, one line that shows the session id escaped and the ten minutes), and the
// files stay open.
TEST_P(AtTheOriginsBound, ANewSessionIsAnsweredUnlessEveryTerminalHoldsSomething) {
    const BoundCase& c = GetParam();
    const std::string origin = "https://app.example.com";
    AgentProcess agent;
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {})) << agent.output();
    auto page = clientOf(agent, origin);
    auto ask = [&](const std::string& session) {
        return c.file ? wireframes::message(FILECREATE, 1, session)
                            .text(agent.file("f-" + session))
                            .i32(0)
                            .u8(0)
                      : wireframes::message(GETTEMPPATH, 1, session);
    };
    page->cork(true);
    for (int i = 0; i < terminalsPerOrigin; ++i)
        ASSERT_TRUE(page->sendBinary(ask("A" + std::to_string(i)).bytes())) << page->lastError();
    page->cork(false);
    for (int i = 0; i < terminalsPerOrigin; ++i) {
        std::string reply;
        ASSERT_EQ(page->receive(reply), testsupport::WsResult::Ok) << "reply " << i;
        if (c.file) {
            ASSERT_GT(Reply(reply).i32(), 0) << "session A" << i << " got no file";
        }
    }
    page.reset();

    auto reloaded = clientOf(agent, origin);
    const std::string session = "N\nX";
    if (!c.file) {
        std::string reply;
        EXPECT_TRUE(reloaded->exchange(ask(session).bytes(), reply, 3000)) << c.what;
        return;
    }
    ASSERT_TRUE(reloaded->sendBinary(ask(session).bytes()));
    std::string reply;
    ASSERT_TRUE(reloaded->exchange(wireframes::action("get-version").bytes(), reply));
    EXPECT_EQ(Reply(reply).tag(), 1) << "the new session was answered";
    EXPECT_TRUE(agent.waitForOutput("WebSocket request refused: no terminal for session N\\nX "
                                    "thread T1: " +
                                    origin +
                                    " holds 256 of at most 256 (256 of 4096 in all), none "
                                    "unused for 600 s\n"))
        << agent.output().substr(0, 4000);
    // The first session's file is still open in its terminal.
    EXPECT_EQ(agenttest::sendForInt(
                  *reloaded, wireframes::message(FILEWRITE, 1, "A0").i32(1).text("x"), FILEWRITE),
              1);
}

INSTANTIATE_TEST_SUITE_P(Table, AtTheOriginsBound,
                         ::testing::Values(BoundCase{"terminals holding nothing", false},
                                           BoundCase{"terminals each holding a file", true}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             return info.param.file ? std::string("EachHoldingAFile")
                                                    : std::string("HoldingNothing");
                         });

// The refusal of a pair that belongs to another origin shows the session and thread ids as a
// line of the log shows outside text: a line end in them starts no line of its own.
TEST(RefusalLines, ShowTheIdsOfAnotherOriginsPairEscaped) {
    AgentProcess agent;
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {})) << agent.output();
    auto a = clientOf(agent, "https://a.example.com");
    auto b = clientOf(agent, "https://b.example.com");
    const Frame request = wireframes::message(GETTEMPPATH, 1, "S\nX", "T\rY");
    std::string reply;
    ASSERT_TRUE(a->exchange(request.bytes(), reply));
    ASSERT_TRUE(b->sendBinary(request.bytes()));
    ASSERT_TRUE(b->exchange(wireframes::action("get-version").bytes(), reply));
    EXPECT_EQ(Reply(reply).tag(), 1) << "b was answered for a's pair";
    EXPECT_TRUE(agent.waitForOutput("WebSocket request refused: session S\\nX thread T\\rY belongs "
                                    "to another origin than https://b.example.com\n"))
        << agent.output();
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
// the connect's bound lowered to six seconds. Two setSrvInfo of one terminal naming silent
// hosts fill its share of the lookup slots: its CONNECT's lookup then fails at once, while
// another terminal's connect to "localhost" is answered as usual; once the first lookup has
// passed its deadline (10 s), the terminal's next one goes out again. "At once" and "went out"
// are told apart by half the connect's bound, and the deadline's passing by the first
// setSrvInfo's answer, which comes 3 s (its wait) after that lookup began.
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
    constexpr int connectWaitMs = 6000;
    constexpr auto atOnce = std::chrono::milliseconds(connectWaitMs / 2);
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
    // Only the CONNECT is timed: the component is made first.
    auto timedConnect = [&](const char* session, std::uint16_t handle, int port,
                            const std::string& address) {
        std::chrono::milliseconds took{};
        const int code = tcpConnect(client, session, handle, port, address, &took);
        return std::make_pair(code, took);
    };
    Clock::time_point firstAnswered;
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
        if (i == 1)
            firstAnswered = Clock::now();
    }
    EXPECT_TRUE(nameServer.queried(0)) << "the name server was never asked";
    {
        const auto [code, waited] = timedConnect("S1", 2, 80, "silent-3.ondrel.invalid");
        EXPECT_EQ(code, 100);
        EXPECT_LT(waited, atOnce) << "the terminal's third lookup went out";
    }
    {
        const auto [code, waited] = timedConnect("S2", 2, listener.port(), "localhost");
        EXPECT_EQ(code, 0) << "another terminal's lookup was refused";
        EXPECT_LT(waited, atOnce);
        const int peer = listener.accept(1000);
        if (peer >= 0)
            ::close(peer);
    }
    // The first lookup's slot comes back at its deadline, though its thread still waits: at the
    // latest 7 s (10 less setSrvInfo's 3) after its setSrvInfo was answered.
    std::this_thread::sleep_until(firstAnswered + 7500ms);
    const auto [code, waited] = timedConnect("S1", 3, 80, "silent-4.ondrel.invalid");
    EXPECT_EQ(code, 100);
    EXPECT_GE(waited, std::chrono::milliseconds(connectWaitMs - 100))
        << "the slot was still held past the lookup's deadline";
}

} // namespace

namespace {

// HTTPCGET of url with the time-out in seconds in the session: nError (the HTTP status, or
// libcurl's code), or -1000 when no reply came.
int httpCGet(WsClient& client, const std::string& session, const std::string& url, int seconds) {
    std::string reply;
    if (!client.exchange(wireframes::message(HTTPCGET, 1, session)
                             .text(url)
                             .text("")
                             .i32(seconds)
                             .u32(0)
                             .bytes(),
                         reply, 60000))
        return -1000;
    Reply parsed(reply);
    parsed.text(); // headers
    parsed.text(); // body
    return parsed.i32();
}

} // namespace

// The issue a client raised: resolv.conf asks for five tries of 30 s of a name server that
// never answers, and one origin's page sends HTTPCGET after HTTPCGET to such names with a
// time-out of 1 s. Each fails as a resolve (6) or a time-out (28); the agent's threads and
// descriptors stay within the lookup pool's slots and strays (8 and 16) beyond what it had
// before, and another origin's FILECREATE and HTTPCGET, to 127.0.0.1 and to a name of the hosts
// file that needs a slot of its own, are answered all the while.
TEST(LookupShares, OneOriginsHttpRequestsToSilentHostsLeaveTheOthersServed) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "agent's own need root";
    testsupport::OwnNames names({"ondrel-http.test"});
    ASSERT_TRUE(names.ok());
    testsupport::ServerProcess echo = testsupport::httpEchoServer();
    ASSERT_TRUE(echo.ready());
    AgentProcess agent;
    agent.descriptorLimit = 1024;
    agent.resolvConf = names.resolvConf();
    agent.hostsFile = names.hosts();
    const Try create = fileCreate(agent);
    ASSERT_TRUE(startAllowingEveryOrigin(agent, {})) << agent.output();
    auto a = clientOf(agent, "https://a.example.com");
    auto b = clientOf(agent, "https://b.example.com");
    std::string answer;
    ASSERT_TRUE(create(*a, "A1", answer)) << answer;
    const std::string local = "http://127.0.0.1:" + std::to_string(echo.port()) + "/echo";
    const std::string named = "http://ondrel-http.test:" + std::to_string(echo.port()) + "/echo";
    ASSERT_EQ(httpCGet(*a, "A1", named, 20), 200);
    const int threadsBefore = testsupport::threadsOf(agent.processId());
    const int descriptorsBefore =
        static_cast<int>(testsupport::descriptorsOf(agent.processId()).size());
    // The pool's slots and strays: each a thread with its socket to the name server at most.
    constexpr int lookupsAtMost = 8 + 16;

    int mostThreads = 0, mostDescriptors = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string session = "B" + std::to_string(i % 3);
        const int code =
            httpCGet(*b, session, "http://f" + std::to_string(i) + ".invalid-test/", 1);
        EXPECT_TRUE(code == 6 || code == 28) << "request " << i << ": " << code;
        mostThreads = std::max(mostThreads, testsupport::threadsOf(agent.processId()));
        mostDescriptors =
            std::max(mostDescriptors,
                     static_cast<int>(testsupport::descriptorsOf(agent.processId()).size()));
        if (i % 20 == 19) {
            EXPECT_TRUE(create(*a, "A1", answer)) << "after " << i << ": " << answer;
            EXPECT_EQ(httpCGet(*a, "A1", local, 20), 200) << "after " << i;
            EXPECT_EQ(httpCGet(*a, "A1", named, 20), 200) << "after " << i;
        }
    }
    EXPECT_TRUE(names.server().queried(0)) << "the name server was never asked";
    EXPECT_LE(mostThreads, threadsBefore + lookupsAtMost);
    EXPECT_LE(mostDescriptors, descriptorsBefore + lookupsAtMost);
}

// The issue a client raised: a proxy at an IPv6 literal in the agent's environment (nothing
// listens there) with a no-proxy list naming the silent target, and a resolver of five tries of
// 30 s. HTTPCGET of the target with a time-out of 30 s answers 6 at the lookup pool's 10 s,
// within its time-out and 2 s, and another client's get-version is answered right after:
// no lookup of libcurl's own holds the worker. Through http_proxy and https_proxy (one agent)
// and all_proxy (another).
TEST(HttpProxyRoutes, ABypassedIpv6LiteralProxyHoldsTheAgentNoLongerThanItsRequest) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "agent's own need root";
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    constexpr int requestSeconds = 30;
    const std::string literal = "http://[::1]:3128";
    struct Agent {
        std::vector<std::string> environment;
        std::vector<std::string> urls;
    };
    for (const Agent& rows :
         {Agent{{"http_proxy=" + literal, "https_proxy=" + literal, "no_proxy=invalid-test"},
                {"http://f1.invalid-test/", "https://f2.invalid-test/"}},
          Agent{{"all_proxy=" + literal, "no_proxy=invalid-test"}, {"http://f3.invalid-test/"}}}) {
        AgentProcess agent;
        agent.resolvConf = names.resolvConf();
        agent.hostsFile = names.hosts();
        ASSERT_TRUE(startAllowingEveryOrigin(agent, rows.environment)) << agent.output();
        auto a = clientOf(agent, "https://a.example.com");
        auto b = clientOf(agent, "https://b.example.com");
        for (const std::string& url : rows.urls) {
            const auto start = Clock::now();
            const int code = httpCGet(*a, "A1", url, requestSeconds);
            const auto took = Clock::now() - start;
            const auto next = Clock::now();
            const int replies = messageRepliesBeforeVersion(*b, 10000);
            const auto nextTook = Clock::now() - next;
            std::printf("%s: %d after %.2f s, get-version after %.2f s\n", url.c_str(), code,
                        std::chrono::duration<double>(took).count(),
                        std::chrono::duration<double>(nextTook).count());
            // The pool's 10 s end the lookup 20 s before the time-out: 6, whatever the machine.
            EXPECT_EQ(code, 6) << url;
            EXPECT_LT(took, std::chrono::seconds(requestSeconds + 2)) << url;
            EXPECT_EQ(replies, 0) << url << ": get-version not answered";
            EXPECT_LT(nextTook, 5s) << url;
        }
    }
}

// An office proxy whose name does not resolve, in the agent's environment: HTTPCGET to hosts its
// no-proxy list covers (a list, or "*") is answered 200 by address, localhost and a name of the
// hosts file, the proxy never looked up (the silent name server would hold each request 10 s
// and fail it with 5).
TEST(HttpProxyRoutes, AProxyNameThatDoesNotResolveFailsNoRequestItsListBypasses) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "agent's own need root";
    testsupport::OwnNames names({"intranet.test"});
    ASSERT_TRUE(names.ok());
    testsupport::ServerProcess echo = testsupport::httpEchoServer();
    ASSERT_TRUE(echo.ready());
    for (const char* noProxy : {"127.0.0.1,localhost,intranet.test", "*"}) {
        AgentProcess agent;
        agent.resolvConf = names.resolvConf();
        agent.hostsFile = names.hosts();
        ASSERT_TRUE(startAllowingEveryOrigin(agent, {"http_proxy=http://proxy.invalid-test:3128",
                                                     std::string("no_proxy=") + noProxy}))
            << agent.output();
        auto a = clientOf(agent, "https://a.example.com");
        for (const char* host : {"127.0.0.1", "localhost", "intranet.test"}) {
            const std::string url =
                "http://" + std::string(host) + ":" + std::to_string(echo.port()) + "/echo";
            const auto start = Clock::now();
            EXPECT_EQ(httpCGet(*a, "A1", url, 20), 200) << noProxy << ": " << url;
            EXPECT_LT(Clock::now() - start, 5s) << noProxy << ": " << url;
        }
    }
    EXPECT_FALSE(names.server().queried(0)) << "a name was looked up";
}
