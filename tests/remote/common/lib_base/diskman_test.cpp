// The file-system proxy and the Linux manager's handles and file input and output, over
// real files in a temporary folder. Locks are tested against a second process; the
// read-only switch (read once per process) in a fresh run of this test binary.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "descriptors.h"
#include "diskman.h"
#include "diskmanlocal.h"
#include "testsupport.h"
#include "vxbase.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs f and returns the message of the assertion it raised ("<none>" when it raised none).
std::string assertionOf(const std::function<void()>& f, std::string* file = nullptr) {
    try {
        f();
    } catch (tAssertException* e) {
        // The assertion arrives as a heap pointer that this catch owns. Its texts are copied out
        // before the delete below, and a null text reads as empty, so the caller always gets a
        // string to compare.
        std::string message = e->message != nullptr ? e->message : "";
        if (file != nullptr)
            *file = e->file != nullptr ? e->file : "";
        // Deleted only after message and file were copied, since both may point into the exception
        // object.
        delete e;
        return message;
    }
    // Distinct from the empty string an assertion with a null message yields, so "raised nothing"
    // and "raised with no text" stay apart.
    return "<none>";
}

// lstat does not follow links, so a dangling or looping link still counts as present.
bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A second process that holds a flock on a file until told to let go.
class LockHolder {
public:
    // Two pipes link the processes: the child reports 'y' or 'n' on ready after trying the lock,
    // then blocks reading release until this process closes its end. The constructor returns only
    // after that report, so the lock, if any, is in place before the test goes on.
    LockHolder(const std::string& path, int operation) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            std::abort();
        // flock locks belong to the open file description, so a lock taken in a separate process
        // conflicts with the layer's own locks the way another program's would.
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDONLY);
            // LOCK_NB makes a conflicting lock answer 'n' at once instead of leaving the child,
            // and this constructor, waiting.
            char status = (fd >= 0 && flock(fd, operation | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &status, 1);
            char c;
            (void)!read(release[0], &c, 1);
            // _exit skips the atexit handlers and destructors the child inherited from the test
            // process.
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd = release[1];
        // Stays 'n' when the read gets nothing, as when the child died before writing, so that
        // case counts as not locked.
        char status = 'n';
        (void)!read(ready[0], &status, 1);
        close(ready[0]);
        locked = status == 'y';
    }
    // Closing the release end gives the child end-of-file on its read, so it exits and its lock
    // goes with its descriptor. waitpid waits for that, so the next step sees the file unlocked.
    ~LockHolder() {
        close(releaseFd);
        int status;
        waitpid(pid, &status, 0);
    }
    bool locked = false;

private:
    pid_t pid;
    int releaseFd;
};

// Each test gets its own temporary folder and a fresh manager, whose handle table therefore starts
// empty: the first handle given out is 1.
class DiskManFile : public ::testing::Test {
protected:
    TempDir dir;
    tDiskManLocal dm;

    std::string path(const std::string& name) const { return dir.file(name); }
    // Opens with the case kept, as plain read unless mode asks for writing.
    int open(const std::string& name, int mode, unsigned char plainRead = 1) {
        return dm.FileOpen(path(name).c_str(), mode, 0, "", 0, plainRead);
    }
    int create(const std::string& name) { return dm.FileCreate(path(name).c_str(), 0, 0, 0); }
};

// --------------------------------------------------------------------------------------
// Proxy

int factoryCalls = 0;
// Counts each call but still builds the real local manager, so the proxy behaves as usual while
// the test watches when it is made.
tDiskManAbs* countingFactory(char const* current, char const* root) {
    ++factoryCalls;
    return __getNewDMLocal(current, root);
}

// getNewDM is the global factory the proxy calls. It is swapped here and restored at the end;
// failed EXPECTs do not return early, so the restore always runs.
TEST(DiskManProxy, CreatesItsManagerOnlyOnTheFirstOperation) {
    tGetNewDM saved = getNewDM;
    getNewDM = countingFactory;
    factoryCalls = 0;
    { tDiskManLocal idle; }
    EXPECT_EQ(factoryCalls, 0);
    {
        tDiskManLocal used;
        // The first operation of any kind, even asking for the last error, makes the manager.
        EXPECT_EQ(used.FileError(), 0);
        EXPECT_EQ(factoryCalls, 1);
        // Later operations reuse it: the count stays at one.
        used.FileExists("/nonexistent-ondrel", 0, 0);
        EXPECT_EQ(factoryCalls, 1);
    }
    getNewDM = saved;
}

TEST(DiskManProxy, FirstOperationTakesBothDirectoryTexts) {
    TempDir dir;
    std::string app = dir.file("app");
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    // Both texts end in a slash, to show how each is handled when the manager is made.
    std::string given = app + "/";
    tDiskManLocal dm(given.c_str(), given.c_str());
    std::string folded = app;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(dm.GetRootDir()), folded);
    EXPECT_EQ(std::string(dm.GetCurDir()), folded + "/");
}

TEST(DiskManProxy, DefaultCaseOptionIsStoredAndChangesNothing) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "x");
    tDiskManLocal dm;
    // Setting the option returns the value it replaces: 1 here shows the default is 1, and the
    // next call returns the 0 just set.
    EXPECT_EQ(dm.setDefaultAdjustFileNameCaseOption(0), 1);
    EXPECT_EQ(dm.setDefaultAdjustFileNameCaseOption(1), 0);
    dm.setDefaultAdjustFileNameCaseOption(0);
    // The operation's own case option still folds the name.
    std::string upper = dir.file("A.TXT");
    EXPECT_TRUE(dm.FileExists(upper.c_str(), 0, 1));
}

// A drive number is answered with -100.0 for any of these numbers, valid-looking or not. Only a
// path gives a real free-space figure.
TEST(DiskManProxy, FreeSpaceOfADriveNumberIsAFixedValue) {
    tDiskManLocal dm;
    for (int drive : {-1, 0, 3, 26})
        EXPECT_EQ(dm.GetFreeDiskSpace(drive), -100.0);
    TempDir dir;
    EXPECT_GT(dm.GetFreeDiskSpace(dir.path().c_str()), 0.0);
    EXPECT_EQ(dm.FileError(), 0);
    // A missing path answers -1.0 and records 161, the code the failure table below pairs with
    // "cannot find the file".
    EXPECT_EQ(dm.GetFreeDiskSpace("/nonexistent-ondrel/x"), -1.0);
    EXPECT_EQ(dm.FileError(), 161);
}

// A handle is a position in one manager's own table. Handle 1 of the first manager lies outside
// the empty table of the second, so using it there raises.
TEST(DiskManProxy, AHandleBelongsToItsOwnManager) {
    TempDir dir;
    writeFile(dir.file("a"), "abc");
    tDiskManLocal first, second;
    int handle = first.FileOpen(dir.file("a").c_str(), 0, 0, "", 0, 1);
    ASSERT_EQ(handle, 1);
    char buffer[4];
    EXPECT_EQ(assertionOf([&] { second.FileRead(handle, buffer, 3); }), "invalid handle used");
    EXPECT_EQ(first.FileRead(handle, buffer, 3), 3);
}

TEST(DiskManProxy, ServerArchiveOperationsAreNotSupported) {
    tDiskManLocal dm;
    tStringList files;
    std::string file;
    EXPECT_EQ(assertionOf([&] { dm.ZipServerFiles("a", "b", files, 0); }, &file),
              "ZipServerFiles not supported on tDiskManLocalAbs");
    // The assertion also records the source file it came from, checked here as a path relative to
    // the tree.
    EXPECT_EQ(file, "remote/common/lib_base/diskman");
    EXPECT_EQ(assertionOf([&] { dm.UnzipServerFile("a", "b", "c", 0); }),
              "UnzipServerFile not supported on tDiskManLocalAbs");
}

// The created file holds a lock that refuses even a shared lock from another process. Once the
// proxy is destroyed, an exclusive lock succeeds, so destruction closed the handle.
TEST(DiskManProxy, DestroyingTheProxyClosesItsHandles) {
    TempDir dir;
    std::string name = dir.file("held");
    {
        tDiskManLocal dm;
        ASSERT_GT(dm.FileCreate(name.c_str(), 0, 0, 0), 0);
        LockHolder other(name, LOCK_SH);
        EXPECT_FALSE(other.locked);
    }
    LockHolder other(name, LOCK_EX);
    EXPECT_TRUE(other.locked);
}

// --------------------------------------------------------------------------------------
// Handle table

TEST_F(DiskManFile, HandlesReuseTheFirstFreePosition) {
    for (const char* name : {"a", "b", "c"})
        writeFile(path(name), name);
    // Handles count from 1 in order of opening.
    int a = open("a", 0), b = open("b", 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // Closing handle 1 frees the first position of the table.
    EXPECT_TRUE(dm.FileClose(a));
    // The next open takes the lowest free position, 1, rather than a new position 3.
    int c = open("c", 0);
    EXPECT_EQ(c, 1);
    // The handle now names the new file, and handle 2 still names its own.
    EXPECT_EQ(std::string(dm.GetFileName(c).c_str()), path("c"));
    EXPECT_EQ(std::string(dm.GetFileName(b).c_str()), path("b"));
}

TEST_F(DiskManFile, HandleOutsideTheTableRaisesAndClosedHandleFails) {
    writeFile(path("a"), "abc");
    int a = open("a", 0);
    char buffer[8];
    std::string file;
    // Position 0 lies outside the table, since handles start at 1.
    EXPECT_EQ(assertionOf([&] { dm.FileRead(0, buffer, 1); }, &file), "invalid handle used");
    EXPECT_EQ(file, "remote/common/lib_base/diskman");
    // With one handle open, the table ends at a, so a + 1 is outside it and raises, just as a
    // negative or far-off handle does.
    EXPECT_EQ(assertionOf([&] { dm.FileRead(a + 1, buffer, 1); }), "invalid handle used");
    EXPECT_EQ(assertionOf([&] { dm.FileSize(-3); }), "invalid handle used");
    EXPECT_EQ(assertionOf([&] { dm.SystemHandle(7); }), "invalid handle used");
    EXPECT_EQ(assertionOf([&] { dm.FileChecksum32(a + 1); }), "invalid handle used");
    // A closed handle is still inside the table: it no longer raises but each call fails with its
    // own value, -1 for most, 0 for the checksum, 64-bit size and read line, an empty name.
    ASSERT_TRUE(dm.FileClose(a));
    EXPECT_EQ(dm.FileChecksum32(a), 0u);
    EXPECT_EQ(dm.FileRead(a, buffer, 1), -1);
    EXPECT_EQ(dm.FileWrite(a, "x", 1), -1);
    EXPECT_EQ(dm.FileSeek(a, 0, VXSEEK_SET), -1);
    EXPECT_EQ(dm.FileSize(a), -1);
    EXPECT_EQ(dm.FileSize64(a), 0);
    EXPECT_EQ(dm.FileReadLine(a, buffer, 8), 0);
    EXPECT_EQ(dm.GetFileName(a).Length(), 0);
    EXPECT_EQ(dm.SystemHandle(a), -1);
}

TEST_F(DiskManFile, ClosingAnUnknownHandleIsHarmless) {
    writeFile(path("a"), "abc");
    int a = open("a", 0);
    // Unlike read or size, closing a handle outside the table raises nothing and reports success.
    for (int handle : {0, -5, 99})
        EXPECT_TRUE(dm.FileClose(handle)) << handle;
    char buffer[4];
    // The bogus closes left the real handle open and usable.
    EXPECT_EQ(dm.FileRead(a, buffer, 3), 3);
}

TEST_F(DiskManFile, DescriptorsAreNotInheritedByStartedPrograms) {
    writeFile(path("a"), "abc");
    int a = open("a", VXOPEN_EXCLUSIVE);
    // SystemHandle gives the raw descriptor, so the close-on-exec flag can be checked with fcntl.
    int flags = fcntl(dm.SystemHandle(a), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(DiskManFile, OpeningAFifoDoesNotWaitForItsPeer) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // No writer: a plain open would wait for one for good.
    int h = open("fifo", 0);
    ASSERT_GT(h, 0);
    // It stays non-blocking, so a read never waits for a writer either.
    EXPECT_TRUE(fcntl(dm.SystemHandle(h), F_GETFL) & O_NONBLOCK);
    char buffer[4];
    // With no writer the read gives end-of-file, 0, rather than an error.
    EXPECT_EQ(dm.FileRead(h, buffer, 4), 0);
    // A FIFO cannot seek, so it has no size to report.
    EXPECT_EQ(dm.FileSize(h), -1);
    EXPECT_TRUE(dm.FileClose(h));
}

// --------------------------------------------------------------------------------------
// Reading, writing, seeking

TEST_F(DiskManFile, ReadWriteSeekAndSize) {
    int h = create("data");
    ASSERT_EQ(h, 1);
    EXPECT_EQ(dm.FileWrite(h, "hello world", 11), 11);
    // The string's two characters are written without a terminator, making the file 11 + 2 = 13
    // bytes.
    EXPECT_EQ(dm.FileWriteString(h, "!!"), 2);
    EXPECT_EQ(dm.FileSize(h), 13);
    EXPECT_EQ(dm.FilePos(h), 13); // FileSize puts the position back
    EXPECT_EQ(dm.FileSize64(h), 13);
    // A seek returns the position it reached.
    EXPECT_EQ(dm.FileSeek(h, 6, VXSEEK_SET), 6);
    char buffer[16] = {};
    EXPECT_EQ(dm.FileRead(h, buffer, 5), 5);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(dm.FilePos64(h), 11);
    // Relative to the current position 11: 11 - 2 = 9.
    EXPECT_EQ(dm.FileSeek(h, -2, VXSEEK_CUR), 9);
    // Relative to the end: 13 - 1 = 12.
    EXPECT_EQ(dm.FileSeek64(h, -1, VXSEEK_END), 12);
    // Asked for ten bytes with one left, it reads just the final "!".
    EXPECT_EQ(dm.FileRead64(h, buffer, 10), 1);
    // At the end a read gives 0, and the next line shows end-of-file is not an error.
    EXPECT_EQ(dm.FileRead(h, buffer, 10), 0);
    EXPECT_EQ(dm.FileError(), 0);
    EXPECT_TRUE(dm.FileClose(h));
    EXPECT_EQ(readFile(path("data")), "hello world!!");
}

TEST_F(DiskManFile, SizeKeepsAPositionBeyondFourGiB) {
    int h = create("sparse");
    ASSERT_GT(h, 0);
    const int64_t far = (int64_t{9} << 29); // 4.5 GiB, in a sparse file
    // The file is made 5 GiB long without writing, so the position sought below lies inside it.
    ASSERT_EQ(::ftruncate(dm.SystemHandle(h), int64_t{5} << 30), 0);
    ASSERT_EQ(dm.FileSeek64(h, far, VXSEEK_SET), far);
    // FileSize goes to the end and back; the position after the return trip must keep all 64 bits,
    // not only the low 32.
    dm.FileSize(h);
    EXPECT_EQ(dm.FilePos64(h), far);
    EXPECT_EQ(dm.FileWrite(h, "x", 1), 1);
    EXPECT_EQ(dm.FilePos64(h), far + 1);
    dm.FileClose(h);
}

// The CRC-32 of zlib over the bytes.
uint32_t crcOf(const std::string& bytes) {
    // crc32 with a null buffer gives zlib's starting value, which the real call then continues
    // from.
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                       reinterpret_cast<const Bytef*>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}

TEST_F(DiskManFile, ChecksumCoversTheWholeFileAndEndsAtItsEnd) {
    struct Case {
        const char* what;
        std::string data;
        int64_t start; // the handle's position before the call
    };
    // Start positions include one inside the data, one beyond its end and one in an empty file.
    // The block case adds one byte past a 192 KiB block, so a last short block is covered.
    const std::vector<Case> cases = {
        {"nine bytes", "123456789", 0},
        {"read from the start, wherever the handle stood", "123456789", 4},
        {"a position beyond the end", "123456789", 100},
        {"one block and one byte", testsupport::randomBytes(192 * 1024 + 1, 3), 0},
        {"several blocks", testsupport::randomBytes(1000003, 7), 500000},
        {"empty", "", 3},
    };
    for (const Case& c : cases) {
        writeFile(path("sum"), c.data);
        int h = open("sum", 0);
        ASSERT_GT(h, 0) << c.what;
        ASSERT_EQ(dm.FileSeek64(h, c.start, VXSEEK_SET), c.start) << c.what;
        EXPECT_EQ(dm.FileChecksum32(h), crcOf(c.data)) << c.what;
        // Whatever the start, the checksum leaves the handle at the end of the file: 9 from 100,
        // and 0 for the empty file started at 3.
        EXPECT_EQ(dm.FilePos64(h), static_cast<int64_t>(c.data.size())) << c.what;
        EXPECT_EQ(dm.FileError(), 0) << c.what;
        EXPECT_TRUE(dm.FileClose(h)) << c.what;
    }
    // The standard CRC-32 check value of "123456789", showing crcOf itself computes the usual
    // CRC-32.
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
}

TEST_F(DiskManFile, KernelFilesReportingNoSizeStillReadAsText) {
    // Files under /proc report a size of 0, yet reading them as text must still give their
    // content.
    int h = dm.FileOpen("/proc/self/status", 0, 0, "", 0, 1);
    ASSERT_GT(h, 0);
    tString text;
    EXPECT_GT(dm.FileReadString(h, text, 4096), 0);
    // rfind from position 0 matches only at the start, so this checks the text begins with
    // "Name:".
    EXPECT_EQ(std::string(text.c_str()).rfind("Name:", 0), 0u);
    dm.FileClose(h);
}

TEST_F(DiskManFile, CreateTruncatesAnExistingFile) {
    writeFile(path("old"), "previous content");
    int h = create("old");
    ASSERT_GT(h, 0);
    // The old 16 bytes are gone the moment the file is created, before anything is written.
    EXPECT_EQ(dm.FileSize(h), 0);
    EXPECT_EQ(dm.FileWrite64(h, "new", 3), 3);
    dm.FileClose(h);
    EXPECT_EQ(readFile(path("old")), "new");
}

TEST_F(DiskManFile, PlainReadOpensReadOnlyUnlessAWriteBitIsSet) {
    writeFile(path("a"), "abc");
    // Mode 0 with plain read set opens the file read-only, so the write below fails with code 4.
    int readOnly = open("a", 0, 1);
    EXPECT_EQ(dm.FileWrite(readOnly, "x", 1), -1);
    EXPECT_EQ(dm.FileError(), 4);
    dm.FileClose(readOnly);
    // Either write bit overrides plain read; each of the two opens writes "x" at offset 0.
    for (int mode : {VXOPEN_WRITE, VXOPEN_WRITE2}) {
        int h = open("a", mode, 1);
        EXPECT_EQ(dm.FileWrite(h, "x", 1), 1) << mode;
        dm.FileClose(h);
    }
    // Without plain read, mode 0 opens for reading and writing.
    int readWrite = open("a", 0, 0);
    EXPECT_EQ(dm.FileWrite(readWrite, "y", 1), 1);
    dm.FileClose(readWrite);
    // Both loop writes put "x" at offset 0 and this last one puts "y" there, so "abc" ends as
    // "ybc".
    EXPECT_EQ(readFile(path("a")), "ybc");
}

TEST_F(DiskManFile, NegativeCountsFailInsteadOfOverrunningTheBuffer) {
    writeFile(path("a"), "abc");
    int h = open("a", VXOPEN_WRITE);
    char buffer[4];
    // A negative count is refused with code 160 before any transfer.
    EXPECT_EQ(dm.FileRead(h, buffer, -1), -1);
    EXPECT_EQ(dm.FileError(), 160);
    EXPECT_EQ(dm.FileWrite(h, buffer, -5), -1);
    EXPECT_EQ(dm.FileError(), 160);
}

TEST_F(DiskManFile, ReadLineSplitsAtLineFeedsAndDropsCarriageReturns) {
    writeFile(path("lines"), "ab\r\ncd");
    int h = open("lines", 0);
    char buffer[100];
    // The count returned is bytes consumed, carriage return and line feed included: "ab\r\n" gives
    // 4 while the buffer holds only "ab".
    EXPECT_EQ(dm.FileReadLine(h, buffer, 100), 4);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(dm.FilePos(h), 4);
    // The last line needs no line feed: "cd" gives 2.
    EXPECT_EQ(dm.FileReadLine(h, buffer, 100), 2);
    EXPECT_STREQ(buffer, "cd");
    // At end-of-file the count is 0 and the buffer is still set to an empty string.
    EXPECT_EQ(dm.FileReadLine(h, buffer, 100), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(DiskManFile, ReadLineDeliversLongLinesInPieces) {
    writeFile(path("long"), "abcdefgh\nxy\n");
    int h = open("long", 0);
    // A four-byte buffer holds three characters and the terminator, so a longer line comes in
    // pieces of three.
    char buffer[4];
    EXPECT_EQ(dm.FileReadLine64(h, buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(dm.FileReadLine64(h, buffer, 4), 3);
    EXPECT_STREQ(buffer, "def");
    // "gh\n" consumes three bytes but stores only "gh": the count is again bytes consumed, not
    // characters stored.
    EXPECT_EQ(dm.FileReadLine64(h, buffer, 4), 3);
    EXPECT_STREQ(buffer, "gh");
    EXPECT_EQ(dm.FileReadLine64(h, buffer, 4), 3);
    EXPECT_STREQ(buffer, "xy");
}

TEST_F(DiskManFile, ReadLineWithTinyOrInvalidBuffers) {
    writeFile(path("a"), "abc\n");
    int h = open("a", 0);
    char buffer[2] = {'z', 'z'};
    // A buffer of one holds only the terminator: nothing is read, 0 is returned and the buffer is
    // cleared.
    EXPECT_EQ(dm.FileReadLine(h, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    // A size of zero leaves no room even for the terminator and raises instead.
    EXPECT_EQ(assertionOf([&] { dm.FileReadLine(h, buffer, 0); }),
              "FileReadLine : invalid buffer size");
}

TEST_F(DiskManFile, ReadStringKeepsTheTextAtEndOfFile) {
    writeFile(path("s"), "hello");
    int h = open("s", 0);
    tString text("previous");
    // The text is replaced, not appended to: "previous" becomes "hel", and its length follows.
    EXPECT_EQ(dm.FileReadString(h, text, 3), 3);
    EXPECT_STREQ(text.c_str(), "hel");
    EXPECT_EQ(text.Length(), 3);
    EXPECT_EQ(dm.FileError(), 0);
    // A count far beyond the file reads what is there without reserving that much.
    EXPECT_EQ(dm.FileReadString(h, text, INT_MAX), 2);
    EXPECT_STREQ(text.c_str(), "lo");
    // At end-of-file the count is 0, the error code is -1 and the text is left as it was.
    EXPECT_EQ(dm.FileReadString64(h, text, 10), 0);
    EXPECT_EQ(dm.FileError(), -1);
    EXPECT_STREQ(text.c_str(), "lo");
}

TEST_F(DiskManFile, ReadStringDoesNotChangeACopyOfTheText) {
    writeFile(path("s"), "new");
    int h = open("s", 0);
    tString text("old");
    // Reading into text must leave this copy as it was, however tString copies are made.
    tString copy(text);
    EXPECT_EQ(dm.FileReadString(h, text, 3), 3);
    EXPECT_STREQ(text.c_str(), "new");
    EXPECT_STREQ(copy.c_str(), "old");
}

// --------------------------------------------------------------------------------------
// Locks, against this process's other managers and against another process

TEST_F(DiskManFile, ExclusiveAndSharedOpensAcrossManagers) {
    writeFile(path("f"), "x");
    tDiskManLocal other;
    // Two managers in one process: shared opens coexist.
    int shared1 = open("f", 0);
    int shared2 = other.FileOpen(path("f").c_str(), 0, 0, "", 0, 1);
    EXPECT_GT(shared1, 0);
    EXPECT_GT(shared2, 0);
    // An exclusive open is refused with 699 while either shared handle is open.
    EXPECT_EQ(other.FileOpen(path("f").c_str(), VXOPEN_EXCLUSIVE, 0, "", 0, 1), -1);
    EXPECT_EQ(other.FileError(), 699);
    dm.FileClose(shared1);
    other.FileClose(shared2);
    int exclusive = open("f", VXOPEN_EXCLUSIVE);
    EXPECT_GT(exclusive, 0);
    // Once an exclusive handle is held, even a shared open from the other manager is refused.
    EXPECT_EQ(other.FileOpen(path("f").c_str(), 0, 0, "", 0, 1), -1);
    EXPECT_EQ(other.FileError(), 699);
    EXPECT_STREQ(other.FileErrorStr(other.FileError()), "Unix : Resource temporarily unavailable.");
}

TEST_F(DiskManFile, ALockHeldByAnotherProcessRefusesConflictingOpens) {
    writeFile(path("f"), "content");
    {
        // Another process holds an exclusive lock: open, create and delete are all refused with
        // 699.
        LockHolder holder(path("f"), LOCK_EX);
        ASSERT_TRUE(holder.locked);
        EXPECT_EQ(open("f", 0), -1);
        EXPECT_EQ(dm.FileError(), 699);
        EXPECT_EQ(create("f"), -1);
        EXPECT_EQ(dm.FileError(), 699);
        EXPECT_EQ(dm.FileDelete(path("f").c_str(), 0), -1);
        EXPECT_EQ(dm.FileError(), 699);
    }
    EXPECT_EQ(readFile(path("f")), "content"); // the refused create truncated nothing
    {
        LockHolder holder(path("f"), LOCK_SH);
        ASSERT_TRUE(holder.locked);
        // A shared lock elsewhere allows a shared open here but no exclusive one.
        int shared = open("f", 0);
        EXPECT_GT(shared, 0);
        dm.FileClose(shared);
        EXPECT_EQ(open("f", VXOPEN_EXCLUSIVE), -1);
        EXPECT_EQ(dm.FileError(), 699);
    }
    // Free of other holders, the exclusive open succeeds, and a late shared lock from another
    // process fails, so the layer's exclusive open holds a real lock.
    int exclusive = open("f", VXOPEN_EXCLUSIVE);
    EXPECT_GT(exclusive, 0);
    LockHolder late(path("f"), LOCK_SH);
    EXPECT_FALSE(late.locked);
}

TEST_F(DiskManFile, DeleteKeepsAFileThatIsOpenThroughTheLayer) {
    writeFile(path("f"), "x");
    tDiskManLocal other;
    int h = other.FileOpen(path("f").c_str(), 0, 0, "", 0, 1);
    ASSERT_GT(h, 0);
    // A file still open through another manager of this process is not deleted, and the failure
    // records 699.
    EXPECT_EQ(dm.FileDelete(path("f").c_str(), 0), -1);
    EXPECT_EQ(dm.FileError(), 699);
    EXPECT_TRUE(exists(path("f")));
    other.FileClose(h);
    // The tString form of the call deletes once the other handle is closed, and a success clears
    // the code.
    EXPECT_EQ(dm.FileDelete(tString(path("f").c_str()), 0), 0);
    EXPECT_EQ(dm.FileError(), 0);
    EXPECT_FALSE(exists(path("f")));
}

// --------------------------------------------------------------------------------------
// Error codes after failing operations

struct FailureCase {
    const char* what;
    // Each case runs its operation in the folder prepared below and returns true only when the
    // operation failed as expected.
    std::function<bool(tDiskManLocal&, const std::string&)> fails; // true when it failed
    int code;
    const char* text;
};

std::string longName() {
    // Three hundred characters, past the 255-byte name limit of common Linux file systems.
    return std::string(300, 'n');
}

const FailureCase kFailures[] = {
    {"open a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileOpen((d + "/missing").c_str(), 0, 0, "", 0, 1) == -1;
     },
     161, "The system cannot find the file specified."},
    {"open a folder for writing",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileOpen((d + "/dir").c_str(), VXOPEN_WRITE, 0, "", 0, 1) == -1;
     },
     52,
     "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and the "
     "access requested involved writing."},
    {"open below a file",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileOpen((d + "/file/x").c_str(), 0, 0, "", 0, 1) == -1;
     },
     121, "The directory name is invalid."},
    {"create in a missing folder",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileCreate((d + "/nofolder/x").c_str(), 0, 0, 0) == -1;
     },
     161, "The system cannot find the file specified."},
    {"create a name that is too long",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileCreate((d + "/" + longName()).c_str(), 0, 0, 0) == -1;
     },
     163, "The file name or extension is too long."},
    {"open through a link loop",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileOpen((d + "/loop").c_str(), 0, 0, "", 0, 1) == -1;
     },
     5, "Unix : Too many symbolic links encountered while traversing the path."},
    {"make an existing folder",
     [](tDiskManLocal& dm, const std::string& d) {
         // MakeDir reports failure with a return code of its own: 5 for an existing folder, and 3
         // below a missing one in the next case.
         return dm.MakeDir((d + "/dir").c_str(), 0) == 5;
     },
     159, "The file exists."},
    {"make a folder below a missing one",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.MakeDir((d + "/nofolder/x").c_str(), 0) == 3;
     },
     161, "The system cannot find the file specified."},
    {"remove a folder that is not empty",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.RemoveDir((d + "/full").c_str()) == -1;
     },
     118, "The directory is not empty."},
    {"remove a file as a folder",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.RemoveDir((d + "/file").c_str()) == -1;
     },
     121, "The directory name is invalid."},
    {"rename a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileRename((d + "/missing").c_str(), (d + "/other").c_str(), 0, 0) == -1;
     },
     161, "The system cannot find the file specified."},
    {"rename a folder into itself",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileRename((d + "/full").c_str(), (d + "/full/inner").c_str(), 0, 0) == -1;
     },
     160, "The volume for a file was externally altered and the opened file is no longer valid."},
    {"delete a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileDelete((d + "/missing").c_str(), 0) == -1;
     },
     161, "The system cannot find the file specified."},
    {"delete a folder as a file",
     [](tDiskManLocal& dm, const std::string& d) {
         return dm.FileDelete((d + "/dir").c_str(), 0) == -1;
     },
     52,
     "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and the "
     "access requested involved writing."},
    {"seek before the start",
     [](tDiskManLocal& dm, const std::string& d) {
         int h = dm.FileOpen((d + "/file").c_str(), 0, 0, "", 0, 1);
         return dm.FileSeek(h, -10, VXSEEK_SET) == -1;
     },
     160, "The volume for a file was externally altered and the opened file is no longer valid."},
    {"read a folder",
     [](tDiskManLocal& dm, const std::string& d) {
         int h = dm.FileOpen((d + "/dir").c_str(), 0, 0, "", 0, 1);
         char buffer[4];
         // h > 0 is required, so the case passes only when a folder opens as a handle and then
         // fails to read, not when the open itself is refused.
         return h > 0 && dm.FileRead(h, buffer, 4) == -1;
     },
     52,
     "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and the "
     "access requested involved writing."},
    {"test a missing folder",
     [](tDiskManLocal& dm, const std::string& d) { return !dm.ExistDir((d + "/missing").c_str()); },
     161, "The system cannot find the file specified."},
    {"test a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return !dm.FileExists((d + "/missing").c_str(), 0, 0);
     },
     161, "The system cannot find the file specified."},
    {"copy a file onto itself",
     [](tDiskManLocal& dm, const std::string& d) {
         return !dm.FileCopy((d + "/file").c_str(), (d + "/file").c_str());
     },
     160, "The volume for a file was externally altered and the opened file is no longer valid."},
    {"copy a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return !dm.FileCopy((d + "/missing").c_str(), (d + "/copy").c_str());
     },
     161, "The system cannot find the file specified."},
    {"set the time of a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         int64_t t = 1000;
         return !dm.FileSetTime((d + "/missing").c_str(), &t);
     },
     161, "The system cannot find the file specified."},
    {"change the mode of a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         return !dm.chmod((d + "/missing").c_str(), 0600);
     },
     161, "The system cannot find the file specified."},
    {"read the time of a missing file",
     [](tDiskManLocal& dm, const std::string& d) {
         int64_t t = 0;
         // Handle 0 means the time is read through the name given.
         return !dm.FileGetTime(0, &t, (d + "/missing").c_str(), 0);
     },
     161, "The system cannot find the file specified."},
    {"change to a missing working directory",
     [](tDiskManLocal& dm, const std::string& d) {
         return !dm.ChangeDir(tString((d + "/missing").c_str()));
     },
     161, "The system cannot find the file specified."},
};

class FailingOperation : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingOperation, RecordsItsCodeAndText) {
    TempDir dir;
    const std::string& d = dir.path();
    // Every case sees the same folder: an empty folder, a folder with one file in it, a file with
    // content and a link that names itself.
    ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/full").c_str(), 0755), 0);
    writeFile(d + "/full/inside", "x");
    writeFile(d + "/file", "content");
    // The relative target "loop" resolves to the link itself, so following it loops.
    ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
    tDiskManLocal dm;
    EXPECT_TRUE(GetParam().fails(dm, d)) << GetParam().what;
    EXPECT_EQ(dm.FileError(), GetParam().code) << GetParam().what;
    EXPECT_STREQ(dm.FileErrorStr(dm.FileError()), GetParam().text) << GetParam().what;
    // No failing operation, copy onto itself included, may change the content of the file.
    EXPECT_EQ(readFile(d + "/file"), "content") << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, FailingOperation, ::testing::ValuesIn(kFailures));

// Permissions do not bind the superuser: as root (CI) the check runs as "nobody".
TEST(FailingOperationAsUser, PermissionDeniedIsCode13) {
    TempDir dir;
    // Mode 0755 lets the unprivileged child reach the file inside the folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.file("locked");
    writeFile(locked, "x");
    // Read-only for everyone, so only a process not bound by permissions could open it for
    // writing.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    // The second argument runs the check in a child that is not the superuser, per the comment
    // above.
    const int status = testsupport::statusInChild(
        [&] {
            tDiskManLocal dm;
            if (dm.FileOpen(locked.c_str(), VXOPEN_WRITE, 0, "", 0, 1) != -1)
                return 1;
            if (dm.FileError() != 13 ||
                std::strcmp(dm.FileErrorStr(dm.FileError()), "Access is denied.") != 0)
                return 2;
            // Reading the time opens the file for writing, so a read-only file has none to
            // give.
            int64_t t = 0;
            if (dm.FileGetTime(0, &t, locked.c_str(), 0) || dm.FileError() != 13)
                return 3;
            return 0;
        },
        true);
    EXPECT_EQ(status, 0) << "1: opened for writing, 2: wrong code or text, 3: time read";
}

TEST(FailingOperationRecovery, SuccessResetsTheLastError) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    tDiskManLocal dm;
    EXPECT_EQ(dm.FileOpen(dir.file("missing").c_str(), 0, 0, "", 0, 1), -1);
    EXPECT_EQ(dm.FileError(), 161);
    // An existence test that succeeds leaves the code as it was.
    EXPECT_TRUE(dm.FileExists(dir.file("f").c_str(), 0, 0));
    EXPECT_EQ(dm.FileError(), 161);
    // A successful open sets the code back to 0.
    EXPECT_GT(dm.FileOpen(dir.file("f").c_str(), 0, 0, "", 0, 1), 0);
    EXPECT_EQ(dm.FileError(), 0);
}

// --------------------------------------------------------------------------------------
// Copy, rename, times and modes

TEST_F(DiskManFile, CopyCarriesContentTimesAndMode) {
    std::string content(200000, 'x');
    // A repeating a to z pattern, so a copy with a block misplaced or repeated differs from the
    // source.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    writeFile(path("src"), content);
    ::chmod(path("src").c_str(), 0640);
    int64_t when = 1234567890;
    ASSERT_TRUE(dm.FileSetTime(path("src").c_str(), &when));
    writeFile(path("dst"), "longer previous content that must go away entirely........");
    EXPECT_TRUE(dm.FileCopy(path("src").c_str(), path("dst").c_str()));
    EXPECT_EQ(dm.FileError(), 0);
    struct stat status; // before reading the copy, which may touch its access time
    ASSERT_EQ(stat(path("dst").c_str(), &status), 0);
    // The copy carries the source's permission bits, 0640, as well as its content.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Both modification and access times equal the time set on the source.
    EXPECT_EQ(status.st_mtime, when);
    EXPECT_EQ(status.st_atime, when);
    EXPECT_EQ(readFile(path("dst")), content);
}

TEST_F(DiskManFile, CopyRefusesTheSameFileUnderAnotherName) {
    writeFile(path("src"), "keep me");
    // A hard link is the same file under another name: the copy is refused and the source
    // survives.
    ASSERT_EQ(link(path("src").c_str(), path("hard").c_str()), 0);
    EXPECT_FALSE(dm.FileCopy(path("src").c_str(), path("hard").c_str()));
    EXPECT_EQ(readFile(path("src")), "keep me");
}

TEST_F(DiskManFile, CopyReportsAShortWrite) {
    std::string content(100000, 'z');
    writeFile(path("src"), content);
    pid_t pid = fork();
    if (pid == 0) {
        // The target may not grow past 10,000 bytes: writes come up short, then fail.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        tDiskManLocal child;
        bool copied = child.FileCopy(path("src").c_str(), path("dst").c_str());
        // Exit 0 only when the copy reports failure with code 713; the parent reads the result
        // from the exit status.
        _exit(copied ? 1 : (child.FileError() == 713 ? 0 : 2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is not an exit, so this catches the copy dying instead of
    // failing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: copy reported success, 2: wrong error code";
}

TEST_F(DiskManFile, CopyOfAFolderFailsWithoutMakingATarget) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // A folder is refused as a copy source with code 52, and no target is made.
    EXPECT_FALSE(dm.FileCopy(path("dir").c_str(), path("copy").c_str()));
    EXPECT_EQ(dm.FileError(), 52);
    EXPECT_FALSE(exists(path("copy")));
}

TEST_F(DiskManFile, RenameMovesTheFile) {
    writeFile(path("a"), "x");
    EXPECT_EQ(dm.FileRename(path("a").c_str(), path("b").c_str(), 0, 0), 0);
    EXPECT_FALSE(exists(path("a")));
    EXPECT_EQ(readFile(path("b")), "x");
}

TEST_F(DiskManFile, TimesAreSetAndReadBack) {
    writeFile(path("t"), "x");
    int64_t when = 1000000000;
    EXPECT_TRUE(dm.FileSetTime(path("t").c_str(), &when));
    int64_t read = 0;
    // Handle 0 with a name reads the time through the name.
    EXPECT_TRUE(dm.FileGetTime(0, &read, path("t").c_str(), 0));
    EXPECT_EQ(read, when);
    int h = open("t", 0);
    read = 0;
    // A handle with no name reads the time through the handle.
    EXPECT_TRUE(dm.FileGetTime(h, &read, nullptr, 0));
    EXPECT_EQ(read, when);
    // A missing name or missing time makes the call fail.
    EXPECT_FALSE(dm.FileSetTime(nullptr, &when));
    EXPECT_FALSE(dm.FileSetTime(path("t").c_str(), nullptr));
    // The file opened to read its time by name was closed again.
    dm.FileClose(h);
    // After the close, another process locks exclusively, so no handle on the file was left open.
    LockHolder other(path("t"), LOCK_EX);
    EXPECT_TRUE(other.locked);
}

TEST_F(DiskManFile, ModeChangeUsesTheNameAsGiven) {
    writeFile(path("m"), "x");
    EXPECT_TRUE(dm.chmod(path("m").c_str(), 0604));
    struct stat status;
    ASSERT_EQ(stat(path("m").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
}

// --------------------------------------------------------------------------------------
// Special files: no open waits, and data sources must be regular files

using testsupport::Deadline;

struct SpecialFileCase {
    const char* name;
    std::string (*make)(const std::string& dir);
    // The same code is expected from a copy, a data-source open, a regularity test and a checksum.
    int code;       // the refusal of a data source
    bool opensRead; // a plain read-only open gives a handle
};

const SpecialFileCase kSpecialFiles[] = {
    {"Fifo",
     [](const std::string& d) {
         EXPECT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
         return d + "/pipe";
     },
     160, true},
    {"Folder",
     [](const std::string& d) {
         EXPECT_EQ(mkdir((d + "/folder").c_str(), 0700), 0);
         return d + "/folder";
     },
     52, true},
    {"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); }, 160, true},
};

// Members are built in declaration order, so dir exists before source is made inside it, and the
// deadline is in place before any of them.
class SpecialFile : public ::testing::TestWithParam<SpecialFileCase> {
protected:
    Deadline deadline;
    TempDir dir;
    tDiskManLocal dm;
    std::string source = GetParam().make(dir.path());
};

TEST_P(SpecialFile, IsNoCopySource) {
    EXPECT_FALSE(dm.FileCopy(source.c_str(), dir.file("copy").c_str()));
    EXPECT_EQ(dm.FileError(), GetParam().code);
    EXPECT_FALSE(exists(dir.file("copy")));
}

TEST_P(SpecialFile, IsRefusedAsADataSource) {
    // VXOPEN_REGULAR asks for a regular file: each special file is refused with its case's code
    // and the matching text from vxFileErrorText.
    EXPECT_EQ(dm.FileOpen(source.c_str(), VXOPEN_REGULAR, 0, "", 0, 1), -1);
    EXPECT_EQ(dm.FileError(), GetParam().code);
    EXPECT_STREQ(dm.FileErrorStr(dm.FileError()), vxFileErrorText(GetParam().code));
}

TEST_P(SpecialFile, OpensAsAHandleAtOnce) {
    int handle = dm.FileOpen(source.c_str(), 0, 0, "", 0, 1);
    ASSERT_GT(handle, 0);
    // Asking whether the handle is regular also sets the case's code.
    EXPECT_FALSE(dm.FileIsRegular(handle));
    EXPECT_EQ(dm.FileError(), GetParam().code);
    char buffer[8];
    dm.FileRead(handle, buffer, sizeof buffer); // answers, whatever it reads
    EXPECT_TRUE(dm.FileClose(handle));
}

TEST_P(SpecialFile, HasNoChecksum) {
    int handle = dm.FileOpen(source.c_str(), 0, 0, "", 0, 1);
    ASSERT_GT(handle, 0);
    // A non-regular file gets 0 for its checksum, and its code is set as for the other refusals.
    EXPECT_EQ(dm.FileChecksum32(handle), 0u);
    EXPECT_EQ(dm.FileError(), GetParam().code);
    EXPECT_TRUE(dm.FileClose(handle));
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialFile, ::testing::ValuesIn(kSpecialFiles),
                         [](const testing::TestParamInfo<SpecialFileCase>& info) {
                             return info.param.name;
                         });

TEST_F(DiskManFile, FifoHandleNeverWaitsForItsPeer) {
    Deadline deadline;
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // Opened for writing, a FIFO with no reader still gives a handle at once.
    int handle = open("pipe", VXOPEN_WRITE);
    ASSERT_GT(handle, 0);
    // A writer that sends nothing: the read answers "would block" instead of waiting.
    int writer = ::open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    char buffer[8];
    // A writer exists but has sent nothing: the read returns -1 with code 699 instead of waiting.
    EXPECT_EQ(dm.FileRead(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(dm.FileError(), 699);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    // Once data is written, the same handle reads it: 3 bytes.
    EXPECT_EQ(dm.FileRead(handle, buffer, sizeof buffer), 3);
    ::close(writer);
    // Creating over it truncates nothing and answers at once.
    EXPECT_EQ(create("pipe"), -1);
    dm.FileClose(handle);
}

TEST_F(DiskManFile, RegularFileHandlesReadAsBefore) {
    writeFile(path("plain"), "plain text");
    int handle = open("plain", 0);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(dm.FileIsRegular(handle));
    EXPECT_EQ(dm.FileError(), 0);
    // The descriptor blocks as usual: O_NONBLOCK was only for the open.
    EXPECT_EQ(fcntl(dm.SystemHandle(handle), F_GETFL) & O_NONBLOCK, 0);
    // A regular file is accepted as a data source.
    int source = dm.FileOpen(path("plain").c_str(), VXOPEN_REGULAR, 0, "", 0, 1);
    EXPECT_GT(source, 0);
}

// --------------------------------------------------------------------------------------
// Descriptors

TEST(Descriptors, SoftLimitIsRaisedToTheHardLimit) {
    // Run in a child, so lowering and raising the limit leaves this test process as it was.
    const int status = testsupport::statusInChild(
        [] {
            struct rlimit limit = {100, 300};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 1;
            // A soft limit of 100 under a hard limit of 300 must come back as 300.
            if (!raiseDescriptorLimit() || getrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 2;
            return limit.rlim_cur == 300 ? 0 : 3;
        },
        false);
    EXPECT_EQ(status, 0);
}

// At a low limit, handles stop short of the reserve with "too many open files", and the
// reserve stays free for the listener and connections.
TEST(Descriptors, HandlesLeaveTheReserveFree) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    const int status = testsupport::statusInChild(
        [&] {
            // A limit of 256 is low enough to reach quickly but leaves room for at least 100
            // handles beside the reserve.
            struct rlimit limit = {256, 256};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 1;
            tDiskManLocal dm;
            int opened = 0;
            // Opens the same file until the manager refuses; the refusal must carry code 710.
            while (dm.FileOpen(dir.file("f").c_str(), 0, 0, "", 0, 1) > 0)
                ++opened;
            if (opened < 100 || dm.FileError() != 710)
                return 2;
            // A new file is refused before it is made.
            if (dm.FileCreate(dir.file("new").c_str(), 0, 0, 0) != -1 || exists(dir.file("new")))
                return 3;
            std::vector<int> spare;
            // Right after the refusal, kDescriptorReserve plain opens still succeed: the refusal
            // came before the reserve was touched.
            for (int fd;
                 spare.size() < kDescriptorReserve && (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
                spare.push_back(fd);
            if (spare.size() < kDescriptorReserve)
                return 4;
            // Freed again, so only the handle closed next decides whether one more open fits.
            for (int fd : spare)
                ::close(fd);
            // Closing a handle makes room for exactly one more.
            dm.FileClose(1);
            // Handle 1 is the first free position, so the one open that fits again gets handle 1.
            return dm.FileOpen(dir.file("f").c_str(), 0, 0, "", 0, 1) == 1 ? 0 : 5;
        },
        false);
    EXPECT_EQ(status, 0) << "1: limit, 2: not refused with 710, 3: file made, 4: reserve "
                            "taken, 5: no room after a close";
}

// --------------------------------------------------------------------------------------
// Read-only mode: the switch is read once per process, so each case runs this binary again.

// Runs ReadOnlyInChild.* in a new process with PLEXA_READONLY set to value; returns its exit
// status and leaves its standard output in output.
int runReadOnlyInChild(const std::string& folder, const char* value, std::string& output) {
    std::string log = folder + "/child.log";
    // The folder and the switch reach the child only through its environment; the filter runs just
    // the child test, whose output goes to a log.
    std::string command = "ONDREL_FS_CHILD_DIR='" + folder + "' PLEXA_READONLY='" + value + "' '" +
                          testsupport::selfPath() + "' --gtest_filter='ReadOnlyInChild.*' >'" + log +
                          "' 2>&1";
    // The child's exit status is 0 only when every test it ran passed.
    int status = testsupport::run(command);
    output = readFile(log);
    return status;
}

TEST(ReadOnlyMode, OneOpensFilesReadOnlyAndCreatesNothing) {
    TempDir dir;
    writeFile(dir.file("existing"), "keep this");
    std::string output;
    EXPECT_EQ(runReadOnlyInChild(dir.path(), "1", output), 0) << output;
    // A skipped child test would report 0 passed, so this shows the child test really ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    // The banner stands on a line of its own in the output.
    size_t banner = output.find("\n#### PLEXA Read Only\n");
    EXPECT_NE(banner, std::string::npos) << output;
    // Searching again from inside the first banner finds no second one.
    EXPECT_EQ(output.find("#### PLEXA Read Only", banner + 5), std::string::npos)
        << "announced more than once";
    // In read-only mode nothing is created and the existing file is not truncated.
    EXPECT_FALSE(exists(dir.file("missing")));
    EXPECT_EQ(readFile(dir.file("existing")), "keep this");
}

TEST(ReadOnlyMode, OtherValuesLeaveItOff) {
    // Only the exact text "1" turns read-only mode on: a trailing space, "true", "0" and an empty
    // value all leave it off.
    for (const char* value : {"1 ", "true", "0", ""}) {
        TempDir dir;
        writeFile(dir.file("existing"), "keep this");
        std::string output;
        EXPECT_EQ(runReadOnlyInChild(dir.path(), value, output), 0) << value << "\n" << output;
        EXPECT_EQ(output.find("PLEXA Read Only"), std::string::npos) << value;
        EXPECT_TRUE(exists(dir.file("missing"))) << value;
        // With the switch off, FileCreate truncates the existing file as usual.
        EXPECT_EQ(readFile(dir.file("existing")), "") << value;
    }
}

// Runs only inside the child started above.
TEST(ReadOnlyInChild, CreateAndOpenFollowTheSwitch) {
    // Set only by runReadOnlyInChild, so in an ordinary run this test skips.
    const char* folder = std::getenv("ONDREL_FS_CHILD_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as the read-only child";
    const char* value = std::getenv("PLEXA_READONLY");
    // Decided the same way as the switch: only the exact text "1" is on.
    bool readOnly = value != nullptr && std::string(value) == "1";
    std::string missing = std::string(folder) + "/missing";
    std::string existing = std::string(folder) + "/existing";
    tDiskManLocal dm;
    int created = dm.FileCreate(missing.c_str(), 0, 0, 0);
    // Read-only, FileCreate on an existing file opens it for reading without error, so the first
    // handle, 1, comes back.
    int opened = dm.FileCreate(existing.c_str(), 0, 0, 0);
    if (readOnly) {
        EXPECT_EQ(created, -1);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(dm.FileError(), 0);
        char buffer[16] = {};
        EXPECT_EQ(dm.FileRead(opened, buffer, 9), 9);
        EXPECT_STREQ(buffer, "keep this");
        // The handle is read-only, so writing through it fails.
        EXPECT_EQ(dm.FileWrite(opened, "x", 1), -1);
        // Even with create and write bits set, a missing file is not made, and the failure records
        // 161.
        EXPECT_EQ(dm.FileOpen(missing.c_str(), VXOPEN_CREATE | VXOPEN_WRITE, 0, "", 0, 0), -1);
        EXPECT_EQ(dm.FileError(), 161);
        // Only the exclusive bit survives: a second exclusive open is refused.
        tDiskManLocal other;
        EXPECT_EQ(other.FileOpen(existing.c_str(), VXOPEN_EXCLUSIVE, 0, "", 0, 0), -1);
        EXPECT_EQ(other.FileError(), 699);
        // Opened for reading only, a FIFO without a writer still answers at once.
        std::string fifo = std::string(folder) + "/pipe";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        testsupport::Deadline deadline;
        // Opened read-only with plain read off, a FIFO with no writer gives a handle at once and
        // reads 0.
        int pipe = dm.FileOpen(fifo.c_str(), 0, 0, "", 0, 0);
        EXPECT_GT(pipe, 0);
        EXPECT_EQ(dm.FileRead(pipe, buffer, 4), 0);
    } else {
        // With the switch off, create makes the missing file and truncates the existing one.
        EXPECT_GT(created, 0);
        EXPECT_GT(opened, 0);
    }
}

} // namespace
