#include "filecompress.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "adjfilename.h"
#include "list.h"
#include "logtext.h"
#include "rawinflater.h"
#include "safeextract.h"
#include "vxbase.h"
#include "zipcrypt.h"

namespace {

// Work buffers: the source's pieces (one per Compress call); when reading, the raw entry data
// and what inflate makes of them (one each per extraction).
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr int kOpenRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Sources of this size or more need Zip64 records.
constexpr long long kZip64Size = 0xffffffffLL;

// minizip over a descriptor we opened (no blocking open of a FIFO or device by minizip's
// own fopen), or over memory.
struct Stream {
    int fd = -1;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    uint64_t pos = 0;
    int error = 0;
    // A descriptor only read (an archive opened for reading) is read through a window at pos:
    // minizip reads the fields of its headers a byte at a time, which cost a system call each
    // (1.7 million for an archive of 10,000 entries).
    std::unique_ptr<unsigned char[]> window;
    uint64_t windowAt = 0;
    std::size_t windowLength = 0;
};

constexpr std::size_t kReadWindow = 64 * 1024;

// pread, on after an interruption; what it gives (0 at the end, -1 with s->error set).
ssize_t readAt(Stream* s, void* buf, std::size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(s->fd, buf, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            s->error = errno;
        return got;
    }
}

// Exactly size bytes of the archive from at, from its descriptor or its bytes in memory,
// without moving minizip's position: false when the archive ends first or a read fails.
bool readWhole(const Stream& s, uint64_t at, unsigned char* out, std::size_t size) {
    if (s.fd < 0) {
        if (at > s.size || size > s.size - at)
            return false;
        std::memcpy(out, s.data + at, size);
        return true;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::pread(s.fd, out + done, size - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

uLong readThroughWindow(Stream* s, void* buf, uLong size) {
    auto* out = static_cast<unsigned char*>(buf);
    uLong done = 0;
    while (done < size) {
        if (s->pos >= s->windowAt && s->pos < s->windowAt + s->windowLength) {
            const std::size_t offset = static_cast<std::size_t>(s->pos - s->windowAt);
            const uLong take =
                static_cast<uLong>(std::min<uint64_t>(size - done, s->windowLength - offset));
            std::memcpy(out + done, s->window.get() + offset, take);
            s->pos += take;
            done += take;
            continue;
        }
        // A large read (entry data) goes to the caller's buffer directly.
        const bool direct = size - done >= kReadWindow;
        const ssize_t got = direct ? readAt(s, out + done, size - done, s->pos)
                                   : readAt(s, s->window.get(), kReadWindow, s->pos);
        if (got <= 0)
            break;
        if (direct) {
            s->pos += static_cast<uint64_t>(got);
            done += static_cast<uLong>(got);
        } else {
            s->windowAt = s->pos;
            s->windowLength = static_cast<std::size_t>(got);
        }
    }
    return done;
}

voidpf ZCALLBACK streamOpen(voidpf, const void* filename, int) {
    return const_cast<void*>(filename);
}

uLong ZCALLBACK streamRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<Stream*>(stream);
    if (s->fd < 0) {
        if (s->pos >= s->size)
            return 0;
        const uLong take = static_cast<uLong>(std::min<uint64_t>(size, s->size - s->pos));
        std::memcpy(buf, s->data + s->pos, take);
        s->pos += take;
        return take;
    }
    if (s->window)
        return readThroughWindow(s, buf, size);
    uLong done = 0;
    while (done < size) {
        const ssize_t got = ::read(s->fd, static_cast<char*>(buf) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            s->error = errno;
        if (got <= 0)
            break;
        done += static_cast<uLong>(got);
    }
    return done;
}

uLong ZCALLBACK streamWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    auto* s = static_cast<Stream*>(stream);
    if (s->fd < 0)
        return 0;
    uLong done = 0;
    while (done < size) {
        const ssize_t put = ::write(s->fd, static_cast<const char*>(buf) + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            s->error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uLong>(put);
    }
    return done;
}

ZPOS64_T ZCALLBACK streamTell(voidpf, voidpf stream) {
    auto* s = static_cast<Stream*>(stream);
    if (s->fd < 0 || s->window)
        return s->pos;
    const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long ZCALLBACK streamSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<Stream*>(stream);
    if (s->fd < 0) {
        uint64_t base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            base = s->pos;
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            base = s->size;
        const uint64_t next = base + offset;
        if (next > s->size)
            return -1;
        s->pos = next;
        return 0;
    }
    if (s->window) {
        uint64_t base = 0;
        struct stat status {};
        if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
            base = s->pos;
        } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
            if (::fstat(s->fd, &status) != 0)
                return -1;
            base = static_cast<uint64_t>(status.st_size);
        }
        if (offset > static_cast<ZPOS64_T>(INT64_MAX) - base)
            return -1;
        s->pos = base + offset;
        return 0;
    }
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    if (offset > static_cast<ZPOS64_T>(INT64_MAX))
        return -1;
    return ::lseek(s->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int ZCALLBACK streamClose(voidpf, voidpf) {
    return 0; // the descriptor belongs to the caller
}

int ZCALLBACK streamError(voidpf, voidpf stream) {
    return static_cast<Stream*>(stream)->error;
}

zlib_filefunc64_def streamFunctions() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = streamOpen;
    functions.zread_file = streamRead;
    functions.zwrite_file = streamWrite;
    functions.ztell64_file = streamTell;
    functions.zseek64_file = streamSeek;
    functions.zclose_file = streamClose;
    functions.zerror_file = streamError;
    return functions;
}

// An archive opened for reading through our descriptor (or memory); closed on every path.
class Reader {
public:
    explicit Reader(const tString& archive) {
        stream.fd = safeextract::openRegular(archive.c_str(), O_RDONLY);
        // Without room for the window, minizip reads the descriptor as it asks.
        stream.window.reset(new (std::nothrow) unsigned char[kReadWindow]);
        if (stream.fd >= 0)
            open();
    }
    Reader(const unsigned char* data, std::size_t size) {
        stream.data = data;
        stream.size = data ? size : 0;
        open();
    }
    ~Reader() {
        if (uf != nullptr)
            unzClose(uf);
        if (stream.fd >= 0)
            ::close(stream.fd);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    unzFile get() const { return uf; }
    const Stream* bytes() const { return &stream; }
    // The archive's size in bytes (0 when it could not be opened).
    uint64_t size() const {
        struct stat status {};
        if (stream.fd >= 0)
            return ::fstat(stream.fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        return stream.size;
    }

private:
    void open() {
        zlib_filefunc64_def functions = streamFunctions();
        uf = unzOpen2_64(&stream, &functions);
    }
    Stream stream;
    unzFile uf = nullptr;
};

// The 64-bit sizes of a Zip64 entry from its central extra field (record 0x0001: the
// uncompressed size, then the compressed size, each present only when its 32-bit field holds
// 0xFFFFFFFF). minizip 1.1 compares those fields with an unsigned long -1, which on this
// platform never matches, and leaves them at 0xFFFFFFFF; it also misreads the extra field when
// asked for it, so the field is read here from the archive's bytes (pread: minizip's position
// stays), at the central entry minizip stands on.
void zip64Sizes(unzFile uf, const Stream* stream, unz_file_info64& info) {
    constexpr ZPOS64_T kMarker = 0xffffffffULL;
    if (stream == nullptr || info.size_file_extra == 0 ||
        (info.uncompressed_size != kMarker && info.compressed_size != kMarker))
        return;
    unz64_file_pos position{};
    if (unzGetFilePos64(uf, &position) != UNZ_OK)
        return;
    const std::size_t headerSize = 46;
    std::vector<unsigned char> bytes(headerSize + info.size_filename + info.size_file_extra);
    if (!readWhole(*stream, position.pos_in_zip_directory, bytes.data(), bytes.size()))
        return;
    auto at16 = [&](std::size_t i) { return static_cast<unsigned>(bytes[i] | bytes[i + 1] << 8); };
    // Another entry than minizip's (an archive behind a prefix): left as it is.
    if (std::memcmp(bytes.data(), "PK\1\2", 4) != 0 || at16(28) != info.size_filename ||
        at16(30) != info.size_file_extra)
        return;
    for (std::size_t i = headerSize + info.size_filename; i + 4 <= bytes.size();) {
        const unsigned id = at16(i);
        const std::size_t end = i + 4 + at16(i + 2);
        if (end > bytes.size())
            return;
        if (id == 0x0001) {
            std::size_t field = i + 4;
            for (ZPOS64_T* size : {&info.uncompressed_size, &info.compressed_size}) {
                if (*size != kMarker)
                    continue;
                if (field + 8 > end)
                    return;
                ZPOS64_T value = 0;
                for (int b = 7; b >= 0; --b)
                    value = value << 8 | bytes[field + static_cast<std::size_t>(b)];
                *size = value;
                field += 8;
            }
            return;
        }
        i = end;
    }
}

// The entry's name at its stored length, and its sizes (Zip64 ones too when the archive's
// bytes are given); false when its information cannot be read.
int currentName(unzFile uf, unz_file_info64& info, std::string& name,
                const Stream* stream = nullptr) {
    int err = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK)
        return err;
    std::vector<char> buffer(info.size_filename + 1, '\0');
    err = unzGetCurrentFileInfo64(uf, &info, buffer.data(), static_cast<uLong>(buffer.size()),
                                  nullptr, 0, nullptr, 0);
    if (err != UNZ_OK)
        return err;
    name.assign(buffer.data(), info.size_filename);
    zip64Sizes(uf, stream, info);
    return UNZ_OK;
}

// The work memory of one extraction, made by its first entry and used by each entry in turn:
// the raw data read from the archive, what inflate makes of them, and zlib's inflate state
// (reset per entry). Made per entry, half a mebibyte would be allocated and zeroed for every
// entry however small (and under AddressSanitizer each block is a fresh mapping). Neither
// buffer is cleared: each is read only as far as it was just written.
class EntryMemory {
public:

    // False when the buffers cannot be had.
    bool ready() {
        if (!raw)
            raw.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!inflated)
            inflated.reset(new (std::nothrow) unsigned char[kBufferSize]);
        return raw && inflated;
    }
    unsigned char* rawData() { return raw.get(); }
    unsigned char* output() { return inflated.get(); }
    // The raw inflate state, fresh for a new entry; null when zlib cannot make it.
    z_stream* inflater() { return inflateState.fresh(); }

private:
    std::unique_ptr<unsigned char[]> raw;
    std::unique_ptr<unsigned char[]> inflated;
    RawInflater inflateState;
};

// The data of the entry opened raw, as stored (an encrypted entry's header first). minizip
// reads them for the compressed size of the central header's 32-bit field, which it keeps as
// it is when the true size is in the Zip64 extra field (see zip64Sizes): for a field of
// 0xFFFFFFFF it would read 4 GiB less one byte, short of larger data and past smaller ones,
// failing at the archive's end. Where the archive's bytes are at hand (our own reader), the
// data are read here instead, from their start for the compressed size that zip64Sizes read.
class EntryData {
public:
    EntryData(unzFile uf, const Stream* stream) : uf(uf), stream(stream) {}
    // The data of the entry just opened: from start, size bytes.
    void begin(uint64_t start, uint64_t size) {
        at = start;
        left = size;
    }
    // The next bytes, at most size: how many, 0 at the end of the data, or minizip's status
    // (UNZ_ERRNO when the archive ends or a read fails before the data do).
    int read(unsigned char* buffer, unsigned size) {
        if (stream == nullptr)
            return unzReadCurrentFile(uf, buffer, size);
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, left));
        if (!readWhole(*stream, at, buffer, want))
            return UNZ_ERRNO;
        at += want;
        left -= want;
        return static_cast<int>(want);
    }

private:
    unzFile uf;
    const Stream* stream;
    uint64_t at = 0;
    uint64_t left = 0;
};

// Reads the open raw entry: decrypts, inflates (or copies stored data), counts and sums what
// comes out, and writes it to fd (nothing when fd < 0). The output is bounded by the size the
// directory gives. 0, minizip's status or zlib's.
int copyEntry(EntryData& data, const unz_file_info64& info, tZipCrypt* crypt, int fd,
              EntryMemory& memory, uLong& crc, uint64_t& produced) {
    const bool inflating = info.compression_method == Z_DEFLATED;
    z_stream* const stream = inflating ? memory.inflater() : nullptr;
    if (inflating && stream == nullptr)
        return UNZ_INTERNALERROR;
    unsigned char* const buffer = memory.rawData();
    unsigned char* const out = memory.output();
    bool ended = !inflating;
    crc = ::crc32(0L, Z_NULL, 0);
    produced = 0;
    auto emit = [&](const unsigned char* data, std::size_t n) {
        produced += n;
        if (produced > info.uncompressed_size)
            return UNZ_CRCERROR; // more than the directory announced
        crc = ::crc32(crc, data, static_cast<uInt>(n));
        if (fd >= 0) {
            while (n > 0) {
                const ssize_t put = ::write(fd, data, n);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return -1;
                data += put;
                n -= static_cast<std::size_t>(put);
            }
        }
        return 0;
    };
    for (;;) {
        const int got = data.read(buffer, static_cast<unsigned>(kBufferSize));
        if (got < 0)
            return got;
        if (got == 0)
            break;
        if (crypt != nullptr)
            crypt->decrypt(buffer, static_cast<std::size_t>(got));
        if (!inflating) {
            if (const int err = emit(buffer, static_cast<std::size_t>(got)); err != 0)
                return err;
            continue;
        }
        stream->next_in = buffer;
        stream->avail_in = static_cast<uInt>(got);
        while (stream->avail_in > 0 && !ended) {
            stream->next_out = out;
            stream->avail_out = static_cast<uInt>(kBufferSize);
            const int status = inflate(stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return status == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR;
            if (const int err = emit(out, kBufferSize - stream->avail_out); err != 0)
                return err;
            if (status == Z_BUF_ERROR)
                break;
        }
    }
    return ended ? 0 : Z_DATA_ERROR;
}

// Opens the current entry raw and, for an encrypted one, reads and checks its header: 0,
// minizip's status, -3 for a wrong or missing password, -103 for a method we cannot read.
// dataStart receives the archive offset of the entry's data, where data begin.
int openEntry(unzFile uf, const unz_file_info64& info, char const* password,
              std::unique_ptr<tZipCrypt>& crypt, ZPOS64_T& dataStart, EntryData& data) {
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return UNZ_BADZIPFILE;
    int method = 0;
    int level = 0;
    int err = unzOpenCurrentFile3(uf, &method, &level, 1, nullptr);
    if (err != UNZ_OK)
        return err;
    dataStart = unzGetCurrentFileZStreamPos64(uf);
    data.begin(dataStart, info.compressed_size);
    crypt.reset();
    if ((info.flag & 1) == 0)
        return UNZ_OK; // a password for a plain entry is ignored
    if (password == nullptr) {
        unzCloseCurrentFile(uf);
        return Z_DATA_ERROR;
    }
    unsigned char header[tZipCrypt::HEADER_SIZE];
    if (data.read(header, sizeof header) != static_cast<int>(sizeof header)) {
        unzCloseCurrentFile(uf);
        return UNZ_BADZIPFILE;
    }
    // With the sizes after the data the check byte is the top byte of the DOS time.
    const unsigned char check = (info.flag & 8) != 0 ? static_cast<unsigned char>(info.dosDate >> 8)
                                                     : static_cast<unsigned char>(info.crc >> 24);
    crypt = std::make_unique<tZipCrypt>(password);
    if (!crypt->checkHeader(header, check)) {
        unzCloseCurrentFile(uf);
        return Z_DATA_ERROR;
    }
    return UNZ_OK;
}

// Reads an open entry to its end and closes it; the CRC and the length must match.
int finishEntry(unzFile uf, EntryData& data, const unz_file_info64& info, tZipCrypt* crypt, int fd,
                EntryMemory& memory) {
    uLong crc = 0;
    uint64_t produced = 0;
    int err = copyEntry(data, info, crypt, fd, memory, crc, produced);
    const int closed = unzCloseCurrentFile(uf);
    if (err == 0)
        err = closed;
    if (err == 0 && (crc != info.crc || produced != info.uncompressed_size))
        err = UNZ_CRCERROR;
    return err;
}

// The checks every entry name passes: no NUL inside, back-slashes made slashes, no leading
// "/" and no ".." component. False when the entry is refused.
bool acceptedName(std::string& name) {
    if (name.find('\0') != std::string::npos)
        return false;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return !(name.empty() || name[0] == '/' || safeextract::hasDotDot(name));
}

// What one zip extraction has used so far: the data ranges of the entries read (start to
// end), so that no byte of the archive is read for two entries, beside what every extraction
// keeps (its output budget, the folders it swept, its options); and the work memory its
// entries share.
struct ZipExtraction {
    ZipExtraction(uint64_t archiveSize, const safeextract::ExtractionOptions& options)
        : files(archiveSize, options) {}
    // Records the range: false when it meets a range read before, or starts where one did.
    bool claim(uint64_t start, uint64_t length) {
        const uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
        const auto next = ranges.lower_bound(start);
        if (next != ranges.end() && (next->first == start || next->first < end))
            return false;
        if (next != ranges.begin() && std::prev(next)->second > start)
            return false;
        ranges.emplace(start, end);
        return true;
    }
    safeextract::Extraction files;
    std::map<uint64_t, uint64_t> ranges;
    EntryMemory memory;
};

int extractCurrent(unzFile uf, bool noPath, char const* password, char const* destination,
                   bool write, ZipExtraction& extraction, const Stream* stream) {
    unz_file_info64 info{};
    std::string name;
    int err = currentName(uf, info, name, stream);
    if (err != UNZ_OK)
        return err;
    if (!extraction.memory.ready())
        return UNZ_INTERNALERROR;
    if (!acceptedName(name))
        return -1;
    const std::string::size_type slash = name.rfind('/');
    const std::string withoutPath = slash == std::string::npos ? name : name.substr(slash + 1);
    if (withoutPath.empty()) {
        // A folder entry: one level below the destination; a failure is ignored.
        if (write && !noPath) {
            Descriptor folder(safeextract::openDestination(destination, false));
            if (folder.get() >= 0)
                safeextract::makeFolder(folder.get(), name);
        }
        return 0;
    }
    const std::string relative = noPath ? withoutPath : name;
    std::unique_ptr<tZipCrypt> crypt;
    ZPOS64_T dataStart = 0;
    EntryData data(uf, stream);
    err = openEntry(uf, info, password, crypt, dataStart, data);
    if (err != UNZ_OK)
        return err;
    // Entries whose data overlap would expand the same bytes again and again.
    if (!extraction.claim(dataStart, info.compressed_size)) {
        unzCloseCurrentFile(uf);
        return UNZ_BADZIPFILE;
    }
    // Written to an unnamed file beside the entry's name and put in its place once the CRC
    // and length held; an entry past the output cap or larger than the free space fails as a
    // write does.
    safeextract::PendingFile out;
    safeextract::OutputBudget& output = extraction.files.output();
    if (write) {
        // The destination is made only for a name with folders, as the folders on the way.
        Descriptor folder(
            safeextract::openDestination(destination, relative.find('/') != std::string::npos));
        if (folder.get() < 0 || !out.create(folder.get(), relative, extraction.files) ||
            !output.admit(out.get(), info.uncompressed_size)) {
            unzCloseCurrentFile(uf);
            return -1;
        }
    } else if (!output.admit(-1, info.uncompressed_size)) {
        unzCloseCurrentFile(uf);
        return -1;
    }
    err = finishEntry(uf, data, info, crypt.get(), write ? out.get() : -1, extraction.memory);
    output.spend(info.uncompressed_size);
    if (write && err == 0 && !out.commit())
        err = -1;
    return err;
}

int extractAll(unzFile uf, bool noPath, char const* password, char const* destination, bool write,
               uint64_t archiveSize, const Stream* stream,
               const safeextract::ExtractionOptions& options) {
    unz_global_info64 global{};
    int err = unzGetGlobalInfo64(uf, &global);
    if (err != UNZ_OK)
        return err;
    ZipExtraction extraction(archiveSize, options);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        err = extractCurrent(uf, noPath, password, destination, write, extraction, stream);
        if (err != 0)
            return err;
        if (i + 1 < global.number_entry) {
            err = unzGoToNextFile(uf);
            if (err != UNZ_OK)
                return err;
        }
    }
    return 0;
}

int listAll(unzFile uf, tStringList* list, const Stream* stream) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK)
        return -1;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info{};
        std::string name;
        if (currentName(uf, info, name, stream) != UNZ_OK)
            info.uncompressed_size = 0; // kept: the entry is listed whatever its status
        char size[32];
        std::snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(info.uncompressed_size));
        if (list != nullptr) {
            list->AddString(name.c_str());
            list->AddString(size);
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(uf) != UNZ_OK)
            return -2;
    }
    return 0;
}

char const* textOrNull(const tString* text) {
    return text != nullptr && !text->IsEmpty() ? text->c_str() : nullptr;
}

// The zip date fields of a time (local time); DOS dates begin in 1980.
void zipDate(time_t when, tm_zip& date) {
    struct tm local {};
    localtime_r(&when, &local);
    if (local.tm_year < 80) {
        date = tm_zip{0, 0, 0, 1, 0, 1980};
        return;
    }
    date.tm_sec = static_cast<uInt>(local.tm_sec);
    date.tm_min = static_cast<uInt>(local.tm_min);
    date.tm_hour = static_cast<uInt>(local.tm_hour);
    date.tm_mday = static_cast<uInt>(local.tm_mday);
    date.tm_mon = static_cast<uInt>(local.tm_mon);
    date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

// CRC-32 of a descriptor's whole content, read from its start; false when a read fails.
bool crcOf(int fd, unsigned char* buffer, std::size_t size, uLong& crc) {
    crc = ::crc32(0L, Z_NULL, 0);
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        crc = ::crc32(crc, buffer, static_cast<uInt>(got));
        at += got;
    }
}

// The name an entry is stored under.
std::string storedName(const char* listText, const tString* baseDir) {
    std::string name = listText;
    if (baseDir != nullptr && !baseDir->IsEmpty() && !name.empty()) {
        const std::string::size_type at = name.find(baseDir->c_str());
        if (at != std::string::npos)
            name.erase(at, static_cast<std::size_t>(baseDir->Length()));
    }
    if (!name.empty()) {
        const std::string::size_type colon = name.find(':');
        if (colon != std::string::npos)
            name.erase(0, colon + 1);
    }
    const std::string::size_type first = name.find_first_not_of("/\\");
    return first == std::string::npos ? std::string() : name.substr(first);
}

// Writes one source into the open archive as a deflated (and, with a password, encrypted)
// raw entry: 0, or the failing status (the entry is then closed with a CRC that cannot match).
int addEntry(zipFile zf, int source, const struct stat& status, const std::string& entryName,
             const char* listText, char const* password, unsigned char* buffer) {
    zip_fileinfo info{};
    zipDate(status.st_mtime, info.tmz_date);
    uLong expectedCrc = 0;
    if (password != nullptr && !crcOf(source, buffer, kBufferSize, expectedCrc)) {
        vxprintf("error in reading %s errno: %d\n", logText(listText).c_str(), errno);
        return -1;
    }
    const int zip64 = status.st_size >= kZip64Size ? 1 : 0;
    int err = zipOpenNewFileInZip4_64(zf, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                      password != nullptr ? 1 : 0, zip64);
    if (err != ZIP_OK) {
        vxprintf("error in opening %s in zipfile errno: %d\n", logText(entryName).c_str(), errno);
        return err < 0 ? -1 : err;
    }

    std::unique_ptr<tZipCrypt> crypt;
    auto put = [&](unsigned char* data, std::size_t n) {
        if (crypt)
            crypt->encrypt(data, n);
        return zipWriteInFileInZip(zf, data, static_cast<unsigned>(n));
    };
    int fileStatus = 0;
    if (password != nullptr) {
        crypt = std::make_unique<tZipCrypt>(password);
        unsigned char header[tZipCrypt::HEADER_SIZE];
        // makeHeader encrypts the header itself.
        if (!crypt->makeHeader(static_cast<unsigned char>(expectedCrc >> 24), header))
            fileStatus = -1;
        else
            fileStatus = zipWriteInFileInZip(zf, header, sizeof header);
    }

    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        fileStatus = ZIP_INTERNALERROR;
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
    std::vector<unsigned char> out(kBufferSize);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    int flush = Z_NO_FLUSH;
    while (fileStatus == 0 && flush != Z_FINISH) {
        ssize_t got;
        do {
            got = ::read(source, buffer, kBufferSize);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            vxprintf("error in reading %s errno: %d\n", logText(listText).c_str(), errno);
            fileStatus = -1;
            break;
        }
        if (got == 0)
            flush = Z_FINISH;
        crc = ::crc32(crc, buffer, static_cast<uInt>(got));
        total += static_cast<uint64_t>(got);
        stream.next_in = buffer;
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            const std::size_t produced = out.size() - stream.avail_out;
            if (produced > 0) {
                const int written = put(out.data(), produced);
                if (written < 0) {
                    vxprintf("error in writing %s in the zipfile errno: %d err: %d\n",
                             logText(entryName).c_str(), errno, written);
                    fileStatus = written;
                    break;
                }
            }
        } while (stream.avail_out == 0);
    }
    if (fileStatus != 0) {
        // Whatever was written can never pass as the file.
        zipCloseFileInZipRaw64(zf, total, ~crc);
        return -1;
    }
    err = zipCloseFileInZipRaw64(zf, total, crc);
    if (err != ZIP_OK)
        vxprintf("error in closing %s in the zipfile errno: %d err: %d\n",
                 logText(entryName).c_str(), errno, err);
    return err;
}

} // namespace

tZip::tZip(tDiskManLocal* disk, const safeextract::ExtractionOptions& extraction)
    : disk(disk), extractionOptions(extraction) {}

int tZip::Compress(tString archive, tStringList* files, tString* baseDir, tString* password) {
    char const* pwd = textOrNull(password);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer)
        return -104;
    std::string name = archive.c_str();
    if (name.find('.') == std::string::npos)
        name += ".zip";

    // Replaced as a regular file only, opened without blocking.
    Stream stream;
    struct stat archiveStatus {};
    stream.fd = safeextract::openRegular(name.c_str(), O_WRONLY | O_CREAT, &archiveStatus, 0666);
    if (stream.fd >= 0 && ::ftruncate(stream.fd, 0) != 0) {
        ::close(stream.fd);
        stream.fd = -1;
    }
    zlib_filefunc64_def functions = streamFunctions();
    zipFile zf =
        stream.fd >= 0 ? zipOpen2_64(&stream, APPEND_STATUS_CREATE, nullptr, &functions) : nullptr;
    if (zf == nullptr) {
        vxprintf("error opening %s errno: %d\n", logText(name).c_str(), errno);
        if (stream.fd >= 0)
            ::close(stream.fd);
        return -1;
    }

    int result = 0;
    const int count = files != nullptr ? files->GetCount() : 0;
    for (int i = 0; i < count && result == 0; ++i) {
        const char* listText = files->GetString(i);
        const std::string entryName = storedName(listText, baseDir);
        // The source is checked before its entry exists, so a missing one adds nothing.
        struct stat status {};
        Descriptor source(safeextract::openRegular(listText, O_RDONLY, &status));
        if (source.get() >= 0 &&
            !(status.st_dev == archiveStatus.st_dev && status.st_ino == archiveStatus.st_ino)) {
            result = addEntry(zf, source.get(), status, entryName, listText, pwd, buffer.get());
        } else {
            if (source.get() >= 0)
                errno = EINVAL; // the archive itself
            vxprintf("error in opening %s for reading errno: %d\n", logText(listText).c_str(),
                     errno);
            result = -1;
        }
    }
    const int closed = zipClose(zf, nullptr);
    if (closed != ZIP_OK)
        vxprintf("error in closing %s errno: %d err: %d\n", logText(name).c_str(), errno, closed);
    ::close(stream.fd);
    return result;
}

int tZip::UnCompress(tString archive, tString destination, tString* password) {
    Reader reader(archive);
    std::string prefix = destination.c_str();
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
        prefix += '/';
    return extractAll(reader.get(), false, textOrNull(password), prefix.c_str(), true,
                      reader.size(), reader.bytes(), extractionOptions);
}

int tZip::ListFiles(tString archive, tStringList* list, tString* password) {
    Reader reader(archive);
    return listAll(reader.get(), list, reader.bytes());
}

int tZip::filetime(char const* name, tm_zip_s* tmzip, unsigned long* dostime) {
    time_t when = 0;
    int read = 0;
    if (name != nullptr && std::strcmp(name, "-") != 0) {
        std::string path = name;
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) {
            when = status.st_mtime;
            read = 1;
        }
    }
    struct tm local {};
    localtime_r(&when, &local);
    tmzip->tm_sec = static_cast<uInt>(local.tm_sec);
    tmzip->tm_min = static_cast<uInt>(local.tm_min);
    tmzip->tm_hour = static_cast<uInt>(local.tm_hour);
    tmzip->tm_mday = static_cast<uInt>(local.tm_mday);
    tmzip->tm_mon = static_cast<uInt>(local.tm_mon);
    tmzip->tm_year = static_cast<uInt>(local.tm_year);
    return read;
}

int tZip::mymkdir(char const* dirname) {
    return ::mkdir(dirname, 0775);
}

int tZip::makedir(char* newdir) {
    const std::size_t length = newdir != nullptr ? std::strlen(newdir) : 0;
    if (length == 0)
        return 0;
    std::unique_ptr<char[]> path(new (std::nothrow) char[length + 1]);
    if (!path)
        return -104;
    std::memcpy(path.get(), newdir, length + 1);
    if (path[length - 1] == '/')
        path[length - 1] = '\0';
    if (mymkdir(path.get()) == 0)
        return 1;
    for (char* p = path.get() + 1;; ++p) {
        while (*p != '\0' && *p != '\\' && *p != '/')
            ++p;
        const char hold = *p;
        *p = '\0';
        if (mymkdir(path.get()) == -1 && errno == ENOENT)
            return 0;
        if (hold == '\0')
            break;
        *p = hold;
    }
    return 1;
}

int tZip::check_exist_file(char const* filename) {
    const int fd = ::open(filename, kOpenRead);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

int tZip::do_extract(void* uf, int noPath, int overwrite, char const* password,
                     char const* destination) {
    // The archive's size is not known here: the output cap is its floor.
    return extractAll(static_cast<unzFile>(uf), noPath != 0, password, destination, true, 0,
                      nullptr, {});
}

int tZip::do_extract_currentfile(void* uf, int const* noPath, int* overwrite, char const* password,
                                 char const* destination) {
    ZipExtraction extraction(0, {});
    return extractCurrent(static_cast<unzFile>(uf), noPath != nullptr && *noPath != 0, password,
                          destination, true, extraction, nullptr);
}

int tZip::do_extract_onefile(void* uf, char const* filename, int noPath, int overwrite,
                             char const* password, char const* destination) {
    if (unzLocateFile(static_cast<unzFile>(uf), filename, 0) != UNZ_OK)
        return 2;
    return do_extract_currentfile(uf, &noPath, &overwrite, password, destination) == 0 ? 0 : 1;
}

int tFileCompress::CompressMethod(tString) {
    return 0;
}

int tFileCompress::Compress(tString archive, tStringList* files, tString* baseDir,
                            tString* password) {
    if (CompressMethod(archive) != 0)
        return -1;
    return tZip::Compress(archive, files, baseDir, password);
}

int tFileCompress::UnCompress(tString archive, tString destination, tString* password) {
    if (CompressMethod(archive) != 0)
        return -1;
    return tZip::UnCompress(archive, destination, password);
}

int tFileCompress::ListFiles(tString archive, tStringList* list, tString* password) {
    if (CompressMethod(archive) != 0)
        return -1;
    return tZip::ListFiles(archive, list, password);
}

int getFileCrc(char const* filename, void* buffer, unsigned long size, unsigned long* crc) {
    *crc = 0;
    const int fd = safeextract::openRegular(filename, O_RDONLY);
    if (fd < 0)
        return -1;
    Descriptor closer(fd);
    if (buffer == nullptr || size == 0)
        return -1;
    uLong sum = 0;
    const bool read = crcOf(fd, static_cast<unsigned char*>(buffer), size, sum);
    *crc = sum;
    return read ? 0 : -1;
}

int zipListMemory(const unsigned char* data, std::size_t size, tStringList* list) {
    Reader reader(data, size);
    return listAll(reader.get(), list, reader.bytes());
}

int zipTestMemory(const unsigned char* data, std::size_t size, char const* password) {
    Reader reader(data, size);
    return extractAll(reader.get(), false, password && *password ? password : nullptr, "", false,
                      reader.size(), reader.bytes(), {});
}
