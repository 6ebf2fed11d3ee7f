/*
 * Exercises the utils::fs helpers against real files in a per-test temporary folder: existence and
 * type checks, sizes, whole-file reads and writes, copies, MD5 digests, folder creation and
 * listing, chmod and rename. Each test builds its own inputs with testsupport::writeFile, mkfifo
 * or symlink, then checks both the returned value and what the call left on disk. Several tests
 * feed a FIFO with no peer, /dev/zero and /dev/full to show that special files fail at once
 * instead of blocking, reading forever or being treated as files. The last test counts entries in
 * /proc/self/fd to show that no outcome leaks a descriptor.
 */
#include "utils/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

// gtest builds a new fixture for each TEST_F, so every test gets its own dir and no file made by
// one test is seen by another.
class FsTest : public testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(FsTest, Tests) {
    const std::string file = dir.file("f");
    testsupport::writeFile(file, "abc");
    const std::string dangling = dir.file("dangling");
    // The link points at a name that is never created, so it dangles from the start.
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_TRUE(utils::fs::exists(file));
    EXPECT_TRUE(utils::fs::exists(dir.path()));
    // The link itself exists on disk, so false here shows that exists follows the link and reports
    // its missing target.
    EXPECT_FALSE(utils::fs::exists(dangling));
    EXPECT_TRUE(utils::fs::isFile(file));
    EXPECT_FALSE(utils::fs::isFile(dir.path()));
    EXPECT_TRUE(utils::fs::isDirectory(dir.path()));
    EXPECT_FALSE(utils::fs::isDirectory(file));
    EXPECT_EQ(utils::fs::fileSize(file), 3);
    // A missing file gives -1, not 0, so callers can tell "absent" from "empty".
    EXPECT_EQ(utils::fs::fileSize(dir.file("missing")), -1);
    struct stat info;
    ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
    // fileSize does not reject folders: it must give the same st_size that stat reports for the
    // directory.
    EXPECT_EQ(utils::fs::fileSize(dir.path()), info.st_size);
    // No drive letters are expected here, so the list is empty and a drive name such as "C:"
    // yields type 0.
    EXPECT_TRUE(utils::fs::listDrives().empty());
    EXPECT_EQ(utils::fs::getDriveType("C:"), 0);
}

TEST_F(FsTest, OpenForReadingNeverWaits) {
    const std::string file = dir.file("f");
    testsupport::writeFile(file, "abc");
    const std::string fifo = dir.file("fifo");
    // With mode 0600 and no process holding the write end, a plain blocking open for reading would
    // wait for a writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(utils::fs::canOpenForReading(file));
    EXPECT_TRUE(utils::fs::canOpenForReading(fifo)); // no writer, and still no wait
    // Only a name that does not exist is refused.
    EXPECT_FALSE(utils::fs::canOpenForReading(dir.file("missing")));
}

TEST_F(FsTest, ReadRegularFileOnly) {
    const std::string file = dir.file("f");
    testsupport::writeFile(file, std::string(10000, 'x'));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string content = "old";
    // The cap of 1 << 20 (1048576 bytes) is far above the 10000 bytes written, so the whole file
    // replaces "old" rather than being appended to it.
    EXPECT_TRUE(utils::fs::readRegularFile(file, content, 1 << 20));
    EXPECT_EQ(content, std::string(10000, 'x'));
    // A cap below the file size is not a failure: the call still succeeds and the content stops at
    // exactly 5000 of the 10000 bytes.
    EXPECT_TRUE(utils::fs::readRegularFile(file, content, 5000));
    EXPECT_EQ(content.size(), 5000u);
    EXPECT_TRUE(utils::fs::readRegularFile("/proc/self/status", content, 1 << 20));
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // "Name:".
    EXPECT_EQ(content.rfind("Name:", 0), 0u); // no size reported, read all the same
    // A FIFO, a folder and a missing name are all refused, each named in the failure message.
    for (const std::string& other : {dir.file("fifo"), dir.path(), dir.file("missing")})
        EXPECT_FALSE(utils::fs::readRegularFile(other, content, 100)) << other;
}

TEST_F(FsTest, FolderChain) {
    // The trailing slash must not produce an extra empty component.
    const std::string chain = dir.file("a/b/c/");
    EXPECT_TRUE(utils::fs::mkdir_p(chain));
    EXPECT_TRUE(utils::fs::isDirectory(dir.file("a/b/c")));
    // Existing folders count as success, so calling mkdir_p twice is harmless.
    EXPECT_TRUE(utils::fs::mkdir_p(chain)); // again: nothing to do
    // Leading blanks and runs of slashes are tolerated: the result is the plain folder a/x.
    EXPECT_TRUE(utils::fs::mkdir_p("  " + dir.file("a//x///")));
    EXPECT_TRUE(utils::fs::isDirectory(dir.file("a/x")));
    // The empty path and the root both succeed with nothing to create.
    EXPECT_TRUE(utils::fs::mkdir_p(""));
    EXPECT_TRUE(utils::fs::mkdir_p("/"));
    testsupport::writeFile(dir.file("file"), "");
    // A path whose middle component is a regular file cannot be created.
    EXPECT_FALSE(utils::fs::mkdir_p(dir.file("file/sub")));
}

TEST_F(FsTest, RelativeFolderChainGrowsFromTheWorkingFolder) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Both results are stored first and checked only after the working folder is restored, so a
    // failed expectation cannot leave the process inside the temporary folder.
    bool made = utils::fs::mkdir_p("rel/one");
    bool there = utils::fs::isDirectory(dir.file("rel/one"));
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(there);
}

TEST_F(FsTest, MkdirRmdirReadDir) {
    // mkdir makes a single level: it fails when the folder already exists and when the parent x is
    // missing.
    EXPECT_TRUE(utils::fs::mkdir(dir.file("d")));
    EXPECT_FALSE(utils::fs::mkdir(dir.file("d")));
    EXPECT_FALSE(utils::fs::mkdir(dir.file("x/y")));
    testsupport::writeFile(dir.file(".hidden"), "");
    testsupport::writeFile(dir.file("plain"), "");
    // readDir leaves out "." and ".." but keeps hidden names; its order is not fixed, hence the
    // sort before comparing.
    std::vector<std::string> names = utils::fs::readDir(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "d", "plain"}));
    // A trailing slash on the folder name gives the same listing.
    std::vector<std::string> withSlash = utils::fs::readDir(dir.path() + "/");
    std::sort(withSlash.begin(), withSlash.end());
    EXPECT_EQ(withSlash, names);
    // A missing folder yields an empty list rather than an error.
    EXPECT_TRUE(utils::fs::readDir(dir.file("missing")).empty());
    EXPECT_TRUE(utils::fs::rmdir(dir.file("d")));
    // Once removed, the folder cannot be removed again.
    EXPECT_FALSE(utils::fs::rmdir(dir.file("d")));
}

// A FIFO without a peer and an endless device as sources and targets: every call answers at
// once (the test binary ends by its alarm otherwise), and neither is read as a file.
TEST_F(FsTest, SpecialFilesAreNeverWaitedOn) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testsupport::writeFile(dir.file("plain"), "plain");
    testsupport::Deadline deadline;
    for (const std::string& source : {fifo, std::string("/dev/zero")}) {
        // Both the plain and the std::string readFile report these sources as empty.
        EXPECT_TRUE(utils::fs::readFile(source).empty()) << source;
        std::string digest = "kept";
        // A failed digest leaves the output string as it was.
        EXPECT_FALSE(utils::fs::calcFileMD5(source, digest)) << source;
        EXPECT_EQ(digest, "kept");
        // A refused copy must not leave a partly created target behind.
        EXPECT_FALSE(utils::fs::cp(source, dir.file("copy"))) << source;
        EXPECT_FALSE(utils::fs::exists(dir.file("copy"))) << source;
    }
    // Writing to a FIFO nobody reads is refused instead of waiting for a reader.
    EXPECT_FALSE(utils::fs::writeFile(fifo, "a", 1));
    // A FIFO is refused as a copy target as well as a source.
    EXPECT_FALSE(utils::fs::cp(dir.file("plain"), fifo));
}

TEST_F(FsTest, WriteAndReadWholeFiles) {
    const std::string file = dir.file("w.bin");
    // The bytes 0 and 255 check that data passes through unchanged rather than as text.
    const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255};
    EXPECT_TRUE(utils::fs::writeFile(file, ten, 10));
    EXPECT_EQ(utils::fs::fileSize(file), 10);
    EXPECT_EQ(utils::fs::readFile(file), std::vector<unsigned char>(ten, ten + 10));
    // The vector overload truncates: the file goes from 10 bytes to the 2 just written.
    EXPECT_TRUE(utils::fs::writeFile(file, std::vector<unsigned char>{'x', 'y'}));
    EXPECT_EQ(utils::fs::readFile<std::string>(file), "xy");
    // With std::ios::app the byte is appended, giving "xyz" instead of replacing the content.
    EXPECT_TRUE(utils::fs::writeFile(file, "z", 1, std::ios::binary | std::ios::app));
    EXPECT_EQ(utils::fs::readFile<std::string>(file), "xyz");
    // A zero-length write still succeeds and empties the file.
    EXPECT_TRUE(utils::fs::writeFile(file, "", 0));
    EXPECT_EQ(utils::fs::fileSize(file), 0);
    EXPECT_FALSE(utils::fs::writeFile(dir.file("no/such/file"), "a", 1));
    // A file that opens but takes no byte (a full disk) is not written.
    EXPECT_FALSE(utils::fs::writeFile("/dev/full", "a", 1));
    // A large buffer must fail the same way as a single byte.
    EXPECT_FALSE(utils::fs::writeFile("/dev/full", std::vector<unsigned char>(100000, 'f')));
    EXPECT_TRUE(utils::fs::readFile(dir.file("missing")).empty());
    std::string big(200000, 'q');
    // The NUL in the middle of 200000 bytes checks that reading neither stops at a zero byte nor
    // loses data past the first chunk.
    big[123456] = '\0';
    testsupport::writeFile(file, big);
    EXPECT_EQ(utils::fs::readFile<std::string>(file), big);
    // Files that report no size still read whole.
    EXPECT_FALSE(utils::fs::readFile<std::string>("/proc/self/status").empty());
}

TEST_F(FsTest, Copy) {
    const std::string source = dir.file("src");
    const std::string target = dir.file("dst");
    testsupport::writeFile(source, std::string(100000, 'c'));
    // The target starts longer than the copied data would be, so a copy that only overwrites would
    // leave old bytes at the end.
    testsupport::writeFile(target, "old longer content that must go away entirely........");
    EXPECT_TRUE(utils::fs::cp(source, target));
    EXPECT_EQ(testsupport::readFile(target), std::string(100000, 'c'));
    testsupport::writeFile(source, "");
    // Copying an empty source empties the target.
    EXPECT_TRUE(utils::fs::cp(source, target));
    EXPECT_EQ(utils::fs::fileSize(target), 0);
    testsupport::writeFile(target, "keep");
    // With a missing source, the existing target is neither truncated nor changed.
    EXPECT_FALSE(utils::fs::cp(dir.file("missing"), target));
    EXPECT_EQ(testsupport::readFile(target), "keep");
    // A target in a missing folder fails.
    EXPECT_FALSE(utils::fs::cp(source, dir.file("no/such/dst")));
}

TEST_F(FsTest, FileDigest) {
    std::string digest = "unchanged";
    EXPECT_FALSE(utils::fs::calcFileMD5(dir.file("missing"), digest));
    EXPECT_EQ(digest, "unchanged");
    testsupport::writeFile(dir.file("empty"), "");
    EXPECT_TRUE(utils::fs::calcFileMD5(dir.file("empty"), digest));
    // The known MD5 of zero bytes, as 32 lowercase hexadecimal digits.
    EXPECT_EQ(digest, "d41d8cd98f00b204e9800998ecf8427e");
    // 1030 bytes: a last short read of 6 bytes must be included.
    std::string data;
    // 103 rounds of 10 bytes give the 1030 bytes the comment above relies on.
    for (int i = 0; i < 103; ++i)
        data += "1234567890";
    testsupport::writeFile(dir.file("data"), data);
    EXPECT_TRUE(utils::fs::calcFileMD5(dir.file("data"), digest));
    std::string expected;
    // md5sum prints the digest followed by the file name; cut keeps the first 32 characters and
    // the line ends with a newline, hence the added "\n" below.
    ASSERT_EQ(testsupport::run("md5sum " + dir.file("data") + " | cut -c1-32 > " + dir.file("md5")),
              0);
    expected = testsupport::readFile(dir.file("md5"));
    EXPECT_EQ(digest + "\n", expected);

    // A name that opens but cannot be read (a folder) has no digest.
    digest = "unchanged";
    EXPECT_FALSE(utils::fs::calcFileMD5(dir.path(), digest));
    EXPECT_EQ(digest, "unchanged");
}

TEST_F(FsTest, ChmodAndRename) {
    const std::string file = dir.file("m");
    testsupport::writeFile(file, "x");
    EXPECT_TRUE(utils::fs::chmod(file, 0600));
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Only the permission bits are compared, masking out the file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(utils::fs::chmod(dir.file("missing"), 0600));

    const std::string log = dir.file("Agent.log");
    testsupport::writeFile(log, "log");
    // With both flags false the names are used as they are.
    EXPECT_TRUE(utils::fs::filerename(log, log + ".bak", false, false));
    EXPECT_EQ(testsupport::readFile(log + ".bak"), "log");
    // The source no longer exists after the first rename, so a second one fails.
    EXPECT_FALSE(utils::fs::filerename(log, log + ".bak", false, false));
    // Back-slashes become "/" and a set flag lower-cases the name, as in the file layer.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The back-slashed names are relative, so the test works from inside the temporary folder and
    // restores the old one before checking any result.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    testsupport::writeFile("sub/Old.Txt", "o");
    bool renamed = utils::fs::filerename("sub\\Old.Txt", "sub\\NEW.TXT", false, true);
    // On a case-sensitive file system only a lower-cased rename makes "sub/new.txt" exist.
    bool lowered = utils::fs::exists("sub/new.txt");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(lowered);
}

// Whatever the outcome (read, written, refused, a full disk, a missing folder), no call leaves
// a descriptor open behind it.
TEST_F(FsTest, EveryOutcomeClosesItsDescriptors) {
    // Counting entries in /proc/self/fd gives the number of open descriptors; the iterator holds
    // one of its own while listing, but it does so in both counts, so they stay comparable.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = dir.file("f");
    testsupport::writeFile(file, "abc");
    const std::string missing = dir.file("missing/f");
    const auto before = openDescriptors();
    std::string text;
    std::string digest;
    // A regular file, a FIFO with no peer, a path in a missing folder and a device that takes no
    // byte: every helper is called on each, and results are ignored because only the descriptor
    // count matters.
    for (const std::string& name : {file, fifo, missing, std::string("/dev/full")}) {
        utils::fs::canOpenForReading(name);
        utils::fs::readRegularFile(name, text, 100);
        utils::fs::readFile(name);
        utils::fs::readFile<std::string>(name);
        utils::fs::calcFileMD5(name, digest);
        utils::fs::writeFile(name, "a", 1);
        // Each name is used both as a copy target and as a copy source.
        utils::fs::cp(file, name);
        utils::fs::cp(name, dir.file("copy"));
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
