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

} // namespace utils::net
