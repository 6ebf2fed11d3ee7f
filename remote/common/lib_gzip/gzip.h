// The gzip engine of RUDez archives: writes one gzip member per stored file and reads one
// member back, as the gzip program does, with the state of one run in one object (no
// globals). Writing is zlib's raw deflate (level 6, 32 KiB window, memory level 8) inside a
// member header and trailer of our own. Reading takes a gzip member (deflate), the first
// entry of a zip file (stored or deflated), and the older pack, LZW (compress) and LZH
// formats, each through a decoder of our own whose tables and bit counts are bounded.
//
// Failures follow the gzip program: a refused input (unknown magic or method, flags this
// engine does not read) answers a negative method or a non-zero work result after a message
// on the standard error stream; damaged data and failed reads or writes print one console
// line ("\ngzip: <input>: <text>\n") and throw the integer 1.
//
// Inputs from outside are read only within their limit: a descriptor is read from its
// position for at most the given number of bytes, so a member never reads past the archive's
// directory.
//
// One object reads one member after another: each setInput starts a new run, and the input
// block, the inflate window and zlib's inflate state are made once and kept for the next
// member. An extraction of many small members would otherwise make and zero half a mebibyte
// per member, more than the member itself costs (and under AddressSanitizer each block is a
// fresh mapping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "rawinflater.h"

class tGzip {
public:
    // Methods answered by getMethod, as the gzip program numbers them.
    enum { STORED = 0, COMPRESSED = 1, PACKED = 2, LZHED = 3, DEFLATED = 8 };

    tGzip();
    ~tGzip();
    tGzip(const tGzip&) = delete;
    tGzip& operator=(const tGzip&) = delete;

    // The names that messages show: the input (the archive when reading, the stored file
    // when writing) and the output, kept in their log form (logText): cut and escaped.
    void setNames(const char* inputName, const char* outputName);

    // Writes one member at ofd's position from everything ifd holds: header with the stored
    // name (its text after the last "/") and mtime, deflate data, CRC-32 and length. A read
    // error is fatal, never an end of input; a write that transfers nothing is a write error.
    void zip(int ifd, int ofd, const char* storedName, uint32_t mtime);

    // Reading: the input is ifd from its position, at most limit bytes (limit < 0: to the end
    // of the file), or a memory block; the output a descriptor or a memory string. Each
    // setInput starts a new run: nothing of the member read before (its method, counts,
    // expected length, exit code) stays.
    void setInput(int fd, long long limit);
    void setInput(const unsigned char* data, std::size_t size);
    void setOutput(int fd);
    void setOutput(std::string* memory);
    // The length the member must yield (a RUDez entry's size): work() stops with a fatal
    // error (console line, throw 1) before it writes more, and fails the same way when the
    // member ends short of it.
    void setExpectedLength(uint64_t length) { expectedLength = length; }

    // Reads the member's header: the method (0 or more), or a negative value when the input
    // is refused (message on the standard error stream). Fatal errors throw 1.
    int getMethod();
    // Decompresses the member whose header getMethod read into the output: 0 on success,
    // non-zero for a refusal (a zip file with more than one entry). Fatal errors throw 1.
    int work();
    // Decodes input that starts after the two magic bytes of the given method (PACKED,
    // COMPRESSED or LZHED), as work() does after getMethod.
    int workAs(int methodAfterMagic);

    // 0 ok, 1 error, 2 warning, as the gzip program sets it.
    int exitCode() const { return exit_code; }
    // Bytes written to the output by the last work().
    uint64_t bytesOut() const { return bytes_out; }
    // Bytes read from the input by the last zip().
    uint64_t bytesIn() const { return bytes_in; }

    // Fatal error with the given text: console line, then throw 1.
    [[noreturn]] void error(const char* message);

private:
    // Input
    int fillInbuf(bool eofOk);
    unsigned char getByte() {
        return inptr < insize ? inbuf[inptr++] : static_cast<unsigned char>(fillInbuf(false));
    }
    int tryByte() { return inptr < insize ? inbuf[inptr++] : fillInbuf(true); }
    uint32_t getLong(); // 4 bytes little-endian
    long readInput(unsigned char* buffer, std::size_t n);

    // Output: CRC, counters, then the descriptor or the memory string.
    void flushWindow(const unsigned char* data, std::size_t n);
    void writeBuf(int fd, const unsigned char* data, std::size_t n);
    [[noreturn]] void readError();
    [[noreturn]] void writeError();
    void warn(const char* a, const char* b);
    // Every field the reading of a member sets, as a new object has it.
    void startRun();

    int checkZipfile();
    int unzip();
    int unpack();
    int unlzw();
    int unlzh();

    // The member's header and method.
    int method = -1;
    int last_member = 0;
    int part_nb = 0;
    int exit_code = 0;
    uint32_t time_stamp = 0;
    // zip file as member: data descriptor follows the data
    bool ext_header = false;
    bool pkzip = false;
    // Offset of the zip local header's fields inside inbuf
    std::size_t zipHeader = 0;

    std::string ifname;
    std::string ofname;

    // Input state
    int ifd = -1;
    long long inputLeft = -1; // bytes the input may still give (-1: no limit)
    const unsigned char* memoryIn = nullptr;
    std::size_t memoryInSize = 0;
    // Never read past insize: not cleared between members.
    std::unique_ptr<unsigned char[]> inbuf;
    std::size_t insize = 0;
    std::size_t inptr = 0;
    uint64_t bytes_in = 0;

    // Output state
    int ofd = -1;
    std::string* memoryOut = nullptr;
    uint32_t crc = 0;
    uint64_t bytes_out = 0;
    static constexpr uint64_t kAnyLength = UINT64_MAX;
    uint64_t expectedLength = kAnyLength;

    // What inflate writes, read only as far as inflate wrote it; made by the first deflated
    // member.
    std::unique_ptr<unsigned char[]> window;
    RawInflater inflater;
};

// Plain entries over memory, for tests and fuzzing: each reads a whole input and answers 0
// on success, or 1 when the input was refused or damaged (its console line printed, nothing
// thrown); the output is appended to out.
// A gzip member (or a zip file, pack, LZW or LZH input), as an archive member is read.
int gzipDecodeMemory(const unsigned char* data, std::size_t size, std::string* out);
// The same, held to the length its RUDez entry gives, as extraction reads it: it yields at
// most length bytes, and succeeds only with exactly that many.
int gzipDecodeEntryMemory(const unsigned char* data, std::size_t size, uint64_t length,
                          std::string* out);
// The bytes after the two magic bytes of the pack (1F 1E), LZW (1F 9D) and LZH (1F A0)
// formats.
int gzipUnpackMemory(const unsigned char* data, std::size_t size, std::string* out);
int gzipUnlzwMemory(const unsigned char* data, std::size_t size, std::string* out);
int gzipUnlzhMemory(const unsigned char* data, std::size_t size, std::string* out);

// Compressing to the LZW format is refused: prints "output in compress .Z format not
// supported\n" on the standard error stream the first time in the process, answers 1.
int lzw(int in, int out);
