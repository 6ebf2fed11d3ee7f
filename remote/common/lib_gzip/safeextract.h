// Writing archive entries below a destination folder without ever leaving it, for both
// archive formats. The destination itself is opened as the client named it (it may be a
// symbolic link); below it every folder is opened or made with O_NOFOLLOW, so a symbolic
// link planted on the way fails the entry. An entry is written to an unnamed file in its
// folder (O_TMPFILE) and given a name only once its data were verified: linked under a fresh
// hidden name and renamed over the entry's own. A failed entry leaves the file it would have
// replaced as it was, and a process killed while it writes leaves nothing: the system frees
// an unnamed file with its last descriptor. Where the file system has no unnamed files, the
// entry is written under the fresh hidden name from the start (O_CREAT|O_EXCL|O_NOFOLLOW).
// A fresh hidden name carries a marker no name of the user's has (".", the entry's name,
// ".~ondrel-", twelve letters or digits), and only that form is ever removed as a leftover of
// a killed extraction: by a later extraction that takes the named fallback in that folder,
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

    // The cap for an archive of archiveSize bytes; a cap given (not 0) takes the rule's place.
    explicit OutputBudget(uint64_t archiveSize, uint64_t givenCap = 0);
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

// How an extraction writes its files: the defaults everywhere but in tests, which hand their
// variation to the archive object (or the archive call) that makes the extraction.
struct ExtractionOptions {
    // False refuses unnamed files, as a file system without them does: every entry takes the
    // named fallback.
    bool unnamedFiles = true;
    // The output cap in bytes; 0 keeps OutputBudget's rule. A lower one shows the cap holding
    // without writing gigabytes.
    uint64_t outputCap = 0;
};

// One extraction (one request): what its entries may still write, the folders where it
// looked for leftovers, and its options. Made once the archive is open (its size gives the
// cap) and handed to each of its entries.
class Extraction {
public:
    // A leftover is a day old before it goes: a named file that another extraction is still
    // writing, however slowly, was written to more recently.
    static constexpr long kLeftoverAgeSeconds = 24 * 60 * 60;

    explicit Extraction(uint64_t archiveSize, const ExtractionOptions& options = {});
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    OutputBudget& output() { return budget; }
    bool unnamedFiles() const { return options.unnamedFiles; }
    // Removes the leftovers in the folder (regular files of ours with a fresh hidden name,
    // unwritten for a day; never a link, a folder, another user's file or another name),
    // unless this extraction has looked there already. Called only for a folder where the
    // named fallback is in use: where unnamed files work, a killed extraction leaves nothing
    // (a marked name only if it died between the link and the rename of a commit, which is
    // left alone: a stray temporary costs less than a file of the user's).
    void sweep(int folder);

private:
    ExtractionOptions options;
    OutputBudget budget;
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

    // Opens the folders of the slash-separated relative name below dir (making missing ones)
    // and creates the entry's file in the last one; where it takes the named fallback, the
    // extraction first sweeps that folder of leftovers. True, or false with errno (EINVAL for
    // an empty name or a ".." component, EISDIR when a folder holds the entry's name).
    bool create(int dir, const std::string& relative, Extraction& extraction);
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
    int createNamed();

    Descriptor folder;
    Descriptor file;
    std::string entryName; // the entry's own name in its folder
    std::string temporary; // the fresh hidden name, once the file has one
};

} // namespace safeextract
