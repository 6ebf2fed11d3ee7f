// What a running agent holds and reads, as the end-to-end tests that hold its memory budget
// judge it: its resident memory, the bytes it has read, and how much longer everything takes
// in the sanitizer build.
#pragma once

#include "testsupport.h"

#include <chrono>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace agenttest {

// The sanitizer build (make test-sanitize) builds the agent like the tests: its allocator
// copies a growing message's buffer at every doubling and poisons what it frees, so a pass over
// messages of hundreds of MiB takes several times as long there (a stalled agent fails either
// bound; a slow one fails neither), and it keeps freed blocks in quarantine, so resident memory
// says nothing there about what the agent holds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizerSlowdown = 4;
inline constexpr bool sanitizerHoldsFreedMemory = true;
#else
inline constexpr int sanitizerSlowdown = 1;
inline constexpr bool sanitizerHoldsFreedMemory = false;
#endif

inline long residentKiB(pid_t pid) {
    return testsupport::processStatusKiB(pid, "VmRSS");
}

// The bytes a process has read with any read call so far (its "rchar": files, /proc and
// sockets alike); -1 when it cannot be told.
inline long long bytesRead(pid_t pid) {
    std::istringstream io(testsupport::readProcessFile("/proc/" + std::to_string(pid) + "/io"));
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return -1;
}

// Waits until the agent has read `bytes` since `before` (its reads count a few bytes more per
// TLS record than the messages hold), at most `within`: what it read.
inline long long waitUntilRead(pid_t agent, long long before, long long bytes,
                               std::chrono::milliseconds within) {
    const auto giveUp = std::chrono::steady_clock::now() + within;
    long long read = 0;
    while ((read = bytesRead(agent) - before) < bytes && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read;
}

} // namespace agenttest
