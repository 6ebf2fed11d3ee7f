// The kernel's table of this process's memory mappings (/proc/self/maps), read for one
// question: which file is mapped at an address. The library loader asks it to learn which file
// a loaded library is (its mapping names the file by device and inode) and which file an open
// descriptor is (a mapping of the descriptor, named the same way: the device that stat gives
// differs from the table's on btrfs subvolumes and on overlay file systems).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A file as the table names it.
struct MappedFile {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long inode = 0;
    bool operator==(const MappedFile&) const = default;
};

// One line of the table: the address range [start, end) and the file mapped there (inode 0
// when the mapping is no file's).
struct MappingLine {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    MappedFile file;
};

// Reads one line of the table: "start-end perms offset major:minor inode", then the path,
// which is not read (a line cut anywhere after the inode reads the same). The numbers are
// hexadecimal, the inode decimal. nullopt when the line has not that form, a number does not
// fit its field, or the range is empty.
std::optional<MappingLine> parseMappingLine(std::string_view line);

class ProcessMappings {
public:
    // The table in a text of lines; lines that do not read are passed over.
    static ProcessMappings fromText(std::string_view text);
    // This process's table as it is now; nullopt when it cannot be read.
    static std::optional<ProcessMappings> readOwn();

    // The file mapped at the address; nullopt when no line holds it or its mapping is no
    // file's.
    std::optional<MappedFile> fileAt(std::uintptr_t address) const;
    const std::vector<MappingLine>& lines() const { return table; }

private:
    class Reader;

    std::vector<MappingLine> table;
};
