// The clean-up of headless profiles, in this process: which profile folders go, which stay,
// and that nothing outside the user's own folders is touched.
#include "helperprogram.h"
#include "quboagentwebsocket.h"
#include "requiredskip.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::LockHolder;

namespace {

const std::string sourceDir = ONDREL_SOURCE_DIR;

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// A temporary folder of its own for the process, so that the profile root is the test's.
class HeadlessProfiles : public ::testing::Test {
protected:
    // A profile folder with the files named (a name ending in "/" is a folder).
    std::string profile(const std::string& name, const std::vector<std::string>& files = {}) {
        ::mkdir(root.c_str(), 0700);
        const std::string folder = root + "/" + name;
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        for (const std::string& file : files) {
            if (file.back() == '/')
                std::filesystem::create_directories(folder + "/" + file);
            else
                testsupport::writeFile(folder + "/" + file, "x");
        }
        return folder;
    }

    testsupport::TempDir temp;
    testsupport::ScopedEnv tmpdir{"TMPDIR", temp.path() + "/"};
    const std::string root = temp.file("ondrel-headless");
    QuboAgentWebSocket ws;
};

TEST_F(HeadlessProfiles, RootIsTheTemporaryFoldersOndrelHeadless) {
    EXPECT_EQ(QuboAgentWebSocket::headlessProfileRoot(), root);
}

TEST_F(HeadlessProfiles, WithoutARootNothingHappens) {
    testsupport::writeFile(temp.file("other"), "x");
    ws.cleanHeadlessDir();
    EXPECT_TRUE(exists(temp.file("other")));
    EXPECT_FALSE(exists(root));
}

TEST_F(HeadlessProfiles, LockFileTest) {
    const std::string free = profile("p", {"free"}) + "/free";
    const std::string held = profile("q", {"held"}) + "/held";
    LockHolder holder(held);
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(ws.isBrowserLockfileLocked(root + "/p/no-such-file"));
    EXPECT_FALSE(ws.isBrowserLockfileLocked(free));
    EXPECT_TRUE(ws.isBrowserLockfileLocked(held));
    // A link cannot be opened without following it: in use, whether it leads anywhere or not.
    std::filesystem::create_symlink(free, root + "/p/link");
    std::filesystem::create_symlink("host-12345", root + "/p/dangling");
    EXPECT_TRUE(ws.isBrowserLockfileLocked(root + "/p/link"));
    EXPECT_TRUE(ws.isBrowserLockfileLocked(root + "/p/dangling"));
    holder.release();
    EXPECT_FALSE(ws.isBrowserLockfileLocked(held));
    EXPECT_FALSE(ws.canDelHeadlessTempDir(root + "/no-such-profile"));
    EXPECT_TRUE(ws.canDelHeadlessTempDir(root + "/q"));
}

struct ProfileCase {
    const char* name;
    std::vector<std::string> files;
    const char* held;     // the file another process holds locked ("" none)
    const char* linkLock; // a lock name made as a link ("" none)
    bool kept;
};

TEST_F(HeadlessProfiles, RemovesOnlyProfilesNoBrowserHolds) {
    const std::vector<ProfileCase> cases = {
        {"no-lock-files", {"Default/", "Default/Preferences", "Local State"}, "", "", false},
        {"lockfile-held", {"lockfile", "lock"}, "lockfile", "", true},
        {"lockfile-held-no-lock", {"lockfile"}, "lockfile", "", true},
        {"lock-held-lockfile-free", {"lockfile", "lock"}, "lock", "", true},
        {"both-free", {"lockfile", "lock"}, "", "", false},
        {"singletonlock-held", {"SingletonLock"}, "SingletonLock", "", true},
        {"lockfile-linked", {}, "", "lockfile", true},
        {"lock-linked-firefox", {}, "", "lock", true},
        {"singletonlock-linked-chromium", {}, "", "SingletonLock", true},
    };
    std::vector<std::unique_ptr<LockHolder>> holders;
    for (const ProfileCase& c : cases) {
        const std::string folder = profile(c.name, c.files);
        if (*c.held) {
            holders.push_back(std::make_unique<LockHolder>(folder + "/" + c.held));
            ASSERT_TRUE(holders.back()->holding()) << c.name;
        }
        if (*c.linkLock)
            std::filesystem::create_symlink("host-4242", folder + "/" + c.linkLock);
    }
    // Beside the profiles: a plain file, and a link to a folder elsewhere.
    testsupport::TempDir elsewhere;
    testsupport::writeFile(elsewhere.file("keep"), "x");
    testsupport::writeFile(root + "/plain", "x");
    std::filesystem::create_directory_symlink(elsewhere.path(), root + "/linked-profile");
    // Inside a profile that goes: links to a file and a folder outside it.
    const std::string leaving = profile("links-inside", {"Default/"});
    std::filesystem::create_symlink(elsewhere.file("keep"), leaving + "/file-link");
    std::filesystem::create_directory_symlink(elsewhere.path(), leaving + "/Default/folder-link");

    ws.cleanHeadlessDir();

    for (const ProfileCase& c : cases)
        EXPECT_EQ(exists(root + "/" + c.name), c.kept) << c.name;
    EXPECT_TRUE(exists(root + "/plain"));
    EXPECT_TRUE(exists(root + "/linked-profile"));
    EXPECT_FALSE(exists(leaving));
    EXPECT_TRUE(exists(root));
    EXPECT_EQ(testsupport::readFile(elsewhere.file("keep")), "x");

    // Once the browsers let go, their profiles go too.
    holders.clear();
    ws.cleanHeadlessDir();
    EXPECT_FALSE(exists(root + "/lockfile-held"));
    EXPECT_FALSE(exists(root + "/singletonlock-held"));
    EXPECT_TRUE(exists(root + "/lockfile-linked"));
}

TEST_F(HeadlessProfiles, RootThatIsALinkIsLeftAlone) {
    testsupport::TempDir elsewhere;
    std::filesystem::create_directory(elsewhere.file("profile"));
    testsupport::writeFile(elsewhere.file("profile/Preferences"), "x");
    std::filesystem::create_directory_symlink(elsewhere.path(), root);
    ws.cleanHeadlessDir();
    EXPECT_TRUE(exists(elsewhere.file("profile/Preferences")));
}

TEST_F(HeadlessProfiles, AnotherUsersRootOrProfileIsLeftAlone) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "another user's folders can only be made as root";
    const std::string theirs = profile("theirs", {"Preferences"});
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    profile("mine", {"Preferences"});
    ws.cleanHeadlessDir();
    EXPECT_TRUE(exists(theirs + "/Preferences"));
    EXPECT_FALSE(exists(root + "/mine"));

    profile("mine", {"Preferences"});
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    ws.cleanHeadlessDir();
    EXPECT_TRUE(exists(root + "/mine/Preferences"));
}

TEST_F(HeadlessProfiles, ReadOnlyFilesAndFoldersOfTheUserGo) {
    // Run as an unprivileged user: root could open the read-only files read-write anyway.
    const std::string home = temp.file("unprivileged");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    }
    EXPECT_TRUE(testsupport::holdsWithoutNewProcesses([&] {
        testsupport::ScopedEnv own("TMPDIR", home + "/");
        const std::string base = home + "/ondrel-headless";
        const std::string folder = base + "/3F2504E0-4F89-41D3-9A0C-0305E82C3301";
        std::error_code ec;
        std::filesystem::create_directories(folder + "/Default/Extensions/abc", ec);
        for (const char* file :
             {"/Local State", "/Default/Preferences", "/Default/Extensions/abc/manifest.json"}) {
            testsupport::writeFile(folder + file, "x");
            ::chmod((folder + file).c_str(), 0444);
        }
        ::chmod((folder + "/Default/Extensions/abc").c_str(), 0555);
        ::chmod((folder + "/Default/Extensions").c_str(), 0555);
        QuboAgentWebSocket unprivileged;
        unprivileged.cleanHeadlessDir();
        return exists(base) && !exists(folder);
    }));
}

TEST_F(HeadlessProfiles, ALiveChromiumProfileStaysUntilChromiumEnds) {
    ONDREL_SKIP_UNLESS_CHROMIUM();
    const std::string folder = profile("8C4A1E33-2F4B-4C5D-8E6F-7A8B9C0D1E2F");
    testsupport::TempDir home;
    agenttest::Program browser(
        {"/bin/bash", sourceDir + "/tests/support/headless-chromium.sh", folder,
         "--remote-debugging-port=0", "about:blank"},
        agenttest::environmentWith({"HOME", "DISPLAY", "WAYLAND_DISPLAY"}, {"HOME=" + home.path()}),
        home.file("browser.log"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Chromium writes its debugging port's file once it is up.
    while (!exists(folder + "/DevToolsActivePort") && browser.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!exists(folder + "/DevToolsActivePort") || !exists(folder + "/SingletonLock"))
        ONDREL_SKIP_UNLESS_REQUIRED() << "chromium cannot start here:\n" << browser.output();

    ws.cleanHeadlessDir();
    EXPECT_TRUE(exists(folder + "/SingletonLock"));

    // Ended as a user ends it, chromium takes its lock link away. (Ended by SIGTERM it leaves
    // the link, and the clean-up keeps that profile.)
    ::kill(browser.processId(), SIGINT);
    EXPECT_GE(browser.waitExit(), 0) << browser.output();
    ws.cleanHeadlessDir();
    EXPECT_FALSE(exists(folder)) << browser.output();
}

} // namespace
