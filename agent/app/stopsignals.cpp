#include "stopsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace stopsignals {

namespace {

// Lock-free, so the handler may touch it.
std::atomic<int> first{0};
static_assert(std::atomic<int>::is_always_lock_free);
int wakeRead = -1;
int wakeWrite = -1;

// Only async-signal-safe calls here.
void onStopSignal(int number) {
    int none = 0;
    if (!first.compare_exchange_strong(none, number)) {
        // Already stopping: this one ends the process as it would have without us.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        int pipe[2];
        // Never inherited by a started program; the handler's write never blocks.
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = pipe[0];
            wakeWrite = pipe[1];
        }
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls of other threads resume; the main thread waits in poll,
        // which the wake descriptor ends.
        action.sa_flags = SA_RESTART;
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(number, &action, nullptr);
    });
}

int received() {
    return first.load();
}

int wakeDescriptor() {
    return wakeRead;
}

const char* name(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "an unknown signal";
    }
}

} // namespace stopsignals
