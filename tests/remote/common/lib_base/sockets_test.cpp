// The socket layer against real sockets on the loopback address made by the tests: set-up,
// connects (refused, timed out), transfers and their modes, the connection test, accepts,
// addresses, the forwarding socket, the line readers (on byte buffers and on sockets), the
// port registry, the host-database guard, the descriptor sets and the hexadecimal trace.
#include "sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "descriptors.h"
#include "failureof.h"
#include "testsupport.h"

namespace {

using basetest::failureOf;
using testsupport::LoopbackListener;
using testsupport::readBytes;

// A tSocket connected to a fresh listener, with the accepted peer descriptor.
struct Connected {
    // Members are built in declaration order, so listener already listens and has its port when
    // client is constructed from it.
    Connected() : client("127.0.0.1", static_cast<unsigned short>(listener.port()), 1) {
        // Stops the stdout error echo, which ConnectToAClosedPortIsRefused relies on to capture
        // its text.
        client.SetErrorVerbose(false);
        // The result is stored, not asserted, because ASSERT cannot be used in a constructor; each
        // test checks connected itself.
        connected = client.Connect(2);
        // Connect has already finished, so this accept takes the completed connection from the
        // listener's queue.
        peer = listener.accept();
    }
    ~Connected() {
        // Tests that close the peer themselves set it to -1 first, so it is not closed a second
        // time here.
        if (peer >= 0)
            close(peer);
    }
    LoopbackListener listener;
    tSocket client;
    bool connected = false;
    int peer = -1;
};

// A connected pair of local stream sockets; the first wrapped in a tSocket.
struct Pair {
    Pair() {
        int fds[2];
        // If socketpair fails, socket keeps its default handle and peer stays -1, so the first
        // write assertion fails.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            socket.SetHandle(fds[0]);
            peer = fds[1];
        }
        socket.SetErrorVerbose(false);
    }
    ~Pair() {
        if (peer >= 0)
            close(peer);
    }
    void write(const std::string& bytes) {
        // A short write counts as a failure; an ASSERT in a helper returns only from the helper,
        // not from the calling test.
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    tSocket socket;
    int peer = -1;
};

std::string text(const char* buffer, int n) {
    // A zero or negative count, such as a failed read's result, gives an empty string instead of a
    // huge size_t length; for example n = -1 gives "".
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// ---------------------------------------------------------------------------------------------
// Set-up and connects

TEST(Socket, SetUpResolvesByTheShapeOfTheHost) {
    // Each case gives the host text, the family expected once it resolves, and whether set-up
    // resolves at all.
    const struct {
        const char* host;
        int family;
        bool resolves;
    } cases[] = {
        {"127.0.0.1", AF_INET, true},   {"::1", AF_INET6, true},
        {"127.0.0.1  ", AF_INET, true}, // trailing blanks are dropped
        {"bad host!", AF_INET, false},  {"a:b", AF_INET6, false},
    };
    for (const auto& c : cases) {
        tSocket socket(c.host, 80, 1);
        socket.SetErrorVerbose(false);
        // A non-zero address length and a valid handle mark a good set-up, and the two always
        // agree in these cases.
        EXPECT_EQ(socket.AddressLength() != 0, c.resolves) << c.host;
        EXPECT_EQ(socket.Handle() >= 0, c.resolves) << c.host;
        if (c.resolves) {
            EXPECT_EQ(socket.Address().ss_family, c.family) << c.host;
            EXPECT_EQ(socket.GetLastError(), 0);
            EXPECT_EQ(socket.GetPort(), 80);
        } else {
            EXPECT_LT(socket.GetLastError(), 0) << "the resolver's own code";
            // An unresolved socket throws on Connect; failureOf turns the throw into its message
            // text.
            EXPECT_EQ(failureOf([&] { socket.Connect(); }),
                      "Address length returned 0 from Socket API");
        }
    }
}

TEST(Socket, NullHostFallsBackToLoopbackWithAnEcho) {
    // Capture starts before construction because the fallback message is printed inside the
    // constructor.
    testing::internal::CaptureStdout();
    tSocket socket(nullptr, 80, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SOCKET] Mode 0 [tSocket] Error in srv setup: trying using lookup "
                       "127.0.0.1"),
              std::string::npos)
        << out;
    tString address;
    socket.GetIPStr(address);
    EXPECT_STREQ(address.c_str(), "127.0.0.1");
}

TEST(Socket, NumericAddressZeroFollowsTheIPv6Switch) {
    const struct {
        bool ipv6;
        int family;
    } cases[] = {{false, AF_INET}, {true, AF_INET6}};
    for (const auto& c : cases) {
        SteSocketIPV6Default(c.ipv6);
        EXPECT_EQ(GetocketIPV6Default(), c.ipv6);
        // Address 0 with port 0 takes its family from the switch at construction, so each pass
        // sees the value just set.
        tSocket any(0u, 0, 1);
        EXPECT_EQ(any.Address().ss_family, c.family);
    }
    // Reset to IPv4 so the loopback case below, and later tests, are not affected by the last
    // pass.
    SteSocketIPV6Default(false);
    tSocket loopback(0x7F000001u, 8080, 1);
    tString address;
    loopback.GetIPStr(address);
    EXPECT_STREQ(address.c_str(), "127.0.0.1");
    EXPECT_EQ(loopback.GetPort(), 8080);
}

TEST(Socket, ConnectToAClosedPortIsRefused) {
    // Nothing listens on this port, so each connect is refused rather than timed out.
    int port = testsupport::freeLoopbackPort();
    ASSERT_GT(port, 0);
    // Both time-out values must give the same refusal, the same recorded errno and the same echo.
    for (int timeout : {0, 2}) {
        tSocket socket("127.0.0.1", static_cast<unsigned short>(port), 1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(socket.Connect(timeout)) << timeout;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(socket.GetLastError(), ECONNREFUSED) << timeout;
        // The handle number varies from run to run, so only the fixed start and end of the echo
        // are matched.
        EXPECT_NE(out.find("[SetLastError] Error 111 (Connection refused) Hnd "), std::string::npos)
            << out;
        EXPECT_NE(out.find(" on Connect()\n"), std::string::npos) << out;
    }
}

TEST(Socket, ConnectTimesOutAgainstAFullBacklog) {
    // Backlog 0 holds one connection; while nobody accepts, further handshakes are dropped.
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    // The returned descriptors hold the filling connections open until the end of the test.
    const std::vector<int> fillers = testsupport::fillBacklog(listener);
    ASSERT_FALSE(fillers.empty()) << "the backlog never filled";

    tSocket socket("127.0.0.1", static_cast<unsigned short>(listener.port()), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Connect(5));
    auto waited = std::chrono::steady_clock::now() - start;
    // The time-out is in seconds, so 5 means about 5000 ms; 4900 leaves room for timer slack.
    EXPECT_GE(waited, std::chrono::milliseconds(4900)) << "it waits its time-out";
    EXPECT_EQ(socket.GetLastError(), 0) << "a time-out records nothing";
    for (int fd : fillers)
        close(fd);
}

TEST(Socket, ConnectedTransfersCountAndSetTheMode) {
    Connected c;
    ASSERT_TRUE(c.connected);
    ASSERT_GE(c.peer, 0);
    char data[] = "hello";
    EXPECT_EQ(c.client.Send(data, 5, 0), 5);
    // Mode records the last operation: 2 after a Send, 4 after a Receive that ended, 5 after a
    // wait that ran out, 1 while a Send is inside.
    EXPECT_EQ(c.client.Mode(), 2);
    EXPECT_EQ(readBytes(c.peer, 5), "hello");
    ASSERT_EQ(write(c.peer, "world!", 6), 6);
    char buffer[16] = {};
    // Receive returns the 6 bytes that are there and does not wait to fill the 16-byte buffer.
    EXPECT_EQ(c.client.Receive(buffer, sizeof buffer, 0, 2), 6);
    EXPECT_EQ(text(buffer, 6), "world!");
    EXPECT_EQ(c.client.Mode(), 4);
    unsigned int io, bytes, max;
    // The statistics give the number of calls, the byte total and the largest transfer; one
    // receive of 6 bytes makes the total and the largest both 6.
    c.client.GetSentStat(io, bytes, max);
    EXPECT_EQ(io, 1u);
    EXPECT_EQ(bytes, 5u);
    c.client.GetRecvStat(io, bytes, max);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(max, 6u);

    // Silent: the wait runs out (mode 5). Closed: 0 at once (mode 4).
    EXPECT_EQ(c.client.Receive(buffer, sizeof buffer, 0, 1), 0);
    EXPECT_EQ(c.client.Mode(), 5);
    // After the peer closes, the next Receive sees end of stream and returns 0 at once; only the
    // mode tells this apart from the time-out above.
    close(c.peer);
    c.peer = -1;
    EXPECT_EQ(c.client.Receive(buffer, sizeof buffer, 0, 1), 0);
    EXPECT_EQ(c.client.Mode(), 4);
}

TEST(Socket, ReceiveDataBlockCollectsTheWholeBlock) {
    Pair p;
    // The writer sends 3 + 4 + 3 = 10 bytes in pieces 20 ms apart, so ReceiveDataBlock must loop
    // over several reads to return the whole 10.
    std::thread writer([&] {
        for (const char* piece : {"abc", "defg", "hij"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p.write(piece);
        }
    });
    char buffer[10];
    EXPECT_EQ(p.socket.ReceiveDataBlock(buffer, 10, 2), 10);
    EXPECT_EQ(text(buffer, 10), "abcdefghij");
    writer.join();
}

TEST(Socket, SecondSendOnTheSameSocketFails) {
    Pair p;
    int small = 4096;
    // A small send buffer makes the 4 MiB (4 << 20 = 4194304 bytes) Send block long before it is
    // done.
    setsockopt(p.socket.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string big(4 << 20, 'x');
    std::atomic<unsigned int> sender{0};
    std::thread blocked([&] {
        // The sender's thread id is recorded so the expected message can name it.
        sender = static_cast<unsigned int>(gettid());
        p.socket.Send(big.data(), static_cast<unsigned int>(big.size()), 0);
    });
    // The other Send blocks with a full buffer: it is "inside" until the peer reads.
    ASSERT_TRUE([&] {
        // Polls up to 2000 times, 1 ms apart, for mode 1, the state while the first Send is
        // inside.
        for (int i = 0; i < 2000 && p.socket.Mode() != 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return p.socket.Mode() == 1;
    }());
    char one[] = "y";
    // The second Send throws instead of interleaving; its message names the calling thread, the
    // running thread and the current mode.
    std::string failure = failureOf([&] { p.socket.Send(one, 1, 0); });
    EXPECT_EQ(failure, "tSocket::Send at Thread " + std::to_string(gettid()) +
                           " already running at thread " + std::to_string(sender.load()) +
                           " in mode 1");
    // shutdown, not close, so Pair's destructor still closes the descriptor exactly once.
    shutdown(p.peer, SHUT_RDWR); // lets the blocked Send end
    blocked.join();
}

TEST(Socket, ConnectionTestOnPeersThatCloseOrReset) {
    {
        Connected c;
        ASSERT_TRUE(c.connected);
        EXPECT_TRUE(c.client.IsConnected(false));
        close(c.peer);
        c.peer = -1;
        // A peer that closed its side still counts: the peek gives 0 bytes.
        EXPECT_TRUE(c.client.IsConnected(false));
    }
    {
        Connected c;
        ASSERT_TRUE(c.connected);
        // A zero linger time makes close reset the connection; the 50 ms sleep lets the reset
        // reach the client before the check.
        linger abort{1, 0};
        setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(c.peer);
        c.peer = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(c.client.IsConnected(false));
    }
    // A default-constructed socket has no connection to test.
    tSocket none;
    EXPECT_FALSE(none.IsConnected(false));
}

TEST(Socket, TelnetConnectionTestSendsAreYouThere) {
    Connected c;
    ASSERT_TRUE(c.connected);
    EXPECT_TRUE(c.client.IsConnected(true));
    // The Telnet test writes two bytes to the peer, read back here exactly.
    EXPECT_EQ(readBytes(c.peer, 2), std::string("\xFF\xF6", 2));
}

TEST(Socket, BindListenAcceptAndAddresses) {
    // "::" takes every address, so the IPv4 client below can reach it.
    tSocket server("::", 0, 1); // every address, IPv4 peers included
    ASSERT_GE(server.Handle(), 0);
    // Port 0 lets the system choose, and GetPort afterwards reads back the bound port.
    ASSERT_TRUE(server.Bind());
    unsigned short port = server.GetPort();
    EXPECT_NE(port, 0) << "the chosen port is read back";
    ASSERT_TRUE(server.Listen(5));

    // Nothing pending: the wait runs out.
    EXPECT_EQ(server.AcceptWT(1), nullptr);

    tSocket client("127.0.0.1", port, 1);
    ASSERT_TRUE(client.Connect(2));
    // The accepted socket is a new heap object that the caller owns, deleted below.
    tSocketBase* accepted = server.AcceptWT(2);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(server.GetLastError(), 0) << "a good accept records no error";
    tString address;
    accepted->GetIPStr(address);
    EXPECT_STREQ(address.c_str(), "127.0.0.1") << "the IPv4-mapped form loses its prefix";
    tString local;
    client.GetIPStrLocal(local);
    EXPECT_STREQ(local.c_str(), "127.0.0.1");
    // GetName fills the client's own local port, which must equal the peer port held by the
    // accepted socket.
    ASSERT_TRUE(client.GetName());
    EXPECT_EQ(accepted->GetPort(), client.GetPort()) << "an accepted socket holds its peer";
    delete accepted;

    // Once the server is closing, what is accepted is dropped.
    tSocket second("127.0.0.1", port, 1);
    ASSERT_TRUE(second.Connect(2));
    // The second connection is already queued; once closing is set, AcceptWT takes it but drops it
    // and returns nullptr, leaving no accept busy.
    server.SetClosing(1);
    EXPECT_EQ(server.AcceptWT(2), nullptr);
    EXPECT_EQ(server.BusyCount(), 0);
}

// Sockets share the descriptors with the listener of the agent: one made or accepted in the
// last kDescriptorReserve of the limit is refused as the system refuses one past it.
TEST(Socket, MadeAndAcceptedSocketsLeaveTheReserveFree) {
    const int status = testsupport::statusInChild(
        [] {
            // A limit of 256 keeps the loop below short.
            struct rlimit limit = {256, 256};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 1;
            tSocket server("127.0.0.1", 0, SOCKET_STREAM);
            if (!server.Bind() || !server.Listen(16))
                return 2;
            const unsigned short port = server.GetPort();
            std::vector<std::unique_ptr<tSocket>> made;
            // Datagram sockets are made until one is refused; the refusal must be EMFILE with the
            // address still resolved, so only the descriptor was refused.
            for (;;) {
                auto socket = std::make_unique<tSocket>("127.0.0.1", port, SOCKET_DATAGRAM);
                socket->SetErrorVerbose(false);
                if (socket->Handle() < 0) {
                    if (socket->GetLastError() != EMFILE || socket->AddressLength() == 0)
                        return 3;
                    break;
                }
                made.push_back(std::move(socket));
            }
            if (made.size() < 100)
                return 4;
            // The room left is the reserve: a connection made outside the socket layer gets
            // in, and accepting it would take the reserve.
            const int outside = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (outside < 0 || ::connect(outside, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                return 5;
            server.SetErrorVerbose(false);
            // Taking this connection would use a reserve descriptor, so the accept must fail with
            // EMFILE.
            if (server.AcceptWT(2) != nullptr || server.GetLastError() != EMFILE)
                return 6;
            std::vector<int> spare;
            // outside holds one reserve descriptor, so kDescriptorReserve - 1 more must still
            // open, showing that the rest of the reserve stayed free.
            for (int fd; spare.size() < kDescriptorReserve - 1 &&
                         (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
                spare.push_back(fd);
            if (spare.size() < kDescriptorReserve - 1)
                return 7;
            // Closing these and outside frees the whole reserve again before the last check.
            for (int fd : spare)
                ::close(fd);
            ::close(outside);
            // One socket closed makes room for exactly one more.
            made.pop_back();
            tSocket again("127.0.0.1", port, SOCKET_DATAGRAM);
            return again.Handle() >= 0 ? 0 : 8;
        },
        false);
    EXPECT_EQ(status, 0) << "1: limit, 2: listener, 3: not refused with EMFILE, 4: too few, "
                            "5: no outside connection, 6: accepted into the reserve, 7: reserve "
                            "taken, 8: no room after a close";
}

TEST(Socket, SetIpAddressTakesThePortFromTheText) {
    tSocket socket;
    // The port in the text, 8080, wins over the argument 1.
    socket.SetIpAddress("127.0.0.1:8080", 1);
    EXPECT_EQ(socket.GetPort(), 8080);
    // Without a port in the text, the argument 99 is used.
    socket.SetIpAddress("10.1.2.3", 99);
    tString address;
    socket.GetIPStr(address);
    EXPECT_STREQ(address.c_str(), "10.1.2.3");
    EXPECT_EQ(socket.GetPort(), 99);
    socket.SetIpAddress("not an address", 5);
    EXPECT_EQ(socket.GetPort(), 99) << "unchanged when the text does not resolve";
}

TEST(Socket, AddressFromNameTakesThePartAfterTheLastAt) {
    tSocket socket;
    const struct {
        const char* name;
        const char* address;
    } cases[] = {{"127.0.0.1", "127.0.0.1"},
                 {"user@127.0.0.1", "127.0.0.1"},
                 {"a@b@127.0.0.2", "127.0.0.2"},
                 {"localhost", "127.0.0.1"}};
    for (const auto& c : cases) {
        tString address;
        EXPECT_TRUE(socket.GetAddressFromName(c.name, address)) << c.name;
        EXPECT_STREQ(address.c_str(), c.address) << c.name;
    }
    tString none;
    EXPECT_FALSE(socket.GetAddressFromName("a:b", none));
}

TEST(Socket, DatagramsGoWithoutCounters) {
    testsupport::LoopbackUdpPeer peer;
    // Bound to port 0 so the system picks one, to which the peer replies.
    tSocket socket("127.0.0.1", 0, 2);
    ASSERT_TRUE(socket.Bind());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(peer.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char data[] = "ping";
    EXPECT_EQ(socket.SendTo(&to, data, 4), 4);
    EXPECT_EQ(peer.receive(), "ping");
    ASSERT_TRUE(peer.reply("pong!"));
    char buffer[16] = {};
    sockaddr_in from{};
    EXPECT_EQ(socket.ReceiveFrom(&from, buffer, sizeof buffer), 5);
    EXPECT_EQ(text(buffer, 5), "pong!");
    EXPECT_EQ(ntohs(from.sin_port), peer.port());
    // SendTo sent 4 bytes, yet the byte counter stays 0.
    EXPECT_EQ(socket.BytesSend(), 0u);
    EXPECT_TRUE(socket.Listen(5)) << "a datagram socket has nothing to listen for";
}

// ---------------------------------------------------------------------------------------------
// Line readers

TEST(LineReader, RulesOnByteBuffers) {
    // 20000 bytes is more than the 10240 that the FTP rule accepts in one line.
    const std::string longLine(20000, 'x');
    // maxLength counts the closing NUL, so 3 gives "ab" and 4 on "ab\r\n" holds "ab\r" and leaves
    // the LF; a CR not followed by LF does not end a line; lineRuleApi ends only at CR LF; an FTP
    // line that is too long returns nothing and consumes 10240 bytes.
    const struct {
        const char* name;
        const tLineRule* rule;
        std::string input;
        int maxLength;
        std::string line;
        int consumed;
    } cases[] = {
        {"crlf", &lineRuleSocket, "ab\r\ncd", 10, "ab\r\n", 4},
        {"lf", &lineRuleSocket, "ab\ncd", 10, "ab\n", 3},
        {"short buffer", &lineRuleSocket, "abcdef", 3, "ab", 2},
        {"cr then byte", &lineRuleSocket, "ab\rxcd\n", 10, "ab\rxcd\n", 7},
        {"cr at the end", &lineRuleSocket, "ab\r", 10, "ab\r", 3},
        {"no end", &lineRuleSocket, "abc", 10, "abc", 3},
        {"room for cr only", &lineRuleSocket, "ab\r\n", 4, "ab\r", 3},
        {"max 1", &lineRuleSocket, "abc", 1, "", 0},
        {"max 0", &lineRuleSocket, "abc", 0, "", 0},
        {"api keeps lf", &lineRuleApi, "ab\ncd\r\nef", 20, "ab\ncd\r\n", 7},
        {"ftp max 1", &lineRuleFtp, "ab\r\n", 1, "", 0},
        {"ftp line", &lineRuleFtp, "ab\r\n", 10, "ab\r\n", 4},
        {"ftp too long", &lineRuleFtp, longLine, 30000, "", 10240},
        {"empty", &lineRuleApi, "", 10, "", 0},
    };
    for (const auto& c : cases) {
        // Filling with 'Z' lets the NUL check below see a terminator that was really written; at
        // least one byte keeps data() valid when maxLength is 0.
        std::vector<char> buffer(static_cast<size_t>(c.maxLength > 0 ? c.maxLength : 1), 'Z');
        // Starts at -1 to prove that every case sets consumed.
        int consumed = -1;
        int n = ReadLineFromBytes(c.input.data(), static_cast<int>(c.input.size()), buffer.data(),
                                  c.maxLength, *c.rule, &consumed);
        EXPECT_EQ(text(buffer.data(), n), c.line) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
        if (c.maxLength > 0) {
            // With room for anything, the byte after the line is NUL; with maxLength 0 nothing is
            // written.
            EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0') << c.name;
        }
    }
}

TEST(LineReader, OnSockets) {
    Pair p;
    // All three lines arrive at once; each ReceiveLine call returns one line and keeps the rest
    // for later calls.
    p.write("one\r\ntwo\nthree\r\n");
    char buffer[64];
    EXPECT_EQ(text(buffer, p.socket.ReceiveLine(buffer, sizeof buffer, 1)), "one\r\n");
    EXPECT_EQ(text(buffer, p.socket.ReceiveLine(buffer, sizeof buffer, 1)), "two\n");

    // The forwarding socket keeps a bare LF and ends at CR LF only.
    tSocketAPI api(&p.socket, false);
    p.write("four\nfive\r\n");
    EXPECT_EQ(text(buffer, api.ReceiveLine(buffer, sizeof buffer, 1)), "three\r\n");
    // The bare LF inside does not end the line, so both parts come back as one.
    EXPECT_EQ(text(buffer, api.ReceiveLineProt(buffer, sizeof buffer, 500)), "four\nfive\r\n");
    p.write("six");
    EXPECT_EQ(text(buffer, api.ReceiveLineFTP(buffer, sizeof buffer, 1)), "six")
        << "the wait runs out with what came";
}

// ---------------------------------------------------------------------------------------------
// Forwarding socket and support

TEST(SocketApi, ForwardsToItsDelegate) {
    Connected c;
    ASSERT_TRUE(c.connected);
    // Without ownership, DelSock is false and the delegate outlives the wrapper.
    tSocketAPI api(&c.client, false);
    EXPECT_EQ(api.Handle(), c.client.Handle());
    EXPECT_FALSE(api.DelSock());
    EXPECT_FALSE(api.isConnectionSecure());
    char data[] = "abc";
    EXPECT_EQ(api.Send(data, 3, 0), 3);
    EXPECT_EQ(api.GetBytesSend(), 3u);
    EXPECT_EQ(api.GetIOSend(), 1u);
    // Always the plain test: no Telnet bytes reach the peer.
    EXPECT_TRUE(api.IsConnected(true));
    EXPECT_EQ(readBytes(c.peer, 4, 200), "abc");

    bool deleted = false;
    // The destructor sets a flag, so the test can see whether an owning wrapper deletes its
    // delegate.
    struct Watched : tSocket {
        explicit Watched(bool& deleted) : deleted(deleted) {}
        ~Watched() override { deleted = true; }
        bool& deleted;
    };
    {
        // true hands the new socket to owner, which deletes it when it goes out of scope.
        tSocketAPI owner(new Watched(deleted), true);
        EXPECT_TRUE(owner.DelSock());
    }
    EXPECT_TRUE(deleted);
}

TEST(SocketSupport, PortRegistry) {
    // instance() returns the same object on every call.
    tSocketPorts* ports = tSocketPorts::instance();
    EXPECT_EQ(ports, tSocketPorts::instance());
    unsigned char a = 9, b = 9;
    // An index never set returns -1 and clears both output options.
    EXPECT_EQ(ports->getPort(7, a, b), -1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(ports->getPort(4, a, b), -1) << "never set";
    ports->setPort(1, 80, 1, 2);
    ports->setPort(3, 90, 5, 6);
    ports->setPort(9, 70, 1, 1);
    EXPECT_EQ(ports->getPort(1, a, b), 80);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(ports->getPort(3, a, b), 90);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 0) << "only type 1 keeps a second option";
}

TEST(SocketSupport, HostDatabaseGuardsNest) {
    // The count is compared with its value at the start, because other code may already hold
    // guards.
    int before = tAutoSetHostEnt::Used();
    {
        tAutoSetHostEnt outer;
        EXPECT_EQ(tAutoSetHostEnt::Used(), before + 1);
        {
            tAutoSetHostEnt inner;
            EXPECT_EQ(tAutoSetHostEnt::Used(), before + 2);
        }
        EXPECT_EQ(tAutoSetHostEnt::Used(), before + 1);
    }
    EXPECT_EQ(tAutoSetHostEnt::Used(), before);
}

TEST(SocketSupport, DescriptorSets) {
    const struct {
        int handle;
        int word;
    } cases[] = {{-1, -1}, {5, 0}, {70, 1}, {1023, 15}, {1024, -1}, {5000, -1}};
    for (const auto& c : cases) {
        tSocket socket;
        socket.SetHandle(c.handle);
        tSocketAPI api(&socket, false);
        fd_set set;
        Set_Fd_Zero(&set);
        // The result is the word holding the bit, handle / 64: 5 gives 0, 70 gives 1 and 1023
        // gives 15. Negative handles and those of 1024 or more give -1 and leave the set
        // unchanged.
        EXPECT_EQ(Set_Fd_Sock(&api, &set), c.word) << c.handle;
        if (c.word >= 0) {
            EXPECT_TRUE(FD_ISSET(c.handle, &set));
        }
        fd_set empty;
        FD_ZERO(&empty);
        if (c.word < 0) {
            EXPECT_EQ(memcmp(&set, &empty, sizeof set), 0) << "unchanged";
        }
        socket.SetHandle(-1); // not a descriptor of ours
    }
    EXPECT_GT(tSocket::getFDSize(), 0);
}

TEST(SocketSupport, DumpBufferRows) {
    // Each row shows up to 16 bytes as hex, each followed by a space, padded to 48 columns (3 + 45
    // or 9 + 39), then the bytes in brackets with those below 0x20 shown as '_'; a blank line ends
    // the dump, so empty input prints only "\n".
    std::string sixteen = "0123456789ABCDEF";
    const struct {
        std::string bytes;
        std::string printed;
    } cases[] = {
        {std::string("A\nB"), "41 0A 42 " + std::string(39, ' ') + "[A_B]\n\n"},
        {sixteen, "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 [" + sixteen + "]\n\n"},
        {sixteen + "\x7f", "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 [" + sixteen +
                               "]\n7F " + std::string(45, ' ') + "[\x7f]\n\n"},
        {std::string("\0\x1f ", 3), "00 1F 20 " + std::string(39, ' ') + "[__ ]\n\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        DumpBuffer(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

} // namespace
