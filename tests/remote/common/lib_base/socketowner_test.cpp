// The owner of a loopback peer: the socket table's parser on fixed texts, and the lookup on
// real connections, made by this user and (under root) by a child running as another user.
#include "socketowner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "requiredskip.h"
#include "testsupport.h"

namespace {

// 127.0.0.1 as the table prints it on this machine (the address bytes read as a number).
std::uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

std::string hexEnd(std::uint32_t address, std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address, port);
    return text;
}

const char* const header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

// One line of the table as the kernel writes it.
std::string line(int slot, std::uint16_t localPort, std::uint16_t remotePort, const char* state,
                 const char* uid, std::uint32_t address = htonl(INADDR_LOOPBACK)) {
    return "   " + std::to_string(slot) + ": " + hexEnd(address, localPort) + " " +
           hexEnd(address, remotePort) + " " + state + " 00000000:00000000 00:00000000 00000000  " +
           uid +
           "        0 81234 1 "
           "0000000000000000 20 4 30 10 -1\n";
}

struct OwnerCase {
    const char* what;
    std::string table;
    bool found;
    std::uint32_t uid;
};

// The peer is 127.0.0.1:40000, the server 127.0.0.1:21021.
constexpr std::uint16_t peerPort = 40000;
constexpr std::uint16_t serverPort = 21021;

class SocketOwnerTable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SocketOwnerTable, FindsThePeersOwnEntryOnly) {
    const OwnerCase& c = GetParam();
    std::uint32_t uid = 12345;
    const bool found = socketOwnerInTable(c.table.data(), c.table.size(), {loopback(), peerPort},
                                          {loopback(), serverPort}, uid);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(uid, c.found ? c.uid : 12345u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketOwnerTable,
    ::testing::Values(
        OwnerCase{"the peer's entry",
                  std::string(header) + line(0, serverPort, 0, "0A", "0") +
                      line(1, serverPort, peerPort, "01", "0") +
                      line(2, peerPort, serverPort, "01", "1000"),
                  true, 1000},
        OwnerCase{"only the server's own side",
                  std::string(header) + line(0, serverPort, peerPort, "01", "1000"), false, 0},
        OwnerCase{"another address",
                  std::string(header) +
                      line(0, peerPort, serverPort, "01", "1000", htonl(0x7F000002)),
                  false, 0},
        OwnerCase{"a TIME_WAIT entry beside the live one",
                  std::string(header) + line(0, peerPort, serverPort, "06", "0") +
                      line(1, peerPort, serverPort, "01", "1001"),
                  true, 1001},
        OwnerCase{"only a TIME_WAIT entry",
                  std::string(header) + line(0, peerPort, serverPort, "06", "0"), false, 0},
        OwnerCase{"two live entries of different owners",
                  std::string(header) + line(0, peerPort, serverPort, "01", "1000") +
                      line(1, peerPort, serverPort, "08", "0"),
                  false, 0},
        OwnerCase{"the largest uid",
                  std::string(header) + line(0, peerPort, serverPort, "01", "4294967295"), true,
                  4294967295u},
        OwnerCase{"a uid beyond 32 bits",
                  std::string(header) + line(0, peerPort, serverPort, "01", "4294967296"), false,
                  0},
        OwnerCase{"a uid that is no number",
                  std::string(header) + line(0, peerPort, serverPort, "01", "10x0"), false, 0},
        OwnerCase{"the last line without its line break",
                  std::string(header) + line(0, peerPort, serverPort, "01", "77").substr(0, 90),
                  true, 77},
        OwnerCase{"a line cut before the uid",
                  std::string(header) + line(0, peerPort, serverPort, "01", "77").substr(0, 60),
                  false, 0},
        OwnerCase{"the entry in the header's place", line(0, peerPort, serverPort, "01", "77"),
                  false, 0},
        OwnerCase{"an address of seven digits",
                  std::string(header) + "   0: 100007F:9C40 0100007F:525D 01 00000000:00000000 "
                                        "00:00000000 00000000  77 0 1\n",
                  false, 0},
        OwnerCase{"nothing", "", false, 0}));

TEST(SocketOwner, NullBytesFindNothing) {
    std::uint32_t uid = 0;
    EXPECT_FALSE(socketOwnerInTable(nullptr, 10, {}, {}, uid));
}

// A connected pair on the loopback address: the accepted end's peer and the client itself.
struct LoopbackPair {
    LoopbackPair() {
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            accepted = listener.accept();
    }
    ~LoopbackPair() {
        if (accepted >= 0)
            ::close(accepted);
        if (client >= 0)
            ::close(client);
    }
    testsupport::LoopbackListener listener;
    int client = -1;
    int accepted = -1;
};

TEST(SocketOwner, ALoopbackPeerOfThisUserIsThisUser) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    std::uint32_t uid = 12345;
    ASSERT_TRUE(peerSocketOwner(pair.accepted, uid));
    EXPECT_EQ(uid, ::geteuid());
    // The other direction works the same: the listener's process owns the accepted socket.
    ASSERT_TRUE(peerSocketOwner(pair.client, uid));
    EXPECT_EQ(uid, ::geteuid());
}

TEST(SocketOwner, APeerThatHasGoneHasNoOwner) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    // An abortive close: the peer's socket leaves the table at once.
    linger abort{1, 0};
    ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(pair.client);
    pair.client = -1;
    std::uint32_t uid = 12345;
    EXPECT_FALSE(peerSocketOwner(pair.accepted, uid));
}

TEST(SocketOwner, NoConnectedInternetSocketHasNoOwner) {
    std::uint32_t uid = 0;
    EXPECT_FALSE(peerSocketOwner(-1, uid));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_FALSE(peerSocketOwner(fds[0], uid));
    ::close(fds[0]);
    ::close(fds[1]);
    testsupport::LoopbackListener listener;
    EXPECT_FALSE(peerSocketOwner(listener.handle(), uid));
}

TEST(SocketOwner, APeerOfAnotherUserIsThatUser) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "only root can connect as another user";
    testsupport::LoopbackListener listener;
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        int fd = -1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
            byte = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1); // holds the connection until the parent has looked
        ::_exit(0);
    }
    char connected = 0;
    ASSERT_EQ(::read(ready[0], &connected, 1), 1);
    ASSERT_EQ(connected, 1);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    std::uint32_t uid = 0;
    EXPECT_TRUE(peerSocketOwner(accepted, uid));
    EXPECT_EQ(uid, 65534u);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(accepted);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

} // namespace
