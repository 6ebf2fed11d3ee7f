// Baseline for the side-by-side benchmarks: the smallest libwebsockets TLS server that answers
// every WebSocket message with the same bytes, so a benchmark can tell what the agent adds to
// the library's own cost.
#pragma once

#include <atomic>
#include <string>

namespace bench {

struct EchoServerControl {
    // Set by another thread to end runEchoServer within about 10 ms.
    std::atomic<bool> stop{false};
    // Set by runEchoServer once the port listens.
    std::atomic<bool> ready{false};
};

// Serves TLS WebSocket echo on 127.0.0.1:port with the PEM certificate and key until
// control.stop is set, on the calling thread. Returns 0, or -100 when the server could not
// start (port taken, unreadable certificate or key).
int runEchoServer(int port, const std::string& certFile, const std::string& keyFile,
                  EchoServerControl& control);

} // namespace bench
