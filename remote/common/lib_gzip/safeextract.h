// Writing archive entries below a destination folder without ever leaving it, for both
// archive formats. The destination itself is opened as the client named it (it may be a
// symbolic link); below it every folder is opened or made with O_NOFOLLOW, so a symbolic
// link planted on the way fails the entry. An entry is written to a fresh name beside its
// own (O_CREAT|O_EXCL|O_NOFOLLOW) and renamed over it only once its data were verified, so a
// failed entry leaves the file it would have replaced as it was; a symbolic link at the
// entry's name is replaced (the link, never what it points to), a folder there fails the
// entry. No link, mode or time from an archive is applied; files get 0666 before the umask.
//
// Every descriptor opened here respects the descriptor reserve (descriptors.h): one that
// would leave fewer than the reserve free is closed again and the open fails with EMFILE.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "descriptors.h"

namespace safeextract {

// Opens a file by name without blocking (O_NONBLOCK|O_NOCTTY|O_CLOEXEC are added) and keeps
// the descriptor only when fstat of it finds a regular file: the descriptor, or -1 (errno
// EINVAL for another kind of file). The status goes to status when given.
int openRegular(const char* path, int flags, struct stat* status = nullptr, mode_t mode = 0);

// True when a slash-separated name has a ".." component.
bool hasDotDot(const std::string& name);

// Opens the destination folder (following links): a descriptor, or -1. With create set, the
// missing folders of its path are made first (0777 before the umask), each prefix in turn.
int openDestination(const std::string& destination, bool create);

// Makes the last folder of a slash-separated relative name below dir, whose parents must
// exist: 0, or -1.
int makeFolder(int dir, const std::string& relative);

// One entry's file while it is written: a fresh name in the entry's folder, renamed over the
// entry's name by commit; removed when the entry is not committed.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opens the folders of the slash-separated relative name below dir (making missing ones)
    // and creates the fresh file there: true, or false with errno (EINVAL for an empty name
    // or a ".." component, EISDIR when a folder holds the entry's name).
    bool create(int dir, const std::string& relative);
    // The file open for writing, -1 before create.
    int get() const { return file.get(); }
    // Closes the file and renames it over the entry's name: true; false with errno when the
    // close or the rename failed (the fresh file is then removed).
    bool commit();
    // Closes and removes the fresh file, if any.
    void discard();

private:
    Descriptor folder;
    Descriptor file;
    std::string temporary;
    std::string last;
};

// The output of one extraction: at most the larger of 4 GiB and kOutputFactor times the
// archive's size in all, and no entry larger than the free space of its file system. With the
// entries' data ranges kept apart, a deflate entry yields at most about 1,032 bytes per byte
// read, so an honest archive never meets the cap; the older formats a RUDez member may hold
// (LZW in particular) can expand much further, and this is what stops them.
class OutputBudget {
public:
    static constexpr uint64_t kOutputFloor = 4ULL << 30;
    static constexpr uint64_t kOutputFactor = 1100;

    explicit OutputBudget(uint64_t archiveSize);
    // Room for an entry that announces size bytes, to be written to fd (its file system's
    // free space, fstatvfs; not checked for fd < 0): false with errno EFBIG when the total
    // would pass the cap, ENOSPC when the file system has less free space.
    bool admit(int fd, uint64_t size);
    // What the entries may still write in all.
    uint64_t left() const { return cap - spent; }
    // Counts what an entry wrote.
    void spend(uint64_t bytes) { spent = bytes > left() ? cap : spent + bytes; }

private:
    uint64_t cap;
    uint64_t spent = 0;
};

} // namespace safeextract
