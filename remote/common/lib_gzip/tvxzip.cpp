/*
 * Reads, writes and extracts archives in the layout the header describes. parseDirectory takes the
 * bytes through a Source, either a file read with pread or a memory image, and checks every field
 * of the trailing directory before it returns Read. The constructor runs GetHeader, which loads
 * the entries of an existing archive. ZipAdd queues open source files, and DoCompress, under
 * waitZip, then calls Init, ZipArq for each pending entry and writeDirectory, and on any failure
 * puts the old header and tail back. Extract and ExtractFile share extractEntry, which bounds the
 * engine to one member's range and writes through a PendingFile.
 */
#include "tvxzip.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "adjfilename.h"
#include "descriptors.h"
#include "gzip.h"
#include "logtext.h"
#include "memstream.h"
#include "safeextract.h"
#include "vxbase.h"

tCriticalSection waitZip;

namespace {

// The first word of an archive, and the version is read from which one matches; Init only ever
// writes SIGNATURE_V2.
constexpr uint32_t SIGNATURE_V1 = 0x40414243;
constexpr uint32_t SIGNATURE_V2 = 0x40414244;
// The signature word plus a reserved word that must be 0. previousEnd and tailFrom both start
// here, so no member can begin inside the header.
constexpr int HEADER_SIZE = 8;
// A name or path field holds at most 1,024 bytes with its 0 byte.
constexpr uint32_t MAX_FIELD = 1024;
// The longest text a field can carry, leaving one byte for its 0 byte. ZipAdd refuses longer
// names, so Length() + 1 never exceeds MAX_FIELD in writeDirectory.
constexpr int MAX_NAME = static_cast<int>(MAX_FIELD) - 1;

// The bytes of an archive: a file read at offsets, or memory.
class Source {
public:
    virtual ~Source() = default;
    virtual long long size() const = 0;
    // True when all n bytes at the offset were read.
    virtual bool readAt(long long offset, void* buffer, std::size_t n) = 0;
};

// Reads with pread, so the descriptor's own position is left where it was. Init and DoCompress use
// that position to place members.
class FileSource : public Source {
public:
    FileSource(int fd, long long length) : fd(fd), length(length) {}
    long long size() const override { return length; }
    // Loops until all n bytes arrive, because pread may return fewer. A signal interruption
    // retries, while an error or end of file (a result of 0) fails the read.
    bool readAt(long long offset, void* buffer, std::size_t n) override {
        auto* at = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t got = ::pread(fd, at, n, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            at += got;
            offset += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd;
    long long length;
};

class MemorySource : public Source {
public:
    MemorySource(const unsigned char* data, std::size_t length) : data(data), length(length) {}
    long long size() const override { return static_cast<long long>(length); }
    bool readAt(long long offset, void* buffer, std::size_t n) override {
        // Checks the offset first, so that length - offset cannot wrap. For example, with length
        // 10 and offset 8, an n of 3 fails (3 > 2) while an n of 2 copies bytes 8 and 9.
        if (offset < 0 || static_cast<unsigned long long>(offset) > length ||
            n > length - static_cast<std::size_t>(offset))
            return false;
        // Skipping a zero-byte copy also covers the null data pointer with length 0 that
        // rudezParseMemory passes.
        if (n > 0)
            std::memcpy(buffer, data + offset, n);
        return true;
    }

private:
    const unsigned char* data;
    std::size_t length;
};

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Appends the low byte first, the order le32 reads back.
void putLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads a range of the source forward, in blocks; a read past the range fails.
class Cursor {
public:
    // pos is the offset of the next byte handed out and to is the end of the range. block holds
    // the bytes already read, and next is the index of the first one not yet taken.
    Cursor(Source& source, long long from, long long to) : source(source), pos(from), to(to) {}
    long long remaining() const { return to - pos; }
    // A request larger than what is left fails before anything is read, so a bad length never
    // reads past the range. Each refill takes up to 64 KiB and never goes past to: with 100,000
    // bytes left, the first block holds 65,536 bytes and the next 34,464.
    bool take(void* out, std::size_t n) {
        if (static_cast<unsigned long long>(remaining()) < n)
            return false;
        auto* at = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (next == block.size()) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<long long>(kBlock, remaining()));
                block.resize(want);
                if (!source.readAt(pos, block.data(), want))
                    return false;
                next = 0;
            }
            const std::size_t part = std::min(n, block.size() - next);
            std::memcpy(at, block.data() + next, part);
            next += part;
            pos += static_cast<long long>(part);
            at += part;
            n -= part;
        }
        return true;
    }
    bool u32(uint32_t& value) {
        unsigned char bytes[4];
        if (!take(bytes, 4))
            return false;
        value = le32(bytes);
        return true;
    }
    // A name or path field: its length (1 to 1,024, within the range) and its bytes, holding
    // a 0 byte; the text up to it.
    bool field(tString& text) {
        uint32_t length = 0;
        if (!u32(length) || length < 1 || length > MAX_FIELD)
            return false;
        char bytes[MAX_FIELD];
        if (!take(bytes, length) || std::memchr(bytes, 0, length) == nullptr)
            return false;
        // Copies text up to the first 0 byte, which memchr has just found inside the bytes read,
        // so the copy stays within the buffer.
        text = bytes;
        return true;
    }

private:
    static constexpr long long kBlock = 64 * 1024;
    Source& source;
    long long pos;
    long long to;
    std::vector<unsigned char> block;
    std::size_t next = 0;
};

// Returns at the first failed check, so contents may be partly filled (version, directoryStart,
// some entries) even when the result is not Read. The order of the checks decides the result: a
// 6-byte file with a valid signature is Invalid, not New.
RudezDirectory parseDirectory(Source& source, char const* password, tRudezContents& contents) {
    const long long size = source.size();
    // Under 4 bytes there is no signature to read, so the file, an empty one included, counts as
    // no archive yet.
    if (size < 4)
        return RudezDirectory::New;
    unsigned char word[4];
    if (!source.readAt(0, word, 4))
        return RudezDirectory::Unreadable;
    const uint32_t signature = le32(word);
    if (signature != SIGNATURE_V1 && signature != SIGNATURE_V2)
        return RudezDirectory::BadSignature;
    contents.version = signature == SIGNATURE_V1 ? 1 : 2;
    if (size < HEADER_SIZE)
        return RudezDirectory::Invalid;
    if (!source.readAt(4, word, 4))
        return RudezDirectory::Unreadable;
    if (le32(word) != 0)
        return RudezDirectory::BadReserved;

    // The directory: D bytes before the last word, after the header, below 2 GiB.
    if (size < HEADER_SIZE + 4 || size - 4 > INT32_MAX)
        return RudezDirectory::Invalid;
    if (!source.readAt(size - 4, word, 4))
        return RudezDirectory::Unreadable;
    const uint32_t d = le32(word);
    // D must leave room for the header, and it must be at least 8, enough for the P and N words.
    // For example, in a 100-byte file with D = 20, the directory runs from 76 to 96 and the length
    // word sits at 96 to 99.
    if (d < 8 || d > size - HEADER_SIZE - 4)
        return RudezDirectory::Invalid;
    const long long directoryStart = size - 4 - d;
    contents.directoryStart = static_cast<int32_t>(directoryStart);
    // The cursor stops at the trailing word, so every field read below must fit inside the D
    // bytes.
    Cursor in(source, directoryStart, size - 4);

    uint32_t p = 0;
    if (!in.u32(p))
        return RudezDirectory::Invalid;
    contents.password.clear();
    if (p > 0) {
        // The stored field is P scrambled bytes plus the 0 byte that writeDirectory appends. Only
        // the first P bytes go through doCrp.
        if (static_cast<unsigned long long>(in.remaining()) <
            static_cast<unsigned long long>(p) + 1)
            return RudezDirectory::Invalid;
        std::vector<char> scrambled(static_cast<std::size_t>(p) + 1);
        if (!in.take(scrambled.data(), scrambled.size()))
            return RudezDirectory::Invalid;
        TMemoryStream::doCrp(cZipKey, sizeof cZipKey, 0, scrambled.data(), static_cast<int>(p));
        // The field ends in a 0 byte, as a name does; the text runs to the first one.
        const void* end = std::memchr(scrambled.data(), 0, scrambled.size());
        if (end == nullptr)
            return RudezDirectory::Invalid;
        contents.password.assign(
            scrambled.data(),
            static_cast<std::size_t>(static_cast<const char*>(end) - scrambled.data()));
    }

    uint32_t n = 0;
    if (!in.u32(n))
        return RudezDirectory::Invalid;
    // The smallest entry: two one-byte fields (one in version 1) and three numbers.
    const long long smallest = contents.version == 2 ? 4 + 1 + 4 + 1 + 12 : 4 + 1 + 12;
    // Dividing, instead of multiplying n by smallest, cannot overflow, and it rejects a count the
    // remaining bytes cannot hold before any entry is allocated. For example, 44 bytes left in
    // version 2 allow at most 2 entries.
    if (n > in.remaining() / smallest)
        return RudezDirectory::Invalid;
    // Clears entries left from an earlier parse into the same contents.
    contents.entries.Destroy();
    // Members lie in directory order, each range after the one before: two entries never
    // read the same bytes.
    uint32_t previousEnd = HEADER_SIZE;
    for (uint32_t i = 0; i < n; ++i) {
        // Added before its fields are read, so an entry that fails to parse is still held by
        // contents.entries.
        auto* entry = new sZipFile;
        contents.entries.Add(entry);
        if (!in.field(entry->name))
            return RudezDirectory::Invalid;
        if (contents.version == 2 && !in.field(entry->path))
            return RudezDirectory::Invalid;
        uint32_t start = 0, end = 0, fileSize = 0;
        if (!in.u32(start) || !in.u32(end) || !in.u32(fileSize))
            return RudezDirectory::Invalid;
        // end may equal directoryStart, so the last member can run right up to the directory.
        if (start < previousEnd || start > end || end > directoryStart)
            return RudezDirectory::Invalid;
        previousEnd = end;
        entry->start = static_cast<int32_t>(start);
        entry->end = static_cast<int32_t>(end);
        entry->fileSize = fileSize;
    }
    // Bytes the entries leave unread make the directory Invalid, so D must match the entries
    // exactly.
    if (in.remaining() != 0)
        return RudezDirectory::Invalid;
    // Checked last, so a wrong password is reported only for a directory that is otherwise well
    // formed. A null password matches only an archive stored without one.
    if (contents.password != (password ? password : ""))
        return RudezDirectory::BadPassword;
    return RudezDirectory::Read;
}

// Writes every byte at the given offset, retrying on short writes and on EINTR. pwrite leaves the
// file position unchanged.
bool pwriteAll(int fd, const std::string& bytes, long long offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The bytes [from, to) of an open file.
bool readRange(int fd, long long from, long long to, std::string& out) {
    out.clear();
    if (to <= from)
        return true;
    out.resize(static_cast<std::size_t>(to - from));
    // The length is passed only to satisfy the constructor. readAt keeps reading until the range
    // is filled and fails if the file ends first.
    FileSource source(fd, to);
    return source.readAt(from, out.data(), out.size());
}

tString adjusted(const tString& text, unsigned char caseOption) {
    tString result(text);
    adjFileName(result, caseOption);
    return result;
}

} // namespace

RudezDirectory rudezParseMemory(const unsigned char* data, std::size_t size, char const* password,
                                tRudezContents* contents) {
    // A null data pointer is read as an empty image, which parseDirectory reports as New. A null
    // contents parses into a local that is then dropped, for callers that need only the result.
    MemorySource source(data, data ? size : 0);
    tRudezContents local;
    return parseDirectory(source, password, contents ? *contents : local);
}

tRUDez::tRUDez(tString archiveName, char const* pwd, unsigned char caseOption,
               const safeextract::ExtractionOptions& extraction)
    : name(archiveName), password(pwd ? pwd : ""), caseOption(caseOption),
      extractionOptions(extraction) {
    // The name is adjusted before GetHeader opens it, so the directory is read from the same path
    // that Init and openForReading later open.
    adjFileName(name, caseOption);
    GetHeader();
}

// Also closes queued source descriptors that ZipArq never consumed, for example when DoCompress
// was not called or stopped early.
tRUDez::~tRUDez() {
    closeArchive();
    for (int i = 0; i < entries.GetCount(); ++i) {
        if (entries[i]->handle >= 0) {
            ::close(entries[i]->handle);
            entries[i]->handle = -1;
        }
    }
}

void tRUDez::closeArchive() {
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

// The format holds one %s, filled with the archive name. Setting error then makes DoCompress,
// Extract and ExtractFile return 0.
void tRUDez::refuse(const char* format, bool consoleLine, const char* consolePrefix) {
    errorText.sprintf(format, name.c_str());
    error = 1;
    if (consoleLine)
        vxprintf("\n%s%s\n", consolePrefix, logText(name.c_str()).c_str());
}

// Read and New have no row in the table and set nothing.
void tRUDez::refuseFor(RudezDirectory result) {
    // The error text and the console line of each refusal.
    struct Refusal {
        RudezDirectory result;
        const char* text;
        const char* console;
    };
    static const Refusal refusals[] = {
        {RudezDirectory::Unreadable, "Cannot read file %s.", "Cannot read file - "},
        {RudezDirectory::BadSignature, "Signature invalid(1) on file %s.",
         "Invalid file signature - "},
        {RudezDirectory::BadReserved, "Signature invalid(2) on file %s.",
         "Invalid file signature - "},
        {RudezDirectory::Invalid, "Directory invalid on file %s.", "Invalid file directory - "},
    };
    // A wrong password prints the whole error text rather than a prefix followed by the name.
    if (result == RudezDirectory::BadPassword) {
        refuse("Invalid password on file %s.", false, "");
        vxprintf("%s%s\n", "\n", logText(errorText.c_str()).c_str());
        return;
    }
    for (const Refusal& refusal : refusals)
        if (refusal.result == result)
            refuse(refusal.text, true, refusal.console);
}

int tRUDez::GetHeader() {
    struct stat status {};
    const int fd = safeextract::openRegular(name.c_str(), O_RDONLY, &status);
    if (fd < 0) {
        // Only a missing file is a new archive; one that cannot be read is never overwritten.
        if (errno != ENOENT)
            refuseFor(RudezDirectory::Unreadable);
        return 0;
    }
    // Descriptor closes fd when GetHeader returns; the archive is opened again later by Init or
    // openForReading.
    Descriptor closer(fd);
    FileSource source(fd, status.st_size);
    tRudezContents contents;
    const RudezDirectory result = parseDirectory(source, password.c_str(), contents);
    if (result == RudezDirectory::New)
        return 0;
    if (result != RudezDirectory::Read) {
        refuseFor(result);
        return 0;
    }
    // Entries move from the parsed contents to the object in directory order, and appendPosition
    // follows the last one. With no entries it stays -1, which Init reads as "right after the
    // header".
    entries.Destroy();
    appendPosition = -1;
    while (contents.entries.GetCount() > 0) {
        sZipFile* entry = contents.entries.Remove(0);
        entries.Add(entry);
        appendPosition = entry->end + 1;
    }
    directoryStart = contents.directoryStart;
    headerRead = 1;
    return 1;
}

int tRUDez::ZipAdd(tString& first, tString& second, unsigned char deleteAfter,
                   unsigned char nameOnly) {
    // first and second are joined before they are adjusted, and the entry's name is the text after
    // the last slash: "/data/" + "logs/a.txt" gives the name a.txt.
    tString source(first);
    if (!second.IsEmpty())
        source.Concat(second);
    adjFileName(source, caseOption);
    const char* slash = std::strrchr(source.c_str(), '/');
    tString entryName(slash ? slash + 1 : source.c_str());

    // Stored paths are compared with the raw second, so adding the same second again is refused
    // even when first differs.
    for (int i = 0; i < entries.GetCount(); ++i)
        if (std::strcmp(entries[i]->path.c_str(), second.c_str()) == 0)
            return 0;
    // With nameOnly set, the stored path is just the base name, so extraction puts the file
    // directly under the destination.
    const tString path = nameOnly ? entryName : second;
    // Refused, never cut: a longer name would not fit its directory field.
    if (entryName.Length() > MAX_NAME || path.Length() > MAX_NAME)
        return 0;

    // Non-blocking, and regular files only: a FIFO or a device would hang the worker.
    struct stat status {};
    const int fd = safeextract::openRegular(source.c_str(), O_RDONLY, &status);
    if (fd < 0)
        return 0;
    struct stat archive {};
    // The archive itself, and a file whose size its 32-bit field cannot hold: extraction holds
    // every entry to that size, so such an entry could never be read back.
    if ((::stat(name.c_str(), &archive) == 0 && archive.st_dev == status.st_dev &&
         archive.st_ino == status.st_ino) ||
        static_cast<unsigned long long>(status.st_size) > UINT32_MAX) {
        ::close(fd);
        return 0;
    }
    // The descriptor stays in the entry until ZipArq compresses and closes it. device and inode
    // let DoCompress later delete only this same file.
    auto* entry = new sZipFile;
    entry->name = entryName;
    entry->path = path;
    entry->fileSize = static_cast<uint32_t>(status.st_size);
    entry->time = static_cast<uint32_t>(status.st_mtime);
    entry->handle = fd;
    entry->deleteAfter = deleteAfter;
    entry->source = source;
    entry->device = status.st_dev;
    entry->inode = status.st_ino;
    entries.Add(entry);
    return 1;
}

int tRUDez::Init() {
    // A second call reports only whether the archive is still open, so after DoCompress has closed
    // it, Init fails on the same object.
    if (initialised)
        return handle >= 0 ? 1 : 0;
    if (handle < 0) {
        // Read-write, so that what the run overwrites can be kept for putting it back.
        struct stat status {};
        // O_EXCL tells a new file from an existing one: created is true only when this call made
        // the file, and that is what lets restore delete it.
        int fd = safeextract::openRegular(name.c_str(), O_RDWR | O_CREAT | O_EXCL, &status, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = safeextract::openRegular(name.c_str(), O_RDWR, &status);
        if (fd < 0)
            return 0;
        handle = fd;
        oldSize = status.st_size;
        // New members overwrite the archive from tailFrom on, so the bytes from there to the old
        // end are saved in oldTail, along with the first 8 bytes. For example, with appendPosition
        // 500 and an old size of 900, oldTail keeps bytes 500 to 899.
        tailFrom = appendPosition == -1 ? HEADER_SIZE : appendPosition;
        if (!created && (!readRange(fd, 0, std::min<long long>(HEADER_SIZE, oldSize), oldHeader) ||
                         !readRange(fd, tailFrom, oldSize, oldTail))) {
            closeArchive();
            return 0;
        }
    }
    // Always writes the version-2 signature and a 0 reserved word, also over a version-1 archive,
    // because writeDirectory always writes path fields.
    std::string header;
    putLe32(header, SIGNATURE_V2);
    putLe32(header, 0);
    if (!pwriteAll(handle, header, 0))
        return 0;
    // New members start after the old ones and write over the old directory. An archive without
    // entries starts right after the header.
    const off_t position = appendPosition == -1 ? HEADER_SIZE : appendPosition;
    if (::lseek(handle, position, SEEK_SET) != position)
        return 0;
    initialised = 1;
    return 1;
}

int tRUDez::ZipArq(sZipFile* entry) {
    tGzip engine;
    engine.setNames(entry->name.c_str(), name.c_str());
    // The engine writes at the archive descriptor's current position, and DoCompress reads that
    // position before and after to get the member's start and end.
    engine.zip(entry->handle, handle, entry->name.c_str(), entry->time);
    ::close(entry->handle);
    // Closed whether or not compression worked. A handle of -1 is how DoCompress skips entries
    // that are not pending, such as those read from the directory.
    entry->handle = -1;
    // The size stored is that of what was compressed, which extraction holds the member to:
    // a file that changed since it was queued is stored as it was read, and one that grew
    // past what the size field holds fails the run.
    if (engine.bytesIn() > UINT32_MAX)
        return 0;
    entry->fileSize = static_cast<uint32_t>(engine.bytesIn());
    return 1;
}

// Builds the whole directory in memory in the layout parseDirectory reads, then writes it where
// the last member ended. With no password and one entry named a with an empty path, that is 4 (P)
// + 4 (N) + 6 + 5 + 12 = 31 bytes, followed by the word 31.
bool tRUDez::writeDirectory() {
    std::string directory;
    // P is the unscrambled length; the scrambled copy has the same length plus the 0 byte, the P +
    // 1 bytes parseDirectory expects.
    putLe32(directory, static_cast<uint32_t>(password.Length()));
    if (password.Length() > 0) {
        std::string scrambled(password.c_str(), static_cast<std::size_t>(password.Length()));
        TMemoryStream::doCrp(cZipKey, sizeof cZipKey, 0, scrambled.data(),
                             static_cast<int>(scrambled.size()));
        directory += scrambled;
        directory.push_back('\0');
    }
    putLe32(directory, static_cast<uint32_t>(entries.GetCount()));
    for (int i = 0; i < entries.GetCount(); ++i) {
        const sZipFile* entry = entries[i];
        for (const tString* field : {&entry->name, &entry->path}) {
            putLe32(directory, static_cast<uint32_t>(field->Length() + 1));
            directory.append(field->c_str(), static_cast<std::size_t>(field->Length()) + 1);
        }
        putLe32(directory, static_cast<uint32_t>(entry->start));
        putLe32(directory, static_cast<uint32_t>(entry->end));
        putLe32(directory, entry->fileSize);
    }
    const uint32_t d = static_cast<uint32_t>(directory.size());
    putLe32(directory, d);
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    // Keeps the whole file, directory included, within the signed 32-bit range that parseDirectory
    // accepts.
    if (at < 0 || at + static_cast<off_t>(directory.size()) > INT32_MAX)
        return false;
    if (!writeWhole(handle, directory.data(), directory.size()))
        return false;
    directoryStart = static_cast<int32_t>(at);
    return true;
}

int tRUDez::DoCompress() {
    tCriticalSectionHold hold(waitZip);
    // An archive that GetHeader refused (bad signature, directory or password) is never written
    // to.
    if (error)
        return 0;
    // With no entries there is nothing to write. Entries that were only read from the directory
    // still get their directory rewritten.
    if (entries.GetCount() == 0)
        return 0;
    // Puts the archive back as it was before this run.
    auto restore = [this] {
        if (handle < 0)
            return;
        // A file this run created is removed rather than truncated.
        if (created) {
            closeArchive();
            ::unlink(name.c_str());
            created = false;
            return;
        }
        // Writes the saved header and tail back, then cuts the file to its old length, dropping
        // any members and directory written past it.
        pwriteAll(handle, oldHeader, 0);
        pwriteAll(handle, oldTail, tailFrom);
        if (::ftruncate(handle, oldSize) != 0)
            vxprintf("\n%s%s\n", "Cannot restore file - ", logText(name.c_str()).c_str());
        closeArchive();
    };
    // Init may fail after it has opened the file, for example on the header write. Restore then
    // runs only when this call did the opening.
    const bool openedHere = handle < 0;
    if (!Init()) {
        if (openedHere)
            restore();
        return 0;
    }
    try {
        for (int i = 0; i < entries.GetCount(); ++i) {
            sZipFile* entry = entries[i];
            if (entry->handle < 0)
                continue;
            // The current position is where ZipArq's output begins.
            const off_t start = ::lseek(handle, 0, SEEK_CUR);
            if (start < 0 || start > INT32_MAX) {
                restore();
                return 0;
            }
            entry->start = static_cast<int32_t>(start);
            if (!ZipArq(entry)) {
                restore();
                return 0;
            }
            // SEEK_END both gives the member's end and moves there, so the next member or the
            // directory follows the file's last byte.
            const off_t end = ::lseek(handle, 0, SEEK_END);
            // Offsets are signed 32-bit: a member ending past 2 GiB cannot be listed.
            if (end < 0 || end > INT32_MAX) {
                restore();
                return 0;
            }
            entry->end = static_cast<int32_t>(end);
        }
        if (!writeDirectory()) {
            restore();
            return 0;
        }
    } catch (...) {
        restore();
        throw;
    }
    // created is cleared so that a later restore on this object cannot delete the finished
    // archive.
    closeArchive();
    created = false;
    // Sources are deleted only after the directory is written, so a failed run never removes one.
    for (int i = 0; i < entries.GetCount(); ++i) {
        const sZipFile* entry = entries[i];
        struct stat status {};
        // Only the file that was compressed, if it is still there under its name.
        if (entry->deleteAfter && !entry->source.IsEmpty() &&
            ::lstat(entry->source.c_str(), &status) == 0 && status.st_dev == entry->device &&
            status.st_ino == entry->inode)
            ::unlink(entry->source.c_str());
    }
    return 1;
}

bool tRUDez::openForReading() {
    // Reuses a handle that is already open, such as one a failed Extract left open.
    if (handle < 0)
        handle = safeextract::openRegular(name.c_str(), O_RDONLY);
    return handle >= 0;
}

uint64_t tRUDez::openSize() const {
    struct stat status {};
    return ::fstat(handle, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

int tRUDez::ExtractFile(tString& destination, int index) {
    tCriticalSectionHold hold(waitZip);
    if (error || entries.GetCount() == 0 || !openForReading())
        return 0;
    // Each call makes its own Extraction, so the output cap applies to this one entry.
    safeextract::Extraction extraction(openSize(), extractionOptions);
    tGzip engine;
    return extractEntry(destination, index, extraction, engine);
}

int tRUDez::extractEntry(tString& destination, int index, safeextract::Extraction& extraction,
                         tGzip& engine) {
    const sZipFile* entry = entries[index];
    // The engine reads from the descriptor's position, so it is moved to the member's first byte
    // first.
    if (::lseek(handle, entry->start, SEEK_SET) != entry->start)
        return 0;
    adjFileName(destination, caseOption);
    // kept: an empty destination fails here with the string's index assertion
    const bool endsWithSlash = destination[destination.Length() - 1] == '/';
    const tString relative =
        adjusted(entry->path.IsEmpty() ? entry->name : entry->path, caseOption);
    tString target(destination);
    // Exactly one slash joins the parts: "out" + "a/b.txt" and "out/" + "a/b.txt" both give
    // "out/a/b.txt".
    if (!endsWithSlash)
        target.Concat('/');
    target.Concat(relative);
    engine.setNames(name.c_str(), target.c_str());
    // A member is read within its own range (the directory keeps the ranges apart), never
    // into the next member or the directory.
    engine.setInput(handle, static_cast<long long>(entry->end) - entry->start);
    // A negative method fails the entry before any folder or file is made.
    if (engine.getMethod() < 0)
        return 0;
    // A stored path that hasDotDot refuses fails the entry before the destination is opened.
    if (safeextract::hasDotDot(relative.c_str()))
        return 0;
    Descriptor folder(safeextract::openDestination(destination.c_str(), true));
    if (folder.get() < 0)
        return 0;
    // Written to an unnamed file in the entry's folder and put in its place only once the
    // engine checked the CRC and the length; when the engine throws, the file goes with the
    // unwinding.
    safeextract::PendingFile out;
    safeextract::OutputBudget& output = extraction.output();
    // The entry's declared size is checked against the extraction's output budget before any byte
    // is written.
    if (!out.create(folder.get(), relative.c_str(), extraction) ||
        !output.admit(out.get(), entry->fileSize))
        return 0;
    engine.setOutput(out.get());
    // The entry was admitted for its size: a member that yields more stops there, one that
    // yields less fails at its end, either as damaged data.
    engine.setExpectedLength(entry->fileSize);
    int result = 1;
    try {
        result = engine.work();
    } catch (...) {
        // What the engine wrote counts against the budget even when it throws.
        output.spend(engine.bytesOut());
        throw;
    }
    output.spend(engine.bytesOut());
    // A non-zero engine result or a failed commit leaves the pending file unnamed, so nothing
    // replaces the file at the target.
    if (result != 0 || !out.commit())
        return 0;
    return 1;
}

int tRUDez::Extract(tString destination) {
    tCriticalSectionHold hold(waitZip);
    if (error || entries.GetCount() == 0 || !openForReading())
        return 0;
    // One Extraction and one engine span every entry, so the output cap covers the whole archive.
    safeextract::Extraction extraction(openSize(), extractionOptions);
    // One engine reads every member: its buffers serve them all.
    tGzip engine;
    for (int i = 0; i < entries.GetCount(); ++i)
        if (!extractEntry(destination, i, extraction, engine))
            return 0; // the archive stays open until the object goes
    closeArchive();
    return 1;
}

int tRUDez::List() {
    if (!headerRead)
        return 0;
    vxprintf("\n%s%ld\n", "Number of files inside RUDez file ",
             static_cast<long>(entries.GetCount()));
    for (int i = 0; i < entries.GetCount(); ++i) {
        const sZipFile* entry = entries[i];
        // The compressed size is end minus start, printed as an unsigned 32-bit number.
        vxprintf("%s%s%s%lu%s%lu%s", "File name ", logText(entry->name.c_str()).c_str(),
                 " - original size ", static_cast<unsigned long>(entry->fileSize), " - compressed ",
                 static_cast<unsigned long>(static_cast<uint32_t>(entry->end - entry->start)),
                 " \n");
    }
    return 1;
}

int tRUDez::GetNameFile(int index, tString& entryName) {
    // An out-of-range index returns 0 and leaves entryName unchanged.
    if (index < 0 || index >= entries.GetCount())
        return 0;
    entryName = entries[index]->name;
    return 1;
}

int ap_compress(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen) {
    // *destLen is the output buffer's size on entry and the length zlib produced on return; it is
    // written back whatever the status.
    uLongf length = *destLen;
    const int status = ::compress(reinterpret_cast<Bytef*>(dest), &length,
                                  reinterpret_cast<const Bytef*>(source), sourceLen);
    *destLen = static_cast<unsigned int>(length);
    return status;
}

int ap_compress2(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen,
                 int level) {
    uLongf length = *destLen;
    // level is passed to compress2 unchanged; the lengths convert as in ap_compress.
    const int status = ::compress2(reinterpret_cast<Bytef*>(dest), &length,
                                   reinterpret_cast<const Bytef*>(source), sourceLen, level);
    *destLen = static_cast<unsigned int>(length);
    return status;
}

int ap_uncompress(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen) {
    // As in ap_compress, *destLen carries the buffer size in and the bytes produced out.
    uLongf length = *destLen;
    const int status = ::uncompress(reinterpret_cast<Bytef*>(dest), &length,
                                    reinterpret_cast<const Bytef*>(source), sourceLen);
    *destLen = static_cast<unsigned int>(length);
    return status;
}
