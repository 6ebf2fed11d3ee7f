#include "streamrecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failureof.h"
#include "fileinfo.h"
#include "memstream.h"
#include "testsupport.h"

namespace {

using basetest::failureOf;
using Bytes = std::string;

// Copies the stream's whole contents from its start up to Length(), whatever the current position,
// so the bytes a writer produced can be compared as a string.
Bytes bytesOf(TMemoryStream& s) {
    return Bytes(reinterpret_cast<char const*>(s.Data()), s.Length());
}

// Replaces the stream's contents and rewinds to 0, so a reader starts at the first loaded byte.
// Clearing first matters because some tests load a second text into the same stream.
void load(TMemoryStream& s, Bytes const& bytes) {
    s.Clear();
    s.Write(bytes.data(), static_cast<unsigned int>(bytes.size()), -1);
    s.Position(0);
}

// Builds a heap entry holding the four fields that the listing format carries.
tFileInfo* entry(char const* name, int size, int64_t time, unsigned int attributes) {
    auto* info = new tFileInfo;
    info->setName(name);
    info->setSize(size);
    info->setTime(time);
    info->setAttrib(attributes);
    return info;
}

// A listing of two entries and its bytes.
struct Listing {
    // The second entry has a negative size and a time above the signed 32-bit range, so both the
    // sign and the width of each field are exercised.
    Listing() {
        list.Add(entry("a", 1234, 1700000000, 16));
        list.Add(entry("big.bin", -5, 4102444800, 0x20));
    }
    tFileList list;
    // Per entry, in order: the name and its NUL, the size as four bytes low byte first (1234, then
    // -5), the time as decimal text with a NUL, and the attributes as four bytes. A lone NUL where
    // a name would start ends the listing. The length is passed explicitly because the literal
    // holds NULs: 2+4+11+4 for the first entry, 8+4+11+4 for the second, and 1 for the end, 49 in
    // all.
    const Bytes bytes{"a\0"
                      "\xD2\x04\0\0"
                      "1700000000\0"
                      "\x10\0\0\0"
                      "big.bin\0"
                      "\xFB\xFF\xFF\xFF"
                      "4102444800\0"
                      "\x20\0\0\0"
                      "\0",
                      2 + 4 + 11 + 4 + 8 + 4 + 11 + 4 + 1};
};

// ---------------------------------------------------------------------------------------------
// Directory listing

TEST(FileListRecord, BytesAndRoundTrip) {
    Listing listing;
    TMemoryStream stream;
    stream.WriteVXFileList(listing.list, -1);
    EXPECT_EQ(bytesOf(stream), listing.bytes);

    tFileList back;
    back.Add(entry("stale", 1, 1, 1)); // the reader empties the list first
    stream.Position(0);
    // The last argument 1 is the check flag: with it, a short or malformed listing raises a
    // failure instead of returning what was read.
    stream.ReadVXFileList(back, -1, 1);
    ASSERT_EQ(back.GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(back[i]->getName().c_str(), listing.list[i]->getName().c_str());
        EXPECT_EQ(back[i]->getSize(), listing.list[i]->getSize());
        EXPECT_EQ(back[i]->getTime(), listing.list[i]->getTime());
        EXPECT_EQ(back[i]->getAttrib(), listing.list[i]->getAttrib());
        // Entries read back from well-formed bytes carry no failed status.
        EXPECT_EQ(back[i]->getStatusFailed(), 0);
    }
    // The reader stops right after the end marker and consumes nothing beyond it.
    EXPECT_EQ(stream.Position(), listing.bytes.size());

    TMemoryStream empty;
    tFileList none;
    empty.WriteVXFileList(none, -1);
    // An empty list is written as the end marker alone: one NUL byte.
    EXPECT_EQ(bytesOf(empty), Bytes(1, '\0'));
    empty.Position(0);
    empty.ReadVXFileList(back, -1, 1);
    EXPECT_EQ(back.GetCount(), 0);
}

// A listing cut after n bytes, read without the check flag: whole entries, then one entry
// with what arrived of it, missing numbers as 0.
TEST(FileListRecord, CutShort) {
    struct Case {
        // Number of bytes kept from the listing; the last* fields describe the final entry read.
        size_t cut;
        int entries;
        int lastSize;
        int64_t lastTime;
        unsigned int lastAttributes;
    };
    // Offsets follow the layout: the first name ends at 2, its size at 6, its time at 17 and its
    // attributes at 21, and the second name runs from 21 to 29. Cut 4 keeps the name but only two
    // of the four size bytes, so the size stays 0. Cut 29 starts the second entry with all its
    // numbers 0. Cut 48 drops only the end marker, so both entries arrive complete.
    const std::vector<Case> cases = {{0, 0, 0, 0, 0},
                                     {1, 0, 0, 0, 0}, // inside the first name
                                     {2, 1, 0, 0, 0},
                                     {4, 1, 0, 0, 0}, // name, half a size
                                     {6, 1, 1234, 0, 0},
                                     {9, 1, 1234, 0, 0}, // a time without its NUL
                                     {17, 1, 1234, 1700000000, 0},
                                     {21, 1, 1234, 1700000000, 16},
                                     {25, 1, 1234, 1700000000, 16}, // inside the second name
                                     {29, 2, 0, 0, 0},
                                     {48, 2, -5, 4102444800, 0x20}};
    Listing listing;
    for (Case const& c : cases) {
        TMemoryStream stream;
        load(stream, listing.bytes.substr(0, c.cut));
        tFileList list;
        // Check flag 0: no failure is raised, and the list holds whatever could be read.
        stream.ReadVXFileList(list, -1, 0);
        ASSERT_EQ(list.GetCount(), c.entries) << "cut at " << c.cut;
        if (c.entries == 0)
            continue;
        tFileInfo const* last = list[c.entries - 1];
        EXPECT_EQ(last->getSize(), c.lastSize) << "cut at " << c.cut;
        EXPECT_EQ(last->getTime(), c.lastTime) << "cut at " << c.cut;
        EXPECT_EQ(last->getAttrib(), c.lastAttributes) << "cut at " << c.cut;
    }
}

TEST(FileListRecord, CheckFlagTexts) {
    Listing listing;
    // Each cut stops inside a different field, and the failure names that field's reader. Cut 4 is
    // inside the size. Cut 6 lands where the time text should begin, and the time is read as a
    // string. Cut 20 has three of the four attribute bytes.
    const std::vector<std::pair<size_t, std::string>> cases = {
        {0, "Invalid TMemoryStream::ReadVXString"},
        {4, "Invalid ReadVXInt"},
        {6, "Invalid TMemoryStream::ReadVXString"},
        {20, "Invalid ReadVXInt"},
        {listing.bytes.size() - 1, "Invalid TMemoryStream::ReadVXString"}, // no end marker
        {listing.bytes.size(), "<none>"}};
    for (auto const& [cut, text] : cases) {
        TMemoryStream stream;
        load(stream, listing.bytes.substr(0, cut));
        tFileList list;
        EXPECT_EQ(failureOf([&] { stream.ReadVXFileList(list, -1, 1); }), text) << "cut " << cut;
        tFileList parsed;
        // ParseVXFileList judges the same prefix and returns true only where the stream reader
        // raised nothing, which here is only the whole listing.
        EXPECT_EQ(ParseVXFileList(reinterpret_cast<unsigned char const*>(listing.bytes.data()), cut,
                                  parsed),
                  text == "<none>")
            << "cut " << cut;
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor records

tMonitorUserInfo* sampleRecord(int seed) {
    // Sets every serialised field away from its default. The seed makes two records differ in
    // text1, handle3 and number12, while text5, text7 and text15 stay empty.
    auto* r = new tMonitorUserInfo;
    std::string s = std::to_string(seed);
    r->text1 = ("user" + s).c_str();
    r->text2 = "host";
    r->handle3 = 0xF0000000u + seed;
    r->text4 = "four";
    r->text6 = "six";
    r->text8 = "eight";
    r->number9 = -9;
    r->number10 = 10;
    r->text11 = "eleven";
    r->number12 = 12 + seed;
    r->text13 = "thirteen";
    r->number14 = -14;
    r->text16 = "last";
    r->flag = 7; // not serialised
    return r;
}

// Compares every field the stream format carries; flag is left out because it is not written.
void expectSameRecord(tMonitorUserInfo const& a, tMonitorUserInfo const& b) {
    EXPECT_TRUE(a.text1 == b.text1 && a.text2 == b.text2 && a.text4 == b.text4 &&
                a.text5 == b.text5 && a.text6 == b.text6 && a.text7 == b.text7 &&
                a.text8 == b.text8 && a.text11 == b.text11 && a.text13 == b.text13 &&
                a.text15 == b.text15 && a.text16 == b.text16);
    EXPECT_EQ(a.handle3, b.handle3);
    EXPECT_EQ(a.number9, b.number9);
    EXPECT_EQ(a.number10, b.number10);
    EXPECT_EQ(a.number12, b.number12);
    EXPECT_EQ(a.number14, b.number14);
}

TEST(MonitorRecord, LayoutAndRoundTrip) {
    tMonitorUserInfo empty;
    TMemoryStream stream;
    // Field order on the wire is text1, text2, handle3, text4 to text8, number9, number10, text11,
    // number12, text13, number14, text15, text16. An empty text is a single NUL and each number is
    // four bytes, so 11 + 5 × 4 = 31 bytes.
    stream.WriteVXMonitorUserInfo(empty, -1);
    // Eleven empty texts and five zero numbers, in the record's order.
    EXPECT_EQ(bytesOf(stream), Bytes("\0\0"
                                     "\0\0\0\0"
                                     "\0\0\0\0\0"
                                     "\0\0\0\0"
                                     "\0\0\0\0"
                                     "\0"
                                     "\0\0\0\0"
                                     "\0"
                                     "\0\0\0\0"
                                     "\0\0",
                                     31));

    tMonitorUserInfoList list;
    list.Add(sampleRecord(1));
    list.Add(sampleRecord(2));
    TMemoryStream out;
    // The list is written as a count followed by each record in the single-record layout, as the
    // next test builds by hand.
    out.WriteVXMonitorUserInfoList(list, -1);
    tMonitorUserInfoList back;
    back.Add(new tMonitorUserInfo); // the reader appends
    out.Position(0);
    out.ReadVXMonitorUserInfoList(back, -1, 1);
    ASSERT_EQ(back.GetCount(), 3);
    expectSameRecord(*back[1], *list[0]);
    expectSameRecord(*back[2], *list[1]);
    // flag never reaches the wire, so the read record keeps its default 0 although the written one
    // held 7.
    EXPECT_EQ(back[1]->flag, 0);
    // Reading consumes exactly the bytes the writer produced, no more and no fewer.
    EXPECT_EQ(out.Position(), out.Length());
}

TEST(MonitorRecord, CountsTheBytesCannotHoldAreRefused) {
    // Builds a list image: the count as WriteVXInt writes it, followed by recordBytes zero bytes.
    // Every run of 31 zeros is one empty record.
    auto listOf = [](int count, size_t recordBytes) {
        TMemoryStream s;
        s.WriteVXInt(count, -1);
        Bytes body(recordBytes, '\0');
        s.Write(body.data(), static_cast<unsigned int>(body.size()), -1);
        return bytesOf(s);
    };
    struct Case {
        char const* name;
        Bytes bytes;
        int records;      // read without the check flag
        char const* text; // failure with it
    };
    // An empty record takes at least 31 bytes, and the cases follow that. One record in 30 bytes
    // is refused. Two records need 62 but only 40 follow. 0x7FFFFFFF records cannot fit in 62
    // bytes. A zero or negative count reads no record and raises nothing.
    const std::vector<Case> cases = {
        {"three bytes", Bytes("\1\0\0", 3), 0, "Invalid tMonitorUserInfoList"},
        {"count 0", listOf(0, 0), 0, "<none>"},
        {"negative count", listOf(-3, 31), 0, "<none>"},
        {"one empty record", listOf(1, 31), 1, "<none>"},
        {"one short record", listOf(1, 30), 0, "Invalid tMonitorUserInfoList"},
        {"two records, bytes for one", listOf(2, 40), 0, "Invalid tMonitorUserInfoList"},
        {"huge count", listOf(0x7FFFFFFF, 62), 0, "Invalid tMonitorUserInfoList"},
    };
    for (Case const& c : cases) {
        TMemoryStream stream;
        load(stream, c.bytes);
        tMonitorUserInfoList list;
        stream.ReadVXMonitorUserInfoList(list, -1, 0);
        EXPECT_EQ(list.GetCount(), c.records) << c.name;
        // For a refused count, the unchecked reader leaves the position at 0, so not even the
        // count is consumed. The three-byte case is left out because its count itself cannot be
        // read.
        if (c.records == 0 && c.bytes.size() > 4 && std::string(c.text) != "<none>") {
            EXPECT_EQ(stream.Position(), 0u) << c.name << ": nothing is consumed";
        }
        // Rewinds so the checked read and the parser see the same bytes as the unchecked read.
        stream.Position(0);
        tMonitorUserInfoList checked;
        EXPECT_EQ(failureOf([&] { stream.ReadVXMonitorUserInfoList(checked, -1, 1); }), c.text)
            << c.name;
        tMonitorUserInfoList parsed;
        EXPECT_EQ(ParseVXMonitorUserInfoList(reinterpret_cast<unsigned char const*>(c.bytes.data()),
                                             c.bytes.size(), parsed),
                  std::string(c.text) == "<none>")
            << c.name;
    }
}

TEST(MonitorRecord, MissingFieldsFailWithTheirReaderText) {
    tMonitorUserInfoList list;
    list.Add(sampleRecord(3));
    TMemoryStream full;
    full.WriteVXMonitorUserInfo(*list[0], -1);
    Bytes bytes = bytesOf(full);
    // text1 "user3" and text2 "host", each with its NUL, take 6 + 5 = 11 bytes. Cutting at 13
    // therefore leaves only two of handle3's four bytes.
    size_t afterTwoTexts = std::string("user3").size() + 1 + std::string("host").size() + 1;
    const std::vector<std::pair<size_t, std::string>> cases = {
        {0, "Invalid TMemoryStream::ReadVXString"},
        {afterTwoTexts + 2, "Invalid ReadVXHandleT"},
        {bytes.size() - 1, "<none>"}, // the last text lacks its NUL: it reads as empty
    };
    for (auto const& [cut, text] : cases) {
        TMemoryStream stream;
        load(stream, bytes.substr(0, cut));
        tMonitorUserInfo record;
        EXPECT_EQ(failureOf([&] { stream.ReadVXMonitorUserInfo(record, -1, 1); }), text)
            << "cut " << cut;
    }
}

// ---------------------------------------------------------------------------------------------
// Symbol table

TEST(SymTab, InternsOnePointerPerText) {
    tSymTab table;
    // The arguments are the text, a length and an uppercase flag. Interning returns a pointer into
    // the table's own storage, and the same pointer for every later request of equal text, so
    // names can be compared by pointer.
    char const* abc = table._getSymTabRef("abc", 3, 0);
    ASSERT_NE(abc, nullptr);
    EXPECT_STREQ(abc, "abc");
    EXPECT_EQ(table._getSymTabRef("abc", 3, 0), abc);
    // The uppercased form is a separate entry with its own pointer.
    char const* upper = table._getSymTabRef("abc", 3, 1);
    EXPECT_STREQ(upper, "ABC");
    EXPECT_NE(upper, abc);
    EXPECT_EQ(table._getSymTabRef("ABC", 99, 0), upper); // a length only means "not empty"
    // A null text yields null, and a zero length yields the empty text whatever the pointer holds.
    EXPECT_EQ(table._getSymTabRef(nullptr, 3, 0), nullptr);
    char const* empty = table._getSymTabRef("ignored", 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // Only "abc" and "ABC" are entries; the null and empty requests add none.
    EXPECT_EQ(table.GetCount(), 2);
    // All six calls count as lookups, the null and empty ones included. TotalLength sums the
    // lengths of the two stored texts, 3 + 3.
    EXPECT_EQ(table.Lookups(), 6u);
    EXPECT_EQ(table.TotalLength(), 6u);

    // Many texts, in random order: each keeps its pointer and its bytes.
    std::vector<std::string> texts;
    // 3001 is prime and 7919 is not a multiple of it, so i * 7919 % 3001 gives 3000 distinct
    // numbers and each text is new. The trailing byte above 0x7F is checked to come back
    // unchanged.
    for (int i = 0; i < 3000; ++i)
        texts.push_back("t" + std::to_string(i * 7919 % 3001) + "\xE9");
    std::vector<char const*> first;
    for (auto const& t : texts)
        first.push_back(table._getSymTabRef(t.c_str(), 1, 0));
    // A fixed seed keeps the shuffled order identical on every run.
    std::mt19937 shuffle(5);
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) {
        EXPECT_EQ(table._getSymTabRef(texts[i].c_str(), 1, 0), first[i]);
        EXPECT_EQ(std::string(first[i]), texts[i]);
    }
    EXPECT_EQ(table.GetCount(), 2 + 3000);
    // All 3002 stored texts fit in a single page.
    EXPECT_EQ(table.PageCount(), 1);
}

// Walks the table's page list and returns the capacity of the page whose byte range contains the
// pointer, or 0 when no page holds it.
unsigned int pageCapacityHolding(tSymTab const& table, char const* text) {
    for (tNode<tCharPage> const* node = table.FirstPage(); node != nullptr; node = node->next) {
        tCharPage const* page = node->item;
        if (text >= page->bytes && text < page->bytes + page->capacity)
            return page->capacity;
    }
    return 0;
}

TEST(SymTab, PageSizes) {
    struct Case {
        size_t length;
        char const* failure;
        unsigned int page; // capacity of the page that holds the text
    };
    // Lengths 524276 and 600000 land on pages of exactly length + 12 bytes, 524288 and 600012. The
    // lengths 524277 and 524288 in between are refused. "seed" is interned first, so every case
    // starts with a page already in use.
    const std::vector<Case> cases = {
        {524276, "<none>", 524288},
        {524277, "Cannot allocate a new char page size with actual object", 0},
        {524288, "Cannot allocate a new char page size with actual object", 0},
        {600000, "<none>", 600012},
    };
    for (Case const& c : cases) {
        tSymTab table;
        table._getSymTabRef("seed", 4, 0);
        std::string text(c.length, 'q');
        char const* interned = nullptr;
        // A non-zero length only flags the text as non-empty; the whole text up to its NUL is
        // interned.
        EXPECT_EQ(failureOf([&] { interned = table._getSymTabRef(text.c_str(), 1, 0); }), c.failure)
            << c.length;
        if (c.page == 0) {
            // A failed lookup leaves the table as it was, and not busy.
            EXPECT_EQ(table.GetCount(), 1);
            EXPECT_EQ(table.PageCount(), 1);
            // The table still answers lookups after the refusal.
            EXPECT_STREQ(table._getSymTabRef("seed", 4, 0), "seed");
            continue;
        }
        ASSERT_NE(interned, nullptr);
        EXPECT_EQ(std::string(interned), text);
        EXPECT_EQ(pageCapacityHolding(table, interned), c.page) << c.length;
        EXPECT_EQ(table._getSymTabRef(text.c_str(), 1, 0), interned);
    }

    // Lowering the global limit makes a 2000-byte text too long for any page. The old value is put
    // back right after the call, before any check runs.
    int32_t saved = glbMaxStringSize;
    glbMaxStringSize = 1000;
    tSymTab table;
    std::string tooLong(2000, 'x');
    std::string failure = failureOf([&] { table._getSymTabRef(tooLong.c_str(), 1, 0); });
    glbMaxStringSize = saved;
    EXPECT_EQ(failure, "Cannot allocate a new char page size. Check constant size configuration.");
    // The refused text leaves no entry behind.
    EXPECT_EQ(table.GetCount(), 0);
}

TEST(SymTab, StreamReaders) {
    tSymTab table;
    TMemoryStream stream;
    // Three NUL-terminated texts (abc, ABC and an empty one) followed by "gh" without a NUL: 11
    // bytes.
    load(stream, Bytes("abc\0ABC\0\0gh", 11));
    // The arguments after the table are the uppercase flag and the check flag; one NUL-terminated
    // text is read and interned.
    char const* abc = stream.ReadVXSymTab(&table, 1, 1);
    EXPECT_STREQ(abc, "ABC");
    // "ABC" read without uppercasing interns to the very pointer produced from "abc" uppercased.
    EXPECT_EQ(stream.ReadVXSymTab(&table, 0, 1), abc);
    EXPECT_STREQ(stream.ReadVXSymTab(&table, 0, 1), ""); // an empty text
    // 4 + 4 + 1 bytes consumed by the three texts.
    EXPECT_EQ(stream.Position(), 9u);
    EXPECT_EQ(stream.ReadVXSymTab(&table, 0, 1), nullptr); // "gh" has no NUL
    // A text lacking its NUL is not consumed, even with the check flag. Only a read at the end of
    // the data raises a failure, as the next lines show.
    EXPECT_EQ(stream.Position(), 9u);
    stream.Position(11);
    EXPECT_EQ(stream.ReadVXSymTab(&table, 0, 0), nullptr);
    EXPECT_EQ(failureOf([&] { stream.ReadVXSymTab(&table, 0, 1); }),
              "Invalid TMemoryStream::ReadVXString");

    // Holds prog, rest and an empty name, each ended by a backslash, then x, a NUL and y: 14
    // bytes. ReadProgramName reads up to the next backslash and steps over it.
    load(stream, Bytes("prog\\rest\\\\x\0y", 14));
    EXPECT_STREQ(stream.ReadProgramName(&table, 0, 1), "prog");
    // Four name bytes plus the backslash.
    EXPECT_EQ(stream.Position(), 5u);
    EXPECT_STREQ(stream.ReadProgramName(&table, 1, 1), "REST");
    EXPECT_STREQ(stream.ReadProgramName(&table, 0, 1), "");
    EXPECT_EQ(stream.ReadProgramName(&table, 0, 1), nullptr); // no backslash left
    // 11 is just past the second backslash of the pair, and the failed read left the position
    // there.
    EXPECT_EQ(stream.Position(), 11u);

    tSymTab parsed;
    Bytes names("a\0b\0a\0", 6);
    // Each NUL-terminated name is interned; the repeated "a" adds no entry, so the count is 2.
    EXPECT_TRUE(ParseVXSymTab(reinterpret_cast<unsigned char const*>(names.data()), names.size(),
                              parsed, false));
    EXPECT_EQ(parsed.GetCount(), 2);
    // With the last argument true, names end with a backslash instead, so x and y are added for 4
    // entries in all.
    EXPECT_TRUE(ParseVXSymTab(reinterpret_cast<unsigned char const*>("x\\y\\"), 4, parsed, true));
    EXPECT_EQ(parsed.GetCount(), 4);
}

// Threads sharing a table through the stream readers take its lock, so lookups never overlap.
TEST(SymTab, SharedTableWithItsLock) {
    tSymTab table;
    // useLock makes the stream readers take the table's lock around each lookup.
    table.useLock = 1;
    Bytes bytes;
    for (int i = 0; i < 500; ++i)
        bytes += "name" + std::to_string(i % 50) + '\0';
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread reads every name from its own stream into the one shared table and keeps its
        // own failure text.
        threads.emplace_back([&, t] {
            TMemoryStream stream;
            load(stream, bytes);
            failures[t] = failureOf([&] {
                while (stream.Position() < stream.Length())
                    stream.ReadVXSymTab(&table, 0, 1);
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto const& failure : failures)
        EXPECT_EQ(failure, "<none>");
    // Four threads interning the same 50 texts still yield exactly 50 entries, with no duplicates
    // from overlapping lookups.
    EXPECT_EQ(table.GetCount(), 50);
}

// ---------------------------------------------------------------------------------------------
// Hex texts

TEST(HexString, Cases) {
    TMemoryStream stream;
    load(stream, Bytes("\x0A\xFF\0", 3));
    // Each byte becomes two uppercase hex digits, NUL bytes included.
    EXPECT_STREQ(stream.toHexString().c_str(), "0AFF00");
    TMemoryStream reserved(2);
    reserved.Write("\x01", 1, -1);
    EXPECT_STREQ(reserved.toHexString().c_str(), "000001"); // the header reserve included
    TMemoryStream none;
    EXPECT_STREQ(none.toHexString().c_str(), "");

    struct Case {
        char const* text;
        Bytes bytes;
        char const* textAfter;
        char const* failure;
    };
    // fromHexString trims blanks from the given text and uppercases it in place, as textAfter
    // shows, then turns digit pairs into bytes. An odd digit count raises "string index out of
    // bounds". A non-hex digit or an inner space raises a failure that failureOf reports as
    // "<null>". An empty or blank text gives no bytes.
    const std::vector<Case> cases = {
        {" 0aff00 ", Bytes("\x0A\xFF\0", 3), "0AFF00", "<none>"},
        {"", Bytes(), "", "<none>"},
        {"   ", Bytes(), "", "<none>"},
        {"7f", Bytes("\x7F", 1), "7F", "<none>"},
        {"ABC", Bytes("\xAB", 1), "ABC", "string index out of bounds"},
        {"GG", Bytes(), "GG", "<null>"},
        {"0 1", Bytes(), "0 1", "<null>"},
    };
    for (Case const& c : cases) {
        TMemoryStream target;
        // The old contents show that decoded bytes replace whatever the target held.
        target.Write("old", 3, -1);
        tString text(c.text);
        EXPECT_EQ(failureOf([&] { target.fromHexString(text); }), c.failure) << c.text;
        EXPECT_STREQ(text.c_str(), c.textAfter) << c.text;
        if (std::string(c.failure) == "<none>") {
            EXPECT_EQ(bytesOf(target), c.bytes) << c.text;
        }
    }

    // A round trip over 300 seeded random bytes.
    Bytes random = testsupport::randomBytes(300, 9);
    TMemoryStream original;
    load(original, random);
    tString hex = original.toHexString();
    TMemoryStream back;
    back.fromHexString(hex);
    EXPECT_EQ(bytesOf(back), random);
}

// ---------------------------------------------------------------------------------------------
// Byte mixing, packs

TEST(Mixbytes, RestoresEveryLengthAndMixesTheExample) {
    // Mode 0 mixes and mode 1 restores, over lengths 0 to 64, both odd and even. The sorted
    // comparison checks that mixing only reorders bytes and never changes them.
    for (int length = 0; length <= 64; ++length) {
        Bytes original = testsupport::randomBytes(static_cast<size_t>(length), length + 1);
        Bytes bytes = original;
        mixbytes(bytes.data(), length, 0);
        Bytes mixed = bytes;
        std::string sortedMixed = mixed, sortedOriginal = original;
        std::sort(sortedMixed.begin(), sortedMixed.end());
        std::sort(sortedOriginal.begin(), sortedOriginal.end());
        EXPECT_EQ(sortedMixed, sortedOriginal) << "length " << length;
        mixbytes(bytes.data(), length, 1);
        EXPECT_EQ(bytes, original) << "length " << length;
    }
    // On the bytes 0..5, mixing puts the odd positions first and then the even ones: 1,3,5
    // followed by 0,2,4.
    char six[] = {0, 1, 2, 3, 4, 5};
    mixbytes(six, 6, 0);
    EXPECT_EQ(Bytes(six, 6), Bytes("\1\3\5\0\2\4", 6));
    // Mode 2 is neither mix nor restore and leaves the bytes as they are.
    mixbytes(six, 6, 2);
    EXPECT_EQ(Bytes(six, 6), Bytes("\1\3\5\0\2\4", 6));
    // A null buffer with a non-zero length has to return without touching memory.
    mixbytes(nullptr, 6, 0);
}

TEST(DataPack, NextMsgPack) {
    TMemoryStream first;
    first.Write("one", 3, -1);
    TMemoryStream second;
    TMemoryStream third;
    third.Write("three!", 6, -1);
    // Each WriteStream appends one stream's bytes behind its length, the empty stream included.
    TDataPack pack;
    pack.WriteStream(&first);
    pack.WriteStream(&second);
    pack.WriteStream(&third);
    Bytes packed = bytesOf(pack);
    pack.Position(0);

    // The stale contents show that each NextMsgPack replaces the message with the next stream,
    // rewound to 0.
    TMsgPack message;
    message.Write("leftover", 8, -1);
    std::vector<Bytes> seen;
    while (pack.NextMsgPack(&message)) {
        EXPECT_EQ(message.Position(), 0u);
        seen.push_back(bytesOf(message));
    }
    EXPECT_EQ(seen, (std::vector<Bytes>{"one", "", "three!"}));
    // At the end the target stays as it is.
    message.Position(2);
    EXPECT_EQ(pack.NextMsgPack(&message), 0);
    EXPECT_EQ(bytesOf(message), "three!");
    EXPECT_EQ(message.Position(), 2u);

    EXPECT_TRUE(
        ParseDataPack(reinterpret_cast<unsigned char const*>(packed.data()), packed.size()));
    // A length beyond the data fails, and so does a length cut short.
    for (size_t cut : {packed.size() - 1, size_t(2)}) {
        TDataPack shortPack;
        load(shortPack, packed.substr(0, cut));
        EXPECT_EQ(failureOf([&] {
                      while (shortPack.NextMsgPack(&message)) {
                      }
                  }),
                  "Invalid ReadVXUint")
            << "cut " << cut;
        EXPECT_FALSE(ParseDataPack(reinterpret_cast<unsigned char const*>(packed.data()), cut));
    }
}

} // namespace
