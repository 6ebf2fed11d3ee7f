/*
 * Tests for the data sources through the abstract interface. BothKinds runs each table on a memory
 * source and on a file source. Sources builds the sources, with files kept in a temporary folder
 * whose name is in small letters. contents reads a source back whole and rewinds it, so a test can
 * keep writing from the start or seek on. The tests cover line reading and writing, pattern and
 * MIME-field searches, seeks, copies, and what differs between the kinds: open modes, explicit
 * offsets, clones and name length.
 */
#include "datasource.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "failureof.h"
#include "testsupport.h"

namespace {

using basetest::failureOf;
using LowerCaseDir = testsupport::LowerCaseTempDir;
using Bytes = std::string;

enum class Kind { Memory, File };

std::string kindName(Kind kind) {
    // Used in failure messages and as the test-name suffix of each instantiation.
    return kind == Kind::Memory ? "Memory" : "File";
}

// Every byte of a source, read from its start; the position is left at the start.
Bytes contents(tDatasourceAbs& source) {
    Bytes out(source.Size(), '\0');
    source.Position(0);
    // An offset of -1 reads at the current position. The result is cut to what was actually read.
    unsigned int got = source.Read(out.data(), static_cast<unsigned int>(out.size()), -1);
    out.resize(got);
    source.Position(0);
    return out;
}

// A source of the kind holding bytes, open and at position 0.
class Sources {
public:
    std::unique_ptr<tDatasourceAbs> holding(Kind kind, Bytes const& bytes) {
        if (kind == Kind::Memory) {
            std::vector<char> copy(bytes.begin(), bytes.end());
            // The constructor writes the bytes into the source, leaving its position after them as
            // OpenModesAndOffsets shows, so the local copy may go. Open(OMT_READ) rewinds it to 0.
            auto source = std::make_unique<tMemDatasource>(
                copy.data(), static_cast<unsigned int>(copy.size()), "memory");
            source->Open(OMT_READ);
            return source;
        }
        // The counter gives each source its own file, so two sources in one test never share one.
        std::string path = dir.file("source" + std::to_string(++count) + ".bin");
        testsupport::writeFile(path, bytes);
        auto source = std::make_unique<tFileDatasource>(path.c_str(), nullptr);
        EXPECT_EQ(source->Open(OMT_READ), 0) << path;
        return source;
    }

    // A new, empty source opened for writing.
    std::unique_ptr<tDatasourceAbs> created(Kind kind) {
        if (kind == Kind::Memory) {
            auto source = std::make_unique<tMemDatasource>(nullptr, 0, "memory");
            source->Open(OMT_CREATE);
            return source;
        }
        std::string path = dir.file("created" + std::to_string(++count) + ".bin");
        auto source = std::make_unique<tFileDatasource>(path.c_str(), nullptr);
        EXPECT_EQ(source->Open(OMT_CREATE), 0) << path;
        return source;
    }

    LowerCaseDir dir;

private:
    // Numbers the files made by holding and created.
    int count = 0;
};

class BothKinds : public testing::TestWithParam<Kind> {
protected:
    Sources sources;
};

// ---------------------------------------------------------------------------------------------
// Lines

struct Line {
    Bytes text;
    int result;
    // Filled in by each row from the ReadLine result.
    unsigned int position; // after the call
};

struct ReadLineCase {
    char const* name;
    Bytes data;
    // The buffer size passed to ReadLine. strip set to 1 removes the line end.
    unsigned int size;
    unsigned char strip;
    std::vector<Line> lines;
};

TEST_P(BothKinds, ReadLineTable) {
    // The result counts the bytes consumed, line end included: "ab\r\n" gives 4 while the text is
    // "ab". A lone \n or \r ends a line, and \r\n is one end. With size 5 each call keeps one byte
    // for the NUL, so ten letters come back as 4, 4 and 2. A zero byte ends the text early, yet
    // all 7 bytes are consumed. At the end of the data the result is 0.
    const std::vector<ReadLineCase> cases = {
        {"CrLfStripped", "ab\r\ncd", 1024, 1, {{"ab", 4, 4}, {"cd", 2, 6}, {"", 0, 6}}},
        {"CrLfKept", "ab\r\ncd", 1024, 0, {{"ab\r\n", 4, 4}, {"cd", 2, 6}, {"", 0, 6}}},
        {"LfBeforeCrLf", "a\n\r\n", 1024, 1, {{"a", 2, 2}, {"", 2, 4}, {"", 0, 4}}},
        {"CrLfIsOneEnd", "a\r\n", 1024, 1, {{"a", 3, 3}, {"", 0, 3}}},
        {"LoneCr", "a\rb", 1024, 1, {{"a", 2, 2}, {"b", 1, 3}}},
        {"LoneCrKept", "a\rb", 1024, 0, {{"a\r", 2, 2}, {"b", 1, 3}}},
        {"LongerThanBuffer",
         "abcdefghij",
         5,
         1,
         {{"abcd", 4, 4}, {"efgh", 4, 8}, {"ij", 2, 10}, {"", 0, 10}}},
        {"EmptyLines", "\n\n", 1024, 1, {{"", 1, 1}, {"", 1, 2}, {"", 0, 2}}},
        {"ZeroByteEndsTheSearch", Bytes("ab\0cd\nx", 7), 1024, 1, {{"ab", 7, 7}, {"", 0, 7}}},
        {"BufferOfOneByte", "ab", 1, 1, {{"", 0, 0}}},
        {"Empty", "", 1024, 1, {{"", 0, 0}}},
    };
    for (ReadLineCase const& c : cases) {
        auto source = sources.holding(GetParam(), c.data);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // One byte larger than the size and filled with 'Z'. If no NUL were written, strnlen
            // would take in the Zs and the comparison would fail.
            std::vector<char> buffer(c.size + 1, 'Z');
            EXPECT_EQ(source->ReadLine(buffer.data(), c.size, c.strip), c.lines[i].result)
                << c.name << " line " << i;
            // A buffer of one byte has no room to clear: nothing is written into it.
            if (c.size > 1) {
                EXPECT_EQ(std::string(buffer.data(), strnlen(buffer.data(), buffer.size())),
                          c.lines[i].text)
                    << c.name << " line " << i;
            }
            EXPECT_EQ(source->Position(), c.lines[i].position) << c.name << " line " << i;
        }
        // The same through the 64-bit form.
        source->Position(0);
        std::vector<char> buffer(c.size + 1, 'Z');
        // Only the first line's result is checked in this form.
        EXPECT_EQ(source->ReadLine64(buffer.data(), c.size, c.strip), c.lines[0].result) << c.name;
    }
}

TEST_P(BothKinds, ReadLineRefusesNoRoom) {
    auto source = sources.holding(GetParam(), "abc\n");
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    // A size of 0 or a null buffer gives -1, writes nothing and leaves the position at 0.
    EXPECT_EQ(source->ReadLine(buffer, 0, 1), -1);
    EXPECT_EQ(Bytes(buffer, 4), "ZZZZ");
    EXPECT_EQ(source->ReadLine(nullptr, 10, 1), -1);
    EXPECT_EQ(source->ReadLine64(buffer, 0, 1), -1);
    EXPECT_EQ(source->Position(), 0u);
}

TEST_P(BothKinds, WriteLine) {
    auto source = sources.created(GetParam());
    EXPECT_EQ(source->WriteLine("x"), 0);
    // A CR LF is added after the text. contents rewinds, hence the seek to the end before the next
    // write.
    EXPECT_EQ(contents(*source), "x\r\n");
    source->SeekFromEnd(0);
    // A text already ending in \n still gets CR LF, so "y\n" is stored as "y\n\r\n". A null text
    // gives -1.
    EXPECT_EQ(source->WriteLine("y\n"), 0);
    EXPECT_EQ(source->WriteLine(""), 0);
    EXPECT_EQ(source->WriteLine(nullptr), -1);
    EXPECT_EQ(contents(*source), "x\r\ny\n\r\n");
    // Over existing bytes the result counts what lay after the position, up to the length.
    source->Position(0);
    // Seven bytes lie after position 0, so "ab" gives its own length 2. Three bytes lie after
    // position 4, fewer than ten, so the next call gives 3.
    EXPECT_EQ(source->WriteLine("ab"), 2);
    EXPECT_EQ(source->WriteLine("0123456789"), 3);
    EXPECT_EQ(contents(*source), "ab\r\n0123456789\r\n");
}

// ---------------------------------------------------------------------------------------------
// Searches

struct FindCase {
    char const* name;
    Bytes data;
    std::string pattern;
    int start;
    unsigned char caseSensitive;
    int range;
    // Find needs the whole match within range bytes of start, where 0 sets no limit. Find64
    // accepted "def" at 3 with range 5 where Find did not.
    int find;
    long find64;
};

// Puts "needle" at the given offset in a run of 'x', so a match can be placed across a piece
// boundary or deep in the data.
Bytes withNeedleAt(size_t size, size_t at) {
    Bytes data(size, 'x');
    data.replace(at, 6, "needle");
    return data;
}

TEST_P(BothKinds, FindTable) {
    // "needle" at 4093 covers bytes 4093 to 4098, across offset 4096. Patterns of up to 4095 bytes
    // are found, and 4096 are not. A match cannot span a zero byte, but the search goes on after
    // it.
    const std::vector<FindCase> cases = {
        {"CaseIgnored", "xxContent-Type: a", "content-type", 0, 0, 0, 2, 2},
        {"CaseCounts", "xxContent-Type: a", "content-type", 0, 1, 0, -1, -1},
        {"SameCase", "xxContent-Type: a", "Content-Type", 0, 1, 0, 2, 2},
        {"MatchEndsAfterRange", "abcdef", "def", 0, 1, 5, -1, 3},
        {"MatchEndsAtRange", "abcdef", "def", 0, 1, 6, 3, 3},
        {"RangeBelowPattern", "abcdef", "def", 0, 1, 2, -1, -1},
        {"FromStart", "abcabc", "abc", 3, 1, 0, 3, 3},
        {"AfterStart", "abcabc", "abc", 1, 1, 0, 3, 3},
        {"NotAcrossZeroByte", Bytes("abc\0def", 7), "cd", 0, 1, 0, -1, -1},
        {"AfterZeroByte", Bytes("abc\0def", 7), "de", 0, 1, 0, 4, 4},
        {"StartBeyondData", "abc", "abc", 4, 1, 0, -1, -1},
        {"EmptyPattern", "abc", "", 0, 1, 0, -1, -1},
        {"AcrossPieces", withNeedleAt(5000, 4093), "needle", 0, 1, 0, 4093, 4093},
        {"ThirdPiece", withNeedleAt(10000, 9000), "NEEDLE", 0, 0, 0, 9000, 9000},
        {"WithinRangeFarIn", withNeedleAt(10000, 9000), "needle", 8950, 1, 100, 9000, 9000},
        {"PiecesBeyondRange", withNeedleAt(10000, 9000), "needle", 0, 1, 5000, -1, -1},
        {"LongestPattern", Bytes(5000, 'x'), std::string(4095, 'x'), 0, 1, 0, 0, 0},
        {"PatternTooLong", Bytes(5000, 'x'), std::string(4096, 'x'), 0, 1, 0, -1, -1},
        {"PatternLongerThanData", "abc", "abcd", 0, 1, 0, -1, -1},
    };
    for (FindCase const& c : cases) {
        auto source = sources.holding(GetParam(), c.data);
        EXPECT_EQ(source->Find(c.pattern.c_str(), c.start, c.caseSensitive, c.range), c.find)
            << c.name;
        EXPECT_EQ(source->Find64(c.pattern.c_str(), c.start, c.caseSensitive, c.range), c.find64)
            << c.name;
    }
}

TEST_P(BothKinds, FindWithNegativeRange) {
    auto source = sources.holding(GetParam(), "abcdef");
    // A negative range makes Find report a failure, while Find64 still finds "def" at 3. A null
    // pattern gives -1.
    EXPECT_EQ(failureOf([&] { source->Find("def", 0, 1, -1); }), "<null>");
    EXPECT_EQ(source->Find64("def", 0, 1, -1), 3);
    EXPECT_EQ(source->Find(nullptr, 0, 1, 0), -1);
}

TEST_P(BothKinds, FindMIMEFieldTable) {
    struct Case {
        Bytes data;
        char const* field;
        int start;
        int range;
        int result;
    };
    // The field must begin a line and is matched in any letter case, so "X-Host" is no match.
    // After "GET / HTTP/1.1\r\n" the field starts at 16.
    const std::vector<Case> cases = {
        {"Host: x\r\n", "Host", 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", "host", 0, 0, 16},
        {"GET / HTTP/1.1\r\nHost: x\r\n", "Host", 0, 30, 16},
        {"X-Host: y\r\n", "Host", 0, 0, -1},
        {"GET /\r\nAccept: *\r\n", "Host", 0, 0, -1},
        {"Host: x\r\nHost: y", "Host", 0, 0, 9},
    };
    for (Case const& c : cases) {
        auto source = sources.holding(GetParam(), c.data);
        EXPECT_EQ(source->FindMIMEField(c.field, c.start, c.range), c.result) << c.data;
    }
}

// Seeks from position 2 of ten bytes. The memory source answers where it went and stops at
// the end; the file source answers where it was and may go past the end.
TEST_P(BothKinds, SeekTable) {
    struct Case {
        char const* name;
        std::function<long(tDatasourceAbs&)> move;
        long memoryResult;
        unsigned int memoryPosition;
        long fileResult;
        unsigned int filePosition;
    };
    // A seek origin of value 7, outside those written out in the cases. The memory source refuses
    // it with -1; the file source answers 0 and moves to 0.
    auto other = static_cast<seek_offset>(7);
    // From position 2 of ten bytes: moving back 5 puts the memory source at 10 and leaves the file
    // source at 2. ValidSeek accepts the end, 10, and refuses 11 or a negative target with -1,
    // keeping position 2.
    const std::vector<Case> cases = {
        {"CurrentBackPastStart", [](tDatasourceAbs& s) { return s.SeekFromCurrent(-5); }, 10, 10, 2,
         2},
        {"CurrentForward", [](tDatasourceAbs& s) { return s.SeekFromCurrent(3); }, 5, 5, 2, 5},
        {"Beginning", [](tDatasourceAbs& s) { return s.SeekFromBeginning(4); }, 4, 4, 2, 4},
        {"BeginningPastEnd", [](tDatasourceAbs& s) { return s.SeekFromBeginning(20); }, 10, 10, 2,
         20},
        {"End", [](tDatasourceAbs& s) { return s.SeekFromEnd(-3); }, 7, 7, 2, 7},
        {"PastEnd", [](tDatasourceAbs& s) { return s.SeekFromEnd(5); }, 10, 10, 2, 15},
        {"ValidToEnd", [](tDatasourceAbs& s) { return s.ValidSeek(10, SO_BEGIN); }, 10, 10, 10, 10},
        {"ValidBeyond", [](tDatasourceAbs& s) { return s.ValidSeek(11, SO_BEGIN); }, -1, 2, -1, 2},
        {"ValidNegative", [](tDatasourceAbs& s) { return s.ValidSeek(-3, SO_CURRENT); }, -1, 2, -1,
         2},
        {"ValidFromEnd", [](tDatasourceAbs& s) { return s.ValidSeek(-1, SO_END); }, 9, 9, 9, 9},
        {"ValidFromCurrent", [](tDatasourceAbs& s) { return s.ValidSeek(3, SO_CURRENT); }, 5, 5, 5,
         5},
        {"ValidOtherOrigin", [&](tDatasourceAbs& s) { return s.ValidSeek(1, other); }, -1, 2, 0, 0},
        {"Valid64OtherOrigin", [&](tDatasourceAbs& s) { return s.ValidSeek64(1, other); }, -1, 2, 0,
         0},
        {"Valid64FromEnd", [](tDatasourceAbs& s) { return s.ValidSeek64(-10, SO_END); }, 0, 0, 0,
         0},
    };
    bool memory = GetParam() == Kind::Memory;
    for (Case const& c : cases) {
        auto source = sources.holding(GetParam(), "0123456789");
        source->Position(2);
        EXPECT_EQ(c.move(*source), memory ? c.memoryResult : c.fileResult) << c.name;
        EXPECT_EQ(source->Position(), memory ? c.memoryPosition : c.filePosition) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_P(BothKinds, CopyData) {
    Bytes data = testsupport::randomBytes(3000, 4);
    for (Kind from : {Kind::Memory, Kind::File}) {
        auto source = sources.holding(from, data);
        // The source is left at 17 to show the copy reads from its start. Afterwards both source
        // and target are at 0.
        source->Position(17);
        auto target = sources.created(GetParam());
        EXPECT_EQ(target->CopyData(*source), 3000) << kindName(from);
        EXPECT_EQ(source->Position(), 0u);
        EXPECT_EQ(target->Position(), 0u);
        EXPECT_EQ(contents(*target), data) << kindName(from);
    }
    TMemoryStream stream;
    stream.Write(data.data(), static_cast<unsigned int>(data.size()), -1);
    auto target = sources.created(GetParam());
    EXPECT_EQ(target->CopyData(stream), 3000);
    // The memory source replaces its data by the stream's and leaves the stream alone; the
    // general copy reads the stream from its start and puts it back there.
    EXPECT_EQ(stream.Position(), GetParam() == Kind::Memory ? 3000u : 0u);
    EXPECT_EQ(contents(*target), data);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BothKinds, testing::Values(Kind::Memory, Kind::File),
                         [](testing::TestParamInfo<Kind> const& info) {
                             return kindName(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// Memory source

TEST(MemDatasource, OpenModesAndOffsets) {
    char data[] = "abcdef";
    tMemDatasource source(data, 6, "m");
    EXPECT_EQ(source.Position(), 6u); // the data were written at the position
    EXPECT_EQ(source.Open(OMT_READ), 0);
    EXPECT_EQ(source.Position(), 0u);
    EXPECT_EQ(source.OpenMode(), OMT_READ);

    char three[4] = {0};
    EXPECT_EQ(source.Read(three, 3, 2), 3u); // explicit offsets leave the position
    EXPECT_STREQ(three, "cde");
    EXPECT_EQ(source.Position(), 0u);
    // An explicit offset of 4 overwrites bytes 4 and 5 and leaves the position at 0.
    EXPECT_EQ(source.Write("XY", 2, 4), 2u);
    EXPECT_EQ(source.Position(), 0u);
    EXPECT_EQ(contents(source), "abcdXY");

    EXPECT_EQ(source.Open(OMT_APPEND), 0);
    // Append mode writes after the existing six bytes.
    source.Write("gh", 2, -1);
    EXPECT_EQ(contents(source), "abcdXYgh");
    EXPECT_EQ(source.Position64((1L << 32) + 3), 3); // the low 32 bits
    // Close sets the mode to 0 but keeps the data; OMT_CREATE then empties it.
    EXPECT_EQ(source.Close(), 0);
    EXPECT_EQ(source.OpenMode(), 0);
    EXPECT_EQ(contents(source), "abcdXYgh");
    EXPECT_EQ(source.Open(OMT_CREATE), 0);
    EXPECT_EQ(source.Size(), 0u);

    tMemDatasource other(data, 6, "o");
    other.Open(static_cast<OpenMsgType>(9)); // any other mode empties too
    EXPECT_EQ(other.Size(), 0u);
    EXPECT_EQ(other.OpenMode(), 9);
    // Reserves room for at least 5000 bytes without changing the size.
    other.Size(5000);
    EXPECT_GE(other.Capacity(), 5000u);
    EXPECT_EQ(other.Size(), 0u);
}

TEST(MemDatasource, ClonesAndNames) {
    Bytes data = testsupport::randomBytes(2000, 8);
    std::vector<char> copy(data.begin(), data.end());
    tMemDatasource source(copy.data(), 2000, "the name");
    for (int wide = 0; wide < 2; ++wide) {
        std::unique_ptr<tDatasourceAbs> clone(wide ? source.clone64(nullptr)
                                                   : source.clone(nullptr));
        auto* memory = dynamic_cast<tMemDatasource*>(clone.get());
        ASSERT_NE(memory, nullptr);
        EXPECT_STREQ(memory->Name(), "the name");
        EXPECT_EQ(contents(*memory), data);
        // Cloning, in either width, leaves the original at its position, 2000, the end of the data
        // its constructor wrote.
        EXPECT_EQ(source.Position(), 2000u);
    }
    tMemDatasource copied(source);
    // A copy made by the copy constructor starts at position 0 with the same bytes and name.
    EXPECT_EQ(copied.Position(), 0u);
    EXPECT_EQ(contents(copied), data);
    EXPECT_STREQ(copied.Name(), "the name");

    std::string longName(40000, 'n');
    tMemDatasource named(nullptr, 0, longName.c_str());
    // Names are cut to 32767 characters, and a null name reads as empty.
    EXPECT_EQ(std::strlen(named.Name()), 32767u);
    tMemDatasource unnamed(nullptr, 0, nullptr);
    EXPECT_STREQ(unnamed.Name(), "");
}

// ---------------------------------------------------------------------------------------------
// File source

class FileDatasourceTest : public testing::Test {
protected:
    // A file holding the bytes, and a source open on it for reading.
    std::unique_ptr<tFileDatasource> opened(std::string const& name, Bytes const& bytes) {
        std::string path = dir.file(name);
        testsupport::writeFile(path, bytes);
        auto source = std::make_unique<tFileDatasource>(path.c_str(), nullptr);
        EXPECT_EQ(source->Open(OMT_READ), 0) << path;
        return source;
    }

    LowerCaseDir dir;
};

TEST_F(FileDatasourceTest, OpenModes) {
    std::string path = dir.file("modes.txt");
    tFileDatasource source(path.c_str(), nullptr);
    // Reading or appending a missing file gives 1 and leaves the mode at 0 and the handle at -1.
    // An unknown mode also gives 1.
    EXPECT_EQ(source.Open(OMT_READ), 1); // missing
    EXPECT_EQ(source.Open(OMT_APPEND), 1);
    EXPECT_EQ(source.OpenMode(), 0);
    EXPECT_EQ(source.Handle(), -1);
    EXPECT_EQ(source.Open(static_cast<OpenMsgType>(9)), 1);

    EXPECT_EQ(source.Open(OMT_CREATE), 0);
    EXPECT_EQ(source.OpenMode(), OMT_CREATE);
    EXPECT_GE(source.Handle(), 1);
    source.Write("abc", 3, -1);
    // Reopening in append mode puts the position at the end, 3.
    EXPECT_EQ(source.Open(OMT_APPEND), 0);
    EXPECT_EQ(source.Position(), 3u);
    source.Write("de", 2, -1);
    source.Close();
    EXPECT_EQ(testsupport::readFile(path), "abcde");

    source.readOnly = 1;
    EXPECT_EQ(source.Open(OMT_READ), 0);
    // With readOnly set, a write gives -1 through its unsigned result and the file is unchanged.
    EXPECT_EQ(static_cast<int>(source.Write("zz", 2, -1)), -1);
    EXPECT_EQ(testsupport::readFile(path), "abcde");
    EXPECT_EQ(source.Open(OMT_CREATE), 0); // create truncates
    source.Close();
    EXPECT_EQ(testsupport::readFile(path), "");

    // A closed source passes no handle to the file layer.
    char byte;
    EXPECT_EQ(failureOf([&] { source.Read(&byte, 1, -1); }), "invalid handle used");
}

TEST_F(FileDatasourceTest, OffsetsMoveThePosition) {
    std::string path = dir.file("seeks.bin");
    // this-> is needed: inside its own initializer the local name opened already hides the member
    // function.
    auto opened = this->opened("seeks.bin", "0123456789");
    tFileDatasource& source = *opened;
    EXPECT_EQ(source.Size64(), 10);

    // Explicit offsets move the position: to the offset plus the bytes moved.
    char three[4] = {0};
    EXPECT_EQ(source.Read(three, 3, 5), 3u);
    EXPECT_STREQ(three, "567");
    // Reading 3 bytes at offset 5 leaves the position at 8; writing 2 at offset 1 leaves it at 3.
    EXPECT_EQ(source.Position(), 8u);
    EXPECT_EQ(source.Write("AB", 2, 1), 2u);
    EXPECT_EQ(source.Position(), 3u);
    EXPECT_EQ(source.Read64(three, 3, 0), 3);
    EXPECT_STREQ(three, "0AB");
    source.Close();
    EXPECT_EQ(testsupport::readFile(path), "0AB3456789");
}

TEST_F(FileDatasourceTest, CloneToATarget) {
    Bytes data = testsupport::randomBytes(2500, 6);
    auto opened = this->opened("original.bin", data);
    tFileDatasource& source = *opened;
    source.Position(100);

    std::string target = dir.file("copy.bin");
    std::unique_ptr<tDatasourceAbs> copy(source.clone(target.c_str()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->OpenMode(), 0); // closed, ready to be opened
    // Cloning to a named target copies every byte there, returns a closed source and rewinds the
    // original.
    EXPECT_EQ(source.Position(), 0u);
    EXPECT_EQ(testsupport::readFile(target), data);

    // A copy that cannot be made is no copy.
    std::string unreachable = dir.file("missing/copy.bin");
    EXPECT_EQ(source.clone(unreachable.c_str()), nullptr);
}

// Runs in a working folder of its own and goes back afterwards.
class WorkingFolder {
public:
    explicit WorkingFolder(std::string const& folder) {
        // getcwd with a null buffer allocates the text, which is freed here. "/" is used if it
        // fails.
        char* here = ::getcwd(nullptr, 0);
        previous = here != nullptr ? here : "/";
        std::free(here);
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~WorkingFolder() { EXPECT_EQ(::chdir(previous.c_str()), 0); }
    // Not copyable, so the destructor's chdir back runs only once.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string previous;
};

TEST_F(FileDatasourceTest, CloneWithoutTargetMakesAPrivateFile) {
    Bytes data = testsupport::randomBytes(3000, 7);
    auto opened = this->opened("original.bin", data);
    tFileDatasource& source = *opened;

    std::string work = dir.file("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    std::unique_ptr<tDatasourceAbs> copy;
    {
        WorkingFolder in(work);
        copy.reset(source.clone(nullptr));
    }
    ASSERT_NE(copy, nullptr);
    auto* file = dynamic_cast<tFileDatasource*>(copy.get());
    ASSERT_NE(file, nullptr);
    // Without a target, the clone is a new file in the working folder whose name starts with
    // "AP_".
    EXPECT_EQ(std::string(file->Name()).rfind("AP_", 0), 0u) << file->Name();
    std::string made = work + "/" + file->Name();
    struct stat status {};
    // lstat, so a symbolic link would not pass as the regular file checked next. The mode must be
    // exactly 0600.
    ASSERT_EQ(::lstat(made.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::readFile(made), data);

    // With the working folder gone no name can be reserved, not even by root.
    std::string gone = dir.file("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    {
        WorkingFolder in(gone);
        // The folder is removed while it is the working folder, so the clone has nowhere to make
        // its file and gives null.
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        EXPECT_EQ(source.clone(nullptr), nullptr);
    }
}

TEST_F(FileDatasourceTest, NamesAreCut) {
    std::string longName(40000, 'n');
    tFileDatasource source(longName.c_str(), "unused");
    EXPECT_EQ(std::strlen(source.Name()), 32767u);
    // The cut name names no existing file, so opening for reading gives 1.
    EXPECT_EQ(source.Open(OMT_READ), 1);
}

} // namespace
