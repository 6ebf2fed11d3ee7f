// The socket-client messages over the wire against the real binary, with a TCP listener and a
// UDP peer on 127.0.0.1 made by the test: a component's whole life (create, connect, send,
// receive, is-connected, get-error, disconnect, reset, FREE, a message after FREE), a refused
// connect and its error text, a silent receive, and the faults that must be answered while the
// agent goes on serving.
#include "agentprocess.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using agenttest::AgentProcess;
using testsupport::LoopbackListener;
using testsupport::LoopbackUdpPeer;
using testsupport::readBytes;
using testsupport::SilentNameServer;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace {

constexpr int tcp = 1;
constexpr int udp = 2;

// How the other side ended a connection, as its peer's next read within 5 s sees it: 0 for an
// orderly close, ECONNRESET for an abortive one, -1 when it did not end.
int endSeenBy(int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 5000) != 1)
        return -1;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 ? 0 : n < 0 ? errno : -1;
}

// One agent in console mode and one connected client; every request is checked to be
// answered with its handle and id.
class SocketsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    Reply send(std::uint16_t handle, std::uint16_t id, const Frame& fields = Frame()) {
        std::string reply;
        const Frame request = wireframes::message(id, handle).raw(fields.bytes());
        EXPECT_TRUE(client.exchange(request.bytes(), reply, 60000))
            << "no reply to " << hex(request.bytes().substr(0, 64));
        Reply parsed(reply);
        EXPECT_EQ(reply.substr(0, 9), wireframes::messageReplyHead(handle, id)) << hex(reply);
        return parsed;
    }
    std::int32_t sendForInt(std::uint16_t handle, std::uint16_t id, const Frame& fields = Frame()) {
        Reply reply = send(handle, id, fields);
        const std::int32_t value = reply.i32();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return value;
    }

    void create(std::uint16_t handle) {
        Reply reply = send(1, CREATESOCKETCLIENT, Frame().u16(handle).u16(0));
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    int connect(std::uint16_t handle, int port, const std::string& address = "127.0.0.1",
                int sockType = tcp) {
        return sendForInt(handle, SOCKETCLIENTCONNECT,
                          Frame().i32(port).text(address).i32(0).i32(sockType));
    }
    int sendBytes(std::uint16_t handle, const std::string& bytes) {
        return sendForInt(handle, SOCKETCLIENTSEND, Frame().text(bytes));
    }
    // binBuffer and nRet.
    std::pair<std::string, int> receive(std::uint16_t handle, int timeoutMs) {
        Reply reply = send(handle, SOCKETCLIENTRECEIVE, Frame().i32(timeoutMs));
        std::string bytes = reply.text();
        const int count = reply.i32();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes().substr(0, 64));
        return {bytes, count};
    }
    // Connects the component to the listener: the listener's end of the connection, -1 when
    // none came.
    int connectPeer(std::uint16_t handle, LoopbackListener& listener) {
        EXPECT_EQ(connect(handle, listener.port()), 0);
        return listener.accept();
    }
    bool isConnected(std::uint16_t handle) {
        Reply reply = send(handle, SOCKETCLIENTISCONNECTED);
        const bool value = reply.u8() != 0;
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return value;
    }
    // sDesc and nRet.
    std::pair<std::string, int> error(std::uint16_t handle) {
        Reply reply = send(handle, SOCKETCLIENTGETERROR);
        std::string text = reply.text();
        const int code = reply.i32();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return {text, code};
    }
    void stillServing() {
        EXPECT_NE(agenttest::askVersion(agent.port).find("1.0.23"), std::string::npos);
    }

    AgentProcess agent;
    testsupport::WsClient client;
};

TEST_F(SocketsE2E, ATcpComponentsWholeLife) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    create(5);
    EXPECT_FALSE(isConnected(5));
    const int peer = connectPeer(5, listener);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(isConnected(5));

    const std::string out("to\0the\0peer", 11);
    EXPECT_EQ(sendBytes(5, out), 11);
    EXPECT_EQ(readBytes(peer, out.size()), out);

    // 10,000 bytes with zeros among them arrive whole and in order.
    const std::string in = testsupport::randomBytes(10000, 18) + std::string(3, '\0');
    ASSERT_EQ(::send(peer, in.data(), in.size(), 0), static_cast<ssize_t>(in.size()));
    const auto [received, count] = receive(5, 2000);
    EXPECT_EQ(count, static_cast<int>(in.size()));
    EXPECT_TRUE(received == in) << received.size() << " bytes";

    EXPECT_EQ(error(5), std::make_pair(std::string(), 0));
    EXPECT_EQ(sendForInt(5, SOCKETCLIENTDISCONNECT), 0);
    EXPECT_EQ(endSeenBy(peer), 0);
    ::close(peer);
    EXPECT_FALSE(isConnected(5));

    // Reset ends a new connection; then nothing is left to reset.
    const int second = connectPeer(5, listener);
    ASSERT_GE(second, 0);
    EXPECT_EQ(sendForInt(5, SOCKETCLIENTRESET), 0);
    // The base socket shuts both directions down before its abortive close, so the peer may
    // see the end of file before the reset.
    const int ended = endSeenBy(second);
    EXPECT_TRUE(ended == 0 || ended == ECONNRESET) << ended;
    ::close(second);
    EXPECT_EQ(sendForInt(5, SOCKETCLIENTRESET), 15);
    EXPECT_EQ(error(5), std::make_pair(std::string("The socket is not opened."), 15));

    // FREE closes the component's connection; a later message to its handle reaches nothing.
    const int third = connectPeer(5, listener);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(send(5, FREE).complete());
    EXPECT_EQ(endSeenBy(third), 0);
    ::close(third);
    EXPECT_EQ(connect(5, listener.port()), 0) << "the reply field as made";
    EXPECT_EQ(listener.accept(300), -1);
    EXPECT_FALSE(isConnected(5));
}

TEST_F(SocketsE2E, AUdpComponentSendsAndReceivesDatagrams) {
    LoopbackUdpPeer peer;
    create(6);
    ASSERT_EQ(connect(6, peer.port(), "127.0.0.1", udp), 0);
    EXPECT_EQ(sendBytes(6, std::string("da\0ta", 5)), 5);
    EXPECT_EQ(peer.receive(), std::string("da\0ta", 5));
    ASSERT_TRUE(peer.reply(std::string("an\0swer", 7)));
    EXPECT_EQ(receive(6, 2000), std::make_pair(std::string("an\0swer", 7), 7));
    // A datagram larger than one read arrives whole.
    const std::string large = testsupport::randomBytes(30000, 6);
    ASSERT_TRUE(peer.reply(large));
    const auto [bytes, count] = receive(6, 2000);
    EXPECT_EQ(count, 30000);
    EXPECT_TRUE(bytes == large) << bytes.size() << " bytes";
}

TEST_F(SocketsE2E, ARefusedConnectIsReportedWithTheSystemError) {
    const int closed = testsupport::freeLoopbackPort();
    create(7);
    EXPECT_EQ(connect(7, closed), 1);
    const auto [text, code] = error(7);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, "Operation failed. (111:Connection refused)");
    EXPECT_FALSE(isConnected(7));
}

TEST_F(SocketsE2E, AReceiveOnASilentConnectionWaitsItsTimeAndAnswersZero) {
    LoopbackListener listener;
    create(8);
    const int peer = connectPeer(8, listener);
    ASSERT_GE(peer, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(8, 500), std::make_pair(std::string(), 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));

    // The wait is RECEIVE's own nTimeOut, no longer: a wait of 4 seconds ends well before the
    // agent's other bounds would, and none or a negative one answers at once.
    const struct {
        int timeoutMs;
        int atLeastMs;
    } waits[] = {{4000, 3950}, {0, 0}, {-1, 0}};
    for (const auto& w : waits) {
        SCOPED_TRACE(w.timeoutMs);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(receive(8, w.timeoutMs), std::make_pair(std::string(), 0));
        const auto waited = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(waited, std::chrono::milliseconds(w.atLeastMs));
        EXPECT_LT(waited, std::chrono::milliseconds(w.atLeastMs + 3000));
    }
    ::close(peer);
}

// The peer's address text is kept in 30 characters with its end: an address literal of 29
// characters connects, one of 30 (the same address) is refused as not valid, not cut.
TEST_F(SocketsE2E, AnAddressOf29CharactersConnectsAndOneOf30IsRefused) {
    LoopbackListener listener(16, "::1");
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    create(11);
    const std::string of29 = "0000:0000:0000:0000:000:0:0:1";
    const std::string of30 = "0000:0000:0000:0000:0000:0:0:1";
    ASSERT_EQ(of29.size(), 29u);
    ASSERT_EQ(of30.size(), 30u);
    EXPECT_EQ(connect(11, listener.port(), of30), 100);
    EXPECT_EQ(error(11), std::make_pair(std::string("The address is not valid."), 100));
    EXPECT_EQ(listener.accept(0), -1);
    EXPECT_EQ(connect(11, listener.port(), of29), 0);
    EXPECT_TRUE(isConnected(11));
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    if (peer >= 0)
        ::close(peer);
    stillServing();
}

// Each fault is answered, and the agent serves the next request.
TEST_F(SocketsE2E, FaultsAreAnsweredAndTheAgentGoesOn) {
    LoopbackListener listener;
    create(9);
    struct Case {
        const char* what;
        std::string address;
        int expected;
    };
    const Case cases[] = {
        {"a name with ':' that does not resolve", "a:b", 100},
        {"'localhost:80'", "localhost:80", 100},
        {"a 40-character address", "0000:0000:0000:0000:0000:ffff:127.10.0.1", 100},
        {"a 39-character address", "0000:0000:0000:0000:0000:0000:0000:0001", 100},
        {"an empty address", "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connect(9, listener.port(), c.address), c.expected);
        EXPECT_EQ(error(9), std::make_pair(std::string("The address is not valid."), 100));
        EXPECT_FALSE(isConnected(9));
        EXPECT_EQ(listener.accept(0), -1);
        stillServing();
    }

    // An empty SOCKETCLIENTSEND sends nothing and answers 0.
    const int peer = connectPeer(9, listener);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(sendBytes(9, ""), 0);
    EXPECT_EQ(sendBytes(9, "x"), 1);
    EXPECT_EQ(readBytes(peer, 2, 300), "x");
    stillServing();
    ::close(peer);
}

// A peer that never pauses: every reply holds at most 16 MiB, the rest waits for the next
// SOCKETCLIENTRECEIVE, and all 40 MiB arrive in order.
TEST_F(SocketsE2E, APeerSendingWithoutPauseIsReadInBoundedReplies) {
    constexpr std::size_t total = 40u << 20;
    constexpr std::size_t cap = 16u << 20;
    LoopbackListener listener;
    create(10);
    const int peer = connectPeer(10, listener);
    ASSERT_GE(peer, 0);
    // A sender the agent stopped reading gives up instead of holding the test.
    const timeval patience{30, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    std::thread sender([peer] {
        std::string block(1 << 20, '\0');
        for (std::size_t sent = 0; sent < total;) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(((sent + i) * 7) % 251);
            // After a short send the last block is shorter: no byte beyond the total.
            const std::size_t size = std::min(block.size(), total - sent);
            ssize_t n = ::send(peer, block.data(), size, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            // A short send leaves the rest of the block for the next round's pattern.
            sent += static_cast<std::size_t>(n);
        }
    });

    std::size_t got = 0;
    bool inOrder = true;
    int replies = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (got < total && std::chrono::steady_clock::now() < deadline) {
        const auto [bytes, count] = receive(10, 2000);
        ASSERT_EQ(static_cast<std::size_t>(count), bytes.size());
        ASSERT_LE(bytes.size(), cap);
        for (std::size_t i = 0; i < bytes.size() && inOrder; ++i)
            inOrder = bytes[i] == static_cast<char>(((got + i) * 7) % 251);
        got += bytes.size();
        ++replies;
    }
    sender.join();
    EXPECT_EQ(got, total);
    EXPECT_TRUE(inOrder);
    EXPECT_GE(replies, 3);
    stillServing();
    ::close(peer);
}

// A second CREATESOCKETCLIENT under a handle in use frees the first component: its
// connection closes, and the new one answers under the handle.
TEST_F(SocketsE2E, CreatingTwiceUnderOneHandleClosesTheFirstConnection) {
    LoopbackListener listener;
    create(11);
    const int first = connectPeer(11, listener);
    ASSERT_GE(first, 0);
    create(11);
    EXPECT_EQ(endSeenBy(first), 0);
    ::close(first);
    EXPECT_FALSE(isConnected(11));
    const int second = connectPeer(11, listener);
    EXPECT_GE(second, 0);
    EXPECT_TRUE(isConnected(11));
    ::close(second);
    stillServing();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Waits a peer decides, bounded: the agent starts with PLEXA_SOCKETWAIT (kept for tests) so
// that the connect's bound is two seconds instead of thirty.

namespace {

constexpr int loweredWaitMs = 2000;

// One agent with the lowered wait and one connected client.
class BoundedWaitsE2E : public ::testing::Test {
protected:
    void start() {
        agent.port = testsupport::freeLoopbackPort();
        agent.start({"--console", "--port", std::to_string(agent.port), "--locallog", "0"},
                    {"PLEXA_SOCKETWAIT=" + std::to_string(loweredWaitMs)});
        ASSERT_TRUE(agent.waitForOutput("Ondrel has just started on port")) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }
    // The connect's nRet and how long its answer took.
    std::pair<int, std::chrono::milliseconds> timedConnect(std::uint16_t handle, int port,
                                                           const std::string& address) {
        std::string reply;
        EXPECT_TRUE(client.exchange(
            wireframes::message(CREATESOCKETCLIENT).u16(handle).u16(0).bytes(), reply));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.exchange(wireframes::message(SOCKETCLIENTCONNECT, handle)
                                        .i32(port)
                                        .text(address)
                                        .i32(60000) // not the bound: the message's time-out
                                        .i32(tcp)
                                        .bytes(),
                                    reply, 60000));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        Reply parsed(reply);
        EXPECT_EQ(reply.substr(0, 9), wireframes::messageReplyHead(handle, SOCKETCLIENTCONNECT));
        return {parsed.i32(), waited};
    }
    std::pair<std::string, int> error(std::uint16_t handle) {
        std::string reply;
        EXPECT_TRUE(
            client.exchange(wireframes::message(SOCKETCLIENTGETERROR, handle).bytes(), reply));
        Reply parsed(reply);
        std::string text = parsed.text();
        return {text, parsed.i32()};
    }

    AgentProcess agent;
    testsupport::WsClient client;
};

} // namespace

TEST_F(BoundedWaitsE2E, AConnectToAFullAcceptQueueIsAnsweredWithinTheBound) {
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    const std::vector<int> fillers = testsupport::fillBacklog(listener);
    ASSERT_FALSE(fillers.empty()) << "the backlog never filled";
    start();
    const auto [code, waited] = timedConnect(5, listener.port(), "127.0.0.1");
    EXPECT_EQ(code, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(loweredWaitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(loweredWaitMs + 3000));
    EXPECT_EQ(error(5),
              std::make_pair(std::string("Operation failed. (110:Connection timed out)"), 1));
    EXPECT_NE(agenttest::askVersion(agent.port).find("1.0.23"), std::string::npos);
    for (int fd : fillers)
        ::close(fd);
}

// The agent's resolver asks a name server that never answers, and would wait 30 s a try.
TEST_F(BoundedWaitsE2E, NameLookupsOfAServerThatNeverAnswersAreGivenUp) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED()
            << "a name server on port 53 and a resolv.conf of the agent's own need root";
    SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.ok());
    testsupport::TempDir etc;
    testsupport::writeFile(etc.file("resolv.conf"), "nameserver " + nameServer.address() +
                                                        "\noptions timeout:30 attempts:3\n");
    agent.resolvConf = etc.file("resolv.conf");
    start();

    // A socket component: the lookup has the connect's bound.
    const auto [code, waited] = timedConnect(6, 80, "never-answered.ondrel.invalid");
    EXPECT_TRUE(nameServer.queried(0)) << "the name server was never asked";
    EXPECT_EQ(code, 100);
    EXPECT_LT(waited, std::chrono::milliseconds(loweredWaitMs + 3000));
    EXPECT_EQ(error(6).second, 100);

    // setSrvInfo: the local address towards the server is given up after its own three
    // seconds, and the action answered.
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.exchange(wireframes::action("setSrvInfo")
                                    .text("http://also-never-answered.ondrel.invalid:8080/app")
                                    .text("")
                                    .i32(0)
                                    .bytes(),
                                reply, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(reply, wireframes::actionReplyHead());
    EXPECT_NE(agenttest::askVersion(agent.port).find("1.0.23"), std::string::npos);
}
