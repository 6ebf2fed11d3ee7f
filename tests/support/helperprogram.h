// Helper programs of the end-to-end tests (browsers, the agent's link opener), each in a
// process group of its own with its output in a file, what the tests ask of them, and the
// served page that asks the agent for its version.
#pragma once

#include "serverprocess.h"
#include "testsupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace agenttest {

// A helper program in a process group of its own, with its output in a file; the whole group
// (a browser's many processes) is ended with the object.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outputPath)
        : outputPath(outputPath) {
        std::vector<std::string> args = argv, environment = env;
        std::vector<char*> cargs, cenv;
        for (std::string& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        for (std::string& e : environment)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(cargs[0], cargs.data(), cenv.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid > 0)
            ::setpgid(pid, pid);
    }

    ~Program() { end(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool running() {
        if (pid <= 0 || ended)
            return false;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return !ended;
    }

    std::string output() const { return testsupport::readFile(outputPath); }
    pid_t processId() const { return pid; }

    // The exit status once it ended by itself within the time (-1 otherwise).
    int waitExit(int timeoutMs = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running() || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // SIGTERM to the group, SIGKILL after two seconds.
    void end() {
        if (pid <= 0)
            return;
        ::kill(-pid, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(-pid, SIGKILL);
        if (!ended)
            ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    std::string outputPath;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// The environment of this process with the names taken out and the entries added.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& without,
                                                const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& w : without)
            dropped = dropped || name == w;
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

// The page that asks the agent for its version (fixtures/wss-page.html), put at `page` in a
// folder of its own and served from there by python3's http.server on 127.0.0.1. The server's
// output is its request log; the page reports there with "GET /result?...".
class ServedPage {
public:
    explicit ServedPage(const std::string& page) : pagePort(testsupport::freeLoopbackPort()) {
        const std::filesystem::path file = site.file(page);
        std::filesystem::create_directories(file.parent_path());
        testsupport::writeFile(file,
                               testsupport::readFile(std::string(ONDREL_SOURCE_DIR) +
                                                     "/tests/e2e/fixtures/wss-page.html"));
        server = std::make_unique<testsupport::ServerProcess>(
            std::vector<std::string>{"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", site.path(), std::to_string(pagePort)},
            pagePort);
    }

    bool ready() const { return server->ready(); }
    int port() const { return pagePort; }
    std::string log() const { return server->output(); }

private:
    testsupport::TempDir site;
    int pagePort;
    std::unique_ptr<testsupport::ServerProcess> server;
};

// The bytes as lower-case hexadecimal digits, two per byte.
inline std::string lowerHex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

} // namespace agenttest
