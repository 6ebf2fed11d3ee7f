// Fixture makers for the archive tests: RUDez images and directories built byte by byte,
// zip images whose central entries may point anywhere, gzip members with chosen header flags,
// deflated zeros of any size made at the cost of a few mebibytes and a Zip64 image of them,
// encoders of the pack and LZH formats (small, for fixtures only), and a snapshot of a folder
// tree to prove that nothing outside a destination changed. python3 is started through
// python3(), the interpreter itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <queue>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "memstream.h"
#include "testsupport.h"

namespace archivetest {

inline void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

inline uint32_t get32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

inline std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The python3 interpreter itself, asked for once per process and quoted for the shell: a
// version manager's shim in front of it on PATH costs seconds per start on a busy machine,
// and an archive test starts python dozens of times. "python3" when it cannot be asked.
inline const std::string& python3() {
    static const std::string command = [] {
        int status = -1;
        std::string path = testsupport::runOutput(
            "python3 -c 'import sys; print(sys.executable)' 2>/dev/null", &status);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        return status == 0 && !path.empty() && ::access(path.c_str(), X_OK) == 0
                   ? archivetest::quoted(path)
                   : std::string("python3");
    }();
    return command;
}

// python3's zipfile: every entry's name, size and MD5 (after testzip() when there is no
// password), or the error it raised.
inline std::string pythonRead(const std::string& archive, const std::string& password = "") {
    const std::string script = "import sys, zipfile, hashlib\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "pwd = sys.argv[2].encode() or None\n"
                               "assert z.testzip() is None if pwd is None else True\n"
                               "for i in z.infolist():\n"
                               "    print(i.filename, len(z.read(i, pwd=pwd)), "
                               "hashlib.md5(z.read(i, pwd=pwd)).hexdigest())\n";
    return testsupport::runOutput(python3() + " -c " + quoted(script) + " " + quoted(archive) +
                                  " " + quoted(password) + " 2>&1");
}

inline std::string md5(const std::string& data) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("x"), data);
    const std::string out = testsupport::runOutput("md5sum " + quoted(dir.file("x")));
    return out.substr(0, 32);
}

// One directory entry as written, with every field under the test's control.
struct DirEntry {
    std::string name;
    std::string path;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t size = 0;
};

// The directory bytes, D included.
inline std::string rudezDirectory(int version, const std::string& password,
                                  const std::vector<DirEntry>& entries) {
    std::string d;
    put32(d, static_cast<uint32_t>(password.size()));
    if (!password.empty()) {
        std::string scrambled = password;
        TMemoryStream::doCrp(cZipKey, sizeof cZipKey, 0, scrambled.data(),
                             static_cast<int>(scrambled.size()));
        d += scrambled;
        d.push_back('\0');
    }
    put32(d, static_cast<uint32_t>(entries.size()));
    for (const DirEntry& e : entries) {
        put32(d, static_cast<uint32_t>(e.name.size() + 1));
        d += e.name;
        d.push_back('\0');
        if (version == 2) {
            put32(d, static_cast<uint32_t>(e.path.size() + 1));
            d += e.path;
            d.push_back('\0');
        }
        put32(d, e.start);
        put32(d, e.end);
        put32(d, e.size);
    }
    put32(d, static_cast<uint32_t>(d.size()));
    return d;
}

// The entries of a version-2 archive image, read from its end (D) as a client of the format
// would; throws std::out_of_range when the image is shorter than its directory says.
inline std::vector<DirEntry> rudezEntries(const std::string& image) {
    const std::size_t d = get32(image, image.size() - 4);
    std::size_t at = image.size() - 4 - d;
    auto number = [&] {
        const uint32_t value = get32(image, at);
        at += 4;
        return value;
    };
    auto text = [&] {
        const uint32_t length = number();
        const std::string value = image.substr(at, length).substr(0, length - 1);
        at += length;
        return value;
    };
    const uint32_t passwordLength = number();
    if (passwordLength > 0)
        at += passwordLength + 1;
    std::vector<DirEntry> entries(number());
    for (DirEntry& e : entries) {
        e.name = text();
        e.path = text();
        e.start = number();
        e.end = number();
        e.size = number();
    }
    return entries;
}

// The directory, byte by byte, of an archive without a password holding one entry a.txt
// (name and path) of 5 bytes whose member ends at end: P, N, the two fields, start 8, end,
// size, and D = 40.
inline std::string aTxtDirectory(uint32_t end) {
    std::string expected(8, '\0');
    expected[4] = 1;
    for (int field = 0; field < 2; ++field) {
        put32(expected, 6);
        expected += std::string("a.txt\0", 6);
    }
    put32(expected, 8);
    put32(expected, end);
    put32(expected, 5);
    put32(expected, 40);
    return expected;
}

struct Member {
    std::string bytes; // the member as stored
    std::string name;
    std::string path;
    uint32_t size = 0;
};

// A whole archive: header, the members one after another, the directory.
inline std::string rudezImage(int version, const std::string& password,
                              const std::vector<Member>& members) {
    std::string image;
    put32(image, version == 1 ? 0x40414243u : 0x40414244u);
    put32(image, 0);
    std::vector<DirEntry> entries;
    for (const Member& m : members) {
        DirEntry e{m.name, m.path, static_cast<uint32_t>(image.size()), 0, m.size};
        image += m.bytes;
        e.end = static_cast<uint32_t>(image.size());
        entries.push_back(e);
    }
    return image + rudezDirectory(version, password, entries);
}

inline uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string rawDeflate(const std::string& data) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

// One local entry of a zip image: its data as stored, with every field under the test's
// control.
struct ZipEntry {
    std::string name;
    std::string data;       // as stored: raw deflate for method 8
    uint16_t method = 8;
    uint32_t crc = 0;
    uint32_t size = 0;      // uncompressed
};

// A deflated entry of content whose CRC and size are right.
inline ZipEntry zipDeflated(const std::string& name, const std::string& content) {
    return {name, rawDeflate(content), 8, crcOf(content), static_cast<uint32_t>(content.size())};
}

inline void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

// A zip image: each entry's local header and data, then a central directory. central lists,
// per central entry, the local entry it points at and the name it gives (of the same length
// as the local name, as readers check); empty: every entry once, under its own name.
inline std::string zipImage(const std::vector<ZipEntry>& entries,
                            std::vector<std::pair<std::size_t, std::string>> central = {}) {
    std::string image;
    std::vector<uint32_t> offsets;
    auto fields = [](std::string& out, const ZipEntry& e, const std::string& name) {
        put16(out, 20);         // version needed
        put16(out, 0);          // flags
        put16(out, e.method);
        put16(out, 0);          // time
        put16(out, 0x21);       // date: 1 January 1980
        put32(out, e.crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, e.size);
        put16(out, static_cast<uint16_t>(name.size()));
        put16(out, 0);          // extra field
    };
    for (const ZipEntry& e : entries) {
        offsets.push_back(static_cast<uint32_t>(image.size()));
        put32(image, 0x04034b50);
        fields(image, e, e.name);
        image += e.name;
        image += e.data;
    }
    if (central.empty())
        for (std::size_t i = 0; i < entries.size(); ++i)
            central.emplace_back(i, entries[i].name);
    const uint32_t centralStart = static_cast<uint32_t>(image.size());
    for (const auto& [index, name] : central) {
        put32(image, 0x02014b50);
        put16(image, 20); // version made by
        fields(image, entries[index], name);
        put16(image, 0);  // comment
        put16(image, 0);  // disk
        put16(image, 0);  // internal attributes
        put32(image, 0);  // external attributes
        put32(image, offsets[index]);
        image += name;
    }
    const uint32_t centralSize = static_cast<uint32_t>(image.size()) - centralStart;
    put32(image, 0x06054b50);
    put16(image, 0);
    put16(image, 0);
    put16(image, static_cast<uint16_t>(central.size()));
    put16(image, static_cast<uint16_t>(central.size()));
    put32(image, centralSize);
    put32(image, centralStart);
    put16(image, 0);
    return image;
}

// A gzip member of data with the given flags; with 0x02 a header CRC as RFC 1952 defines it,
// with 0x08 the name, with 0x04 a small extra field, with 0x10 a comment.
inline std::string gzipMember(const std::string& data, unsigned char flags,
                              const std::string& name = "a.txt") {
    std::string m = {'\x1f', '\x8b', '\x08', static_cast<char>(flags)};
    put32(m, 1000);
    m += '\0';
    m += '\x03';
    if (flags & 0x04) {
        m += '\x04';
        m += '\0';
        m += "XYZW";
    }
    if (flags & 0x08) {
        m += name;
        m += '\0';
    }
    if (flags & 0x10) {
        m += "a comment";
        m += '\0';
    }
    if (flags & 0x02) {
        const uint32_t crc = crcOf(m);
        m += static_cast<char>(crc & 0xff);
        m += static_cast<char>((crc >> 8) & 0xff);
    }
    m += rawDeflate(data);
    put32(m, crcOf(data));
    put32(m, static_cast<uint32_t>(data.size()));
    return m;
}

// Raw deflate of size zero bytes with the CRC-32 of those zeros, made at the cost of a few
// mebibytes whatever the size, so that a fixture of gigabytes costs the test nothing (the
// agent still inflates every byte). Each whole mebibyte is deflated and fully flushed, so
// that it refers to nothing before it: from the second on each gives the same bytes (the
// third is checked to), which then stand for every further one; the rest ends the stream.
struct Zeros {
    std::string deflated;
    uint32_t crc = 0;
    uint64_t size = 0;
};

inline Zeros deflatedZeros(uint64_t size) {
    constexpr uInt kBlock = 1 << 20;
    const std::string block(kBlock, '\0');
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), kBlock);
    Zeros zeros;
    zeros.size = size;
    uLong crc = crc32(0, nullptr, 0);
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(64 * 1024, '\0');
    auto deflated = [&](uInt take, int flush) {
        std::string bytes;
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        s.avail_in = take;
        do {
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = static_cast<uInt>(out.size());
            deflate(&s, flush);
            bytes.append(out.data(), out.size() - s.avail_out);
        } while (s.avail_out == 0);
        return bytes;
    };
    std::string repeated;
    for (uint64_t i = 0; i < size / kBlock; ++i) {
        crc = crc32_combine(crc, blockCrc, kBlock);
        if (i > 2) {
            zeros.deflated += repeated;
            continue;
        }
        const std::string bytes = deflated(kBlock, Z_FULL_FLUSH);
        if (i == 2 && bytes != repeated)
            throw std::logic_error("a flushed mebibyte of zeros deflates differently each time");
        repeated = bytes;
        zeros.deflated += bytes;
    }
    const uInt rest = static_cast<uInt>(size % kBlock);
    crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(block.data()), rest), rest);
    zeros.deflated += deflated(rest, Z_FINISH);
    deflateEnd(&s);
    zeros.crc = static_cast<uint32_t>(crc);
    return zeros;
}

// A zip image of one deflated entry of the zeros with Zip64 sizes, as writers make it for an
// entry of 4 GiB or more: the local header gives both sizes as 0xFFFFFFFF and their values in
// its Zip64 extra field (0x0001: the uncompressed size, then the compressed one); the central
// header gives the uncompressed size so, and the compressed one too when compressedInExtra is
// set (as for compressed data of 4 GiB or more), else in its own field.
inline std::string zip64Image(const std::string& name, const Zeros& zeros,
                              bool compressedInExtra = false) {
    auto put64 = [](std::string& out, uint64_t value) {
        put32(out, static_cast<uint32_t>(value));
        put32(out, static_cast<uint32_t>(value >> 32));
    };
    auto header = [&](std::string& out, bool local) {
        const bool bothInExtra = local || compressedInExtra;
        std::string extra;
        put16(extra, 0x0001);
        put16(extra, bothInExtra ? 16 : 8);
        put64(extra, zeros.size);
        if (bothInExtra)
            put64(extra, zeros.deflated.size());
        put16(out, 45);   // version needed: Zip64
        put16(out, 0);    // flags
        put16(out, 8);    // deflated
        put16(out, 0);    // time
        put16(out, 0x21); // date: 1 January 1980
        put32(out, zeros.crc);
        put32(out, bothInExtra ? 0xffffffffu : static_cast<uint32_t>(zeros.deflated.size()));
        put32(out, 0xffffffffu);
        put16(out, static_cast<uint16_t>(name.size()));
        put16(out, static_cast<uint16_t>(extra.size()));
        if (!local) {
            put16(out, 0); // comment
            put16(out, 0); // disk
            put16(out, 0); // internal attributes
            put32(out, 0); // external attributes
            put32(out, 0); // the local header's offset
        }
        out += name + extra;
    };
    std::string image;
    put32(image, 0x04034b50);
    header(image, true);
    image += zeros.deflated;
    const uint32_t centralStart = static_cast<uint32_t>(image.size());
    put32(image, 0x02014b50);
    put16(image, 45); // version made by
    header(image, false);
    const uint32_t centralSize = static_cast<uint32_t>(image.size()) - centralStart;
    put32(image, 0x06054b50);
    put16(image, 0);
    put16(image, 0);
    put16(image, 1);
    put16(image, 1);
    put32(image, centralSize);
    put32(image, centralStart);
    put16(image, 0);
    return image;
}

// A gzip member (flags 0) of the zeros.
inline std::string gzipMember(const Zeros& zeros) {
    std::string m = {'\x1f', '\x8b', '\x08', '\0'};
    put32(m, 1000);
    m += '\0';
    m += '\x03';
    m += zeros.deflated;
    put32(m, zeros.crc);
    put32(m, static_cast<uint32_t>(zeros.size));
    return m;
}

// Huffman code lengths for the symbols with a non-zero frequency (two at least).
inline std::vector<int> huffmanLengths(const std::vector<uint64_t>& freq) {
    struct Node {
        uint64_t weight;
        int left, right, symbol;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (std::size_t s = 0; s < freq.size(); ++s) {
        if (freq[s] == 0)
            continue;
        nodes.push_back({freq[s], -1, -1, static_cast<int>(s)});
        queue.push({freq[s], static_cast<int>(nodes.size() - 1)});
    }
    if (queue.size() < 2)
        throw std::logic_error("two symbols at least");
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        nodes.push_back({a.first + b.first, a.second, b.second, -1});
        queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    std::vector<int> lengths(freq.size(), 0);
    std::function<void(int, int)> walk = [&](int n, int depth) {
        if (nodes[n].symbol >= 0) {
            lengths[nodes[n].symbol] = depth;
            return;
        }
        walk(nodes[n].left, depth + 1);
        walk(nodes[n].right, depth + 1);
    };
    walk(queue.top().second, 0);
    return lengths;
}

// Most significant bit first.
class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            current = static_cast<unsigned char>(current << 1 | ((value >> i) & 1));
            if (++used == 8) {
                out.push_back(static_cast<char>(current));
                current = 0;
                used = 0;
            }
        }
    }
    std::string finish() {
        while (used != 0)
            put(0, 1);
        return out;
    }

private:
    std::string out;
    unsigned char current = 0;
    int used = 0;
};

// pack: magic, length, tree, codes. The end-of-block code gets the smallest weight so that
// it lies at the deepest level, as the format needs.
inline std::string packEncode(const std::string& data) {
    std::vector<uint64_t> freq(257, 0);
    for (unsigned char c : data)
        freq[c] += 4;
    freq[256] = 1;
    const std::vector<int> lengths = huffmanLengths(freq);
    const int maxLen = *std::max_element(lengths.begin(), lengths.end());
    if (lengths[256] != maxLen)
        throw std::logic_error("end-of-block code not deepest");
    std::vector<std::vector<int>> byLength(maxLen + 1);
    for (int s = 0; s < 257; ++s)
        if (lengths[s] > 0)
            byLength[lengths[s]].push_back(s); // 256 comes last at its level
    std::vector<long long> parents(maxLen + 1, 0);
    long long nodes = 2;
    for (int len = 1; len <= maxLen; ++len) {
        parents[len] = nodes - static_cast<long long>(byLength[len].size());
        nodes = parents[len] * 2;
    }
    std::map<int, std::pair<uint32_t, int>> code;
    for (int len = 1; len <= maxLen; ++len)
        for (std::size_t i = 0; i < byLength[len].size(); ++i)
            code[byLength[len][i]] = {static_cast<uint32_t>(parents[len] + i), len};
    std::string out = {'\x1f', '\x1e'};
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>(size >> (8 * i)));
    out.push_back(static_cast<char>(maxLen));
    for (int len = 1; len <= maxLen; ++len) {
        const std::size_t n = byLength[len].size();
        out.push_back(static_cast<char>(len == maxLen ? n - 2 : n));
    }
    for (int len = 1; len <= maxLen; ++len)
        for (int s : byLength[len])
            if (s != 256)
                out.push_back(static_cast<char>(s));
    BitWriter bits;
    for (unsigned char c : data)
        bits.put(code[c].first, code[c].second);
    bits.put(code[256].first, code[256].second);
    return out + bits.finish();
}

// LZH tokens: a byte, or a match of length 3 .. 256 at distance 1 .. 8192.
struct LzhToken {
    int literal = -1;
    int length = 0;
    int distance = 0;
};

inline std::string lzhExpand(const std::vector<LzhToken>& tokens) {
    std::string out;
    for (const LzhToken& t : tokens) {
        if (t.literal >= 0) {
            out.push_back(static_cast<char>(t.literal));
            continue;
        }
        for (int i = 0; i < t.length; ++i)
            out.push_back(out[out.size() - t.distance]);
    }
    return out;
}

// Canonical codes of lengths: by length, then by symbol; shorter codes first.
inline std::vector<std::pair<uint32_t, int>> canonical(const std::vector<int>& lengths) {
    std::vector<std::pair<uint32_t, int>> codes(lengths.size(), {0, 0});
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len)
                codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

// One block of the LZH format (magic first), then the 16-bit 0 that ends the data.
inline std::string lzhEncode(const std::vector<LzhToken>& tokens) {
    constexpr int NC = 510, NT = 19, NP = 14;
    std::vector<uint64_t> cFreq(NC, 0), pFreq(NP, 0);
    auto pSymbol = [](int distance, int& extraBits, uint32_t& extra) {
        const uint32_t v = static_cast<uint32_t>(distance - 1);
        if (v == 0) {
            extraBits = 0;
            extra = 0;
            return 0;
        }
        int k = 0;
        while ((v >> k) > 1)
            ++k;
        extraBits = k;
        extra = v - (1u << k);
        return k + 1;
    };
    for (const LzhToken& t : tokens) {
        if (t.literal >= 0) {
            cFreq[t.literal]++;
        } else {
            cFreq[t.length + 253]++;
            int bits;
            uint32_t extra;
            pFreq[pSymbol(t.distance, bits, extra)]++;
        }
    }
    auto lengthsOf = [](const std::vector<uint64_t>& freq, int& single) {
        single = -1;
        int used = 0;
        for (std::size_t s = 0; s < freq.size(); ++s)
            if (freq[s] > 0) {
                ++used;
                single = static_cast<int>(s);
            }
        if (used <= 1)
            return std::vector<int>(freq.size(), 0);
        single = -1;
        return huffmanLengths(freq);
    };
    int cSingle, pSingle;
    const std::vector<int> cLen = lengthsOf(cFreq, cSingle);
    std::vector<int> pLen = lengthsOf(pFreq, pSingle);
    if (pSingle < 0 && std::all_of(pFreq.begin(), pFreq.end(), [](uint64_t f) { return f == 0; }))
        pSingle = 0;

    // The c lengths as code-length symbols: 0 one zero, 1 a run of 3..18, 2 a run of 20..531,
    // n + 2 a length n.
    struct TSym {
        int symbol;
        int extraBits;
        uint32_t extra;
    };
    std::vector<TSym> tSyms;
    int n = NC;
    while (n > 0 && cLen[n - 1] == 0)
        --n;
    for (int i = 0; i < n;) {
        if (cLen[i] != 0) {
            tSyms.push_back({cLen[i] + 2, 0, 0});
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < n && cLen[i + run] == 0)
            ++run;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                const int take = std::min(run, 531);
                tSyms.push_back({2, 9, static_cast<uint32_t>(take - 20)});
                run -= take;
            } else if (run >= 3 && run != 19) {
                tSyms.push_back({1, 4, static_cast<uint32_t>(run - 3)});
                run = 0;
            } else {
                tSyms.push_back({0, 0, 0});
                --run;
            }
        }
    }
    std::vector<uint64_t> tFreq(NT, 0);
    for (const TSym& t : tSyms)
        tFreq[t.symbol]++;
    int tSingle;
    const std::vector<int> tLen = lengthsOf(tFreq, tSingle);

    BitWriter bits;
    auto writeLengths = [&](const std::vector<int>& lengths, int single, int nbit, int special) {
        if (single >= 0) {
            bits.put(0, nbit);
            bits.put(static_cast<uint32_t>(single), nbit);
            return;
        }
        int count = static_cast<int>(lengths.size());
        while (count > 0 && lengths[count - 1] == 0)
            --count;
        bits.put(static_cast<uint32_t>(count), nbit);
        for (int i = 0; i < count;) {
            const int len = lengths[i];
            if (len < 7) {
                bits.put(static_cast<uint32_t>(len), 3);
            } else {
                bits.put(7, 3);
                for (int k = 7; k < len; ++k)
                    bits.put(1, 1);
                bits.put(0, 1);
            }
            ++i;
            if (i == special) {
                int zeros = 0;
                while (zeros < 3 && i + zeros < count && lengths[i + zeros] == 0)
                    ++zeros;
                bits.put(static_cast<uint32_t>(zeros), 2);
                i += zeros;
            }
        }
    };
    bits.put(static_cast<uint32_t>(tokens.size()), 16);
    if (cSingle >= 0) {
        writeLengths({}, 0, 5, 3); // code-length table unused: constant 0
        bits.put(0, 9);
        bits.put(static_cast<uint32_t>(cSingle), 9);
    } else {
        writeLengths(tLen, tSingle, 5, 3);
        bits.put(static_cast<uint32_t>(n), 9);
        const auto tCodes = canonical(tLen);
        for (const TSym& t : tSyms) {
            if (tSingle < 0)
                bits.put(tCodes[t.symbol].first, tCodes[t.symbol].second);
            bits.put(t.extra, t.extraBits);
        }
    }
    writeLengths(pLen, pSingle, 4, -1);
    const auto cCodes = canonical(cLen);
    const auto pCodes = canonical(pLen);
    for (const LzhToken& t : tokens) {
        const int c = t.literal >= 0 ? t.literal : t.length + 253;
        if (cSingle < 0)
            bits.put(cCodes[c].first, cCodes[c].second);
        if (t.literal < 0) {
            int extraBits;
            uint32_t extra;
            const int p = pSymbol(t.distance, extraBits, extra);
            if (pSingle < 0)
                bits.put(pCodes[p].first, pCodes[p].second);
            bits.put(extra, extraBits);
        }
    }
    bits.put(0, 16);
    return std::string{'\x1f', '\xa0'} + bits.finish();
}

// Every path below root (but those under skip) with its kind, size, mode, time, link target
// and content, to compare before and after.
inline std::map<std::string, std::string> snapshot(const std::string& root,
                                                   const std::string& skip = "") {
    std::map<std::string, std::string> tree;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (!skip.empty() && (path == skip || path.rfind(skip + "/", 0) == 0)) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) {
            facts += ":" + fs::read_symlink(path, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (f) {
                char buffer[4096];
                std::size_t got;
                while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                    facts.append(buffer, got);
                std::fclose(f);
            }
        }
        tree[path] = facts;
    }
    return tree;
}

} // namespace archivetest
