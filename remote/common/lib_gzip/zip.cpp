// Writing one gzip member: our header and trailer around zlib's raw deflate.
#include "gzip.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The settings every member is written with.
constexpr int LEVEL = 6;
constexpr int WINDOW_BITS = -15; // raw deflate: the member header is ours
constexpr int MEM_LEVEL = 8;
// At level 6 the extra flags are 0; the operating system is always Unix.
constexpr unsigned char XFL = 0;
constexpr unsigned char OS_CODE = 3;
// Size of both the read buffer and the deflate output buffer.
constexpr std::size_t CHUNK = 256 * 1024;

// Appends least significant byte first: 0x12345678 becomes 78 56 34 12.
void putLong(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

// Writes the header, then deflates everything read from in until read returns 0, then writes a
// trailer holding the CRC-32 and the input length modulo 2^32. bytes_out counts the header, the
// compressed data and the trailer.
void tGzip::zip(int in, int out, const char* storedName, uint32_t mtime) {
    ifd = in;
    ofd = out;
    method = DEFLATED;
    bytes_in = bytes_out = 0;

    // Flag 0x08 (FNAME) says a zero-terminated name follows the fixed header.
    std::vector<unsigned char> header = {0x1f, 0x8b, DEFLATED, 0x08};
    putLong(header, mtime);
    header.push_back(XFL);
    header.push_back(OS_CODE);
    const char* name = storedName ? storedName : "";
    // Only the part after the last slash is stored: "dir/a.txt" gives "a.txt", and a null name
    // gives an empty name.
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    // The +1 copies the terminating zero as well.
    header.insert(header.end(), base, base + std::strlen(base) + 1);
    writeBuf(ofd, header.data(), header.size());
    bytes_out += header.size();

    z_stream stream{};
    if (deflateInit2(&stream, LEVEL, Z_DEFLATED, WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        error("out of memory");
    // Calls deflateEnd whenever this scope is left, whether by return or by unwinding.
    struct End {
        z_stream& s;
        ~End() { deflateEnd(&s); }
    } end{stream};

    std::vector<unsigned char> input(CHUNK);
    std::vector<unsigned char> output(CHUNK);
    uint32_t sum = static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
    int flush = Z_NO_FLUSH;
    do {
        ssize_t got;
        do {
            got = ::read(ifd, input.data(), input.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            readError(); // an error is never taken for the end of the input
        // At end of input deflate is still called, with no input, to emit the final block.
        if (got == 0)
            flush = Z_FINISH;
        // A zero-length update leaves sum unchanged.
        sum = static_cast<uint32_t>(::crc32(sum, input.data(), static_cast<uInt>(got)));
        bytes_in += static_cast<uint64_t>(got);
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR)
                error("internal error, deflate failed");
            const std::size_t produced = output.size() - stream.avail_out;
            writeBuf(ofd, output.data(), produced);
            bytes_out += produced;
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);

    std::vector<unsigned char> trailer;
    putLong(trailer, sum);
    putLong(trailer, static_cast<uint32_t>(bytes_in));
    writeBuf(ofd, trailer.data(), trailer.size());
    bytes_out += trailer.size();
}
