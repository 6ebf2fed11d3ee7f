#include "utils/child_process.h"
#include "utils/string.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testsupport.h"

namespace {

using testsupport::uniqueSleep;
using utils::child_process::spawn;
using utils::string::shellQuote;

// Polls (bounded) until the file exists; for commands that run in the background.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A listening socket and a plain file, both inheritable, as a careless caller would leave
// them; a started program must still hold neither.
class InheritableDescriptors : public testing::Test {
protected:
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        file = open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
    }
    void TearDown() override {
        close(listener);
        close(file);
    }

    // Finds the sleep started with the unique time, checks its descriptors and ends it.
    void expectOnlyStandardStreams(const std::string& seconds,
                                   const std::string& program = "sleep") {
        const pid_t sleeper = testsupport::findProcess({program, seconds});
        ASSERT_GT(sleeper, 0);
        const std::set<std::string> standard{"0", "1", "2"};
        EXPECT_EQ(testsupport::settledDescriptorsOf(sleeper, standard), standard);
        kill(sleeper, SIGTERM);
    }

    testsupport::TempDir dir;
    int listener = -1;
    int file = -1;
};

TEST_F(InheritableDescriptors, BackgroundProgramHoldsNoAgentSocket) {
    EXPECT_EQ(utils::child_process::spawnAsync("sleep", {uniqueSleep("1001.25")}, 0), 0);
    expectOnlyStandardStreams(uniqueSleep("1001.25"));
}

TEST_F(InheritableDescriptors, ShellLineHoldsNoAgentSocket) {
    EXPECT_EQ(utils::child_process::startShellLine("cd / ; sleep " + uniqueSleep("1001.5") + " &"),
              0);
    expectOnlyStandardStreams(uniqueSleep("1001.5"));
}

TEST_F(InheritableDescriptors, WaitedAndCapturedProgramsHoldNoAgentSocket) {
    int64_t waited = 0;
    std::thread waiting([&] { waited = spawn("exec sleep", {uniqueSleep("1001.75")}, false, 0); });
    expectOnlyStandardStreams(uniqueSleep("1001.75"));
    waiting.join();
    EXPECT_TRUE(WIFSIGNALED(waited));

    std::string output;
    int64_t captured = 0;
    std::thread capturing([&] {
        captured = spawn("echo", {"x;", "exec", "sleep", uniqueSleep("1002.0")}, false, 0, &output);
    });
    expectOnlyStandardStreams(uniqueSleep("1002.0"));
    capturing.join();
    EXPECT_EQ(captured, 2);
    EXPECT_EQ(output, "x\n");
}

// Lets this process's stopped children go on; how many there were.
int continueStoppedChildren() {
    const std::string self = std::to_string(getpid());
    int continued = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self && (state == "T" || state == "t")) {
            kill(std::stoi(entry->d_name), SIGCONT);
            ++continued;
        }
    }
    if (proc)
        closedir(proc);
    return continued;
}

TEST(SpawnWaiting, StoppedChildIsAnsweredAndCollectedWhenItEnds) {
    const int64_t status = spawn("kill", {"-STOP", "$$;", "exit", "0"}, false, 0);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // The stopped shell is the only stopped child of this process; let it go on.
    EXPECT_EQ(continueStoppedChildren(), 1);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST(SpawnShellLine, RunsTheLineAsGivenWithoutWaiting) {
    testsupport::TempDir dir;
    const std::string out = dir.file("out");
    EXPECT_EQ(utils::child_process::startShellLine("cd " + shellQuote(dir.path()) +
                                                   " ; echo \"$PWD\" > out &"),
              0);
    ASSERT_TRUE(waitForFile(out));
    for (int i = 0; i < 500 && testsupport::readFile(out).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::readFile(out), dir.path() + "\n");
}

// A script that waits until the file $1 exists, then makes the file $2.
std::string gatedScript(const testsupport::TempDir& dir) {
    const std::string script = dir.file("wait.sh");
    testsupport::writeFile(script, "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.01; done\n"
                                   "touch \"$2\"\n");
    EXPECT_EQ(chmod(script.c_str(), 0755), 0);
    return script;
}

TEST(SpawnWaiting, ReturnsTheRawWaitStatus) {
    EXPECT_EQ(spawn("true", {}, false, 0), 0);
    EXPECT_EQ(spawn("exit", {"3"}, false, 0), 768);
    EXPECT_EQ(spawn("sh", {"-c", "'exit 7'"}, false, 0), 7 * 256);
    EXPECT_EQ(spawn("no-such-command-ondrel", {}, false, 0), 127 * 256);
}

TEST(SpawnWaiting, ArgumentsAreInterpretedByTheShell) {
    testsupport::TempDir dir;
    const std::string out = dir.file("out.txt");
    EXPECT_EQ(spawn("echo", {"a", "$((1+2))", ">", shellQuote(out)}, false, 3), 0);
    EXPECT_EQ(testsupport::readFile(out), "a 3\n");
}

TEST(SpawnWaiting, ProgramTextWithoutSlashMayBeACommandLine) {
    EXPECT_EQ(spawn("true; exit 2", {}, false, 0), 512);
    std::string output;
    EXPECT_EQ(spawn("printf x; printf", {"y"}, false, 0, &output), 0);
    EXPECT_EQ(output, "xy");
}

TEST(SpawnWaiting, PathProgramIsQuotedWhole) {
    testsupport::TempDir dir;
    // A path with a blank and a single quote still names one program.
    const std::string program = dir.file("my 'tool'.sh");
    testsupport::writeFile(program, "#!/bin/sh\necho \"$1\" > \"$2\"\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string out = dir.file("out");
    EXPECT_EQ(spawn(program, {"hello", shellQuote(out)}, false, 0), 0);
    EXPECT_EQ(testsupport::readFile(out), "hello\n");
}

TEST(SpawnNotFound, NothingRunsInAnyMode) {
    testsupport::TempDir dir;
    const std::string marker = dir.file("ran");
    const std::string touch = "touch " + shellQuote(marker);
    std::string output = "kept";
    for (bool background : {false, true}) {
        EXPECT_EQ(spawn("C:\\Windows\\" + touch, {}, background, 0), 2);
        EXPECT_EQ(spawn(dir.file("missing"), {";", touch}, background, 0), 2);
    }
    EXPECT_EQ(spawn("x\\y", {";", touch}, false, 0, &output), 2);
    EXPECT_EQ(output, "kept");
    // A background start after them, waited for: a start of the refused ones, made earlier,
    // would have touched the marker first.
    const std::string later = dir.file("later");
    EXPECT_EQ(spawn("touch", {shellQuote(later)}, true, 0), 0);
    EXPECT_TRUE(waitForFile(later));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(SpawnNotFound, ProgramCheckDoesNotWaitOnAFifo) {
    testsupport::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    // Readable, so it is handed to the shell, which cannot execute it.
    EXPECT_EQ(spawn(fifo, {}, false, 0), 126 * 256);
}

TEST(SpawnNotFound, UnreadableExecutableCountsAsNotFound) {
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string program = dir.file("exec-only");
    testsupport::writeFile(program, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(program.c_str(), 0111), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(spawn(program, {}, false, 0), 2);
        return;
    }
    // Root reads every file: the check runs in a child that has become "nobody".
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(spawn(program, {}, false, 0) == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SpawnCapture, AppendsStandardOutput) {
    std::string output = "before:";
    EXPECT_EQ(spawn("printf", {"'%s|%s'", "a", "b"}, false, 0, &output), 0);
    EXPECT_EQ(output, "before:a|b");
    // Standard error is not captured.
    EXPECT_EQ(spawn("echo", {"err", ">&2;", "echo", "out"}, false, 0, &output), 0);
    EXPECT_EQ(output, "before:a|bout\n");
}

TEST(SpawnCapture, LongLinesArriveWhole) {
    std::string output;
    EXPECT_EQ(spawn("head", {"-c", "5000", "/dev/zero", "|", "tr", "'\\0'", "x;", "echo"}, false, 0,
                    &output),
              0);
    EXPECT_EQ(output, std::string(5000, 'x') + "\n");
}

TEST(SpawnCapture, FailingCommandGivesTwoAndAMessage) {
    std::string output;
    testing::internal::CaptureStdout();
    int64_t result = spawn("echo", {"partial;", "exit", "4"}, false, 0, &output);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "partial\n");
    EXPECT_EQ(printed, "Command not found or exited with error status\n");
}

TEST(SpawnBackground, StartsWithoutWaitingAndLeavesNoZombie) {
    testsupport::TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string done = dir.file("done");
    // The command waits for the gate, so it is still running when spawnAsync returns.
    const std::string script = gatedScript(dir);
    EXPECT_EQ(utils::child_process::spawnAsync(script, {shellQuote(gate), shellQuote(done)}, 3), 0);
    EXPECT_NE(access(done.c_str(), F_OK), 0);
    testsupport::writeFile(gate, "");
    ASSERT_TRUE(waitForFile(done));

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(utils::child_process::spawnAsync("true", {}, 0), 0);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST(SpawnWithin, EndedCommandsGiveTheirStatusAndSlowOnesGoOnInTheBackground) {
    using utils::child_process::spawnWithin;
    EXPECT_EQ(spawnWithin("true", {}, 5000), 0);
    EXPECT_EQ(spawnWithin("exit", {"3"}, 5000), 768);
    EXPECT_EQ(spawnWithin("C:\\lpr.exe", {}, 5000), utils::child_process::kNotFound);

    testsupport::TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string done = dir.file("done");
    const std::string script = gatedScript(dir);
    EXPECT_EQ(spawnWithin(script, {shellQuote(gate), shellQuote(done)}, 50),
              utils::child_process::kStillRunning);
    testsupport::writeFile(gate, "");
    ASSERT_TRUE(waitForFile(done));
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST(SpawnWithin, CapturesWhatTheCommandWroteByItsEnd) {
    using utils::child_process::spawnWithin;
    std::string output = "before:";
    EXPECT_EQ(spawnWithin("printf", {"'%s|%s'", "a", "b"}, 5000, &output), 0);
    EXPECT_EQ(output, "before:a|b");
    output.clear();
    // More than the capture keeps: its last bytes, the program read to its end all the same.
    EXPECT_EQ(spawnWithin("seq", {"1", "30000"}, 5000, &output), 0);
    EXPECT_EQ(output.size(), utils::child_process::kCaptureLimit);
    EXPECT_TRUE(output.ends_with("\n29999\n30000\n")) << output.substr(output.size() - 20);

    output.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(spawnWithin("echo", {"partial;", "exit", "4"}, 5000, &output), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Command not found or exited with error status\n");
    EXPECT_EQ(output, "partial\n");

    // A program the command leaves running holds the pipe; its end is not waited for.
    output.clear();
    EXPECT_EQ(spawnWithin("echo", {"first;", "sleep", uniqueSleep("1003.5"), "&"}, 5000, &output),
              0);
    EXPECT_EQ(output, "first\n");
    const pid_t sleeper = testsupport::findProcess({"sleep", uniqueSleep("1003.5")});
    ASSERT_GT(sleeper, 0);
    kill(sleeper, SIGTERM);
}

TEST(SpawnWithin, SlowAndStoppedCommandsAreAnsweredWithinTheBound) {
    using utils::child_process::spawnWithin;
    testsupport::TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string done = dir.file("done");
    std::string output;
    EXPECT_EQ(spawnWithin(gatedScript(dir), {shellQuote(gate), shellQuote(done)}, 50, &output),
              utils::child_process::kStillRunning);
    testsupport::writeFile(gate, "");
    ASSERT_TRUE(waitForFile(done));

    const int64_t stopped = spawnWithin("kill", {"-STOP", "$$;", "exit", "0"}, 5000);
    ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
    EXPECT_EQ(continueStoppedChildren(), 1);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST(SpawnFailure, NoChildIsReportedByTheResult) {
    // Where no process may be started, every mode answers -1 and the process goes on (it
    // used to end the whole agent).
    EXPECT_TRUE(testsupport::holdsWithoutNewProcesses([] {
        std::string output;
        return spawn("true", {}, false, 0) == utils::child_process::kStartFailed &&
               spawn("true", {}, false, 0, &output) == utils::child_process::kStartFailed &&
               spawn("true", {}, true, 0) == utils::child_process::kStartFailed && output.empty();
    }));
}

// A program that writes what it sees of itself to its own path with ".out" added (the whole
// file appears at once): its standard input, its session, its pid, then its arguments, one
// per line. Its signal mask and ignored signals, as a program it executes inherits them, go
// to ".signals" afterwards.
std::string selfReporter(const testsupport::TempDir& dir) {
    const std::string script = dir.file("reporter");
    testsupport::writeFile(script,
                           "#!/bin/sh\n"
                           "{ readlink /proc/$$/fd/0; cut -d' ' -f6 /proc/$$/stat; echo $$\n"
                           "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                           "} > \"$0.part\"\n"
                           "mv \"$0.part\" \"$0.out\"\n"
                           "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$0.signals\"\n");
    chmod(script.c_str(), 0755);
    return script;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::istringstream text(testsupport::readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// The signal set of a "SigBlk:" or "SigIgn:" line of /proc/<pid>/status.
unsigned long long signalSet(const std::string& line) {
    return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
}

// The caller's standard input is a pipe for the life of the object (a test runner's is
// often /dev/null already, which would hide a program that keeps the caller's).
class StandardInputFromAPipe {
public:
    StandardInputFromAPipe() {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        saved = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        writing = ends[1];
    }
    ~StandardInputFromAPipe() {
        if (saved >= 0) {
            ::dup2(saved, STDIN_FILENO);
            ::close(saved);
        }
        if (writing >= 0)
            ::close(writing);
    }
    StandardInputFromAPipe(const StandardInputFromAPipe&) = delete;
    StandardInputFromAPipe& operator=(const StandardInputFromAPipe&) = delete;

    bool ok() const { return saved >= 0 && writing >= 0; }

private:
    int saved = -1;
    int writing = -1;
};

TEST(SpawnDetached, ArgumentsArriveAsTheyAreInASessionOfTheirOwn) {
    testsupport::TempDir dir;
    const std::string script = selfReporter(dir);
    const std::string probe = dir.file("pwned");
    const std::vector<std::string> arguments = {"$(touch " + probe + ")",
                                                "`touch " + probe + "`",
                                                "';touch " + probe + ";'",
                                                "\"; touch " + probe,
                                                "a  b",
                                                "",
                                                "--app=\"x\""};
    // The caller's blocked and ignored signals are not the program's.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &old);
    std::vector<std::string> argv = {script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int64_t result = -1;
    {
        StandardInputFromAPipe input;
        ASSERT_TRUE(input.ok());
        result = utils::child_process::spawnDetached(argv);
    }
    sigaction(SIGUSR1, &old, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(result, 0);

    ASSERT_TRUE(waitForFile(script + ".out"));
    const std::vector<std::string> lines = linesOf(script + ".out");
    ASSERT_EQ(lines.size(), 3 + arguments.size());
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], lines[2]) << "not the leader of a session of its own";
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), arguments);
    EXPECT_NE(access(probe.c_str(), F_OK), 0);

    ASSERT_TRUE(waitForFile(script + ".signals"));
    std::vector<std::string> signals;
    for (int i = 0; i < 500 && signals.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        signals = linesOf(script + ".signals");
    }
    ASSERT_EQ(signals.size(), 2u);
    // Only the C library's own real-time signals may differ: they are its business.
    const unsigned long long standard = (1ull << 31) - 1;
    EXPECT_EQ(signalSet(signals[0]) & standard, 0u) << signals[0];
    EXPECT_EQ(signalSet(signals[1]) & standard, 0u) << signals[1];
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

// A background start leaves the agent's terminal alone, as "&" did: its shell leads a session
// of its own (no Ctrl-C or hang-up of the agent's terminal reaches it, and it cannot read that
// terminal) and its standard input is /dev/null.
TEST(SpawnBackground, RunsInASessionOfItsOwnWithNothingToRead) {
    testsupport::TempDir dir;
    const std::string script = selfReporter(dir);
    {
        StandardInputFromAPipe input;
        ASSERT_TRUE(input.ok());
        ASSERT_EQ(spawn(script, {"a"}, true, 0), 0);
    }
    ASSERT_TRUE(waitForFile(script + ".out"));
    const std::vector<std::string> lines = linesOf(script + ".out");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_NE(lines[1], std::to_string(getsid(0)));
    EXPECT_EQ(lines[3], "a");
    ASSERT_TRUE(waitForFile(script + ".signals"));
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST_F(InheritableDescriptors, DetachedProgramHoldsNoAgentSocket) {
    EXPECT_EQ(utils::child_process::spawnDetached({"/bin/sleep", uniqueSleep("1003.25")}), 0);
    expectOnlyStandardStreams(uniqueSleep("1003.25"), "/bin/sleep");
}

TEST(SpawnDetached, WhatCannotBeExecutedIsNotFound) {
    using utils::child_process::kNotFound;
    using utils::child_process::spawnDetached;
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("plain"), "#!/bin/sh\n");
    chmod(dir.file("plain").c_str(), 0644);
    EXPECT_EQ(spawnDetached({dir.file("missing")}), kNotFound);
    EXPECT_EQ(spawnDetached({dir.path()}), kNotFound);
    EXPECT_EQ(spawnDetached({dir.file("plain")}), kNotFound);
    // Run as given: a bare name is not looked up in PATH.
    EXPECT_EQ(spawnDetached({"true"}), kNotFound);
    EXPECT_EQ(spawnDetached({}), utils::child_process::kStartFailed);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
    EXPECT_TRUE(testsupport::holdsWithoutNewProcesses(
        [] { return spawnDetached({"/bin/true"}) == utils::child_process::kStartFailed; }));
}

TEST(SpawnSync, IsTheWaitingOrCaptureMode) {
    std::string output;
    EXPECT_EQ(utils::child_process::spawnSync("exit", {"1"}, 0), 256);
    EXPECT_EQ(utils::child_process::spawnSync("echo", {"hi"}, 0, &output), 0);
    EXPECT_EQ(output, "hi\n");
}

} // namespace

namespace {

// The SigIgn and SigBlk masks of a /proc/<pid>/status text; -1 for one that is missing.
std::pair<long long, long long> signalMasks(const std::string& status) {
    long long ignored = -1, blocked = -1;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = std::stoll(line.substr(7), nullptr, 16);
        if (line.rfind("SigBlk:", 0) == 0)
            blocked = std::stoll(line.substr(7), nullptr, 16);
    }
    return {ignored, blocked};
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The status text that cp copied, once its signal lines are all there (cp writes as it
// reads); "" after five seconds.
std::string copiedStatus(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const std::string text = readWhole(path);
        const std::size_t caught = text.find("\nSigCgt:");
        if (caught != std::string::npos && text.find('\n', caught + 1) != std::string::npos)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

} // namespace

// The agent ignores SIGPIPE (for its sockets) and a thread of it may block signals: no started
// program may inherit either, in any mode, or a pipeline writing to a closed pipe never ends.
TEST(SpawnSignals, EveryModeStartsWithDefaultActionsAndAnEmptyMask) {
    using namespace utils::child_process;
    struct sigaction ignore {}, savedAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedAction), 0);
    sigset_t usr1, savedMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &savedMask), 0);

    testsupport::TempDir dir;
    // The started program itself (grep) reports its own masks, written whole before the name
    // appears.
    auto toFile = [&](const std::string& file) {
        return std::vector<std::string>{"'^Sig'", "/proc/self/status", ">", shellQuote(file + ".part"),
                                        "&&", "mv", shellQuote(file + ".part"), shellQuote(file)};
    };
    auto line = [&](const std::string& file) {
        std::string text = "grep";
        for (const std::string& arg : toFile(file))
            text += " " + arg;
        return text;
    };
    std::string captured, within;
    const std::vector<std::pair<const char*, std::function<std::string()>>> modes = {
        {"background",
         [&] {
             spawn("grep", toFile(dir.file("bg")), true, 0);
             return waitForFile(dir.file("bg")) ? readWhole(dir.file("bg")) : "";
         }},
        {"waiting",
         [&] {
             spawn("grep", toFile(dir.file("wait")), false, 0);
             return readWhole(dir.file("wait"));
         }},
        {"capture",
         [&] {
             spawn("grep", {"'^Sig'", "/proc/self/status"}, false, 0, &captured);
             return captured;
         }},
        {"within",
         [&] {
             spawnWithin("grep", {"'^Sig'", "/proc/self/status"}, 5000, &within);
             return within;
         }},
        {"shell line",
         [&] {
             startShellLine(line(dir.file("line")));
             return waitForFile(dir.file("line")) ? readWhole(dir.file("line")) : "";
         }},
        {"detached",
         [&] {
             spawnDetached({"/bin/sh", "-c", line(dir.file("detached"))});
             return waitForFile(dir.file("detached")) ? readWhole(dir.file("detached")) : "";
         }},
        // A shell empties its mask as it starts, so only a program started without one shows
        // the mask the start gave it, as launch mode's browser is started.
        {"detached, no shell",
         [&] {
             spawnDetached({"/bin/cp", "/proc/self/status", dir.file("direct")});
             return copiedStatus(dir.file("direct"));
         }},
    };
    for (const auto& [mode, run] : modes) {
        const auto [ignored, blocked] = signalMasks(run());
        EXPECT_EQ(ignored, 0) << mode;
        EXPECT_EQ(blocked, 0) << mode;
    }
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGPIPE, &savedAction, nullptr);
}
