// A RUDez archive as its reader takes it: the directory read from the end and checked against
// the image (with the password "secret" when the first byte is odd), then each member it
// accepts decoded as extraction decodes it, held to its entry's size. An accepted directory's
// ranges must lie between the header and the directory; a member never yields more than its
// entry's size, and one that is accepted yields exactly that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gzip.h"
#include "tvxzip.h"

int fuzz_rudez_archive(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned char* image = data + 1;
    tRudezContents contents;
    const RudezDirectory result =
        rudezParseMemory(image, size - 1, data[0] & 1 ? "secret" : nullptr, &contents);
    if (result != RudezDirectory::Read)
        return 0;
    for (int i = 0; i < contents.entries.GetCount(); ++i) {
        const sZipFile* entry = contents.entries[i];
        if (entry->start < 8 || entry->start > entry->end || entry->end > contents.directoryStart)
            std::abort();
        std::string out;
        const int status =
            gzipDecodeEntryMemory(image + entry->start,
                                  static_cast<size_t>(entry->end - entry->start), entry->fileSize,
                                  &out);
        if (out.size() > entry->fileSize || (status == 0 && out.size() != entry->fileSize))
            std::abort();
    }
    return 0;
}
