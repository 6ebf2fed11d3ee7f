// Reading deflate data: a gzip member with its trailer, or the first entry of a zip file.
#include "gzip.h"

#include <cstdio>
#include <cstring>

namespace {

// Local file header of a zip file.
constexpr uint32_t LOCSIG = 0x04034b50;
// Signature that may open the data descriptor written after the entry's data when flag bit 3 is
// set; unzip accepts the descriptor with or without it.
constexpr uint32_t EXTSIG = 0x08074b50;
// Byte offsets in a zip local header: flags, method, CRC-32, compressed size, uncompressed size,
// name length and extra-field length. LOCHDR is the 30-byte fixed part that comes before the name
// and extra field.
constexpr std::size_t LOCFLG = 6;
constexpr std::size_t LOCHOW = 8;
constexpr std::size_t LOCCRC = 14;
constexpr std::size_t LOCSIZ = 18;
constexpr std::size_t LOCLEN = 22;
constexpr std::size_t LOCFIL = 26;
constexpr std::size_t LOCEXT = 28;
constexpr std::size_t LOCHDR = 30;

constexpr char const* progname = "gzip";
// Output buffer for inflate: each inflate call writes at most this many bytes, and they are passed
// to flushWindow before the next call.
constexpr std::size_t WINDOW = 256 * 1024;

// Little-endian 16-bit read: the bytes 34 12 give 0x1234.
unsigned SH(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// Little-endian 32-bit read built from two halves: the bytes 78 56 34 12 give 0x12345678.
uint32_t LG(const unsigned char* p) {
    return SH(p) | static_cast<uint32_t>(SH(p + 2)) << 16;
}

} // namespace

// Keeps the header's offset in zipHeader so unzip can read the CRC and sizes later. Leaves inptr
// at the first data byte. On success it sets pkzip; on failure it returns 1 with exit_code 1.
int tGzip::checkZipfile() {
    zipHeader = inptr;
    const unsigned char* h = inbuf.get() + inptr;
    // The whole fixed header must already be in inbuf, because nothing is refilled here.
    bool valid = insize - inptr >= LOCHDR && LG(h) == LOCSIG;
    if (valid) {
        // For example, a name of 8 bytes and no extra field move inptr 38 bytes past the header
        // start.
        inptr += LOCHDR + SH(h + LOCFIL) + SH(h + LOCEXT);
        // A name or extra field that runs past the buffered input makes the file invalid.
        valid = inptr <= insize;
    }
    if (!valid) {
        std::fprintf(stderr, "\n%s: %s: not a valid zip file\n", progname, ifname.c_str());
        exit_code = 1;
        return 1;
    }
    method = static_cast<int>(SH(h + LOCHOW));
    if (method != STORED && method != DEFLATED) {
        std::fprintf(stderr, "\n%s: %s: first entry not deflated or stored -- use unzip\n",
                     progname, ifname.c_str());
        exit_code = 1;
        return 1;
    }
    // Flag bit 0 marks an encrypted entry.
    if ((h[LOCFLG] & 1) != 0) {
        std::fprintf(stderr, "\n%s: %s: encrypted file -- use unzip\n", progname, ifname.c_str());
        exit_code = 1;
        return 1;
    }
    // With flag bit 3 set, the CRC and length checked after the data come from the data descriptor
    // instead of the local header.
    ext_header = (h[LOCFLG] & 8) != 0;
    pkzip = true;
    return 0;
}

// Inflates or copies one member. It then compares the expected CRC and length, taken from the gzip
// trailer, the local header or the data descriptor, with crc and bytes_out.
int tGzip::unzip() {
    uint32_t origCrc = 0;
    uint32_t origLen = 0;
    uint32_t storedSize = 0;
    if (pkzip) {
        // Read now: inbuf is refilled while the data are read.
        const unsigned char* h = inbuf.get() + zipHeader;
        origCrc = LG(h + LOCCRC);
        origLen = LG(h + LOCLEN);
        storedSize = LG(h + LOCSIZ);
    }

    if (method == DEFLATED) {
        // The window is allocated on the first deflated member and kept for later ones.
        if (!window)
            window.reset(new unsigned char[WINDOW]);
        z_stream* const stream = inflater.fresh();
        if (stream == nullptr)
            error("out of memory");
        for (;;) {
            // Refills only after all buffered bytes are consumed, and restarts reading at the
            // buffer's start.
            if (inptr >= insize) {
                (void)fillInbuf(false);
                inptr = 0;
            }
            stream->next_in = inbuf.get() + inptr;
            stream->avail_in = static_cast<uInt>(insize - inptr);
            stream->next_out = window.get();
            stream->avail_out = static_cast<uInt>(WINDOW);
            const int status = inflate(stream, Z_NO_FLUSH);
            // Bytes inflate did not consume stay in inbuf, so the trailer or descriptor read below
            // starts right after the compressed data.
            inptr = insize - stream->avail_in;
            // Every chunk is flushed, including the last partial one produced together with
            // Z_STREAM_END.
            flushWindow(window.get(), WINDOW - stream->avail_out);
            if (status == Z_STREAM_END)
                break;
            if (status == Z_MEM_ERROR)
                error("out of memory");
            // Z_BUF_ERROR only means this call could make no progress, so the loop refills and
            // tries again.
            if (status != Z_OK && status != Z_BUF_ERROR)
                error("invalid compressed data--format violated");
        }
    } else if (pkzip && method == STORED) {
        // A stored entry must have equal compressed and uncompressed sizes, since its bytes are
        // copied unchanged.
        if (origLen != storedSize) {
            std::fprintf(stderr, "len %ld, siz %ld\n", static_cast<long>(origLen),
                         static_cast<long>(storedSize));
            error("invalid compressed data--length mismatch");
        }
        uint32_t left = origLen;
        while (left > 0) {
            if (inptr >= insize) {
                (void)fillInbuf(false);
                inptr = 0;
            }
            // Copies whatever is buffered, up to the bytes still owed by the entry.
            const std::size_t take = std::min<std::size_t>(left, insize - inptr);
            flushWindow(inbuf.get() + inptr, take);
            inptr += take;
            left -= static_cast<uint32_t>(take);
        }
    } else {
        error("internal error, invalid method");
    }

    if (!pkzip) {
        // A gzip member's trailer holds the CRC first, then the length.
        origCrc = getLong();
        origLen = getLong();
    } else if (ext_header) {
        // The data descriptor: its signature is optional.
        const uint32_t first = getLong();
        // When the first word is not the signature, it is already the CRC.
        origCrc = first == EXTSIG ? getLong() : first;
        (void)getLong(); // compressed size
        origLen = getLong();
    }
    if (origCrc != crc)
        error("invalid compressed data--crc error");
    // Only the low 32 bits of bytes_out are compared, so an output of 4 GiB plus 5 bytes matches a
    // stored length of 5.
    if (origLen != static_cast<uint32_t>(bytes_out))
        error("invalid compressed data--length error");

    if (pkzip) {
        // Another local header after the first entry: the output is written, but the zip
        // file is not taken as one member.
        unsigned char next[4];
        // Up to four bytes are read; fewer than four means the input ended.
        int have = 0;
        while (have < 4) {
            const int c = tryByte();
            if (c < 0)
                break;
            next[have++] = static_cast<unsigned char>(c);
        }
        // Cleared so that a following member is treated as gzip, not zip.
        pkzip = false;
        ext_header = false;
        if (have == 4 && LG(next) == LOCSIG) {
            std::fprintf(stderr, "%s: %s has more than one entry -- unchanged\n", progname,
                         ifname.c_str());
            exit_code = 1;
            return 1;
        }
    }
    return 0;
}
