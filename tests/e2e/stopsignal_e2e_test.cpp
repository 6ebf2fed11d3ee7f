// SIGTERM, SIGINT and SIGHUP to a console agent end it as "quit" does: the request at hand gets
// its reply, the unfinished print job's spool file goes, the local log gets its closing lines,
// and the status is 0. A second signal while it stops ends it at once.
#include "agentprocess.h"
#include "agentsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

using agenttest::AgentProcess;
using agenttest::inOrder;
using testsupport::ScopedEnv;
using testsupport::WsClient;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && !exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exists(path);
}

// A console agent with its local log on whose printer ports are mapped to a stand-in spool
// command that notes its start, takes its time (seconds) and notes its end.
class SignalledAgent : public ::testing::Test {
protected:
    void startAgent(int spoolSeconds) {
        // Spool files go to the first of TMP and TEMP: the agent's own folder.
        ScopedEnv tmp("TMP", agent.folder());
        const std::string script = agent.file("spool.sh");
        testsupport::writeFile(script, "#!/bin/sh\ncd '" + agent.folder() +
                                           "'\ntouch started\nsleep " +
                                           std::to_string(spoolSeconds) + "\ntouch printed\n");
        ::chmod(script.c_str(), 0755);
        testsupport::writeFile(agent.settingsPath(), "[PRINTER_MAP_PORT2SPOOL]\nlpt1=Office\n"
                                                     "lpt2=Office\nRAWPRINTERCOMMAND=" +
                                                         script + " <printer> <job>\n");
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    int openPort(const std::string& name) {
        wireframes::Reply reply = agenttest::sendMessage(
            client, wireframes::message(FILEOPEN).text(name).i32(0).text("").u8(0), FILEOPEN);
        return reply.i32();
    }

    void write(int handle, const std::string& bytes) {
        agenttest::sendMessage(client, wireframes::message(FILEWRITE).i32(handle).text(bytes),
                               FILEWRITE);
    }

    std::vector<std::string> spoolFiles() { return agenttest::spoolFilesIn(agent.folder()); }

    // Two jobs: one left open, one whose close runs the spool command, sent without waiting
    // for its reply. Returns once the command has started: the close is in flight.
    void closeOneJobOfTwo() {
        const int unfinished = openPort("lpt2");
        ASSERT_GE(unfinished, 1);
        write(unfinished, "never printed");
        ASSERT_EQ(spoolFiles().size(), 1u);
        unfinishedJob = spoolFiles()[0];
        const int job = openPort("lpt1");
        ASSERT_GE(job, 1);
        write(job, "printed");
        ASSERT_EQ(spoolFiles().size(), 2u);
        ASSERT_TRUE(client.sendBinary(wireframes::message(FILECLOSE).i32(job).bytes()));
        ASSERT_TRUE(waitForFile(agent.file("started"))) << agent.output();
    }

    AgentProcess agent;
    WsClient client;
    // The spool file of the job left open.
    std::string unfinishedJob;
};

class StopSignal : public SignalledAgent, public ::testing::WithParamInterface<int> {};

std::string nameOf(int number) {
    return number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
}

} // namespace

TEST_P(StopSignal, EndsLikeQuitAfterTheRequestAtHand) {
    startAgent(2);
    closeOneJobOfTwo();
    if (HasFatalFailure())
        return;
    agent.signal(GetParam());

    // The close in flight is answered: the spool command ran to its end.
    std::string reply;
    ASSERT_EQ(client.receive(reply, 20000), testsupport::WsResult::Ok) << agent.output();
    wireframes::Reply parsed(reply);
    EXPECT_EQ(parsed.status(), 200);
    EXPECT_EQ(parsed.id(), FILECLOSE);
    EXPECT_EQ(parsed.u8(), 1);
    EXPECT_TRUE(exists(agent.file("printed")));

    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    // The terminal ended as on a quit: the job never closed never reaches a printer. (The
    // printed one's file is the spool command's to remove, as lpr -r does.)
    const std::vector<std::string> left = spoolFiles();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(std::find(left.begin(), left.end(), unfinishedJob), left.end());
    const std::string closed = "Ondrel was closed by the signal " + nameOf(GetParam()) + ".\n";
    EXPECT_NE(agent.output().find(closed), std::string::npos) << agent.output();
    EXPECT_TRUE(inOrder(agent.log(), {closed, "SND (VX_FILECLOSE | BIT_COMMIT)",
                                      "Exiting Ondrel worker thread. Reason: Interrupted\n",
                                      "WebSocket Server interrupted!\n"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return nameOf(info.param);
                         });

TEST_F(SignalledAgent, ASecondSignalWhileStoppingEndsAtOnce) {
    startAgent(5);
    closeOneJobOfTwo();
    if (HasFatalFailure())
        return;
    agent.signal(SIGTERM);
    ASSERT_TRUE(agent.waitForOutput("Ondrel was closed by the signal SIGTERM.\n"));
    // Still waiting for the request at hand; this one does not wait.
    agent.signal(SIGINT);
    EXPECT_EQ(agent.waitExit(), 128 + SIGINT) << agent.output();
    EXPECT_FALSE(exists(agent.file("printed")));
    EXPECT_EQ(agent.log().find("Exiting Ondrel worker thread"), std::string::npos) << agent.log();
}
