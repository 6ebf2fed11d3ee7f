#include "owntree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"

namespace owntree {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool ownedFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// The names in an open folder, without "." and "..". Read before anything is removed, so
// that removing does not move the listing under its own feet.
bool namesIn(int folder, std::vector<std::string>& names) {
    Descriptor listing(::dup(folder));
    if (listing.get() < 0)
        return false;
    ::fcntl(listing.get(), F_SETFD, FD_CLOEXEC);
    DIR* stream = ::fdopendir(listing.get());
    if (!stream)
        return false;
    listing.release(); // the stream owns it now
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
    Descriptor folder(::openat(parent, name, folderFlags));
    if (folder.get() < 0)
        return false;
    struct stat status;
    // Another user's folder is not entered: it is not ours to empty.
    if (::fstat(folder.get(), &status) != 0 || !ownedFolder(status) || depthLeft < 0)
        return false;
    // Browsers leave read-only folders behind; without write permission nothing in them
    // could be unlinked.
    if ((status.st_mode & S_IWUSR) == 0)
        ::fchmod(folder.get(), (status.st_mode & 07777) | S_IWUSR);

    std::vector<std::string> names;
    bool whole = namesIn(folder.get(), names);
    for (const std::string& entry : names) {
        struct stat child;
        if (::fstatat(folder.get(), entry.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
            whole = false;
        else if (S_ISDIR(child.st_mode))
            whole = removeFolderAt(folder.get(), entry.c_str(), depthLeft - 1) && whole;
        // Files, links, pipes, sockets and devices go by name, never opened.
        else if (::unlinkat(folder.get(), entry.c_str(), 0) != 0)
            whole = false;
    }
    folder.reset();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && whole;
}

// Closes the folder, then fails with error: errno is set after the close, so that the close
// cannot change what the caller reads.
int refused(Descriptor& folder, int error) {
    folder.reset();
    errno = error;
    return -1;
}

} // namespace

bool isOwnFolder(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && ownedFolder(status);
}

int openPrivateFolder(const char* path) {
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    Descriptor folder(::open(path, folderFlags));
    if (folder.get() < 0)
        return -1;
    struct stat status;
    if (::fstat(folder.get(), &status) != 0 || !ownedFolder(status))
        return refused(folder, EPERM);
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return refused(folder, errno);
    return folder.release();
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
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return false;
    struct stat status;
    return ::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           ownedFolder(status) && removeFolderAt(parent.get(), name.c_str(), maxDepth);
}

} // namespace owntree
