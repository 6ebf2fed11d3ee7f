// The echo baseline (echoserver.h) as a child process of its own, so that its CPU time and
// memory are its own: on a free loopback port, with the certificate and key of a folder, ended
// (killed) with the object or with the process that made it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "benchagent.h"
#include "echoserver.h"
#include "testsupport.h"
#include "wsclient.h"

namespace bench {

class EchoProcess {
public:
    // certificateFolder holds plexa_certificate.crt and plexa_certificate_key.pem; inChild, when
    // given, runs in the child before the server starts (to pin it to a CPU, for example).
    explicit EchoProcess(const std::string& certificateFolder,
                         const std::function<void()>& inChild = {}) {
        port = testsupport::freeLoopbackPort();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (inChild)
                inChild();
            EchoServerControl control;
            ::_exit(runEchoServer(port, certificateFolder + "/plexa_certificate.crt",
                                  certificateFolder + "/plexa_certificate_key.pem", control) == 0
                        ? 0
                        : 1);
        }
        testsupport::WsClient client;
        if (!connectWithin(client, port, 20)) {
            stop();
            throw std::runtime_error("the echo server did not come up");
        }
    }
    ~EchoProcess() { stop(); }
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

    pid_t processId() const { return pid; }

    int port = 0;

private:
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
};

} // namespace bench
