// Local TCP ports: whether one is taken, and a free one picked at random.
#pragma once

#include <string>

namespace utils::net {

// True when something accepts connections on the port at 127.0.0.1. Every problem counts as
// free (false). With a message string, what was found is written into it (replacing it):
// the "already in use" text, or why the test could not be made.
bool checkLocalPortInUse(int port, std::string* message = nullptr);

// A port in [lower, upper) for which checkLocalPortInUse is false and that can be bound on
// 127.0.0.1 right now (a port held without a listener, such as the local port of a connection
// in TIME_WAIT, could not be served), drawn at random (a random_device-seeded generator). The
// search is bounded: after a number of random draws every port of the range is tried once from a
// random start; -1 when all are taken.
int getFreeeLocalPort(int lower, int upper);

// A port of getFreeeLocalPort kept bound on 127.0.0.1 (SO_REUSEADDR, no listener) until it is
// released, so that a listener of this process (which sets SO_REUSEADDR too) can still bind it
// while the kernel gives it to no outgoing connection in between: the local ports of
// connections are drawn from the same numbers, and a busy machine made a chosen port taken
// before the server bound it. port() is -1 when no port could be had.
class HeldPort {
public:
    HeldPort(int lower, int upper);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int port() const { return number; }
    // Closes the holding socket; the port stays what it is.
    void release();

private:
    int number = -1;
    int holder = -1;
};

} // namespace utils::net
