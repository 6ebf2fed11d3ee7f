#include "owntree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace owntree {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool ownedFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// The names in an open folder, without "." and "..". Read before anything is removed, so
// that removing does not move the listing under its own feet.
bool namesIn(int folder, std::vector<std::string>& names) {
    const int listing = ::dup(folder);
    if (listing < 0)
        return false;
    ::fcntl(listing, F_SETFD, FD_CLOEXEC);
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return false;
    }
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return true;
}

// Empties the folder `name` of `parent` and removes it; depthLeft levels may still be
// entered below it.
bool removeFolderAt(int parent, const char* name, int depthLeft) {
    const int folder = ::openat(parent, name, folderFlags);
    if (folder < 0)
        return false;
    struct stat status;
    // Another user's folder is not entered: it is not ours to empty.
    if (::fstat(folder, &status) != 0 || !ownedFolder(status) || depthLeft < 0) {
        ::close(folder);
        return false;
    }
    // Browsers leave read-only folders behind; without write permission nothing in them
    // could be unlinked.
    if ((status.st_mode & S_IWUSR) == 0)
        ::fchmod(folder, (status.st_mode & 07777) | S_IWUSR);

    std::vector<std::string> names;
    bool whole = namesIn(folder, names);
    for (const std::string& entry : names) {
        struct stat child;
        if (::fstatat(folder, entry.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
            whole = false;
        else if (S_ISDIR(child.st_mode))
            whole = removeFolderAt(folder, entry.c_str(), depthLeft - 1) && whole;
        // Files, links, pipes, sockets and devices go by name, never opened.
        else if (::unlinkat(folder, entry.c_str(), 0) != 0)
            whole = false;
    }
    ::close(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && whole;
}

} // namespace

bool isOwnFolder(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && ownedFolder(status);
}

int openPrivateFolder(const char* path) {
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    const int folder = ::open(path, folderFlags);
    if (folder < 0)
        return -1;
    struct stat status;
    if (::fstat(folder, &status) != 0 || !ownedFolder(status)) {
        ::close(folder);
        errno = EPERM;
        return -1;
    }
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder, 0700) != 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
        return -1;
    }
    return folder;
}

bool removeOwnTree(const char* path, int maxDepth) {
    std::string top = path ? path : "";
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    if (top.empty() || top == "/")
        return false;
    const std::size_t slash = top.rfind('/');
    const std::string parentPath =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : top.substr(0, slash));
    const std::string name = slash == std::string::npos ? top : top.substr(slash + 1);
    if (name == "." || name == "..")
        return false;
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    struct stat status;
    const bool removed = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         ownedFolder(status) && removeFolderAt(parent, name.c_str(), maxDepth);
    ::close(parent);
    return removed;
}

} // namespace owntree
