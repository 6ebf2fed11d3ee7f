// The gzip engine's readers over memory, as an archive member or a file handed to ZUNZIP is
// read: the first byte picks the reader (a whole gzip, zip, pack, LZW or LZH input; or the
// body after the magic of pack, LZW or LZH), the rest is the input. Every reader answers 0 or
// 1 and never reads or writes outside the data it was given, and what a reader decoded comes
// back whole: written again as a gzip member (zlib's) and read by the engine, it is the same
// bytes, so no reader accepts an input that it decodes into something other than its content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "gzip.h"

namespace {

// Decoded outputs up to this size are written again and read back; larger ones (a few inputs
// that expand a thousandfold) would only slow the run.
constexpr std::size_t kRoundTripLimit = 4u << 20;

// data as one gzip member, by zlib.
std::string gzipped(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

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
    if (result != 0 || out.size() > kRoundTripLimit)
        return 0;
    const std::string member = gzipped(out);
    std::string again;
    if (gzipDecodeMemory(reinterpret_cast<const unsigned char*>(member.data()), member.size(),
                         &again) != 0 ||
        again != out)
        std::abort();
    return 0;
}
