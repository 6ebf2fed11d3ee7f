#include "tlocallog.h"

#include "requiredskip.h"
#include "testsupport.h"
#include "utils/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string prefix = R"(\[\d{6} \d\d:\d\d:\d\d\.\d{1,3}\] )";

// Points TMPDIR at a fresh folder for the life of the fixture, so the log lands there.
class TLocalLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        hadTmpDir = old != nullptr;
        if (old)
            oldTmpDir = old;
        ::setenv("TMPDIR", (dir.path() + "/").c_str(), 1);
        logFile = dir.path() + "/" + utils::path::stem(utils::path::executablePath()) + ".log";
    }
    void TearDown() override {
        if (hadTmpDir)
            ::setenv("TMPDIR", oldTmpDir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::string contents() const {
        std::error_code ec;
        return std::filesystem::exists(logFile, ec) ? testsupport::readFile(logFile) : "";
    }
    bool exists(const std::string& path) const {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    testsupport::TempDir dir;
    std::string logFile;
    bool hadTmpDir = false;
    std::string oldTmpDir;
};

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

} // namespace

TEST_F(TLocalLogTest, NamesTheFileAfterTheExecutableInTheTemporaryFolder) {
    TLocalLog log;
    EXPECT_EQ(log.getFileName(), logFile);
    EXPECT_EQ(log.getBackupName(), logFile + ".bak");
}

TEST_F(TLocalLogTest, TakesTmpWhenTmpDirIsUnset) {
    ::unsetenv("TMPDIR");
    const char* oldTmp = std::getenv("TMP");
    std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMP", "/var/tmp", 1);
    TLocalLog log;
    EXPECT_EQ(log.getFileName(),
              "/var/tmp/" + utils::path::stem(utils::path::executablePath()) + ".log");
    if (oldTmp)
        ::setenv("TMP", saved.c_str(), 1);
    else
        ::unsetenv("TMP");
}

TEST_F(TLocalLogTest, OffCreatesNoFileAndWritesNothing) {
    {
        TLocalLog log;
        log.setMaxLocalLogSize(5242880);
        log.writeLocalLog("text\n", true);
        log.writeLocalLog(0x816D, 1, "T1", "S1", true, 37, false);
    }
    EXPECT_FALSE(exists(logFile));
}

TEST_F(TLocalLogTest, SwitchingOnOpensAPrivateFileAndWritesTheOpeningLine) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    EXPECT_TRUE(log.isWriting());
    EXPECT_TRUE(matches(contents(), prefix + "Openning log file\\.\\.\\.\n")) << contents();
    struct stat st;
    ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TLocalLogTest, TextsWithAndWithoutTheTimePrefix) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    log.writeLocalLog("console mirror without line end", false);
    log.writeLocalLog("stamped\n", true);
    EXPECT_TRUE(matches(contents(), prefix + "Openning log file\\.\\.\\.\n" +
                                        "console mirror without line end" + prefix + "stamped\n"))
        << contents();
}

TEST_F(TLocalLogTest, MessageLinesCarryIdsHandleSizeDirectionAndName) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    log.writeLocalLog(0x816D, 1, "T1", "S1", true, 37, false);
    log.writeLocalLog(0x816D, 1, "T1", "S1", false, 9, false);
    log.writeLocalLog(0x7777, 513, "th", "se", true, 12345678, false);
    // A failed send's result is written as the negative number it is.
    log.writeLocalLog(0x816D, 1, "T1", "S1", false, -98, false);
    std::string expected =
        prefix + "Openning log file\\.\\.\\.\n" + prefix +
        " TT1\tS S1\tO 1\tSz 0000037\tRCV \\(VX_QUIT \\| BIT_COMMIT\\)\n" + prefix +
        " TT1\tS S1\tO 1\tSz 0000009\tSND \\(VX_QUIT \\| BIT_COMMIT\\)\n" + prefix +
        " Tth\tS se\tO 513\tSz 12345678\tRCV \\(MSG_UNKNOWN\\)\n" + prefix +
        " TT1\tS S1\tO 1\tSz -000098\tSND \\(VX_QUIT \\| BIT_COMMIT\\)\n";
    EXPECT_TRUE(matches(contents(), expected)) << contents();
}

TEST_F(TLocalLogTest, ElapsedLine) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    log.getTime(false);
    std::string line;
    log.getTime(true, &line);
    EXPECT_TRUE(matches(line, R"(       00:\d\d:\d\d\.\d{4}\n)")) << line;
}

TEST_F(TLocalLogTest, SwitchingOffAndOnAppendsToTheSameFile) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    log.useLocalLog(false);
    log.writeLocalLog("dropped\n", true);
    log.useLocalLog(true);
    log.writeLocalLog("kept\n", false);
    EXPECT_TRUE(matches(contents(), prefix + "Openning log file\\.\\.\\.\n" + prefix +
                                        "Openning log file\\.\\.\\.\nkept\n"))
        << contents();
}

TEST_F(TLocalLogTest, DestructionWritesTheClosingLinesOnlyWhileOn) {
    {
        TLocalLog log;
        log.setMaxLocalLogSize(5242880);
        log.useLocalLog(true);
    }
    EXPECT_TRUE(matches(contents(), prefix + "Openning log file\\.\\.\\.\n" + prefix +
                                        "Closing Ondrel\\.\\.\\.\n" + prefix +
                                        "Closing log file\\.\\.\\.\n"))
        << contents();
    std::string before = contents();
    {
        TLocalLog log;
        log.setMaxLocalLogSize(5242880);
        log.useLocalLog(true);
        log.useLocalLog(false);
    }
    EXPECT_TRUE(matches(contents().substr(before.size()), prefix + "Openning log file\\.\\.\\.\n"))
        << contents();
}

TEST_F(TLocalLogTest, RotatesToTheBackupAndDropsTheOldBackup) {
    testsupport::writeFile(logFile + ".bak", "old backup\n");
    TLocalLog log;
    const int maxSize = 4000;
    log.setMaxLocalLogSize(maxSize);
    log.useLocalLog(true);
    const std::string line(99, 'x');
    for (int i = 0; i < 1000; ++i)
        log.writeLocalLog((line + "\n").c_str(), false);
    ASSERT_TRUE(exists(logFile + ".bak"));
    std::string backup = testsupport::readFile(logFile + ".bak");
    EXPECT_EQ(backup.find("old backup"), std::string::npos);
    EXPECT_NE(backup.find("Closing log file..."), std::string::npos);
    // At most the lines of 201 writes (and the opening line) beyond the limit.
    EXPECT_LT(contents().size(), static_cast<std::size_t>(maxSize) + 202 * 100 + 64);
    EXPECT_TRUE(matches(contents().substr(0, 64), prefix + "Openning log file\\.\\.\\.\n(.|\n)*"));
}

TEST_F(TLocalLogTest, AnOversizedFileIsMovedAsideAtTheFirstOpening) {
    testsupport::writeFile(logFile, std::string(5000, 'y'));
    TLocalLog log;
    log.setMaxLocalLogSize(4000);
    log.useLocalLog(true);
    EXPECT_EQ(testsupport::readFile(logFile + ".bak"), std::string(5000, 'y'));
    EXPECT_TRUE(matches(contents(), prefix + "Openning log file\\.\\.\\.\n"));
}

TEST_F(TLocalLogTest, ALinkInPlaceOfTheFileIsNeitherFollowedNorUsed) {
    std::string target = dir.file("elsewhere.txt");
    testsupport::writeFile(target, "untouched");
    ASSERT_EQ(::symlink(target.c_str(), logFile.c_str()), 0);
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    log.writeLocalLog("secret\n", true);
    EXPECT_FALSE(log.isWriting());
    EXPECT_EQ(testsupport::readFile(target), "untouched");
}

TEST_F(TLocalLogTest, WhatTakesTheNameIsNamedAsTheReasonTheLogIsOff) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"folder", [](const std::string& path) { ::mkdir(path.c_str(), 0700); },
         " is not a regular file"},
        // Opened for writing without a reader, it would block; it is refused at once.
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         " is not a regular file"},
        {"link", [](const std::string& path) { ::symlink("/dev/null", path.c_str()); },
         " is a symbolic link"},
    };
    for (const Case& c : cases) {
        c.make(logFile);
        {
            TLocalLog log;
            log.setMaxLocalLogSize(5242880);
            EXPECT_EQ(log.whyNotWriting(), "") << c.what;
            log.useLocalLog(true);
            EXPECT_FALSE(log.isWriting()) << c.what;
            EXPECT_EQ(log.whyNotWriting(), logFile + c.reason) << c.what;
        }
        std::filesystem::remove(logFile);
    }
    // A folder that takes no file: the system's reason.
    {
        testsupport::ScopedEnv elsewhere("TMPDIR", dir.file("missing") + "/");
        TLocalLog log;
        log.useLocalLog(true);
        EXPECT_EQ(log.whyNotWriting(), dir.file("missing") + "/" +
                                           utils::path::stem(utils::path::executablePath()) +
                                           ".log cannot be created (No such file or directory)");
    }
    // Once the name is free, the same log opens and has nothing to say.
    TLocalLog log;
    log.useLocalLog(true);
    EXPECT_TRUE(log.isWriting());
    EXPECT_EQ(log.whyNotWriting(), "");
}

TEST_F(TLocalLogTest, AFileOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED()
            << "only root can make a file of another user (the log then runs as nobody)";
    testsupport::writeFile(logFile, "not yours\n");
    ASSERT_EQ(::chmod(logFile.c_str(), 0666), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    // Even writable by all, it is not taken: what the log writes would be readable by its owner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        TLocalLog log;
        log.useLocalLog(true);
        log.writeLocalLog("secret\n", true);
        ::_exit(!log.isWriting() && log.whyNotWriting() == logFile + " belongs to another user"
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::readFile(logFile), "not yours\n");
}

TEST_F(TLocalLogTest, ABackupThatIsNotAPlainFileOfTheUserIsLeftAndTheLogCut) {
    std::string target = dir.file("precious.txt");
    testsupport::writeFile(target, "precious");
    ASSERT_EQ(::symlink(target.c_str(), (logFile + ".bak").c_str()), 0);
    testsupport::writeFile(logFile, std::string(5000, 'y'));
    TLocalLog log;
    log.setMaxLocalLogSize(4000);
    log.useLocalLog(true);
    struct stat st;
    ASSERT_EQ(::lstat((logFile + ".bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testsupport::readFile(target), "precious");
    // The log cannot move aside, so it starts again rather than grow past its cap.
    EXPECT_EQ(contents().find('y'), std::string::npos) << contents().size() << " bytes";
    EXPECT_TRUE(contents().ends_with("] Openning log file...\n")) << contents();
}

namespace {

// What any single write adds is bounded, and the bytes are counted: the file never holds
// more than its cap and one write, however large each write is.
TEST_F(TLocalLogTest, TheCapHoldsForLargeWritesBetweenSizeChecks) {
    const std::size_t cap = 1024 * 1024;
    TLocalLog log;
    log.setMaxLocalLogSize(static_cast<int>(cap));
    log.useLocalLog(true);
    const std::string piece(60 * 1024, 'p');
    for (int i = 0; i < 40; ++i) {
        log.writeLocalLog(piece.c_str(), false);
        ASSERT_LE(contents().size(), cap + piece.size()) << "after write " << i;
    }
    EXPECT_TRUE(exists(logFile + ".bak"));
    const std::string huge(16 * 1024 * 1024, 'h');
    log.writeLocalLog(huge.c_str(), true);
    EXPECT_LE(contents().size(), cap + TLocalLog::kLargestWrite + 64);
    // Cut, its length said (the time prefix counted with it).
    EXPECT_TRUE(matches(contents().substr(contents().size() - 30), R"(.*hhh\.\.\. \(167772\d\d bytes\)\n)"))
        << contents().substr(contents().size() - 60);
}

// A backup that is not a regular file of this user is never touched; the log cuts itself
// instead of growing past its cap.
TEST_F(TLocalLogTest, AForeignBackupDoesNotLetTheLogGrow) {
    const std::string backup = logFile + ".bak";
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"another user's file",
         [&] {
             testsupport::writeFile(backup, "theirs");
             ASSERT_EQ(::chown(backup.c_str(), testsupport::ordinaryUser(),
                               testsupport::ordinaryGroup()),
                       0);
         }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(backup.c_str(), 0700), 0); }},
        {"a link", [&] { ASSERT_EQ(::symlink("/etc/hostname", backup.c_str()), 0); }},
    };
    for (const auto& [what, make] : rows) {
        std::filesystem::remove_all(backup);
        std::filesystem::remove(logFile);
        make();
        if (::getuid() != 0 && std::string(what) == "another user's file")
            continue; // only root can give a file away
        TLocalLog log;
        log.setMaxLocalLogSize(4000);
        log.useLocalLog(true);
        const std::string line(500, 'w');
        for (int i = 0; i < 100; ++i) {
            log.writeLocalLog((line + "\n").c_str(), true);
            ASSERT_LE(contents().size(), 4000u + 600u) << what << ", write " << i;
        }
        struct stat st;
        ASSERT_EQ(::lstat(backup.c_str(), &st), 0) << what;
        EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) << what;
    }
}

// The record overloads: the message's name between " RCV (" or " SND (" and ")", with the
// time prefix; with the elapsed flag the elapsed-time line instead; nothing for no record or
// while the log is off.
TEST_F(TLocalLogTest, ReceivedAndSentRecordsAreNamedByTheirMessageId) {
    TLocalLog log;
    log.setMaxLocalLogSize(5242880);
    log.useLocalLog(true);
    TReceiveMessage received;
    received.msgId = 0x816D;
    TSendMessage sent;
    sent.msgId = 0x0001;
    log.writeLocalLog(&received, false);
    log.writeLocalLog(&sent, true);
    log.writeLocalLog(static_cast<const TReceiveMessage*>(nullptr), false);
    log.writeLocalLog(static_cast<const TSendMessage*>(nullptr), false);
    log.useLocalLog(false);
    log.writeLocalLog(&received, false);
    const std::string text = contents();
    EXPECT_TRUE(matches(text, prefix + R"(Openning log file\.\.\.\n)" + prefix +
                                  R"( RCV \(VX_QUIT \| BIT_COMMIT\)\n)" + prefix +
                                  R"(       00:00:\d\d\.\d{4}\n)"))
        << text;
}

} // namespace

namespace {

// In a shared temporary folder anyone may make a name: between a rotation's move of the file
// and the new file, the log's name is taken. The log never writes into what took it, goes on
// in the moved file under its cap, says why once on the console, and once the name is free
// again the next rotation starts a new file there.
TEST_F(TLocalLogTest, ANameTakenAtRotationKeepsTheLogInTheMovedFileUnderItsCap) {
    const std::string backup = logFile + ".bak";
    const std::string target = dir.file("elsewhere.txt");
    struct Row {
        const char* what;
        std::function<bool()> take; // run in the window; true when the name was taken
        const char* reason;
    };
    // Another user's file last: where no other user can be had, the test skips there.
    const std::vector<Row> rows = {
        {"a link", [&] { return ::symlink(target.c_str(), logFile.c_str()) == 0; },
         " is a symbolic link"},
        // Where the system lets anyone link any file, a name of the user's own file.
        {"a hard link", [&] { return ::link(target.c_str(), logFile.c_str()) == 0; },
         " cannot be opened (File exists)"},
        {"another user's file",
         [&] {
             return testsupport::statusInChild(
                        [&] {
                            testsupport::writeFile(logFile, "theirs\n");
                            struct stat st;
                            return ::stat(logFile.c_str(), &st) == 0 && st.st_uid != 0 ? 0 : 1;
                        },
                        true) == 0;
         },
         " belongs to another user"},
    };
    // Sticky and open to all, as /tmp is.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    testsupport::writeFile(target, "untouched");
    for (const Row& row : rows) {
        if (::geteuid() != 0 && std::string(row.what) == "another user's file")
            ONDREL_SKIP_UNLESS_REQUIRED() << "only root can make a file of another user";
        std::filesystem::remove(logFile);
        std::filesystem::remove(backup);
        const std::size_t cap = 4000;
        const std::string line(499, 'w');
        TLocalLog log;
        log.setMaxLocalLogSize(static_cast<int>(cap));
        int windows = 0;
        bool taken = false;
        log.setBetweenMoveAndReopen([&] {
            ++windows;
            taken = row.take();
        });
        log.useLocalLog(true);
        // No fatal failure while the console is captured: the test's own output would go.
        testing::internal::CaptureStdout();
        int overCapAt = -1;
        for (int i = 0; i < 100 && overCapAt < 0; ++i) {
            log.writeLocalLog((std::to_string(i) + line + "\n").c_str(), false);
            struct stat moved {};
            ::stat(backup.c_str(), &moved);
            if (static_cast<std::size_t>(moved.st_size) > cap + 600)
                overCapAt = i;
        }
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(overCapAt, -1) << row.what << ": the moved file passed its cap at this write";
        ASSERT_TRUE(taken) << row.what;
        EXPECT_EQ(windows, 1) << row.what << ": what took the name was moved";
        EXPECT_TRUE(log.isWriting()) << row.what;
        EXPECT_TRUE(testsupport::readFile(backup).ends_with("99" + line + "\n")) << row.what;
        EXPECT_EQ(said, "Local log " + logFile + row.reason + ", so the log goes on in " + backup +
                            ", cut to nothing\n")
            << row.what;
        EXPECT_EQ(testsupport::readFile(target), "untouched") << row.what;
        if (std::string(row.what) == "another user's file") {
            EXPECT_EQ(testsupport::readFile(logFile), "theirs\n");
        }

        // The name is free again: the next rotation starts a new private file there.
        log.setBetweenMoveAndReopen({});
        std::filesystem::remove(logFile);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 20; ++i)
            log.writeLocalLog((line + "\n").c_str(), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << row.what;
        struct stat st;
        ASSERT_EQ(::lstat(logFile.c_str(), &st), 0) << row.what;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0600)
            << row.what;
        EXPECT_TRUE(matches(contents().substr(0, 64), prefix + "Openning log file\\.\\.\\.\n(.|\n)*"))
            << row.what << ": " << contents().substr(0, 64);
    }
}

} // namespace
