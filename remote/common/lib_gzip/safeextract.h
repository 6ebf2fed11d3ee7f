// Writing archive entries below a destination folder without ever leaving it, for both
// archive formats. The destination itself is opened as the client named it (it may be a
// symbolic link); below it every folder is opened or made with O_NOFOLLOW, so a symbolic
// link planted on the way fails the entry. An entry is written to an unnamed file in its
// folder (O_TMPFILE) and given a name only once its data were verified: linked under a fresh
// hidden name and renamed over the entry's own. A failed entry leaves the file it would have
// replaced as it was, and a process killed while it writes leaves nothing: the system frees
// an unnamed file with its last descriptor. Where the file system has no unnamed files, the
// entry is written under the fresh hidden name from the start (O_CREAT|O_EXCL|O_NOFOLLOW);
// such a name left by a killed extraction is removed by a later extraction into that folder
// once it is a day old. A symbolic link at the entry's name is replaced (the link, never what
// it points to), a folder there fails the entry. No link, mode or time from an archive is
// applied; files get 0666 before the umask.
//
// Every descriptor opened here respects the descriptor reserve (descriptors.h): one that
// would leave fewer than the reserve free is closed again and the open fails with EMFILE.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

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

// The leftovers of killed extractions in the folders one extraction writes to: a regular file
// of ours whose name has exactly the fresh hidden form (".", the entry's name cut to 200
// bytes, ".", twelve letters or digits) and that nobody wrote to for a day. Each folder is
// looked at once per extraction; links, folders, other users' files and other names stay.
class LeftoverSweep {
public:
    static constexpr long kLeftoverAgeSeconds = 24 * 60 * 60;

    // Removes the leftovers in the folder, unless this sweep has seen it already.
    void sweep(int folder);

private:
    std::set<std::pair<dev_t, ino_t>> swept;
};

// One entry's file while it is written: an unnamed file in the entry's folder (or, where the
// file system refuses those, a fresh hidden name there), given the entry's name by commit;
// gone when the entry is not committed.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opens the folders of the slash-separated relative name below dir (making missing ones),
    // sweeps the entry's folder of leftovers and creates the entry's file there: true, or
    // false with errno (EINVAL for an empty name or a ".." component, EISDIR when a folder
    // holds the entry's name).
    bool create(int dir, const std::string& relative, LeftoverSweep& leftovers);
    // The file open for writing, -1 before create.
    int get() const { return file.get(); }
    // Names the file with a fresh hidden name (when it has none yet), closes it and renames it
    // over the entry's name: true; false with errno when one of these failed (the file is then
    // removed).
    bool commit();
    // Closes and removes the file, if any.
    void discard();

private:
    bool nameUnnamed();

    Descriptor folder;
    Descriptor file;
    std::string hiddenPrefix; // "." + the entry's name (cut) + "."
    std::string temporary;    // the fresh hidden name, once the file has one
    std::string last;
};

// Tests make the unnamed files refused, as a file system without them does, to see the named
// fallback; false restores them.
void refuseUnnamedFilesForTests(bool refuse);

// The output of one extraction: at most the larger of 4 GiB and kOutputFactor times the
// archive's size in all, and no entry larger than the free space of its file system. Each
// entry is admitted for the size its directory gives and never writes more, so the cap bounds
// those sizes together. With the entries' data ranges kept apart, a deflate entry yields at
// most about 1,032 bytes per byte read, so an honest archive never meets the cap; the older
// formats a RUDez member may hold (LZW in particular) can expand much further, and this is
// what stops an archive of many such entries.
class OutputBudget {
public:
    static constexpr uint64_t kOutputFloor = 4ULL << 30;
    static constexpr uint64_t kOutputFactor = 1100;

    // The cap for an archive of archiveSize bytes (or the one a test set).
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

// Tests lower the cap of every extraction to see it hold without writing gigabytes; 0 restores
// the rule.
void setOutputCapForTests(uint64_t cap);

} // namespace safeextract
