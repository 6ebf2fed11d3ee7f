// The reply frame writer: header positions, growth and cutting of the send buffer, scalars,
// texts with their charset conversion, and every structured kind.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "framebytes.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"

using framebytes::Bytes;
using framebytes::hex;

namespace {

// The bytes a writer sends: its buffer cut to the cursor.
std::string sent(QuboAgentBufferWriter& writer) {
    // getShrinkedSendBuffer cuts the buffer to the cursor first, so getSendBufferSize afterwards
    // gives the cursor, not the 550000-byte allocation. Bytes placed past the cursor by absolute
    // writes are dropped.
    char* bytes = writer.getShrinkedSendBuffer();
    return std::string(bytes, writer.getSendBufferSize());
}

// The field bytes of a reply: what follows the 5 bytes of status and tag.
std::string fields(QuboAgentBufferWriter& writer) {
    // Status and tag go to fixed positions 0 and 4, so writing them after the fields leaves the
    // field bytes from 5 onward untouched; substr(5) then keeps exactly what the test wrote.
    writer.write_status(200);
    writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    return sent(writer).substr(5);
}

// Day numbers run so that 1 writes as 31/12/1899 and 2 as 01/01/1900 (see DatesTable); this day
// writes as 25/12/2020.
constexpr vxdatetime CHRISTMAS_2020 = 44190;

} // namespace

TEST(QuboAgentBufferWriter, StartsWithA550000ByteBufferAndTheCursorAtFive) {
    QuboAgentBufferWriter writer;
    // Positions 0 to 4 are kept for the 4-byte status and the 1-byte action tag, so the first
    // field write lands at 5.
    EXPECT_EQ(writer.getCursor(), 5);
    EXPECT_EQ(writer.getSendBufferSize(), 550000u);
    EXPECT_EQ(writer.getCharset(), "ISO-8859-1");
    char* bytes = writer.getSendBuffer();
    std::string all(bytes, writer.getSendBufferSize());
    EXPECT_EQ(all, std::string(550000, '\0')) << "an unwritten buffer reads as zeros";
}

TEST(QuboAgentBufferWriter, MessageReplyHeader) {
    QuboAgentBufferWriter writer;
    // At cursor 5 the handle goes out as 05 00 and 0x815F as 5F 81, which moves the cursor to 9.
    writer.write_vxhandlec(5);
    writer.write_vxmsg(0x815F);
    // Status and tag go to their places whenever they are written.
    writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    // Status 200 lands at 0 as C8 00 00 00 and the message tag at 4 as 02; writing them last does
    // not move the cursor, which stays 9.
    writer.write_status(200);
    EXPECT_EQ(writer.getCursor(), 9);
    EXPECT_EQ(hex(sent(writer)), "C8 00 00 00 02 05 00 5F 81");
}

TEST(QuboAgentBufferWriter, ActionReplyWithoutResultsIsFiveBytes) {
    QuboAgentBufferWriter writer;
    writer.write_status(200);
    writer.write_actiontag(QUBOAGENTBUFFER_ACTION);
    // Nothing follows the header, so the cursor stays at 5 and the frame is just status plus tag
    // 01.
    EXPECT_EQ(hex(sent(writer)), "C8 00 00 00 01");
}

TEST(QuboAgentBufferWriter, UnwrittenHeaderBytesAreZeroAlsoWhenStorageIsReused) {
    {
        // The first writer fills 4000 bytes at position 0 and 4000 more at its cursor with 0xFF.
        // If that memory is handed to the next writer, stale bytes would show in its unwritten
        // header.
        QuboAgentBufferWriter previous;
        std::string noise(4000, '\xFF');
        previous.write(noise.data(), static_cast<uint32_t>(noise.size()), 0);
        previous.write(noise.data(), static_cast<uint32_t>(noise.size()));
        sent(previous);
    }
    QuboAgentBufferWriter writer;
    writer.write_vxhandlec(1);
    // Only the handle at 5 was written; the status and tag bytes must read back as zeros, not
    // 0xFF.
    EXPECT_EQ(hex(sent(writer)), "00 00 00 00 00 01 00");
}

TEST(QuboAgentBufferWriter, WritePastTheBufferGrowsItToExactlyTheWritesEnd) {
    QuboAgentBufferWriter writer;
    writer.write_status(200);
    // 599997 + 3 = 600000 passes the 550000 bytes, so the buffer grows to exactly 600000, not by
    // some fixed step.
    EXPECT_EQ(writer.write("xyz", 3, 599997), 3u);
    EXPECT_EQ(writer.getSendBufferSize(), 600000u);
    EXPECT_EQ(writer.getCursor(), 5) << "an absolute write leaves the cursor";
    // 600009 + 1 = 600010; the gap from 600000 to 600008 is filled with zeros.
    EXPECT_EQ(writer.write("!", 1, 600009), 1u);
    EXPECT_EQ(writer.getSendBufferSize(), 600010u);
    const char* bytes = writer.getSendBuffer();
    // From 4, the unwritten tag byte, up to 599996 everything is zero; only the status at 0 to 3
    // was set.
    EXPECT_EQ(std::string(bytes + 4, 599993), std::string(599993, '\0'));
    EXPECT_EQ(std::string(bytes + 599997, 13), std::string("xyz") + std::string(9, '\0') + "!");
}

TEST(QuboAgentBufferWriter, CursorWritesGrowTheBufferToo) {
    QuboAgentBufferWriter writer;
    std::string big(700000, 'b');
    // 700000 bytes written at cursor 5 end at 700005, which becomes the new size.
    EXPECT_EQ(writer.write(big.data(), static_cast<uint32_t>(big.size())), 700000u);
    EXPECT_EQ(writer.getSendBufferSize(), 700005u);
    writer.write_vxint(7);
    std::string bytes = sent(writer);
    // The int adds 4 bytes: 700005 + 4 = 700009, which is also the cursor the frame is cut to.
    ASSERT_EQ(bytes.size(), 700009u);
    EXPECT_EQ(bytes.substr(5, 700000), big);
    EXPECT_EQ(hex(bytes.substr(700005)), "07 00 00 00");
}

TEST(QuboAgentBufferWriter, WritesThatAreNotPerformed) {
    QuboAgentBufferWriter writer;
    EXPECT_EQ(writer.write("a", 0), 0u) << "nothing to write";
    EXPECT_EQ(writer.write("a", 1, -2), 0u) << "negative position";
    // INT32_MAX - 1 + 4 would pass INT32_MAX, so the write is refused whole rather than cut short.
    EXPECT_EQ(writer.write("abcd", 4, std::numeric_limits<int32_t>::max() - 1), 0u)
        << "end past the largest position";
    // Refused writes neither move the cursor nor grow the buffer.
    EXPECT_EQ(writer.getCursor(), 5);
    EXPECT_EQ(writer.getSendBufferSize(), 550000u);
}

TEST(QuboAgentBufferWriter, UnlinkSendBufferCutsAndGrowsWithZeros) {
    QuboAgentBufferWriter writer;
    // This puts 04 03 02 01 at positions 5 to 8.
    writer.write_vxint(0x01020304);
    // Cutting to 7 keeps the five zero header bytes and only the first two int bytes, 04 03.
    ASSERT_TRUE(writer.unlinkSendBuffer(7));
    EXPECT_EQ(writer.getSendBufferSize(), 7u);
    // Growing back to 12 does not bring back 02 01: positions 7 to 11 come back as zeros.
    ASSERT_TRUE(writer.unlinkSendBuffer(12));
    const char* bytes = writer.getSendBuffer();
    EXPECT_EQ(hex(std::string(bytes, 12)), "00 00 00 00 00 04 03 00 00 00 00 00")
        << "bytes cut off come back as zeros";
}

TEST(QuboAgentBufferWriter, ShrinkCutsToTheCursorOnlyWhenBelowTheSize) {
    QuboAgentBufferWriter writer;
    writer.write("tail", 4, 20);
    // The cursor 5 is below the size, so shrinking cuts to 5 and drops "tail" at 20.
    writer.shrinkSendBuffer();
    EXPECT_EQ(writer.getSendBufferSize(), 5u) << "bytes past the cursor are not sent";
    writer.unlinkSendBuffer(3);
    // Now the size 3 is below cursor 5, so shrinking leaves it; it never grows the buffer up to
    // the cursor.
    writer.shrinkSendBuffer();
    EXPECT_EQ(writer.getSendBufferSize(), 3u) << "a buffer below the cursor keeps its size";
}

TEST(QuboAgentBufferWriter, ScalarsAreLittleEndianOfTheirKindsWidth) {
    QuboAgentBufferWriter writer;
    writer.write_vxint(-2);
    writer.write_vxuint(0xF0000001u);
    writer.write_vxint64(-3);
    // A boolean takes one byte and 0x80 is kept as it is, not folded to 1.
    writer.write_vxboolean(0x80);
    writer.write_vxchar('x');
    writer.write_vxword(0xBEEF);
    writer.write_vxmsg(0x815F);
    writer.write_vxhandlec(0xFFFE);
    writer.write_vxhandlet(0xAABBCCDDu);
    writer.write_vxhandlew(7);
    writer.write_vxhandlef(-1);
    writer.write_vxcoords(-300);
    writer.write_vxkeycode(-4);
    writer.write_vxcolor(0x00FF00FF);
    writer.write_vxdouble(2.5);
    writer.write_vxfiletime(1700000000);
    writer.write_int(-7);
    Bytes expected;
    expected.i32(-2)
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
        .i64(1700000000)
        .i32(-7);
    // Each scalar goes out at the width its kind has in the expected bytes: coords and keycode two
    // bytes, the double and filetime eight.
    EXPECT_EQ(hex(fields(writer)), hex(expected.str()));
}

TEST(QuboAgentBufferWriter, TextsTable) {
    struct Case {
        const char* what;
        tString text;
        const char* charset;
        Bytes expected;
    };
    tString withNul("ab");
    // Concat with length 3 puts the NUL inside the text, so it holds the five bytes a, b, NUL, c,
    // d.
    withNul.Concat("\0cd", 3);
    // A text goes out as a 4-byte little-endian length and then its converted bytes, and an empty
    // text is the length 0 alone. The same three input bytes give different output under CP1251
    // and ISO-8859-1. Bytes that cannot be converted are sent unchanged.
    const Case cases[] = {
        {"empty", tString(), "ISO-8859-1", Bytes().u32(0)},
        {"plain", tString("hello"), "ISO-8859-1", Bytes().text("hello")},
        {"Latin-1 e-acute", tString("\xE9"), "ISO-8859-1", Bytes().text("\xC3\xA9")},
        {"CP1251 Cyrillic", tString("\xCF\xF0\xE8"), "CP1251",
         Bytes().text("\xD0\x9F\xD1\x80\xD0\xB8")},
        {"the same bytes as Latin-1", tString("\xCF\xF0\xE8"), "ISO-8859-1",
         Bytes().text("\xC3\x8F\xC3\xB0\xC3\xA8")},
        {"not convertible: sent as it is", tString("a\x98"), "CP1251", Bytes().text("a\x98")},
        {"cut at the first NUL", withNul, "ISO-8859-1", Bytes().text("ab")},
    };
    for (const Case& c : cases) {
        QuboAgentBufferWriter writer;
        // Conversion uses the charset set on the writer at the time the text is written.
        writer.setCharset(c.charset);
        writer.write_tstring(c.text);
        EXPECT_EQ(hex(fields(writer)), hex(c.expected.str())) << c.what;
    }
}

TEST(QuboAgentBufferWriter, StdStringIsNotConverted) {
    QuboAgentBufferWriter writer;
    // No conversion here: the length 1 and the raw byte E9 go out, where write_tstring under
    // ISO-8859-1 sends two bytes for the same input.
    writer.write_stdstring("\xE9");
    EXPECT_EQ(hex(fields(writer)), "01 00 00 00 E9");
}

TEST(QuboAgentBufferWriter, StringListWithItsTextsConverted) {
    QuboAgentBufferWriter writer;
    tStringList list;
    list.AddString("a");
    list.AddString("\xE9");
    // A string list is a 4-byte count, then each entry just as write_tstring writes it, with
    // conversion.
    writer.write_tstringlist(list);
    EXPECT_EQ(hex(fields(writer)), hex(Bytes().i32(2).text("a").text("\xC3\xA9").str()));
}

TEST(QuboAgentBufferWriter, BinaryBuffers) {
    QuboAgentBufferWriter writer;
    TBinaryBuffer filled;
    // The block comes from malloc so that releaseBinaryBuffer at the end can free it.
    filled.data = std::malloc(3);
    std::memcpy(filled.data, "xyz", 3);
    filled.length = 3;
    TBinaryBuffer empty;
    // A length without a block would make the writer read from nowhere: sent as empty.
    TBinaryBuffer lengthWithoutBlock;
    lengthWithoutBlock.length = 5;
    writer.write_tbinarybuffer(filled);
    writer.write_tbinarybuffer(empty);
    writer.write_tbinarybuffer(lengthWithoutBlock);
    // The filled buffer gives length 3 and xyz, while the empty buffer and the length-only buffer
    // each give a bare zero length.
    EXPECT_EQ(hex(fields(writer)), hex(Bytes().text("xyz").u32(0).u32(0).str()));
    releaseBinaryBuffer(filled);
}

TEST(QuboAgentBufferWriter, BinaryList) {
    QuboAgentBufferWriter writer;
    tBinaryList list;
    auto* block = new tBinaryBuffer;
    list.Add(block);
    tBinaryRef* ref = tBinaryRef::Create(2);
    std::memcpy(ref->GetData(), "hi", 2);
    *block = ref;
    list.Add(new tBinaryBuffer);
    writer.write_tbinarylist(list);
    // Count 2, then the 2-byte block with its length, then a zero length for the entry that holds
    // no data.
    EXPECT_EQ(hex(fields(writer)), hex(Bytes().i32(2).text("hi").i32(0).str()));
}

TEST(QuboAgentBufferWriter, MemoryStreamIsItsWholeDataWhateverItsPosition) {
    QuboAgentBufferWriter writer;
    TMemoryStream stream;
    stream.Write("abcdef", 6, -1);
    // Moving the position to 2 does not cut the output: all 6 bytes go out under length 6.
    stream.Position(2);
    writer.write_tmemorystream(stream);
    EXPECT_EQ(hex(fields(writer)), hex(Bytes().text("abcdef").str()));
}

TEST(QuboAgentBufferWriter, DatesTable) {
    struct Case {
        vxdatetime day;
        const char* text;
    };
    // Dates go out as length-prefixed dd/mm/yyyy text. The 0.75 part is dropped, day 0 writes
    // 00/00/0000 rather than a date, and days 1 and 2 fall on either side of the year boundary.
    const Case cases[] = {
        {CHRISTMAS_2020, "25/12/2020"},
        {CHRISTMAS_2020 + 0.75L, "25/12/2020"},
        {0, "00/00/0000"},
        {1, "31/12/1899"},
        {2, "01/01/1900"},
    };
    for (const Case& c : cases) {
        QuboAgentBufferWriter writer;
        writer.write_vxdatetime(c.day);
        EXPECT_EQ(hex(fields(writer)), hex(Bytes().text(c.text).str())) << c.text;
        // The static conversion with 0 as its second argument gives the same text the writer
        // sends.
        EXPECT_EQ(QuboAgentBufferWriter::vxdatetime_to_string(c.day, 0), c.text);
    }
}

TEST(QuboAgentBufferWriter, VariantsByLetter) {
    QuboAgentBufferWriter writer;
    tVariantList list;
    auto add = [&](char letter) {
        auto* v = new tVariant;
        v->ValueType(letter);
        list.Add(v);
        return v;
    };
    add('C')->AsString() = "\xE9";
    add('D')->AsDate() = CHRISTMAS_2020;
    add('L')->AsLogical() = 1;
    add('N')->AsNumber() = 1.5;
    add('U');
    add('A')->AsList().Add(new tVariant);
    add('I')->AsString() = "abc";
    writer.write_tvariantlist(list);
    Bytes expected;
    expected.i32(7)
        .u8('C')
        .text("\xC3\xA9")
        .u8('D')
        .text("25/12/2020")
        .u8('L')
        .u8(1)
        .u8('N')
        .f64(1.5)
        .u8('U')
        .u8('A')
        .u8('C')
        .text("abc");
    EXPECT_EQ(hex(fields(writer)), hex(expected.str()));
}

TEST(QuboAgentBufferWriter, TypedValuesByLetter) {
    struct Case {
        const char* what;
        void (*set)(TValue&);
        Bytes expected;
    };
    // Unlike write_vxdatetime, a TValue date of 0 or below gives a zero-length text, not
    // 00/00/0000. An undefined value sends U and the text null, and a null string sends a zero
    // length.
    const Case cases[] = {
        {"undefined", [](TValue&) {}, Bytes().u8('U').text("null")},
        {"text", [](TValue& v) { v.setString("\xE9"); }, Bytes().u8('C').text("\xC3\xA9")},
        {"text without text", [](TValue& v) { v.setString(nullptr); }, Bytes().u8('C').u32(0)},
        {"date", [](TValue& v) { v.setDate(CHRISTMAS_2020); }, Bytes().u8('D').text("25/12/2020")},
        {"date 0", [](TValue& v) { v.setDate(0); }, Bytes().u8('D').u32(0)},
        {"negative date", [](TValue& v) { v.setDate(-1); }, Bytes().u8('D').u32(0)},
        {"logical", [](TValue& v) { v.setBoolean(1); }, Bytes().u8('L').u8(1)},
        {"number", [](TValue& v) { v.setNumeric(-2.25); }, Bytes().u8('N').f64(-2.25)},
    };
    for (const Case& c : cases) {
        QuboAgentBufferWriter writer;
        TValue value;
        c.set(value);
        writer.write_tvalue(value);
        EXPECT_EQ(hex(fields(writer)), hex(c.expected.str())) << c.what;
    }
}

// What the writer writes, the reader reads back: one frame of every structured kind.
TEST(QuboAgentBufferWriter, StructuredKindsReadBackUnchanged) {
    QuboAgentBufferWriter writer;
    tStringList strings;
    strings.AddString("one");
    // The writer converts this byte from ISO-8859-1, and the reader has to turn it back into the
    // same single byte.
    strings.AddString("\xFC");
    tVariantList variants;
    variants.Add(new tVariant);
    variants[0]->ValueType('N');
    variants[0]->AsNumber() = 4;
    TValue value;
    value.setString("v");
    writer.write_tstringlist(strings);
    writer.write_tvariantlist(variants);
    writer.write_tvalue(value);
    writer.write_vxdatetime(CHRISTMAS_2020);
    std::string reply = fields(writer);

    // The reader's fields begin after 28 header bytes, so the reply's field bytes are placed after
    // 28 zeros. The reader's cursor ending at frame.size() shows that nothing was left unread and
    // nothing was read past the end.
    std::string frame = std::string(28, '\0') + reply;
    QuboAgentBufferReader reader(frame.data(), static_cast<uint32_t>(frame.size()));
    tStringList strings2;
    tVariantList variants2;
    TValue value2;
    vxdatetime date = 0;
    reader.read_tstringlist(strings2);
    reader.read_tvariantlist(variants2);
    reader.read_tvalue(value2);
    reader.read_vxdatetime(date);
    ASSERT_EQ(strings2.GetCount(), 2);
    EXPECT_STREQ(strings2.GetString(1), "\xFC");
    ASSERT_EQ(variants2.GetCount(), 1);
    EXPECT_EQ(variants2[0]->AsNumber(), 4);
    EXPECT_STREQ(value2.asString(), "v");
    EXPECT_EQ(date, CHRISTMAS_2020);
    EXPECT_EQ(reader.getCursor(), static_cast<int32_t>(frame.size()));
}
