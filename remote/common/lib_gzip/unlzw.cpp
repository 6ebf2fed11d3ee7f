// The LZW format of compress (magic 1F 9D): one flag byte (the largest code width in its low
// five bits, block mode in 0x80), then codes of 9 bits and up, least significant bit first.
// Codes come in groups of eight: when the width grows, or a clear code (256, block mode)
// resets the table, the rest of the current group is skipped.
#include "gzip.h"

#include <cstdio>

namespace {

constexpr int BITS = 16;
constexpr int INIT_BITS = 9;
constexpr int BIT_MASK = 0x1f;
constexpr int BLOCK_MODE = 0x80;
constexpr int LZW_RESERVED = 0x60;
constexpr int CLEAR = 256;
constexpr int FIRST = 257;
constexpr std::size_t OUTBUF = 64 * 1024;

constexpr char const* progname = "gzip";

} // namespace

int tGzip::unlzw() {
    const int flags = getByte();
    const int maxbits = flags & BIT_MASK;
    const bool blockMode = (flags & BLOCK_MODE) != 0;
    if ((flags & LZW_RESERVED) != 0) {
        std::fprintf(stderr, "\n%s: %s: warning, unknown flags 0x%x\n", progname, ifname.c_str(),
                     flags & LZW_RESERVED);
        if (exit_code == 0)
            exit_code = 2;
    }
    if (maxbits > BITS) {
        std::fprintf(stderr, "\n%s: %s: compressed with %d bits, can only handle %d bits\n",
                     progname, ifname.c_str(), maxbits, BITS);
        exit_code = 1;
        return 1;
    }
    if (maxbits < INIT_BITS)
        error("corrupt input.");
    const long maxmaxcode = 1L << maxbits;

    std::vector<uint16_t> prefix(maxmaxcode, 0);
    std::vector<unsigned char> suffix(maxmaxcode, 0);
    for (int i = 0; i < 256; ++i)
        suffix[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> stack(maxmaxcode + 1);
    std::vector<unsigned char> out(OUTBUF);
    std::size_t outcnt = 0;

    int n_bits = INIT_BITS;
    // kept: with a largest width of 9 the codes still widen to 10 bits once the table is
    // full, as compress writes them.
    auto limitOf = [&](int bits) { return bits == maxbits ? maxmaxcode : (1L << bits) - 1; };
    long maxcode = (1L << n_bits) - 1;
    long free_ent = blockMode ? FIRST : 256;
    long oldcode = -1;
    int finchar = 0;

    // Bit reader: the bits read since the current group run began, to skip to its end.
    uint64_t acc = 0;
    int accBits = 0;
    uint64_t sessionBits = 0;
    auto readCode = [&](long& code) {
        while (accBits < n_bits) {
            const int c = tryByte();
            if (c < 0)
                return false; // fewer bits than a code: the end of the data
            acc |= static_cast<uint64_t>(c) << accBits;
            accBits += 8;
        }
        code = static_cast<long>(acc & ((1u << n_bits) - 1));
        acc >>= n_bits;
        accBits -= n_bits;
        sessionBits += static_cast<uint64_t>(n_bits);
        return true;
    };
    // Skips to the end of the current group of eight codes; false at the end of the data.
    auto endGroup = [&]() {
        const uint64_t group = static_cast<uint64_t>(n_bits) * 8;
        uint64_t skip = (group - sessionBits % group) % group;
        sessionBits = 0;
        const uint64_t fromAcc = std::min<uint64_t>(skip, static_cast<uint64_t>(accBits));
        acc >>= fromAcc;
        accBits -= static_cast<int>(fromAcc);
        skip -= fromAcc;
        while (skip >= 8) {
            if (tryByte() < 0)
                return false;
            skip -= 8;
        }
        return true; // the groups begin on whole bytes, so nothing is left over
    };
    auto put = [&](unsigned char c) {
        out[outcnt++] = c;
        if (outcnt == out.size()) {
            flushWindow(out.data(), outcnt);
            outcnt = 0;
        }
    };

    for (;;) {
        if (free_ent > maxcode) {
            if (!endGroup())
                break;
            ++n_bits;
            maxcode = limitOf(n_bits);
        }
        long code;
        if (!readCode(code))
            break;
        if (oldcode == -1) {
            if (code >= 256)
                error("corrupt input.");
            finchar = static_cast<int>(code);
            oldcode = code;
            put(static_cast<unsigned char>(finchar));
            continue;
        }
        if (code == CLEAR && blockMode) {
            free_ent = FIRST - 1;
            if (!endGroup())
                break;
            n_bits = INIT_BITS;
            maxcode = (1L << n_bits) - 1;
            continue;
        }
        const long incode = code;
        std::size_t sp = stack.size();
        if (code >= free_ent) {
            // The string just being defined: the previous one and its own first byte.
            if (code > free_ent)
                error("corrupt input.");
            stack[--sp] = static_cast<unsigned char>(finchar);
            code = oldcode;
        }
        while (code >= 256) {
            if (sp == 0)
                error("corrupt input.");
            stack[--sp] = suffix[code];
            code = prefix[code];
        }
        if (sp == 0)
            error("corrupt input.");
        finchar = suffix[code];
        stack[--sp] = static_cast<unsigned char>(finchar);
        for (; sp < stack.size(); ++sp)
            put(stack[sp]);
        if (free_ent < maxmaxcode) {
            prefix[free_ent] = static_cast<uint16_t>(oldcode);
            suffix[free_ent] = static_cast<unsigned char>(finchar);
            ++free_ent;
        }
        oldcode = incode;
    }
    flushWindow(out.data(), outcnt);
    return 0;
}
