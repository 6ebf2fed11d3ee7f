// The command line and console mode of the real binary.
#include "agentprocess.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using agenttest::AgentProcess;
using agenttest::askVersion;

namespace {

// Compared whole against the output of each help case below, so any change to the binary's
// wording, tabs or blank lines fails that test.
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

// The bytes of the agent's answer to a version request: an i32 200, a u8 1, then the version text.
// It is built with the same encoder the tests use for requests, and every askVersion result is
// compared with it byte for byte.
const std::string versionReply = wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes();

// Held while a test holds the default port, so that tests running side by side take turns.
class DefaultPortTurn {
public:
    // Opens a lock file under /tmp, creating it if needed, so that every test process on the
    // machine shares it. It then blocks in an exclusive flock until no other holder remains. If
    // the open fails, fd stays -1 and the test goes on without a turn instead of failing.
    DefaultPortTurn() {
        fd = ::open("/tmp/ondrel-test-default-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::flock(fd, LOCK_EX);
    }
    // Closing the descriptor releases the flock, so the turn lasts exactly as long as the object's
    // scope. The object must therefore outlive every start on the default port made within that
    // scope.
    ~DefaultPortTurn() {
        if (fd >= 0)
            ::close(fd);
    }

private:
    // -1 means no lock is held, and the destructor then closes nothing.
    int fd = -1;
};

} // namespace

// Each spelling selects version mode whatever its letter case. The mode prints one line, exits 0
// and leaves the local log empty.
TEST(CommandLine, VersionLineInAnyLetterCase) {
    for (const char* word : {"-v", "--version", "-V", "--VERSION"}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd({word}), 0) << word;
        EXPECT_EQ(agent.output(), "v1.0.23 - x64 \n") << word;
        EXPECT_EQ(agent.log(), "") << word;
    }
}

// The console error log is opened before main, beside the test's temporary folder here: made
// private, never through a link, and only as a regular file, so that nothing planted under its
// name holds the start or receives the fault reports.
TEST(CommandLine, ConsoleErrorLogIsPrivateAndOnlyARegularFile) {
    // Before each start, the console error log's name holds nothing, a link whose target does not
    // exist yet, or a FIFO.
    enum class Planted { nothing, link, fifo };
    for (Planted planted : {Planted::nothing, Planted::link, Planted::fifo}) {
        // Failures carry the case as 0, 1 or 2.
        SCOPED_TRACE(static_cast<int>(planted));
        AgentProcess agent(false);
        const std::string log = agent.file("console_error.log");
        const std::string target = agent.file("elsewhere");
        if (planted == Planted::link) {
            // The target does not exist, so if the agent followed the link and created its file,
            // the target would appear.
            ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
        }
        if (planted == Planted::fifo) {
            // An open of a FIFO for writing waits for a reader. The 10 s bound of the run below
            // turns such a hang into a failure.
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        }
        // The version run must still exit 0 whatever is planted, so trouble with the error log
        // never stops a start.
        EXPECT_EQ(agent.runToEnd({"-v"}, 10000), 0);
        EXPECT_EQ(agent.output(), "v1.0.23 - x64 \n");
        struct stat status {};
        // lstat inspects the name itself, not what a link points to.
        ASSERT_EQ(::lstat(log.c_str(), &status), 0);
        switch (planted) {
        case Planted::nothing:
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // Masking with 0777 drops the file-type bits. 0600 leaves only the owner's read and
            // write.
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            break;
        case Planted::link:
            EXPECT_TRUE(S_ISLNK(status.st_mode));
            // The access check fails only if nothing was created at the link's target.
            EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link was followed";
            break;
        case Planted::fifo:
            // The FIFO is still there under the name: the agent neither replaced nor removed it.
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
            break;
        }
    }
}

// Only the first argument selects the mode, in any letter case. "--help --console" therefore shows
// help, and "-H --port 1" starts no server.
TEST(CommandLine, HelpAndOnlyTheFirstArgumentSelects) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"-h"},
                                          {"--help", "--console"},
                                          {"-H", "--port", "1"}}) {
        AgentProcess agent(false);
        // args[0] names the failing case in the message.
        EXPECT_EQ(agent.runToEnd(args), 0) << args[0];
        EXPECT_EQ(agent.output(), helpText) << args[0];
    }
}

// Each word, in any letter case, is accepted silently with exit 0. The "--console" after it is not
// taken as the mode: a console start would print its start texts, and the output would not be
// empty.
TEST(CommandLine, ServiceAndCertificateWordsDoNothing) {
    for (const char* word : {"--install", "--remove", "--run", "--certs", "--INSTALL", "--Certs"}) {
        AgentProcess agent(false);
        EXPECT_EQ(agent.runToEnd({word, "--console"}), 0) << word;
        EXPECT_EQ(agent.output(), "") << word;
    }
}

TEST(CommandLine, TrayIsTheDefaultMode) {
    // Without a certificate every mode fails its start; tray mode tells itself apart from
    // console mode by not announcing "Opening Ondrel..." while its local log is off.
    // Every case starts on the default port, which another test may hold for a moment.
    DefaultPortTurn turn;
    // No arguments, -t in any letter case, an "ondrel:" URI, an empty first argument, an option
    // first and an unknown word all fall to tray mode.
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"-t"},
                                          {"--TRAY"},
                                          {"ondrel:?port=21021"},
                                          {""},
                                          {"--port", "21021"},
                                          {"something-else"}}) {
        AgentProcess agent(false);
        // 255 is the exit code of a failed start, as in the console cases below.
        EXPECT_EQ(agent.runToEnd(args), 255);
        std::string out = agent.output();
        EXPECT_EQ(out.find("Opening Ondrel..."), std::string::npos) << out;
        EXPECT_NE(out.find("Certificate file not find: "), std::string::npos) << out;
        // This guard keeps the substr below from throwing on short output. 17 is the length of
        // "Could not start!\n".
        ASSERT_GE(out.size(), 17u);
        EXPECT_EQ(out.substr(out.size() - 17), "Could not start!\n") << out;
    }
}

TEST(CommandLine, LaunchWordSelectsLaunchMode) {
    // Launch mode checks its browser first (launch_e2e_test.cpp has the mode itself).
    for (const char* word : {"launch", "LAUNCH", "Launch"}) {
        AgentProcess agent(false);
        // The word is matched in any letter case. With no valid browser the start ends with 212
        // and this one line.
        EXPECT_EQ(agent.runToEnd({word, "https://example.com"}), 212) << word;
        EXPECT_EQ(agent.output(), "No valid browser to launch.\n") << word;
    }
}

TEST(ConsoleMode, PortInUseFailsTheStart) {
    AgentProcess agent;
    int port = testsupport::freeLoopbackPort();
    // The port is held on loopback before the start, so the agent's own listen on it fails. The
    // check below confirms the port is busy because of this test.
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

// The first folder has no certificate, as the expected message shows. The second has both files
// until its key is removed.
TEST(ConsoleMode, MissingCertificateOrKeyFailsTheStart) {
    {
        AgentProcess agent(false);
        int port = testsupport::freeLoopbackPort();
        EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
        EXPECT_NE(agent.output().find("Certificate file not find: " + agent.folder() +
                                      "/plexa_certificate.crt\nCould not start!\n"),
                  std::string::npos)
            << agent.output();
        // The certificate is checked first, and the start ends there without a word about the key.
        EXPECT_EQ(agent.output().find("Private Key"), std::string::npos);
    }
    {
        AgentProcess agent;
        // Only the key is removed, so the failure names the key. The double space after "find:" is
        // matched exactly.
        std::filesystem::remove(agent.file("plexa_certificate_key.pem"));
        int port = testsupport::freeLoopbackPort();
        EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
        EXPECT_NE(agent.output().find("Private Key file not find:  " + agent.folder() +
                                      "/plexa_certificate_key.pem\nCould not start!\n"),
                  std::string::npos)
            << agent.output();
    }
}

// Any group or others bit fails the start, even 0440 without owner write. The mode is printed in
// octal, followed by a chmod hint for the same path.
TEST(ConsoleMode, AKeyOpenToOthersFailsTheStart) {
    struct Case {
        std::filesystem::perms mode;
        const char* line; // the start of the line that says so
    };
    using std::filesystem::perms;
    for (const Case& c :
         {Case{perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
               "Private Key file is open to group or others (mode 0644): "},
          Case{perms::owner_read | perms::group_read, "Private Key file is open to group or "
                                                      "others (mode 0440): "}}) {
        AgentProcess agent;
        const std::string key = agent.file("plexa_certificate_key.pem");
        std::filesystem::permissions(key, c.mode);
        const int port = testsupport::freeLoopbackPort();
        EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
        const std::string out = agent.output();
        EXPECT_NE(out.find(std::string(c.line) + key + "; run chmod 600 '" + key +
                           "'\nCould not start!\n"),
                  std::string::npos)
            << out;
        // Nothing is served: the key check comes before the server starts.
        EXPECT_EQ(out.find("has just started"), std::string::npos) << out;
    }
}

// Handing a file to another user needs root. Without root the test is skipped unless it is
// required.
TEST(ConsoleMode, AKeyOfAnotherUserFailsTheStart) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "giving a file to another user needs root";
    AgentProcess agent;
    const std::string key = agent.file("plexa_certificate_key.pem");
    ASSERT_EQ(::chown(key.c_str(), testsupport::ordinaryUser(), testsupport::ordinaryGroup()), 0);
    const int port = testsupport::freeLoopbackPort();
    EXPECT_EQ(agent.runToEnd({"-c", "--port", std::to_string(port), "--locallog", "0"}), 255);
    const std::string out = agent.output();
    EXPECT_NE(out.find("Private Key file belongs to another user (uid " +
                       std::to_string(testsupport::ordinaryUser()) + "): " + key),
              std::string::npos)
        << out;
    // The ownership failure ends with the same chmod hint as the mode failure.
    EXPECT_NE(out.find("chmod 600 '" + key + "'\nCould not start!\n"), std::string::npos) << out;
}

// Console mode logs by default. "0", given as its own argument or after "=", turns logging off,
// while another value, here "abc", leaves it on.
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
        agent.start(args);
        // "Local Log is" is the last start text, so every earlier text is in the output once it
        // appears.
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
        // The local log has content exactly when the start reported ON.
        EXPECT_EQ(std::string(c.state) == "ON", !agent.log().empty());
    }
}

// A one-time [UPDATE] PORT outranks --port. The start reports its log OFF although --locallog 1
// asked for it.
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
    // Only the PORT key leaves the file; OTHER=1 of the same section stays.
    EXPECT_EQ(settings.find("PORT"), std::string::npos) << settings;
    EXPECT_NE(settings.find("OTHER=1"), std::string::npos) << settings;
    EXPECT_EQ(askVersion(port), versionReply);
}

TEST(ConsoleMode, AOneTimePortThatCannotBeTakenOutIsReported) {
    AgentProcess agent;
    agent.asOrdinaryUser();
    const int port = testsupport::freeLoopbackPort();
    // Made after the folder became the agent's: another user's file, read-only besides.
    testsupport::writeFile(agent.settingsPath(), "[UPDATE]\nPORT=" + std::to_string(port) + "\n");
    // A read-only file owned by another user means the agent cannot save the settings without
    // PORT. It still serves that port and says why the key remains.
    ASSERT_EQ(::chmod(agent.settingsPath().c_str(), 0444), 0);
    agent.start({"--console", "--port", std::to_string(testsupport::freeLoopbackPort()),
                 "--locallog", "0"});
    ASSERT_TRUE(agent.waitForOutput("Local Log is")) << agent.output();
    EXPECT_NE(agent.output().find("Could not save the settings file " + agent.settingsPath() +
                                  ", so its one-time [UPDATE] PORT was not removed and serves "
                                  "the next start too.\n"),
              std::string::npos)
        << agent.output();
    EXPECT_NE(agent.output().find("Ondrel has just started on port " + std::to_string(port) + "!"),
              std::string::npos)
        << agent.output();
    // The version is asked as the agent's user, which runs the agent here.
    EXPECT_EQ(agenttest::askVersionAs(agent.userId(), port), versionReply);
    // The file is unchanged byte for byte, so the next start takes the same port.
    EXPECT_EQ(testsupport::readFile(agent.settingsPath()),
              "[UPDATE]\nPORT=" + std::to_string(port) + "\n");
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0);
}

// The log file's name in the temporary folder is taken by something the agent may not use:
// the log is off, and the start says so and why in one line.
struct UnusableLogCase {
    // Names the case in failure messages.
    const char* what;
    // Plants something under the log's name before the start, or skips.
    void (*block)(AgentProcess& agent);
    // The words that follow the log path in the OFF line.
    const char* reason;
};

class UnusableLog : public ::testing::TestWithParam<UnusableLogCase> {};

// Each case plants something unusable under the log's name, starts the console, and expects
// logging off with a reason while the server still answers.
TEST_P(UnusableLog, IsReportedOffWithTheReason) {
    const UnusableLogCase& c = GetParam();
    AgentProcess agent;
    // A skip inside block returns only from block, so the test checks for it next and stops.
    c.block(agent);
    if (::testing::Test::IsSkipped())
        return;
    ASSERT_TRUE(agent.startConsole(true)) << c.what << ": " << agent.output();
    ASSERT_TRUE(agent.waitForOutput("Local Log is")) << agent.output();
    const std::string out = agent.output();
    // The whole OFF line is matched: a newline, the path, the reason, then a blank line.
    EXPECT_NE(out.find("\nLocal Log is OFF: " + agent.logPath() + c.reason + "\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Local Log is ON"), std::string::npos) << out;
    // The unusable log turns only logging off; the server still answers.
    EXPECT_EQ(agenttest::askVersionAs(agent.userId(), agent.port), versionReply);
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0);
    struct stat st;
    ASSERT_EQ(::lstat(agent.logPath().c_str(), &st), 0);
    // For another user's file the agent wrote nothing into it. A folder is not read.
    if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(testsupport::readFile(agent.logPath()), "not yours\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableLog,
    ::testing::Values(UnusableLogCase{"a folder",
                                      [](AgentProcess& agent) {
                                          // A folder takes the log's name, so the log cannot be
                                          // opened as a file.
                                          ASSERT_EQ(::mkdir(agent.logPath().c_str(), 0700), 0);
                                      },
                                      " is not a regular file"},
                      UnusableLogCase{
                          "another user's file",
                          [](AgentProcess& agent) {
                              // Only root can give the agent a file of another user.
                              if (::geteuid() != 0)
                                  ONDREL_SKIP_UNLESS_REQUIRED()
                                      << "only root can give the agent a file of another "
                                         "user (the agent then runs as nobody)";
                              // Made after the folder became the agent's, by root.
                              agent.asOrdinaryUser();
                              testsupport::writeFile(agent.logPath(), "not yours\n");
                          },
                          " belongs to another user"}));

// "info" in any case answers Info! and "start" answers Start!. A leading or trailing space or an
// empty line makes a command invalid, which gives four Invalid Command! lines. The server keeps
// serving throughout.
TEST(ConsoleMode, InfoStartAndInvalidCommandsKeepServing) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    agent.type("info\nINFO\nstart\nbogus\n quit\n\nquit \n");
    ASSERT_TRUE(agent.waitForOutput("Invalid Command!\nInvalid Command!\nInvalid Command!\n"
                                    "Invalid Command!\n"))
        << agent.output();
    std::string out = agent.output();
    EXPECT_NE(out.find("Info!\nInfo!\nStart!\nInvalid Command!\n"), std::string::npos) << out;
    EXPECT_EQ(askVersion(agent.port), versionReply);
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0);
}

// "stop" ends the process with 0 and interrupts the WebSocket server.
TEST(ConsoleMode, StopEndsTheProcess) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    agent.type("stop\n");
    EXPECT_EQ(agent.waitExit(), 0);
    EXPECT_NE(agent.output().find("Stop!\n"), std::string::npos) << agent.output();
    EXPECT_NE(agent.output().find("WebSocket Server interrupted!\n"), std::string::npos);
}

// Each spelling of quit ends the worker with the reason Interrupted in the log, and the process
// exits 0.
TEST(ConsoleMode, QuitInAnyLetterCaseEndsTheProcess) {
    for (const char* quit : {"quit\n", "QUIT\n", "Quit\n"}) {
        AgentProcess agent;
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        agent.type(quit);
        EXPECT_EQ(agent.waitExit(), 0) << quit;
        EXPECT_NE(agent.log().find("Exiting Ondrel worker thread. Reason: Interrupted\n"),
                  std::string::npos)
            << agent.log();
    }
}

// End of input neither ends the process nor reads as an empty, invalid command.
TEST(ConsoleMode, EndOfInputKeepsServing) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    agent.closeInput();
    EXPECT_EQ(askVersion(agent.port), versionReply);
    EXPECT_EQ(askVersion(agent.port), versionReply);
    EXPECT_EQ(agent.output().find("Invalid Command!"), std::string::npos) << agent.output();
}

// ---------------------------------------------------------------------------------------
// The port a start serves: a value from the options, an "ondrel:" URI or the settings file's
// one-time [UPDATE] PORT that is no port (outside 1 to 65535, not a number) means 21021, and
// the agent never announces one port while it serves another.

namespace {

// "FREE" in a case stands for a free port of the run.
struct StartPortCase {
    // The arguments, in which "FREE" stands for the run's free port.
    std::vector<std::string> args; // after the program path
    // Null means the test writes no settings file.
    const char* updatePort;        // the settings file's [UPDATE] PORT, or null
    // The port the start must name, parsed after "FREE" is replaced.
    const char* served;            // "FREE", "21021" or a literal port
};

// Replaces only the first "FREE" and leaves other text unchanged. With port 40123,
// "ondrel:?port=FREE" becomes "ondrel:?port=40123".
std::string withFreePort(std::string text, int port) {
    const std::size_t at = text.find("FREE");
    if (at != std::string::npos)
        text.replace(at, 4, std::to_string(port));
    return text;
}

} // namespace

class StartPort : public ::testing::TestWithParam<StartPortCase> {};

// A console start on the free port is checked by serving that port. Every other case holds the
// port it should serve and expects the failed start to name exactly that port.
TEST_P(StartPort, AnnouncedIsServedOrTheDefault) {
    const StartPortCase& c = GetParam();
    const int free = testsupport::freeLoopbackPort();
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(withFreePort(arg, free));
    const int served = std::stoi(withFreePort(c.served, free));
    // Only the first argument decides the mode, as on the command line.
    const bool console = args[0] == "--console";

    AgentProcess agent;
    if (c.updatePort)
        testsupport::writeFile(agent.settingsPath(), std::string("[UPDATE]\nPORT=") +
                                                         withFreePort(c.updatePort, free) + "\n");

    // A console start on the free port can be watched announcing and serving it.
    if (console && served == free) {
        // It announces the port, and serves it.
        agent.start(args);
        ASSERT_TRUE(agent.waitForOutput("Local Log is")) << agent.output();
        EXPECT_NE(agent.output().find("Ondrel has just started on port " + std::to_string(served) +
                                      "!\n"),
                  std::string::npos)
            << agent.output();
        EXPECT_EQ(askVersion(served), versionReply);
        agent.type("quit\n");
        EXPECT_EQ(agent.waitExit(), 0);
    } else {
        // The port it would serve is held: its start fails naming exactly that port (the
        // default port, or one that tray mode would announce only once the desktop is there).
        DefaultPortTurn turn;
        // If another process already holds the port, this listener fails. The agent must still
        // fail on that port, and the message says the port was held elsewhere.
        agenttest::Listener busy(served);
        EXPECT_EQ(agent.runToEnd(args), 255) << agent.output();
        EXPECT_NE(agent.output().find("Could not initialize Ondrel because port " +
                                      std::to_string(served) + " is already in use."),
                  std::string::npos)
            << agent.output() << (busy.listening() ? "" : "(held by another process)");
    }
    // The one-time port is removed after every start, successful or not, and whether or not its
    // value was a port.
    if (c.updatePort) {
        const std::string settings = testsupport::readFile(agent.settingsPath());
        EXPECT_EQ(settings.find("PORT"), std::string::npos) << settings;
    }
}

// "--port 1" with a FREE one-time port serves FREE, because the one-time port wins.
// "ondrel:?port=1" with 65536 serves 21021, so an invalid one-time port means the default, not the
// URI's port. 65535, the highest port, is served as given, and an empty value means the default.
INSTANTIATE_TEST_SUITE_P(
    Table, StartPort,
    ::testing::Values(
        // Console mode's options.
        StartPortCase{{"--console", "--port", "FREE", "--locallog", "0"}, nullptr, "FREE"},
        StartPortCase{{"--console", "--port", "99999", "--locallog", "0"}, nullptr, "21021"},
        StartPortCase{{"--console", "--port=65536", "--locallog", "0"}, nullptr, "21021"},
        StartPortCase{{"--console", "--port", "4294988317", "--locallog", "0"}, nullptr, "21021"},
        StartPortCase{{"--console", "--port", "0", "--locallog", "0"}, nullptr, "21021"},
        StartPortCase{{"--console", "--port", "-5", "--locallog", "0"}, nullptr, "21021"},
        StartPortCase{{"--console", "--port", "abc", "--locallog", "0"}, nullptr, "21021"},
        // Tray mode's options and the "ondrel:" URI.
        StartPortCase{{"-t", "--port", "FREE"}, nullptr, "FREE"},
        StartPortCase{{"-t", "--port", "99999"}, nullptr, "21021"},
        StartPortCase{{"ondrel:?port=FREE"}, nullptr, "FREE"},
        StartPortCase{{"ondrel:?port=65535"}, nullptr, "65535"},
        StartPortCase{{"ondrel:?port=65536"}, nullptr, "21021"},
        StartPortCase{{"ondrel:?port=99999"}, nullptr, "21021"},
        StartPortCase{{"ondrel:?port=-5"}, nullptr, "21021"},
        // The one-time port of the settings file, in both modes.
        StartPortCase{{"--console", "--port", "1", "--locallog", "0"}, "FREE", "FREE"},
        StartPortCase{{"--console", "--locallog", "0"}, "99999", "21021"},
        // Its low 32 bits would read 30000: not a port all the same.
        StartPortCase{{"--console", "--locallog", "0"}, "4294997296", "21021"},
        StartPortCase{{"--console", "--locallog", "0"}, "0", "21021"},
        StartPortCase{{"--console", "--locallog", "0"}, "-5", "21021"},
        StartPortCase{{"--console", "--locallog", "0"}, "abc", "21021"},
        StartPortCase{{"--console", "--locallog", "0"}, "", "21021"},
        StartPortCase{{"ondrel:?port=1"}, "FREE", "FREE"},
        StartPortCase{{"ondrel:?port=1"}, "65536", "21021"}));
