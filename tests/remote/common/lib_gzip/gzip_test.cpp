// The gzip engine: members it writes are read by the real gzip; members of every format it
// reads (gzip, zip, pack, LZW from the real compress, LZH) and their damaged variants.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "archivetest.h"
#include "forgedlines.h"
#include "gzip.h"
#include "testsupport.h"

using archivetest::gzipMember;
using archivetest::quoted;
using testsupport::readFile;
using testsupport::runOutput;
using testsupport::writeFile;

namespace {

// Writes one member of the file's content with our engine and answers its bytes.
std::string writeMember(const testsupport::TempDir& dir, const std::string& content,
                        const char* storedName = "dir/a.txt", uint32_t mtime = 1000) {
    // Each call overwrites "in" and "out.gz", so a loop can reuse one directory.
    writeFile(dir.file("in"), content);
    const int in = ::open(dir.file("in").c_str(), O_RDONLY);
    const int out = ::open(dir.file("out.gz").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    tGzip engine;
    // Sets the names the engine's messages show (see MessagesShowTheNamesEscaped). It is called
    // before zip.
    engine.setNames(storedName, "out.gz");
    // Only the stored name's last component reaches the header: "dir/a.txt" is stored as "a.txt".
    // mtime lands in header bytes 4 to 7, little-endian.
    engine.zip(in, out, storedName, mtime);
    ::close(in);
    ::close(out);
    return readFile(dir.file("out.gz"));
}

std::string decode(const std::string& member, int* result = nullptr) {
    std::string out;
    // Answers 0 on success and 1 on failure in these tests. Output written before a failure stays
    // in out; ZipFileAsMember relies on this for two.zip.
    const int r = gzipDecodeMemory(reinterpret_cast<const unsigned char*>(member.data()),
                                   member.size(), &out);
    if (result)
        *result = r;
    return out;
}

// Builds deterministic text from nine words with a fixed linear congruential step. The text
// compresses well but is not one repeated run, and is the same on every run.
std::string textCorpus(std::size_t n) {
    static const char* words[] = {"archive ", "member ", "deflate ", "window ", "the ",
                                  "of ",      "zip\n",   "RUDez ",   "folder "};
    std::string out;
    unsigned seed = 7;
    while (out.size() < n) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and up of the state pick the word, since the low bits of this step repeat
        // quickly.
        out += words[(seed >> 16) % 9];
    }
    // Cuts the last word so the text is exactly n bytes.
    out.resize(n);
    return out;
}

} // namespace

TEST(GzipEngine, EmptyFileGivesHeaderNameEmptyBlockAndZeroTrailer) {
    testsupport::TempDir dir;
    const std::string member = writeMember(dir, "", "dir/a.txt", 0x01020304);
    // The header is the magic, method 8 (deflate) and the flag byte 8 (a name follows). Then comes
    // mtime 0x01020304 as 04 03 02 01, then XFL and OS.
    const std::string header = {'\x1f', '\x8b', '\x08', '\x08', '\x04',
                                '\x03', '\x02', '\x01', '\x00', '\x03'};
    // Ensures every substr below lies within the member before it is compared.
    ASSERT_GE(member.size(), header.size() + 6 + 8);
    EXPECT_EQ(header, member.substr(0, 10)); // XFL 0 at level 6, OS 3
    EXPECT_EQ(std::string("a.txt\0", 6), member.substr(10, 6));
    EXPECT_EQ(std::string("\x03\x00", 2), member.substr(16, 2)); // one empty final block
    EXPECT_EQ(std::string(8, '\0'), member.substr(member.size() - 8));
    // 10 header bytes + 6 name bytes + 2 block bytes + 8 trailer bytes = 26: nothing else may be
    // written.
    EXPECT_EQ(18u + 8u, member.size());
}

TEST(GzipEngine, MembersPassTheRealGzip) {
    testsupport::TempDir dir;
    // Cases are empty, one byte, 300000 bytes of text, 200000 random bytes and 1 MiB of zeros.
    // This covers stored-like, well-compressible and multi-window data.
    const std::vector<std::string> contents = {"", "x", textCorpus(300000),
                                               testsupport::randomBytes(200000, 3),
                                               std::string(1 << 20, '\0')};
    for (const std::string& content : contents) {
        writeMember(dir, content);
        int status = -1;
        // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes of content.
        EXPECT_TRUE(content == runOutput("gzip -dc " + quoted(dir.file("out.gz")), &status));
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, testsupport::run("gzip -t " + quoted(dir.file("out.gz"))));
        EXPECT_TRUE(content == decode(readFile(dir.file("out.gz"))));
    }
}

TEST(GzipEngine, ReadsMembersOfTheRealGzipWithEveryHeaderField) {
    testsupport::TempDir dir;
    const std::string content = textCorpus(50000);
    writeFile(dir.file("n.txt"), content);
    ASSERT_EQ(0, testsupport::run("gzip -k -6 " + quoted(dir.file("n.txt"))));
    EXPECT_TRUE(content == decode(readFile(dir.file("n.txt.gz"))));
    // Flag bytes under RFC 1952: 0x01 text, 0x04 extra field, 0x08 name, 0x10 comment; 0x1d sets
    // all four. The header-CRC flag 0x02 is tested separately below.
    for (unsigned char flags : {0x00, 0x01, 0x04, 0x08, 0x10, 0x1d}) {
        int result = -1;
        EXPECT_TRUE(content == decode(gzipMember(content, flags), &result)) << int(flags);
        EXPECT_EQ(0, result) << int(flags);
    }
}

TEST(GzipEngine, RefusesHeaderCrcAsMultiPartThoughValidPerRfc1952) {
    testsupport::TempDir dir;
    // 0x0a is name plus header CRC. The real gzip accepts it, but our decoder answers 1 and writes
    // nothing.
    const std::string member = gzipMember("hello", 0x0a);
    writeFile(dir.file("hcrc.gz"), member);
    ASSERT_EQ(0, testsupport::run("gzip -t " + quoted(dir.file("hcrc.gz"))));
    int result = 0;
    EXPECT_EQ("", decode(member, &result));
    EXPECT_EQ(1, result);
}

TEST(GzipEngine, RefusalsAndFatalErrors) {
    const std::string good = gzipMember("hello hello hello", 0x08);
    std::string badMethod = good;
    // Byte 2 is the method; only 8 (deflate) is accepted.
    badMethod[2] = 7;
    std::string encrypted = good;
    // Byte 3 is the flag byte: 0x28 keeps the name flag and adds 0x20, and 0x48 adds 0x40 instead.
    encrypted[3] = 0x28;
    std::string reserved = good;
    reserved[3] = 0x48;
    std::string badCrc = good;
    // The trailer is CRC then length, 4 bytes each. size-6 lies inside the CRC, and size-1 is the
    // length's last byte.
    badCrc[good.size() - 6] ^= 1;
    std::string badLength = good;
    badLength[good.size() - 1] ^= 1;
    std::string damaged = good;
    damaged[18] = '\xff'; // a reserved block type
    // A stored name of 1024 bytes is refused while 1023 is read: the boundary of the name's room.
    const std::string longName = gzipMember("x", 0x08, std::string(1024, 'n'));
    const std::string fitName = gzipMember("x", 0x08, std::string(1023, 'n'));
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    const std::vector<Case> cases = {
        {"method 7", badMethod, 1},
        {"encrypted", encrypted, 1},
        {"reserved flags", reserved, 1},
        {"crc", badCrc, 1},
        {"length", badLength, 1},
        {"format", damaged, 1},
        {"truncated", good.substr(0, good.size() - 3), 1},
        {"truncated header", good.substr(0, 6), 1},
        {"not gzip", "plain text", 1},
        {"empty", "", 1},
        {"name of 1024", longName, 1},
        {"name of 1023", fitName, 0},
    };
    for (const Case& c : cases) {
        int result = -1;
        // Only the result code is checked; any partial output is ignored.
        decode(c.bytes, &result);
        EXPECT_EQ(c.result, result) << c.what;
    }
}

TEST(GzipEngine, DamagedMemberThrowsAfterTheOutputWrittenSoFar) {
    testsupport::TempDir dir;
    const std::string content = textCorpus(400000);
    // With flags 0 there is no name field, and the CRC sits in the last eight bytes.
    std::string member = gzipMember(content, 0);
    member[member.size() - 6] ^= 0x55; // the CRC
    writeFile(dir.file("m.gz"), member);
    const int in = ::open(dir.file("m.gz").c_str(), O_RDONLY);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    tGzip engine;
    engine.setNames("m.gz", "out");
    // -1 stands in the place where ReadsOnlyWithinTheLimit passes a byte limit.
    engine.setInput(in, -1);
    engine.setOutput(out);
    // getMethod reads the header and must come before work.
    ASSERT_EQ(tGzip::DEFLATED, engine.getMethod());
    EXPECT_THROW(engine.work(), int);
    ::close(in);
    ::close(out);
    // The int is thrown only at the trailer check. Every inflated byte has already reached the
    // output file by then.
    EXPECT_TRUE(content == readFile(dir.file("out")));
}

// An extraction reads every member with one engine, which keeps its buffers and its inflate
// state: each input is a run of its own, whatever the one before left (a member cut short in
// mid-stream, an expected length, a count of parts).
TEST(GzipEngine, OneEngineReadsMemberAfterMemberEachAsItsOwnRun) {
    const std::string large = textCorpus(700000); // several windows of output
    const std::string member = gzipMember(large, 0);
    tGzip engine;
    engine.setNames("archive", "entry");
    // Answers the method, and the work's result, -1 when the work threw.
    auto read = [&engine](const std::string& bytes, std::string& out, uint64_t length = 0) {
        out.clear();
        engine.setInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        engine.setOutput(&out);
        const int method = engine.getMethod();
        if (method < 0)
            return std::make_pair(method, 0);
        if (length > 0)
            engine.setExpectedLength(length);
        try {
            return std::make_pair(method, engine.work());
        } catch (int) {
            return std::make_pair(method, -1);
        }
    };
    std::string out;
    // The expected length given here matches the content. The later reads check that it does not
    // carry over.
    EXPECT_EQ(read(member, out, large.size()), std::make_pair(int{tGzip::DEFLATED}, 0));
    EXPECT_TRUE(out == large);
    // Cut in the middle of its deflate data: the inflate state is left mid-stream.
    EXPECT_EQ(read(member.substr(0, member.size() / 2), out), std::make_pair(8, -1));
    // Held to no length but its own: the first member's 700,000 bytes stay with it.
    EXPECT_EQ(read(gzipMember("second", 0), out), std::make_pair(8, 0));
    EXPECT_EQ(out, "second");
    EXPECT_EQ(read(member, out, large.size()), std::make_pair(8, 0));
    EXPECT_TRUE(out == large);
    // The throw from the cut member does not stick: a later success reports exit code 0.
    EXPECT_EQ(engine.exitCode(), 0);
    // Refused as the first part of its input ("not in gzip format"), not taken for trailing
    // garbage after the members read before.
    EXPECT_EQ(read("plain text", out), std::make_pair(-1, 0));
    // A refusal sets the exit code to 1, and the next member read successfully resets it to 0.
    EXPECT_EQ(engine.exitCode(), 1);
    EXPECT_EQ(read(gzipMember("third", 0), out), std::make_pair(8, 0));
    EXPECT_EQ(out, "third");
    EXPECT_EQ(engine.exitCode(), 0);
}

TEST(GzipEngine, ReadsOnlyWithinTheLimit) {
    testsupport::TempDir dir;
    const std::string member = gzipMember("limited", 0);
    // Bytes after the member are in the file, so only the limit can stop the engine from reading
    // them.
    writeFile(dir.file("m.gz"), member + "trailing bytes beyond");
    const int in = ::open(dir.file("m.gz").c_str(), O_RDONLY);
    tGzip engine;
    std::string out;
    engine.setNames("m.gz", "mem");
    // The limit is one byte short of the member, so its final trailer byte cannot be read.
    engine.setInput(in, static_cast<long long>(member.size()) - 1);
    engine.setOutput(&out);
    ASSERT_EQ(tGzip::DEFLATED, engine.getMethod());
    EXPECT_THROW(engine.work(), int); // the trailer's last byte lies past the limit
    ::close(in);
}

TEST(GzipEngine, ReadErrorWhileCompressingIsFatal) {
    testsupport::TempDir dir;
    // Reading /proc/self/mem from offset 0 fails, which gives a read error on an fd that opened
    // fine.
    const int in = ::open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(in, 0);
    const int out = ::open(dir.file("out.gz").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    tGzip engine;
    engine.setNames("mem", "out.gz");
    EXPECT_THROW(engine.zip(in, out, "mem", 0), int);
    ::close(in);
    ::close(out);
}

TEST(GzipEngine, WriteErrorIsFatal) {
    testsupport::TempDir dir;
    writeFile(dir.file("in"), "data");
    const int in = ::open(dir.file("in").c_str(), O_RDONLY);
    // Every write to /dev/full fails with "No space left on device".
    const int out = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(out, 0);
    tGzip engine;
    engine.setNames("in", "/dev/full");
    EXPECT_THROW(engine.zip(in, out, "in", 0), int);
    ::close(in);
    ::close(out);
}

TEST(GzipEngine, LzwFromTheRealCompress) {
    testsupport::TempDir dir;
    const std::string repetitive = textCorpus(600000);
    const std::string mixed = textCorpus(100000) + testsupport::randomBytes(150000, 9) +
                              textCorpus(100000) + testsupport::randomBytes(150000, 10);
    for (const std::string* content : {&repetitive, &mixed}) {
        // Not 9: compress's own reader refuses what it writes with -b9 once the table fills.
        for (int bits : {10, 12, 13, 16}) {
            writeFile(dir.file("z.txt"), *content);
            int status = -1;
            const std::string z = runOutput("compress -c -f -b " + std::to_string(bits) + " " +
                                                quoted(dir.file("z.txt")),
                                            &status);
            ASSERT_EQ(0, status);
            // Checks the LZW magic bytes first, so a wrong tool's output is not decoded.
            ASSERT_EQ(std::string("\x1f\x9d", 2), z.substr(0, 2));
            int result = -1;
            EXPECT_TRUE(*content == decode(z, &result)) << bits << " " << content->size();
            EXPECT_EQ(0, result) << bits;
        }
    }
}

TEST(GzipEngine, LzwDamagedAndRefused) {
    testsupport::TempDir dir;
    writeFile(dir.file("z.txt"), textCorpus(20000));
    int status = -1;
    const std::string z = runOutput("compress -c -f " + quoted(dir.file("z.txt")), &status);
    ASSERT_EQ(0, status);
    std::string tooWide = z;
    // Byte 2 holds the block-mode bit 0x80 and the widest code in its low bits. Widths 17 and 8
    // lie outside the 9-to-16 range compress writes.
    tooWide[2] = static_cast<char>(0x80 | 17);
    std::string tooNarrow = z;
    tooNarrow[2] = static_cast<char>(0x80 | 8);
    std::string badFirst = z;
    badFirst[3] = '\xff';
    badFirst[4] = '\x01'; // first code 511: no string yet
    std::string ahead = z;
    // Runs of 0xff make every code all ones, well beyond the codes defined so far.
    for (std::size_t i = 200; i < 240; ++i)
        ahead[i] = '\xff'; // codes past the next free one
    for (const std::string* bad : {&tooWide, &tooNarrow, &badFirst, &ahead}) {
        int result = 0;
        decode(*bad, &result);
        EXPECT_EQ(1, result);
    }
    // gzipUnlzwMemory takes the stream without its two magic bytes, starting at the flag byte.
    const std::string body = z.substr(2);
    std::string out;
    EXPECT_EQ(
        0, gzipUnlzwMemory(reinterpret_cast<const unsigned char*>(body.data()), body.size(), &out));
    EXPECT_EQ(textCorpus(20000), out);
}

TEST(GzipEngine, PackFixtures) {
    const std::vector<std::string> contents = {"ab", "abracadabra", textCorpus(5000),
                                               std::string(300, 'q') + "r"};
    for (const std::string& content : contents) {
        const std::string packed = archivetest::packEncode(content);
        int result = -1;
        EXPECT_TRUE(content == decode(packed, &result));
        EXPECT_EQ(0, result);
    }
}

TEST(GzipEngine, PackDamagedVariants) {
    const std::string good = archivetest::packEncode("abracadabra, abracadabra");
    // Byte 6 is the deepest code length, and the per-level leaf counts follow from byte 7. So 6 +
    // maxLen indexes the last level's count.
    const int maxLen = static_cast<unsigned char>(good[6]);
    std::string tooDeep = good;
    // Depth 26 is too deep and depth 0 gives no levels at all.
    tooDeep[6] = 26;
    std::string noLevels = good;
    noLevels[6] = 0;
    std::string tooMany = good;
    tooMany[7] = '\x05'; // five leaves of one bit
    std::string incomplete = good;
    // Two extra leaves at the deepest level make the tree impossible; 0xff there is far beyond any
    // real count.
    incomplete[6 + maxLen] = static_cast<char>(incomplete[6 + maxLen] + 2);
    std::string hugeLeafCount = good;
    hugeLeafCount[6 + maxLen] = '\xff';
    std::string wrongLength = good;
    // Byte 5 is the last byte of the stored original length; one more than the data yields must
    // fail.
    wrongLength[5] = static_cast<char>(wrongLength[5] + 1);
    for (const std::string* bad :
         {&tooDeep, &noLevels, &tooMany, &incomplete, &hugeLeafCount, &wrongLength}) {
        int result = 0;
        decode(*bad, &result);
        EXPECT_EQ(1, result);
    }
    int result = 0;
    // Dropping the last two bytes leaves the data short of the stored length.
    decode(good.substr(0, good.size() - 2), &result);
    EXPECT_EQ(1, result);
}

TEST(GzipEngine, LzhFixtures) {
    using archivetest::LzhToken;
    std::vector<LzhToken> far;
    for (int i = 0; i < 8200; ++i)
        far.push_back({static_cast<int>((i * 7919) % 251), 0, 0});
    far.push_back({-1, 200, 8192});
    far.push_back({-1, 3, 1});
    const std::vector<std::vector<LzhToken>> cases = {
        {{'a', 0, 0}},                                          // one literal: constant tables
        {{'a', 0, 0}, {'b', 0, 0}, {'c', 0, 0}, {-1, 9, 3}},    // overlapping match
        {{'x', 0, 0}, {-1, 256, 1}, {'y', 0, 0}, {-1, 256, 1}}, // longest matches
        {{'a', 0, 0}, {'b', 0, 0}, {-1, 3, 2}, {-1, 5, 4}, {'z', 0, 0}, {-1, 17, 6}},
        far, // the whole window
    };
    for (const auto& tokens : cases) {
        const std::string encoded = archivetest::lzhEncode(tokens);
        int result = -1;
        // lzhExpand gives the text the tokens stand for, independent of the decoder under test.
        EXPECT_EQ(archivetest::lzhExpand(tokens), decode(encoded, &result));
        EXPECT_EQ(0, result);
    }
}

TEST(GzipEngine, LzhDamagedVariants) {
    using archivetest::LzhToken;
    const std::vector<LzhToken> tokens = {{'a', 0, 0}, {'b', 0, 0}, {'a', 0, 0},
                                          {-1, 4, 2},  {'c', 0, 0}, {-1, 6, 3}};
    const std::string good = archivetest::lzhEncode(tokens);
    std::string badCount = good;
    // Byte 4 is set far too high, 6 bytes is a cut stream, and bit 6 of byte 5 is flipped.
    badCount[4] = '\xff'; // more code-length codes than there are
    std::string truncated = good.substr(0, 6);
    std::string flipped = good;
    flipped[5] ^= 0x40;
    for (const std::string* bad : {&badCount, &truncated, &flipped}) {
        std::string out;
        const int result = gzipDecodeMemory(reinterpret_cast<const unsigned char*>(bad->data()),
                                            bad->size(), &out);
        EXPECT_EQ(1, result);
    }
    // Every single-bit flip either fails or decodes; none may crash or run away.
    for (std::size_t i = 2; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string variant = good;
            variant[i] ^= static_cast<char>(1 << bit);
            std::string out;
            gzipDecodeMemory(reinterpret_cast<const unsigned char*>(variant.data()), variant.size(),
                             &out);
            // Decoding must end and stay under 70 MiB of output, whatever the damaged tables say.
            EXPECT_LE(out.size(), 70u * 1024 * 1024);
        }
    }
}

TEST(GzipEngine, ZipFileAsMember) {
    testsupport::TempDir dir;
    const std::string content = textCorpus(30000);
    writeFile(dir.file("one.txt"), content);
    writeFile(dir.file("two.txt"), "second");
    const std::string zipOne = dir.file("one.zip");
    ASSERT_EQ(0, testsupport::run("cd " + quoted(dir.path()) + " && zip -q one.zip one.txt"));
    ASSERT_EQ(0, testsupport::run("cd " + quoted(dir.path()) + " && zip -q -0 stored.zip one.txt"));
    // desc.zip is written with -fd; stored.zip stores the file with -0.
    ASSERT_EQ(0, testsupport::run("cd " + quoted(dir.path()) + " && zip -q -fd desc.zip one.txt"));
    ASSERT_EQ(0,
              testsupport::run("cd " + quoted(dir.path()) + " && zip -q two.zip one.txt two.txt"));
    ASSERT_EQ(0,
              testsupport::run("cd " + quoted(dir.path()) + " && zip -q -P pw secret.zip one.txt"));
    for (const char* name : {"one.zip", "stored.zip", "desc.zip"}) {
        int result = -1;
        EXPECT_TRUE(content == decode(readFile(dir.file(name)), &result)) << name;
        EXPECT_EQ(0, result) << name;
    }
    int result = 0;
    // The first entry's content is still written, yet the result is 1 because a second entry
    // follows.
    EXPECT_TRUE(content == decode(readFile(dir.file("two.zip")), &result));
    EXPECT_EQ(1, result); // more than one entry: written, but not a success
    // The encrypted entry is refused with 1; the decoder takes no password.
    decode(readFile(dir.file("secret.zip")), &result);
    EXPECT_EQ(1, result);
}

TEST(GzipEngine, LzwWritingIsRefused) {
    EXPECT_EQ(1, lzw(0, 1));
    // A second call answers the same refusal.
    EXPECT_EQ(1, lzw(0, 1));
}

// The names in the engine's messages are an archive's and its entries', from outside: shown
// escaped, on the standard error stream (a refused input) and on the console (a failed write).
TEST(GzipEngine, MessagesShowTheNamesEscaped) {
    testsupport::TempDir dir;
    for (const char end : {'\n', '\r'}) {
        // forged appends text that ends in the given line ending. Both '\n' and '\r' must come out
        // escaped.
        const std::string name = "a.rdz" + forgedlines::forged(end);
        {
            // Each block has its own engine, so the refusal's state cannot reach the write
            // failure.
            tGzip engine;
            engine.setNames(name.c_str(), "out");
            const std::string plain = "plain text, no member";
            engine.setInput(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
            testing::internal::CaptureStderr();
            // The refusal comes from getMethod itself, before any work, and goes to stderr.
            EXPECT_LT(engine.getMethod(), 0);
            const std::string refusal = testing::internal::GetCapturedStderr();
            EXPECT_EQ(refusal, "\ngzip: " + forgedlines::escaped(name) + ": not in gzip format\n");
            EXPECT_TRUE(forgedlines::noForgedLine(refusal));
        }
        {
            writeFile(dir.file("in"), "data");
            const int in = ::open(dir.file("in").c_str(), O_RDONLY);
            const int out = ::open("/dev/full", O_WRONLY);
            ASSERT_GE(out, 0);
            tGzip engine;
            engine.setNames("in", name.c_str());
            testing::internal::CaptureStdout();
            // The failed write throws and its message goes to stdout, not stderr.
            EXPECT_THROW(engine.zip(in, out, "in", 0), int);
            const std::string failure = testing::internal::GetCapturedStdout();
            ::close(in);
            ::close(out);
            EXPECT_EQ(failure,
                      "\ngzip: " + forgedlines::escaped(name) + ": No space left on device\n");
            EXPECT_TRUE(forgedlines::noForgedLine(failure));
        }
    }
}
