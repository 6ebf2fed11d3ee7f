// Launch mode up to the mode it goes on in: here that mode is the test's, so that it can look
// at the chosen port between the choice and the listen. The whole road of the real binary is
// in tests/e2e/launch_e2e_test.cpp.
#include "launchmode.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// In a child process (another user's, when the tests run as root): 0 when a socket without
// SO_REUSEADDR, as a server of another program or the local port of a connection takes one,
// could bind the port and listen on it; 1 when the port was in use; 2 for another failure.
int anotherProcessTakes(int port) {
    return testsupport::statusInChild(
        [port] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = testsupport::loopbackAddress(port);
            if (fd < 0)
                return 2;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return errno == EADDRINUSE ? 1 : 2;
            return ::listen(fd, 1) == 0 ? 0 : 2;
        },
        true);
}

// A listener as the agent's endpoint makes one; -1 when it cannot.
int listenAsTheAgent(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in address = testsupport::loopbackAddress(port);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The chosen port is held from its choice until the continuing mode listens: no other process
// can take it in between (the browser would be told a port another user serves, or the agent
// could not listen), the mode's own listener can, and once the browser starts the hold is gone.
TEST(LaunchMode, NoOtherProcessTakesTheChosenPortBeforeTheListen) {
    testsupport::TempDir dir;
    const std::string browser = dir.file("chromium");
    testsupport::writeFile(browser, "#!/bin/sh\n: > \"$0.started\"\n");
    ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);

    int port = -1;
    int takenBeforeListen = -1, takenAfterServing = -1;
    bool listened = false;
    const ContinuingMode mode = [&](ArgVector args, const WhenServing& whenServing) {
        port = std::stoi(args.at(1).substr(std::string("--port=").size()));
        takenBeforeListen = anotherProcessTakes(port);
        const int listener = listenAsTheAgent(port);
        listened = listener >= 0;
        const int status = whenServing();
        if (listener >= 0)
            ::close(listener);
        takenAfterServing = anotherProcessTakes(port);
        return status;
    };
    const int status = RunLaunch(
        {"ondrel", "launch", "http://127.0.0.1:9/app", "--browser", browser, "--no-tray"}, mode);
    launchedOrigin.clear();
    isHeadless = false;
    headlessBrowserName.clear();

    EXPECT_EQ(status, 0);
    ASSERT_GE(port, 21021);
    EXPECT_EQ(takenBeforeListen, 1) << "another process took port " << port;
    EXPECT_TRUE(listened);
    EXPECT_EQ(takenAfterServing, 0) << "port " << port << " still held";
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
        started = ::access((browser + ".started").c_str(), F_OK) == 0;
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

} // namespace
