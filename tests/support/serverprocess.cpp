#include "serverprocess.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// A full connect, not a bind: it succeeds only once something listens on the port, which is how
// the constructor tells the server is up.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = loopbackAddress(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int port,
                             const std::string& folder)
    : listenPort(port) {
    if (argv.empty())
        return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ondrel-server-XXXXXX").string();
    // mkstemp rewrites the XXXXXX in pattern in place, so pattern names the real file afterwards;
    // the child inherits the descriptor as its output.
    int out = ::mkstemp(pattern.data());
    if (out < 0)
        return;
    outputFile = pattern;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    if (child < 0)
        return;
    if (port <= 0) {
        isReady = true;
        return;
    }
    // Until the server listens or ends, however long its start takes: sixteen tests that each
    // start python3 servers at once, beside other builds, took more than 40 s to listen at a
    // load of 70 (half a second on a quiet machine). The bound only names a server that never
    // came up before ctest's limit of 300 s a test ends the test without a word.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port)) {
            isReady = true;
            return;
        }
        int status;
        // The child ended before it listened: it is reaped here and child becomes -1, so isReady
        // stays false and stop does nothing.
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServerProcess::~ServerProcess() {
    stop();
    if (!outputFile.empty())
        ::unlink(outputFile.c_str());
}

// The do-while checks at least once, even with 0 ms; a program ended by a signal also gives -1.
int ServerProcess::wait(int milliseconds) {
    if (child <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        int status;
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

void ServerProcess::stop() {
    if (child <= 0)
        return;
    ::kill(child, SIGTERM);
    // wait sets child to -1 when it reaped the program, so child > 0 here means SIGTERM did not
    // end it within 3 s.
    if (wait(3000) == -1 && child > 0) {
        ::kill(child, SIGKILL);
        int status;
        ::waitpid(child, &status, 0);
    }
    child = -1;
}

std::string ServerProcess::output() const {
    std::ifstream in(outputFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string httpEchoScript() {
    return std::string(ONDREL_SOURCE_DIR) + "/tests/support/httpecho.py";
}

ServerProcess httpEchoServer(const std::vector<std::string>& extra) {
    const int port = freeLoopbackPort();
    std::vector<std::string> argv = {"python3", httpEchoScript(), "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ServerProcess(argv, port);
}

std::string wsAppServerScript() {
    return std::string(ONDREL_SOURCE_DIR) + "/tests/support/wsappserver.py";
}

} // namespace testsupport
