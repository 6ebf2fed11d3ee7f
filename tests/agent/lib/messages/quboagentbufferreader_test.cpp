// The request frame reader: the fixed header, the cursor rules, scalars cut by the frame's
// end, texts with their charset conversion, and every structured kind, including frames
// that announce more than they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "framebytes.h"
#include "quboagentbufferreader.h"

using framebytes::Bytes;

namespace {

// A reader whose cursor stands at the first byte of the given field bytes.
struct FieldFrame {
    // Builds a frame from the first 28 bytes of an empty frame head, which is the fixed header the
    // reader skips, followed by the field bytes. The cursor therefore starts on the first field
    // byte.
    explicit FieldFrame(const Bytes& fields)
        : frame(framebytes::frameHead("", "", 0, "").str().substr(0, 28) + fields.str()),
          reader(frame.data(), static_cast<uint32_t>(frame.size())) {}

    // Bytes taken from the field bytes, not counting the header. For example, a text "hello" has a
    // 4-byte length and 5 bytes of text, so it gives 9.
    int32_t consumed() const { return reader.getCursor() - 28; }
    bool atEnd() const { return reader.getCursor() == static_cast<int32_t>(frame.size()); }

    // The frame must be declared before the reader. Members are built in declaration order, and
    // the reader is built from frame.data() and frame.size(), so the string has to exist first.
    std::string frame;
    QuboAgentBufferReader reader;
};

// Uses Length() rather than stopping at the first NUL, so the whole text held by the tString is
// compared.
std::string str(const tString& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.Length()));
}

// 25 December 2020 counted from 30 December 1899.
constexpr vxdatetime CHRISTMAS_2020 = 44190;

} // namespace

// A reader over a whole frame starts past the 28-byte header, and its charset is ISO-8859-1 until
// setCharset is called.
TEST(QuboAgentBufferReader, StartsAfterTheFixedHeaderWithIsoCharset) {
    Bytes frame = framebytes::frameHead("s", "t", 0, "");
    QuboAgentBufferReader reader(frame.ptr(), frame.size());
    EXPECT_EQ(reader.getCursor(), 28);
    EXPECT_EQ(reader.getCharset(), "ISO-8859-1");
    EXPECT_EQ(reader.getSize(), frame.size());
}

// Session and thread are read at fixed offsets: session at bytes 0–15 and thread at bytes 16–26.
// The counts returned are those field widths (16 and 11), not the lengths of the texts up to their
// NUL.
TEST(QuboAgentBufferReader, ReadsSessionAndThreadUpToTheirFirstNul) {
    Bytes frame = framebytes::frameHead("ABCDEFGHIJKLMNOP", "ab", 0, "");
    QuboAgentBufferReader reader(frame.ptr(), frame.size());
    std::string session, thread;
    EXPECT_EQ(reader.read_session(session), 16u);
    EXPECT_EQ(session, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(reader.read_thread(thread), 11u);
    EXPECT_EQ(thread, "ab");
    EXPECT_EQ(reader.getCursor(), 28) << "fixed positions leave the cursor alone";
}

// The kind is the header's byte 27. Only the value 1 makes an action, and a frame cut to 27 bytes,
// without that byte, is not one.
TEST(QuboAgentBufferReader, KindByteMakesAnActionOnlyWhenItIsOne) {
    struct Case {
        int kind; // -1: the frame ends before byte 27
        bool action;
    };
    for (Case c :
         {Case{1, true}, Case{0, false}, Case{2, false}, Case{255, false}, Case{-1, false}}) {
        Bytes frame = framebytes::frameHead("s", "t", static_cast<uint8_t>(c.kind), "go");
        // For kind -1 the cast writes 255, but the frame is then cut before byte 27, so that byte
        // is absent.
        std::string bytes = c.kind < 0 ? frame.str().substr(0, 27) : frame.str();
        QuboAgentBufferReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(reader.isAction(), c.action) << "kind " << c.kind;
    }
}

// 37 bytes is the 28-byte header plus an empty text (a 4-byte length), a 2-byte id, a 2-byte
// handle and a 1-byte flag: 28+4+2+2+1.
TEST(QuboAgentBufferReader, MessageFrameOfThirtySevenBytesDecodesItsHeader) {
    Bytes frame = framebytes::messageHead(0x815E, 7);
    ASSERT_EQ(frame.size(), 37u);
    QuboAgentBufferReader reader(frame.ptr(), frame.size());
    // The text and the flag start at other values, so the test shows that reading overwrites them
    // with the empty text and 0.
    std::string text = "old";
    vxmsg id = 0;
    vxhandlec handle = 0;
    vxboolean flag = 9;
    EXPECT_EQ(reader.read_stdstring(text), 0u);
    EXPECT_EQ(text, "");
    reader.read_vxmsg(id);
    reader.read_vxhandlec(handle);
    reader.read_vxboolean(flag);
    EXPECT_EQ(id, 0x815E);
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(reader.getCursor(), 37);
    vxint field = 0;
    // With the cursor at 37, the frame's size, a scalar read takes no bytes.
    EXPECT_EQ(reader.read_vxint(field), 0u) << "no field bytes follow";
}

// In a 20-byte frame the session (bytes 0–15) is whole, but the thread gets only bytes 16–19,
// "THRE". Nothing is left for the text or the id.
TEST(QuboAgentBufferReader, ShortFramesReadWhatTheyHold) {
    Bytes full = framebytes::frameHead("SESSION", "THREADID", 0, "x");
    std::string twenty = full.str().substr(0, 20);
    QuboAgentBufferReader reader(twenty.data(), 20);
    std::string session, thread, text;
    EXPECT_EQ(reader.read_session(session), 16u);
    EXPECT_EQ(session, "SESSION");
    EXPECT_EQ(reader.read_thread(thread), 4u);
    EXPECT_EQ(thread, "THRE");
    EXPECT_EQ(reader.read_stdstring(text), 0u);
    vxmsg id = 0;
    EXPECT_EQ(reader.read_vxmsg(id), 0u);
    EXPECT_EQ(id, 0);

    // With 16, 5 or 0 bytes no thread byte exists, so the thread returns 0 and is emptied. The
    // session returns the smaller of the size and 16.
    for (uint32_t size : {16u, 5u, 0u}) {
        std::string cut = full.str().substr(0, size);
        QuboAgentBufferReader shortReader(cut.data(), size);
        std::string t = "keep";
        EXPECT_EQ(shortReader.read_thread(t), 0u) << size << " bytes";
        EXPECT_EQ(t, "") << size << " bytes";
        EXPECT_EQ(shortReader.read_session(session), size < 16 ? size : 16u);
    }
}

// read(dst, n, pos) reads at an absolute position and leaves the cursor alone. The frame is 28+6 =
// 34 bytes, so position 30 is the third field byte, 'C', and a read of 8 bytes at 31 is clipped to
// 34−31 = 3.
TEST(QuboAgentBufferReader, ReadPrimitiveClipsAndKeepsTheCursorForFixedPositions) {
    Bytes fields;
    fields.raw("ABCDEF");
    FieldFrame f(fields);
    char dst[8];
    std::memset(dst, '.', sizeof dst);
    EXPECT_EQ(f.reader.read(dst, 4, 30), 4u);
    EXPECT_EQ(std::string(dst, 8), "CDEF....");
    EXPECT_EQ(f.reader.getCursor(), 28);

    std::memset(dst, '.', sizeof dst);
    EXPECT_EQ(f.reader.read(dst, 8, 31), 3u) << "clipped to the end";
    EXPECT_EQ(std::string(dst, 8), "DEF.....");
    EXPECT_EQ(f.reader.read(dst, 1, 34), 0u) << "at the end";
    EXPECT_EQ(f.reader.read(dst, 1, 1000), 0u) << "beyond the end";
    EXPECT_EQ(f.reader.read(dst, 1, -2), 0u) << "negative positions other than -1";

    // Without a position the read starts at the cursor and moves it, from 28 to 34. Another read
    // at the end returns 0 and leaves the cursor where it is.
    EXPECT_EQ(f.reader.read(dst, 8), 6u);
    EXPECT_EQ(f.reader.getCursor(), 34);
    EXPECT_EQ(f.reader.read(dst, 8), 0u);
    EXPECT_EQ(f.reader.getCursor(), 34);
}

// Fields are written in the order of the reads below, so each reader meets its own bytes. Every
// return equals the width of its kind, and the widths add up to 60 bytes, which atEnd confirms.
TEST(QuboAgentBufferReader, ScalarsAreLittleEndianOfTheirKindsWidth) {
    Bytes fields;
    fields.i32(-2)
        .u32(0xF0000001u)
        .i64(-3)
        .u8(0x80)
        .u8('x')
        .u16(0xBEEF)
        .u16(0x815F)
        .u16(0xFFFE)
        .u32(0xAABBCCDDu)
        .u32(7)
        .i32(-1)
        .i16(-300)
        .i16(-4)
        .i32(0x00FF00FF)
        .f64(2.5)
        .i64(1700000000);
    FieldFrame f(fields);
    vxint i = 0;
    vxuint u = 0;
    vxint64 i64 = 0;
    vxboolean b = 0;
    vxchar c = 0;
    vxword w = 0;
    vxmsg m = 0;
    vxhandlec hc = 0;
    vxhandlet ht = 0;
    vxhandlew hw = 0;
    vxhandlef hf = 0;
    vxcoords co = 0;
    vxkeycode k = 0;
    vxcolor col = 0;
    vxdouble d = 0;
    vxfiletime ft = 0;
    QuboAgentBufferReader& r = f.reader;
    EXPECT_EQ(r.read_vxint(i), 4u);
    EXPECT_EQ(r.read_vxuint(u), 4u);
    EXPECT_EQ(r.read_vxint64(i64), 8u);
    EXPECT_EQ(r.read_vxboolean(b), 1u);
    EXPECT_EQ(r.read_vxchar(c), 1u);
    EXPECT_EQ(r.read_vxword(w), 2u);
    EXPECT_EQ(r.read_vxmsg(m), 2u);
    EXPECT_EQ(r.read_vxhandlec(hc), 2u);
    EXPECT_EQ(r.read_vxhandlet(ht), 4u);
    EXPECT_EQ(r.read_vxhandlew(hw), 4u);
    EXPECT_EQ(r.read_vxhandlef(hf), 4u);
    EXPECT_EQ(r.read_vxcoords(co), 2u);
    EXPECT_EQ(r.read_vxkeycode(k), 2u);
    EXPECT_EQ(r.read_vxcolor(col), 4u);
    EXPECT_EQ(r.read_vxdouble(d), 8u);
    EXPECT_EQ(r.read_vxfiletime(ft), 8u);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 0xF0000001u);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(b, 0x80) << "a logical byte is kept as sent";
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(m, 0x815F);
    EXPECT_EQ(hc, 0xFFFE);
    EXPECT_EQ(ht, 0xAABBCCDDu);
    EXPECT_EQ(hw, 7u);
    EXPECT_EQ(hf, -1);
    EXPECT_EQ(co, -300);
    EXPECT_EQ(k, -4);
    EXPECT_EQ(col, 0x00FF00FF);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(ft, 1700000000);
    EXPECT_TRUE(f.atEnd());
}

// Only two bytes remain for a 4-byte vxint: 0x34 then 0x12 become the low bytes, giving 0x1234
// from a value that started at 0.
TEST(QuboAgentBufferReader, ScalarCutByTheEndTakesTheRemainingBytesAsItsLowBytes) {
    Bytes fields;
    fields.u8(0x34).u8(0x12);
    FieldFrame fresh(fields);
    vxint value = 0;
    EXPECT_EQ(fresh.reader.read_vxint(value), 2u);
    EXPECT_EQ(value, 0x1234);

    // A fresh frame again, read into a vxint64 preset to ones in every byte. The high six bytes
    // show what the cut read leaves untouched.
    FieldFrame used(fields);
    vxint64 old = 0x1111111111111111;
    EXPECT_EQ(used.reader.read_vxint64(old), 2u);
    EXPECT_EQ(old, 0x1111111111111234) << "the bytes the frame did not hold keep their value";
}

// Position 32 is the second int (28+4). Both reads with a position leave the cursor at 28.
TEST(QuboAgentBufferReader, ReadIntTakesAnAbsolutePosition) {
    Bytes fields;
    fields.i32(11).i32(22);
    FieldFrame f(fields);
    int32_t value = 0;
    EXPECT_EQ(f.reader.read_int(value, 32), 4u);
    EXPECT_EQ(value, 22);
    EXPECT_EQ(f.reader.getCursor(), 28);
    vxint field = 0;
    f.reader.read_vxint(field, 28);
    EXPECT_EQ(field, 11);
    EXPECT_EQ(f.reader.getCursor(), 28);
}

// The result is the number of text bytes taken after the 4-byte length, not the converted length,
// and consumed counts the length too. For example, length 10 with 6 bytes left takes 6 and
// consumes 4+6 = 10. A two-byte UTF-8 e-acute returns 2 but yields one Latin-1 byte.
TEST(QuboAgentBufferReader, TextsTable) {
    struct Case {
        const char* what;
        Bytes fields;
        const char* charset;
        std::string expected;
        uint32_t result;
        int32_t consumed;
    };
    const Case cases[] = {
        {"plain", Bytes().text("hello"), "ISO-8859-1", "hello", 5, 9},
        {"empty", Bytes().text(""), "ISO-8859-1", "", 0, 4},
        {"length 10, 6 bytes left", Bytes().u32(10).raw("abcdef"), "ISO-8859-1", "abcdef", 6, 10},
        {"largest length, 3 bytes left", Bytes().u32(0xFFFFFFFFu).raw("xyz"), "ISO-8859-1", "xyz",
         3, 7},
        {"NUL inside: cut, all bytes consumed", Bytes().text(std::string("ab\0cd", 5)),
         "ISO-8859-1", "ab", 5, 9},
        {"length cut by the end", Bytes().u8(3), "ISO-8859-1", "", 0, 1},
        {"UTF-8 e-acute to Latin-1", Bytes().text("\xC3\xA9"), "ISO-8859-1", "\xE9", 2, 6},
        {"Cyrillic to CP1251", Bytes().text("\xD0\x9F\xD1\x80\xD0\xB8"), "CP1251", "\xCF\xF0\xE8",
         6, 10},
        {"not UTF-8: kept as sent",
         Bytes().text("a\xFF"
                      "b"),
         "ISO-8859-1",
         "a\xFF"
         "b",
         3, 7},
    };
    // Each case gets a fresh frame, and its charset is set before the read. The text starts as
    // "previous" to show that it is replaced, even by an empty text.
    for (const Case& c : cases) {
        FieldFrame f(c.fields);
        f.reader.setCharset(c.charset);
        tString text("previous");
        EXPECT_EQ(f.reader.read_tstring(text), c.result) << c.what;
        EXPECT_EQ(str(text), c.expected) << c.what;
        EXPECT_EQ(f.consumed(), c.consumed) << c.what;
    }
}

// An empty text does not keep the old reference or make a new one. It ends on tStrRef::nullref.
TEST(QuboAgentBufferReader, EmptyTextBecomesTheSharedEmptyString) {
    FieldFrame f(Bytes().text(""));
    tString text("previous");
    f.reader.read_tstring(text);
    EXPECT_EQ(text.GetRef(), &tStrRef::nullref);
}

// Unlike read_tstring, the UTF-8 bytes stay as sent whatever the charset, so the result is 2
// bytes, not one Latin-1 byte.
TEST(QuboAgentBufferReader, StdStringIsNotConverted) {
    FieldFrame f(Bytes().text("\xC3\xA9"));
    std::string text;
    EXPECT_EQ(f.reader.read_stdstring(text), 2u);
    EXPECT_EQ(text, "\xC3\xA9");
}

// Count 2, then "a" (4+1) and the e-acute (4+2). The trailing 0x77 is left unread, so 15 bytes are
// consumed. The old entry "old" is gone.
TEST(QuboAgentBufferReader, StringListConvertsEachTextAndReplacesTheOldEntries) {
    FieldFrame f(Bytes().i32(2).text("a").text("\xC3\xA9").u8(0x77));
    tStringList list;
    list.AddString("old");
    f.reader.read_tstringlist(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetString(0), "a");
    EXPECT_STREQ(list.GetString(1), "\xE9");
    EXPECT_EQ(f.consumed(), 4 + 5 + 6);
}

TEST(QuboAgentBufferReader, StringListCountsThatTheFrameCannotHold) {
    struct Case {
        const char* what;
        Bytes fields;
        int count;
        int32_t consumed;
    };
    const Case cases[] = {
        {"count 0", Bytes().i32(0).text("x"), 0, 4},
        {"negative count", Bytes().i32(-3).text("x"), 0, 4},
        {"largest count, 5 bytes left", Bytes().i32(0x7FFFFFFF).text("x"), 0, 9},
        {"count 3, two texts", Bytes().i32(3).text("a").text("b"), 0, 14},
        {"count cut by the end", Bytes().u8(2), 0, 1},
        {"last text cut: it keeps what remains", Bytes().i32(2).text("a").u32(9).raw("bcdef"), 2,
         18},
    };
    // A count whose texts are not all in the frame leaves the list empty even though the texts
    // present are consumed: count 3 with two texts consumes 4+5+5 = 14. A last text that is cut
    // still counts. Its length 9 has 5 bytes behind it, giving 4+5+4+5 = 18 and two entries.
    for (const Case& c : cases) {
        FieldFrame f(c.fields);
        tStringList list;
        list.AddString("old");
        f.reader.read_tstringlist(list);
        EXPECT_EQ(list.GetCount(), c.count) << c.what;
        EXPECT_EQ(f.consumed(), c.consumed) << c.what;
    }
}

// Length 3 and "ABC" are taken, and a zero byte follows the data in the block. The trailing 0x55
// is not consumed, so 7 bytes are read. releaseBinaryBuffer frees the block.
TEST(QuboAgentBufferReader, BinaryBufferGetsAZeroByteBehindItsData) {
    FieldFrame f(Bytes().i32(3).raw("ABC").u8(0x55));
    TBinaryBuffer buffer;
    f.reader.read_tbinarybuffer(buffer);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 3);
    EXPECT_EQ(std::memcmp(buffer.data, "ABC\0", 4), 0);
    EXPECT_EQ(f.consumed(), 7);
    releaseBinaryBuffer(buffer);
}

// The same buffer is read twice. After the second read it holds the five bytes of HELLO with a
// zero behind them, and length 5 replaces 2.
TEST(QuboAgentBufferReader, BinaryBufferReusesItsBlockForTheNextRead) {
    TBinaryBuffer buffer;
    FieldFrame first(Bytes().i32(2).raw("xy"));
    first.reader.read_tbinarybuffer(buffer);
    FieldFrame second(Bytes().i32(5).raw("HELLO"));
    second.reader.read_tbinarybuffer(buffer);
    EXPECT_EQ(buffer.length, 5);
    EXPECT_EQ(std::memcmp(buffer.data, "HELLO\0", 6), 0);
    releaseBinaryBuffer(buffer);
}

TEST(QuboAgentBufferReader, BinaryBufferThatCannotBeCompleteKeepsItsValue) {
    struct Case {
        const char* what;
        Bytes fields;
        int32_t consumed;
    };
    // A declared length beyond the frame is never allocated: the field keeps its initial
    // value and the frame is read to its end.
    const Case cases[] = {
        {"length 0", Bytes().i32(0).raw("zz"), 4},
        {"negative length", Bytes().i32(-5).raw("zz"), 4},
        {"length 10, 4 bytes left", Bytes().i32(10).raw("abcd"), 8},
        {"length 2 GiB, 2 bytes left", Bytes().i32(0x7FFFFFFF).raw("ab"), 6},
        {"length cut by the end", Bytes().u8(4).u8(0), 2},
    };
    // A length of 0 or below consumes only its 4 bytes, leaving the following "zz" unread.
    for (const Case& c : cases) {
        FieldFrame f(c.fields);
        TBinaryBuffer buffer;
        f.reader.read_tbinarybuffer(buffer);
        EXPECT_EQ(buffer.data, nullptr) << c.what;
        EXPECT_EQ(buffer.length, 0) << c.what;
        EXPECT_EQ(f.consumed(), c.consumed) << c.what;
    }
}

// Three elements are added after the one already there. Lengths -4 and 0 both give empty elements
// with no data. Consumed is 4 for the count, 4+2 for "hi", then 4 and 4, and 0x66 is left unread.
TEST(QuboAgentBufferReader, BinaryListAppendsBlocksAndEmptyElements) {
    FieldFrame f(Bytes().i32(3).i32(2).raw("hi").i32(-4).i32(0).u8(0x66));
    tBinaryList list;
    list.Add(new tBinaryBuffer);
    f.reader.read_tbinarylist(list);
    ASSERT_EQ(list.GetCount(), 4) << "the list is not emptied first";
    ASSERT_EQ(list[1]->GetSize(), 2);
    EXPECT_EQ(std::memcmp(list[1]->GetData(), "hi", 2), 0);
    EXPECT_EQ(list[2]->GetData(), nullptr) << "a negative length is an empty element";
    EXPECT_EQ(list[2]->GetSize(), 0);
    EXPECT_EQ(list[3]->GetData(), nullptr);
    EXPECT_EQ(f.consumed(), 4 + 6 + 4 + 4);
}

TEST(QuboAgentBufferReader, BinaryListThatCannotBeCompleteAddsNothing) {
    struct Case {
        const char* what;
        Bytes fields;
        int32_t consumed;
    };
    const Case cases[] = {
        {"largest count", Bytes().i32(0x7FFFFFFF).i32(1).raw("a"), 9},
        {"count 2, one element", Bytes().i32(2).i32(1).raw("a"), 9},
        {"element length beyond the frame", Bytes().i32(1).i32(1000).raw("abc"), 11},
        {"element length 2 GiB", Bytes().i32(2).i32(0).i32(0x7FFFFFFF).raw("abc"), 15},
        {"negative count", Bytes().i32(-1).i32(0), 4},
    };
    // One element beyond the frame drops every element, but the bytes read so far stay consumed.
    // Length 0, then a length of 2 GiB with 3 bytes left, consumes 4+4+4+3 = 15. A negative count
    // consumes only its 4 bytes.
    for (const Case& c : cases) {
        FieldFrame f(c.fields);
        tBinaryList list;
        f.reader.read_tbinarylist(list);
        EXPECT_EQ(list.GetCount(), 0) << c.what;
        EXPECT_EQ(f.consumed(), c.consumed) << c.what;
    }
}

// The 4-byte unsigned length and "DATA" make 8 bytes, and the trailing byte stays unread.
TEST(QuboAgentBufferReader, MemoryStreamTakesTheBytesAtItsStart) {
    FieldFrame f(Bytes().u32(4).raw("DATA").u8(1));
    TMemoryStream stream;
    f.reader.read_tmemorystream(stream);
    ASSERT_EQ(stream.Length(), 4u);
    EXPECT_EQ(std::memcmp(stream.Data(), "DATA", 4), 0);
    EXPECT_EQ(f.consumed(), 8);
}

TEST(QuboAgentBufferReader, MemoryStreamThatCannotBeCompleteKeepsItsValue) {
    for (Bytes fields : {Bytes().u32(0).raw("xx"), Bytes().u32(100).raw("xx"),
                         Bytes().u32(0xFFFFFFF0u).raw("xx")}) {
        // Length 0, and lengths beyond the two bytes present, including one near the largest
        // value, all leave the stream empty.
        FieldFrame f(fields);
        TMemoryStream stream;
        f.reader.read_tmemorystream(stream);
        EXPECT_EQ(stream.Length(), 0u) << framebytes::hex(fields.str());
    }
}

TEST(QuboAgentBufferReader, DatesTable) {
    struct Case {
        const char* text;
        vxdatetime day;
    };
    const Case cases[] = {
        {"25/12/2020", CHRISTMAS_2020},
        {"25/12/2020 10:30:00", CHRISTMAS_2020},
        {"25/12/20", CHRISTMAS_2020},
        {"01/01/1900", 2},
        {"31/12/1899", 1},
        {"00/00/0000", 0},
        {"31/02/2020", 0},
        {"2020-12-25", 0},
        {"1/1/2020", 0},
        {"25/12", 0},
        {"", 0},
        {"25/13/2020", 0},
        {"-1/12/2020", 0},
    };
    // Days are counted as for CHRISTMAS_2020: 31/12/1899 is 1 and 01/01/1900 is 2. Dates accepted
    // are dd/mm/yyyy, a two-digit year, or either followed by a time. Anything else gives 0, not
    // the preset 12345, and the whole text is always consumed.
    for (const Case& c : cases) {
        FieldFrame f(Bytes().text(c.text));
        vxdatetime value = 12345;
        f.reader.read_vxdatetime(value);
        EXPECT_EQ(value, c.day) << c.text;
        EXPECT_EQ(f.consumed(), 4 + static_cast<int32_t>(std::strlen(c.text))) << c.text;
    }
}

TEST(QuboAgentBufferReader, VariantsByLetter) {
    struct Case {
        const char* what;
        Bytes fields;
        char letter;
        int32_t consumed;
    };
    const Case cases[] = {
        {"text", Bytes().u8('C').text("abc"), 'C', 8},
        {"binary text becomes text", Bytes().u8('I').text("abc"), 'C', 8},
        {"date", Bytes().u8('D').text("25/12/2020"), 'D', 15},
        {"logical", Bytes().u8('L').u8(1), 'L', 2},
        {"number", Bytes().u8('N').f64(-0.5), 'N', 9},
        {"undefined: one byte", Bytes().u8('U').u8('N'), 'U', 1},
        {"list: one byte", Bytes().u8('A').u8('N'), 'A', 1},
        {"other letter: one byte", Bytes().u8('Q').u8('N'), 'Q', 1},
        {"letter beyond the end", Bytes(), '0', 0},
        {"number cut by the end", Bytes().u8('N'), 'N', 1},
    };
    for (const Case& c : cases) {
        FieldFrame f(c.fields);
        tVariant variant;
        variant.ValueType('N');
        variant.AsNumber() = 9;
        f.reader.read_tvariant(variant);
        EXPECT_EQ(variant.GetType(), c.letter) << c.what;
        EXPECT_EQ(f.consumed(), c.consumed) << c.what;
    }

    // The same variant v is reused for each read below, and each read changes its letter and
    // value.
    FieldFrame text(Bytes().u8('I').text("abc"));
    tVariant v;
    text.reader.read_tvariant(v);
    EXPECT_EQ(str(v.AsString()), "abc");

    FieldFrame date(Bytes().u8('D').text("25/12/2020"));
    date.reader.read_tvariant(v);
    EXPECT_EQ(v.AsDate(), CHRISTMAS_2020);

    FieldFrame logical(Bytes().u8('L').u8(1));
    logical.reader.read_tvariant(v);
    EXPECT_EQ(v.AsLogical(), 1);

    FieldFrame number(Bytes().u8('N').f64(-0.5));
    number.reader.read_tvariant(v);
    EXPECT_EQ(v.AsNumber(), -0.5);

    // v held -0.5 from the read before. An 'N' with no double bytes behind it leaves 0.0, so the
    // cut read does not keep the old number.
    FieldFrame cut(Bytes().u8('N'));
    cut.reader.read_tvariant(v);
    EXPECT_EQ(v.AsNumber(), 0.0);
}

// Two variants are added after the one already there. With the largest count and a single 'U',
// nothing is added and the frame is still read to its end.
TEST(QuboAgentBufferReader, VariantListAppendsAndBoundsItsCount) {
    FieldFrame f(Bytes().i32(2).u8('C').text("x").u8('L').u8(1));
    tVariantList list;
    list.Add(new tVariant);
    f.reader.read_tvariantlist(list);
    ASSERT_EQ(list.GetCount(), 3) << "the list is not emptied first";
    EXPECT_EQ(str(list[1]->AsString()), "x");
    EXPECT_EQ(list[2]->AsLogical(), 1);

    FieldFrame huge(Bytes().i32(0x7FFFFFFF).u8('U'));
    tVariantList none;
    huge.reader.read_tvariantlist(none);
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_TRUE(huge.atEnd());
}

// The same TValue is reused for every read, and a binary text 'I' becomes 'C' as in a variant.
TEST(QuboAgentBufferReader, TypedValuesByLetter) {
    FieldFrame text(Bytes().u8('I').text("abc"));
    TValue value;
    text.reader.read_tvalue(value);
    ASSERT_EQ(value.getType(), 'C');
    EXPECT_STREQ(value.asString(), "abc");

    FieldFrame number(Bytes().u8('N').f64(3.25));
    number.reader.read_tvalue(value);
    ASSERT_EQ(value.getType(), 'N');
    EXPECT_EQ(value.asNumeric(), 3.25);

    FieldFrame date(Bytes().u8('D').text("25/12/2020"));
    date.reader.read_tvalue(value);
    ASSERT_EQ(value.getType(), 'D');
    EXPECT_EQ(value.asDate(), CHRISTMAS_2020);

    FieldFrame logical(Bytes().u8('L').u8(1));
    logical.reader.read_tvalue(value);
    ASSERT_EQ(value.getType(), 'L');
    EXPECT_EQ(value.asBoolean(), 1);

    // After the logical read, a 'U' consumes only its letter byte: the type stays 'L' and the
    // following 'C' is left unread.
    FieldFrame undefined(Bytes().u8('U').u8('C'));
    undefined.reader.read_tvalue(value);
    EXPECT_EQ(value.getType(), 'L') << "'U' leaves the value as it was";
    EXPECT_EQ(undefined.consumed(), 1);
}
