// The JSON form of message fields: every kind written and read, the number rules, the strict
// and lenient readers with their exact failure texts, and the text entry.
#include "json_builder.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "failuretext.h"
#include "list.h"
#include "memstream.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "vxbase.h"
#include "vxdatetime.h"

using testsupport::failureText;

namespace {

// Builds the text a failed field check gives: the builder's source name, the position it records,
// and the message.
std::string assertion(int line, const char* message) {
    return std::string("agent/lib/utils/json_builder:") + std::to_string(line) + ": " + message;
}
// kAbsent goes with a member that is missing, kWrongType with one holding another JSON type.
const char* const kAbsent = "Invalid field name!";
const char* const kWrongType = "Invalid field type!";

// The builder's root printed without layout, for compact comparisons.
std::string compact(const JSONBuilder& json) {
    // cJSON_PrintUnformatted allocates the text, so it is copied and then released with
    // cJSON_free.
    char* printed = cJSON_PrintUnformatted(json.getRoot());
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

// ---- Numbers --------------------------------------------------------------------------------

// Every integer kind gives back what its writer wrote, extremes included.
TEST(JsonNumbers, WhatIsWrittenReadsBackUnchanged) {
    JSONBuilder out;
    out.write_vxint("i", INT32_MIN);
    out.write_vxhandlef("f", INT32_MAX);
    out.write_vxcolor("c", -1);
    out.write_vxuint("u", UINT32_MAX);
    out.write_vxhandlet("t", 3221225472u); // 3 GiB
    out.write_vxhandlew("w", 2147483648u);
    out.write_vxint64("l", 9007199254740992LL); // 2^53
    out.write_vxfiletime("ft", -9007199254740992LL);
    out.write_vxcoords("co", INT16_MIN);
    out.write_vxkeycode("k", INT16_MAX);
    out.write_vxword("wo", UINT16_MAX);
    out.write_vxhandlec("h", 65535);
    out.write_vxdouble("d", -1.0 / 3);
    // Any nonzero boolean is written as true, so 7 reads back as 1.
    out.write_vxboolean("b", 7);

    // in is parsed from out's printed text, so every check below goes through the text form, not
    // only the tree.
    JSONBuilder in(out.toString());
    int32_t i, f, c;
    uint32_t u, t, w;
    int64_t l, ft;
    int16_t co, k;
    uint16_t wo, h;
    double d;
    unsigned char b;
    in.read_vxint("i", i);
    in.read_vxhandlef("f", f);
    in.read_vxcolor("c", c);
    in.read_vxuint("u", u);
    in.read_vxhandlet("t", t);
    in.read_vxhandlew("w", w);
    in.read_vxint64("l", l);
    in.read_vxfiletime("ft", ft);
    in.read_vxcoords("co", co);
    in.read_vxkeycode("k", k);
    in.read_vxword("wo", wo);
    in.read_vxhandlec("h", h);
    in.read_vxdouble("d", d);
    in.read_vxboolean("b", b);
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(f, INT32_MAX);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(u, UINT32_MAX);
    EXPECT_EQ(t, 3221225472u);
    EXPECT_EQ(w, 2147483648u);
    EXPECT_EQ(l, 9007199254740992LL);
    EXPECT_EQ(ft, -9007199254740992LL);
    EXPECT_EQ(co, INT16_MIN);
    EXPECT_EQ(k, INT16_MAX);
    EXPECT_EQ(wo, UINT16_MAX);
    EXPECT_EQ(h, 65535);
    EXPECT_EQ(d, -1.0 / 3);
    EXPECT_EQ(b, 1);
    // Compares where "b":true sits in the reprinted compact text and in the original one.
    EXPECT_EQ(compact(in).find("\"b\":true"), compact(out).find("\"b\":true"));
}

struct NumberCase {
    const char* name;
    const char* member; // JSON text of the member "v"
    int64_t expected;
};

// Reads "v" with the reader of one kind; the result as a 64-bit value.
using KindReader = std::function<int64_t(JSONBuilder&)>;

template <class T, void (JSONBuilder::*Read)(const std::string&, T&)> KindReader reader() {
    return [](JSONBuilder& json) {
        // 42 is no case's expected value, so a reader that left the variable alone fails the case.
        T value = 42; // every case must overwrite it
        (json.*Read)("v", value);
        return static_cast<int64_t>(value);
    };
}

struct KindCases {
    const char* kind;
    KindReader read;
    std::vector<NumberCase> cases;
};

class JsonNumberReaders : public testing::TestWithParam<KindCases> {};

TEST_P(JsonNumberReaders, FollowTheNumberRules) {
    const KindCases& kind = GetParam();
    for (const NumberCase& c : kind.cases) {
        // An empty member builds "{}", the Absent case; any other builds {"v": member}.
        JSONBuilder json(std::string("{") + (c.member[0] ? "\"v\": " : "") + c.member + "}");
        EXPECT_EQ(kind.read(json), c.expected) << kind.kind << " " << c.name;
    }
}

// Cases every integer kind shares: absent and non-numbers give 0, fractions truncate toward 0
// (negative ones too: the kinds' own cases show them).
std::vector<NumberCase> common(std::vector<NumberCase> more) {
    // 2.9 truncates to 2; a string, a boolean, null and an array each give 0 rather than failing.
    std::vector<NumberCase> cases = {
        {"Absent", "", 0},   {"String", "\"5\"", 0}, {"True", "true", 0},
        {"Null", "null", 0}, {"Array", "[5]", 0},    {"Fraction", "2.9", 2},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

std::vector<KindCases> kindCases() {
    // The unsigned 32-bit kind wraps -1 to 4294967295 and truncates -2.9 to -2, giving 4294967294;
    // 1e12 stops at UINT32_MAX, and -1e12 gives 2147483648, the unsigned reading of INT32_MIN's
    // bits. Low-bit kinds: 70000 - 65536 = 4464, 40000 as int16 is -25536, 98654 - 65536 = 33118,
    // 65537 keeps 1, 511 keeps 255, and 321 - 256 = 65, 'A'.
    return {
        KindCases{"vxint", reader<int32_t, &JSONBuilder::read_vxint>(),
                  common({{"AboveRange", "1e12", INT32_MAX},
                          {"BelowRange", "-1e12", INT32_MIN},
                          {"NegativeFraction", "-2.9", -2}})},
        KindCases{"vxhandlef", reader<int32_t, &JSONBuilder::read_vxhandlef>(),
                  common({{"MinusOne", "-1", -1}})},
        KindCases{"vxcolor", reader<int32_t, &JSONBuilder::read_vxcolor>(),
                  common({{"Max", "2147483647", INT32_MAX}})},
        KindCases{"vxuint", reader<uint32_t, &JSONBuilder::read_vxuint>(),
                  common({{"MinusOneWraps", "-1", 4294967295LL},
                          {"NegativeFraction", "-2.9", 4294967294LL},
                          {"ThreeGiB", "3221225472", 3221225472LL},
                          {"AboveRange", "1e12", 4294967295LL},
                          {"FarBelow", "-1e12", 2147483648LL}})},
        KindCases{"vxhandlet", reader<uint32_t, &JSONBuilder::read_vxhandlet>(),
                  common({{"MinusTwo", "-2", 4294967294LL}})},
        KindCases{"vxhandlew", reader<uint32_t, &JSONBuilder::read_vxhandlew>(),
                  common({{"Big", "4294967295", 4294967295LL}})},
        KindCases{"vxint64", reader<int64_t, &JSONBuilder::read_vxint64>(),
                  common({{"ThreeGiB", "3221225472", 3221225472LL},
                          {"TwoPow53", "9007199254740992", 9007199254740992LL},
                          {"MinusTwoPow53", "-9007199254740992", -9007199254740992LL},
                          {"AboveRange", "1e300", INT64_MAX},
                          {"BelowRange", "-1e300", INT64_MIN}})},
        KindCases{"vxfiletime", reader<int64_t, &JSONBuilder::read_vxfiletime>(),
                  common({{"Big", "1e15", 1000000000000000LL}, {"NegativeFraction", "-2.9", -2}})},
        // 16- and 8-bit kinds keep the low bits of the 32-bit value.
        KindCases{"vxcoords", reader<int16_t, &JSONBuilder::read_vxcoords>(),
                  common({{"LowBits", "70000", 4464}, {"Wraps", "40000", -25536}})},
        KindCases{"vxkeycode", reader<int16_t, &JSONBuilder::read_vxkeycode>(),
                  common({{"MinusOne", "-1", -1}, {"NegativeFraction", "-2.9", -2}})},
        KindCases{"vxword", reader<uint16_t, &JSONBuilder::read_vxword>(),
                  common({{"LowBits", "70000", 4464}, {"MinusOne", "-1", 65535}})},
        KindCases{"vxhandlec", reader<uint16_t, &JSONBuilder::read_vxhandlec>(),
                  common({{"LowBits", "98654", 33118}})},
        KindCases{"vxmsg", reader<uint16_t, &JSONBuilder::read_vxmsg>(),
                  common({{"LowBits", "70000", 4464}})},
        KindCases{"vxuint16", reader<uint16_t, &JSONBuilder::read_vxuint16>(),
                  common({{"LowBits", "65537", 1}})},
        KindCases{"vxbyte", reader<unsigned char, &JSONBuilder::read_vxbyte>(),
                  common({{"LowBits", "511", 255}, {"MinusOne", "-1", 255}})},
        KindCases{"vxdbgact", reader<char, &JSONBuilder::read_vxdbgact>(),
                  common({{"Letter", "65", 'A'}, {"LowBits", "321", 'A'}})},
        KindCases{"vxdbgenv", reader<char, &JSONBuilder::read_vxdbgenv>(),
                  common({{"Letter", "122", 'z'}})},
    };
}

// Each kind becomes its own test, named by the kind, running the shared cases first and then its
// own.
INSTANTIATE_TEST_SUITE_P(Kinds, JsonNumberReaders, testing::ValuesIn(kindCases()),
                         [](const testing::TestParamInfo<KindCases>& info) {
                             return info.param.kind;
                         });

// cJSON alone would print 2^53 as 9007199254740990 and 0.1 + 0.2 as 0.3.
TEST(JsonNumbers, PrintedTextReadsBackAsTheSameDouble) {
    // The values include 0.1 + 0.2, whose exact text needs 17 digits, the 2^53 edge, negative
    // zero, and the smallest normal and subnormal doubles.
    const double values[] = {0.1 + 0.2,
                             9007199254740992.0,
                             -9007199254740991.0,
                             1e15 + 1,
                             -0.0,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -1.0 / 3,
                             123456.789,
                             1,
                             -2147483648.0,
                             4294967295.0};
    JSONBuilder out;
    for (size_t i = 0; i < std::size(values); ++i)
        out.write_vxdouble("d" + std::to_string(i), values[i]);
    // 9007199254740993 - 2 is 2^53 - 1, the largest integer every double near it holds exactly.
    out.write_vxint64("big", 9007199254740993LL - 2);
    JSONBuilder in(out.toString());
    for (size_t i = 0; i < std::size(values); ++i) {
        double back = 7;
        in.read_vxdouble("d" + std::to_string(i), back);
        // memcmp compares bits, so -0.0 must come back as -0.0, which == would accept as 0.0.
        EXPECT_EQ(std::memcmp(&back, &values[i], sizeof back), 0) << values[i];
    }
    int64_t big = 0;
    in.read_vxint64("big", big);
    EXPECT_EQ(big, 9007199254740991LL);
    // Numbers cJSON prints exactly keep its form; the builder's own tree is left as it was.
    JSONBuilder small;
    small.write_vxint("comp", 1);
    small.write_vxdouble("half", 0.5);
    // 1 and 0.5 keep cJSON's own formatted print: members indented by a tab, a tab after each
    // colon.
    EXPECT_EQ(small.toString(), "{\n\t\"comp\":\t1,\n\t\"half\":\t0.5\n}");
    // 0.1 + 0.2 needs all 17 significant digits to read back as the same double.
    EXPECT_NE(out.toString().find("0.30000000000000004"), std::string::npos);
    // The exact text is only in the output: the builder's tree still holds a cJSON number for d0.
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(out.getRoot(), "d0")));
}

TEST(JsonNumbers, DoublesAndBooleans) {
    JSONBuilder json(R"({"d": 2.5e-3, "s": "1", "one": 1, "t": true, "f": false})");
    double d = 9;
    json.read_vxdouble("d", d);
    EXPECT_EQ(d, 2.5e-3);
    json.read_vxdouble("s", d);
    // A string holding a number reads as 0 for a double, the same as an absent member.
    EXPECT_EQ(d, 0);
    d = 9;
    json.read_vxdouble("absent", d);
    EXPECT_EQ(d, 0);
    unsigned char b = 9;
    json.read_vxboolean("t", b);
    EXPECT_EQ(b, 1);
    json.read_vxboolean("f", b);
    EXPECT_EQ(b, 0);
    b = 9;
    json.read_vxboolean("one", b); // only a JSON boolean counts
    EXPECT_EQ(b, 0);
}

// ---- Characters, dates and texts ------------------------------------------------------------

TEST(JsonTexts, CharacterIsConvertedOnWriteOnly) {
    JSONBuilder out;
    // 0xE9 is written as a one-character text in UTF-8 (C3 A9); the zero character becomes an
    // empty string.
    out.write_vxchar("e", '\xE9');
    out.write_vxchar("zero", '\0');
    EXPECT_EQ(compact(out), "{\"e\":\"\xC3\xA9\",\"zero\":\"\"}");
    JSONBuilder in(out.toString());
    char c = 1;
    in.read_vxchar("e", c);
    EXPECT_EQ(c, '\xC3'); // the first byte of the UTF-8 form
    c = 1;
    in.read_vxchar("zero", c);
    // An empty text and an absent member both give the zero character.
    EXPECT_EQ(c, 0);
    c = 1;
    in.read_vxchar("absent", c);
    EXPECT_EQ(c, 0);
}

TEST(JsonTexts, StringsRoundTripThroughUtf8) {
    tString latin1("caf\xE9 \"quoted\"\n");
    JSONBuilder out;
    out.write_tstring("s", latin1);
    out.add("a", "\xFF");
    // Each Latin-1 byte becomes UTF-8 and the quotes and newline are escaped; add converts the
    // same way as write_tstring.
    EXPECT_EQ(compact(out), "{\"s\":\"caf\xC3\xA9 \\\"quoted\\\"\\n\",\"a\":\"\xC3\xBF\"}");
    JSONBuilder in(out.toString());
    tString back("old");
    in.read_tstring("s", back);
    // Reading converts back to Latin-1, giving the original bytes.
    EXPECT_STREQ(back.c_str(), latin1.c_str());
    in.read_tstring("absent", back);
    EXPECT_STREQ(back.c_str(), "");
    back = "old";
    JSONBuilder number(R"({"s": 5})");
    // A number where a text is expected empties the string rather than failing, as an absent
    // member does.
    number.read_tstring("s", back);
    EXPECT_STREQ(back.c_str(), "");
}

TEST(JsonTexts, MembersAreFoundWithoutRegardToCaseFirstMatchFirst) {
    // The two members differ only in case; the lookup ignores case and takes the first, so
    // "second" is never read.
    JSONBuilder json(R"({"CFILENAME": "first", "cFileName": "second", "nMode": 3})");
    tString name;
    json.read_tstring("cFileName", name);
    EXPECT_STREQ(name.c_str(), "first");
    int32_t mode = 0;
    json.read_vxint("NMODE", mode);
    EXPECT_EQ(mode, 3);
}

TEST(JsonDates, WrittenAsDayMonthYear) {
    JSONBuilder out;
    // Day 0 prints as 00/00/0000 and day 1 as 31/12/1899; the half day of the third date is not
    // written, so it reads back as the whole day.
    out.write_vxdatetime("zero", 0);
    out.write_vxdatetime("one", 1);
    out.write_vxdatetime("xmas", EncodeDate(2020, 12, 25) + 0.5L);
    EXPECT_EQ(compact(out), R"({"zero":"00/00/0000","one":"31/12/1899","xmas":"25/12/2020"})");
    JSONBuilder in(out.toString());
    long double day = 7;
    in.read_vxdatetime("zero", day);
    EXPECT_EQ(day, 0);
    in.read_vxdatetime("one", day);
    EXPECT_EQ(day, 1);
    in.read_vxdatetime("xmas", day);
    EXPECT_EQ(day, EncodeDate(2020, 12, 25));
}

TEST(JsonDates, DateTexts) {
    struct Case {
        const char* member;
        long double expected;
    };
    // A time after the date is ignored, 31 February gives 0 rather than failing, a two-digit 99
    // reads as 1999, and a negative day gives 0.
    const Case valid[] = {
        {R"("31/12/2020 10:15")", EncodeDate(2020, 12, 31)},
        {R"("31/02/2020")", 0},
        {R"("01/01/99")", EncodeDate(1999, 1, 1)},
        {R"("-1/01/2020")", 0},
    };
    for (const Case& c : valid) {
        JSONBuilder json(std::string("{\"d\": ") + c.member + "}");
        long double day = 7;
        json.read_vxdatetime("d", day);
        EXPECT_EQ(day, c.expected) << c.member;
    }
    // A one-digit day, dashes, an empty text, a number and null all fail with this one text, and
    // so does an absent member below.
    const std::string invalid = "agent/lib/utils/json_builder:398: Invalid Date";
    for (const char* member : {R"("1/2/2020")", R"("31-12-2020")", R"("")", "20201231", "null"}) {
        JSONBuilder json(std::string("{\"d\": ") + member + "}");
        long double day = 0;
        EXPECT_EQ(failureText([&] { json.read_vxdatetime("d", day); }), invalid) << member;
    }
    JSONBuilder empty("{}");
    long double day = 0;
    EXPECT_EQ(failureText([&] { empty.read_vxdatetime("d", day); }), invalid);
}

// ---- Lists, buffers and streams -------------------------------------------------------------

TEST(JsonLists, StringListsAreStrict) {
    tStringList list;
    list.AddString("a");
    list.AddString("\xE9");
    JSONBuilder out;
    out.write_tstringlist("l", list);
    EXPECT_EQ(compact(out), "{\"l\":[\"a\",\"\xC3\xA9\"]}");
    tStringList back;
    // The entry shows that the read clears the list before filling it.
    back.AddString("cleared first");
    JSONBuilder in(out.toString());
    in.read_tstringlist("l", back);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_STREQ(back.GetString(1), "\xE9");

    JSONBuilder bad(R"({"l": ["x", 1, "y"], "n": 5})");
    EXPECT_EQ(failureText([&] { bad.read_tstringlist("absent", back); }), assertion(738, kAbsent));
    EXPECT_EQ(back.GetCount(), 0); // cleared before the lookup
    EXPECT_EQ(failureText([&] { bad.read_tstringlist("n", back); }), assertion(739, kWrongType));
    // The second element is a number, so the read fails there, keeping "x" that came before it.
    EXPECT_EQ(failureText([&] { bad.read_tstringlist("l", back); }), assertion(456, kWrongType));
    ASSERT_EQ(back.GetCount(), 1); // elements before the bad one stay
    EXPECT_STREQ(back.GetString(0), "x");
}

TEST(JsonBuffers, BinaryBufferAsSignedBytes) {
    TBinaryBuffer field;
    field.data = std::malloc(2);
    field.length = 2;
    static_cast<unsigned char*>(field.data)[0] = 0xFF;
    static_cast<unsigned char*>(field.data)[1] = 0x01;
    JSONBuilder out;
    // Bytes are written as signed values, 0xFF as -1; a buffer without a block gives an empty
    // array.
    out.write_tbinarybuffer("b", field);
    TBinaryBuffer none;
    out.write_tbinarybuffer("none", none);
    EXPECT_EQ(compact(out), R"({"b":[-1,1],"none":[]})");

    JSONBuilder in(R"({"b": [255, -1, 256], "e": [], "bad": [1, "x", 3], "o": {}})");
    // Only the low 8 bits of each number are kept: 255 and -1 both give 0xFF, and 256 gives 0.
    in.read_tbinarybuffer("b", field);
    ASSERT_EQ(field.length, 3);
    const auto* bytes = static_cast<const unsigned char*>(field.data);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00); // one zeroed byte past the data
    in.read_tbinarybuffer("e", field);
    // An empty array leaves no block: null data and length 0.
    EXPECT_EQ(field.data, nullptr);
    EXPECT_EQ(field.length, 0);

    EXPECT_EQ(failureText([&] { in.read_tbinarybuffer("absent", field); }),
              assertion(738, kAbsent));
    EXPECT_EQ(failureText([&] { in.read_tbinarybuffer("o", field); }), assertion(739, kWrongType));
    EXPECT_EQ(failureText([&] { in.read_tbinarybuffer("bad", field); }),
              assertion(584, kWrongType));
    // After the failed read of "bad" the length is 3 and the first element, 1, is already stored.
    ASSERT_EQ(field.length, 3);
    EXPECT_EQ(static_cast<const unsigned char*>(field.data)[0], 1);
    std::free(field.data);
}

// A block exactly as long as the elements has no room for the zero byte behind them: it is
// grown, never written past (the sanitizer build catches a write past it).
TEST(JsonBuffers, BlockOfExactlyTheCountIsGrown) {
    JSONBuilder in(R"({"b": [1, 2, 3], "short": [9]})");
    TBinaryBuffer field;
    // malloc(3) holds the three bytes but not the zero byte written after them.
    field.data = std::malloc(3);
    field.length = 3;
    in.read_tbinarybuffer("b", field);
    EXPECT_EQ(field.length, 3);
    EXPECT_EQ(std::memcmp(field.data, "\x01\x02\x03\x00", 4), 0);
    // A longer block is kept and zeroed behind the new data.
    void* kept = field.data;
    in.read_tbinarybuffer("short", field);
    // The grown block is reused for the shorter array, and the byte behind its one element is
    // zero.
    EXPECT_EQ(field.data, kept);
    EXPECT_EQ(field.length, 1);
    EXPECT_EQ(std::memcmp(field.data, "\x09\x00", 2), 0);
    std::free(field.data);
}

TEST(JsonBuffers, MemoryStreamWholeBlock) {
    TMemoryStream stream;
    // Bytes 0x80 and 0x7F are the signed extremes, written as -128 and 127.
    stream.Write("\x80\x01\x7F", 3, -1);
    JSONBuilder out;
    out.write_tmemorystream("m", stream);
    EXPECT_EQ(compact(out), R"({"m":[-128,1,127]})");

    TMemoryStream back;
    // The stream starts with old bytes; the read leaves only the three new ones.
    back.Write("old bytes", 9, -1);
    JSONBuilder in(out.toString());
    in.read_tmemorystream("m", back);
    ASSERT_EQ(back.Length(), 3u);
    EXPECT_EQ(std::memcmp(back.Data(), "\x80\x01\x7F", 3), 0);

    JSONBuilder bad(R"({"m": [7, true]})");
    EXPECT_EQ(failureText([&] { bad.read_tmemorystream("m", back); }), assertion(631, kWrongType));
    // The element before the boolean is already in the stream when the read fails.
    EXPECT_EQ(back.Data()[0], 7);
    EXPECT_EQ(failureText([&] { bad.read_tmemorystream("x", back); }), assertion(738, kAbsent));
}

TEST(JsonBuffers, BinaryList) {
    tBinaryList list;
    // The 2-byte buffer holds 1 and 0xFE, which is written as -2.
    auto* two = new tBinaryBuffer;
    *two = tBinaryRef::Create(2);
    two->GetData()[0] = 1;
    two->GetData()[1] = 0xFE;
    list.Add(two);
    list.Add(new tBinaryBuffer); // a handle without a block
    JSONBuilder out;
    out.write_tbinarylist("l", list);
    EXPECT_EQ(compact(out), R"({"l":[[1,-2],[]]})");

    tBinaryList back;
    // The read appends: back keeps its empty entry at index 0, and the three arrays land at 1 to
    // 3, four entries in all.
    back.Add(new tBinaryBuffer); // not cleared first
    JSONBuilder in(R"({"l": [[1, -2], [], ["x", 300]], "bad": [[1], 2]})");
    in.read_tbinarylist("l", back);
    ASSERT_EQ(back.GetCount(), 4);
    EXPECT_EQ(back[1]->GetSize(), 2);
    EXPECT_EQ(back[1]->GetData()[1], 0xFE);
    EXPECT_EQ(back[2]->GetSize(), 0);
    ASSERT_EQ(back[3]->GetSize(), 2);
    EXPECT_EQ(back[3]->GetData()[0], 0); // an inner non-number gives 0
    // 300 keeps its low byte, 300 - 256 = 44.
    EXPECT_EQ(back[3]->GetData()[1], 300 & 0xFF);
    EXPECT_EQ(failureText([&] { in.read_tbinarylist("bad", back); }), assertion(599, kWrongType));
    // The first element of "bad", [1], is appended before the number 2 fails, making five entries.
    EXPECT_EQ(back.GetCount(), 5);
}

// ---- Variants and typed values --------------------------------------------------------------

TEST(JsonVariants, WrittenByLetterAndReadBack) {
    tVariantList list;
    // C is read back through AsString, D through AsDate, L through AsLogical and N through
    // AsNumber; each is written as an object with "type" and "value".
    const char letters[] = {'C', 'D', 'L', 'N'};
    for (char letter : letters) {
        auto* v = new tVariant;
        v->ValueType(letter);
        list.Add(v);
    }
    list[0]->AsString() = "\xE9t\xE9";
    list[1]->AsDate() = EncodeDate(2020, 12, 31);
    // A logical of 2 is written as true and reads back as 1.
    list[2]->AsLogical() = 2;
    list[3]->AsNumber() = -0.25;
    JSONBuilder out;
    out.write_tvariantlist("l", list);
    tVariant single;
    single.ValueType('N');
    single.AsNumber() = 5;
    out.write_tvariant("v", single);
    EXPECT_EQ(compact(out), "{\"l\":[{\"type\":\"C\",\"value\":\"\xC3\xA9t\xC3\xA9\"},"
                            "{\"type\":\"D\",\"value\":\"31/12/2020\"},"
                            "{\"type\":\"L\",\"value\":true},"
                            "{\"type\":\"N\",\"value\":-0.25}],"
                            "\"v\":{\"type\":\"N\",\"value\":5}}");

    JSONBuilder in(out.toString());
    tVariantList back;
    in.read_tvariantlist("l", back);
    ASSERT_EQ(back.GetCount(), 4);
    EXPECT_STREQ(back[0]->AsString().c_str(), "\xE9t\xE9");
    EXPECT_EQ(back[1]->AsDate(), EncodeDate(2020, 12, 31));
    EXPECT_EQ(back[2]->AsLogical(), 1);
    EXPECT_EQ(back[3]->AsNumber(), -0.25);
    tVariant v;
    in.read_tvariant("v", v);
    EXPECT_EQ(v.GetType(), 'N');
    EXPECT_EQ(v.AsNumber(), 5);
}

TEST(JsonVariants, UndefinedIsWrittenAsNullButNotRead) {
    tVariant undefined;
    JSONBuilder out;
    out.write_tvariant("u", undefined);
    // An undefined variant is written with type U and a null value, and reading it back fails as
    // not implemented.
    EXPECT_EQ(compact(out), R"({"u":{"type":"U","value":null}})");
    JSONBuilder in(out.toString());
    tVariant v;
    EXPECT_EQ(failureText([&] { in.read_tvariant("u", v); }),
              "agent/lib/utils/json_builder:543: The method or operation is not implemented.");
}

TEST(JsonVariants, ReadRefusals) {
    // Each member breaks one rule: a lower-case or unknown letter, an empty or numeric type, a
    // missing type, a bad date, a value of the wrong JSON type, or an entry that is no object.
    JSONBuilder in(R"({
        "lower": {"type": "c", "value": "x"}, "list": {"type": "A", "value": []},
        "empty": {"type": "", "value": 1}, "number": {"type": 1, "value": 1},
        "untyped": {"value": 1}, "date": {"type": "D", "value": "1/1/2020"},
        "bool": {"type": "L", "value": 1}, "text": {"type": "C", "value": 1},
        "binary": {"type": "I", "value": "b"}, "notobject": [1],
        "list2": [{"type": "N", "value": 1}, 5]})");
    const std::string notImplemented =
        "agent/lib/utils/json_builder:543: The method or operation is not implemented.";
    struct Case {
        const char* member;
        std::string failure;
    };
    const Case cases[] = {
        {"lower", notImplemented},
        {"list", notImplemented},
        {"empty", notImplemented},
        {"number", assertion(648, kWrongType)},
        {"untyped", assertion(647, kAbsent)},
        {"date", "agent/lib/utils/json_builder:532: Invalid Date"},
        {"bool", assertion(675, kWrongType)},
        {"text", assertion(648, kWrongType)},
        {"notobject", assertion(730, kWrongType)},
        {"absent", assertion(729, kAbsent)},
        {"binary", "<none>"}, // 'I' reads as a text
    };
    for (const Case& c : cases) {
        tVariant v;
        EXPECT_EQ(failureText([&] { in.read_tvariant(c.member, v); }), c.failure) << c.member;
    }
    // Type 'I' with a text value is read without failure and comes back as a 'C' variant holding
    // the text.
    tVariant binary;
    in.read_tvariant("binary", binary);
    EXPECT_EQ(binary.GetType(), 'C');
    EXPECT_STREQ(binary.AsString().c_str(), "b");

    tVariantList list;
    EXPECT_EQ(failureText([&] { in.read_tvariantlist("list2", list); }),
              assertion(563, kWrongType));
    // The first element of list2 is read before the 5 fails, so the list keeps one entry.
    EXPECT_EQ(list.GetCount(), 1);
}

TEST(JsonVariants, UnwritableLetterAddsNothing) {
    // A writer's failure text takes another form than a reader's: the message, then the file and
    // line on tab-indented lines.
    const std::string notImplemented =
        "The method or operation is not implemented.\n\tfile:agent/lib/utils/json_builder"
        "\n\tline:133";
    tVariant list;
    list.ValueType('A');
    JSONBuilder out;
    out.write_vxint("before", 1);
    EXPECT_EQ(failureText([&] { out.write_tvariant("a", list); }), notImplemented);
    tVariantList items;
    items.Add(new tVariant);
    auto* bad = new tVariant;
    bad->ValueType('A');
    items.Add(bad);
    EXPECT_EQ(failureText([&] { out.write_tvariantlist("l", items); }), notImplemented);
    // Neither failed write left a member: the list whose first entry could be written added
    // nothing either.
    EXPECT_EQ(compact(out), R"({"before":1})");
    // build_tvariant fails the same way, so there is nothing returned to delete.
    EXPECT_EQ(failureText([&] { delete out.build_tvariant("a", list); }), notImplemented);
}

TEST(JsonValues, WrittenByLetter) {
    TValue text, noText, date, noDate, logical, number, undefined;
    text.setString("\xE9");
    // A null text is written as an empty string, a date of 0 as an empty text unlike
    // write_vxdatetime's 00/00/0000, and an undefined value as the text "null".
    noText.setString(nullptr);
    date.setDate(EncodeDate(2021, 2, 3));
    noDate.setDate(0);
    logical.setBoolean(1);
    number.setNumeric(1e100);
    JSONBuilder out;
    out.write_tvalue("c", text);
    out.write_tvalue("c0", noText);
    out.write_tvalue("d", date);
    out.write_tvalue("d0", noDate);
    out.write_tvalue("l", logical);
    out.write_tvalue("n", number);
    out.write_tvalue("u", undefined);
    EXPECT_EQ(compact(out), "{\"c\":{\"type\":\"C\",\"value\":\"\xC3\xA9\"},"
                            "\"c0\":{\"type\":\"C\",\"value\":\"\"},"
                            "\"d\":{\"type\":\"D\",\"value\":\"03/02/2021\"},"
                            "\"d0\":{\"type\":\"D\",\"value\":\"\"},"
                            "\"l\":{\"type\":\"L\",\"value\":true},"
                            "\"n\":{\"type\":\"N\",\"value\":1e+100},"
                            "\"u\":{\"type\":\"U\",\"value\":\"null\"}}");

    JSONBuilder in(out.toString());
    TValue back;
    in.read_tvalue("c", back);
    EXPECT_EQ(back.getType(), 'C');
    EXPECT_STREQ(back.asString(), "\xE9");
    in.read_tvalue("d", back);
    EXPECT_EQ(back.asDate(), EncodeDate(2021, 2, 3));
    in.read_tvalue("l", back);
    EXPECT_EQ(back.asBoolean(), 1);
    in.read_tvalue("n", back);
    EXPECT_EQ(back.asNumeric(), 1e100);
    // The empty date written for 0 does not read back: it fails as an invalid date.
    EXPECT_EQ(failureText([&] { in.read_tvalue("d0", back); }),
              "agent/lib/utils/json_builder:532: Invalid Date");
    EXPECT_EQ(failureText([&] { in.read_tvalue("u", back); }),
              "agent/lib/utils/json_builder:543: The method or operation is not implemented.");
    EXPECT_EQ(failureText([&] { in.read_tvalue("x", back); }), assertion(729, kAbsent));
}

// ---- json_reader ----------------------------------------------------------------------------

TEST(JsonReader, StrictGettersFailWithTheirLines) {
    JSONBuilder json(R"({"s": "t", "i": 7.9, "d": 0.5, "b": false, "o": {"x": 1}, "a": [1],
                         "n": null})");
    const cJSON* root = json.getRoot();
    // Member names match without regard to case, and get_int truncates 7.9 to 7.
    EXPECT_EQ(json_reader::get_string(root, "S"), "t");
    EXPECT_EQ(json_reader::get_int(root, "i"), 7);
    EXPECT_EQ(json_reader::get_double(root, "d"), 0.5);
    EXPECT_FALSE(json_reader::get_boolean(root, "b"));
    EXPECT_EQ(json_reader::get_object(root, "o")->child->valuedouble, 1);
    EXPECT_EQ(cJSON_GetArraySize(json_reader::get_array(root, "a")), 1);

    struct Getter {
        std::function<void(const cJSON*, const char*)> get;
        int absentLine; // the wrong-type line follows it
    };
    const Getter getters[] = {
        {[](const cJSON* o, const char* n) { json_reader::get_string(o, n); }, 647},
        {[](const cJSON* o, const char* n) { json_reader::get_int(o, n); }, 656},
        {[](const cJSON* o, const char* n) { json_reader::get_double(o, n); }, 665},
        {[](const cJSON* o, const char* n) { json_reader::get_boolean(o, n); }, 674},
        {[](const cJSON* o, const char* n) { json_reader::get_object(o, n); }, 729},
        {[](const cJSON* o, const char* n) { json_reader::get_array(o, n); }, 738},
    };
    for (const Getter& g : getters) {
        EXPECT_EQ(failureText([&] { g.get(root, "missing"); }), assertion(g.absentLine, kAbsent));
        // null counts as present but of the wrong type, so each getter gives its wrong-type
        // failure there, not the absent one.
        EXPECT_EQ(failureText([&] { g.get(root, "n"); }), assertion(g.absentLine + 1, kWrongType));
    }
}

TEST(JsonReader, LenientGettersGiveTheDefault) {
    JSONBuilder json(R"({"s": "t", "i": -7.9, "d": 0.5, "b": true, "n": null})");
    const cJSON* root = json.getRoot();
    EXPECT_EQ(json_reader::opt_string(root, "s", "x"), "t");
    // A member of another type gives the default, like an absent one; -7.9 truncates toward zero
    // to -7.
    EXPECT_EQ(json_reader::opt_string(root, "i", "x"), "x");
    EXPECT_EQ(json_reader::opt_string(root, static_cast<const char*>("S"), "x"), "t");
    EXPECT_EQ(json_reader::opt_int(root, "i", 3), -7);
    EXPECT_EQ(json_reader::opt_int(root, "s", 3), 3);
    EXPECT_EQ(json_reader::opt_double(root, "d", 3), 0.5);
    EXPECT_EQ(json_reader::opt_double(root, "n", 3), 3);
    EXPECT_TRUE(json_reader::opt_boolean(root, "b", false));
    // The number is not a boolean, so the default false comes back.
    EXPECT_FALSE(json_reader::opt_boolean(root, "i", false));
}

// A root that is not an object has no members, and writers add nothing to it.
TEST(JsonReader, RootThatIsNotAnObjectHasNoMembers) {
    JSONBuilder json(R"([{"a": 1}])");
    int32_t a = 9;
    // With an array root the lookup finds no member, so the reader gives 0 as for an absent one.
    json.read_vxint("a", a);
    EXPECT_EQ(a, 0);
    tStringList list;
    EXPECT_EQ(failureText([&] { json.read_tstringlist("a", list); }), assertion(738, kAbsent));
    // Writing to a root that is not an object is ignored: the printed text stays as it was.
    json.write_vxint("b", 1);
    EXPECT_EQ(compact(json), R"([{"a":1}])");
    EXPECT_EQ(json_reader::opt_int(json.getRoot(), "a", 5), 5);
    // A null root gives the default too.
    EXPECT_EQ(json_reader::opt_int(nullptr, "a", 5), 5);
}

// ---- Construction and text ------------------------------------------------------------------

TEST(JsonText, FormattedPrintInWriteOrder) {
    JSONBuilder out;
    out.write_vxint("comp", 1);
    out.write_vxint("type", 70000);
    out.add("cFileName", "a");
    EXPECT_EQ(out.toString(),
              "{\n\t\"comp\":\t1,\n\t\"type\":\t70000,\n\t\"cFileName\":\t\"a\"\n}");
    // A builder made from a null cJSON prints as an empty text.
    EXPECT_EQ(JSONBuilder(static_cast<const cJSON*>(nullptr)).toString(), "");
}

TEST(JsonText, CopyIsDeep) {
    cJSON* original = cJSON_Parse(R"({"a": [1, 2]})");
    JSONBuilder copy(original);
    // The builder holds its own copy, so deleting the caller's value leaves it printable.
    cJSON_Delete(original); // the caller keeps its own value
    EXPECT_EQ(compact(copy), R"({"a":[1,2]})");
}

TEST(JsonText, TextThatIsNotJsonThrowsWhereTheParserStopped) {
    struct Case {
        std::string text;
        size_t offset;
    };
    // An empty text and "nul" fail at offset 0, the x in {"a": x} at 6, and the unclosed array at
    // 4.
    const Case cases[] = {
        {"", 0},
        {"{\"a\": x}", 6},
        {"[1, 2", 4},
        {"nul", 0},
    };
    for (const Case& c : cases) {
        try {
            JSONBuilder json(c.text);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const JSONParseError& e) {
            EXPECT_EQ(e.offset(), c.offset) << c.text;
            EXPECT_EQ(std::string(e.what()),
                      "Error on parse at offset " + std::to_string(c.offset));
        }
    }
    // Text after the value is accepted, as is a buffer without a NUL.
    EXPECT_EQ(compact(JSONBuilder("{\"a\": 1} trailing")), R"({"a":1})");
    const char bytes[] = {'[', '7', ']', 'x'};
    // Only the first 3 bytes are parsed, so the 'x' after them is never read.
    EXPECT_EQ(compact(JSONBuilder(bytes, 3)), "[7]");
}

TEST(JsonText, BoundedInput) {
    // kMaxText + 1 bytes: a 1 followed by spaces, so only the length makes it fail, at offset
    // kMaxText.
    std::string big(JSONBuilder::kMaxText + 1, ' ');
    big[0] = '1';
    try {
        JSONBuilder json(big);
        ADD_FAILURE() << "a text over the bound was parsed";
    } catch (const JSONParseError& e) {
        EXPECT_EQ(e.offset(), JSONBuilder::kMaxText);
    }
    big.pop_back(); // exactly the bound is parsed
    EXPECT_EQ(compact(JSONBuilder(big)), "1");

    // Nesting stops at the library's limit instead of exhausting the stack.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    // 100,000 levels go past the nesting limit and throw, while 1,000 levels parse.
    EXPECT_THROW(JSONBuilder json(nested), JSONParseError);
    const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_NO_THROW(JSONBuilder json(deepest));
}

TEST(JsonText, ExceptionTextsAndStubs) {
    // The exception's text joins file, line and message with colons.
    QuboClientException e("Invalid Date", "agent/lib/utils/json_builder", 398);
    EXPECT_STREQ(e.what(), "agent/lib/utils/json_builder:398: Invalid Date");
    tBinaryList list;
    for (int i = 0; i < 3; ++i)
        list.Add(new tBinaryBuffer);
    // to_string gives "[]" for a list of three buffers and for a stream holding bytes alike.
    EXPECT_EQ(to_string(list), "[]");
    TMemoryStream stream;
    stream.Write("abc", 3, -1);
    EXPECT_EQ(to_string(stream), "[]");
}

} // namespace
