// The free ports that the tests draw: a port handed to one test process is handed to no other
// while that process lives (sixteen tests at once draw from the same ports, and a python3
// server binds its port seconds after the draw on a busy machine), and is free again once
// the process has ended.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child process that draws a port and holds it until told to end.
class OtherTestProcess {
public:
    OtherTestProcess() {
        if (::pipe(drawn) != 0 || ::pipe(end) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            const int port = testsupport::freeLoopbackPort();
            (void)!::write(drawn[1], &port, sizeof port);
            char c;
            (void)!::read(end[0], &c, 1);
            ::_exit(0);
        }
        if (child > 0 && ::read(drawn[0], &port, sizeof port) != sizeof port)
            port = 0;
    }
    ~OtherTestProcess() {
        finish();
        for (int fd : {drawn[0], drawn[1], end[0], end[1]})
            if (fd >= 0)
                ::close(fd);
    }
    void finish() {
        if (child <= 0)
            return;
        char c = 1;
        (void)!::write(end[1], &c, 1);
        ::waitpid(child, nullptr, 0);
        child = -1;
    }

    int port = 0;

private:
    int drawn[2] = {-1, -1};
    int end[2] = {-1, -1};
    pid_t child = -1;
};

TEST(FreeLoopbackPort, APortDrawnIsNotDrawnAgainUntilItsProcessEnds) {
    OtherTestProcess other;
    ASSERT_GT(other.port, 0);
    // Nobody listens on it yet, as between a draw and its server's start.
    EXPECT_EQ(testsupport::freeLoopbackPortIn(other.port, other.port + 1), 0)
        << "drawn by another test process, and handed out again";

    const int mine = testsupport::freeLoopbackPort();
    ASSERT_GT(mine, 0);
    EXPECT_EQ(testsupport::freeLoopbackPortIn(mine, mine + 1), 0)
        << "handed out twice to the same process";

    other.finish();
    EXPECT_EQ(testsupport::freeLoopbackPortIn(other.port, other.port + 1), other.port)
        << "still held after its process ended";
}

} // namespace
