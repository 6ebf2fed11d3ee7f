#include "descriptors.h"

#include "descriptorreclaimer.h"
#include "descriptorshares.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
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

// How many numbers a descriptor refused for its owner's share has looked at again: all of them
// up to this many (so at soft limits up to about 4,000 the answer is exact), else the next this
// many after where the last look ended, so that owners keeping hundreds of thousands do not cost
// every refused request as many system calls.
constexpr std::size_t kLookAtOnce = 4096;

// The reclaimer of the thread that serves requests, registered by that thread for itself.
thread_local DescriptorReclaimer* threadReclaimer = nullptr;
// Whom the descriptors the thread makes belong to.
thread_local DescriptorOwner threadOwner = kNoOwner;

std::atomic<DescriptorOwner> lastOwner{kNoOwner};

// Made once and never destroyed: a thread may still make a descriptor while the process ends.
DescriptorShares& shares() {
    static DescriptorShares* const instance = new DescriptorShares;
    return *instance;
}

// The soft limit on descriptors; RLIM_INFINITY also when it cannot be read (then nothing is
// refused).
rlim_t softLimit() {
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The room above the reserve under the soft limit; unlimited without a limit.
std::size_t roomAboveReserve(rlim_t soft) {
    if (soft == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    if (soft <= static_cast<rlim_t>(kDescriptorReserve))
        return 0;
    return static_cast<std::size_t>(soft - kDescriptorReserve);
}

// Whether the descriptors open now (also when they cannot be counted) leave fewer than the
// reserve free under the soft limit. Counted rather than judged by a new descriptor's number:
// once others have been given back, the numbers below it are free again.
bool openDescriptorsTakeReserve(rlim_t soft) {
    if (soft == RLIM_INFINITY)
        return false;
    const long open = openDescriptors();
    return open < 0 || static_cast<rlim_t>(open) + kDescriptorReserve > soft;
}

// refusedByReserveOrShare for the reserve, before anything is given back.
bool reserveTaken(int descriptor, rlim_t soft) {
    if (soft == RLIM_INFINITY)
        return false;
    const rlim_t number = static_cast<rlim_t>(descriptor);
    // The kernel hands out the lowest free number, so every number below this one is taken.
    if (number + kDescriptorReserve >= soft)
        return true;
    if (soft - number > kCountWithin)
        return false;
    // Descriptors above this one (inherited, or left by closes below) take room as well.
    return openDescriptorsTakeReserve(soft);
}

// Whether the thread's reclaimer, ending unused holders of owner (kNoOwner: anybody's) one at
// a time, brings about enough(). A descriptor made while holders end (none is expected) is
// nobody's and judged without a reclaim.
template <typename Enough>
bool reclaimUntil(DescriptorOwner owner, Enough enough) {
    DescriptorReclaimer* reclaimer = threadReclaimer;
    if (reclaimer == nullptr)
        return false;
    ScopedDescriptorReclaimer suspended(nullptr);
    ScopedDescriptorOwner nobodys(kNoOwner);
    while (reclaimer->reclaimDescriptors(owner)) {
        if (enough())
            return true;
    }
    return false;
}

// Whether owner may keep one descriptor more within its share: as the ledger stands, once what
// any owner closed is forgotten, once its own unused holders, ended one at a time, have given
// enough back, or else once anybody's have. Anybody's only while it keeps less than half the
// room: otherwise what the others give back cannot make room for it, and would be ended for
// nothing. Without them, an owner that took its part and left its holders unused would hold
// down the share of every owner after it for good: the room it leaves keeps the reserve free,
// and only the reserve would ask for anybody's.
bool ownerHasRoom(DescriptorOwner owner, rlim_t soft) {
    const std::size_t room = roomAboveReserve(soft);
    DescriptorShares& ledger = shares();
    if (ledger.roomFor(owner, room) > 0)
        return true;
    ledger.forgetStale(kLookAtOnce);
    const auto enough = [&] {
        ledger.forgetStale(std::numeric_limits<std::size_t>::max());
        return ledger.roomFor(owner, room) > 0;
    };
    return ledger.roomFor(owner, room) > 0 || reclaimUntil(owner, enough) ||
           (ledger.keptBy(owner) < room / kDescriptorShareParts && reclaimUntil(kNoOwner, enough));
}

// Whether the reserve is free again once the thread's reclaimer has ended unused holders of
// anybody's, one at a time.
bool reserveReclaimed(rlim_t soft) {
    return reclaimUntil(kNoOwner, [soft] { return !openDescriptorsTakeReserve(soft); });
}

} // namespace

DescriptorOwner newDescriptorOwner() {
    return ++lastOwner;
}

DescriptorReclaimer* setThreadDescriptorReclaimer(DescriptorReclaimer* reclaimer) {
    DescriptorReclaimer* replaced = threadReclaimer;
    threadReclaimer = reclaimer;
    return replaced;
}

DescriptorOwner setThreadDescriptorOwner(DescriptorOwner owner) {
    const DescriptorOwner replaced = threadOwner;
    threadOwner = owner;
    return replaced;
}

int keptWithinReserveAndShare(int descriptor) {
    if (descriptor < 0 || !refusedByReserveOrShare(descriptor))
        return descriptor;
    ::close(descriptor);
    errno = EMFILE;
    return -1;
}

bool refusedByReserveOrShare(int descriptor) {
    const DescriptorOwner owner = threadOwner;
    const rlim_t soft = softLimit();
    if (owner != kNoOwner && !ownerHasRoom(owner, soft))
        return true;
    if (reserveTaken(descriptor, soft) && !reserveReclaimed(soft))
        return true;
    shares().keep(descriptor, owner);
    return false;
}
