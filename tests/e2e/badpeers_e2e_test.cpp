// Hostile and careless local clients against the real binary: while one of them acts, a
// second client is still answered within a few seconds, and once it is done the agent's memory
// comes back. Only processes of the agent's own user are served at all.
#include "agentprocess.h"
#include "agentsupport.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

using agenttest::AgentProcess;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using wireframes::Frame;
using wireframes::Reply;

namespace {

// "A few seconds": the longest a second client may wait for its connection or its answer.
constexpr int probePatienceMs = 5000;
// How far above its start the agent's resident memory may stay once a bad peer is done.
constexpr long memoryBoundKiB = 16 * 1024;
// The sanitizer build (make test-sanitize) builds the agent like this test: its allocator keeps
// freed blocks in quarantine, so resident memory says nothing there about what is held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerHoldsFreedMemory = true;
#else
constexpr bool sanitizerHoldsFreedMemory = false;
#endif

// A fresh client's get-version: "" when it was answered in time, else what went wrong.
std::string probe(int port) {
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = probePatienceMs;
    if (!client.connect(port, options))
        return "no connection: " + client.lastError();
    std::string reply;
    if (!client.exchange(wireframes::action("get-version").bytes(), reply))
        return "no answer: " + client.lastError();
    Reply parsed(reply);
    if (parsed.status() != 200 || parsed.tag() != 1)
        return "a wrong answer: " + wireframes::hex(reply);
    return "";
}

long residentKiB(pid_t pid) {
    return testsupport::processStatusKiB(pid, "VmRSS");
}

// What a bad peer has: the agent (its folder holds "fifo", a named pipe nobody writes,
// "large.bin", a file of 1 MiB, and "small.bin", one of 1 KiB), the moment its deed is done,
// and the word to end.
struct Stage {
    AgentProcess& agent;
    std::atomic<bool>& acted;
    std::atomic<bool>& release;

    void holdUntilReleased() {
        acted = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

// A bad peer's deed: "" when it could do it, else what stopped it.
using Deed = std::string (*)(Stage&);

std::string connectBad(WsClient& client, Stage& stage) {
    WsClientOptions options;
    options.timeoutMs = 10000;
    return client.connect(stage.agent.port, options) ? "" : "connect: " + client.lastError();
}

// Up to 100,000 requests sent without reading any reply; the connection is kept, still
// unread, while the second clients ask, and then dropped. The agent stops reading such a
// client at its backlog bounds: a send it does not take within sendWaitMs ends the flood
// early.
std::string flood(Stage& stage, const std::string& request, int atLeast, int sendWaitMs) {
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = sendWaitMs;
    if (!client.connect(stage.agent.port, options))
        return "connect: " + client.lastError();
    int sent = 0;
    while (sent < 100000 && client.sendBinary(request))
        ++sent;
    stage.holdUntilReleased();
    client.disconnect();
    return sent >= atLeast ? "" : "only " + std::to_string(sent) + " requests went out";
}

// Small requests with small replies: all 100,000 go out. The agent stops reading only while
// 256 of them wait for the worker, which a loaded machine (or a sanitizer build) may leave
// descheduled for more than a second or two: a send waits up to 15 s before it counts as
// refused.
std::string floodOfSmallRequests(Stage& stage) {
    return flood(stage, wireframes::message(FLUSHMESSAGES).bytes(), 100000, 15000);
}

// Requests for a file of 1 KiB: about 1.4 KiB of reply each, far more than socket buffers hold.
std::string floodOfFileRequests(Stage& stage) {
    return flood(
        stage, wireframes::message(GETBMPBUFFER).text("C:" + stage.agent.file("small.bin")).bytes(),
        1000, 2000);
}

std::string largeRepliesUnread(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    const std::string request =
        wireframes::message(GETBMPBUFFER).text("C:" + stage.agent.file("large.bin")).bytes();
    for (int i = 0; i < 200; ++i)
        if (!client.sendBinary(request))
            return "request " + std::to_string(i) + ": " + client.lastError();
    stage.holdUntilReleased();
    return "";
}

// One request whose reply must come at once.
std::string promptly(Stage& stage, const Frame& request) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    std::string reply;
    if (!client.exchange(request.bytes(), reply))
        return "no prompt reply: " + client.lastError();
    stage.holdUntilReleased();
    return "";
}

std::string copyFromAFifo(Stage& stage) {
    return promptly(stage, wireframes::message(FILECOPY)
                               .text(stage.agent.file("fifo"))
                               .text(stage.agent.file("copy.bin"))
                               .u8(0));
}

std::string openAFifoToRead(Stage& stage) {
    return promptly(
        stage, wireframes::message(FILEOPEN).text(stage.agent.file("fifo")).i32(0).text("").u8(0));
}

std::string createWithoutClosing(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    constexpr int Creates = 2000;
    for (int i = 0; i < Creates; ++i) {
        const std::string name = stage.agent.file("created-" + std::to_string(i));
        if (!client.sendBinary(wireframes::message(FILECREATE).text(name).i32(0).u8(0).bytes()))
            return "request " + std::to_string(i) + ": " + client.lastError();
    }
    int handles = 0;
    for (int i = 0; i < Creates; ++i) {
        std::string reply;
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return "reply " + std::to_string(i) + ": " + client.lastError();
        Reply parsed(reply);
        if (parsed.id() == FILECREATE && parsed.i32() > 0)
            ++handles;
    }
    if (handles >= Creates)
        return "every create got a handle at a limit of 1024 descriptors";
    stage.holdUntilReleased();
    return "";
}

// Another local user (uid 65534, in a child) holds 1,124 plain connections open, more than the
// agent's 1,024 descriptors, and makes new ones for those the agent closes, until released.
std::string anotherUsersIdleConnections(Stage& stage) {
    if (::geteuid() != 0) {
        stage.holdUntilReleased();
        return ""; // only root can be another user
    }
    constexpr int Held = 1024 + 100;
    int release[2], ready[2];
    if (::pipe2(release, O_CLOEXEC) != 0)
        return "no pipe";
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return "no pipe";
    const int port = stage.agent.port;
    std::string answer;
    std::atomic<bool> runnerDone{false};
    std::thread runner([&] {
        answer = agenttest::answerAs(65534, [&] {
            ::close(release[1]);
            ::close(ready[0]);
            // More descriptors than the agent's: up to the hard limit, which an unprivileged
            // process may take.
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
                limit.rlim_cur = limit.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<int> held(Held, -1);
            auto connectOne = [port] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_in address = testsupport::loopbackAddress(port);
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                return fd;
            };
            int made = 0;
            // Until the parent closes its end of the pipe, at most two minutes.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < end) {
                for (int& fd : held) {
                    if (fd >= 0) {
                        pollfd closed{fd, POLLRDHUP, 0};
                        if (::poll(&closed, 1, 0) == 1 &&
                            (closed.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                            ::close(fd);
                            fd = -1;
                        }
                    }
                    if (fd < 0 && (fd = connectOne()) >= 0)
                        ++made;
                }
                if (made >= Held && ready[1] >= 0) {
                    (void)!::write(ready[1], "r", 1);
                    ::close(ready[1]);
                    ready[1] = -1;
                }
                pollfd released{release[0], POLLIN, 0};
                if (::poll(&released, 1, 200) == 1)
                    break;
            }
            return made >= Held ? std::string() : "only " + std::to_string(made) + " connections";
        });
        runnerDone = true;
    });
    // The second clients ask while all of them are held. The pipes' ends stay open here until
    // the child has surely been forked: closed before, their numbers could go to the pipe that
    // carries its answer (or to any other descriptor), and the child's "ready" would land there.
    const auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd held{ready[0], POLLIN, 0};
    while (!runnerDone && std::chrono::steady_clock::now() < readyBy &&
           ::poll(&held, 1, 100) == 0) {
    }
    stage.holdUntilReleased();
    ::close(release[1]);
    runner.join();
    ::close(release[0]);
    ::close(ready[0]);
    ::close(ready[1]);
    return answer;
}

// Six connections each send up to 150 MiB of one message without its last fragment; the
// agent's resident memory stays under its budget of 512 MiB (and what else it holds).
std::string unfinishedMessages(Stage& stage) {
    constexpr int Connections = 6, Pieces = 150;
    constexpr long budgetKiB = 512 * 1024, marginKiB = 160 * 1024;
    const std::string piece(1024 * 1024, 'u');
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < Connections; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        WsClientOptions options;
        options.timeoutMs = 2000;
        if (!clients.back()->connect(stage.agent.port, options))
            return "connect: " + clients.back()->lastError();
    }
    std::vector<std::thread> senders;
    std::atomic<long> peakKiB{0};
    std::atomic<bool> sending{true};
    std::thread watch([&] {
        while (sending) {
            peakKiB = std::max(peakKiB.load(), residentKiB(stage.agent.processId()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (auto& client : clients)
        senders.emplace_back([&piece, c = client.get()] {
            if (!c->sendFrame(WsClient::Binary, piece, false))
                return;
            for (int i = 1; i < Pieces && c->sendFrame(WsClient::Continuation, piece, false); ++i) {
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    peakKiB = std::max(peakKiB.load(), residentKiB(stage.agent.processId()));
    sending = false;
    watch.join();
    if (!sanitizerHoldsFreedMemory && peakKiB > budgetKiB + marginKiB)
        return "resident " + std::to_string(peakKiB) + " KiB";
    std::cout << "unfinished messages: resident at most " << peakKiB << " KiB\n";
    stage.holdUntilReleased();
    return "";
}

// Socket components, each with a UDP socket, 100 more than the 1,024 descriptors the agent
// may have; the client then leaves without QUIT, so its terminal keeps what it got.
std::string udpComponentsWithoutQuit(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    constexpr int Components = 1124;
    for (int i = 0; i < Components; ++i) {
        const auto handle = static_cast<std::uint16_t>(2 + i);
        if (!client.sendBinary(
                wireframes::message(CREATESOCKETCLIENT).u16(handle).u16(0).bytes()) ||
            !client.sendBinary(wireframes::message(SOCKETCLIENTCONNECT, handle)
                                   .i32(9)
                                   .text("127.0.0.1")
                                   .i32(0)
                                   .i32(2)
                                   .bytes()))
            return "request " + std::to_string(i) + ": " + client.lastError();
    }
    // Past the cap of 1,024 components a handle has no hook, and its connect is answered as
    // constructed (0): only the handles below the cap count.
    int sockets = 0, refused = 0;
    for (int i = 0; i < 2 * Components; ++i) {
        std::string reply;
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return "reply " + std::to_string(i) + ": " + client.lastError();
        Reply parsed(reply);
        if (parsed.id() != SOCKETCLIENTCONNECT || parsed.handle() >= 2 + 1024)
            continue;
        const int code = parsed.i32();
        sockets += code == 0;
        refused += code == 17; // "The socket creation failed."
    }
    if (sockets >= 1024 - 64 || refused == 0)
        return std::to_string(sockets) + " components got a socket at 1,024 descriptors";
    if (sockets < 500)
        return "only " + std::to_string(sockets) + " components got a socket";
    stage.holdUntilReleased();
    return "";
}

struct BadPeerCase {
    const char* what;
    Deed deed;
    int descriptorLimit; // 0: the agent's own
};

class BadPeer : public ::testing::TestWithParam<BadPeerCase> {};

TEST_P(BadPeer, OthersAreAnsweredMeanwhileAndMemoryComesBack) {
    const BadPeerCase& c = GetParam();
    AgentProcess agent;
    agent.descriptorLimit = c.descriptorLimit;
    ASSERT_EQ(::mkfifo(agent.file("fifo").c_str(), 0600), 0);
    testsupport::writeFile(agent.file("large.bin"), testsupport::randomBytes(1048576, 14));
    testsupport::writeFile(agent.file("small.bin"), testsupport::randomBytes(1024, 15));
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    ASSERT_EQ(probe(agent.port), "");
    const long before = residentKiB(agent.processId());
    ASSERT_GT(before, 0);

    std::atomic<bool> acted{false}, release{false};
    Stage stage{agent, acted, release};
    std::string badFailure;
    std::thread bad([&] { badFailure = c.deed(stage); });
    // Second clients, one after another, until the deed is done (and at least ten of them).
    int probes = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!acted || probes < 10) && std::chrono::steady_clock::now() < giveUp) {
        const std::string failure = probe(agent.port);
        ASSERT_EQ(failure, "") << c.what << ": second client " << probes;
        ++probes;
        if (!badFailure.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    release = true;
    bad.join();
    EXPECT_EQ(badFailure, "") << c.what;
    EXPECT_TRUE(acted) << c.what << ": the deed took longer than two minutes";

    // Answered behind whatever the bad peer left queued: the agent has worked it off.
    EXPECT_EQ(probe(agent.port), "") << c.what;
    long after = residentKiB(agent.processId());
    // Freed memory settles within the bound, except in AddressSanitizer's quarantine, where
    // waiting for it would only spend the whole half minute.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sanitizerHoldsFreedMemory && after > before + memoryBoundKiB &&
           std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = residentKiB(agent.processId());
    }
    if (sanitizerHoldsFreedMemory)
        std::cout << "(memory not compared: AddressSanitizer keeps freed memory in quarantine)\n";
    else
        EXPECT_LE(after, before + memoryBoundKiB) << c.what << ": " << before << " KiB at start";
    std::cout << c.what << ": " << probes << " second clients answered; resident " << before
              << " KiB before, " << after << " KiB after\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadPeer,
    ::testing::Values(
        BadPeerCase{"100,000 requests never read, then gone", floodOfSmallRequests, 0},
        BadPeerCase{"a flood of file requests never read, then gone", floodOfFileRequests, 0},
        BadPeerCase{"200 large replies never read, connection open", largeRepliesUnread, 0},
        BadPeerCase{"FILECOPY from a FIFO", copyFromAFifo, 0},
        BadPeerCase{"FILEOPEN of a FIFO to read", openAFifoToRead, 0},
        BadPeerCase{"2,000 FILECREATEs without a close at 1,024 descriptors", createWithoutClosing,
                    1024},
        BadPeerCase{"another user holding 1,124 idle connections at 1,024 descriptors",
                    anotherUsersIdleConnections, 1024},
        BadPeerCase{"6 connections x 150 MiB of unfinished messages", unfinishedMessages, 0},
        BadPeerCase{"1,124 UDP socket components at 1,024 descriptors, gone without QUIT",
                    udpComponentsWithoutQuit, 1024}));

// Connections and file handles share the descriptors: the agent starts by raising its soft
// limit to the hard one.
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOneAtStart) {
    AgentProcess agent;
    agent.descriptorLimit = 256;
    agent.descriptorHardLimit = 4096;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const std::string limits =
        testsupport::readFile("/proc/" + std::to_string(agent.processId()) + "/limits");
    std::istringstream lines(limits);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Max open files", 0) == 0)
            break;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, 4096) << limits;
    EXPECT_EQ(hard, 4096) << limits;
}

// A client may send and leave: what it sent is carried out, in order, and the replies nobody
// waits for any more are neither tried nor reported.
TEST(LeavingClient, ItsWritesHappenInOrder) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    WsClient client;
    ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    const std::string path = agent.file("written.txt");
    const std::int32_t handle = agenttest::sendForInt(
        client, wireframes::message(FILECREATE).text(path).i32(0).u8(0), FILECREATE);
    ASSERT_GT(handle, 0);
    constexpr int Writes = 1000;
    std::string expected;
    for (int i = 0; i < Writes; ++i) {
        std::string piece = std::to_string(i) + ":" + std::string(1000, 'w') + "\n";
        expected += piece;
        ASSERT_TRUE(
            client.sendBinary(wireframes::message(FILEWRITE).i32(handle).text(piece).bytes()))
            << i << ": " << client.lastError();
    }
    ASSERT_TRUE(client.sendBinary(wireframes::message(FILECLOSE).i32(handle).bytes()));
    // Leaves at once; the close waits only for the agent to close its end.
    EXPECT_TRUE(client.close()) << client.lastError();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string written;
    while (std::chrono::steady_clock::now() < deadline) {
        written = testsupport::readFile(path);
        if (written.size() >= expected.size() &&
            agent.log().find("VX_FILECLOSE") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(written == expected) << written.size() << " of " << expected.size() << " bytes";
    ASSERT_EQ(probe(agent.port), "");
    const std::string out = agent.output();
    EXPECT_EQ(out.find("WebSocket connection not found"), std::string::npos) << out;
    EXPECT_EQ(out.find("WebSocket write"), std::string::npos) << out;
    EXPECT_EQ(agent.log().find("\tSz -"), std::string::npos) << "a failed send was logged";
}

// The agent runs as one ordinary user; a client of another ordinary user is closed as it is
// accepted (no TLS, no HTTP answer), one console and log line says so, and a client of the
// agent's own user is served, from an IPv4 socket or an IPv6 one connected to ::ffff:127.0.0.1.
TEST(PeerUser, AnotherUsersClientIsRefusedAndTheSameUsersIsServed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the agent and a client as two other users";
    constexpr uid_t otherUser = 65533;
    AgentProcess agent;
    agent.asOrdinaryUser();
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();

    for (bool mapped : {false, true}) {
        const std::string refused = agenttest::answerAs(otherUser, [&] {
            WsClient client;
            WsClientOptions options;
            options.ipv6Mapped = mapped;
            const bool upgraded = client.connect(agent.port, options);
            return std::string(upgraded ? "upgraded" : "refused") + " " +
                   std::to_string(client.httpStatus());
        });
        EXPECT_EQ(refused, "refused 0") << (mapped ? "IPv6 socket" : "IPv4 socket");
    }
    const std::string line = "WebSocket peer refused: a process of another user (uid 65533)\n";
    EXPECT_TRUE(agent.waitForOutput(line)) << agent.output();
    EXPECT_TRUE(agent.waitForLog(line)) << agent.log();

    EXPECT_EQ(agenttest::askVersionAs(agent.userId(), agent.port),
              Frame().i32(200).u8(1).text("1.0.23").bytes());
    const std::string mappedVersion = agenttest::answerAs(agent.userId(), [&] {
        WsClient client;
        WsClientOptions options;
        options.ipv6Mapped = true;
        std::string reply;
        if (!client.connect(agent.port, options))
            return "no connection: " + client.lastError();
        return client.exchange(wireframes::action("get-version").bytes(), reply) ? reply
                                                                                 : "no reply";
    });
    EXPECT_EQ(mappedVersion, Frame().i32(200).u8(1).text("1.0.23").bytes());
    // The tests' own process (root) is another user too.
    EXPECT_EQ(agenttest::askVersion(agent.port).rfind("no connection", 0), 0u);
    EXPECT_TRUE(agent.waitForOutput("WebSocket peer refused: a process of another user (uid 0)\n"))
        << agent.output();

    const std::string out = agent.output();
    std::size_t lines = 0;
    for (std::size_t at = out.find("WebSocket peer refused"); at != std::string::npos;
         at = out.find("WebSocket peer refused", at + 1))
        ++lines;
    // One line per refused cause within the refusal interval: the two clients of uid 65533
    // came within it.
    EXPECT_EQ(lines, 2u) << "one line per refused cause:\n" << out;
}

} // namespace

namespace {

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Any page may open handshakes with its own Origin as fast as its browser lets it: 2,000 of
// them are refused with a few lines, and the user's own client is answered as usual meanwhile.
TEST(RefusedOrigins, AFloodCostsTheOwnClientLittleAndTellsInFewLines) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    constexpr int Handshakes = 2000, Flooders = 4;
    std::atomic<int> refused{0}, done{0};
    std::vector<std::thread> flood;
    for (int f = 0; f < Flooders; ++f)
        flood.emplace_back([&] {
            for (int i = 0; i < Handshakes / Flooders; ++i) {
                WsClient client;
                WsClientOptions options;
                options.origin = "https://evil.example.com";
                if (!client.connect(agent.port, options) && client.httpStatus() == 403)
                    ++refused;
            }
            ++done;
        });
    std::vector<double> askedMs;
    while (done < Flooders || askedMs.size() < 10) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(probe(agent.port), "") << "own client " << askedMs.size();
        askedMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (askedMs.size() > 2000)
            break;
    }
    for (std::thread& t : flood)
        t.join();
    EXPECT_EQ(refused, Handshakes);
    std::sort(askedMs.begin(), askedMs.end());
    const double median = askedMs[askedMs.size() / 2];
    EXPECT_LT(median, 100.0) << askedMs.size() << " asked";
    const std::string out = agent.output();
    const std::size_t lines = occurrences(out, "WebSocket origin refused");
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, 100u) << out;
    std::cout << Handshakes << " refused handshakes: " << lines << " lines; own client's median "
              << median << " ms over " << askedMs.size() << " asks\n";
}

// Two allowed origins, one session id: the terminal, with its files and credentials, is the
// first origin's; the second's requests that name it are not carried out and get no reply.
// A new connection of the first origin (a reload) goes on with it.
TEST(TerminalOrigins, AnotherOriginNamingTheSessionReachesNothingOfIt) {
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=https://a.example.com,https://b.example.com\n");
    testsupport::writeFile(agent.file("secret.txt"), "a's secret");
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    auto connectAs = [&](WsClient& client, const char* origin) {
        WsClientOptions options;
        options.origin = origin;
        return client.connect(agent.port, options);
    };
    WsClient a, b;
    ASSERT_TRUE(connectAs(a, "https://a.example.com")) << a.lastError();
    ASSERT_TRUE(connectAs(b, "https://b.example.com")) << b.lastError();
    const std::int32_t handle = agenttest::sendForInt(
        a, wireframes::message(FILEOPEN).text(agent.file("secret.txt")).i32(0).text("").u8(0),
        FILEOPEN);
    ASSERT_GT(handle, 0);

    // b names a's session: FILEREAD gets no reply, and the next answer b gets is its own
    // get-version's.
    ASSERT_TRUE(b.sendBinary(wireframes::message(FILEREAD).i32(handle).i32(100).bytes()));
    std::string reply;
    ASSERT_TRUE(b.exchange(wireframes::action("get-version").bytes(), reply)) << b.lastError();
    Reply parsed(reply);
    EXPECT_EQ(parsed.tag(), 1) << "b got an answer to a's handle: " << wireframes::hex(reply);
    EXPECT_EQ(reply.find("a's secret"), std::string::npos);
    EXPECT_TRUE(agent.waitForOutput("WebSocket request refused: session S1 thread T1 belongs to "
                                    "another origin than https://b.example.com\n"))
        << agent.output();
    // A local program naming it is refused the same way.
    WsClient local;
    ASSERT_TRUE(local.connect(agent.port)) << local.lastError();
    ASSERT_TRUE(local.sendBinary(wireframes::message(FILEREAD).i32(handle).i32(100).bytes()));
    ASSERT_TRUE(local.exchange(wireframes::action("get-version").bytes(), reply));
    EXPECT_EQ(Reply(reply).tag(), 1);

    // A reload of a: its terminal, its handle.
    a.disconnect();
    WsClient reloaded;
    ASSERT_TRUE(connectAs(reloaded, "https://a.example.com")) << reloaded.lastError();
    wireframes::Reply read = agenttest::sendMessage(
        reloaded, wireframes::message(FILEREAD).i32(handle).i32(100), FILEREAD);
    EXPECT_EQ(read.i32(), 10);
    // b's own session is b's.
    EXPECT_GT(agenttest::sendForInt(b,
                                    wireframes::message(FILEOPEN, 1, "S2")
                                        .text(agent.file("secret.txt"))
                                        .i32(0)
                                        .text("")
                                        .u8(0),
                                    FILEOPEN),
              0);
}

} // namespace
