/*
 * Tests TFileIO's handle-based file messages by passing each message straight to io->exec. It
 * covers the name helpers isRelative and isFileNameWithinLimits, then create, open, read, write,
 * seek, size and close on a fresh folder. It also checks handle reuse, the code that FILEERROR
 * reports for the last operation, file locks, and bad handles and sizes. SpoolTest covers printer
 * ports. With FakeAgent publishing a port map, opening a mapped LPT or COM name writes to a
 * private spool file under TMP, and closing it runs the raw printer command. Unmapped ports open a
 * /dev/lp device.
 */
#include "tfileio.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filehooks_fixtures.h"
#include "testsupport.h"
#include "utils/ini.h"
#include "utils/path.h"

using namespace filehooks;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

TEST(IsRelative, TellsNamesWithoutADirectoryPart) {
    // Only "../" and names with a real separator or an absolute path count as having a directory
    // part. "./", ".\" and a drive prefix without a back-slash still count as bare, and so does
    // the empty name.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a.txt", true},      {"./a.txt", true},    {".\\a.txt", true},   {"C:a.txt", true},
        {"sub/a.txt", false}, {"/a.txt", false},    {"C:\\a.txt", false}, {"../a.txt", false},
        {"", true},           {"..//a.txt", false},
    };
    for (const auto& [name, relative] : cases)
        EXPECT_EQ(isRelative(name), relative) << name;
}

TEST(FileNameLimits, DirectoryBaseNameAndExtensionHaveTheirOwnLimits) {
    // 32765 'd's plus the "/" make a directory part of 32766 characters, which is accepted; one
    // 'd' more makes 32767, which is refused.
    const std::string dir32766(32765, 'd');
    EXPECT_TRUE(isFileNameWithinLimits(dir32766 + "/f.txt"));
    EXPECT_FALSE(isFileNameWithinLimits(dir32766 + "d/f.txt"));
    // The base name follows the same limit, 32766 allowed and 32767 refused. The extension's limit
    // is 254 characters, so 255 is refused.
    EXPECT_TRUE(isFileNameWithinLimits(std::string(32766, 'b') + ".txt"));
    EXPECT_FALSE(isFileNameWithinLimits(std::string(32767, 'b') + ".txt"));
    EXPECT_TRUE(isFileNameWithinLimits("f." + std::string(254, 'e')));
    EXPECT_FALSE(isFileNameWithinLimits("f." + std::string(255, 'e')));
}

// A terminal's TFileIO over files in a fresh folder.
class FileIOTest : public ::testing::Test {
protected:
    int open(const std::string& name, int mode = 0, unsigned char lower = 0,
             const char* settings = "") {
        auto m = make<MESSAGE_VX_FILEOPEN>();
        m->cFileName = name.c_str();
        m->nMode = mode;
        m->cSettings = settings;
        m->bChangeCase = lower;
        // EXPECT rather than ASSERT, so a helper that fails here still hands its handle back to
        // the test.
        EXPECT_EQ(io->exec(m.get()), 1);
        return m->handle;
    }
    int create(const std::string& name, unsigned char lower = 0) {
        auto m = make<MESSAGE_VX_FILECREATE>();
        m->cFileName = name.c_str();
        m->bChangeCase = lower;
        EXPECT_EQ(io->exec(m.get()), 1);
        return m->handle;
    }
    bool close(int handle) {
        auto m = make<MESSAGE_VX_FILECLOSE>();
        m->handle = handle;
        io->exec(m.get());
        return m->bRet != 0;
    }
    int write(int handle, const std::string& bytes) {
        auto m = make<MESSAGE_VX_FILEWRITE>();
        m->handle = handle;
        // The buffer is a malloc'd copy that the message frees, so the helper keeps nothing alive.
        fill(m->buffer, bytes);
        io->exec(m.get());
        return m->nRet;
    }
    int writeString(int handle, const char* text) {
        auto m = make<MESSAGE_VX_FILEWRITESTRING>();
        m->handle = handle;
        m->cBuffer = text;
        io->exec(m.get());
        return m->nRet;
    }
    std::pair<int, std::string> read(int handle, int count) {
        auto m = make<MESSAGE_VX_FILEREAD>();
        m->handle = handle;
        m->nBuffSize = count;
        io->exec(m.get());
        // The returned buffer must be exactly nRetSize long when that is positive, and empty on 0
        // or a failure.
        EXPECT_EQ(m->nRetSize > 0 ? m->nRetSize : 0, m->buffer.length);
        return {m->nRetSize, bytesOf(m->buffer)};
    }
    std::pair<int, std::string> readString(int handle, int count) {
        auto m = make<MESSAGE_VX_FILEREADSTRING>();
        m->handle = handle;
        m->nBytes = count;
        io->exec(m.get());
        return {m->retNBytes, str(m->retStr)};
    }
    // Origins 0, 1 and 2 count from the start, the current position and the end: seek(h, -5, 2) on
    // an 11-byte file gives 6.
    int seek(int handle, int offset, int origin) {
        auto m = make<MESSAGE_VX_FILESEEK>();
        m->handle = handle;
        m->nOffset = offset;
        m->nOrigin = origin;
        io->exec(m.get());
        return m->nRet;
    }
    int64_t seek64(int handle, int64_t offset, int origin) {
        auto m = make<MESSAGE_VX_FILESEEK64>();
        m->handle = handle;
        m->nOffset = offset;
        m->nOrigin = origin;
        io->exec(m.get());
        return m->nRet;
    }
    int size(int handle) {
        auto m = make<MESSAGE_VX_GETFILESIZE>();
        m->handle = handle;
        io->exec(m.get());
        return m->nRet;
    }
    int error() {
        auto m = make<MESSAGE_VX_FILEERROR>();
        io->exec(m.get());
        return m->nRet;
    }

    filehooks::TempDir dir;
    TMessageHook terminal{1, nullptr};
    // Kept in a unique_ptr so SpoolTest can destroy the TFileIO while the folders still exist. It
    // is declared after dir, so it is destroyed first.
    std::unique_ptr<TFileIO> io = std::make_unique<TFileIO>();
};

// Traces one handle through every operation. Write 11 bytes, with an embedded NUL. Seek to 6 and
// read "world" (5 bytes), then 0 at the end. Seek -5 from the end to get 6, then +1 to get 7.
// readString reads "orl" and leaves the position at 10. writeString "D!" overwrites the 'd' at 10
// and appends '!', so the file grows to 12 bytes.
TEST_F(FileIOTest, CreateWriteSeekReadSizeClose) {
    const std::string path = dir.file("data.bin");
    const int h = create(path);
    ASSERT_GE(h, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(write(h, std::string("hello\0world", 11)), 11);
    EXPECT_EQ(size(h), 11);
    EXPECT_EQ(seek(h, 0, 1), 11); // size leaves the position where it was
    EXPECT_EQ(seek(h, 6, 0), 6);
    EXPECT_EQ(read(h, 100), std::make_pair(5, std::string("world")));
    EXPECT_EQ(read(h, 100), std::make_pair(0, std::string())); // end of file
    EXPECT_EQ(seek(h, -5, 2), 6);
    EXPECT_EQ(seek64(h, 1, 1), 7);
    EXPECT_EQ(readString(h, 3), std::make_pair(3, std::string("orl")));
    EXPECT_EQ(writeString(h, "D!"), 2);
    EXPECT_EQ(seek(h, 0, 2), 12);
    EXPECT_TRUE(close(h));
    EXPECT_EQ(readFile(path), std::string("hello\0worlD!", 12));
}

TEST_F(FileIOTest, ReadsOfZeroBytesAndAtTheEndDeliverNothing) {
    const std::string path = dir.file("ten.txt");
    writeFile(path, "0123456789");
    // Reads of 0 bytes, of INT_MAX and at the end all succeed without an error.
    const int h = open(path);
    ASSERT_GE(h, 1);
    EXPECT_EQ(read(h, 0), std::make_pair(0, std::string()));
    // A size far beyond the file is answered with what the file holds.
    EXPECT_EQ(read(h, INT_MAX), std::make_pair(10, std::string("0123456789")));
    EXPECT_EQ(read(h, INT_MAX), std::make_pair(0, std::string()));
    // At the end of the file readString answers 0, like read, and not -1.
    EXPECT_EQ(readString(h, INT_MAX), std::make_pair(0, std::string()));
    EXPECT_EQ(seek(h, 4, 0), 4);
    EXPECT_EQ(readString(h, INT_MAX), std::make_pair(6, std::string("456789")));
    EXPECT_TRUE(close(h));
}

// The pseudo files of the kernel report a size of 0 and still hold bytes; a read must not
// take that size for the end of the file.
TEST_F(FileIOTest, FilesThatReportNoSizeStillDeliverTheirBytes) {
    // The expected bytes come from reading the file directly; the asserts below require its
    // reported size to be 0.
    std::ifstream in("/proc/self/comm", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(expected.empty());
    struct stat status {};
    ASSERT_EQ(::stat("/proc/self/comm", &status), 0);
    ASSERT_EQ(status.st_size, 0);

    const int h = open("/proc/self/comm");
    ASSERT_GE(h, 1);
    // The first read delivers every byte even though stat reported 0, and only the second read
    // sees the end of the file.
    EXPECT_EQ(read(h, 100), std::make_pair(static_cast<int>(expected.size()), expected));
    EXPECT_EQ(read(h, 100), std::make_pair(0, std::string()));
    EXPECT_TRUE(close(h));
}

// The number freed by closing a goes to the next open, while b keeps its own file; the reads show
// that neither handle was swapped.
TEST_F(FileIOTest, ClosedHandleNumberGoesToTheNextFile) {
    writeFile(dir.file("a"), "a");
    writeFile(dir.file("b"), "b");
    writeFile(dir.file("c"), "c");
    const int a = open(dir.file("a"));
    const int b = open(dir.file("b"));
    ASSERT_GE(a, 1);
    ASSERT_EQ(b, a + 1);
    EXPECT_TRUE(close(a));
    EXPECT_EQ(open(dir.file("c")), a);
    EXPECT_EQ(read(b, 5).second, "b");
    EXPECT_EQ(read(a, 5).second, "c");
}

TEST_F(FileIOTest, FailedOpenAnswersMinusOneAndLeavesItsCode) {
    // FILEERROR answers the code of the last operation: 161 after this failed open, then 0 after
    // the next open succeeds.
    EXPECT_EQ(open(dir.file("missing.txt")), -1);
    EXPECT_EQ(error(), 161);
    writeFile(dir.file("there.txt"), "x");
    const int h = open(dir.file("there.txt"));
    EXPECT_GE(h, 1);
    EXPECT_EQ(error(), 0);
}

TEST_F(FileIOTest, SettingsTextNullIsLikeNoSettings) {
    writeFile(dir.file("s.txt"), "s");
    // The settings text "NULL" opens the file as an empty settings text would.
    const int h = open(dir.file("s.txt"), 0, 0, "NULL");
    ASSERT_GE(h, 1);
    EXPECT_EQ(read(h, 1).second, "s");
}

TEST_F(FileIOTest, NamesAreNormalisedAndLowerCasedOnRequest) {
    writeFile(dir.file("report.txt"), "lower");
    // For example, "/tmp/x/REPORT.TXT" becomes "C:\tmp\x\REPORT.TXT"; with the lower flag it finds
    // report.txt.
    std::string clientName = "C:" + dir.path() + "/REPORT.TXT";
    std::replace(clientName.begin(), clientName.end(), '/', '\\');
    const int h = open(clientName, 0, 1);
    ASSERT_GE(h, 1);
    EXPECT_EQ(read(h, 10).second, "lower");
}

TEST_F(FileIOTest, BareNameOpensInTheExecutableDirectory) {
    // The process id keeps two test runs at once from sharing the file placed beside the binary.
    const std::string name = "ondrel-fileio-test-" + std::to_string(::getpid()) + ".txt";
    const std::string path = utils::path::executableDir() + name;
    writeFile(path, "beside the binary");
    // A bare name and the "./" form both resolve against executableDir(), not the current
    // directory.
    for (const std::string& given : {name, "./" + name}) {
        const int h = open(given);
        EXPECT_GE(h, 1) << given;
        EXPECT_EQ(read(h, 100).second, "beside the binary") << given;
        EXPECT_TRUE(close(h));
    }
    ::unlink(path.c_str());
}

// Create truncates: the file that held "old content" reports size 0 and is left empty on disk.
TEST_F(FileIOTest, CreateEmptiesAnExistingFile) {
    const std::string path = dir.file("full.txt");
    writeFile(path, "old content");
    const int h = create(path);
    ASSERT_GE(h, 1);
    EXPECT_EQ(size(h), 0);
    EXPECT_TRUE(close(h));
    EXPECT_EQ(readFile(path), "");
}

TEST_F(FileIOTest, ExclusiveOpenShutsOutASecondOpen) {
    const std::string path = dir.file("locked.txt");
    writeFile(path, "x");
    // Mode 0x10 takes an exclusive lock. A second open fails with 699, whether it is exclusive or
    // mode 0. Once the exclusive handle is closed, two mode-0 opens can coexist.
    const int first = open(path, 0x10);
    ASSERT_GE(first, 1);
    EXPECT_EQ(open(path, 0x10), -1);
    EXPECT_EQ(error(), 699);
    EXPECT_EQ(open(path, 0), -1); // a shared lock conflicts as well
    EXPECT_TRUE(close(first));
    const int s1 = open(path, 0);
    const int s2 = open(path, 0);
    EXPECT_GE(s1, 1);
    EXPECT_GE(s2, 1);
}

TEST_F(FileIOTest, LockHeldByAnotherProcessFailsAtOnce) {
    const std::string path = dir.file("theirs.txt");
    writeFile(path, "x");
    // While the holder keeps its lock, open and create fail at once with 699 rather than waiting
    // for it; after release the open succeeds.
    testsupport::LockHolder holder(path);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(open(path), -1);
    EXPECT_EQ(error(), 699);
    EXPECT_EQ(create(path), -1);
    holder.release();
    const int h = open(path);
    EXPECT_GE(h, 1);
}

TEST_F(FileIOTest, HandlesOutsideTheTableAnswerFailureWithoutEndingTheAgent) {
    // Stdout is captured because bad handles make the handler print a line, and that line is
    // matched below.
    testing::internal::CaptureStdout();
    // Handles 0, -4, 77 and 99 name no open file. Each operation answers -1, and the test process
    // keeps running.
    EXPECT_EQ(size(0), -1);
    EXPECT_EQ(seek(-4, 0, 0), -1);
    EXPECT_EQ(seek64(0, 0, 2), 0); // kept: the 64-bit seek answers 0
    EXPECT_EQ(read(77, 10), std::make_pair(-1, std::string()));
    EXPECT_EQ(readString(77, 10), std::make_pair(-1, std::string()));
    EXPECT_EQ(write(99, "x"), -1);
    EXPECT_EQ(writeString(99, "x"), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Exception ocurred agent/lib/hooks/tfileio:"), std::string::npos)
        << printed;
    // Closing a handle that names no file is no failure.
    EXPECT_TRUE(close(0));
    EXPECT_TRUE(close(-1));
    EXPECT_TRUE(close(1234));
}

TEST_F(FileIOTest, ClosedHandleInsideTheTableAnswersMinusOne) {
    writeFile(dir.file("a"), "abc");
    const int h = open(dir.file("a"));
    ASSERT_GE(h, 1);
    EXPECT_TRUE(close(h));
    // After a close the number answers -1, as an unknown handle does; closing it a second time
    // still answers success.
    EXPECT_EQ(read(h, 3).first, -1);
    EXPECT_EQ(size(h), -1);
    EXPECT_EQ(write(h, "x"), -1);
    EXPECT_TRUE(close(h));
}

TEST_F(FileIOTest, NegativeSizesReadNothing) {
    writeFile(dir.file("n.txt"), "abc");
    const int h = open(dir.file("n.txt"));
    ASSERT_GE(h, 1);
    // -1 and INT_MIN both answer -1 with no bytes, and the seek below confirms that the position
    // stayed at 0.
    EXPECT_EQ(read(h, -1), std::make_pair(-1, std::string()));
    EXPECT_EQ(read(h, INT_MIN), std::make_pair(-1, std::string()));
    EXPECT_EQ(readString(h, -5), std::make_pair(-1, std::string()));
    EXPECT_EQ(seek(h, 0, 1), 0); // nothing was consumed

    auto m = make<MESSAGE_VX_FILEWRITE>();
    m->handle = h;
    // The buffer has no data and a negative length; the write answers -1 and the file keeps "abc".
    m->buffer.length = -3;
    io->exec(m.get());
    EXPECT_EQ(m->nRet, -1);
    EXPECT_EQ(readFile(dir.file("n.txt")), "abc");
}

TEST_F(FileIOTest, OverLongNamesAreRefused) {
    // A 40000-character base name exceeds the 32766 limit, and a 300-character extension exceeds
    // the 254 limit; both opens answer -1.
    EXPECT_EQ(open(dir.path() + "/" + std::string(40000, 'x') + ".txt"), -1);
    EXPECT_EQ(create(dir.path() + "/f." + std::string(300, 'e')), -1);
}

TEST(FileIOCanExec, TakesExactlyTheHandleMessages) {
    // The ids are taken as the hook's list and are not interpreted here; the ZIP ids belong to
    // TArchiveHook.
    const std::vector<unsigned short> ids = {390,   33111, 33113, 33116, 33118, 33119,
                                             33120, 33122, 33124, 33125, 41473};
    for (unsigned short id : ids)
        EXPECT_TRUE(TFileIO::canExec(id)) << id;
    // The zip archives are the archive family's (TArchiveHook).
    for (unsigned short id :
         {387, 463, 33117, 436, 0, 1, 33121, 41399, 41400, 41401, 41578, 41579, 41580})
        EXPECT_FALSE(TFileIO::canExec(id)) << id;
    TFileIO io;
    auto other = make<MESSAGE_VX_FILEEXISTS>();
    // A FILEEXISTS message lies outside the fileio family, so the family's dispatch answers 0.
    EXPECT_EQ(families::fileio::exec(io, other.get()), 0);
}

// ---------------------------------------------------------------------------------------
// Printer ports and spooling

class SpoolTest : public FileIOTest {
protected:
    // TMP and TEMP both point at spoolDir, so spool files land there. spool.sh writes each
    // argument on its own line to args.txt, copies its second argument to job.txt and records that
    // file's mode in mode.txt. spoolDir is declared before tmp and temp, so it exists before they
    // are set.
    SpoolTest() : tmp("TMP", spoolDir.path()), temp("TEMP", spoolDir.path()) {
        writeFile(dir.file("spool.sh"), "#!/bin/sh\n"
                                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            dir.file("args.txt") +
                                            "'\n"
                                            "cat \"$2\" > '" +
                                            dir.file("job.txt") +
                                            "'\n"
                                            "stat -c %a \"$2\" > '" +
                                            dir.file("mode.txt") + "'\n");
        ::chmod(dir.file("spool.sh").c_str(), 0755);
    }

    std::vector<std::string> spoolFiles() const {
        // Counts only names beginning with "qz_print_", so other files in the folder are ignored.
        std::vector<std::string> names;
        if (DIR* d = ::opendir(spoolDir.path().c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind("qz_print_", 0) == 0)
                    names.push_back(spoolDir.path() + "/" + e->d_name);
            ::closedir(d);
        }
        return names;
    }

    std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        std::string text = readFile(path), line;
        // Splits on '\n'; any text after the last newline is dropped.
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }

    filehooks::TempDir spoolDir;
    ScopedEnv tmp;
    ScopedEnv temp;
    // Declared last, so it is destroyed first and restores the previously published log and
    // settings before the folders go.
    FakeAgent agent;
};

TEST_F(SpoolTest, MappedPortSpoolsToAPrivateFileAndPrintsOnClose) {
    // A printer name that would run commands if the shell saw it unquoted.
    const std::string printer = "Office \"Q\" $(touch " + dir.file("pwned1") + ") `touch " +
                                dir.file("pwned2") + "` 'x' ; touch " + dir.file("pwned3");
    // The keys are lower case: opening "LPT1" finds "lpt1". <printer> and <job> in the template
    // are replaced with the printer name and the spool path.
    agent.portMap = {{"lpt1", printer},
                     {"rawprintercommand", dir.file("spool.sh") + " <printer> <job> <job>"}};

    const int h = open("LPT1");
    ASSERT_GE(h, 1);
    EXPECT_TRUE(io->hasSpoolCommand(h));
    const std::vector<std::string> files = spoolFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string job = files[0];
    // The job file starts empty and readable by its owner only.
    EXPECT_EQ(permissions(job), 0600u);
    EXPECT_EQ(readFile(job), "");
    ASSERT_EQ(agent.logLines.size(), 1u);
    EXPECT_EQ(agent.logLines[0], "VX_FILEOPEN - LPT/COM found in ini, opening file " + job + "\n");

    // Raw bytes, including ESC and an embedded NUL, and the string write both go to the spool
    // file.
    EXPECT_EQ(write(h, std::string("\x1b@raw\0bytes", 11)), 11);
    EXPECT_EQ(writeString(h, "!"), 1);
    EXPECT_FALSE(exists(dir.file("args.txt"))); // nothing printed before the close
    EXPECT_TRUE(close(h));
    EXPECT_FALSE(io->hasSpoolCommand(h));

    // args.txt holds the printer name once, as a single argument, and the job path twice, matching
    // the template's three placeholders.
    EXPECT_EQ(lines(dir.file("args.txt")), (std::vector<std::string>{printer, job, job}));
    EXPECT_EQ(readFile(dir.file("job.txt")), std::string("\x1b@raw\0bytes!", 12));
    // The mode is still 600 when the command runs.
    EXPECT_EQ(readFile(dir.file("mode.txt")), "600\n");
    for (const char* name : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(exists(dir.file(name))) << name;
    // Only the open's line was logged; a failing command adds a second line, as
    // FailingCommandIsLoggedAndCloseStillSucceeds shows.
    EXPECT_EQ(agent.logLines.size(), 1u); // the command succeeded
    ::unlink(job.c_str());
}

TEST_F(SpoolTest, DefaultTemplateRunsLprWithTheQuotedPrinter) {
    // The fake lpr writes its arguments one per line; putting dir first on PATH makes it the lpr
    // that runs.
    writeFile(dir.file("lpr"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   dir.file("args.txt") + "'\n");
    ::chmod(dir.file("lpr").c_str(), 0755);
    ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));
    agent.portMap = {{"com1", "HP LaserJet"}};

    const int h = open("COM1");
    ASSERT_GE(h, 1);
    const std::string job = spoolFiles().at(0);
    EXPECT_TRUE(close(h));
    // Without a rawprintercommand entry, the command becomes lpr -P <printer> -r -l <job>, with
    // "HP LaserJet" kept as one argument.
    EXPECT_EQ(lines(dir.file("args.txt")),
              (std::vector<std::string>{"-P", "HP LaserJet", "-r", "-l", job}));
    ::unlink(job.c_str());
}

TEST_F(SpoolTest, SettingsFileKeysAreComparedLowerCased) {
    // Only the printer_map_port2spool section counts, so Other's lpt1 is ignored. Keys are
    // lower-cased, the ';' line is skipped, and the spaces around "Front Desk" are trimmed.
    writeFile(dir.file("ondrel.ini"), "[Other]\nlpt1=wrong\n"
                                      "[printer_map_port2spool]\n; the office printer\n"
                                      "Com1=  Front Desk  \n"
                                      "RawPrinterCommand=" +
                                          dir.file("spool.sh") + " <printer> <job>\n");
    const utils::ini::IniFile settings(dir.file("ondrel.ini"));
    agent.portMap = readPrinterPortMap(settings);
    const int h = open("COM1");
    ASSERT_GE(h, 1);
    const std::string job = spoolFiles().at(0);
    EXPECT_TRUE(close(h));
    EXPECT_EQ(lines(dir.file("args.txt")), (std::vector<std::string>{"Front Desk", job}));
    ::unlink(job.c_str());
}

// Every open calls printerPortMap again, three opens in all, and each spool open makes a file of
// its own.
TEST_F(SpoolTest, EachOpenReadsTheSettingsAnewAndGetsItsOwnFile) {
    agent.portMap = {{"lpt2", "P"}, {"rawprintercommand", "true"}};
    const int a = open("lpt2");
    EXPECT_GE(a, 1);
    EXPECT_EQ(spoolFiles().size(), 1u);
    // "lpt2:" is no key of the map: it opens as a device.
    const int b = open("LPT2:");
    if (b >= 1)
        close(b);
    // "LPT2:" misses the map because of the colon and opens port 2's device, /dev/lp1: the device
    // number is the port number minus one.
    EXPECT_EQ(agent.logLines.back(), "VX_FILEOPEN - Trying to open port /dev/lp1\n");
    EXPECT_EQ(spoolFiles().size(), 1u);
    const int c = open("lpt2");
    EXPECT_GE(c, 1);
    EXPECT_EQ(spoolFiles().size(), 2u);
    EXPECT_EQ(agent.mapReads, 3);
    EXPECT_NE(spoolFiles()[0], spoolFiles()[1]);
    EXPECT_TRUE(close(a));
    EXPECT_TRUE(close(c));
    for (const std::string& f : spoolFiles())
        ::unlink(f.c_str());
}

// The script exits 1, which system() reports as wait status 256; close logs that status and still
// answers success.
TEST_F(SpoolTest, FailingCommandIsLoggedAndCloseStillSucceeds) {
    writeFile(dir.file("fail.sh"), "#!/bin/sh\nexit 1\n");
    ::chmod(dir.file("fail.sh").c_str(), 0755);
    agent.portMap = {{"lpt3", "P"}, {"rawprintercommand", dir.file("fail.sh")}};
    const int h = open("lpt3");
    ASSERT_GE(h, 1);
    EXPECT_TRUE(close(h));
    ASSERT_EQ(agent.logLines.size(), 2u);
    EXPECT_EQ(agent.logLines[1], "[ERROR] VX_FILECLOSE: Falha ao executar system (" +
                                     dir.file("fail.sh") + ") - retorno (256)\n");
    for (const std::string& f : spoolFiles())
        ::unlink(f.c_str());
}

// A job whose handle is never closed never reaches a printer: when the terminal ends, its spool
// file (the job's data) goes too, and its command does not run. Closed jobs are the spooler's.
TEST_F(SpoolTest, JobNeverClosedLeavesNoSpoolFileBehind) {
    // The command only touches "ran", so the file's presence shows whether it ran.
    agent.portMap = {{"lpt1", "P"}, {"rawprintercommand", "touch " + dir.file("ran")}};
    const int closed = open("lpt1");
    ASSERT_GE(closed, 1);
    EXPECT_TRUE(close(closed));
    ASSERT_EQ(spoolFiles().size(), 1u);
    const std::string printed = spoolFiles()[0];
    ASSERT_TRUE(exists(dir.file("ran")));
    ::unlink(dir.file("ran").c_str());

    const int h = open("lpt1");
    ASSERT_GE(h, 1);
    EXPECT_EQ(write(h, "private job"), 11);
    ASSERT_EQ(spoolFiles().size(), 2u);
    // Destroying the TFileIO removes the unclosed job's spool file and does not run the command;
    // the spool file of the closed job stays.
    io.reset();
    EXPECT_EQ(spoolFiles(), std::vector<std::string>{printed});
    EXPECT_FALSE(exists(dir.file("ran")));
    ::unlink(printed.c_str());
}

TEST_F(SpoolTest, SpoolFileThatCannotBeMadeLeavesNoCommand) {
    // TMP names a missing folder. The open fails even though TEMP still names the spool folder,
    // and closing -1 runs no command.
    ScopedEnv missing("TMP", dir.file("no-such-folder"));
    agent.portMap = {{"lpt1", "P"}, {"rawprintercommand", "touch " + dir.file("ran")}};
    EXPECT_EQ(open("lpt1"), -1);
    EXPECT_TRUE(close(-1));
    EXPECT_FALSE(exists(dir.file("ran")));
}

TEST_F(SpoolTest, UnmappedPortsOpenTheirDevice) {
    agent.portMap = {{"lpt1", "P"}};
    struct Case {
        const char* name;
        const char* device;
    };
    // lptN and comN both map to /dev/lp(N-1). A trailing colon and a space before the number are
    // accepted: "com 12" gives /dev/lp11.
    for (const Case& c : {Case{"lpt9", "/dev/lp8"}, Case{"com2", "/dev/lp1"},
                          Case{"LPT7:", "/dev/lp6"}, Case{"com 12", "/dev/lp11"}}) {
        agent.logLines.clear();
        const int h = open(c.name);
        // The device exists only on some machines, so the open may fail; the log line is checked
        // either way.
        if (h >= 1)
            close(h); // a machine that has the device
        ASSERT_EQ(agent.logLines.size(), 1u) << c.name;
        EXPECT_EQ(agent.logLines[0],
                  std::string("VX_FILEOPEN - Trying to open port ") + c.device + "\n");
        // Whether h is -1 or a device's handle, it carries no spool command.
        EXPECT_FALSE(io->hasSpoolCommand(h));
    }
}

TEST_F(SpoolTest, PortNamesWithoutANumberAreRefused) {
    // A missing number, a non-digit and a number too large for the handler (com99999999999) are
    // refused before any log line is written.
    for (const char* name : {"lpt", "lptx", "company.txt", "com99999999999", "COM-"}) {
        agent.logLines.clear();
        EXPECT_EQ(open(name), -1) << name;
        EXPECT_TRUE(agent.logLines.empty()) << name;
    }
}

TEST_F(SpoolTest, WithoutAnApplicationEveryPortIsADevice) {
    agent.portMap = {{"lpt1", "P"}};
    // With no settings published, printerPortMap is never called and "lpt1" opens as a device. The
    // pointer is restored before close and before the fixture ends.
    agentSettings.store(nullptr);
    const int h = open("lpt1");
    agentSettings.store(&agent);
    if (h >= 1)
        close(h);
    EXPECT_EQ(agent.mapReads, 0);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_FALSE(io->hasSpoolCommand(h));
}

} // namespace
