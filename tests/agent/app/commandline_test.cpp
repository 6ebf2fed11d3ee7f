// The command line and console mode of the real binary.
#include "agentprocess.h"
#include "agentsupport.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using agenttest::AgentProcess;
using agenttest::askVersion;

namespace {

// The exact text that --help prints, compared whole, so a change to any word, tab or newline in
// the binary's help fails the test that uses it.
const std::string helpText =
    "\nUsage: ondrel [mode] [options]\n"
    "\nThe default way to use the Ondrel is to run it in the system tray. Additionally, the "
    "ondrel installer registers the Uri Scheme ondrel: which is a kind of link for opening the "
    "ondrel via browser. To run the ondrel via browser enter and run the following URL in your "
    "browser: ondrel:?port=21021\n"
    "\nMode:\n"
    "-t, --tray\t\tRuns in system tray mode (default)\n"
    "-c, --console\t\tRuns in console mode\n"
    "-v, --version\t\tShows version information\n"
    "-h, --help\t\tThis help\n"
    "\nOptions:\n"
    "--port <port>\t\tThe ondrel local socket port number (21021 is the default port)\n"
    "--locallog <enabled>\tEnable 1 or disable 0 local log recording (ondrel.log file in temp "
    "folder). Disabled by default.\n";

// The byte reply to a version request: a 32-bit 200, a one-byte 1, then the version text. The
// console tests compare whole replies against it.
const std::string versionReply = wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes();

} // namespace

// A fresh agent per spelling, so the flag is matched in any letter case. Printing the version
// exits 0, prints one fixed line and leaves the local log empty.
TEST(CommandLine, VersionLineInAnyLetterCase) {
    for (const char* word : {"-v", "--version", "-V", "--VERSION"}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd({word}), 0) << word;
        EXPECT_EQ(agent.output(), "v1.0.23 - x64 \n") << word;
        EXPECT_EQ(agent.log(), "") << word;
    }
}

// Only the first argument selects the mode. "--help --console" still prints help, and so does "-H"
// followed by "--port 1", which also shows the match ignores case. args[0] is streamed so a
// failure names its case.
TEST(CommandLine, HelpAndOnlyTheFirstArgumentSelects) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"-h"},
                                          {"--help", "--console"},
                                          {"-H", "--port", "1"}}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd(args), 0) << args[0];
        EXPECT_EQ(agent.output(), helpText) << args[0];
    }
}

// Each of these words exits 0 and prints nothing, even with "--console" after it. Console mode
// never starts, since it would have printed its start texts.
TEST(CommandLine, ServiceAndCertificateWordsDoNothing) {
    for (const char* word : {"--install", "--remove", "--run", "--certs", "--INSTALL", "--Certs"}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd({word, "--console"}), 0) << word;
        EXPECT_EQ(agent.output(), "") << word;
    }
}

// Each list here, including an empty argument, the "ondrel:" link and a leading "--port", falls to
// tray mode and fails with 255. The ASSERT_GE keeps substr from throwing on an output shorter than
// the 17 characters of "Could not start!\n".
TEST(CommandLine, TrayIsTheDefaultMode) {
    // Without a certificate every mode fails its start; tray mode tells itself apart from
    // console mode by not announcing "Opening Ondrel..." while its local log is off.
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"-t"},
                                          {"--TRAY"},
                                          {"ondrel:?port=21021"},
                                          {""},
                                          {"--port", "21021"},
                                          {"something-else"}}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd(args), 255);
        std::string out = agent.output();
        EXPECT_EQ(out.find("Opening Ondrel..."), std::string::npos) << out;
        EXPECT_NE(out.find("Certificate file not find: "), std::string::npos) << out;
        ASSERT_GE(out.size(), 17u);
        EXPECT_EQ(out.substr(out.size() - 17), "Could not start!\n") << out;
    }
}

// The launch word is matched in any letter case. This build answers it only with the fixed refusal
// line and exit code 255, whatever link follows.
TEST(CommandLine, LaunchWordSelectsLaunchMode) {
    for (const char* word : {"launch", "LAUNCH", "Launch"}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd({word, "https://example.com"}), 255) << word;
        EXPECT_EQ(agent.output(), "Launch mode is not available in this build; use --console.\n");
    }
}

// The Listener holds the port first, so the agent finds it already in use. "--locallog 0" keeps
// the local log off for this run.
TEST(ConsoleMode, PortInUseFailsTheStart) {
    AgentProcess agent;
    int port = testsupport::freeLoopbackPort();
    agenttest::Listener busy(port);
    ASSERT_TRUE(busy.listening());
    EXPECT_EQ(agent.runToEnd({"--console", "--port", std::to_string(port), "--locallog", "0"}),
              255);
    std::string out = agent.output();
    EXPECT_NE(out.find("Could not initialize Ondrel because port " + std::to_string(port) +
                       " is already in use. Please specify another one.\nCould not initialize!\n"),
              std::string::npos)
        << out;
}

// The first block has no certificate: the message names the .crt path, and the run stops before
// the key is checked, so no "Private Key" text appears. The second block has the certificate but
// removes the key file; the expected message keeps the binary's two spaces after the colon.
TEST(ConsoleMode, MissingCertificateOrKeyFailsTheStart) {
    {
        AgentProcess agent(false);
        int port = testsupport::freeLoopbackPort();
        EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
        EXPECT_NE(agent.output().find("Certificate file not find: " + agent.folder() +
                                      "/plexa_certificate.crt\nCould not start!\n"),
                  std::string::npos)
            << agent.output();
        EXPECT_EQ(agent.output().find("Private Key"), std::string::npos);
    }
    {
        AgentProcess agent;
        std::filesystem::remove(agent.file("plexa_certificate_key.pem"));
        int port = testsupport::freeLoopbackPort();
        EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
        EXPECT_NE(agent.output().find("Private Key file not find:  " + agent.folder() +
                                      "/plexa_certificate_key.pem\nCould not start!\n"),
                  std::string::npos)
            << agent.output();
    }
}

// Only "0" turns the local log off, whether given as a separate word or after "=". "abc" and "1"
// leave it ON, as does no option at all. The last check ties the state to the log file: non-empty
// exactly when ON.
TEST(ConsoleMode, StartTextsAndLocalLogSwitch) {
    struct Case {
        std::vector<std::string> options;
        const char* state;
    };
    for (const Case& c :
         {Case{{}, "ON"}, Case{{"--locallog", "0"}, "OFF"}, Case{{"--locallog=0"}, "OFF"},
          Case{{"--locallog", "abc"}, "ON"}, Case{{"--locallog=1"}, "ON"}}) {
        AgentProcess agent;
        int port = testsupport::freeLoopbackPort();
        std::vector<std::string> args = {"--console", "--port=" + std::to_string(port)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // start does not wait. The wait is on the line naming the log state, and the other start
        // texts are looked for in what had been printed by then.
        agent.start(args);
        ASSERT_TRUE(agent.waitForOutput("Local Log is")) << agent.output();
        std::string out = agent.output();
        EXPECT_NE(out.find("Opening Ondrel...\n"), std::string::npos) << out;
        EXPECT_NE(out.find("*** Ondrel ***\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Version 1.0.23 - x64\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Ondrel has just started on port " + std::to_string(port) + "!\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("Local Log is ") + c.state + "\n"), std::string::npos)
            << out;
        EXPECT_EQ(std::string(c.state) == "ON", !agent.log().empty());
    }
}

// PORT in the [UPDATE] section overrides --port: the agent starts and answers there. It is then
// deleted from the settings while OTHER=1 stays, so a later start falls back to the command line.
// With these settings the log shows OFF even though "--locallog 1" was given.
TEST(ConsoleMode, PortOfTheUpdateSectionServesOneStartOnly) {
    AgentProcess agent;
    int port = testsupport::freeLoopbackPort();
    testsupport::writeFile(agent.settingsPath(),
                           "[UPDATE]\nPORT=" + std::to_string(port) + "\nOTHER=1\n[AGENT]\nX=2\n");
    agent.start({"--console", "--port", std::to_string(testsupport::freeLoopbackPort()),
                 "--locallog", "1"});
    ASSERT_TRUE(agent.waitForOutput("Local Log is")) << agent.output();
    EXPECT_NE(agent.output().find("started on port " + std::to_string(port) + "!"),
              std::string::npos);
    EXPECT_NE(agent.output().find("Local Log is OFF"), std::string::npos);
    std::string settings = testsupport::readFile(agent.settingsPath());
    EXPECT_EQ(settings.find("PORT"), std::string::npos) << settings;
    EXPECT_NE(settings.find("OTHER=1"), std::string::npos) << settings;
    EXPECT_EQ(askVersion(port), versionReply);
}

TEST(ConsoleMode, InfoStartAndInvalidCommandsKeepServing) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    // "info" and "INFO" each print Info!, and "start" prints Start!. "bogus", " quit", the empty
    // line and "quit " are the four Invalid Command! lines: commands ignore letter case but not
    // surrounding spaces.
    agent.type("info\nINFO\nstart\nbogus\n quit\n\nquit \n");
    ASSERT_TRUE(agent.waitForOutput("Invalid Command!\nInvalid Command!\nInvalid Command!\n"
                                    "Invalid Command!\n"))
        << agent.output();
    std::string out = agent.output();
    EXPECT_NE(out.find("Info!\nInfo!\nStart!\nInvalid Command!\n"), std::string::npos) << out;
    // After the invalid commands the agent still answers a version request, and only the real quit
    // ends it, with exit code 0.
    EXPECT_EQ(askVersion(agent.port), versionReply);
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0);
}

TEST(ConsoleMode, StopEndsTheProcess) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    agent.type("stop\n");
    EXPECT_EQ(agent.waitExit(), 0);
    EXPECT_NE(agent.output().find("Stop!\n"), std::string::npos) << agent.output();
    EXPECT_NE(agent.output().find("WebSocket Server interrupted!\n"), std::string::npos);
}

TEST(ConsoleMode, QuitInAnyLetterCaseEndsTheProcess) {
    for (const char* quit : {"quit\n", "QUIT\n", "Quit\n"}) {
        AgentProcess agent;
        // The true argument turns the local log on, so the worker thread's exit reason can be read
        // from the log.
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        agent.type(quit);
        EXPECT_EQ(agent.waitExit(), 0) << quit;
        EXPECT_NE(agent.log().find("Exiting Ondrel worker thread. Reason: Interrupted\n"),
                  std::string::npos)
            << agent.log();
    }
}

TEST(ConsoleMode, EndOfInputKeepsServing) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    // Closing stdin does not end the agent: it answers two version requests afterwards, and end of
    // input is not reported as an invalid command.
    agent.closeInput();
    EXPECT_EQ(askVersion(agent.port), versionReply);
    EXPECT_EQ(askVersion(agent.port), versionReply);
    EXPECT_EQ(agent.output().find("Invalid Command!"), std::string::npos) << agent.output();
}
