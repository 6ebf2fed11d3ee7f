// The echo baseline of a wire benchmark: the bare libwebsockets TLS echo server
// (echoserver.h) on a free loopback port, with the certificate and key of the agent's folder,
// on a thread of its own, and one client connected to it. Stopped with the object.
#pragma once

#include <stdexcept>
#include <string>
#include <thread>

#include "benchagent.h"
#include "echoserver.h"
#include "testsupport.h"
#include "wsclient.h"

namespace bench {

class EchoBeside {
public:
    explicit EchoBeside(const std::string& certificateFolder) {
        port = testsupport::freeLoopbackPort();
        server = std::thread([this, certificateFolder] {
            runEchoServer(port, certificateFolder + "/plexa_certificate.crt",
                          certificateFolder + "/plexa_certificate_key.pem", control);
        });
        if (!connectWithin(client, port, 20)) {
            control.stop = true;
            server.join();
            throw std::runtime_error("the echo server did not come up");
        }
    }

    ~EchoBeside() {
        client.disconnect();
        control.stop = true;
        server.join();
    }

    EchoBeside(const EchoBeside&) = delete;
    EchoBeside& operator=(const EchoBeside&) = delete;

    testsupport::WsClient client;

private:
    int port = 0;
    EchoServerControl control;
    std::thread server;
};

} // namespace bench
