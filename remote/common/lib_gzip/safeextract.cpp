#include "safeextract.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"

namespace safeextract {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (from <= name.size()) {
        const std::string::size_type slash = name.find('/', from);
        const std::string::size_type to = slash == std::string::npos ? name.size() : slash;
        const std::string part = name.substr(from, to - from);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        from = to + 1;
    }
    return parts;
}

// Opens the folder part below dir, making it when missing; never follows a link.
int openFolder(int dir, const std::string& part) {
    int fd = ::openat(dir, part.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(dir, part.c_str(), kFolderFlags);
    }
    return fd;
}

} // namespace

int openRegular(const char* path, int flags, struct stat* status, mode_t mode) {
    const int fd = openRegularFile(path, flags, mode);
    if (fd >= 0 && status != nullptr && ::fstat(fd, status) != 0) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

int Descriptor::reset(int next) {
    int result = 0;
    if (fd >= 0)
        result = ::close(fd);
    fd = next;
    return result;
}

bool hasDotDot(const std::string& name) {
    std::string::size_type from = 0;
    while (from <= name.size()) {
        const std::string::size_type slash = name.find('/', from);
        const std::string::size_type to = slash == std::string::npos ? name.size() : slash;
        if (name.compare(from, to - from, "..") == 0 && to - from == 2)
            return true;
        from = to + 1;
    }
    return false;
}

int openDestination(const std::string& destination, bool create) {
    const std::string path = destination.empty() ? "." : destination;
    if (create) {
        // Every prefix that ends before a "/", then the whole path; failures show at the open.
        for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0777);
        ::mkdir(path.c_str(), 0777);
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int createFile(int dir, const std::string& relative) {
    if (hasDotDot(relative)) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = components(relative);
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    Descriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolder(current.get(), parts[i]);
        if (next < 0)
            return -1;
        current.reset(next);
    }
    const std::string& last = parts.back();
    struct stat status {};
    if (::fstatat(current.get(), last.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlinkat(current.get(), last.c_str(), 0) != 0)
            return -1;
    }
    return ::openat(current.get(), last.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

int makeFolder(int dir, const std::string& relative) {
    if (hasDotDot(relative)) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = components(relative);
    if (parts.empty())
        return 0;
    Descriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(current.get(), parts[i].c_str(), kFolderFlags);
        if (next < 0)
            return -1;
        current.reset(next);
    }
    return ::mkdirat(current.get(), parts.back().c_str(), 0777) == 0 ? 0 : -1;
}

} // namespace safeextract
