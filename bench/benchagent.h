// The real agent binary (ONDREL_EXECUTABLE, set by the build) in console mode for a wire
// benchmark: its own copy in a temporary folder under $ONDREL_BENCH_DIR, else $TMPDIR, else
// /tmp, beside a throwaway certificate, on a free loopback port, and one client connected to
// it. The process is killed and the folder removed with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

namespace bench {

// The machine's load averages over 1, 5 and 15 minutes ("0.52 0.61 0.70"): the machine is
// shared, so a figure is read beside the load it was measured under.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Connects within the given seconds; replies may take up to a minute.
inline bool connectWithin(testsupport::WsClient& client, int port, int seconds,
                          int replyTimeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        testsupport::WsClientOptions options;
        options.timeoutMs = replyTimeoutMs;
        if (client.connect(port, options))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class BenchAgent {
public:
    // name: the folder's prefix, as "ondrel-files-bench".
    explicit BenchAgent(const std::string& name, int replyTimeoutMs = 60000) {
        const char* base = std::getenv("ONDREL_BENCH_DIR");
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        if (!testsupport::makeThrowawayCertificate(dir))
            throw std::runtime_error("no certificate");
        // Its own copy: the agent reads its settings beside its binary.
        const std::string binary = dir + "/ondrel";
        std::filesystem::copy_file(ONDREL_EXECUTABLE, binary);

        port = testsupport::freeLoopbackPort();
        const std::string consoleErrorLog = dir + "/console_error.log";
        int input[2];
        if (::pipe(input) != 0)
            throw std::runtime_error("pipe failed");
        pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("TMPDIR", dir.c_str(), 1);
            ::setenv("PLEXA_CONSOLEERROR", consoleErrorLog.c_str(), 1);
            const std::string portText = std::to_string(port);
            ::execl(binary.c_str(), binary.c_str(), "--console", "--port", portText.c_str(),
                    "--locallog", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        stdinFd = input[1];
        if (!connectWithin(client, port, 20, replyTimeoutMs))
            throw std::runtime_error("the agent did not come up");
    }

    ~BenchAgent() {
        client.disconnect();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(stdinFd);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    BenchAgent(const BenchAgent&) = delete;
    BenchAgent& operator=(const BenchAgent&) = delete;

    const std::string& folder() const { return dir; }
    // The agent's process id.
    pid_t processId() const { return pid; }

    // One request and its reply; the reply's fields start at its cursor.
    static wireframes::Reply exchange(testsupport::WsClient& to, std::string_view request) {
        std::string reply;
        if (!to.exchange(request, reply))
            throw std::runtime_error("no reply");
        return wireframes::Reply(std::move(reply));
    }
    wireframes::Reply exchange(std::string_view request) { return exchange(client, request); }

    testsupport::WsClient client;
    int port = 0;

private:
    std::string dir;
    pid_t pid = -1;
    int stdinFd = -1;
};

} // namespace bench
