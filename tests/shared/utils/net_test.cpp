#include "utils/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

using Listener = testsupport::LoopbackListener;

TEST(PortInUse, RealListenerIsSeen) {
    Listener listener(SOMAXCONN);
    EXPECT_TRUE(utils::net::checkLocalPortInUse(listener.port()));
    std::string message = "old";
    EXPECT_TRUE(utils::net::checkLocalPortInUse(listener.port(), &message));
    EXPECT_EQ(message, "Could not initialize Ondrel because port " +
                           std::to_string(listener.port()) +
                           " is already in use. Please specify another one.\n");
}

TEST(PortInUse, ListenerThatDoesNotAcceptStillHoldsThePort) {
    // Backlog 0: one connection waits to be accepted, further requests are dropped, and a
    // plain blocking connect would hang for minutes; the test ends after its time-out.
    Listener listener(0);
    EXPECT_TRUE(utils::net::checkLocalPortInUse(listener.port()));
    EXPECT_TRUE(utils::net::checkLocalPortInUse(listener.port()));
}

TEST(PortInUse, ClosedPortIsFreeAndSaysNothing) {
    int port;
    {
        Listener listener(SOMAXCONN);
        port = listener.port();
    }
    std::string message = "untouched";
    EXPECT_FALSE(utils::net::checkLocalPortInUse(port, &message));
    EXPECT_EQ(message, "untouched");
    EXPECT_FALSE(utils::net::checkLocalPortInUse(0));
    EXPECT_FALSE(utils::net::checkLocalPortInUse(70000));
}

TEST(FreePort, StaysInRangeAndAvoidsTakenPorts) {
    for (int i = 0; i < 20; ++i) {
        int port = utils::net::getFreeeLocalPort(21021, 65535);
        EXPECT_GE(port, 21021);
        EXPECT_LT(port, 65535);
    }
    // A range of one taken port: the search ends, with no port.
    Listener listener(SOMAXCONN);
    EXPECT_EQ(utils::net::getFreeeLocalPort(listener.port(), listener.port() + 1), -1);
    int next = utils::net::getFreeeLocalPort(listener.port(), listener.port() + 2);
    EXPECT_TRUE(next == listener.port() + 1 || next == -1); // -1 only if someone took it too
}

TEST(FreePort, APortHeldWithoutAListenerIsNotFree) {
    // Bound but not listening: a connection to it is refused, yet no server could have it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    EXPECT_FALSE(utils::net::checkLocalPortInUse(port));
    EXPECT_EQ(utils::net::getFreeeLocalPort(port, port + 1), -1);
    ::close(fd);
    EXPECT_EQ(utils::net::getFreeeLocalPort(port, port + 1), port);
}

// A socket bound to 127.0.0.1:port, with SO_REUSEADDR when reuse is set: 0 when bound.
int bindTo(int port, bool reuse, int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = testsupport::loopbackAddress(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

TEST(HeldPort, NoOtherSocketTakesItButOurListenerCanAndReleaseLetsItGo) {
    const int lower = testsupport::freeLoopbackPort();
    utils::net::HeldPort held(lower, lower + 1);
    ASSERT_EQ(held.port(), lower);
    // Held: not free to pick again, and a socket without SO_REUSEADDR (as the local port of an
    // outgoing connection is taken) cannot have it.
    EXPECT_EQ(utils::net::getFreeeLocalPort(lower, lower + 1), -1);
    int plain = -1;
    EXPECT_NE(bindTo(lower, false, plain), 0);
    ::close(plain);
    // The agent's listener sets SO_REUSEADDR and binds and listens while it is held.
    int listener = -1;
    ASSERT_EQ(bindTo(lower, true, listener), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    held.release();
    EXPECT_TRUE(utils::net::checkLocalPortInUse(lower));
    ::close(listener);
    EXPECT_EQ(utils::net::getFreeeLocalPort(lower, lower + 1), lower);
}

TEST(HeldPort, NoneWhenTheRangeIsTaken) {
    Listener taken;
    utils::net::HeldPort held(taken.port(), taken.port() + 1);
    EXPECT_EQ(held.port(), -1);
}

} // namespace
