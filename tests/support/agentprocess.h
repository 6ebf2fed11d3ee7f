// The real ondrel binary run from a temporary folder, beside a throwaway certificate and key,
// with its standard input a pipe the test writes to and its standard output and error in a
// file the test reads. TMPDIR points at the folder, so the local log lands there too, and so
// does the console error log (PLEXA_CONSOLEERROR; otherwise it opens in the working folder).
#pragma once

#include "agentsupport.h"
#include "testsupport.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace agenttest {

// A listening socket on 127.0.0.1:port that never accepts, closed with the object.
class Listener {
public:
    explicit Listener(int port, int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd, backlog) == 0;
    }
    ~Listener() { ::close(fd); }
    bool listening() const { return ok; }

private:
    int fd;
    bool ok;
};

class AgentProcess {
public:
    // Copies the binary into the folder as "ondrel"; with a certificate unless told not to.
    explicit AgentProcess(bool withCertificate = true) {
        binary = dir.file("ondrel");
        std::filesystem::copy_file(ONDREL_EXECUTABLE, binary);
        std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
        if (withCertificate) {
            EXPECT_TRUE(testsupport::makeThrowawayCertificate(dir.path()));
        }
    }

    ~AgentProcess() { kill(); }

    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    const std::string& folder() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string settingsPath() const { return dir.file("ondrel.ini"); }
    std::string logPath() const { return dir.file("ondrel.log"); }

    // From now on the binary runs as an ordinary user: as "nobody" when the tests run as root
    // (the folder and what is in it now become nobody's, so that files made later by the test
    // belong to another user), else as the user running the tests.
    void asOrdinaryUser() {
        ordinaryUser = true;
        if (::geteuid() != 0)
            return;
        ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }

    // The user id the binary runs as.
    uid_t userId() const { return ordinaryUser && ::geteuid() == 0 ? nobody : ::geteuid(); }

    // Starts the binary with the arguments (the program path is added in front) and the
    // environment entries ("NAME=value") set besides this process's.
    void start(const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        std::string outPath = dir.file("output.txt");
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string tmpdir = dir.path() + "/";
        std::string consoleErrorLog = dir.file("console_error.log");
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            ::setenv("PLEXA_CONSOLEERROR", consoleErrorLog.c_str(), 1);
            if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0)
                ::_exit(125);
            std::vector<std::pair<std::string, std::string>> seen;
            if (!resolvConf.empty())
                seen.emplace_back(resolvConf, "/etc/resolv.conf");
            if (!hostsFile.empty())
                seen.emplace_back(hostsFile, "/etc/hosts");
            if (!seen.empty() && !testsupport::seeInPlaceOf(seen))
                ::_exit(124);
            if (descriptorLimit > 0) {
                struct rlimit limit = {static_cast<rlim_t>(descriptorLimit),
                                       static_cast<rlim_t>(descriptorHardLimit > 0
                                                               ? descriptorHardLimit
                                                               : descriptorLimit)};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    ::_exit(125);
            }
            if (fileSizeLimit > 0) {
                struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                                       static_cast<rlim_t>(fileSizeLimit)};
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 ||
                    ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(125);
            }
            if (ordinaryUser && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(126);
            for (const std::string& entry : environment)
                ::putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> cargs;
            for (std::string& a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execv(binary.c_str(), cargs.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out);
        stdinFd = in[1];
    }

    // How long startConsole waits at most for the agent's start line.
    static constexpr int kStartBoundMs = 240000;

    // Starts console mode on a free port with the local log switched as asked, and waits
    // for the start line; false when the agent did not come up. The port is claimed for this
    // test process (freeLoopbackPort), so no other test serves it meanwhile.
    bool startConsole(bool localLog = false, std::vector<std::string> extra = {}) {
        port = testsupport::freeLoopbackPort();
        std::vector<std::string> args = {"--console", "--port", std::to_string(port),
                                         "--locallog", localLog ? "1" : "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
        // Until the start line or the agent's end, however long the start takes: a sanitizer
        // build beside another suite took more than 20 s. The bound only names an agent that
        // never started before ctest's limit of 300 s a test ends the test.
        return waitForOutput("Ondrel has just started on port " + std::to_string(port) + "!",
                             kStartBoundMs);
    }

    // Starts the binary with the arguments argsFor gives for a free port (claimed for this test
    // process), and waits until it listens there itself, however long its start takes (the
    // bound only names one that never listens); false when it ended first.
    bool startListening(const std::function<std::vector<std::string>(int port)>& argsFor,
                        const std::vector<std::string>& environment = {}) {
        port = testsupport::freeLoopbackPort();
        start(argsFor(port), environment);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartBoundMs);
        while (!exited() && !testsupport::listensOn(pid, port) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !exited() && testsupport::listensOn(pid, port);
    }

    void type(const std::string& text) {
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(stdinFd, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void closeInput() {
        if (stdinFd >= 0)
            ::close(stdinFd);
        stdinFd = -1;
    }

    std::string output() const {
        std::error_code ec;
        if (!std::filesystem::exists(dir.file("output.txt"), ec))
            return "";
        return testsupport::readFile(dir.file("output.txt"));
    }

    std::string log() const {
        std::error_code ec;
        if (!std::filesystem::exists(logPath(), ec))
            return "";
        return testsupport::readFile(logPath());
    }

    // Waits until the output holds the text (or the process has ended), by default however
    // long the agent takes to write it: the bound only names output that never comes (a start
    // under the sanitizers beside another suite took more than 20 s).
    bool waitForOutput(const std::string& text, int timeoutMs = kStartBoundMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos)
                return true;
            if (exited())
                return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until the local log holds the text: a reply can arrive before its log line.
    bool waitForLog(const std::string& text, int timeoutMs = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status (0-255), or -1 when the process did not end in time (it is killed).
    int waitExit(int timeoutMs = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited())
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill();
        return -1;
    }

    // Runs the binary to its end and returns the exit status.
    int runToEnd(const std::vector<std::string>& args, int timeoutMs = 20000) {
        start(args);
        closeInput();
        return waitExit(timeoutMs);
    }

    // Sends the signal to the running binary.
    void signal(int number) {
        if (pid > 0 && !done)
            ::kill(pid, number);
    }

    void kill() {
        closeInput();
        if (pid > 0 && !done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            done = true;
        }
    }

    // The agent's process id while it runs (-1 before the start).
    pid_t processId() const { return pid; }

    int port = 0;
    // The folder the binary starts in; empty: the test's own.
    std::string workingDirectory;
    // When above 0, the binary runs with this soft limit on open descriptors, and with
    // descriptorHardLimit as the hard one (the same when that is 0).
    int descriptorLimit = 0;
    int descriptorHardLimit = 0;
    // When above 0, no file the binary writes grows past this many bytes: a write beyond fails
    // with EFBIG (SIGXFSZ is ignored, and stays so across the exec).
    long long fileSizeLimit = 0;
    // When set (root only), the binary sees this file as /etc/resolv.conf: it runs in a mount
    // namespace of its own, made private first so that nothing reaches the machine's mounts.
    std::string resolvConf;
    // The same for /etc/hosts.
    std::string hostsFile;

private:
    bool exited() {
        if (done)
            return true;
        if (pid <= 0)
            return true;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            done = true;
        return done;
    }

    static constexpr uid_t nobody = 65534;

    testsupport::TempDir dir;
    std::string binary;
    bool ordinaryUser = false;
    pid_t pid = -1;
    int stdinFd = -1;
    int status = 0;
    bool done = false;
};

// A test of one agent and one client of it: the fixture starts them, and each send checks the
// reply's head (status, tag, handle, id) and reads the reply's one field where it has one.
class AgentClientTest : public ::testing::Test {
protected:
    wireframes::Reply send(const wireframes::Frame& request, std::uint16_t id) {
        return sendMessage(client, request, id);
    }
    std::int32_t sendInt(const wireframes::Frame& request, std::uint16_t id) {
        return sendForInt(client, request, id);
    }
    bool sendBool(const wireframes::Frame& request, std::uint16_t id) {
        return sendForBool(client, request, id);
    }
    std::string sendText(const wireframes::Frame& request, std::uint16_t id) {
        return sendForText(client, request, id);
    }

    AgentProcess agent;
    testsupport::WsClient client;
};

} // namespace agenttest
