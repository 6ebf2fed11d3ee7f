// The user's own folders in a shared place, over real folders in a temporary folder: made
// private, recognised, and removed without following a link.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "owntree.h"
#include "testsupport.h"

namespace {

// Uses lstat, so a link counts as present even when its target is missing, and the check never
// looks through a link to what it points at.
bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Masks off the file-type bits and keeps only the permission bits, so a folder with mode 0755
// gives 0755u; a path that cannot be read also gives 0.
unsigned modeOf(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

void makeFile(const std::string& path) {
    testsupport::writeFile(path, "x");
}

// A real folder, a link to that same folder, a plain file and a missing path are checked; only the
// real folder is accepted.
TEST(OwnFolder, IsAFolderOfTheUserNotALink) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_directory_symlink(dir.file("folder"), dir.file("link"));
    makeFile(dir.file("file"));
    EXPECT_TRUE(owntree::isOwnFolder(dir.file("folder").c_str()));
    EXPECT_FALSE(owntree::isOwnFolder(dir.file("link").c_str()));
    EXPECT_FALSE(owntree::isOwnFolder(dir.file("file").c_str()));
    EXPECT_FALSE(owntree::isOwnFolder(dir.file("missing").c_str()));
    // Only root can give the folder to a different uid and gid, and after that the same folder is
    // rejected, so ownership is part of the check; other users skip this step.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.file("folder").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(owntree::isOwnFolder(dir.file("folder").c_str()));
    }
}

TEST(PrivateFolder, IsMadeOrTightenedAndNothingElseIsTaken) {
    testsupport::TempDir dir;
    // A missing folder is created with mode 0700 and an open descriptor is returned, which the
    // caller must close.
    int folder = owntree::openPrivateFolder(dir.file("new").c_str());
    EXPECT_GE(folder, 0);
    ::close(folder);
    EXPECT_EQ(modeOf(dir.file("new")), 0700u);

    // An existing folder of the user with mode 0777 is narrowed to 0700 rather than refused.
    std::filesystem::create_directory(dir.file("wide"));
    ::chmod(dir.file("wide").c_str(), 0777);
    folder = owntree::openPrivateFolder(dir.file("wide").c_str());
    EXPECT_GE(folder, 0);
    ::close(folder);
    EXPECT_EQ(modeOf(dir.file("wide")), 0700u);

    // Made beforehand by someone else's hand: a link, a file, another user's folder.
    std::filesystem::create_directory(dir.file("target"));
    ::chmod(dir.file("target").c_str(), 0755);
    std::filesystem::create_directory_symlink(dir.file("target"), dir.file("link"));
    makeFile(dir.file("file"));
    // A link to a folder is refused, and the target keeps its 0755, so the mode is not changed
    // through the link.
    EXPECT_EQ(owntree::openPrivateFolder(dir.file("link").c_str()), -1);
    EXPECT_EQ(modeOf(dir.file("target")), 0755u);
    EXPECT_EQ(owntree::openPrivateFolder(dir.file("file").c_str()), -1);
    // Refused when the parent is missing, so only the last component is ever made.
    EXPECT_EQ(owntree::openPrivateFolder(dir.file("missing/deeper").c_str()), -1);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.file("target").c_str(), 65534, 65534), 0);
        // errno is cleared first so that the EPERM check reads a value set by this call, not a
        // leftover one.
        errno = 0;
        EXPECT_EQ(owntree::openPrivateFolder(dir.file("target").c_str()), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(modeOf(dir.file("target")), 0755u);
    }
}

// The tree holds a read-only file, a FIFO, a dangling link, and links to a file and a folder
// outside it. All of them go, while what the links point at stays.
TEST(RemoveOwnTree, RemovesEverythingBelowWithoutFollowingLinks) {
    testsupport::TempDir dir, outside;
    makeFile(outside.file("keep"));
    std::filesystem::create_directory(outside.file("folder"));
    makeFile(outside.file("folder/keep"));

    const std::string top = dir.file("profile");
    std::filesystem::create_directories(top + "/Default/Cache");
    makeFile(top + "/Local State");
    makeFile(top + "/Default/Cache/data");
    ::chmod((top + "/Default/Cache/data").c_str(), 0444);
    ASSERT_EQ(::mkfifo((top + "/Default/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside.file("keep"), top + "/file-link");
    std::filesystem::create_directory_symlink(outside.file("folder"), top + "/Default/folder-link");
    std::filesystem::create_symlink("vm-12345", top + "/SingletonLock");

    // The trailing slash is accepted and still names the profile folder.
    EXPECT_TRUE(owntree::removeOwnTree((top + "/").c_str()));
    EXPECT_FALSE(exists(top));
    EXPECT_TRUE(exists(outside.file("keep")));
    EXPECT_TRUE(exists(outside.file("folder/keep")));
}

TEST(RemoveOwnTree, LeavesALinkAFileAndWhatIsMissing) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("target"));
    makeFile(dir.file("target/keep"));
    std::filesystem::create_directory_symlink(dir.file("target"), dir.file("link"));
    makeFile(dir.file("file"));
    EXPECT_FALSE(owntree::removeOwnTree(dir.file("link").c_str()));
    EXPECT_TRUE(exists(dir.file("target/keep")));
    EXPECT_TRUE(exists(dir.file("link")));
    EXPECT_FALSE(owntree::removeOwnTree(dir.file("file").c_str()));
    EXPECT_TRUE(exists(dir.file("file")));
    EXPECT_FALSE(owntree::removeOwnTree(dir.file("missing").c_str()));
    // Empty, "/" and a path ending in ".." are all refused. The ".." case would name the temporary
    // folder itself, and "target/keep" survives it.
    EXPECT_FALSE(owntree::removeOwnTree(""));
    EXPECT_FALSE(owntree::removeOwnTree("/"));
    EXPECT_FALSE(owntree::removeOwnTree((dir.path() + "/target/..").c_str()));
    EXPECT_TRUE(exists(dir.file("target/keep")));
}

TEST(RemoveOwnTree, AnEntryThatStaysDoesNotStopTheOthers) {
    testsupport::TempDir dir;
    const std::string top = dir.file("profile");
    for (const char* folder : {"/a", "/m", "/z"})
        std::filesystem::create_directories(top + folder);
    for (const char* file : {"/a/file", "/m/file", "/z/file", "/first", "/last"})
        makeFile(top + file);
    // A folder the walk may not enter: another user's (as root), else one it cannot read.
    if (::geteuid() == 0) {
        // Root ignores permission bits, so it hands the folder to another owner instead. Any other
        // user gets mode 0, which it cannot read.
        ASSERT_EQ(::chown((top + "/m").c_str(), 65534, 65534), 0);
    } else {
        ::chmod((top + "/m").c_str(), 0);
    }

    // The result is false because "m" stays, yet entries sorted both before and after it are still
    // removed.
    EXPECT_FALSE(owntree::removeOwnTree(top.c_str()));
    EXPECT_TRUE(exists(top + "/m"));
    ::chmod((top + "/m").c_str(), 0700);
    EXPECT_TRUE(exists(top + "/m/file"));
    for (const char* gone : {"/a", "/z", "/first", "/last"})
        EXPECT_FALSE(exists(top + gone)) << gone;
}

TEST(RemoveOwnTree, EntersNoDeeperThanItsBound) {
    testsupport::TempDir dir;
    std::string path = dir.file("top");
    std::vector<std::string> levels;
    for (int depth = 0; depth <= 5; ++depth) {
        std::filesystem::create_directory(path);
        makeFile(path + "/file");
        levels.push_back(path);
        path += "/d";
    }
    // With a bound of 2, levels 0 to 2 are entered and their files removed. Level 3 is never
    // entered, so every folder stays non-empty and the call returns false.
    EXPECT_FALSE(owntree::removeOwnTree(levels[0].c_str(), 2));
    // Levels 0 to 2 were entered and emptied as far as they could be; level 3 was not.
    for (int depth = 0; depth <= 2; ++depth) {
        EXPECT_TRUE(exists(levels[depth])) << depth;
        EXPECT_FALSE(exists(levels[depth] + "/file")) << depth;
    }
    EXPECT_TRUE(exists(levels[3] + "/file"));

    // Without a bound, the same tree of six levels is removed whole.
    EXPECT_TRUE(owntree::removeOwnTree(levels[0].c_str()));
    EXPECT_FALSE(exists(levels[0]));
}

} // namespace
