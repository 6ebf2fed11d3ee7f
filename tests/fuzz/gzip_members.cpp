// The gzip engine's readers over memory, as an archive member or a file handed to ZUNZIP is
// read: the first byte picks the reader (a whole gzip, zip, pack, LZW or LZH input; or the
// body after the magic of pack, LZW or LZH), the rest is the input. Every reader answers 0 or
// 1 and never reads or writes outside the data it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gzip.h"

int fuzz_gzip_members(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    using Reader = int (*)(const unsigned char*, std::size_t, std::string*);
    static const Reader readers[] = {gzipDecodeMemory, gzipUnpackMemory, gzipUnlzwMemory,
                                     gzipUnlzhMemory};
    std::string out;
    const int result = readers[data[0] % 4](data + 1, size - 1, &out);
    if (result != 0 && result != 1)
        std::abort();
    return 0;
}
