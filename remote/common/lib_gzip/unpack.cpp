// The pack format (magic 1F 1E): the original length (4 bytes, most significant first), the
// longest code length L, the number of leaves at each length 1 .. L (the last one less 2),
// the leaves' bytes in code order (the end-of-block code, the last leaf of length L, is not
// stored), then the codes, most significant bit first. At each length the internal nodes
// take the lowest code values and the leaves the values after them.
#include "gzip.h"

namespace {

// Codes longer than this would not fit the decoder's bit buffer of the published format.
constexpr int MAX_BITLEN = 25;
constexpr int LITERALS = 256;
constexpr std::size_t OUTBUF = 32 * 1024;

} // namespace

int tGzip::unpack() {
    uint32_t origLen = 0;
    for (int i = 0; i < 4; ++i)
        origLen = origLen << 8 | getByte();
    const int maxLen = getByte();
    if (maxLen > MAX_BITLEN)
        error("invalid compressed data -- Huffman code > 32 bits");
    if (maxLen < 1)
        error("invalid compressed data--format violated");

    int leaves[MAX_BITLEN + 1] = {};
    int stored = 0;
    for (int len = 1; len <= maxLen; ++len) {
        leaves[len] = getByte();
        stored += leaves[len];
    }
    // The stored leaves and the end-of-block code must fit the 256 literals plus one.
    if (stored + 1 > LITERALS)
        error("too many leaves in Huffman tree");
    leaves[maxLen] += 2;

    // The tree, top down: nodes at each length, of which the leaves take the high values.
    long long parents[MAX_BITLEN + 1] = {};
    long long nodes = 2;
    for (int len = 1; len <= maxLen; ++len) {
        if (leaves[len] > nodes)
            error("too many leaves in Huffman tree");
        parents[len] = nodes - leaves[len];
        nodes = parents[len] * 2;
    }
    if (parents[maxLen] != 0)
        error("invalid compressed data--format violated"); // codes that name nothing

    unsigned char literal[LITERALS + 1];
    int base[MAX_BITLEN + 1] = {};
    int count = 0;
    for (int len = 1; len <= maxLen; ++len) {
        base[len] = count;
        const int n = len == maxLen ? leaves[len] - 1 : leaves[len];
        for (int i = 0; i < n; ++i)
            literal[count++] = getByte();
    }
    const long long eob = leaves[maxLen] - 1;

    std::vector<unsigned char> out(OUTBUF);
    std::size_t outcnt = 0;
    unsigned bitbuf = 0;
    int valid = 0;
    for (;;) {
        long long code = 0;
        int len = 0;
        do {
            if (valid == 0) {
                bitbuf = getByte();
                valid = 8;
            }
            code = code << 1 | ((bitbuf >> --valid) & 1);
            ++len;
        } while (code < parents[len]);
        const long long leaf = code - parents[len];
        if (len == maxLen && leaf == eob)
            break;
        out[outcnt++] = literal[base[len] + leaf];
        if (outcnt == out.size()) {
            flushWindow(out.data(), outcnt);
            outcnt = 0;
        }
    }
    flushWindow(out.data(), outcnt);
    if (origLen != static_cast<uint32_t>(bytes_out))
        error("invalid compressed data--length error");
    return 0;
}
