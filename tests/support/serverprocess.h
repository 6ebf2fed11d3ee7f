// A helper program run in the background for the length of a test: a server on 127.0.0.1
// (python3 -m http.server, openssl s_server, the echo server beside this file) or a client
// such as openssl s_client. Started from an argument vector, no shell; its standard input is
// /dev/null and its output goes to a file. Ended by its own process id when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ServerProcess {
public:
    // Starts argv in folder (the current one when empty). With a port above 0, waits until
    // 127.0.0.1:port accepts a connection or the program ends (four minutes at most).
    ServerProcess(const std::vector<std::string>& argv, int port, const std::string& folder = "");
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Started (and listening, when a port was given).
    bool ready() const { return isReady; }
    int port() const { return listenPort; }
    // Waits up to milliseconds for the program to end by itself; its exit status, or -1.
    int wait(int milliseconds);
    // What the program wrote to its standard output and error so far.
    std::string output() const;
    void stop();

private:
    pid_t child = -1;
    int listenPort = 0;
    bool isReady = false;
    std::string outputFile;
};

// The path of the echo server (tests/support/httpecho.py).
std::string httpEchoScript();
// The echo server on a free port of 127.0.0.1, with its extra arguments (--tls, --ipv6, ...).
ServerProcess httpEchoServer(const std::vector<std::string>& extra = {});

// Debian's own python3, whose modules (websockets) the tests need; another python3 may come
// first on PATH.
constexpr const char* debianPython = "/usr/bin/python3";
// The path of the application server double (tests/support/wsappserver.py).
std::string wsAppServerScript();

} // namespace testsupport
