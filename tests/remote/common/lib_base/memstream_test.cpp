/*
 * Tests TMemoryStream, a growable byte block with a read/write position, by pinning the exact
 * little-endian bytes each typed write produces and checking each reader against them. Writers and
 * readers take an offset: -1 means the current position, which then advances, while any other
 * value addresses the block directly and leaves the position alone. Readers also take a check
 * flag: with 1 a short field throws a message that failureOf captures, and with 0 a short numeric
 * field reads as zero and the position stays. Further groups cover growth, texts, binary blocks,
 * string and variant lists, nested streams, the doCrp scrambler, and composite writes dispatching
 * through virtual typed operations.
 */
#include "memstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failureof.h"
#include "vxbase.h"

namespace {

using Bytes = std::vector<unsigned char>;

using basetest::failureOf;

// The whole block of the stream, header reserve included.
Bytes bytesOf(TMemoryStream& s) {
    // Length counts the header reserve, so a stream built as TMemoryStream(4) yields four zero
    // bytes before anything is written.
    return Bytes(s.Data(), s.Data() + s.Length());
}

// Clear resets length and position but keeps the capacity, and the final Position(0) makes the
// next -1 read start at the first loaded byte.
void load(TMemoryStream& s, Bytes const& bytes) {
    s.Clear();
    s.Write(bytes.data(), static_cast<unsigned int>(bytes.size()), -1);
    s.Position(0);
}

// ---------------------------------------------------------------------------------------------
// Typed numbers: one row per field kind

struct FieldCase {
    // Used both as the printed case and, with spaces replaced, as the gtest parameter name.
    char const* name;
    // Called with -1 to append at the position, or with a block offset such as 1.
    std::function<void(TMemoryStream&, int offset)> write;
    Bytes bytes; // little-endian layout
    // Reads the value back (nullptr: the kind has no reader).
    std::function<long double(TMemoryStream&, int offset, unsigned char check)> read;
    // The expected result of a read, cast through the same C type as the write and widened to long
    // double, so one field holds every kind from char to 64-bit integers and dates.
    long double value;
    // The exact message the reader throws when check is 1 and the field is one byte short; an
    // empty string where the row has no reader.
    char const* failure;
};

// Lets gtest print a failing case by its name instead of dumping the std::function members.
std::ostream& operator<<(std::ostream& os, FieldCase const& c) {
    return os << c.name;
}

// One instance of every TEST_P below runs per row of fieldCases.
class MemStreamFieldTest : public testing::TestWithParam<FieldCase> {};

// Writing once at -1 into an empty stream must produce exactly the row's bytes and advance the
// position by their count.
TEST_P(MemStreamFieldTest, LayoutIsExact) {
    TMemoryStream s;
    GetParam().write(s, -1);
    EXPECT_EQ(GetParam().bytes, bytesOf(s));
    EXPECT_EQ(GetParam().bytes.size(), s.Position());
}

// Two values are written back to back, so the second read only succeeds if the first consumed
// exactly the field's size; the final check confirms nothing is left over.
TEST_P(MemStreamFieldTest, RoundTrip) {
    if (!GetParam().read)
        GTEST_SKIP() << "no reader";
    TMemoryStream s;
    GetParam().write(s, -1);
    // The second copy sits right after the first, at the position the first write advanced to.
    GetParam().write(s, -1);
    s.Position(0);
    EXPECT_EQ(GetParam().value, GetParam().read(s, -1, 1));
    EXPECT_EQ(GetParam().value, GetParam().read(s, -1, 1));
    EXPECT_EQ(s.Length(), s.Position());
}

// With the swap flag set the expected layout is the row's bytes reversed, i.e. big-endian; for
// one-byte kinds reversing changes nothing. Reading with the same flag must reverse the bytes back
// into the original value.
TEST_P(MemStreamFieldTest, SwapFlagReversesMultiByteNumbers) {
    TMemoryStream s;
    s.SetSwapFlag(1);
    GetParam().write(s, -1);
    Bytes reversed = GetParam().bytes;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, bytesOf(s));
    if (!GetParam().read)
        return;
    s.Position(0);
    EXPECT_EQ(GetParam().value, GetParam().read(s, -1, 1));
}

// The field is loaded one byte short. With check 0 the read yields 0, with check 1 it throws the
// row's message, and in neither case may the position move.
TEST_P(MemStreamFieldTest, ShortReadAtPosition) {
    if (!GetParam().read)
        GTEST_SKIP() << "no reader";
    TMemoryStream s;
    // One byte fewer than the field needs; for one-byte kinds this leaves the stream empty.
    Bytes cut(GetParam().bytes.begin(), GetParam().bytes.end() - 1);
    load(s, cut);
    EXPECT_EQ(0, GetParam().read(s, -1, 0));
    EXPECT_EQ(0u, s.Position()) << "a short read does not move";
    EXPECT_EQ(GetParam().failure, failureOf([&] { GetParam().read(s, -1, 1); }));
    EXPECT_EQ(0u, s.Position());
}

// A marker byte fills offset 0, then the field is written at offset 1: its bytes must follow the
// marker while the position stays at 1, where the marker write left it.
TEST_P(MemStreamFieldTest, ExplicitOffsetLeavesThePosition) {
    TMemoryStream s;
    s.WriteVXByte(0xEE, -1);
    GetParam().write(s, 1);
    Bytes expected{0xEE};
    expected.insert(expected.end(), GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(expected, bytesOf(s));
    EXPECT_EQ(1u, s.Position());
    if (!GetParam().read)
        return;
    s.Position(0);
    EXPECT_EQ(GetParam().value, GetParam().read(s, 1, 1));
    EXPECT_EQ(0u, s.Position());
}

// Funnels both the reader's result and the stored value through one long double conversion, so the
// EXPECT_EQ calls compare like with like.
long double asValue(long double v) {
    return v;
}

// Builds a row from a kind suffix by pasting it onto WriteVX and ReadVX. The value is cast to
// cType before writing and before it is stored as the expectation, and the variadic arguments are
// the little-endian bytes. For example, HandleC with 0x0102 must write 0x02 then 0x01.
#define NUMBER_CASE(kind, cType, value, failure, ...)                                              \
    FieldCase {                                                                                    \
#kind,                                                                                 \
            [](TMemoryStream& s, int offset) {                                                 \
                s.WriteVX##kind(static_cast<cType>(value), offset);                            \
            },                                                                                 \
            Bytes{__VA_ARGS__},                                                                \
            [](TMemoryStream& s, int offset, unsigned char check) {                            \
                return asValue(s.ReadVX##kind(offset, check));                                 \
            },                                                                                 \
            asValue(static_cast<cType>(value)), failure           \
    }

// Every byte list is two's complement little-endian. For example, Short -300 is 0xFED4, written D4
// FE, and Int64 -0x0102030405060708 is 0xFEFDFCFBFAF9F8F8, written F8 F8 F9 FA FB FC FD FE.
const FieldCase fieldCases[] = {
    NUMBER_CASE(HandleC, unsigned short, 0x0102, "Invalid ReadVXHandleC", 0x02, 0x01),
    NUMBER_CASE(HandleF, int, -2, "Invalid ReadVXHandleF", 0xFE, 0xFF, 0xFF, 0xFF),
    NUMBER_CASE(HandleT, unsigned int, 0xA1B2C3D4u, "Invalid ReadVXHandleT", 0xD4, 0xC3, 0xB2,
                0xA1),
    NUMBER_CASE(HandleW, unsigned int, 0x01020304u, "Invalid ReadVXHandleW", 0x04, 0x03, 0x02,
                0x01),
    NUMBER_CASE(Msg, unsigned short, 0x8123, "Invalid ReadVXMsg", 0x23, 0x81),
    NUMBER_CASE(Int, int, 16909060, "Invalid ReadVXInt", 0x04, 0x03, 0x02, 0x01),
    NUMBER_CASE(Int64, long, -0x0102030405060708L, "Invalid ReadVXInt", 0xF8, 0xF8, 0xF9, 0xFA,
                0xFB, 0xFC, 0xFD, 0xFE),
    FieldCase{"Int64 pointer",
              [](TMemoryStream& s, int offset) {
                  // WriteVXInt64 is called with a void*, and the pointer's value is written as
                  // eight bytes. The row has no reader, so its value 0 and empty failure text go
                  // unused, and the reading tests skip it.
                  s.WriteVXInt64(reinterpret_cast<void*>(0x1122334455667788UL), offset);
              },
              Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, nullptr, 0, ""},
    NUMBER_CASE(Short, short, -300, "Invalid ReadVXShort", 0xD4, 0xFE),
    FieldCase{"Uint", [](TMemoryStream& s, int offset) { s.WriteVXUint(0xFFFFFFFEu, offset, 7); },
              Bytes{0xFE, 0xFF, 0xFF, 0xFF},
              [](TMemoryStream& s, int offset, unsigned char check) {
                  // This row is spelled out because WriteVXUint takes a third argument, 7, which
                  // the macro cannot pass; the expected bytes show the layout is still just the
                  // four value bytes.
                  return asValue(s.ReadVXUint(offset, check));
              },
              asValue(0xFFFFFFFEu), "Invalid ReadVXUint"},
    NUMBER_CASE(Uint64, unsigned long, 0x8877665544332211UL, "Invalid ReadVXUint64", 0x11, 0x22,
                0x33, 0x44, 0x55, 0x66, 0x77, 0x88),
    NUMBER_CASE(Uint16, unsigned short, 0xBEEF, "Invalid ReadVXUint16", 0xEF, 0xBE),
    NUMBER_CASE(int16, short, -1, "Invalid ReadVXint16", 0xFF, 0xFF),
    NUMBER_CASE(Color, int, 0x00FF8040, "Invalid ReadVXColor", 0x40, 0x80, 0xFF, 0x00),
    NUMBER_CASE(Char, char, 'A', "Invalid ReadVXChar", 0x41),
    NUMBER_CASE(Boolean, unsigned char, 1, "Invalid ReadVXBoolean", 0x01),
    NUMBER_CASE(Datetime, vxdatetime, 36526.5L, "Invalid ReadVXDatetime", 0x00, 0x00, 0x00, 0x00,
                0xD0, 0xD5, 0xE1, 0x40),
    NUMBER_CASE(Double, double, 1.5, "Invalid ReadVXDouble", 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0xF8, 0x3F),
    NUMBER_CASE(Dbgact, char, 'x', "Invalid ReadVXDbgact", 0x78),
    NUMBER_CASE(Dbgenv, char, 'y', "Invalid ReadVXDbgenv", 0x79),
    NUMBER_CASE(Coords, short, -2, "Invalid ReadVXCoords", 0xFE, 0xFF),
    NUMBER_CASE(Byte, unsigned char, 0xAB, "Invalid ReadVXByte", 0xAB),
    NUMBER_CASE(KeyCode, short, 0x1234, "Invalid ReadVXkeyCode", 0x34, 0x12),
    NUMBER_CASE(Word, unsigned short, 0x0A0B, "Invalid ReadVxWord", 0x0B, 0x0A),
    NUMBER_CASE(FileTime, long, 1700000000L, "Invalid ReadVxFileTime", 0x00, 0xF1, 0x53, 0x65, 0x00,
                0x00, 0x00, 0x00),
};

// gtest parameter names allow only letters, digits and underscores, so "Int64 pointer" becomes
// Int64_pointer.
INSTANTIATE_TEST_SUITE_P(Table, MemStreamFieldTest, testing::ValuesIn(fieldCases),
                         [](testing::TestParamInfo<FieldCase> const& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Reads at an explicit offset are clipped instead of failing, even with check 1: missing high
// bytes read as zero. At offset 0, 01 02 gives 0x0201; at offset 1, 0x02; past the end, 0.
TEST(MemStreamNumbers, ExplicitOffsetReadIsClippedNotFailed) {
    TMemoryStream s;
    load(s, Bytes{0x01, 0x02});
    // Only two of the int's four bytes exist here, yet no exception is thrown.
    EXPECT_EQ(0x0201, s.ReadVXInt(0, 1));
    EXPECT_EQ(0x02, s.ReadVXInt(1, 1));
    EXPECT_EQ(0, s.ReadVXInt(5, 1));
    EXPECT_EQ(0u, s.Position());
}

// With the swap flag set, 16909060 (0x01020304) lands in big-endian order. The short and byte
// written next are read back at position 4 with the same flag.
TEST(MemStreamNumbers, SwapFlagExamples) {
    TMemoryStream s;
    s.SetSwapFlag(1);
    // Reversed from the little-endian 04 03 02 01 pinned in the Int row.
    s.WriteVXInt(16909060, -1);
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x04}), bytesOf(s));
    s.WriteVXShort(0x1234, -1);
    s.WriteVXByte(0x56, -1);
    s.Position(4);
    EXPECT_EQ(0x1234, s.ReadVXShort(-1, 1));
    EXPECT_EQ(0x56, s.ReadVXByte(-1, 1));
    TMemoryStream plain;
    EXPECT_EQ(0, plain.SwapFlag());
}

// ---------------------------------------------------------------------------------------------
// Size, position and offsets

TEST(MemStreamGrowth, CapacityStepsOf256) {
    // The expectations here fit a rule of floor(needed / 256) + 1 steps of 256 whenever growth is
    // needed: 2 gives 256, 257 gives 512, and a fresh stream starts at capacity 1.
    TMemoryStream s;
    EXPECT_EQ(0u, s.Length());
    EXPECT_EQ(0u, s.Position());
    EXPECT_EQ(1u, s.Capacity());
    s.WriteVXByte(1, -1);
    EXPECT_EQ(1u, s.Capacity());
    // Two bytes no longer fit the initial capacity of 1.
    s.WriteVXByte(2, -1);
    EXPECT_EQ(256u, s.Capacity());
    std::vector<unsigned char> fill(254, 3);
    s.Write(fill.data(), 254, -1);
    EXPECT_EQ(256u, s.Length());
    EXPECT_EQ(256u, s.Capacity());
    s.WriteVXByte(4, -1);
    EXPECT_EQ(512u, s.Capacity());

    // One 256-byte write into the 1-byte start gives 512, not 256: a need that is an exact
    // multiple of 256 still moves to the next step.
    TMemoryStream single;
    std::vector<unsigned char> block(256, 7);
    single.Write(block.data(), 256, -1);
    EXPECT_EQ(512u, single.Capacity());
}

// 600 bytes grow the block to 768; Clear must then empty length and position without releasing it.
TEST(MemStreamGrowth, ClearKeepsTheCapacity) {
    TMemoryStream s;
    std::vector<unsigned char> block(600, 7);
    s.Write(block.data(), 600, -1);
    unsigned int capacity = s.Capacity();
    s.Clear();
    EXPECT_EQ(0u, s.Length());
    EXPECT_EQ(0u, s.Position());
    EXPECT_EQ(capacity, s.Capacity());
}

// With exact set to 1, Unlink sets the capacity to exactly the request but never below the current
// one. With 0, a request that needs growth is rounded to the 256 step: 1001 becomes 1024. A
// request too large to allocate throws and keeps 1024.
TEST(MemStreamGrowth, UnlinkExactAndLimit) {
    TMemoryStream s;
    s.Unlink(1000, 1);
    EXPECT_EQ(1000u, s.Capacity());
    s.Unlink(10, 1);
    EXPECT_EQ(1000u, s.Capacity()) << "never shrinks";
    s.Unlink(1000, 0);
    EXPECT_EQ(1000u, s.Capacity());
    // 1001 / 256 is 3, plus one step gives 4 * 256 = 1024.
    s.Unlink(1001, 0);
    EXPECT_EQ(1024u, s.Capacity());
    // This is the same message that a negative write offset produces.
    EXPECT_EQ("Memory Unlink Error!", failureOf([&] { s.Unlink(2863311530u, 0); }));
    EXPECT_EQ(1024u, s.Capacity());
}

// Position(n) clamps to the data length and returns the resulting position.
TEST(MemStreamPosition, ClampedToTheData) {
    TMemoryStream s;
    std::vector<unsigned char> ten(10, 1);
    s.Write(ten.data(), 10, -1);
    EXPECT_EQ(10u, s.Position(1000));
    EXPECT_EQ(10u, s.Position());
    EXPECT_EQ(3u, s.Position(3));
}

// A write at offset 8 into an empty stream grows the length to 12, zero-fills bytes 0 to 7, and
// leaves the position at 0.
TEST(MemStreamOffsets, WritePastTheEndLeavesZeros) {
    TMemoryStream s;
    s.Write("\x01\x02\x03\x04", 4, 8);
    EXPECT_EQ(12u, s.Length());
    EXPECT_EQ(0u, s.Position());
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), bytesOf(s));

    // Also after old data was cleared away.
    TMemoryStream reused;
    // After Clear the old 0xFF bytes still occupy the kept block; the gap before offset 4 must
    // nevertheless read as zeros.
    std::vector<unsigned char> old(20, 0xFF);
    reused.Write(old.data(), 20, -1);
    reused.Clear();
    reused.Write("\x09", 1, 4);
    EXPECT_EQ((Bytes{0, 0, 0, 0, 9}), bytesOf(reused));
}

// The reserve makes the length 4 from the start, and Clear restores exactly that length. The
// position counts from the end of the reserve, while explicit offsets count from the block start,
// so offset 0 writes into the reserve.
TEST(MemStreamOffsets, HeaderReserve) {
    TMemoryStream s(4);
    EXPECT_EQ(4u, s.Length());
    EXPECT_EQ(4u, s.HeaderReserve());
    EXPECT_EQ(0u, s.Position());
    // Position 0 maps to byte 4, so the int fills bytes 4 to 7 and the position becomes 4.
    s.WriteVXInt(7, -1);
    EXPECT_EQ((Bytes{0, 0, 0, 0, 7, 0, 0, 0}), bytesOf(s));
    EXPECT_EQ(4u, s.Position());
    // Offset 0 is absolute, so 9 overwrites the reserve bytes and the position is unchanged.
    s.WriteVXInt(9, 0);
    EXPECT_EQ((Bytes{9, 0, 0, 0, 7, 0, 0, 0}), bytesOf(s));
    EXPECT_EQ(4u, s.Position());
    s.Position(0);
    // The -1 read starts at position 0, i.e. byte 4, while the offset-0 read below fetches the
    // reserve's 9.
    EXPECT_EQ(7, s.ReadVXInt(-1, 1));
    EXPECT_EQ(9, s.ReadVXInt(0, 1));
    s.Clear();
    EXPECT_EQ(4u, s.Length());
}

// An offset below -1 throws the Unlink message before anything changes, and a Read at such an
// offset copies nothing.
TEST(MemStreamOffsets, NegativeOffsetFailsWithoutChange) {
    TMemoryStream s;
    s.WriteVXInt(1, -1);
    EXPECT_EQ("Memory Unlink Error!", failureOf([&] { s.WriteVXInt(2, -2); }));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), bytesOf(s));
    unsigned char dest[4] = {9, 9, 9, 9};
    EXPECT_EQ(0u, s.Read(dest, 4, -2));
}

// Read returns how many bytes it actually copied. From position 0: 2, then the single byte left,
// then 0.
TEST(MemStreamRawTransfer, ReadIsClipped) {
    TMemoryStream s;
    load(s, Bytes{1, 2, 3});
    unsigned char dest[8] = {};
    EXPECT_EQ(2u, s.Read(dest, 2, -1));
    EXPECT_EQ(2u, s.Position());
    EXPECT_EQ(1u, s.Read(dest, 8, -1));
    EXPECT_EQ(3, dest[0]);
    EXPECT_EQ(0u, s.Read(dest, 8, -1));
    // Offset 1 copies the two bytes after it, regardless of the position, which is at the end.
    EXPECT_EQ(2u, s.Read(dest, 8, 1));
    EXPECT_EQ(0u, s.Read(dest, 8, 3));
    EXPECT_EQ(0u, s.Write(dest, 0, -1));
}

TEST(MemStreamRawTransfer, WriteFromTheStreamsOwnBytes) {
    TMemoryStream s;
    std::vector<unsigned char> block(200);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i);
    // 200 bytes leave capacity 256, so the next 200-byte write needs 400 and must grow to 512
    // while its source, Data(), points into the block being grown.
    s.Write(block.data(), 200, -1);
    // The source lies in the block that this write grows.
    s.Write(s.Data(), 200, -1);
    Bytes expected(block.begin(), block.end());
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(expected, bytesOf(s));
}

// BufferSize(n, 0) sets the length: shrinking to 2 pulls position 4 back to 2, and growing to 6
// zero-fills the new bytes instead of restoring the old 5s.
TEST(MemStreamBufferSize, ZeroFillsAndClampsThePosition) {
    TMemoryStream s;
    load(s, Bytes{5, 5, 5, 5});
    s.Position(4);
    s.BufferSize(2, 0);
    EXPECT_EQ(2u, s.Position());
    s.BufferSize(6, 0);
    EXPECT_EQ((Bytes{5, 5, 0, 0, 0, 0}), bytesOf(s));
    // Capacity is still the 256 that load gave, and an exact request below it is ignored.
    s.BufferSize(10, 1);
    EXPECT_EQ(256u, s.Capacity()) << "exact never shrinks";
    s.BufferSize(300, 1);
    EXPECT_EQ(300u, s.Capacity());
}

// The pointer constructor copies the bytes, position, reserve and capacity, but not the swap flag,
// which starts at 0 in the copy.
TEST(MemStreamCopy, IsDeep) {
    TMemoryStream source(2);
    source.WriteVXInt(42, -1);
    source.SetSwapFlag(1);
    TMemoryStream copy(&source, true);
    EXPECT_EQ(bytesOf(source), bytesOf(copy));
    EXPECT_EQ(source.Position(), copy.Position());
    EXPECT_EQ(2u, copy.HeaderReserve());
    EXPECT_EQ(source.Capacity(), copy.Capacity());
    // The swap flag is not carried over.
    EXPECT_EQ(0, copy.SwapFlag());
    source.SetSwapFlag(0);
    // Offset 2 is the first byte after the 2-byte reserve, where 42 sits; the source still reading
    // 42 shows the blocks are separate. The source's flag was cleared above so its read is not
    // byte-reversed.
    copy.WriteVXInt(7, 2);
    EXPECT_EQ(42, source.ReadVXInt(2, 1));
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(MemStreamTexts, Layouts) {
    // WriteVXString writes the bytes plus a terminating 0; a null pointer and an empty tString
    // each write a lone 0, and WithoutTerm writes no terminator at all.
    TMemoryStream s;
    s.WriteVXString("abc", -1);
    s.WriteVXString(tString("de"), -1);
    // A null pointer is written like an empty text.
    s.WriteVXString(static_cast<char const*>(nullptr), -1);
    s.WriteVXString(tString(), -1);
    s.WriteVXStringWithoutTerm(tString("fg"), -1);
    EXPECT_EQ((Bytes{'a', 'b', 'c', 0, 'd', 'e', 0, 0, 0, 'f', 'g'}), bytesOf(s));

    // A tString holding an embedded NUL with length 3 writes all three bytes, then the terminator.
    TMemoryStream nul;
    nul.WriteVXString(tString("a\0b", static_cast<unsigned char>(0), 3UL), -1);
    EXPECT_EQ((Bytes{'a', 0, 'b', 0}), bytesOf(nul));
}

// Each read consumes the text and its terminator. Once the data is used up, check 0 yields an
// empty text and check 1 throws.
TEST(MemStreamTexts, RoundTripAndEnd) {
    TMemoryStream s;
    s.WriteVXString("first", -1);
    s.WriteVXString("", -1);
    s.WriteVXString("third", -1);
    s.Position(0);
    EXPECT_STREQ("first", s.ReadVXString(-1, 1).c_str());
    EXPECT_STREQ("", s.ReadVXString(-1, 1).c_str());
    EXPECT_STREQ("third", s.ReadVXStringConst(-1, 1).c_str());
    EXPECT_EQ(s.Length(), s.Position());
    // At the end, with check 0, the result is empty rather than an exception.
    EXPECT_STREQ("", s.ReadVXString(-1, 0).c_str());
    EXPECT_EQ("Invalid TMemoryStream::ReadVXString", failureOf([&] { s.ReadVXString(-1, 1); }));
}

// Without a 0 anywhere in the remaining bytes, both check values return an empty text, neither
// throws, and the position stays at 0.
TEST(MemStreamTexts, NoTerminatorReadsEmptyAndStays) {
    TMemoryStream s;
    load(s, Bytes{0x41, 0x42});
    EXPECT_STREQ("", s.ReadVXString(-1, 1).c_str());
    EXPECT_EQ(0u, s.Position());
    EXPECT_STREQ("", s.ReadVXString(-1, 0).c_str());
    EXPECT_EQ(0u, s.Position());
}

// Reading at offset 3 returns "cd" and leaves the position. Offset 6 equals the length, so check 0
// gives empty and check 1 throws.
TEST(MemStreamTexts, ExplicitOffset) {
    TMemoryStream s;
    load(s, Bytes{'a', 'b', 0, 'c', 'd', 0});
    EXPECT_STREQ("cd", s.ReadVXString(3, 1).c_str());
    EXPECT_EQ(0u, s.Position());
    EXPECT_STREQ("", s.ReadVXString(6, 0).c_str());
    EXPECT_EQ("Invalid TMemoryStream::ReadVXString", failureOf([&] { s.ReadVXString(6, 1); }));
    // Offset 10 lies past the 6 bytes, so bytes 6 to 9 are zero-filled and "xy" plus its
    // terminator ends at 13.
    s.WriteVXString("xy", 10);
    EXPECT_EQ(13u, s.Length());
    EXPECT_STREQ("xy", s.ReadVXString(10, 1).c_str());
}

// Small texts are one length byte followed by the text with no terminator, and an empty text is a
// single 0.
TEST(MemStreamSmallTexts, LayoutLimitAndRoundTrip) {
    TMemoryStream s;
    s.WriteSmallVXString("hi", -1);
    s.WriteSmallVXString("", -1);
    s.WriteSmallVXString(tString("ok"), -1);
    EXPECT_EQ((Bytes{2, 'h', 'i', 0, 2, 'o', 'k'}), bytesOf(s));
    s.Position(0);
    EXPECT_STREQ("hi", s.ReadSmallVXString(-1, 1).c_str());
    EXPECT_STREQ("", s.ReadSmallVXString(-1, 1).c_str());
    EXPECT_STREQ("ok", s.ReadSmallVXString(-1, 1).c_str());
    // The length byte is read first, so running out of data surfaces as ReadVXByte's message.
    EXPECT_EQ("Invalid ReadVXByte", failureOf([&] { s.ReadSmallVXString(-1, 1); }));

    TMemoryStream longest;
    // 254 is the longest length accepted: one length byte plus 254 bytes gives 255.
    longest.WriteSmallVXString(std::string(254, 'z').c_str(), -1);
    EXPECT_EQ(255u, longest.Length());
    EXPECT_EQ(254, longest.Data()[0]);
    TMemoryStream tooLong;
    // A 255-byte text is rejected before anything is written, so the length stays 0.
    EXPECT_EQ("Incompatible string size.",
              failureOf([&] { tooLong.WriteSmallVXString(std::string(255, 'z').c_str(), -1); }));
    EXPECT_EQ(0u, tooLong.Length());
}

// A length byte of 5 followed by only two bytes still yields a 5-byte text whose missing three
// bytes read as 0, without an exception.
TEST(MemStreamSmallTexts, MissingBytesReadAsZeroAndOffsets) {
    TMemoryStream s;
    load(s, Bytes{5, 'A', 'B'});
    tString const& text = s.ReadSmallVXString(-1, 1);
    EXPECT_EQ(5, text.Length());
    EXPECT_EQ(0, std::memcmp("AB\0\0\0", text.c_str(), 5));

    // Offset 3 zero-fills bytes 0 to 2 and leaves the position at 0, and the read at the same
    // offset also leaves it there.
    TMemoryStream at;
    at.WriteSmallVXString("xy", 3);
    EXPECT_EQ((Bytes{0, 0, 0, 2, 'x', 'y'}), bytesOf(at));
    EXPECT_EQ(0u, at.Position());
    EXPECT_STREQ("xy", at.ReadSmallVXString(3, 1).c_str());
    EXPECT_EQ(0u, at.Position());
}

// A small buffer is one size byte followed by the raw bytes. ReadSmallBufferSize reads that byte,
// and ReadSmallBufer then copies the given number of bytes.
TEST(MemStreamSmallBuffers, LengthByteThenBytes) {
    TMemoryStream s;
    unsigned char data[3] = {1, 2, 3};
    s.WriteSmallBuffer(data, 3, -1);
    EXPECT_EQ((Bytes{3, 1, 2, 3}), bytesOf(s));
    s.Position(0);
    unsigned char n = s.ReadSmallBufferSize(-1, 1);
    ASSERT_EQ(3, n);
    unsigned char back[3] = {};
    EXPECT_EQ(3u, s.ReadSmallBufer(back, n, -1, 0));
    EXPECT_EQ(0, std::memcmp(data, back, 3));
    unsigned char atOffset[3] = {};
    EXPECT_EQ(3, s.ReadSmallBufferSize(0, 1));
    EXPECT_EQ(3u, s.ReadSmallBufer(atOffset, 3, 1, 0));
    EXPECT_EQ(0, std::memcmp(data, atOffset, 3));
}

// ---------------------------------------------------------------------------------------------
// Binary blocks and buffers

TEST(MemStreamBinary, LayoutAndFailures) {
    // WriteVXBin writes a 4-byte little-endian count, then the bytes.
    TMemoryStream s;
    unsigned char data[3] = {0xAA, 0xBB, 0xCC};
    s.WriteVXBin(data, 3, -1, 0);
    EXPECT_EQ((Bytes{3, 0, 0, 0, 0xAA, 0xBB, 0xCC}), bytesOf(s));
    // A negative size throws before writing, so the length stays 7.
    EXPECT_EQ("Invalid negative buffer size on TMemoryStream::WriteVXBin",
              failureOf([&] { s.WriteVXBin(data, -1, -1, 0); }));
    EXPECT_EQ(7u, s.Length());

    TMemoryStream at;
    // Offset 10 zero-fills bytes 0 to 9; the 4-byte count and 2 data bytes end at 16.
    at.WriteVXBin(data, 2, 10, 0);
    EXPECT_EQ(16u, at.Length());
    EXPECT_EQ((Bytes{2, 0, 0, 0, 0xAA, 0xBB}), Bytes(at.Data() + 10, at.Data() + 16));

    TMemoryStream pre;
    // With the last argument set to 1, the block is one byte longer and that byte is 0.
    pre.WriteVXBin(data, 3, -1, 1);
    EXPECT_EQ(8u, pre.Length()) << "pre-size reserves one byte more";
    EXPECT_EQ(0, pre.Data()[7]);
}

// The 4-byte count 5 is followed by five bytes. ReadVXBin consumes both count and data, 4 + 5 = 9,
// and returns the count read.
TEST(MemStreamBinary, SizePeekAndRead) {
    TMemoryStream s;
    load(s, Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5});
    // At -1 with check 0 the size is returned but the position stays at 0.
    EXPECT_EQ(5, s.ReadVXBinSize(-1, 0));
    EXPECT_EQ(0u, s.Position());
    unsigned char dest[5] = {};
    EXPECT_EQ(5, s.ReadVXBin(dest, -1, 1));
    EXPECT_EQ(9u, s.Position());
    EXPECT_EQ(5, dest[4]);
    EXPECT_EQ(5, s.ReadVXBinSize(0, 1));

    // The count says 5 but only 3 data bytes follow, so the result is clipped to 3.
    TMemoryStream cut;
    load(cut, Bytes{5, 0, 0, 0, 1, 2, 3});
    unsigned char part[5] = {};
    EXPECT_EQ(3, cut.ReadVXBin(part, -1, 1)) << "clipped to the data";

    // Three bytes cannot hold the count. Check 0 gives 0 without moving, while check 1 throws,
    // naming ReadVXInt because the count is read through it.
    TMemoryStream shortPrefix;
    load(shortPrefix, Bytes{5, 0, 0});
    EXPECT_EQ(0, shortPrefix.ReadVXBinSize(-1, 0));
    EXPECT_EQ(0u, shortPrefix.Position());
    EXPECT_EQ("Invalid ReadVXInt", failureOf([&] { shortPrefix.ReadVXBinSize(-1, 1); }));

    // A count of -1 copies nothing.
    TMemoryStream negative;
    load(negative, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1});
    EXPECT_EQ(0, negative.ReadVXBin(part, -1, 1));
}

// A tBinaryBuffer is written as a 4-byte size plus its data, and reading it back adds one extra
// zero byte: 3 bytes written come back as 4.
TEST(MemStreamBinaryBuffer, ReadBackIsOneZeroByteLonger) {
    tBinaryBuffer written;
    written = tBinaryRef::Create(3);
    std::memcpy(written.GetData(), "\x07\x08\x09", 3);
    TMemoryStream s;
    s.WriteVXBinaryBuffer(written, -1);
    EXPECT_EQ((Bytes{3, 0, 0, 0, 7, 8, 9}), bytesOf(s));
    s.Position(0);
    tBinaryBuffer back;
    s.ReadVXBinaryBuffer(back, -1, 1);
    // 3 data bytes plus the appended 0.
    ASSERT_EQ(4, back.GetSize());
    EXPECT_EQ(0, std::memcmp("\x07\x08\x09\x00", back.GetData(), 4));
    EXPECT_EQ(7u, s.Position());

    // An empty buffer writes a count of 0 and reads back as a single zero byte.
    tBinaryBuffer empty;
    TMemoryStream e;
    e.WriteVXBinaryBuffer(empty, -1);
    EXPECT_EQ((Bytes{0, 0, 0, 0}), bytesOf(e));
    e.Position(0);
    e.ReadVXBinaryBuffer(back, -1, 1);
    EXPECT_EQ(1, back.GetSize());
}

// A count of -1 reads as an empty buffer of size 0 and consumes only the 4 count bytes, leaving
// 0x55 unread.
TEST(MemStreamBinaryBuffer, SpecialAndInvalidPrefixes) {
    TMemoryStream minusOne;
    load(minusOne, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x55});
    tBinaryBuffer buffer;
    minusOne.ReadVXBinaryBuffer(buffer, -1, 1);
    EXPECT_EQ(0, buffer.GetSize());
    EXPECT_EQ(4u, minusOne.Position());

    // A count of -2 throws even with check 0.
    TMemoryStream minusTwo;
    load(minusTwo, Bytes{0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ("Invalid binary buffer",
              failureOf([&] { minusTwo.ReadVXBinaryBuffer(buffer, -1, 0); }));

    // A 2-byte prefix throws the ReadVXInt message, again even with check 0.
    TMemoryStream missing;
    load(missing, Bytes{1, 0});
    EXPECT_EQ("Invalid ReadVXInt", failureOf([&] { missing.ReadVXBinaryBuffer(buffer, -1, 0); }));
}

// The count 0x7FFFFFFF is far beyond the 3 bytes present. Check 1 throws and check 0 returns
// quietly; in both cases the buffer keeps its old ref, so nothing was allocated or swapped in, and
// the position stays 0.
TEST(MemStreamBinaryBuffer, LyingLengthAllocatesNothing) {
    TMemoryStream s;
    load(s, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    tBinaryBuffer buffer;
    buffer = tBinaryRef::Create(2);
    tBinaryRef* before = buffer.GetRef();
    EXPECT_EQ("Invalid binary buffer", failureOf([&] { s.ReadVXBinaryBuffer(buffer, -1, 1); }));
    EXPECT_EQ(before, buffer.GetRef());
    EXPECT_EQ(0u, s.Position());
    s.ReadVXBinaryBuffer(buffer, -1, 0);
    EXPECT_EQ(before, buffer.GetRef());
    EXPECT_EQ(0u, s.Position());
}

// ---------------------------------------------------------------------------------------------
// Lists of texts

TEST(MemStreamStringList, LayoutAndAppendingRead) {
    // A list is written as a 4-byte count, then each text with its terminator. Reading appends
    // after existing entries, so "x" stays first.
    tStringList list;
    list.AddString("a");
    list.AddString("bc");
    TMemoryStream s;
    s.WriteVXStringList(list, -1);
    EXPECT_EQ((Bytes{2, 0, 0, 0, 'a', 0, 'b', 'c', 0}), bytesOf(s));
    s.Position(0);
    tStringList back;
    back.AddString("x");
    s.ReadVXStringList(back, -1, 1);
    ASSERT_EQ(3, back.GetCount());
    EXPECT_STREQ("x", back.GetString(0));
    EXPECT_STREQ("a", back.GetString(1));
    EXPECT_STREQ("bc", back.GetString(2));
    EXPECT_EQ(9u, s.Position());
}

// A 3-byte count cannot be read: check 0 leaves the list untouched, and check 1 throws.
TEST(MemStreamStringList, ShortAndLyingData) {
    tStringList list;
    TMemoryStream s;
    load(s, Bytes{1, 0, 0});
    s.ReadVXStringList(list, -1, 0);
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ("Invalid ReadStringList", failureOf([&] { s.ReadVXStringList(list, -1, 1); }));

    // The count 40 42 0F 00 is 1000000, but the data holds only "a" and an unterminated "b".
    // Reading throws at "b" even with check 0, and neither the list nor the position keeps partial
    // results.
    TMemoryStream lying;
    load(lying, Bytes{0x40, 0x42, 0x0F, 0x00, 'a', 0, 'b'});
    EXPECT_EQ("Invalid TMemoryStream::ReadVXString",
              failureOf([&] { lying.ReadVXStringList(list, -1, 0); }));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(0u, lying.Position()) << "the stream keeps its state";

    // A zero count consumes exactly its 4 bytes and adds nothing.
    TMemoryStream empty;
    load(empty, Bytes{0, 0, 0, 0});
    empty.ReadVXStringList(list, -1, 1);
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(4u, empty.Position());
}

// ---------------------------------------------------------------------------------------------
// Variants

tVariant* makeVariant(char type) {
    // The variant is returned as a raw pointer; the tests hand each one to a list's Add and never
    // delete it themselves.
    tVariant* v = new tVariant();
    v->ValueType(type);
    return v;
}

// fill prepares a variant, and bytes is its exact encoding.
struct VariantCase {
    char const* name;
    std::function<void(tVariant&)> fill;
    Bytes bytes;
};

std::ostream& operator<<(std::ostream& os, VariantCase const& c) {
    return os << c.name;
}

class MemStreamVariantTest : public testing::TestWithParam<VariantCase> {};

// Writes, compares, reads back, then writes the result again and compares once more, so a read
// that drops or changes data shows up as different bytes.
TEST_P(MemStreamVariantTest, LayoutAndRoundTrip) {
    tVariant value;
    GetParam().fill(value);
    TMemoryStream s;
    s.WriteVXVariant(value, 99); // the offset is ignored
    EXPECT_EQ(GetParam().bytes, bytesOf(s));

    s.Position(0);
    tVariant back;
    s.ReadVXVariant(back, -1, 1);
    EXPECT_EQ(s.Length(), s.Position());
    // A fresh stream, so the second encoding starts at byte 0.
    TMemoryStream again;
    again.WriteVXVariant(back, -1);
    EXPECT_EQ(GetParam().bytes, bytesOf(again)) << "written again, the same bytes";
}

// Each encoding is one type letter, then a payload. C is a terminated text, N and D an 8-byte
// double, L one byte, and U or an unknown letter nothing. A is a 4-byte count followed by its
// items, each encoded the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, MemStreamVariantTest,
    testing::Values(VariantCase{"text",
                                [](tVariant& v) {
                                    v.ValueType('C');
                                    v.AsString() = "hi";
                                },
                                Bytes{'C', 'h', 'i', 0}},
                    VariantCase{"number",
                                [](tVariant& v) {
                                    v.ValueType('N');
                                    v.AsNumber() = 1.5;
                                },
                                Bytes{'N', 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
                    VariantCase{"date",
                                [](tVariant& v) {
                                    v.ValueType('D');
                                    v.AsDate() = 2.0L;
                                },
                                Bytes{'D', 0, 0, 0, 0, 0, 0, 0, 0x40}},
                    VariantCase{"logical",
                                [](tVariant& v) {
                                    v.ValueType('L');
                                    v.AsLogical() = 1;
                                },
                                Bytes{'L', 1}},
                    VariantCase{"undefined", [](tVariant& v) {}, Bytes{'U'}},
                    VariantCase{"other_letter", [](tVariant& v) { v.ValueType('Z'); }, Bytes{'Z'}},
                    VariantCase{"text_with_nul",
                                [](tVariant& v) {
                                    // A text containing a NUL cannot use the terminated form, so
                                    // it is written as 'I', a 4-byte length of 3, then the raw
                                    // bytes.
                                    v.ValueType('C');
                                    v.AsString() =
                                        tString("A\0B", static_cast<unsigned char>(0), 3UL);
                                },
                                Bytes{'I', 3, 0, 0, 0, 'A', 0, 'B'}},
                    VariantCase{"list",
                                [](tVariant& v) {
                                    // 1.0 as a double is 0x3FF0000000000000, written low byte
                                    // first; the second item is a logical left at its default 0.
                                    v.ValueType('A');
                                    tVariant* n = makeVariant('N');
                                    n->AsNumber() = 1.0;
                                    v.AsList().Add(n);
                                    v.AsList().Add(makeVariant('L'));
                                },
                                Bytes{'A', 2, 0, 0, 0, 'N', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 'L', 0}},
                    VariantCase{"nested_list",
                                [](tVariant& v) {
                                    v.ValueType('A');
                                    tVariant* inner = makeVariant('A');
                                    tVariant* text = makeVariant('C');
                                    text->AsString() = "z";
                                    inner->AsList().Add(text);
                                    v.AsList().Add(inner);
                                },
                                Bytes{'A', 1, 0, 0, 0, 'A', 1, 0, 0, 0, 'C', 'z', 0}}),
    [](testing::TestParamInfo<VariantCase> const& info) { return std::string(info.param.name); });

// The 'I' form reads back as type 'C' with all three bytes, which is why the table's re-encoding
// produces 'I' again.
TEST(MemStreamVariant, TextWithNulReadsBackAsText) {
    TMemoryStream s;
    load(s, Bytes{'I', 3, 0, 0, 0, 'A', 0, 'B'});
    tVariant back;
    s.ReadVXVariant(back, -1, 1);
    EXPECT_EQ('C', back.GetType());
    ASSERT_EQ(3, back.AsString().Length());
    EXPECT_EQ(0, std::memcmp("A\0B", back.AsString().c_str(), 3));
}

// On an empty stream, check 0 leaves the variant's type and value untouched, and check 1 throws.
TEST(MemStreamVariant, MissingDataByCheckFlag) {
    TMemoryStream empty;
    tVariant value;
    value.ValueType('N');
    value.AsNumber() = 5;
    empty.ReadVXVariant(value, -1, 0);
    EXPECT_EQ('N', value.GetType());
    EXPECT_EQ(5, value.AsNumber());
    EXPECT_EQ("Invalid ReadVXVariant", failureOf([&] { empty.ReadVXVariant(value, -1, 1); }));

    // 'N' followed by only two of the eight double bytes. Check 0 sets type N with value 0; check
    // 1 throws the double reader's message and restores the position to 0.
    TMemoryStream letterOnly;
    load(letterOnly, Bytes{'N', 1, 2});
    letterOnly.ReadVXVariant(value, -1, 0);
    EXPECT_EQ('N', value.GetType());
    EXPECT_EQ(0, value.AsNumber());
    letterOnly.Position(0);
    EXPECT_EQ("Invalid ReadVXDouble", failureOf([&] { letterOnly.ReadVXVariant(value, -1, 1); }));
    EXPECT_EQ(0u, letterOnly.Position()) << "the stream keeps its state";
}

// 'I' with length 0x7FFFFFFF but one byte of data. Check 0 gives an empty 'C' text, check 1
// throws, and the position returns to 0.
TEST(MemStreamVariant, BinaryTextWithLyingLength) {
    TMemoryStream s;
    load(s, Bytes{'I', 0xFF, 0xFF, 0xFF, 0x7F, 'a'});
    tVariant value;
    s.ReadVXVariant(value, -1, 0);
    EXPECT_EQ('C', value.GetType());
    EXPECT_EQ(0, value.AsString().Length());
    s.Position(0);
    EXPECT_EQ("Invalid ReadVXVariant", failureOf([&] { s.ReadVXVariant(value, -1, 1); }));
    EXPECT_EQ(0u, s.Position());

    TMemoryStream negative;
    load(negative, Bytes{'I', 0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ("<null>", failureOf([&] { negative.ReadVXVariant(value, -1, 0); }));
}

// A count of -1 reads as no items: the existing entry stays and only the 4 count bytes are
// consumed, leaving 'U' unread.
TEST(MemStreamVariantList, NegativeCountConsumesOnlyTheCount) {
    TMemoryStream s;
    load(s, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'U'});
    tVariantList list;
    list.Add(makeVariant('L'));
    s.ReadVXVariantList(list, -1, 1);
    EXPECT_EQ(1, list.GetCount());
    EXPECT_EQ(4u, s.Position());
}

// A count of 0x7FFFFFFF followed by two items must not reserve room from the count, so the
// capacity stays 0. Check 0 adds nothing quietly, check 1 throws, and the position stays 0 in both
// cases.
TEST(MemStreamVariantList, LyingCountAllocatesNothing) {
    TMemoryStream s;
    load(s, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'U', 'U'});
    tVariantList list;
    s.ReadVXVariantList(list, -1, 0);
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(0, list.GetCapacity());
    EXPECT_EQ(0u, s.Position());
    EXPECT_EQ("Invalid ReadVXVariant", failureOf([&] { s.ReadVXVariantList(list, -1, 1); }));
    EXPECT_EQ(0, list.GetCapacity());
    EXPECT_EQ(0u, s.Position());
}

// 100000 nested single-item lists would need a recursion that deep. The read instead throws, even
// with check 0, and puts the position back to 0.
TEST(MemStreamVariantList, DeepNestingFailsInsteadOfExhaustingTheStack) {
    TMemoryStream s;
    for (int i = 0; i < 100000; ++i) {
        s.WriteVXChar('A', -1);
        s.WriteVXInt(1, -1);
    }
    s.WriteVXChar('U', -1);
    s.Position(0);
    tVariant value;
    EXPECT_EQ("Invalid ReadVXVariant", failureOf([&] { s.ReadVXVariant(value, -1, 0); }));
    EXPECT_EQ(0u, s.Position());

    // A modest depth reads.
    TMemoryStream modest;
    // Fifty levels ending in a logical read through to the last byte.
    for (int i = 0; i < 50; ++i) {
        modest.WriteVXChar('A', -1);
        modest.WriteVXInt(1, -1);
    }
    modest.WriteVXChar('L', -1);
    modest.WriteVXBoolean(1, -1);
    modest.Position(0);
    modest.ReadVXVariant(value, -1, 1);
    EXPECT_EQ(modest.Length(), modest.Position());
}

// Offset 50 lies past the 8-byte data, yet the write lands at byte 0 and the read takes both items
// from the position.
TEST(MemStreamVariantList, ItemsReadAtThePosition) {
    tVariantList list;
    tVariant* text = makeVariant('C');
    text->AsString() = "q";
    list.Add(text);
    list.Add(makeVariant('U'));
    TMemoryStream s;
    s.WriteVXVariantList(list, 50);
    EXPECT_EQ((Bytes{2, 0, 0, 0, 'C', 'q', 0, 'U'}), bytesOf(s));
    s.Position(0);
    tVariantList back;
    s.ReadVXVariantList(back, 50, 1);
    ASSERT_EQ(2, back.GetCount());
    EXPECT_STREQ("q", back[0]->AsString().c_str());
    EXPECT_EQ('U', back[1]->GetType());
}

// ---------------------------------------------------------------------------------------------
// Streams inside streams

TEST(MemStreamNested, WriteAndReadAStream) {
    // WriteStream writes a 4-byte length, then the inner stream's whole block, including its
    // 2-byte reserve: 6 bytes. A null stream writes a length of 0.
    TMemoryStream inner(2);
    inner.WriteVXInt(0x01020304, -1);
    TMemoryStream outer;
    outer.WriteStream(&inner);
    outer.WriteStream(nullptr);
    EXPECT_EQ((Bytes{6, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0}), bytesOf(outer));

    // ReadStream replaces the destination's content with the 6 bytes, dropping the longer old
    // text, and moves the source to 4 + 6 = 10. The next read takes the zero length to 14 and
    // leaves the destination empty.
    outer.Position(0);
    TMemoryStream dest;
    dest.WriteVXString("old data that is longer", -1);
    outer.ReadStream(&dest, 1);
    EXPECT_EQ((Bytes{0, 0, 4, 3, 2, 1}), bytesOf(dest));
    EXPECT_EQ(10u, outer.Position());
    outer.ReadStream(&dest, 1);
    EXPECT_EQ(0u, dest.Length());
    EXPECT_EQ(14u, outer.Position());
}

// With no destination, only the 4-byte length is consumed; the two payload bytes stay unread.
TEST(MemStreamNested, NullDestinationConsumesTheLengthOnly) {
    TMemoryStream outer;
    load(outer, Bytes{2, 0, 0, 0, 9, 9});
    outer.ReadStream(nullptr, 1);
    EXPECT_EQ(4u, outer.Position());
}

// The length 0xFFFFFFFF exceeds the 2 bytes present. Check 0 leaves the destination and position
// untouched, and check 1 throws the ReadVXUint message while the destination's capacity stays at
// 1, so it never grew.
TEST(MemStreamNested, LyingLengthFailsBeforeGrowing) {
    TMemoryStream outer;
    load(outer, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
    TMemoryStream dest;
    dest.WriteVXByte(7, -1);
    outer.ReadStream(&dest, 0);
    EXPECT_EQ((Bytes{7}), bytesOf(dest));
    EXPECT_EQ(0u, outer.Position());
    EXPECT_EQ("Invalid ReadVXUint", failureOf([&] { outer.ReadStream(&dest, 1); }));
    EXPECT_EQ(1u, dest.Capacity());
    EXPECT_EQ(0u, outer.Position());
}

// ---------------------------------------------------------------------------------------------
// Scrambler

TEST(MemStreamScrambler, OneByteInKeyLengthPlusOneStays) {
    // With a 7-byte key, byte i is XORed with key[i % 8] except where i % 8 is 7, which stays.
    // Since XOR undoes itself, a second call restores the original.
    char const key[7] = {1, 2, 3, 4, 5, 6, 7};
    char data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<char>(0x30 + i);
    char original[16];
    std::memcpy(original, data, 16);
    TMemoryStream::doCrp(key, 7, 0, data, 16);
    for (int i = 0; i < 16; ++i) {
        // For example, bytes 7 and 15 stay unchanged, and byte 8 is XORed with key[0].
        int j = i % 8;
        char expected = j == 7 ? original[i] : static_cast<char>(original[i] ^ key[j]);
        EXPECT_EQ(expected, data[i]) << "byte " << i;
    }
    TMemoryStream::doCrp(key, 7, 0, data, 16);
    EXPECT_EQ(0, std::memcmp(original, data, 16));
}

// A zero or negative key length, zero data length, or null key each leave the data unchanged.
TEST(MemStreamScrambler, NothingToDo) {
    char data[4] = {1, 2, 3, 4};
    TMemoryStream::doCrp("k", 0, 0, data, 4);
    TMemoryStream::doCrp("k", -3, 0, data, 4);
    TMemoryStream::doCrp("k", 1, 0, data, 0);
    TMemoryStream::doCrp(nullptr, 1, 0, data, 4);
    EXPECT_EQ(0, std::memcmp("\x01\x02\x03\x04", data, 4));
}

// For a block shorter than the key, each byte is XORed with cZipKey at the same index.
TEST(MemStreamScrambler, ArchiveKeyShortBlock) {
    char data[5] = {'s', 'e', 'c', 'r', 't'};
    TMemoryStream::doCrp(cZipKey, 7, 0, data, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<char>("secrt"[i] ^ cZipKey[i]), data[i]);
}

// ---------------------------------------------------------------------------------------------
// Composite operations go through the virtual operations

class CountingStream : public TMemoryStream {
public:
    // Each override counts its calls and forwards to the base, which shows whether composite
    // operations dispatch through these virtual members.
    unsigned int Write(void const* bytes, unsigned int n, int offset) override {
        ++writes;
        return TMemoryStream::Write(bytes, n, offset);
    }
    void WriteVXInt(int value, int offset) override {
        ++ints;
        TMemoryStream::WriteVXInt(value, offset);
    }
    int ReadVXInt(int offset, unsigned char check) override {
        ++intReads;
        return TMemoryStream::ReadVXInt(offset, check);
    }
    int writes = 0;
    int ints = 0;
    int intReads = 0;
};

// WriteVXBin makes one WriteVXInt call for the count and two Write calls in all. WriteVXStringList
// adds one more WriteVXInt for its count, and ReadVXBin reads its count through one ReadVXInt
// call.
TEST(MemStreamVirtuals, CompositesUseTheTypedOperations) {
    CountingStream s;
    unsigned char data[2] = {1, 2};
    s.WriteVXBin(data, 2, -1, 0);
    EXPECT_EQ(1, s.ints);
    EXPECT_EQ(2, s.writes);
    tStringList list;
    list.AddString("a");
    s.WriteVXStringList(list, -1);
    EXPECT_EQ(2, s.ints);
    s.Position(0);
    unsigned char back[2];
    s.ReadVXBin(back, -1, 1);
    EXPECT_EQ(1, s.intReads);
}

} // namespace
