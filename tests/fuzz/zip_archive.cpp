// A zip archive as UNZIPFILE and ZIPLIST read it: listed, then every entry read and checked as
// extraction does (names, password, inflate, CRC) without anything written. The first byte
// says whether the password "secret" is given; the rest is the archive. An archive whose every
// entry reads back sound also lists without error: ZIPLIST never refuses what UNZIPFILE
// extracts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filecompress.h"
#include "list.h"

int fuzz_zip_archive(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    tStringList list;
    const int listed = zipListMemory(data + 1, size - 1, &list);
    // Two texts per entry: its name and its size.
    if (listed == 0 && list.GetCount() % 2 != 0)
        std::abort();
    const int tested = zipTestMemory(data + 1, size - 1, data[0] & 1 ? "secret" : nullptr);
    if (tested == 0 && listed != 0)
        std::abort();
    return 0;
}
