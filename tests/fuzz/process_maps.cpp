// The kernel's table of a process's mappings as the library loader reads it
// (processmappings.h): any bytes are read without fault, every line read has a range that is
// not empty and reads the same once written back in the kernel's form, and an address of a
// line finds a file only where the table names one.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "processmappings.h"

int fuzz_process_maps(const uint8_t* data, size_t size) {
    const ProcessMappings table =
        ProcessMappings::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const MappingLine& line : table.lines()) {
        if (line.start >= line.end)
            std::abort();
        char written[160];
        std::snprintf(written, sizeof written,
                      "%" PRIxPTR "-%" PRIxPTR " r--p 00000000 %02x:%02x %llu", line.start,
                      line.end, line.file.major, line.file.minor, line.file.inode);
        const std::optional<MappingLine> again = parseMappingLine(written);
        if (!again || again->start != line.start || again->end != line.end ||
            !(again->file == line.file))
            std::abort();
        const std::optional<MappedFile> found = table.fileAt(line.start);
        if (found && found->inode == 0)
            std::abort();
    }
    return 0;
}
