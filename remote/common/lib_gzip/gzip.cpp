// The engine's state, input and output, header reading and messages.
#include "gzip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "logtext.h"
#include "vxbase.h"

namespace {

// The program name in every message.
constexpr char const* progname = "gzip";
// Input is read in blocks of this size; a zip file's local header must lie in the first.
constexpr std::size_t INBUFSIZ = 128 * 1024;

// Each magic is compared by getMethod with the first two input bytes; for a zip file all four
// bytes of PKZIP_MAGIC must also stand at the very start of the current block.
constexpr unsigned char GZIP_MAGIC[2] = {0x1f, 0x8b};
constexpr unsigned char OLD_GZIP_MAGIC[2] = {0x1f, 0x9e};
constexpr unsigned char LZH_MAGIC[2] = {0x1f, 0xa0};
constexpr unsigned char PKZIP_MAGIC[4] = {0x50, 0x4b, 0x03, 0x04};
constexpr unsigned char LZW_MAGIC[2] = {0x1f, 0x9d};
constexpr unsigned char PACK_MAGIC[2] = {0x1f, 0x1e};

// Header flags.
constexpr int CONTINUATION = 0x02; // kept: read as "multi-part", as the gzip program does
// Bits of the gzip header's flags byte; getMethod refuses a member with ENCRYPTED, CONTINUATION or
// any RESERVED bit set.
constexpr int EXTRA_FIELD = 0x04;
constexpr int ORIG_NAME = 0x08;
constexpr int COMMENT = 0x10;
constexpr int ENCRYPTED = 0x20;
constexpr int RESERVED = 0xc0;

// A stored name must fit the name buffer of 1,024 bytes with its terminator.
constexpr std::size_t MAX_NAME = 1024;

} // namespace

// fillInbuf never puts more than INBUFSIZ bytes into this buffer.
tGzip::tGzip() : inbuf(new unsigned char[INBUFSIZ + 64]) {}

tGzip::~tGzip() = default;

// Called by both setInput overloads, so each new input starts with fresh counters, no method and
// no length limit (kAnyLength).
void tGzip::startRun() {
    method = -1;
    last_member = 0;
    part_nb = 0;
    exit_code = 0;
    time_stamp = 0;
    ext_header = false;
    pkzip = false;
    zipHeader = 0;
    insize = inptr = 0;
    bytes_in = 0;
    crc = 0;
    bytes_out = 0;
    expectedLength = kAnyLength;
}

void tGzip::setNames(const char* inputName, const char* outputName) {
    // Kept as the messages show them: names of archives and entries are outside texts.
    ifname = logText(inputName ? inputName : "");
    ofname = logText(outputName ? outputName : "");
}

// A negative limit reads the descriptor to its end; otherwise readInput never takes more than
// limit bytes from it.
void tGzip::setInput(int fd, long long limit) {
    startRun();
    ifd = fd;
    inputLeft = limit;
    memoryIn = nullptr;
    memoryInSize = 0;
}

// A null pointer counts as empty input, so every read answers 0.
void tGzip::setInput(const unsigned char* data, std::size_t size) {
    startRun();
    ifd = -1;
    inputLeft = -1;
    memoryIn = data;
    memoryInSize = data ? size : 0;
}

void tGzip::setOutput(int fd) {
    ofd = fd;
    memoryOut = nullptr;
}

void tGzip::setOutput(std::string* memory) {
    ofd = -1;
    memoryOut = memory;
}

// Answers the bytes read, 0 at the end, or negative on a system error; memory input is consumed by
// moving the pointer. Example: with inputLeft 10 and n 131072, only 10 bytes are asked of the
// descriptor, and later calls then answer 0.
long tGzip::readInput(unsigned char* buffer, std::size_t n) {
    if (memoryIn != nullptr || ifd < 0) {
        const std::size_t take = std::min(n, memoryInSize);
        if (take > 0)
            std::memcpy(buffer, memoryIn, take);
        memoryIn += take;
        memoryInSize -= take;
        return static_cast<long>(take);
    }
    if (inputLeft >= 0 && static_cast<unsigned long long>(inputLeft) < n)
        n = static_cast<std::size_t>(inputLeft);
    if (n == 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(ifd, buffer, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0 && inputLeft >= 0)
            inputLeft -= got;
        return static_cast<long>(got);
    }
}

// Fills inbuf with up to INBUFSIZ bytes and answers the first; at the end of the input with
// nothing read, EOF when the caller accepts it, else the fatal "unexpected end of file".
int tGzip::fillInbuf(bool eofOk) {
    // Reads again until the block is full or the input ends, so a short read does not cut the
    // block; errno starts at 0 so that readError can tell a plain end of input from a system
    // error.
    insize = 0;
    errno = 0;
    do {
        const long got = readInput(inbuf.get() + insize, INBUFSIZ - insize);
        if (got == 0)
            break;
        if (got < 0)
            readError();
        insize += static_cast<std::size_t>(got);
    } while (insize < INBUFSIZ);
    if (insize == 0) {
        if (eofOk)
            return EOF;
        errno = 0;
        readError();
    }
    // inptr is 1 because byte 0 is handed back to the caller here.
    bytes_in += insize;
    inptr = 1;
    return inbuf[0];
}

// Little-endian: the bytes 0x78 0x56 0x34 0x12 give 0x12345678.
uint32_t tGzip::getLong() {
    uint32_t value = getByte();
    value |= static_cast<uint32_t>(getByte()) << 8;
    value |= static_cast<uint32_t>(getByte()) << 16;
    value |= static_cast<uint32_t>(getByte()) << 24;
    return value;
}

void tGzip::flushWindow(const unsigned char* data, std::size_t n) {
    if (n == 0)
        return;
    // The room left is computed without underflow. Example: expectedLength 100, bytes_out 90 and n
    // 20 give 20 > 10, so the data is refused before any of it is written.
    if (n > expectedLength - std::min(bytes_out, expectedLength))
        error("invalid compressed data--longer than its entry");
    // The CRC and byte count cover every byte before it is stored, so work and the caller check
    // exactly what was output.
    crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
    bytes_out += n;
    // Memory output comes first; with neither output set, the data are only counted and
    // checksummed.
    if (memoryOut != nullptr)
        memoryOut->append(reinterpret_cast<const char*>(data), n);
    else if (ofd >= 0)
        writeBuf(ofd, data, n);
}

// Writes every byte or fails: a write that transfers nothing would repeat for ever.
void tGzip::writeBuf(int fd, const unsigned char* data, std::size_t n) {
    // A write that transfers 0 bytes is reported as ENOSPC so that writeError has a cause to
    // print.
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            writeError();
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
}

// Prints the input's name and the message, then ends the run through throwexit(1).
void tGzip::error(const char* message) {
    vxprintf("\n%s: %s: %s\n", progname, ifname.c_str(), message);
    throwexit(1);
}

// errno is read first because the printing may change it; a 0 means the input ended where more was
// needed, as fillInbuf arranges.
void tGzip::readError() {
    const int cause = errno;
    if (cause != 0)
        vxprintf("\n%s: %s: %s\n", progname, ifname.c_str(), std::strerror(cause));
    else
        vxprintf("\n%s: %s: unexpected end of file\n", progname, ifname.c_str());
    throwexit(1);
}

void tGzip::writeError() {
    vxprintf("\n%s: %s: %s\n", progname, ofname.c_str(), std::strerror(errno));
    throwexit(1);
}

// exit_code becomes 2 only when no code is set yet, so an earlier 1 is kept.
void tGzip::warn(const char* a, const char* b) {
    vxprintf("%s: %s: warning: %s%s\n", progname, ifname.c_str(), a, b);
    if (exit_code == 0)
        exit_code = 2;
}

// Answers the method, -1 for a refused or unknown first member, or -2 for unknown bytes after the
// first member; per-member flags are cleared and part_nb counts members.
int tGzip::getMethod() {
    unsigned char magic[2];
    magic[0] = getByte();
    magic[1] = getByte();
    method = -1;
    part_nb++;
    last_member = 0;
    pkzip = false;
    ext_header = false;

    // Refusals set exit_code 1 and answer -1 rather than calling error, so the caller decides what
    // follows.
    if (std::memcmp(magic, GZIP_MAGIC, 2) == 0 || std::memcmp(magic, OLD_GZIP_MAGIC, 2) == 0) {
        method = getByte();
        if (method != DEFLATED) {
            std::fprintf(stderr, "%s: %s: unknown method %d -- get newer version of gzip\n",
                         progname, ifname.c_str(), method);
            exit_code = 1;
            return -1;
        }
        const int flags = getByte();
        if ((flags & ENCRYPTED) != 0) {
            std::fprintf(stderr, "%s: %s is encrypted -- get newer version of gzip\n", progname,
                         ifname.c_str());
            exit_code = 1;
            return -1;
        }
        if ((flags & CONTINUATION) != 0) {
            std::fprintf(stderr,
                         "%s: %s is a a multi-part gzip file -- get newer version of gzip\n",
                         progname, ifname.c_str());
            exit_code = 1;
            return -1;
        }
        if ((flags & RESERVED) != 0) {
            std::fprintf(stderr, "%s: %s has flags 0x%x -- get newer version of gzip\n", progname,
                         ifname.c_str(), flags);
            exit_code = 1;
            return -1;
        }
        // A zero stamp leaves the time from an earlier member in place.
        const uint32_t stamp = getLong();
        if (stamp != 0)
            time_stamp = stamp;
        (void)getByte(); // extra flags
        (void)getByte(); // operating system
        // Two-byte little-endian length, followed by that many bytes that are skipped.
        if ((flags & EXTRA_FIELD) != 0) {
            unsigned length = getByte();
            length |= static_cast<unsigned>(getByte()) << 8;
            while (length-- > 0)
                (void)getByte();
        }
        if ((flags & ORIG_NAME) != 0) {
            // The name is only checked: the directory names the target, not the member.
            std::size_t length = 0;
            while (getByte() != 0) {
                // Only the first member is held to the limit: a name of 1,024 bytes or more makes
                // it fail.
                if (++length >= MAX_NAME && part_nb == 1)
                    error("corrupted input -- file name too large");
            }
        }
        if ((flags & COMMENT) != 0) {
            while (getByte() != 0) {
            }
        }
        return method;
    }
    // Taken only when the two bytes were the first two of the current block and all four magic
    // bytes are there, so zip data is recognised only at the start of a block; inptr goes back to
    // 0 so that checkZipfile reads the header from its first byte.
    if (std::memcmp(magic, PKZIP_MAGIC, 2) == 0 && inptr == 2 && insize >= 4 &&
        std::memcmp(inbuf.get(), PKZIP_MAGIC, 4) == 0) {
        // A zip file: its first local entry is read from the start of the input.
        inptr = 0;
        if (checkZipfile() != 0)
            return -1;
        last_member = 1;
        return method;
    }
    // Unlike LZW and LZH, a packed member does not mark itself as the last one.
    if (std::memcmp(magic, PACK_MAGIC, 2) == 0) {
        method = PACKED;
        return method;
    }
    if (std::memcmp(magic, LZW_MAGIC, 2) == 0) {
        method = COMPRESSED;
        last_member = 1;
        return method;
    }
    if (std::memcmp(magic, LZH_MAGIC, 2) == 0) {
        method = LZHED;
        last_member = 1;
        return method;
    }
    // Unknown bytes in the first member mean the input is not gzip; after at least one member they
    // are ignored as trailing data with a warning code of 2.
    if (part_nb == 1) {
        std::fprintf(stderr, "\n%s: %s: not in gzip format\n", progname, ifname.c_str());
        exit_code = 1;
        return -1;
    }
    vxprintf("\n%s: %s: decompression OK, trailing garbage ignored\n", progname, ifname.c_str());
    if (exit_code == 0)
        exit_code = 2;
    return -2;
}

int tGzip::work() {
    // The CRC starts from zlib's initial value and is updated by flushWindow.
    crc = static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
    bytes_out = 0;
    int result = 0;
    switch (method) {
    case STORED:
    case DEFLATED:
        result = unzip();
        break;
    case COMPRESSED:
        result = unlzw();
        break;
    case PACKED:
        result = unpack();
        break;
    case LZHED:
        result = unlzh();
        break;
    default:
        error("internal error, invalid method");
    }
    // flushWindow rejects output longer than the expected length as it arrives; output that is too
    // short is only known here, after a successful decode.
    if (result == 0 && expectedLength != kAnyLength && bytes_out != expectedLength)
        error("invalid compressed data--shorter than its entry");
    return result;
}

namespace {

// Runs one read of the engine over memory; every failure is answered 1.
template <class Body>
int overMemory(const unsigned char* data, std::size_t size, std::string* out, Body body) {
    // A fresh engine is used for each call; without an output string the data go to a local string
    // that is then dropped.
    tGzip engine;
    engine.setNames("memory", "memory");
    engine.setInput(data, size);
    std::string discard;
    engine.setOutput(out != nullptr ? out : &discard);
    try {
        return body(engine) == 0 ? 0 : 1;
    } catch (int) {
        return 1;
    }
}

} // namespace

// UINT64_MAX is passed as the length, so the output is not limited.
int gzipDecodeMemory(const unsigned char* data, std::size_t size, std::string* out) {
    return gzipDecodeEntryMemory(data, size, UINT64_MAX, out); // any length
}

int gzipDecodeEntryMemory(const unsigned char* data, std::size_t size, uint64_t length,
                          std::string* out) {
    // The length is set after setInput, since startRun resets it, and only once getMethod has read
    // the header.
    return overMemory(data, size, out, [length](tGzip& engine) {
        if (engine.getMethod() < 0)
            return 1;
        engine.setExpectedLength(length);
        return engine.work();
    });
}

// No magic is read: the input is decoded at once with the given method, as the first and last
// member.
int tGzip::workAs(int methodAfterMagic) {
    part_nb = 1;
    method = methodAfterMagic;
    last_member = 1;
    return work();
}

// Each helper below decodes memory with one fixed method through workAs and answers 0 or 1 like
// overMemory.
int gzipUnpackMemory(const unsigned char* data, std::size_t size, std::string* out) {
    return overMemory(data, size, out, [](tGzip& engine) { return engine.workAs(tGzip::PACKED); });
}

int gzipUnlzwMemory(const unsigned char* data, std::size_t size, std::string* out) {
    return overMemory(data, size, out,
                      [](tGzip& engine) { return engine.workAs(tGzip::COMPRESSED); });
}

int gzipUnlzhMemory(const unsigned char* data, std::size_t size, std::string* out) {
    return overMemory(data, size, out, [](tGzip& engine) { return engine.workAs(tGzip::LZHED); });
}
