/*
 * Implements the Linux manager tDiskManLocalAbs with POSIX calls. A name passed in is first
 * case-folded by adjFileName, then CorrectNameCase matches each existing path component without
 * regard to case (through resolved or resolvedParent), and only then reaches open, stat, rename
 * and the like. Open descriptors are kept in tHandleList, where slot index plus one is the handle
 * callers see. Opens take non-blocking flock locks, shared or exclusive, and deletion locks too,
 * so files held by another user of this layer are not truncated or removed. Failures go through
 * fail(), which maps errno into lastError for FileError. The current and root directories exist
 * only as texts; ChangeDir and GetDir act on the process's real working directory.
 */
#include "diskmanlocal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "adjfilename.h"
#include "descriptors.h"
#include "diskpath.h"
#include "vxbase.h"

namespace {

// The source position this layer reports its failures under.
char const* const kSourceFile = "remote/common/lib_base/diskman";
// The block a checksum reads at a time.
constexpr int64_t kChecksumBlock = 192 * 1024;

// Evaluated at the first open of any manager, once per process.
bool readOnlyMode() {
    // The first call decides for the whole process; changing the environment afterwards has no
    // effect, and every manager shares the answer.
    static const bool on = [] {
        char const* value = std::getenv("PLEXA_READONLY");
        // Only the exact value "1" turns the mode on; values such as "true" or "01" leave it off.
        bool set = value != nullptr && std::strcmp(value, "1") == 0;
        if (set)
            vxprintf("\n#### PLEXA Read Only\n");
        return set;
    }();
    return on;
}

// Returns a folded copy; the caller's text is never changed.
std::string normalisedText(char const* name, unsigned char caseOpt) {
    tString copy(name);
    adjFileName(copy, caseOpt);
    return copy.c_str();
}

// An existing name as given; otherwise with its components matched without regard to case.
std::string resolved(std::string name) {
    CorrectNameCase(name, true);
    return name;
}

// A name about to be made: only the directories above it are matched.
std::string resolvedParent(std::string name) {
    CorrectNameCase(name, false);
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Handle table

int tHandleList::AddHandle(unsigned int descriptor, tString const& name) {
    // The lowest free slot is reused so handles stay small: with handles 1, 2 and 3 open and 2
    // closed, the next call returns 2. When no slot is free, the list grows by one slot, whose
    // index Add returns.
    int position = -1;
    for (int i = 0; i < count; ++i) {
        if (items[i] == nullptr) {
            position = i;
            break;
        }
    }
    if (position < 0)
        position = Add(nullptr);
    auto* record = new tDMHandle{position + 1, descriptor, name};
    (*this)[position] = record;
    return record->handle;
}

// An out-of-range handle raises an assertion. A closed slot gives -1, and callers that return on
// -1 leave lastError as it was.
int tHandleList::GetHandle(int handle) {
    if (handle < 1 || handle > count)
        DoAssert(kSourceFile, __LINE__, "invalid handle used", 1);
    tDMHandle* record = (*this)[handle - 1];
    return record != nullptr ? static_cast<int>(record->descriptor) : -1;
}

// The same lookup without the assertion, for callers such as FileClose and the destructor that
// must accept any number.
int tHandleList::GetAnyHandle(int handle) {
    if (handle < 1 || handle > count)
        return -1;
    tDMHandle* record = (*this)[handle - 1];
    return record != nullptr ? static_cast<int>(record->descriptor) : -1;
}

// A handle past the table, or a closed slot, gives null.
char const* tHandleList::GetFilename(int handle) {
    if (handle > count)
        return nullptr;
    tDMHandle* record = (*this)[handle - 1];
    return record != nullptr ? record->name.c_str() : nullptr;
}

// Precondition: the handle is inside the table, which FileClose makes sure of before calling this.
// The slot is left null so AddHandle can reuse it.
void tHandleList::ReleaseHandle(int handle) {
    tDMHandle*& record = (*this)[handle - 1];
    delete record;
    record = nullptr;
}

// Always -1, whatever handle is passed.
int tHandleList::GetHandleC(int) {
    return -1;
}

// ---------------------------------------------------------------------------------------
// Construction, errors

tDiskManLocalAbs::tDiskManLocalAbs(char const* current, char const* root) {
    // The root is set first because changing the root resets the current directory to "/"; setting
    // the current directory first would be overwritten.
    SetRootDir(root != nullptr ? root : "", 1);
    if (current != nullptr && *current != '\0')
        SetCurDir(current, 1);
}

// Each slot still open is closed, which flushes and closes its descriptor; FileClose only empties
// slots and never shrinks the table, so the loop bound stays fixed.
tDiskManLocalAbs::~tDiskManLocalAbs() {
    for (int handle = 1; handle <= handles.GetCount(); ++handle) {
        if (handles.GetAnyHandle(handle) >= 0)
            tDiskManLocalAbs::FileClose(handle);
    }
}

// Counts the non-null slots.
int tDiskManLocalAbs::OpenFileCount() const {
    int open = 0;
    for (int position = 0; position < handles.GetCount(); ++position)
        open += handles[position] != nullptr;
    return open;
}

// The line number only labels the console message printed when hostToFE finds no mapping.
void tDiskManLocalAbs::fail(int error, unsigned int line) {
    lastError = hostToFE(error, kSourceFile, line);
}

VXFileError tDiskManLocalAbs::hostToFE(int error, char const* file, unsigned int line) {
    VXFileError code;
    if (!vxFileErrorFromErrno(error, code))
        vxprintf("*** hostToFE() cod [%d] %s [%s:%d] %s.\n", error, "called from", file,
                 static_cast<int>(line), "unexpected");
    return code;
}

VXFileError tDiskManLocalAbs::FileError() {
    return static_cast<VXFileError>(lastError);
}

char const* tDiskManLocalAbs::FileErrorStr(VXFileError code) {
    return vxFileErrorText(code);
}

// Gives the raw descriptor. A closed slot gives -1, and an out-of-range handle raises an
// assertion.
int tDiskManLocalAbs::SystemHandle(int handle) {
    return handles.GetHandle(handle);
}

tString tDiskManLocalAbs::GetFileName(int handle) {
    return tString(handles.GetFilename(handle));
}

// ---------------------------------------------------------------------------------------
// Open and close

int tDiskManLocalAbs::FileOpen(char const* name, int mode, VXLocalDir dir, char const*,
                               unsigned char caseOpt, unsigned char plainRead) {
    // The extra argument is dropped here; "" is passed on instead.
    return FileOpen(tString(name), mode, dir, "", caseOpt, plainRead);
}

// The returned handle is 1 or more; -1 means failure, with the reason recorded in lastError.
int tDiskManLocalAbs::FileOpen(tString name, int mode, VXLocalDir, char const*,
                               unsigned char caseOpt, unsigned char plainRead) {
    adjFileName(name, caseOpt);
    lastError = 0;
    bool readOnly = readOnlyMode();
    std::string path = resolved(name.c_str());
    // Every open below is one that cannot wait (openWithoutWaiting): a FIFO or a device is
    // still opened as a handle, printer ports are devices on purpose.
    int descriptor;
    bool created = false;
    // The plain path: no creation was asked for, or read-only mode forbids it.
    if (readOnly || !(mode & VXOPEN_CREATE)) {
        // Read-only mode keeps only the lock and regular-file bits. For example, mode 0x09 (write
        // plus create) becomes 0 and opens read-only with a shared lock.
        if (readOnly)
            mode &= VXOPEN_EXCLUSIVE | VXOPEN_REGULAR;
        // plainRead 0 asks for read and write even without the write bits; FileCreate and
        // FileGetTime rely on this.
        bool write = !readOnly && ((mode & (VXOPEN_WRITE | VXOPEN_WRITE2)) || plainRead == 0);
        descriptor = openWithoutWaiting(path.c_str(), write ? O_RDWR : O_RDONLY);
        if (descriptor < 0) {
            fail(errno, __LINE__);
            return -1;
        }
    } else {
        bool write = (mode & (VXOPEN_WRITE | VXOPEN_WRITE2)) || plainRead == 0;
        descriptor = openWithoutWaiting(path.c_str(), write ? O_RDWR : O_RDONLY);
        if (descriptor < 0) {
            // Only a missing file leads on to creation; any other failure, such as EACCES, ends
            // the open.
            if (errno != ENOENT) {
                fail(errno, __LINE__);
                return -1;
            }
            // Exclusive creation: a file made by someone else meanwhile is not taken over.
            descriptor = openWithoutWaiting(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (descriptor < 0) {
                fail(errno, __LINE__);
                return -1;
            }
            // Remembered so that a refusal below removes only a file this call made, never one
            // that was already there.
            created = true;
        }
    }
    // Refused before anything is locked or truncated: the handle would take one of the
    // descriptors kept for the listener and new connections, or be one past its owner's share.
    int refusal = refusedByReserveOrShare(descriptor) ? EMFILE
                  : (mode & VXOPEN_REGULAR)           ? regularFileError(descriptor)
                                                      : 0;
    if (refusal != 0) {
        fail(refusal, __LINE__);
        close(descriptor);
        if (created)
            unlink(path.c_str());
        return -1;
    }
    // Locks are non-blocking: if another holder has a conflicting lock, the open fails at once
    // with errno's EWOULDBLOCK instead of waiting.
    if (readOnly || !(mode & VXOPEN_CREATE)) {
        int lock = (mode & VXOPEN_EXCLUSIVE) ? LOCK_EX : LOCK_SH;
        if (flock(descriptor, lock | LOCK_NB) != 0) {
            fail(errno, __LINE__);
            close(descriptor);
            return -1;
        }
    } else {
        // The file is emptied only after the exclusive lock is held, so a file that another user
        // has open and locked is never truncated under them.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ftruncate(descriptor, 0) != 0) {
            fail(errno, __LINE__);
            close(descriptor);
            return -1;
        }
        // The result of the flush is not checked.
        fsync(descriptor);
    }
    // The handle remembers the resolved path, which is the text GetFileName later returns.
    return handles.AddHandle(static_cast<unsigned int>(descriptor), tString(path.c_str()));
}

// An out-of-range handle raises an assertion. A closed slot gives false without recording
// anything, and success clears lastError.
bool tDiskManLocalAbs::FileIsRegular(int handle) {
    int descriptor = handles.GetHandle(handle);
    if (descriptor < 0)
        return false;
    int error = regularFileError(descriptor);
    if (error != 0) {
        fail(error, __LINE__);
        return false;
    }
    lastError = 0;
    return true;
}

// Attributes and dir are ignored. Create mode with plainRead 0 opens read-write, takes an
// exclusive lock and truncates to length 0.
int tDiskManLocalAbs::FileCreate(char const* name, unsigned int, VXLocalDir,
                                 unsigned char caseOpt) {
    return FileOpen(name, VXOPEN_CREATE, 0, "", caseOpt, 0);
}

// A handle below 1, or one already closed, counts as success, so closing twice is harmless.
bool tDiskManLocalAbs::FileClose(int handle) {
    lastError = 0;
    if (handle < 1)
        return true;
    int descriptor = handles.GetAnyHandle(handle);
    if (descriptor < 0)
        return true;
    // A failed flush means data did not reach the device; files that cannot be flushed
    // (pipes, terminals) are not a failure.
    if (fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS)
        fail(errno, __LINE__);
    // A close failure is recorded only if the flush recorded nothing, so the first error is the
    // one reported.
    if (close(descriptor) != 0 && lastError == 0)
        fail(errno, __LINE__);
    // The slot is freed even when the flush or close failed; the handle is gone either way.
    handles.ReleaseHandle(handle);
    return lastError == 0;
}

// ---------------------------------------------------------------------------------------
// Reading and writing

template <class Op> int64_t tDiskManLocalAbs::transfer(int handle, int64_t count, Op op) {
    // Shared by reads and writes. A call interrupted by a signal is retried, a negative count is
    // refused with EINVAL, and a count of 0 reaches the system call and gives 0.
    int descriptor = handles.GetHandle(handle);
    if (descriptor < 0)
        return -1;
    if (count < 0) {
        fail(EINVAL, __LINE__);
        return -1;
    }
    ssize_t n;
    do {
        n = op(descriptor, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(errno, __LINE__);
        return -1;
    }
    lastError = 0;
    return n;
}

int64_t tDiskManLocalAbs::readBytes(int handle, void* buffer, int64_t count) {
    return transfer(handle, count, [buffer](int fd, size_t n) { return ::read(fd, buffer, n); });
}

// The int count is widened and the result narrowed back; a result can never exceed the count, so
// it fits.
int tDiskManLocalAbs::FileRead(int handle, void* buffer, int count) {
    return static_cast<int>(readBytes(handle, buffer, count));
}

int64_t tDiskManLocalAbs::FileRead64(int handle, void* buffer, int64_t count) {
    return readBytes(handle, buffer, count);
}

int64_t tDiskManLocalAbs::writeBytes(int handle, void const* data, int64_t count) {
    // One system call; a short write returns its count and the caller decides.
    return transfer(handle, count, [data](int fd, size_t n) { return ::write(fd, data, n); });
}

int tDiskManLocalAbs::FileWrite(int handle, void const* data, int count) {
    return static_cast<int>(writeBytes(handle, data, count));
}

int64_t tDiskManLocalAbs::FileWrite64(int handle, void const* data, int64_t count) {
    return writeBytes(handle, data, count);
}

// A null text writes zero bytes and returns 0.
int tDiskManLocalAbs::FileWriteString(int handle, char const* text) {
    if (text == nullptr)
        text = "";
    return FileWrite(handle, text, static_cast<int>(std::strlen(text)));
}

// Returns the number of bytes read into text; 0 means end of file or nothing requested.
int64_t tDiskManLocalAbs::readString(int handle, tString& text, int64_t count) {
    int descriptor = handles.GetHandle(handle);
    if (descriptor < 0)
        return -1;
    // Stays -1 unless bytes arrive, so an end of file (or a request clamped to 0) leaves lastError
    // at -1, not 0.
    lastError = -1;
    // The count comes from the client: room is made only for what the file still holds,
    // and never beyond the largest string.
    struct stat status;
    // Example: a 10000-byte regular file read from position 4000 with a count of 1000000 leaves
    // 6000 bytes, max(6000, 65536) gives 65536, and the read then returns 6000.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        off_t position = lseek(descriptor, 0, SEEK_CUR);
        int64_t remaining = position < 0 ? 0 : static_cast<int64_t>(status.st_size) - position;
        // Kernel files (/proc, /sys) report a size of 0 yet deliver bytes: they get a
        // modest room instead of none.
        count = std::min(count, std::max<int64_t>(remaining, 64 * 1024));
    } else {
        // Pipes, devices and other non-regular files are limited to 1 MiB per call.
        count = std::min<int64_t>(count, 1 << 20);
    }
    count = std::min<int64_t>(count, static_cast<int64_t>(glbMaxStringSize) - 2);
    if (count <= 0)
        return 0;

    // One byte more than count is requested so the terminator written at text[n] fits even when n
    // equals count.
    text.Unlink(static_cast<int>(count) + 1);
    tStrRef* ref = text.GetRef();
    ssize_t n;
    do {
        n = read(descriptor, ref->text, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The read may have scribbled over the text: put its terminator back in place.
        ref->text[ref->length] = '\0';
        fail(errno, __LINE__);
        return -1;
    }
    // A read of zero bytes leaves the text's length and contents as they were.
    if (n > 0) {
        lastError = 0;
        ref->length = static_cast<int32_t>(n);
        ref->text[n] = '\0';
    }
    return n;
}

int tDiskManLocalAbs::FileReadString(int handle, tString& text, int count) {
    return static_cast<int>(readString(handle, text, count));
}

int64_t tDiskManLocalAbs::FileReadString64(int handle, tString& text, int64_t count) {
    return readString(handle, text, count);
}

// Returns the bytes consumed, including the line end, not the length of the string left in buffer;
// a read failure gives 0.
int64_t tDiskManLocalAbs::readLine(int handle, char* buffer, int64_t size) {
    // Called only for its range assertion; the descriptor is not used here.
    handles.GetHandle(handle);
    lastError = -1;
    if (size < 1)
        DoAssert(kSourceFile, __LINE__, "FileReadLine : invalid buffer size", 0);
    int64_t start = FilePos64(handle);
    // Reads up to size - 1 bytes so the terminator always fits.
    int64_t n = FileRead64(handle, buffer, size - 1);
    if (n == -1)
        return 0;
    lastError = 0;
    buffer[n] = '\0';
    // Example: for "ab\r\ncd" with size 10, 6 bytes are read, the newline is at i = 3, the buffer
    // becomes "ab", the handle moves to start + 4, and the result is 4. A NUL byte in the data
    // ends the scan early.
    for (int64_t i = 0; buffer[i] != '\0'; ++i) {
        if (buffer[i] == '\n') {
            if (i > 0 && buffer[i - 1] == '\r')
                buffer[i - 1] = '\0';
            buffer[i] = '\0';
            FileSeek64(handle, start + i + 1, VXSEEK_SET);
            return i + 1;
        }
    }
    // No line end in the chunk: the whole chunk is returned as one line, with the position after
    // it.
    return n;
}

int tDiskManLocalAbs::FileReadLine(int handle, char* buffer, int size) {
    return static_cast<int>(readLine(handle, buffer, size));
}

int64_t tDiskManLocalAbs::FileReadLine64(int handle, char* buffer, int64_t size) {
    return readLine(handle, buffer, size);
}

// Returns 0 for a handle that is not regular, with the code recorded by FileIsRegular.
uint32_t tDiskManLocalAbs::FileChecksum32(int handle) {
    if (!FileIsRegular(handle))
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    // The size is taken once: bytes appended meanwhile are not read, so a file that keeps
    // growing cannot hold the caller.
    const int64_t size = seek(handle, 0, VXSEEK_END);
    // An empty file, or a failed seek back to the start, returns the checksum of nothing, which is
    // 0.
    if (size <= 0 || seek(handle, 0, VXSEEK_SET) != 0)
        return static_cast<uint32_t>(crc);
    // Read in blocks: a file of any size is summed without being held whole.
    std::vector<unsigned char> block(kChecksumBlock);
    // Example: a 400 KiB file is read in blocks of 192, 192 and 16 KiB. A read of 0 or an error
    // stops the loop early, giving the checksum of the bytes read so far.
    for (int64_t left = size; left > 0;) {
        const int64_t read =
            readBytes(handle, block.data(), std::min<int64_t>(left, kChecksumBlock));
        if (read <= 0)
            break;
        crc = crc32(crc, block.data(), static_cast<uInt>(read));
        left -= read;
    }
    return static_cast<uint32_t>(crc);
}

// ---------------------------------------------------------------------------------------
// Position and size

int64_t tDiskManLocalAbs::seek(int handle, int64_t offset, VXSeek origin) {
    // Returns the new absolute position; origin goes to lseek unchanged as its whence value.
    int descriptor = handles.GetHandle(handle);
    if (descriptor < 0)
        return -1;
    off_t position = lseek(descriptor, static_cast<off_t>(offset), origin);
    if (position < 0) {
        fail(errno, __LINE__);
        return -1;
    }
    lastError = 0;
    return position;
}

int tDiskManLocalAbs::FileSeek(int handle, int offset, VXSeek origin) {
    return static_cast<int>(seek(handle, offset, origin));
}

int64_t tDiskManLocalAbs::FileSeek64(int handle, int64_t offset, VXSeek origin) {
    return seek(handle, offset, origin);
}

// A seek of 0 from the current position reports where the handle is without moving it.
int tDiskManLocalAbs::FilePos(int handle) {
    return FileSeek(handle, 0, VXSEEK_CUR);
}

int64_t tDiskManLocalAbs::FilePos64(int handle) {
    return FileSeek64(handle, 0, VXSEEK_CUR);
}

int tDiskManLocalAbs::FileSize(int handle) {
    // The position is kept in 64 bits: past 2 GiB a 32-bit round trip would move the
    // handle and the next write would land elsewhere. Only the answer is 32-bit.
    int64_t position = FileSeek64(handle, 0, VXSEEK_CUR);
    if (position < 0)
        return -1;
    // The handle is put back where it was; a failed seek to the end yields -1.
    int64_t end = FileSeek64(handle, 0, VXSEEK_END);
    FileSeek64(handle, position, VXSEEK_SET);
    // The 64-bit end is narrowed to int only in the returned value.
    return static_cast<int>(end);
}

// Uses fstat, so the position is never touched. A closed handle or a failed fstat gives 0 rather
// than -1 and records nothing.
int64_t tDiskManLocalAbs::FileSize64(int handle) {
    int descriptor = handles.GetHandle(handle);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0)
        return 0;
    return status.st_size;
}

// ---------------------------------------------------------------------------------------
// Operations on one file by name

bool tDiskManLocalAbs::FileExists(char const* name, VXLocalDir dir, unsigned char caseOpt) {
    return FileExists(tString(name), dir, caseOpt);
}

// A tString marked KeepCase skips case folding.
bool tDiskManLocalAbs::FileExists(tString name, VXLocalDir, unsigned char caseOpt) {
    if (!name.KeepCase())
        adjFileName(name, caseOpt);
    std::string path = resolved(name.c_str());
    struct stat status;
    // lstat does not follow links, so a dangling link still counts as existing.
    if (lstat(path.c_str(), &status) == 0)
        return true;
    // A false answer always leaves an error recorded, for example the one for ENOENT.
    fail(errno, __LINE__);
    return false;
}

int tDiskManLocalAbs::deleteFile(std::string const& path) {
    // Opening and locking first keeps a file that a holder of this layer has open.
    int descriptor = openWithoutWaiting(path.c_str(), O_RDWR);
    if (descriptor < 0) {
        fail(errno, __LINE__);
        return -1;
    }
    // The exclusive lock fails while any shared or exclusive lock from FileOpen is held on the
    // file, even one held in this same process.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || unlink(path.c_str()) != 0) {
        fail(errno, __LINE__);
        close(descriptor);
        return -1;
    }
    lastError = 0;
    close(descriptor);
    return 0;
}

int tDiskManLocalAbs::FileDelete(char const* name, unsigned char caseOpt) {
    return FileDelete(tString(name), caseOpt);
}

// Returns 0 on success and -1 on failure.
int tDiskManLocalAbs::FileDelete(tString name, unsigned char caseOpt) {
    adjFileName(name, caseOpt);
    return deleteFile(resolved(name.c_str()));
}

int tDiskManLocalAbs::FileRename(char const* oldName, char const* newName, unsigned char caseOld,
                                 unsigned char caseNew) {
    return FileRename(tString(oldName), tString(newName), caseOld, caseNew);
}

int tDiskManLocalAbs::FileRename(tString oldName, tString newName, unsigned char caseOld,
                                 unsigned char caseNew) {
    lastError = 0;
    adjFileName(oldName, caseOld);
    adjFileName(newName, caseNew);
    // The source must exist and is matched without regard to case. For the target only the parent
    // directories are matched, so the new name keeps its spelling; rename replaces any file
    // already there.
    std::string from = resolved(oldName.c_str());
    std::string to = resolvedParent(newName.c_str());
    if (rename(from.c_str(), to.c_str()) != 0) {
        fail(errno, __LINE__);
        return -1;
    }
    return 0;
}

// Both flags are ignored.
bool tDiskManLocalAbs::FileCopy(char const* from, char const* to, unsigned char, unsigned char) {
    lastError = 0;
    if (from == nullptr || to == nullptr) {
        fail(EINVAL, __LINE__);
        return false;
    }
    std::string source = resolved(from);
    std::string target = resolved(to);

    // Only a regular file is copied: a FIFO would wait for a writer and a device such as
    // /dev/zero would never end.
    Descriptor in(openRegularFile(source.c_str(), O_RDONLY));
    struct stat sourceStatus;
    if (in.get() < 0 || fstat(in.get(), &sourceStatus) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    // The target is emptied only after it is known not to be the source itself.
    Descriptor out(openWithoutWaiting(target.c_str(), O_WRONLY | O_CREAT, 0600));
    struct stat targetStatus;
    if (out.get() < 0 || fstat(out.get(), &targetStatus) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino) {
        fail(EINVAL, __LINE__);
        return false;
    }
    if (ftruncate(out.get(), 0) != 0) {
        fail(errno, __LINE__);
        return false;
    }

    // The source is copied in 64 KiB blocks.
    std::vector<char> block(64 * 1024);
    for (;;) {
        ssize_t n = read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(errno, __LINE__);
            break;
        }
        if (n == 0)
            break;
        // A write that makes no progress fails the copy (EIO) instead of leaving a truncated
        // target that looks complete.
        if (!writeWhole(out.get(), block.data(), static_cast<size_t>(n))) {
            fail(errno != 0 ? errno : EIO, __LINE__);
            break;
        }
    }

    // Times and permission bits are copied only after all content arrived; the mask keeps the
    // permission, setuid, setgid and sticky bits.
    if (lastError == 0) {
        struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
        if (futimens(out.get(), times) != 0)
            fail(errno, __LINE__);
        else if (fchmod(out.get(), sourceStatus.st_mode & 07777) != 0)
            fail(errno, __LINE__);
    }
    // Closing the target may report a late write error; it is recorded only if nothing failed
    // earlier.
    if (out.reset() != 0 && lastError == 0)
        fail(errno, __LINE__);
    return lastError == 0;
}

// Both access and modification time are set to *time in whole seconds. Links are followed. A null
// name gives false with nothing recorded.
bool tDiskManLocalAbs::FileSetTime(char const* name, int64_t* time) {
    lastError = 0;
    if (name == nullptr)
        return false;
    if (time == nullptr) {
        fail(EINVAL, __LINE__);
        return false;
    }
    std::string path = resolved(name);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(*time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    return true;
}

// When a name is given, the handle argument is replaced by a handle opened here. Mode 0 with
// plainRead 0 opens read-write with a shared lock, so a file this process cannot write gives
// false.
bool tDiskManLocalAbs::FileGetTime(int handle, int64_t* time, char const* name,
                                   unsigned char caseOpt) {
    lastError = 0;
    bool openedHere = name != nullptr;
    if (openedHere) {
        handle = FileOpen(name, 0, 0, "", caseOpt, 0);
        if (lastError != 0)
            return false;
    }
    int descriptor = handles.GetHandle(handle);
    if (descriptor < 0)
        return false;
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        fail(errno, __LINE__);
    else if (time != nullptr)
        *time = status.st_mtime;
    if (openedHere) {
        // Closing must not hide a failure of the status read.
        int error = lastError;
        FileClose(handle);
        if (error != 0)
            lastError = error;
    }
    return lastError == 0;
}

// The name is not case-folded, only resolved; dir and the case option are ignored.
bool tDiskManLocalAbs::chmod(char const* name, int mode, VXLocalDir, unsigned char) {
    std::string path = resolved(name != nullptr ? name : "");
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    return true;
}

// A constant for any drive, with no error recorded.
double tDiskManLocalAbs::GetFreeDiskSpace(int) {
    return -100.0;
}

double tDiskManLocalAbs::GetFreeDiskSpace(char const* path) {
    lastError = 0;
    std::string where = resolved(path != nullptr ? path : "");
    struct statvfs status;
    if (statvfs(where.c_str(), &status) != 0) {
        fail(errno, __LINE__);
        return -1.0;
    }
    // Free blocks are counted in fragment-size units.
    return static_cast<double>(status.f_frsize) * static_cast<double>(status.f_bfree);
}

// ---------------------------------------------------------------------------------------
// Directories and paths

char const* tDiskManLocalAbs::GetCurDir() {
    return currentDir.c_str();
}

char const* tDiskManLocalAbs::GetRootDir() {
    return rootDir.c_str();
}

bool tDiskManLocalAbs::IsFullPath(char const* name) {
    return ::IsFullPath(name);
}

// Compares only up to the shorter length, ignoring case by clearing bit 0x20, so a text that is a
// prefix of the other counts as equal: "/data" matches "/DATA/x".
bool tDiskManLocalAbs::PathEqual(char const* a, char const* b) {
    size_t n = std::min(std::strlen(a), std::strlen(b));
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]) & ~0x20;
        unsigned char cb = static_cast<unsigned char>(b[i]) & ~0x20;
        if (ca == 0 || cb == 0)
            return ca == 0 && cb == 0;
        if (ca != cb)
            return false;
    }
    return true;
}

// Always returns true.
bool tDiskManLocalAbs::ExpandPath(char const* name, tString& full, VXLocalDir,
                                  unsigned char caseOpt) {
    tString text(name);
    text.RTrim();
    text.LTrim();
    adjFileName(text, caseOpt);
    std::string value = text.c_str();

    // The port names serverlpt1 to serverlpt4 and servercom1 to servercom4 pass through without
    // any directory.
    if (value.size() >= 10 &&
        (value.compare(0, 9, "serverlpt") == 0 || value.compare(0, 9, "servercom") == 0) &&
        value[9] >= '1' && value[9] <= '4') {
        full = text;
        adjFileName(full, caseOpt);
        return true;
    }

    std::string result;
    // An absolute path, or one starting with "//", is kept as it is.
    if (IsFullPath(value.c_str()) || (value.size() > 1 && value.compare(0, 2, "//") == 0)) {
        result = value;
    } else {
        tSplitPath parts;
        SplitPath(value.c_str(), parts, false, 1, 1);
        std::string root = rootDir.c_str();
        std::string current = currentDir.c_str();
        std::string base;
        // A name with its own directory part is placed under the root alone, not under the current
        // directory.
        if (!parts.dir.empty()) {
            base = root;
        } else if (!root.empty() && current.size() >= root.size() &&
                   strncasecmp(current.c_str(), root.c_str(), root.size()) == 0 &&
                   (current.size() == root.size() || current[root.size()] == '/')) {
            // A current directory that already names the root in full is not put behind the
            // root a second time.
            base = current;
        } else {
            // Example: with root "/srv", current "/work" and name "a.txt", the base becomes
            // "/srv/work", a slash is added, and the result is "/srv/work/a.txt".
            base = root + current;
        }
        base = normalisedText(base.c_str(), caseOpt);
        if (!value.empty() && value[0] != '/' && !base.empty() && base.back() != '/')
            base += '/';
        // When base and name agree over the shorter length, the name is used alone, so a base is
        // not put in front of itself.
        result = PathEqual(base.c_str(), value.c_str()) ? std::string() : base;
        result += value;
    }
    full = result.c_str();
    adjFileName(full, caseOpt);
    return true;
}

// An absolute name is placed after the current directory text with one slash between: current
// "/home/" and name "/x" give "/home/x". A relative name is returned as given. Always true.
bool tDiskManLocalAbs::MakePath(tString& out, char const* name) {
    std::string text = name != nullptr ? name : "";
    if (!text.empty() && text[0] == '/') {
        std::string current = currentDir.c_str();
        if (!current.empty() && current.back() == '/')
            current.pop_back();
        out = (current + text).c_str();
    } else {
        out = text.c_str();
    }
    return true;
}

// Every "/\/" is removed entirely, all three characters, repeatedly: "a/\/b" becomes "ab". Always
// true.
bool tDiskManLocalAbs::CorrectPath(tString& path) {
    std::string text = path.c_str();
    size_t at;
    bool changed = false;
    while (!text.empty() && (at = text.find("/\\/")) != std::string::npos) {
        text.erase(at, 3);
        changed = true;
    }
    if (changed)
        path = text.c_str();
    return true;
}

bool tDiskManLocalAbs::SetRootDir(char const* name, unsigned char caseOpt) {
    if (name == nullptr)
        name = "";
    // The comparison ignores case. If the root has not changed, it is only refolded and the
    // current directory is kept.
    if (_stricmp(name, rootDir.c_str()) != 0) {
        tString copy(name);
        adjFileName(copy, caseOpt);
        std::string text = copy.c_str();
        if (!text.empty() && text.back() == '/')
            text.pop_back();
        // A new root must be an existing directory; otherwise the call gives false and the old
        // root stays.
        if (!ExistDir(text.c_str()))
            return false;
        rootDir = text.c_str();
        // A new root resets the current directory to "/", which is relative to that root.
        SetCurDir("/", caseOpt);
    }
    adjFileName(rootDir, caseOpt);
    return true;
}

// The stored current directory is a text relative to the root. Returns 0 or -1 and changes no
// process state.
int tDiskManLocalAbs::SetCurDir(char const* name, unsigned char caseOpt) {
    tString copy(name);
    adjFileName(copy, caseOpt);
    CorrectPath(copy);
    std::string text = copy.c_str();

    // ".." drops the last component without checking the disk. Example: "/a/b" becomes "/a". A
    // result no longer than the root text becomes "/".
    if (text == "..") {
        std::string current = currentDir.c_str();
        size_t slash = current.rfind('/');
        if (slash != std::string::npos)
            current.erase(slash);
        if (current.size() <= std::strlen(rootDir.c_str()))
            current = "/";
        currentDir = current.c_str();
        return 0;
    }
    // A relative name is appended to the current directory.
    if (!text.empty() && text[0] != '/' && !currentDir.IsEmpty()) {
        std::string current = currentDir.c_str();
        if (current.back() != '/')
            current += '/';
        text = current + text;
    }
    text = normalisedText(text.c_str(), caseOpt);
    if (text.empty())
        return -1;
    tString expanded;
    ExpandPath(text.c_str(), expanded, 0, caseOpt);
    // The candidate is checked in its expanded form, but the shorter text is what gets stored.
    if (!ExistDir(expanded.c_str()))
        return -1;
    currentDir = text.c_str();
    return 0;
}

int tDiskManLocalAbs::MakeDir(char const* name, unsigned char caseOpt) {
    return MakeDir(tString(name), caseOpt);
}

int tDiskManLocalAbs::MakeDir(tString name, unsigned char caseOpt) {
    name.RTrim();
    name.LTrim();
    adjFileName(name, caseOpt);
    lastError = 0;
    // Only the parent directories are matched without regard to case; the new directory keeps its
    // spelling. The mode 0777 is reduced by the process umask.
    std::string path = resolvedParent(name.c_str());
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    int error = errno;
    fail(error, __LINE__);
    // Returns 0 on success, 3 when errno is ENOENT and 5 for any other failure.
    return error == ENOENT ? 3 : 5;
}

// Removes only an empty directory. The name is not case-folded.
int tDiskManLocalAbs::RemoveDir(char const* name) {
    lastError = 0;
    std::string path = resolved(name != nullptr ? name : "");
    if (rmdir(path.c_str()) != 0) {
        fail(errno, __LINE__);
        return -1;
    }
    return 0;
}

// stat follows links, so a link to a directory counts. An existing non-directory gives false while
// leaving lastError at 0.
bool tDiskManLocalAbs::ExistDir(char const* name) {
    lastError = 0;
    std::string path = name != nullptr ? name : "";
    // A trailing slash is dropped, except from "/" itself.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path = resolved(path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    return S_ISDIR(status.st_mode);
}

// Reads the process's real working directory, not currentDir. The inner block frees the buffer
// before returning.
bool tDiskManLocalAbs::GetDir(tString& out) {
    lastError = 0;
    {
        tAutoChar buffer(32768, kSourceFile, __LINE__);
        if (getcwd(buffer.GetBuffer(), 32768) == nullptr)
            fail(errno, __LINE__);
        else
            out = buffer.GetBuffer();
    }
    return lastError == 0;
}

// Changes the working directory of the whole process, which every manager and thread shares.
bool tDiskManLocalAbs::ChangeDir(tString name) {
    lastError = 0;
    if (chdir(name.c_str()) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    return true;
}

// The previous directory is filled in even when the change then fails.
bool tDiskManLocalAbs::ChangeDir(tString name, tString& previous) {
    if (!GetDir(previous))
        return false;
    return ChangeDir(name);
}

int tDiskManLocalAbs::getTempPath(tString& out) {
    // The directory is taken from the environment alone: a read-only working directory
    // must not make the lookup fail.
    out = "";
    // The first non-empty variable wins. Example: with TMPDIR unset and TMP "/var/tmp/", the
    // result is "/var/tmp" and 8 is returned.
    for (char const* variable : {"TMPDIR", "TMP", "TEMP"}) {
        if (!out.IsEmptyString())
            break;
        char const* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        std::string text = std::string(out.c_str()) + value;
        if (text.back() == '/')
            text.pop_back();
        out = text.c_str();
    }
    if (out.IsEmptyString())
        out = "/tmp";
    return out.Length();
}

// The directory and flag are ignored. The pattern has no directory, so the file is made in the
// process's working directory and out receives that relative name.
bool tDiskManLocalAbs::getTempFileName(char const*, char const* prefix, unsigned char,
                                       tString& out) {
    std::string pattern;
    // A prefix of 4 or more characters is dropped altogether.
    if (prefix != nullptr && std::strlen(prefix) < 4)
        pattern = prefix;
    pattern += "XXXXXX";
    // The reserved file stays (mode 0600, made exclusively): deleting it would hand the
    // name to whoever creates it first.
    int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    close(descriptor);
    out = pattern.c_str();
    return true;
}

// ---------------------------------------------------------------------------------------
// Search and listings

tvxDataFind* tDiskManLocalAbs::FindFirst(char const* pattern, tFileInfo* info, unsigned char adjust,
                                         unsigned char caseOpt, unsigned char*) {
    // The flag argument is ignored. Returns null when nothing usable is found; a non-null result
    // must be passed to FindClose.
    auto* search = new tvxDataFind;
    tSplitPath parts;
    SplitPath(pattern, parts, true, adjust, caseOpt);
    std::string dir = parts.dir.empty() ? parts.dir : resolved(parts.dir);
    search->pattern = (parts.name + parts.ext).c_str();
    search->directory = (parts.drive + dir).c_str();
    // Case is folded while matching only when both adjust and caseOpt are set.
    search->foldCase = adjust && caseOpt;
    // A pattern with no directory part opens no stream, so the search finds nothing.
    if (!dir.empty())
        search->stream = opendir(dir.c_str());
    if (search->stream != nullptr) {
        // An entry whose status cannot be read (a dangling link) does not end the search.
        while (FindNext(search, info)) {
            if (info == nullptr || !info->getStatusFailed())
                return search;
        }
    }
    // Returning null here means the caller has nothing to close.
    FindClose(search);
    return nullptr;
}

bool tDiskManLocalAbs::FindNext(tvxDataFind* search, tFileInfo* info) {
    if (search == nullptr || search->stream == nullptr)
        DoAssert(kSourceFile, __LINE__, "FindNext : invalid search", 1);
    std::string pattern = search->pattern.c_str();
    // A pattern ending in "*.*" matches every entry, including "." and "..".
    bool matchAll = pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "*.*") == 0;
    // FNM_PERIOD stops a wildcard from matching a leading dot, so dot-names need a pattern that
    // starts with a dot.
    int flags = FNM_PERIOD | (search->foldCase ? FNM_CASEFOLD : 0);
    for (;;) {
        dirent* entry = readdir(search->stream);
        if (entry == nullptr)
            return false;
        std::string path = std::string(search->directory.c_str()) + entry->d_name;
        struct stat status;
        // Status is read before matching, so an unreadable entry ends this call with statusFailed
        // set even if the pattern would not have matched it.
        if (stat(path.c_str(), &status) != 0) {
            if (info != nullptr)
                info->setStatusFailed(1);
            fail(errno, __LINE__);
            return true;
        }
        if (info != nullptr)
            info->setStatusFailed(0);
        if (!matchAll && fnmatch(pattern.c_str(), entry->d_name, flags) != 0)
            continue;
        if (info != nullptr) {
            info->setName(entry->d_name);
            // The size is narrowed to int.
            info->setSize(static_cast<int>(status.st_size));
            info->setTime(status.st_mtime);
            info->setAttrib(tFileInfo::hostToFA(status.st_mode));
        }
        return true;
    }
}

// A null search is accepted and gives true.
bool tDiskManLocalAbs::FindClose(tvxDataFind* search) {
    if (search == nullptr)
        return true;
    if (search->stream != nullptr)
        closedir(search->stream);
    delete search;
    return true;
}

namespace {

// No letters means no filter; letters not listed below are ignored.
unsigned int filterMask(char const* letters) {
    if (letters == nullptr || *letters == '\0')
        return ~0u;
    unsigned int mask = 0;
    for (char const* c = letters; *c != '\0'; ++c) {
        switch (*c) {
        case 'R':
        case 'r':
            mask |= VXFA_READONLY;
            break;
        case 'H':
        case 'h':
            mask |= VXFA_HIDDEN;
            break;
        case 'S':
        case 's':
            mask |= VXFA_SYSTEM;
            break;
        case 'D':
        case 'd':
            mask |= VXFA_DIRECTORY;
            break;
        case 'A':
        case 'a':
            mask |= VXFA_ARCHIVE;
            break;
        case 'E':
        case 'e':
            mask |= VXFA_ENCRYPTED;
            break;
        case 'N':
        case 'n':
            mask |= VXFA_NORMAL;
            break;
        case 'T':
        case 't':
            mask |= VXFA_TEMPORARY;
            break;
        case 'X':
        case 'x':
            mask |= VXFA_SPARSE;
            break;
        case 'P':
        case 'p':
            mask |= VXFA_REPARSE;
            break;
        case 'C':
        case 'c':
            mask |= VXFA_COMPRESSED;
            break;
        case 'O':
        case 'o':
            mask |= VXFA_OFFLINE;
            break;
        case 'I':
        case 'i':
            mask |= VXFA_NOTINDEXED;
            break;
        default:
            break;
        }
    }
    return mask;
}

void append(tFileList& list, tFileInfo const& info) {
    auto* copy = new tFileInfo;
    copy->Assign(&info);
    list.Add(copy);
}

} // namespace

int tDiskManLocalAbs::GetDirList(char const* pattern, char const* letters, tFileList& list,
                                 unsigned char caseOpt, unsigned char sort) {
    tFileInfo info;
    int added = 0;
    tvxDataFind* search = FindFirst(pattern, &info, 1, caseOpt, nullptr);
    if (search != nullptr) {
        unsigned int mask = filterMask(letters);
        do {
            // In a do-while, continue jumps to the FindNext condition, so skipping an entry does
            // not end the loop.
            if (info.getStatusFailed())
                continue;
            // An entry is kept when all its attribute bits are among the letters. With "D", a
            // directory whose only bit is the directory bit is kept, while a read-only directory
            // is dropped; an entry with no bits always passes.
            if (mask == ~0u || (info.getAttrib() & ~mask) == 0) {
                append(list, info);
                ++added;
            }
        } while (FindNext(search, &info));
        FindClose(search);
    }
    // The list is not cleared first and sorting covers all of it, but the return value counts only
    // the entries this call added.
    if (list.GetCount() > 0 && sort)
        OrderbyFileName(list);
    return added;
}

int tDiskManLocalAbs::GetDirListEx(char const* pattern, char const* letters, tFileList& list,
                                   unsigned char caseOpt, unsigned char sort) {
    tFileInfo info;
    unsigned char flag = 0;
    tvxDataFind* search = FindFirst(pattern, &info, 1, caseOpt, &flag);
    if (search == nullptr)
        return 0;
    // Only D, S and H count here; any other letter is ignored.
    unsigned int wanted = 0;
    for (char const* c = letters != nullptr ? letters : ""; *c != '\0'; ++c) {
        if (*c == 'D' || *c == 'd')
            wanted |= VXFA_DIRECTORY;
        else if (*c == 'S' || *c == 's')
            wanted |= VXFA_SYSTEM;
        else if (*c == 'H' || *c == 'h')
            wanted |= VXFA_HIDDEN;
    }
    const unsigned int special = VXFA_DIRECTORY | VXFA_SYSTEM | VXFA_HIDDEN;
    unsigned int excluded = special & ~wanted;
    int added = 0;
    do {
        if (info.getStatusFailed())
            continue;
        unsigned int kind = info.getAttrib() & special;
        // An entry with none of the three bits is always kept; one that has them is kept only when
        // every such bit is asked for. With "D", a hidden directory is dropped.
        if (kind == 0 || (kind & excluded) == 0) {
            append(list, info);
            ++added;
        }
    } while (FindNext(search, &info));
    if (list.GetCount() > 0 && sort)
        OrderbyFileName(list);
    FindClose(search);
    return added;
}

int tDiskManLocalAbs::GetDeviceList(char const* pattern, tFileList& list, unsigned char adjust) {
    tFileInfo info;
    tvxDataFind* search = FindFirst(pattern, &info, adjust, 1, nullptr);
    if (search == nullptr)
        return 0;
    // The name is matched again without FNM_PERIOD and with backslashes taken literally. The case
    // option is fixed at 1, so folding follows adjust alone.
    int flags = FNM_NOESCAPE | (search->foldCase ? FNM_CASEFOLD : 0);
    int added = 0;
    do {
        if (info.getStatusFailed())
            continue;
        unsigned int kind = info.getAttrib();
        // Only entries with no attribute bits, or with exactly the character-device or
        // block-device bit, are listed.
        if ((kind == 0 || kind == VXFA_CHARDEVICE || kind == VXFA_BLOCKDEVICE) &&
            fnmatch(search->pattern.c_str(), info.getName().c_str(), flags) == 0) {
            append(list, info);
            ++added;
        }
    } while (FindNext(search, &info));
    FindClose(search);
    return added;
}

// ---------------------------------------------------------------------------------------
// Tree removal

bool tDiskManLocalAbs::DelTree(char const* name, VXLocalDir, unsigned char caseOpt) {
    std::string path = normalisedText(name, caseOpt);
    // Trailing slashes are removed, but "/" itself is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path = resolved(path);
    // A link is never followed, not even at the top: removing "through" it would empty a
    // folder outside the tree.
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        fail(errno, __LINE__);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        fail(ENOTDIR, __LINE__);
        return false;
    }
    // A name that exists but is not a directory gives false without an error recorded.
    if (!ExistDir(path.c_str()))
        return false;
    return removeTree(path);
}

// Removes depth first and stops at the first failure, leaving whatever was not yet reached.
bool tDiskManLocalAbs::removeTree(std::string const& path) {
    DIR* stream = opendir(path.c_str());
    // A directory that cannot be listed is still tried with rmdir, which succeeds only if it is
    // empty.
    if (stream == nullptr)
        return RemoveDir(path.c_str()) == 0;
    bool ok = true;
    while (dirent* entry = readdir(stream)) {
        // Only the two directory entries are skipped: ".a" and "..x" are ordinary names.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The entry's own name is used as it is: folding it could name a sibling.
        std::string child = path + "/" + entry->d_name;
        struct stat status;
        if (lstat(child.c_str(), &status) != 0) {
            fail(errno, __LINE__);
            ok = false;
        } else if (S_ISDIR(status.st_mode)) {
            ok = removeTree(child);
        } else if (S_ISREG(status.st_mode)) {
            // Regular files go through deleteFile, so a file locked by a FileOpen holder makes the
            // whole removal fail.
            ok = deleteFile(child) == 0;
        } else if (unlink(child.c_str()) != 0) {
            // Links, pipes, sockets and devices are removed without being opened.
            fail(errno, __LINE__);
            ok = false;
        }
        if (!ok)
            break;
    }
    closedir(stream);
    if (!ok)
        return false;
    return RemoveDir(path.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------
// Operations this manager does not support

bool tDiskManLocalAbs::ZipServerFiles(char const*, char const*, tStringList&, unsigned char) {
    // Both archive operations raise an assertion.
    DoAssert(kSourceFile, __LINE__, "ZipServerFiles not supported on tDiskManLocalAbs", 1);
}

bool tDiskManLocalAbs::UnzipServerFile(char const*, char const*, char const*, unsigned char) {
    DoAssert(kSourceFile, __LINE__, "UnzipServerFile not supported on tDiskManLocalAbs", 1);
}

// Leaves the tFileInfo untouched.
void tDiskManLocalAbs::getFileInfo(char const*, tFileInfo&) {}

// Always false, with nothing recorded.
bool tDiskManLocalAbs::FileGetTimeEx(char const*, int64_t*, int64_t*, int64_t*) {
    return false;
}
