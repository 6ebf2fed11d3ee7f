// Helper programs of the end-to-end tests (servers, browsers), each in a process group of its
// own with its output in a file, and what the tests ask of them.
#pragma once

#include "testsupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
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

// True when something accepts connections on 127.0.0.1:port.
inline bool accepting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// python3's http.server on 127.0.0.1 over a folder, on a port of its own, with its request
// log in a file; made, it waits (20 seconds at most) until it accepts connections.
class PageServer {
public:
    PageServer(const std::string& folder, const std::string& logPath)
        : pagePort(testsupport::freeLoopbackPort()),
          server({"/usr/bin/env", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                  "--directory", folder, std::to_string(pagePort)},
                 environmentWith({}, {}), logPath) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!accepting(pagePort) && server.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool serving() const { return accepting(pagePort); }
    int port() const { return pagePort; }
    std::string output() const { return server.output(); }

private:
    int pagePort;
    Program server;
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
