/*
 * Computes MD5 digests incrementally. init sets the starting state, and update gathers bytes into
 * a 64-byte buffer, passing each full block to transform, which mixes it into the four state
 * words. finalize pads the message, appends its bit length and writes the state out as the digest.
 * The digest readers return it only after finalize; from then on update and finalize do nothing
 * until init starts over. CalcStreamMD5 runs that whole sequence for a single buffer.
 */
#include "utils/md5.h"

#include <cstring>

namespace {

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}
// Every shift passed in this file lies between 4 and 23, so neither shift here reaches 32.
constexpr uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    // Each step rewrites only its first argument; the calls below rotate which of a, b, c and d
    // comes first.
    a = rotl(a + Fn(b, c, d) + x + ac, s) + b;
}

// finalize takes its padding from here: one byte with the top bit set, then zeros.
const unsigned char padding[64] = {0x80};

} // namespace

tMD5::tMD5() {
    init();
}

void tMD5::init() {
    finalized = 0;
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest, 0, sizeof digest);
}

void tMD5::update(const unsigned char* input, uint32_t length) {
    if (finalized || length == 0)
        return;
    // Bytes already waiting in the buffer, derived from the bit count: after 70 bytes count[0] is
    // 560, and (560 >> 3) & 0x3F gives 6.
    uint32_t index = (count[0] >> 3) & 0x3F;
    // The shift drops the top three bits of length, which the high word receives below, and the
    // comparison catches the low word wrapping.
    uint32_t bits = length << 3;
    if ((count[0] += bits) < bits)
        ++count[1];
    count[1] += length >> 29;
    uint32_t partLength = 64 - index;
    uint32_t i = 0;
    // With 6 bytes waiting and 100 arriving, 58 complete the buffer for one transform, no further
    // whole block fits since 58 + 63 is not below 100, and the last 42 bytes go to the start of
    // the buffer.
    if (length >= partLength) {
        std::memcpy(buffer + index, input, partLength);
        transform(buffer);
        for (i = partLength; i + 63 < length; i += 64)
            transform(input + i);
        index = 0;
    }
    std::memcpy(buffer + index, input + i, length - i);
}

void tMD5::finalize() {
    if (finalized)
        return;
    unsigned char bits[8];
    // The length is captured before padding, since the padding updates below add to the count.
    encode(bits, count, 8);
    uint32_t index = (count[0] >> 3) & 0x3F;
    // The padding brings the length to 56 modulo 64, leaving room for the 8 length bytes: at index
    // 10 it is 46 bytes, and at index 60 it is 60 bytes, ending a second block.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    update(padding, padLength);
    update(bits, 8);
    encode(digest, state, 16);
    std::memset(buffer, 0, sizeof buffer);
    // Set last, since the two updates above would be ignored once it is set.
    finalized = 1;
}

void tMD5::raw_digest(unsigned char* out) const {
    if (finalized)
        std::memcpy(out, digest, 16);
}

void tMD5::hex_digest(char* out) const {
    if (!finalized)
        return;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first, so a byte 0x3a becomes "3a".
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

// Little-endian: each word goes out low byte first; length counts bytes and is a multiple of 4 in
// every call here.
void tMD5::encode(unsigned char* output, const uint32_t* input, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
}

void tMD5::decode(uint32_t* output, const unsigned char* input, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | static_cast<uint32_t>(input[j + 1]) << 8 |
                    static_cast<uint32_t>(input[j + 2]) << 16 |
                    static_cast<uint32_t>(input[j + 3]) << 24;
}

void tMD5::transform(const unsigned char* block) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    // The 64 block bytes become 16 little-endian words, which the four rounds of 16 steps below
    // read in their own orders.
    decode(x, block, 64);

    step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], 17, 0x242070db);
    step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<G>(d, a, b, c, x[10], 9, 0x02441453);
    step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the state rather than stored, so each block builds on every
    // earlier one.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

int CalcStreamMD5(const unsigned char* data, uint32_t length, char* out) {
    tMD5 md5;
    md5.update(data, length);
    md5.finalize();
    md5.hex_digest(out);
    return 1;
}
