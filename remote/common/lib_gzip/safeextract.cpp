#include "safeextract.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"

namespace safeextract {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The fixed part of a fresh hidden name, between the entry's name and the random suffix: what
// tells our temporaries from the user's backups (".bashrc.202401151230" has a dot and twelve
// letters or digits too).
constexpr std::string_view kMarker = ".~ondrel-";
constexpr std::size_t kSuffixLength = 12;
// The entry's name in the fresh name is cut to this many bytes, so that the whole fresh name
// (".", the name, the marker, the suffix) fits a file name's NAME_MAX bytes.
constexpr std::size_t kNameInTemporary = NAME_MAX - 1 - kMarker.size() - kSuffixLength;
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Fresh names drawn before giving up: one taken meanwhile is drawn again.
constexpr int kNameAttempts = 16;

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
    return keptWithinReserveAndShare(fd);
}

// Twelve random letters and digits; false when the system gives no random bytes.
bool randomSuffix(std::string& suffix) {
    unsigned char bytes[kSuffixLength];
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
        suffix.push_back(kSuffixAlphabet[byte % (sizeof kSuffixAlphabet - 1)]);
    return true;
}

// The fresh hidden name of an entry: ".", its name cut to kNameInTemporary bytes, the marker
// and the suffix.
std::string temporaryName(const std::string& entryName, const std::string& suffix) {
    std::string name = ".";
    name += entryName.substr(0, kNameInTemporary);
    name += kMarker;
    name += suffix;
    return name;
}

// Whether a name has the form of our fresh hidden names: ".", 1 to kNameInTemporary bytes,
// the marker, twelve letters or digits.
bool isTemporaryName(std::string_view name) {
    const std::size_t tail = kMarker.size() + kSuffixLength;
    if (name.size() < 1 + 1 + tail || name.size() > 1 + kNameInTemporary + tail || name[0] != '.')
        return false;
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    return name.substr(name.size() - tail, kMarker.size()) == kMarker &&
           suffix.find_first_not_of(kSuffixAlphabet) == std::string_view::npos;
}

// An unnamed file in the folder that /proc/self/fd can give a name later: the descriptor, or
// -1 with errno, EOPNOTSUPP when the named fallback is to be used instead (a file system or a
// kernel without O_TMPFILE, which older kernels answer with EISDIR; no /proc; allowed false,
// the extraction's option).
int openUnnamed(int folder, bool allowed) {
    if (!allowed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    Descriptor fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (errno == EISDIR)
            errno = EOPNOTSUPP;
        return -1;
    }
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    struct stat viaLink {}, own {};
    if (::stat(link, &viaLink) != 0 || ::fstat(fd.get(), &own) != 0 ||
        viaLink.st_dev != own.st_dev || viaLink.st_ino != own.st_ino) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd.release();
}

} // namespace

int openRegular(const char* path, int flags, struct stat* status, mode_t mode) {
    const int fd = keptWithinReserveAndShare(openRegularFile(path, flags, mode));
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
    return keptWithinReserveAndShare(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int makeFolder(int dir, const std::string& relative) {
    if (hasDotDot(relative)) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = components(relative);
    if (parts.empty())
        return 0;
    Descriptor current(keptWithinReserveAndShare(::fcntl(dir, F_DUPFD_CLOEXEC, 0)));
    if (current.get() < 0)
        return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            keptWithinReserveAndShare(::openat(current.get(), parts[i].c_str(), kFolderFlags));
        if (next < 0)
            return -1;
        current.reset(next);
    }
    return ::mkdirat(current.get(), parts.back().c_str(), 0777) == 0 ? 0 : -1;
}

OutputBudget::OutputBudget(uint64_t archiveSize, uint64_t givenCap)
    : cap(givenCap > 0 ? givenCap
                       : std::max(kOutputFloor, archiveSize > UINT64_MAX / kOutputFactor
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

Extraction::Extraction(uint64_t archiveSize, const ExtractionOptions& options)
    : options(options), budget(archiveSize, options.outputCap) {}

void Extraction::sweep(int folder) {
    struct stat status {};
    if (::fstat(folder, &status) != 0 || !swept.emplace(status.st_dev, status.st_ino).second)
        return;
    const int fd = keptWithinReserveAndShare(::openat(folder, ".", kFolderFlags));
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    const time_t dayAgo = ::time(nullptr) - kLeftoverAgeSeconds;
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        struct stat file {};
        if (isTemporaryName(entry->d_name) &&
            ::fstatat(::dirfd(listing), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode) && file.st_uid == self && file.st_mtime < dayAgo)
            stale.emplace_back(entry->d_name);
    }
    // unlinkat removes a name, never what a link there points to, and refuses a folder.
    for (const std::string& name : stale)
        ::unlinkat(::dirfd(listing), name.c_str(), 0);
    ::closedir(listing);
}

bool PendingFile::create(int dir, const std::string& relative, Extraction& extraction) {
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
    Descriptor current(keptWithinReserveAndShare(::fcntl(dir, F_DUPFD_CLOEXEC, 0)));
    if (current.get() < 0)
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolder(current.get(), parts[i]);
        if (next < 0)
            return false;
        current.reset(next);
    }
    entryName = parts.back();
    struct stat status {};
    if (::fstatat(current.get(), entryName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    folder.reset(current.release());
    file.reset(openUnnamed(folder.get(), extraction.unnamedFiles()));
    if (file.get() < 0 && errno == EOPNOTSUPP) {
        // Only where named files are written is there a killed extraction's file to look for.
        extraction.sweep(folder.get());
        file.reset(createNamed());
    }
    if (file.get() < 0 || refusedByReserveOrShare(file.get())) {
        const int cause = file.get() < 0 ? errno : EMFILE;
        discard();
        errno = cause;
        return false;
    }
    return true;
}

// The entry's file under a fresh hidden name in its folder: the descriptor, or -1 with errno.
int PendingFile::createNamed() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string suffix;
        if (!randomSuffix(suffix))
            return -1;
        const std::string candidate = temporaryName(entryName, suffix);
        const int fd =
            ::openat(folder.get(), candidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Links the unnamed file under a fresh hidden name through /proc/self/fd (the one way that
// needs no privilege): true, or false with errno.
bool PendingFile::nameUnnamed() {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.get());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string suffix;
        if (!randomSuffix(suffix))
            return false;
        const std::string candidate = temporaryName(entryName, suffix);
        if (::linkat(AT_FDCWD, link, folder.get(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::commit() {
    if (file.get() < 0) {
        errno = EBADF;
        return false;
    }
    if ((temporary.empty() && !nameUnnamed()) || file.reset() != 0 ||
        ::renameat(folder.get(), temporary.c_str(), folder.get(), entryName.c_str()) != 0) {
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

} // namespace safeextract
