#include "descriptors.h"

#include "descriptorreclaimer.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int Descriptor::reset(int next) {
    int result = 0;
    if (fd >= 0)
        result = close(fd);
    fd = next;
    return result;
}

int regularFileError(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return errno;
    return S_ISREG(status.st_mode) ? 0 : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

bool settleBlocking(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int openWithoutWaiting(char const* path, int flags, mode_t mode) {
    int descriptor = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (descriptor < 0)
        return -1;
    if (!settleBlocking(descriptor)) {
        int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

int openRegularFile(char const* path, int flags, mode_t mode) {
    int descriptor = openWithoutWaiting(path, flags, mode);
    if (descriptor < 0)
        return -1;
    int error = regularFileError(descriptor);
    if (error != 0) {
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

long long regularBytesLeft(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    return position >= 0 && status.st_size > position
               ? static_cast<long long>(status.st_size - position)
               : 0;
}

bool writeWhole(int descriptor, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = write(descriptor, at, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = 0;
            return false;
        }
        at += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool raiseDescriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {

// Descriptors open in this process, or -1 when they cannot be counted.
long openDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    long count = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(folder);
    return count - 1; // the listing's own descriptor
}

// Beyond this many numbers below the limit, the descriptors above a new one cannot plausibly
// fill the room: counting is left out.
constexpr rlim_t kCountWithin = 65536;

// The reclaimer of the thread that serves requests, registered by that thread for itself.
thread_local DescriptorReclaimer* threadReclaimer = nullptr;

// Whether the descriptors open now (also when they cannot be counted) leave fewer than the
// reserve free under the soft limit. Counted rather than judged by a new descriptor's number:
// once others have been given back, the numbers below it are free again.
bool openDescriptorsTakeReserve() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    const long open = openDescriptors();
    return open < 0 || static_cast<rlim_t>(open) + kDescriptorReserve > limit.rlim_cur;
}

// descriptorInReserve before anything is given back.
bool reserveTaken(int descriptor) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    const rlim_t number = static_cast<rlim_t>(descriptor);
    // The kernel hands out the lowest free number, so every number below this one is taken.
    if (number + kDescriptorReserve >= limit.rlim_cur)
        return true;
    if (limit.rlim_cur - number > kCountWithin)
        return false;
    // Descriptors above this one (inherited, or left by closes below) take room as well.
    return openDescriptorsTakeReserve();
}

} // namespace

DescriptorReclaimer* setThreadDescriptorReclaimer(DescriptorReclaimer* reclaimer) {
    DescriptorReclaimer* replaced = threadReclaimer;
    threadReclaimer = reclaimer;
    return replaced;
}

int outsideReserve(int descriptor) {
    if (descriptor < 0 || !descriptorInReserve(descriptor))
        return descriptor;
    ::close(descriptor);
    errno = EMFILE;
    return -1;
}

bool descriptorInReserve(int descriptor) {
    if (!reserveTaken(descriptor))
        return false;
    DescriptorReclaimer* reclaimer = threadReclaimer;
    if (reclaimer == nullptr)
        return true;
    // A descriptor made while holders end (none is expected) is judged without a reclaim.
    ScopedDescriptorReclaimer suspended(nullptr);
    bool taken = true;
    while (taken && reclaimer->reclaimDescriptors())
        taken = openDescriptorsTakeReserve();
    return taken;
}
