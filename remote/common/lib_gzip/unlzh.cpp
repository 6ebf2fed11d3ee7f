// The LZH format (magic 1F A0; the -lh5- method of LHa with an 8 KiB window): blocks, each a
// 16-bit count of codes (0 ends the data) and three canonical Huffman tables, then the codes,
// most significant bit first. A code below 256 is a byte; a higher one a match of length
// code - 253, whose distance follows as a position code and its extra bits. Canonical codes
// are assigned by length, then by symbol; every table must be a complete code, so that no
// bit pattern falls outside it.
#include "gzip.h"

#include <cerrno>
#include <functional>

namespace {

constexpr int DICBIT = 13;
constexpr unsigned DICSIZ = 1u << DICBIT;
constexpr int MAXMATCH = 256;
constexpr int THRESHOLD = 3;
constexpr int NC = 255 + MAXMATCH + 2 - THRESHOLD; // 510 byte and length codes
constexpr int CBIT = 9;
constexpr int NP = DICBIT + 1; // position codes
constexpr int NT = 16 + 3;     // code-length codes
constexpr int PBIT = 4;
constexpr int TBIT = 5;
constexpr int MAXLEN = 16;
// The published decoder reads zeros past the end of the input; more than this many is a
// truncated stream, not the lookahead of the last codes.
constexpr int MAX_PADDING = 8;

// One canonical Huffman code: a single symbol of no bits, or counts per length and the
// symbols in code order.
struct Table {
    int constant = -1;
    int count[MAXLEN + 1] = {};
    std::vector<int> symbols;
};

} // namespace

namespace {

class LzhReader {
public:
    explicit LzhReader(tGzip& engine, std::function<int()> next) : engine(engine), next(next) {}

    unsigned getbits(int n) {
        unsigned value = 0;
        for (int i = 0; i < n; ++i)
            value = value << 1 | bit();
        return value;
    }

    unsigned bit() {
        if (valid == 0) {
            int c = next();
            if (c < 0) {
                if (++padding > MAX_PADDING) {
                    errno = 0;
                    engine.error("unexpected end of file");
                }
                c = 0;
            }
            buffer = static_cast<unsigned>(c);
            valid = 8;
        }
        return (buffer >> --valid) & 1;
    }

    // Builds a table from code lengths: "Bad table" unless the code is complete.
    void make(const unsigned char* lengths, int n, Table& table) {
        table.constant = -1;
        for (int& c : table.count)
            c = 0;
        for (int i = 0; i < n; ++i)
            table.count[lengths[i]]++;
        long space = 1L << MAXLEN;
        for (int len = 1; len <= MAXLEN; ++len)
            space -= static_cast<long>(table.count[len]) << (MAXLEN - len);
        if (space != 0)
            badTable();
        table.count[0] = 0;
        table.symbols.clear();
        for (int len = 1; len <= MAXLEN; ++len)
            for (int i = 0; i < n; ++i)
                if (lengths[i] == len)
                    table.symbols.push_back(i);
    }

    int decode(const Table& table) {
        if (table.constant >= 0)
            return table.constant;
        long code = 0;
        long first = 0;
        long index = 0;
        for (int len = 1; len <= MAXLEN; ++len) {
            code |= bit();
            const long count = table.count[len];
            if (code - first < count)
                return table.symbols[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        badTable(); // unreachable for a complete code
    }

    // Code lengths of the code-length table (nn = NT, with the 2-bit run of zeros after the
    // third) or of the position table (nn = NP).
    void readPtLen(int nn, int nbit, int special, Table& table) {
        const int n = readCount(nbit, nn, table);
        if (n == 0)
            return;
        unsigned char lengths[NT] = {};
        int i = 0;
        while (i < n) {
            int c = static_cast<int>(getbits(3));
            if (c == 7) {
                while (bit() == 1)
                    if (++c > MAXLEN)
                        badTable();
            }
            lengths[i++] = static_cast<unsigned char>(c);
            if (i == special) {
                int zeros = static_cast<int>(getbits(2));
                while (zeros-- > 0) {
                    if (i >= nn)
                        badTable();
                    lengths[i++] = 0;
                }
            }
        }
        make(lengths, nn, table);
    }

    void readCLen(const Table& pt, Table& table) {
        const int n = readCount(CBIT, NC, table);
        if (n == 0)
            return;
        unsigned char lengths[NC] = {};
        int i = 0;
        while (i < n) {
            const int c = decode(pt);
            if (c <= 2) {
                const int run = c == 0   ? 1
                                : c == 1 ? static_cast<int>(getbits(4)) + 3
                                         : static_cast<int>(getbits(CBIT)) + 20;
                if (i + run > NC)
                    badTable();
                i += run; // lengths are already 0
            } else {
                lengths[i++] = static_cast<unsigned char>(c - 2);
            }
        }
        make(lengths, NC, table);
    }

private:
    // The count of code lengths that follow (at most nn), or 0 for a table of one symbol of
    // no bits, which is then read into the table.
    int readCount(int nbit, int nn, Table& table) {
        const int n = static_cast<int>(getbits(nbit));
        if (n == 0) {
            const int c = static_cast<int>(getbits(nbit));
            if (c >= nn)
                badTable();
            table.constant = c;
        } else if (n > nn) {
            badTable();
        }
        return n;
    }

    [[noreturn]] void badTable() { engine.error("Bad table"); }

    tGzip& engine;
    std::function<int()> next;
    unsigned buffer = 0;
    int valid = 0;
    int padding = 0;
};

} // namespace

int tGzip::unlzh() {
    LzhReader in(*this, [this] { return tryByte(); });
    Table pt, c, p;
    std::vector<unsigned char> window(DICSIZ, 0);
    unsigned r = 0;
    unsigned blocksize = 0;
    auto put = [&](unsigned char byte) {
        window[r++] = byte;
        if (r == DICSIZ) {
            flushWindow(window.data(), r);
            r = 0;
        }
    };
    for (;;) {
        if (blocksize == 0) {
            blocksize = in.getbits(16);
            if (blocksize == 0)
                break;
            in.readPtLen(NT, TBIT, 3, pt);
            in.readCLen(pt, c);
            in.readPtLen(NP, PBIT, -1, p);
        }
        --blocksize;
        const int code = in.decode(c);
        if (code <= 255) {
            put(static_cast<unsigned char>(code));
            continue;
        }
        int length = code - (256 - THRESHOLD);
        unsigned distance = static_cast<unsigned>(in.decode(p));
        if (distance != 0)
            distance = (1u << (distance - 1)) + in.getbits(static_cast<int>(distance) - 1);
        unsigned from = (r - distance - 1) & (DICSIZ - 1);
        while (length-- > 0) {
            put(window[from]);
            from = (from + 1) & (DICSIZ - 1);
        }
    }
    flushWindow(window.data(), r);
    return 0;
}
