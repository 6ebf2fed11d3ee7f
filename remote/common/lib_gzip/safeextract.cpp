#include "safeextract.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"

namespace safeextract {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The entry's name in the fresh name is cut to this many bytes, so that the fresh name with
// its dot and suffix stays within a file name's 255 bytes.
constexpr std::size_t kNameInTemporary = 200;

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
    return outsideReserve(fd);
}

// Twelve random letters and digits; false when the system gives no random bytes.
bool randomSuffix(std::string& suffix) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<std::size_t>(got);
    }
    suffix.clear();
    for (unsigned char byte : bytes)
        suffix.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    return true;
}

} // namespace

int openRegular(const char* path, int flags, struct stat* status, mode_t mode) {
    const int fd = outsideReserve(openRegularFile(path, flags, mode));
    if (fd >= 0 && status != nullptr && ::fstat(fd, status) != 0) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    return fd;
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
    return outsideReserve(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int makeFolder(int dir, const std::string& relative) {
    if (hasDotDot(relative)) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = components(relative);
    if (parts.empty())
        return 0;
    Descriptor current(outsideReserve(::fcntl(dir, F_DUPFD_CLOEXEC, 0)));
    if (current.get() < 0)
        return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = outsideReserve(::openat(current.get(), parts[i].c_str(), kFolderFlags));
        if (next < 0)
            return -1;
        current.reset(next);
    }
    return ::mkdirat(current.get(), parts.back().c_str(), 0777) == 0 ? 0 : -1;
}

bool PendingFile::create(int dir, const std::string& relative) {
    discard();
    if (hasDotDot(relative)) {
        errno = EINVAL;
        return false;
    }
    const std::vector<std::string> parts = components(relative);
    if (parts.empty()) {
        errno = EINVAL;
        return false;
    }
    Descriptor current(outsideReserve(::fcntl(dir, F_DUPFD_CLOEXEC, 0)));
    if (current.get() < 0)
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolder(current.get(), parts[i]);
        if (next < 0)
            return false;
        current.reset(next);
    }
    const std::string& name = parts.back();
    struct stat status {};
    if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A fresh name that nobody holds: a name taken meanwhile is drawn again.
    const std::string base = "." + name.substr(0, kNameInTemporary) + ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string suffix;
        if (!randomSuffix(suffix))
            return false;
        const std::string candidate = base + suffix;
        const int fd = ::openat(current.get(), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        if (descriptorInReserve(fd)) {
            ::close(fd);
            ::unlinkat(current.get(), candidate.c_str(), 0);
            errno = EMFILE;
            return false;
        }
        file.reset(fd);
        folder.reset(current.release());
        temporary = candidate;
        last = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::commit() {
    if (temporary.empty()) {
        errno = EBADF;
        return false;
    }
    if (file.reset() != 0 ||
        ::renameat(folder.get(), temporary.c_str(), folder.get(), last.c_str()) != 0) {
        const int cause = errno;
        discard();
        errno = cause;
        return false;
    }
    temporary.clear();
    folder.reset();
    return true;
}

void PendingFile::discard() {
    file.reset();
    if (!temporary.empty())
        ::unlinkat(folder.get(), temporary.c_str(), 0);
    temporary.clear();
    folder.reset();
}

OutputBudget::OutputBudget(uint64_t archiveSize)
    : cap(std::max(kOutputFloor, archiveSize > UINT64_MAX / kOutputFactor
                                     ? UINT64_MAX
                                     : archiveSize * kOutputFactor)) {}

bool OutputBudget::admit(int fd, uint64_t size) {
    if (size > left()) {
        errno = EFBIG;
        return false;
    }
    struct statvfs room {};
    if (fd >= 0 && ::fstatvfs(fd, &room) == 0 &&
        static_cast<unsigned __int128>(room.f_bavail) * room.f_frsize < size) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

} // namespace safeextract
