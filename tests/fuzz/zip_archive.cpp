// A zip archive as UNZIPFILE and ZIPLIST read it: listed, then every entry read and checked as
// extraction does (names, password, inflate, CRC) without anything written. The first byte
// says whether the password "secret" is given; the rest is the archive. An archive whose every
// entry reads back sound also lists without error: ZIPLIST never refuses what UNZIPFILE
// extracts. Read from a file, through the reader's window over its descriptor, an archive that
// lists whole from memory lists the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "filecompress.h"
#include "list.h"

namespace {

// The archive as a file: one memory file for the whole run, rewritten for each input.
bool listFromFile(const uint8_t* data, size_t size, int& listed, tStringList& list) {
    static const int fd = ::memfd_create("zip_archive", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return false;
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    tZip zip(nullptr);
    listed = zip.ListFiles(("/proc/self/fd/" + std::to_string(fd)).c_str(), &list, nullptr);
    return true;
}

} // namespace

int fuzz_zip_archive(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    tStringList list;
    const int listed = zipListMemory(data + 1, size - 1, &list);
    // Read from a file, every input goes through the reader's window; an archive that lists
    // whole from memory (every seek within its bytes) lists the same from the file.
    int listedFromFile = 0;
    tStringList fileList;
    if (listFromFile(data + 1, size - 1, listedFromFile, fileList) && listed == 0) {
        if (listedFromFile != 0 || fileList.GetCount() != list.GetCount())
            std::abort();
        for (int i = 0; i < list.GetCount(); ++i)
            if (std::string(fileList.GetString(i)) != list.GetString(i))
                std::abort();
    }
    const int tested = zipTestMemory(data + 1, size - 1, data[0] & 1 ? "secret" : nullptr);
    if (tested == 0 && listed != 0)
        std::abort();
    return 0;
}
