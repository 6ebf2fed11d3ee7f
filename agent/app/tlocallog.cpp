#include "tlocallog.h"

#include "logtext.h"
#include "utils/path.h"
#include "utils/string.h"
#include "tlogmessages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr unsigned char writingOn = 0x01;
constexpr unsigned char sizeCheckRunning = 0x02;
// The file's size is looked at once every this many writes, not on every write.
constexpr unsigned int writesBetweenSizeChecks = 200;

bool isOwnRegularFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// What keeps a log file that is there, or "" when it is a regular file of this user.
std::string unusable(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_uid != geteuid())
        return "belongs to another user";
    return "";
}

// Why opening the file failed with the error: what is in its place, else the error.
std::string openFailure(const std::string& fileName, int error) {
    struct stat st;
    if (::lstat(fileName.c_str(), &st) != 0)
        return std::string("cannot be created (") + std::strerror(error) + ")";
    std::string problem = unusable(st);
    return problem.empty() ? std::string("cannot be opened (") + std::strerror(error) + ")"
                           : problem;
}

// The log's name opened: the descriptor and the file's size, or -1 and why.
struct Opened {
    int fd = -1;
    std::uint64_t size = 0;
    std::string problem;
};

// Opens the log's name for appending without following a link and without waiting (a FIFO in
// its place cannot block): created 0600 when it is not there (only then, with exclusive), used
// only when it is a regular file of this user.
Opened openLogName(const std::string& fileName, bool exclusive) {
    Opened opened;
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (exclusive ? O_EXCL : 0);
    const int fd = ::open(fileName.c_str(), flags, 0600);
    if (fd < 0) {
        opened.problem = openFailure(fileName, errno);
        return opened;
    }
    struct stat st;
    opened.problem = ::fstat(fd, &st) != 0 ? "cannot be examined" : unusable(st);
    if (!opened.problem.empty()) {
        ::close(fd);
        return opened;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    opened.fd = fd;
    opened.size = static_cast<std::uint64_t>(st.st_size);
    return opened;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

struct TLocalLog::TLocalLogState {
    unsigned char flags = 0;
    int fd = -1;
    std::string fileName;
    unsigned int writeCount = 0;
    // Bytes in the file as counted: its size at the opening plus what was written since.
    std::uint64_t bytes = 0;
    // Why the last opening failed; "" after one that worked.
    std::string problem;
    // A rotation found the name taken and the log went on in the moved file; said once.
    bool nameTakenSaid = false;
};

TLocalLog::TLocalLog() : state(std::make_unique<TLocalLogState>()) {
    std::string name = utils::path::executableName();
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    state->fileName = utils::path::tempDir(false) + name + ".log";
}

TLocalLog::~TLocalLog() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (state->flags & writingOn)
        writeLocalLog("Closing Ondrel...\n", true);
    closeFile();
    if (state->fd >= 0) {
        // Switched off with the file still open: nothing more is written, but the
        // descriptor goes.
        ::close(state->fd);
        state->fd = -1;
    }
}

void TLocalLog::setMaxLocalLogSize(int bytes) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    maxSize = bytes;
}

void TLocalLog::setBetweenMoveAndReopen(std::function<void()> seam) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    betweenMoveAndReopen = std::move(seam);
}

const std::string& TLocalLog::getFileName() const {
    return state->fileName;
}

std::string TLocalLog::getBackupName() const {
    return state->fileName + ".bak";
}

bool TLocalLog::isWriting() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return (state->flags & writingOn) && state->fd >= 0;
}

std::string TLocalLog::whyNotWriting() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return state->problem.empty() ? "" : state->fileName + " " + state->problem;
}

void TLocalLog::useLocalLog(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (on) {
        state->flags |= writingOn;
        openFile();
    } else {
        state->flags &= ~writingOn;
    }
}

void TLocalLog::openFile() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    checkFileSize();
    state->writeCount = 0;
    if (state->fd < 0) {
        // What opens must be a regular file of this user, else the log stays off.
        const Opened opened = openLogName(state->fileName, false);
        state->problem = opened.problem;
        state->fd = opened.fd;
        state->bytes = opened.size;
        if (state->fd >= 0)
            state->flags |= writingOn;
        else
            state->flags &= ~writingOn;
    }
    writeLocalLog("Openning log file...\n", true);
}

void TLocalLog::closeFile() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(state->flags & writingOn))
        return;
    writeLocalLog("Closing log file...\n", true);
    if (state->fd >= 0) {
        ::close(state->fd);
        state->fd = -1;
    }
}

void TLocalLog::checkFileSize() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (state->flags & sizeCheckRunning)
        return;
    state->flags |= sizeCheckRunning;
    state->writeCount = 0;
    if (state->fd >= 0)
        rotateWhenFull();
    else
        moveAsideWhenFull();
    state->flags &= ~sizeCheckRunning;
}

// Before the first opening: a file an earlier run left at its cap goes to the backup.
void TLocalLog::moveAsideWhenFull() {
    struct stat st;
    if (::lstat(state->fileName.c_str(), &st) == 0 && isOwnRegularFile(st) &&
        static_cast<long long>(st.st_size) >= maxSize && !moveToBackup())
        cutToNothing();
}

// The file being written, once at its cap, goes to the backup and a new one takes its name.
// The new one is created exclusively: in a shared temporary folder another user can take the
// name between the move and the opening. Then, as whenever the file cannot be moved aside, the
// log goes on in the file it has, cut to nothing rather than grow past its cap; the console
// is told once.
void TLocalLog::rotateWhenFull() {
    struct stat held;
    if (::fstat(state->fd, &held) != 0)
        return;
    state->bytes = static_cast<std::uint64_t>(held.st_size);
    if (static_cast<long long>(held.st_size) < maxSize)
        return;
    // Not at its name when an earlier rotation found the name taken (or it was removed):
    // there is nothing to move then, and whatever holds the name is never moved.
    struct stat named;
    const bool atItsName =
        ::lstat(state->fileName.c_str(), &named) == 0 && sameFile(named, held);
    if (atItsName) {
        if (!moveToBackup()) {
            cutToNothing();
            return;
        }
        if (betweenMoveAndReopen)
            betweenMoveAndReopen();
    }
    // Whatever holds the name now was made by another: even a file of the user's own (a hard
    // link to one) is not written into.
    const Opened opened = openLogName(state->fileName, true);
    if (opened.fd < 0) {
        goOnInTheFileItHas(opened.problem, atItsName ? getBackupName() : "the file it had");
        return;
    }
    writeLocalLog("Closing log file...\n", true);
    ::close(state->fd);
    state->fd = opened.fd;
    state->bytes = opened.size;
    state->nameTakenSaid = false;
    writeLocalLog("Openning log file...\n", true);
}

// Only a backup that is a regular file of this user is ever removed.
bool TLocalLog::moveToBackup() {
    const std::string backup = getBackupName();
    struct stat bst;
    const bool backupOurs = ::lstat(backup.c_str(), &bst) != 0 || isOwnRegularFile(bst);
    return backupOurs && (::unlink(backup.c_str()) == 0 || errno == ENOENT) &&
           ::rename(state->fileName.c_str(), backup.c_str()) == 0;
}

// The backup cannot take the file (only a backup that is a regular file of this user is ever
// removed, and a folder may forbid the move): the file starts again from nothing rather than
// grow without bound. The open file is cut; before the first opening, the file at the name,
// opened without following a link, and cut only when it is ours.
void TLocalLog::cutToNothing() {
    if (!cutHeldOrNamedFile())
        return;
    // Straight to the console: console output is mirrored into the log, which is in the
    // middle of its size check.
    std::fprintf(stdout, "Local log %s was cut: its backup %s cannot be replaced\n",
                 logText(state->fileName).c_str(),
                 logText(getBackupName()).c_str());
    std::fflush(stdout);
}

void TLocalLog::goOnInTheFileItHas(const std::string& problem, const std::string& where) {
    if (!cutHeldOrNamedFile() || state->nameTakenSaid)
        return;
    state->nameTakenSaid = true;
    std::fprintf(stdout, "Local log %s %s, so the log goes on in %s, cut to nothing\n",
                 logText(state->fileName).c_str(), problem.c_str(), logText(where).c_str());
    std::fflush(stdout);
}

bool TLocalLog::cutHeldOrNamedFile() {
    if (state->fd >= 0) {
        if (::ftruncate(state->fd, 0) != 0)
            return false;
    } else {
        const int fd =
            ::open(state->fileName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        const bool cut =
            fd >= 0 && ::fstat(fd, &st) == 0 && isOwnRegularFile(st) && ::ftruncate(fd, 0) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!cut)
            return false;
    }
    state->bytes = 0;
    return true;
}

TLocalLog::Moment TLocalLog::now() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    Moment m;
    m.seconds = tv.tv_sec;
    m.millis = static_cast<unsigned short>(tv.tv_usec / 1000);
    return m;
}

std::string TLocalLog::timePrefix(const Moment& at) {
    struct tm local;
    ::localtime_r(&at.seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d %H:%M:%S", &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%s.%u] ", stamp, static_cast<unsigned>(at.millis));
    return prefix;
}

void TLocalLog::writeRaw(const std::string& whole) {
    if (state->writeCount > writesBetweenSizeChecks ||
        (maxSize > 0 && state->bytes >= static_cast<std::uint64_t>(maxSize)))
        checkFileSize();
    if (state->fd < 0)
        return;
    // A single text larger than any line of the log is cut: one write cannot carry the file
    // far past its cap.
    std::string cut;
    if (whole.size() > kLargestWrite)
        cut = whole.substr(0, kLargestWrite) + "... (" + std::to_string(whole.size()) + " bytes)\n";
    const std::string& piece = cut.empty() ? whole : cut;
    const char* p = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
        ssize_t n = ::write(state->fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        state->bytes += static_cast<std::uint64_t>(n);
    }
    ++state->writeCount;
}

void TLocalLog::writeLocalLog(const char* text, bool withTime) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(state->flags & writingOn) || !text)
        return;
    if (withTime)
        writeRaw(timePrefix(now()) + text);
    else
        writeRaw(text);
}

void TLocalLog::getTime(bool elapsed, std::string* out) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    Moment current = now();
    if (!elapsed) {
        mark = current;
        return;
    }
    if (!out)
        return;
    long long ms = (static_cast<long long>(current.seconds) - mark.seconds) * 1000 +
                   (static_cast<long long>(current.millis) - mark.millis);
    if (ms < 0)
        ms = 0;
    char line[64];
    std::snprintf(line, sizeof line, "       00:%02lld:%02lld.%04lld\n", ms / 60000,
                  (ms / 1000) % 60, ms % 1000);
    *out = line;
}

void TLocalLog::writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                              const char* sessionId, bool received, std::int64_t size,
                              bool elapsed) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(state->flags & writingOn))
        return;
    if (elapsed) {
        std::string line;
        getTime(true, &line);
        writeLocalLog(line.c_str(), true);
        return;
    }
    getTime(false);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\tO %u\tSz %07" PRId64 "\t",
                  static_cast<unsigned>(handle), size);
    std::string line = timePrefix(mark);
    line += " T";
    line += logText(threadId ? threadId : "");
    line += "\tS ";
    line += logText(sessionId ? sessionId : "");
    line += numbers;
    line += received ? "RCV" : "SND";
    line += " (";
    line += TLogMessages::getMsgString(msgId);
    line += ")\n";
    writeRaw(line);
}

void TLocalLog::writeLocalLog(const TReceiveMessage* record, bool elapsed) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if ((state->flags & writingOn) && record)
        writeMessageName(" RCV (", record->msgId, elapsed);
}

void TLocalLog::writeLocalLog(const TSendMessage* record, bool elapsed) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if ((state->flags & writingOn) && record)
        writeMessageName(" SND (", record->msgId, elapsed);
}

void TLocalLog::writeMessageName(const char* direction, unsigned short msgId, bool elapsed) {
    if (elapsed) {
        std::string line;
        getTime(true, &line);
        writeLocalLog(line.c_str(), true);
        return;
    }
    getTime(false);
    std::string line = timePrefix(mark);
    line += direction;
    line += TLogMessages::getMsgString(msgId);
    line += ")\n";
    writeRaw(line);
}
