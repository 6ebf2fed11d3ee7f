#include "utils/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "utils/string.h"

namespace utils::net {

namespace {

constexpr int kRandomDraws = 64;
// A live listener on the loopback answers at once. One whose accept queue is full drops the
// connection request, and a blocking connect would then wait for minutes; it holds the port
// all the same.
constexpr int kConnectTimeoutMs = 2000;

// The port of 127.0.0.1.
sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether a connection to the address is accepted (or still pending after the time-out).
bool connectsWithin(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return true; // still pending: the port is held by a listener that does not keep up
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return false;
    return error == 0;
}

// Whether a listener of this process could have the port of 127.0.0.1 now. A port that no
// one listens on may still be held: bound by a socket that does not listen, or the local port
// of a connection (its TIME_WAIT included), which the connect probe cannot see.
bool canBind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopbackAddress(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Free for the agent: nothing accepts connections on it, and it can be bound.
bool isFree(int port) {
    return !checkLocalPortInUse(port) && canBind(port);
}

int drawBetween(int lower, int upper) {
    static std::mutex lock;
    static std::mt19937 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937(seed);
    }();
    std::uniform_int_distribution<int> distribution(lower, upper);
    std::lock_guard<std::mutex> guard(lock);
    return distribution(generator);
}

} // namespace

bool checkLocalPortInUse(int port, std::string* message) {
    if (port < 1 || port > 65535)
        return false; // nothing can listen there
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (message)
            utils::string::sprintf(*message,
                                   "Could not check if port %d is already in use.\nERROR "
                                   "opening socket: %s\n",
                                   port, std::strerror(errno));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1) {
        ::close(fd);
        if (message)
            utils::string::sprintf(
                *message, "Could not check if port %d is already in use. ERROR, no such host.\n",
                port);
        return false;
    }
    const bool taken = connectsWithin(fd, address);
    ::close(fd);
    if (!taken)
        return false;
    if (message)
        utils::string::sprintf(*message,
                               "Could not initialize Ondrel because port %d is already in use. "
                               "Please specify another one.\n",
                               port);
    return true;
}

int getFreeeLocalPort(int lower, int upper) {
    if (lower < 1)
        lower = 1;
    if (upper > 65536)
        upper = 65536;
    const int last = upper > lower ? upper - 1 : lower;
    if (lower > 65535)
        return -1;
    const int count = last - lower + 1;
    // Random draws only where a repeat is unlikely; a small range is walked at once.
    for (int i = 0; count > kRandomDraws && i < kRandomDraws; ++i) {
        int port = drawBetween(lower, last);
        if (isFree(port))
            return port;
    }
    // A crowded range: walk it once from a random start rather than draw forever.
    const int start = drawBetween(0, count - 1);
    for (int i = 0; i < count; ++i) {
        int port = lower + (start + i) % count;
        if (isFree(port))
            return port;
    }
    return -1;
}

HeldPort::HeldPort(int lower, int upper) {
    // A port found free can be taken before it is held: a few draws, each held at once.
    for (int draw = 0; draw < 16 && number < 0; ++draw) {
        const int port = getFreeeLocalPort(lower, upper);
        if (port < 0)
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = loopbackAddress(port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            number = port;
            holder = fd;
        } else {
            ::close(fd);
        }
    }
}

HeldPort::~HeldPort() {
    release();
}

void HeldPort::release() {
    if (holder >= 0)
        ::close(holder);
    holder = -1;
}

} // namespace utils::net
