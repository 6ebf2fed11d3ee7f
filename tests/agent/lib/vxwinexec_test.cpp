#include "vxwinexec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "testsupport.h"
#include "utils/string.h"

namespace {

// A script that writes each of its arguments on a line of $RECORD, then its working folder.
void makeRecorder(const std::string& path, const std::string& extra = "") {
    testsupport::writeFile(path, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                                 "printf 'pwd=%s\\n' \"$PWD\"; } > \"$RECORD.tmp\"\n"
                                 "mv \"$RECORD.tmp\" \"$RECORD\"\n" +
                                     extra);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The recorded text once the file is there (background starts), "" after five seconds.
std::string recorded(const std::string& record) {
    for (int i = 0; i < 500; ++i) {
        if (access(record.c_str(), F_OK) == 0)
            return testsupport::readFile(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

class Programs : public testing::Test {
protected:
    void SetUp() override { makeRecorder(recorder); }

    std::string lines(const std::string& text) { return text + "pwd=" + cwd() + "\n"; }
    static std::string cwd() {
        char buffer[4096];
        return getcwd(buffer, sizeof buffer) ? buffer : "";
    }

    testsupport::TempDir dir;
    std::string recorder = dir.file("rec.sh");
    std::string record = dir.file("record");
    testsupport::ScopedEnv recordEnv{"RECORD", record};
};

TEST_F(Programs, CommandLineArgumentsReachTheProgram) {
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"a  b", "a\nb\n"},
        {"\"a b\" 'c d' e", "a b\nc d\ne\n"},
        {"L:\\dir\\file.txt x", "/dir/file.txt\nx\n"},
        {"\"L:\\a b\\c\" 'L:\\d'", "/a b/c\nL:\\d\n"}, // only the first argument is rewritten
        {"\"C:\\Program Files\\x\"", "C:/Program Files/x\n"},
        {"xL:aL:/b", "xaL:/b\n"}, // the first "L:" goes, wherever it is
    };
    for (const Case& c : cases) {
        unlink(record.c_str());
        const std::string line = recorder + (c.arguments.empty() ? "" : " " + c.arguments);
        EXPECT_EQ(VxWinExec(line, 1, false), 0) << line;
        EXPECT_EQ(testsupport::readFile(record), lines(c.expected)) << line;
    }
}

TEST_F(Programs, WaitingAndBackgroundResults) {
    const std::string failing = dir.file("three.sh");
    testsupport::writeFile(failing, "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(chmod(failing.c_str(), 0755), 0);
    EXPECT_EQ(VxWinExec(failing, 10, false), 768);
    EXPECT_EQ(VxWinExec("sh -c 'exit 0'", 10, false), 0);
    EXPECT_EQ(VxWinExec(dir.file("missing"), 10, false), 2);
    EXPECT_EQ(VxWinExec("C:\\tools\\x.exe", 10, true), 2);

    EXPECT_EQ(VxWinExec(recorder + " bg", 5, true), 0);
    EXPECT_EQ(recorded(record), lines("bg\n"));
}

TEST_F(Programs, PrinterProgramsRunFromTheirFolder) {
    const std::string printerDir = dir.path() + "/";
    for (const char* name : {"printer", "plexaprinter"})
        makeRecorder(dir.file(name));
    for (const std::string program : {"printer", "./printer", "plexaprinter", "./plexaprinter"}) {
        unlink(record.c_str());
        EXPECT_EQ(VxWinExec(program + " L:\\spool\\job.prn", 1, false, printerDir), 0) << program;
        EXPECT_EQ(testsupport::readFile(record), lines("/spool/job.prn\n")) << program;
    }
    // Any other program is looked up as usual: here it does not exist.
    EXPECT_EQ(VxWinExec("myprinter x", 1, false, printerDir), 127 * 256);
}

TEST_F(Programs, PrinterVersionIsTheNumberAtTheEndOfItsOutput) {
    const std::string printerDir = dir.path() + "/";
    struct Case {
        std::string script;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"echo 'Printer tool 1.2'; echo 0010203", 10203},
        {"printf 'v0010203'", 10203},
        {"printf '42'", 42},
        {"printf 'no version here'", 0},
        {"echo 0010203; exit 1", 2},
    };
    for (const Case& c : cases) {
        testsupport::writeFile(dir.file("printer"), "#!/bin/sh\n" + c.script + "\n");
        ASSERT_EQ(chmod(dir.file("printer").c_str(), 0755), 0);
        testing::internal::CaptureStdout();
        // The version request waits, even when the message asks for the background.
        EXPECT_EQ(VxWinExec("printer --retversion", 1, true, printerDir), c.expected) << c.script;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Programs, PrinterArgumentsAreRewrittenWithTheVersionRequest) {
    makeRecorder(dir.file("printer"), "echo 0000007\n");
    EXPECT_EQ(VxWinExec_Printer("printer", {"L:\\x\\--retversion"}, 0, true, dir.path() + "/"), 7);
    EXPECT_EQ(testsupport::readFile(record), lines("/x/--retversion\n"));
}

class ShellExecute : public Programs {
protected:
    // True when nothing named `pwned` turned up in the folder or the working folder. Called
    // once the start's record is there: an injected command runs before the program (in
    // the folder's name) or shows in the record (the program's own name cut short).
    bool notPwned(const std::string& folder) {
        return access((folder + "/pwned").c_str(), F_OK) != 0 && access("pwned", F_OK) != 0;
    }
};

TEST_F(ShellExecute, NothingRunsForAnEmptyPart) {
    EXPECT_EQ(shellExecute(recorder, "", dir.path()), kShellExecuteDone);
    EXPECT_EQ(shellExecute(recorder, "x", ""), kShellExecuteDone);
    EXPECT_EQ(shellExecute("", "x", dir.path()), kShellExecuteDone);
    EXPECT_EQ(shellExecute("https://example.invalid/", "", dir.path()), kShellExecuteFailed);
    EXPECT_EQ(shellExecute(dir.file("missing"), "x", dir.path()), kShellExecuteFailed);
    EXPECT_EQ(shellExecute("C:\\tools\\x.exe", "x", dir.path()), kShellExecuteFailed);
    // A start that must happen, after them: once its record is there, a start of the calls
    // above would have recorded first, and the record is this one's alone.
    EXPECT_EQ(shellExecute(recorder, "last", dir.path()), kShellExecuteDone);
    EXPECT_EQ(recorded(record), "last\npwd=" + dir.path() + "\n");
}

// The working folder for the life of the object: a command that runs where it must not
// leaves its files in a temporary folder, never in the build tree for the next runs.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer))
            previous = buffer;
        moved = chdir(folder.c_str()) == 0;
    }
    ~WorkingFolder() {
        if (moved && chdir(previous.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << previous;
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    bool moved = false;

private:
    std::string previous;
};

// A command such as "rm *.tmp" must run in the folder asked for or not at all: with a folder
// that is not there nothing runs, here or anywhere, and the answer is the failure.
TEST_F(ShellExecute, AFolderThatIsNotThereRunsNothing) {
    testsupport::TempDir agentFolder;
    WorkingFolder working(agentFolder.path());
    ASSERT_TRUE(working.moved);
    for (const std::string& missing : {dir.file("no/such/folder"), dir.file("recorder-file")}) {
        if (missing == dir.file("recorder-file"))
            testsupport::writeFile(missing, "a file, not a folder");
        EXPECT_EQ(shellExecute("touch", "made.txt", missing), kShellExecuteFailed) << missing;
        EXPECT_EQ(shellExecute(recorder, "x", missing), kShellExecuteFailed) << missing;
    }
    // A start made after them, into a folder that is there, has run: so would they have.
    ASSERT_EQ(shellExecute(recorder, "after", dir.path()), kShellExecuteDone);
    ASSERT_EQ(recorded(record), "after\npwd=" + dir.path() + "\n");
    EXPECT_NE(access("made.txt", F_OK), 0) << "ran in the working folder";
    EXPECT_NE(access(dir.file("made.txt").c_str(), F_OK), 0);
}

// A folder that is there but cannot be entered passes the check; the shell's "cd" then fails,
// and the program must not run in the agent's own folder instead. Root enters any folder, so
// the start is made by another user (or, without root, by the user with a folder of mode 0).
TEST_F(ShellExecute, AFolderThatCannotBeEnteredRunsNothingElsewhere) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    const std::string agentFolder = dir.file("agent");
    ASSERT_EQ(mkdir(agentFolder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(agentFolder.c_str(), 0777), 0);
    const int status = testsupport::statusInChild(
        [&] {
            const std::string record = agentFolder + "/record";
            if (chdir(agentFolder.c_str()) != 0 || setenv("RECORD", record.c_str(), 1) != 0)
                return 10;
            if (access(locked.c_str(), X_OK) == 0)
                return 11; // the folder can be entered: nothing to show
            // The recorder runs after the "cd ... && touch" whatever the cd did, in the same
            // shell: once its record is there, a touch would have been made.
            if (shellExecute("touch", "made.txt; " + recorder + " after", locked) !=
                kShellExecuteDone)
                return 12;
            if (recorded(record) != "after\npwd=" + agentFolder + "\n")
                return 13;
            return access((agentFolder + "/made.txt").c_str(), F_OK) == 0 ? 14 : 0;
        },
        true);
    EXPECT_EQ(status, 0) << "10 set-up, 11 enterable, 12 refused, 13 no record, 14 ran in the "
                            "agent's folder";
}

TEST_F(ShellExecute, FolderAndProgramAreOneWordEach) {
    const std::string folder = dir.file("a b'c\"d$(touch pwned)`touch pwned`");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(shellExecute(recorder, "\"one arg\" two", folder), kShellExecuteDone);
    EXPECT_EQ(recorded(record), "one arg\ntwo\npwd=" + folder + "\n");
    EXPECT_TRUE(notPwned(folder));

    // A program name with ";" is one name, here a script in the folder.
    unlink(record.c_str());
    const std::string odd = folder + "/rec;touch pwned";
    makeRecorder(odd);
    EXPECT_EQ(shellExecute(odd, "x", folder), kShellExecuteDone);
    EXPECT_EQ(recorded(record), "x\npwd=" + folder + "\n");
    EXPECT_TRUE(notPwned(folder));

    // A bare name with ";" is one name looked up in PATH: the program of that name records;
    // cut at the ";" it would run true and then touch, and record nothing.
    unlink(record.c_str());
    testsupport::TempDir bin;
    makeRecorder(bin.file("true;touch pwned"));
    testsupport::ScopedEnv path("PATH", bin.path() + ":" + std::getenv("PATH"));
    EXPECT_EQ(shellExecute("true;touch pwned", "x", folder), kShellExecuteDone);
    EXPECT_EQ(recorded(record), "x\npwd=" + folder + "\n");
    EXPECT_TRUE(notPwned(folder));
}

TEST_F(ShellExecute, ParametersAreTheCommandsOwn) {
    EXPECT_EQ(shellExecute("echo", "hello > out.txt", dir.path()), kShellExecuteDone);
    const std::string out = dir.file("out.txt");
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (access(out.c_str(), F_OK) == 0)
            text = testsupport::readFile(out);
    }
    EXPECT_EQ(text, "hello\n");
}

TEST_F(ShellExecute, ManyStartsLeaveNoZombie) {
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(shellExecute("true", "x", dir.path()), kShellExecuteDone);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(VxWinExec("true", 0, true), 0);
    EXPECT_EQ(testsupport::zombieChildrenAfterReaping(), 0);
}

TEST_F(ShellExecute, ShellThatCannotStartAnswersTwo) {
    EXPECT_TRUE(testsupport::holdsWithoutNewProcesses(
        [] { return shellExecute("true", "x", "/") == kShellExecuteFailed; }));
}

} // namespace
