// The headless browser of a launch: ending its processes when the worker ends, and the
// clean-up of the profile folders that headless starts leave behind.
//
// The profiles live in a shared temporary folder, so nothing here trusts a name there: the
// root and every profile must be the user's own folders (not links), lock files are opened
// without following a link, and folders are removed by owntree's walk, which follows none.
#include "quboagentwebsocket.h"

#include "owntree.h"
#include "utils/child_process.h"
#include "utils/fs.h"
#include "utils/path.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// procps's process finder, run by its path: no shell, no PATH search.
const char* const pkillPath = "/usr/bin/pkill";

// What marks a profile in use: Chromium-like browsers hold "lockfile" locked, Firefox "lock";
// Debian's chromium makes the link "SingletonLock" while it runs.
const char* const lockNames[] = {"lockfile", "lock", "SingletonLock"};

// The text as an extended regular expression that matches only itself.
std::string regexLiteral(const std::string& text) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}";
    std::string pattern;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

std::string QuboAgentWebSocket::headlessProfileRoot() {
    return utils::path::tempDir() + "ondrel-headless";
}

void QuboAgentWebSocket::closeHeadlessBrowserInstances() {
    // Without a GUID the pattern would match every process of the user.
    if (profileGuid.empty())
        return;
    // The browser's name comes from the command line: escaped, it can neither break the
    // pattern nor widen it. Both leading groups are optional, so every process whose command
    // line holds the GUID matches; "-u" keeps that to the user's own processes.
    const std::string pattern =
        "(" + regexLiteral(browserName) + ")?(-headless)?(" + regexLiteral(profileGuid) + ")";
    utils::child_process::spawnDetached(
        {pkillPath, "-u", std::to_string(::geteuid()), "-f", pattern});
}

bool QuboAgentWebSocket::isBrowserLockfileLocked(std::string path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    // A link is not followed, so it cannot be opened and counts as in use: browsers make
    // their lock names as links too. Opening never waits (a pipe, a device).
    const int lock = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (lock < 0)
        return true;
    const bool locked = ::flock(lock, LOCK_EX | LOCK_NB) != 0;
    ::close(lock);
    return locked;
}

bool QuboAgentWebSocket::canDelHeadlessTempDir(std::string folder) {
    if (!owntree::isOwnFolder(folder.c_str()))
        return false;
    for (const char* name : lockNames)
        if (isBrowserLockfileLocked(folder + "/" + name))
            return false;
    return true;
}

void QuboAgentWebSocket::cleanHeadlessDir() {
    const std::string root = headlessProfileRoot();
    // A root that another user made, or a link, is left as it is: nothing in it is ours.
    if (!owntree::isOwnFolder(root.c_str()))
        return;
    for (const std::string& name : utils::fs::readDir(root)) {
        const std::string folder = root + "/" + name;
        if (canDelHeadlessTempDir(folder))
            owntree::removeOwnTree(folder.c_str());
    }
}
