// One directory entry of the file-system layer (tFileInfo), an owning listing of them
// (tFileList), the name order of listings (OrderbyFileName) and the state of one wildcard
// search (tvxDataFind).
#pragma once

#include <cstdint>
#include <dirent.h>

#include "list.h"
#include "stringz.h"

// Attribute bits. They are shared with the code space of other systems; the Linux manager
// sets only VXFA_DIRECTORY, VXFA_ARCHIVE, VXFA_CHARDEVICE and VXFA_BLOCKDEVICE.
enum : unsigned int {
    VXFA_READONLY = 0x01,
    VXFA_HIDDEN = 0x02,
    VXFA_SYSTEM = 0x04,
    VXFA_DIRECTORY = 0x10,
    VXFA_ARCHIVE = 0x20, // an ordinary file
    VXFA_ENCRYPTED = 0x40,
    VXFA_NORMAL = 0x80,
    VXFA_TEMPORARY = 0x100,
    VXFA_SPARSE = 0x200,
    VXFA_REPARSE = 0x400,
    VXFA_COMPRESSED = 0x800,
    VXFA_OFFLINE = 0x1000,
    VXFA_NOTINDEXED = 0x2000,
    VXFA_SYMLINK = 0x4000,
    VXFA_CHARDEVICE = 0x8000,
    VXFA_BLOCKDEVICE = 0x10000,
};

class tFileInfo {
public:
    tFileInfo() = default;

    // Copies name, size, time, attributes and the status-failed flag.
    void Assign(tFileInfo const* other);

    // A null or empty text gives the empty name.
    void setName(char const* text);
    void setSize(int value) { size = value; }
    void setTime(int64_t value) { time = value; }
    void setAttrib(unsigned int value) { attributes = value; }
    void setStatusFailed(unsigned char value) { statusFailed = value; }

    tString const& getName() const { return name; }
    // Size in bytes, cut to 32 bits.
    int getSize() const { return size; }
    // Modification time, seconds since 1 January 1970.
    int64_t getTime() const { return time; }
    unsigned int getAttrib() const { return attributes; }
    // 1 when the last search step could not read the entry's status.
    unsigned char getStatusFailed() const { return statusFailed; }

    bool isFile() const { return (attributes & VXFA_ARCHIVE) != 0; }
    bool isDirectory() const { return (attributes & VXFA_DIRECTORY) != 0; }
    bool isHidden() const { return (attributes & VXFA_HIDDEN) != 0; }
    bool isReadOnly() const { return (attributes & VXFA_READONLY) != 0; }
    bool isSymbLink() const { return (attributes & VXFA_SYMLINK) != 0; }

    // The attribute letters, one per set bit, in the order N H S A D C R E I O P Z T: a
    // Linux directory reads "D", an ordinary file "A".
    void GetAttribFile(tString& out) const;

    // Attribute bits of a system file mode: directory, regular file, character or block
    // device; 0 for anything else (pipe, socket).
    static unsigned int hostToFA(int mode);
    // File-type bits of a system mode for the directory, link and device bits set; an
    // ordinary file gives 0.
    static int FAToHost(unsigned int attributes);

private:
    tString name;
    int size = 0;
    int64_t time = 0;
    unsigned int attributes = 0;
    unsigned char statusFailed = 0;
};

// Owning list of entries; listings append to it and never clear it.
class tFileList : public tAutoArray<tFileInfo> {};

// Sorts a listing by name compared as ASCII lower case, byte by byte. Entries whose keys are
// equal are exchanged at every comparison, as the listing order has always had them, so
// 'b', 'A', 'a' gives 'a', 'A', 'b'. Status-failed flags stay with their positions.
void OrderbyFileName(tFileList& list);

// State of one search, owned by the caller from FindFirst until FindClose.
struct tvxDataFind {
    DIR* stream = nullptr;
    // Name and extension part of the search pattern.
    tString pattern;
    // Drive and directory part, ending in "/" when not empty.
    tString directory;
    // The pattern was folded to lower case, so names are matched without regard to case.
    bool foldCase = false;
};
