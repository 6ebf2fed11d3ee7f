// The client socket behind the socket-client messages, against a TCP listener and a UDP peer
// on 127.0.0.1 made by the tests: connects and their failures with the recorded texts,
// the message forms (SendBlock, ReceiveAvailable with its wait and its 16 MiB cap), lines,
// closing and resetting.
#include "tsockclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::LoopbackListener;
using testsupport::readBytes;

// Returns the client's recorded error text; GetLastError gives back the code and fills the text,
// and the code is also stored through code when one is passed.
std::string errorOf(tSockClient& client, int* code = nullptr) {
    tString text;
    int value = client.GetLastError(text);
    if (code != nullptr)
        *code = value;
    return text.c_str();
}

// Copies length bytes as a string, so zeros inside the data are kept; a null data pointer gives an
// empty string whatever the length says.
std::string bytesOf(const TBinaryBuffer& buffer) {
    return buffer.data != nullptr ? std::string(static_cast<const char*>(buffer.data),
                                                static_cast<size_t>(buffer.length))
                                  : std::string();
}

// A client connected to a fresh listener, with the accepted peer descriptor.
struct Session {
    // Connect runs before accept, so the connection is already queued on the listener when accept
    // takes it; result keeps Connect's return, which the tests expect to be 0 on success.
    explicit Session(int type = SOCKET_STREAM) {
        result =
            client.Connect(static_cast<unsigned int>(listener.port()), "127.0.0.1", 0, 2, type);
        peer = listener.accept();
    }
    // Only the accepted peer is closed here; the client and the listener close through their own
    // destructors.
    ~Session() {
        if (peer >= 0)
            close(peer);
    }
    LoopbackListener listener;
    tSockClient client;
    int result = -1;
    int peer = -1;
};

// Sends one byte pattern (byte i is i * 7 mod 251) in one go from a second thread.
class Sender {
public:
    // The thread starts in the constructor and the destructor joins it, so a Sender's scope ends
    // only once every byte was handed to send or a send failed. Byte k of the stream is k * 7 %
    // 251: byte 40 is 280 % 251 = 29.
    Sender(int fd, size_t total)
        : worker([fd, total] {
              std::string block(65536, '\0');
              size_t sent = 0;
              while (sent < total) {
                  size_t n = std::min(block.size(), total - sent);
                  for (size_t i = 0; i < n; i++)
                      block[i] = static_cast<char>(((sent + i) * 7) % 251);
                  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a send of zero or less
                  // ends the thread instead.
                  ssize_t w = ::send(fd, block.data(), n, MSG_NOSIGNAL);
                  if (w <= 0)
                      return;
                  sent += static_cast<size_t>(w);
              }
          }) {}
    ~Sender() { worker.join(); }

private:
    std::thread worker;
};

// Checks a reply against the Sender pattern from stream offset offset, so consecutive replies can
// be checked one after another by adding each length.
bool followsPattern(const TBinaryBuffer& buffer, size_t offset) {
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer.data);
    for (int i = 0; i < buffer.length; i++)
        if (bytes[i] != ((offset + static_cast<size_t>(i)) * 7) % 251)
            return false;
    return true;
}

TEST(SockClient, ConnectSendReceiveAndClose) {
    Session s;
    ASSERT_EQ(s.result, 0);
    ASSERT_GE(s.peer, 0);
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.client.GetRemotePort(), static_cast<unsigned int>(s.listener.port()));
    EXPECT_NE(s.client.GetLocalPort(), 0u);
    EXPECT_STREQ(s.client.GetHostAddressText(), "127.0.0.1");

    // The length 7 sends the zero and what follows it; a text length would stop after "abc".
    EXPECT_EQ(s.client.SendBlock("abc\0def", 7), 7);
    EXPECT_EQ(readBytes(s.peer, 7), std::string("abc\0def", 7));

    // 10,000 bytes, zeros included, whole and in order.
    std::string sent = testsupport::randomBytes(10000, 7);
    sent[0] = sent[5000] = '\0';
    ASSERT_EQ(::send(s.peer, sent.data(), sent.size(), 0), 10000);
    TBinaryBuffer received;
    std::string got;
    // A stream may split the 10,000 bytes in any way, so replies are appended until all have come;
    // each must bring at least one byte within its 2 s wait.
    while (got.size() < sent.size()) {
        int n = s.client.ReceiveAvailable(received, 2000);
        ASSERT_GT(n, 0);
        EXPECT_EQ(n, received.length);
        EXPECT_EQ(static_cast<const char*>(received.data)[n], '\0') << "one spare zero byte";
        got += bytesOf(received);
    }
    EXPECT_EQ(got, sent);
    // ReceiveAvailable reuses the same buffer on every call; the last block is freed here by the
    // test.
    free(received.data);

    EXPECT_EQ(s.client.CloseConnection(), 0);
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(s.client.GetRemotePort(), 0u);
    EXPECT_EQ(readBytes(s.peer, 1, 2000), "") << "the peer sees the connection close";
    EXPECT_EQ(s.client.CloseConnection(), 0) << "closing a closed client";
}

TEST(SockClient, EmptyAndUnconnectedSends) {
    tSockClient alone;
    // Without a connection SendBlock returns 15, and the same code is recorded with the text
    // below.
    EXPECT_EQ(alone.SendBlock("x", 1), 15);
    int code = 0;
    EXPECT_EQ(errorOf(alone, &code), "The socket is not opened.");
    EXPECT_EQ(code, 15);

    Session s;
    ASSERT_EQ(s.result, 0);
    // A null block, a zero length and a negative length each return 0 and put nothing on the wire.
    EXPECT_EQ(s.client.SendBlock(nullptr, 0), 0);
    EXPECT_EQ(s.client.SendBlock("abc", 0), 0) << "never the text length of the block";
    EXPECT_EQ(s.client.SendBlock("abc", -4), 0);
    EXPECT_EQ(readBytes(s.peer, 1, 200), "") << "nothing was sent";
    EXPECT_EQ(s.client.Send("text", 0), 4) << "the plain Send takes a text length";
}

TEST(SockClient, ConnectFailures) {
    // Nothing listens on this port, so the connect is refused and the errno text 111 is recorded.
    int closedPort = testsupport::freeLoopbackPort();
    const std::string longAddress(40, '1');
    // Malformed addresses, a host name with a port, an over-long text, and port 70000 (above
    // 65535) all fail with 100; only the refused connect gives 1.
    const struct {
        const char* address;
        unsigned int port;
        int result;
        const char* text; // prefix of the recorded text
    } cases[] = {
        {"127.0.0.1", static_cast<unsigned int>(closedPort), 1,
         "Operation failed. (111:Connection refused)"},
        {"a:b", 80, 100, "The address is not valid."},
        {"localhost:80", 80, 100, "The address is not valid."},
        {longAddress.c_str(), 80, 100, "The address is not valid."},
        {"1111:2222:3333:4444:5555:6666:7777:8888", 80, 100, "The address is not valid."},
        {"127.0.0.1", 70000, 100, "The address is not valid."},
    };
    for (const auto& c : cases) {
        tSockClient client;
        // The capture swallows the line the socket prints on failure; GetCapturedStdout ends it
        // and the text is dropped.
        testing::internal::CaptureStdout(); // the socket's own error line
        EXPECT_EQ(client.Connect(c.port, c.address, 0, 2, 1), c.result) << c.address;
        testing::internal::GetCapturedStdout();
        int code = 0;
        EXPECT_EQ(errorOf(client, &code), c.text) << c.address;
        EXPECT_EQ(code, c.result);
        EXPECT_EQ(client.GetSocket(), nullptr) << "no socket is left";
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(SockClient, AConnectToAFullAcceptQueueIsAnsweredWithinTheSendBound) {
    // Backlog 0 holds one connection; while nobody accepts, further handshakes are dropped and
    // the system's own connect would retry for minutes.
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    // An empty result means the queue never stopped accepting handshakes, so the time bound cannot
    // be tested.
    const std::vector<int> fillers = testsupport::fillBacklog(listener);
    ASSERT_FALSE(fillers.empty()) << "the backlog never filled";
    for (const long bound : {800L, 2000L}) {
        tSockClient client;
        // The send time-out set here bounds the connect: each bound must be waited at least, less
        // 50 ms, and at most 2 s more.
        client.SetSendTimeOut(bound);
        testing::internal::CaptureStdout(); // the socket's own error line
        const auto start = std::chrono::steady_clock::now();
        // The message's time-out (here 60 s) is not what bounds the wait.
        EXPECT_EQ(client.Connect(static_cast<unsigned int>(listener.port()), "127.0.0.1", 60000, 2,
                                 SOCKET_STREAM),
                  1);
        const auto waited = std::chrono::steady_clock::now() - start;
        testing::internal::GetCapturedStdout();
        EXPECT_GE(waited, std::chrono::milliseconds(bound - 50)) << bound;
        EXPECT_LT(waited, std::chrono::milliseconds(bound + 2000)) << bound;
        EXPECT_EQ(errorOf(client), "Operation failed. (110:Connection timed out)") << bound;
        EXPECT_EQ(client.GetSocket(), nullptr);
    }
    // The fillers hold the queue full until both bounds are tested, and are only closed
    // afterwards.
    for (int fd : fillers)
        close(fd);
}

TEST(SockClient, ConnectsOverIPv6ToALiteral) {
    // Hosts without an IPv6 loopback skip the test instead of failing it.
    LoopbackListener listener(16, "::1");
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    tSockClient client;
    EXPECT_EQ(client.Connect(static_cast<unsigned int>(listener.port()), "::1", 0, 2, 1), 0);
    EXPECT_TRUE(client.IsConnected());
    ASSERT_NE(client.GetSocket(), nullptr);
    // The socket's address family follows the literal: AF_INET6 for ::1.
    EXPECT_EQ(client.GetSocket()->Address().ss_family, AF_INET6);
    int peer = listener.accept();
    EXPECT_GE(peer, 0);
    if (peer >= 0)
        close(peer);
}

TEST(SockClient, SecondConnectKeepsTheFirstAndEarlierErrorsStay) {
    Session s;
    ASSERT_EQ(s.result, 0);
    // A Connect on a connected client returns 16 and leaves the first connection usable, as the
    // send that follows shows.
    EXPECT_EQ(s.client.Connect(static_cast<unsigned int>(s.listener.port()), "127.0.0.1", 0, 2, 1),
              16);
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.client.SendBlock("k", 1), 1);
    EXPECT_EQ(readBytes(s.peer, 1), "k");

    // A success leaves the last failure in place.
    tSockClient client;
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.Connect(static_cast<unsigned int>(testsupport::freeLoopbackPort()),
                             "127.0.0.1", 0, 2, 1),
              1);
    testing::internal::GetCapturedStdout();
    // The successful connect does not clear what the refused one recorded: code 1 and its
    // "Operation failed." text remain.
    EXPECT_EQ(client.Connect(static_cast<unsigned int>(s.listener.port()), "127.0.0.1", 0, 2, 1),
              0);
    int code = 0;
    EXPECT_EQ(errorOf(client, &code).rfind("Operation failed.", 0), 0u);
    EXPECT_EQ(code, 1);
}

TEST(SockClient, ReceiveWaitsItsTimeOnASilentConnection) {
    Session s;
    ASSERT_EQ(s.result, 0);
    TBinaryBuffer received;
    // The buffer starts with its own 4-byte block, so the test can see that a wait that times out
    // leaves it untouched.
    received.data = malloc(4);
    memcpy(received.data, "keep", 4);
    received.length = 4;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.ReceiveAvailable(received, 500), 0);
    // 480 rather than 500 ms leaves some slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(480));
    EXPECT_EQ(bytesOf(received), "keep") << "left as it was";

    // Without a wait, nothing waiting empties the buffer; a negative wait does not block.
    EXPECT_EQ(s.client.ReceiveAvailable(received, 0), 0);
    // With a wait of 0 and nothing queued, the buffer is set to a null block of length 0 instead
    // of kept.
    EXPECT_EQ(received.data, nullptr);
    EXPECT_EQ(received.length, 0);
    EXPECT_EQ(s.client.ReceiveAvailable(received, -1), 0);

    tSockClient alone;
    // An unconnected client returns 0 too, with an empty buffer.
    EXPECT_EQ(alone.ReceiveAvailable(received, 0), 0);
    EXPECT_EQ(received.length, 0);
}

TEST(SockClient, AnEndlessPeerIsReadInBoundedReplies) {
    Session s;
    ASSERT_EQ(s.result, 0);
    // 40u << 20 is 41,943,040 bytes; with each reply at most maxReceiveBlock long the loop takes
    // several replies, and each must continue the pattern where the one before stopped.
    const size_t total = 40u << 20;
    Sender sender(s.peer, total);
    size_t offset = 0;
    TBinaryBuffer received;
    while (offset < total) {
        int n = s.client.ReceiveAvailable(received, 2000);
        ASSERT_GT(n, 0) << "at " << offset;
        ASSERT_LE(n, tSockClient::maxReceiveBlock);
        ASSERT_TRUE(followsPattern(received, offset)) << "at " << offset;
        offset += static_cast<size_t>(n);
    }
    EXPECT_EQ(offset, total);
    free(received.data);
}

TEST(SockClient, WhatExceedsOneReplyStaysForTheNext) {
    Session s;
    ASSERT_EQ(s.result, 0);
    { Sender sender(s.peer, 30000); }
    // WaitForReceive returns 0 once data is waiting, though the rest may still be arriving; the
    // FIONREAD loop below waits for it.
    ASSERT_EQ(s.client.WaitForReceive(2, 0), 0);
    TBinaryBuffer received;
    size_t offset = 0;
    for (int expected : {10000, 10000}) {
        // The whole 30,000 bytes are waiting, and each reply stops at the limit.
        while (s.client.GetSocket() != nullptr) {
            int waiting = 0;
            // FIONREAD gives the bytes queued; the loop waits until all 30000 - offset remaining
            // bytes are there, so the limit, not the arrival timing, decides each reply's size.
            ioctl(s.client.GetSocket()->Handle(), FIONREAD, &waiting);
            if (static_cast<size_t>(waiting) >= 30000 - offset)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The third argument caps the reply at 10,000 bytes: of 30,000 queued bytes two capped
        // replies take 20,000 and the rest stays queued.
        EXPECT_EQ(s.client.ReceiveAvailable(received, 0, 10000), expected);
        EXPECT_TRUE(followsPattern(received, offset));
        offset += static_cast<size_t>(received.length);
    }
    // The last 10,000 bytes come with the default limit, continuing the pattern at offset 20,000.
    EXPECT_EQ(s.client.ReceiveAvailable(received, 0), 10000);
    EXPECT_TRUE(followsPattern(received, offset));
    free(received.data);
}

TEST(SockClient, DatagramSocket) {
    testsupport::LoopbackUdpPeer peer;
    tSockClient client;
    // Type 2 gives a datagram socket, as GetType confirms; being connected, it sends and receives
    // without an address per call.
    ASSERT_EQ(client.Connect(static_cast<unsigned int>(peer.port()), "127.0.0.1", 0, 2, 2), 0);
    EXPECT_EQ(client.GetSocket()->GetType(), SOCKET_DATAGRAM);
    EXPECT_EQ(client.SendBlock("ping", 4), 4);
    EXPECT_EQ(peer.receive(), "ping");
    ASSERT_TRUE(peer.reply("pong"));
    TBinaryBuffer received;
    EXPECT_EQ(client.ReceiveAvailable(received, 2000), 4);
    EXPECT_EQ(bytesOf(received), "pong");

    // A datagram is taken whole, whatever its size; one that no longer fits under the limit
    // waits for the next call.
    const std::string large = testsupport::randomBytes(60000, 5);
    ASSERT_TRUE(peer.reply(large));
    ASSERT_TRUE(peer.reply("tail"));
    EXPECT_EQ(client.WaitForReceive(2, 0), 0);
    // Under the limit of 60002 the 60,000-byte datagram is taken whole; the 4-byte "tail" would
    // push past the limit, so it comes with the next call.
    EXPECT_EQ(client.ReceiveAvailable(received, 2000, 60002), 60000);
    EXPECT_TRUE(bytesOf(received) == large);
    EXPECT_EQ(client.ReceiveAvailable(received, 2000), 4);
    EXPECT_TRUE(bytesOf(received) == "tail") << received.length << " bytes";
    free(received.data);
    EXPECT_EQ(client.CloseConnection(), 0);
}

TEST(SockClient, LinesTakeNoMoreThanTheLine) {
    Session s;
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(::send(s.peer, "abc\ndef", 7, 0), 7);
    char buffer[100];
    // ReceiveLine stops after the newline, taking 4 bytes ("abc\n") and leaving "def" queued for
    // Receive.
    EXPECT_EQ(s.client.ReceiveLine(buffer, sizeof buffer, 2), 4);
    EXPECT_STREQ(buffer, "abc\n");
    char rest[8] = {};
    // rest is zeroed, so the 3 received bytes stay NUL-terminated for STREQ.
    EXPECT_EQ(s.client.Receive(rest, sizeof rest, 2), 3);
    EXPECT_STREQ(rest, "def");

    // -1 takes the text's own length; chunks of 4 split ten characters into 0123, 4567 and 89,
    // each followed by CR LF: 10 + 3 * 2 = 16 bytes.
    EXPECT_EQ(s.client.SendAsLine("0123456789", -1, 4), 16);
    EXPECT_EQ(readBytes(s.peer, 16), "0123\r\n4567\r\n89\r\n");
    EXPECT_EQ(s.client.SendAsLine("ab", 2, 0), 4) << "a chunk size below 1 sends it whole";
    EXPECT_EQ(readBytes(s.peer, 4), "ab\r\n");
}

TEST(SockClient, LineTake) {
    const struct {
        std::string peeked;
        int take;
        bool ended;
    } cases[] = {{"abc\ndef", 4, true},
                 {"abc", 3, false},
                 {"\n", 1, true},
                 {"", 0, false},
                 {std::string("a\0\nb", 4), 3, true}};
    // The take counts bytes up to and including the first newline, or all bytes when there is
    // none; the zero in "a\0\nb" is no stop, so it gives 3.
    for (const auto& c : cases) {
        // ended starts opposite to the expected value, so the check proves the function sets it in
        // every case.
        bool ended = !c.ended;
        EXPECT_EQ(SockClientLineTake(c.peeked.data(), static_cast<int>(c.peeked.size()), ended),
                  c.take);
        EXPECT_EQ(ended, c.ended);
    }
}

TEST(SockClient, WithoutAConnection) {
    tSockClient client;
    char buffer[16];
    EXPECT_FALSE(client.IsDataWaiting());
    int code = 0;
    // After IsDataWaiting on an unconnected client the recorded code is 15; Reset and
    // WaitForReceive return 15 too, while ClearReceiveBuffer, ReceiveLine and CloseConnection
    // return 0.
    errorOf(client, &code);
    EXPECT_EQ(code, 15);
    EXPECT_EQ(client.ClearReceiveBuffer(), 0);
    EXPECT_EQ(client.Reset(), 15);
    EXPECT_EQ(client.WaitForReceive(0, 0), 15);
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(client.CloseConnection(), 0);
    EXPECT_FALSE(client.IsConnected());
}

TEST(SockClient, ResetEndsTheConnection) {
    Session s;
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(::send(s.peer, "junk", 4, 0), 4);
    // The junk is queued before the clear, so IsDataWaiting turning false shows ClearReceiveBuffer
    // discarded it.
    ASSERT_EQ(s.client.WaitForReceive(2, 0), 0);
    EXPECT_TRUE(s.client.IsDataWaiting());
    EXPECT_EQ(s.client.ClearReceiveBuffer(), 0);
    EXPECT_FALSE(s.client.IsDataWaiting());
    // Reset ends the connection itself, not only the buffers: the peer reads end of stream.
    EXPECT_EQ(s.client.Reset(), 0);
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(readBytes(s.peer, 1, 2000), "") << "the peer sees the connection end";
}

TEST(SockClient, ListenAndAcceptOneConnection) {
    tSockClient server;
    // The system picks the listening port, which GetAcceptPort reports; WaitForAccept(0) returns 1
    // while no connection is queued.
    ASSERT_EQ(server.WaitForConnect(0, 5, 0, 0x7F000001ul), 0);
    unsigned int port = server.GetAcceptPort();
    ASSERT_NE(port, 0u);
    EXPECT_EQ(server.WaitForAccept(0), 1) << "nobody is waiting yet";
    tSockClient client;
    ASSERT_EQ(client.Connect(port, "127.0.0.1", 0, 2, 1), 0);
    EXPECT_EQ(server.WaitForAccept(2), 0);
    EXPECT_EQ(server.AcceptConnection(), 0);
    // The accepted connection's remote port equals the client's local port, so the server took
    // this very client.
    EXPECT_EQ(server.GetRemotePort(), client.GetLocalPort());
    EXPECT_EQ(client.SendBlock("hi", 2), 2);
    char buffer[4] = {};
    EXPECT_EQ(server.Receive(buffer, 2, 2), 2);
    EXPECT_STREQ(buffer, "hi");
}

TEST(SockClient, NamesAndAddresses) {
    tSockClient client;
    const struct {
        const char* text;
        bool ip;
    } cases[] = {{"127.0.0.1", true},  {"::1", true},    {"a:b", false},
                 {"localhost", false}, {"1.2.3", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(tSockClient::IsIPAddress(c.text), c.ip) << c.text;
    char buffer[30];
    // Only the part after '@' is resolved, so "user@localhost" gives 127.0.0.1.
    EXPECT_EQ(client.GetAddressFromName("user@localhost", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "127.0.0.1");
    EXPECT_EQ(client.GetAddressFromName("localhost", buffer, 9), 35) << "no room for the text";
    // An invalid name returns 7, and so does a text that is no address in GetNameFromAddress.
    EXPECT_EQ(client.GetAddressFromName("a:b", buffer, sizeof buffer), 7);
    EXPECT_EQ(client.GetNameFromAddress("not an address", buffer, sizeof buffer), 7);
}

// A component that goes (FREE, a replacement, its terminal's end) leaves the close to the
// system: a peer that reads nothing would hold the worker the 3 s of a lingering close for
// each of a terminal's components. DISCONNECT still lingers.
TEST(SockClientClose, AClientThatGoesDoesNotWaitForAPeerThatReadsNothing) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    // A small window: most of what the client sends stays queued on its side.
    const int small = 4096;
    // The accepted socket takes its receive buffer from the listener, so it must be set here,
    // before the connect; the small window keeps most of the 256 KiB in the client's send queue.
    ASSERT_EQ(::setsockopt(listener.handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // false drops the client without CloseConnection, true closes it first; each way uses a fresh
    // connection.
    for (bool disconnect : {false, true}) {
        auto client = std::make_unique<tSockClient>();
        ASSERT_EQ(client->Connect(static_cast<unsigned int>(listener.port()), "127.0.0.1", 0, 2,
                                  SOCKET_STREAM),
                  0);
        const int peer = listener.accept();
        ASSERT_GE(peer, 0);
        const std::string block(256 * 1024, 'x');
        // Send returns the full size at once, the bytes being queued locally rather than read by
        // the peer.
        ASSERT_EQ(client->Send(block.data(), static_cast<int>(block.size())),
                  static_cast<int>(block.size()));
        const auto start = std::chrono::steady_clock::now();
        if (disconnect)
            client->CloseConnection();
        // The timing covers the close and the destruction together; only the CloseConnection path
        // is expected to take 2.5 s or more.
        client.reset();
        const auto waited = std::chrono::steady_clock::now() - start;
        if (disconnect)
            EXPECT_GE(waited, std::chrono::milliseconds(2500));
        else
            EXPECT_LT(waited, std::chrono::milliseconds(2500));
        ::close(peer);
    }
}

} // namespace
