/*
 * Drives TNanFor, a line reader over a text file, through its messages on a bare root hook. The
 * NanForTest helpers send one message each. READLN answers the current line without moving, and
 * SKIP, GOTO and GOTOP move the cursor. The record number is the current line's byte offset plus
 * one: in "a\nb\n", "a" is 1, "b" is 3 and the end is 5. A table of files checks line, end flag,
 * record number and line count after each skip. Separate tests cover GOTO at odd numbers, the
 * byte-order mark, name normalisation, the state with no file, the accepted message ids and
 * delivery through a terminal.
 */
#include "tnanfor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filehooks_fixtures.h"
#include "testsupport.h"
#include "tterminalmessagehook.h"

using namespace filehooks;
using testsupport::writeFile;

namespace {

class NanForTest : public ::testing::Test {
protected:
    // OPEN answers 1 even for a file that is missing, as seen further down.
    void open(const std::string& name) {
        auto m = make<MESSAGE_VX_NANFOROPEN>();
        m->cFile = name.c_str();
        EXPECT_EQ(text.exec(m.get()), 1);
    }
    // Reading does not advance: the cursor moves only by skip or goto.
    std::string line() {
        auto m = make<MESSAGE_VX_NANFORREADLN>();
        text.exec(m.get());
        return str(m->cLine);
    }
    bool eof() {
        auto m = make<MESSAGE_VX_NANFOREOF>();
        text.exec(m.get());
        return m->lEof != 0;
    }
    // Every call also checks that the 64-bit record number equals the 32-bit one.
    int recno() {
        auto m = make<MESSAGE_VX_NANFORRECNO>();
        text.exec(m.get());
        auto wide = make<MESSAGE_VX_NANFORRECNO64>();
        text.exec(wide.get());
        EXPECT_EQ(wide->nRecno64, m->nRecno);
        return m->nRecno;
    }
    int lastrec() {
        auto m = make<MESSAGE_VX_NANFORLASTREC>();
        text.exec(m.get());
        return m->nLastRec;
    }
    int skip(int n) {
        auto m = make<MESSAGE_VX_NANFORSKIP>();
        m->nSkip = n;
        // Answers what exec returns, which is 0 when no file is open.
        return text.exec(m.get());
    }
    void go(int record) {
        auto m = make<MESSAGE_VX_NANFORGOTO>();
        m->nGoto = record;
        text.exec(m.get());
    }
    void go64(int64_t record) {
        auto m = make<MESSAGE_VX_NANFORGOTO64>();
        m->nGoto64 = record;
        text.exec(m.get());
    }
    void top() {
        auto m = make<MESSAGE_VX_NANFORGOTOP>();
        text.exec(m.get());
    }
    void close() {
        auto m = make<MESSAGE_VX_NANFORCLOSE>();
        text.exec(m.get());
    }

    filehooks::TempDir dir;
    // The terminal is declared before text, so it already exists when text is built with its
    // address.
    TMessageHook terminal{1, nullptr};
    TNanFor text{&terminal};
};

// State after each step: the current line, the end-of-file flag and the record number.
struct Step {
    // Lines to skip before the step's state is checked; 0 checks the state left by the open.
    int skip;
    std::string line;
    bool eof;
    int recno;
};

struct FileCase {
    const char* title;
    std::string content;
    std::vector<Step> steps; // the first is the state right after the open (skip 0)
    // Expected from LASTREC at every step, so counting must not depend on where the cursor is.
    int lines;
};

class NanForWalk : public NanForTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(NanForWalk, LinesRecordNumbersAndEnd) {
    const FileCase& c = GetParam();
    writeFile(dir.file("t.txt"), c.content);
    open(dir.file("t.txt"));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        if (s.skip > 0)
            skip(s.skip);
        EXPECT_EQ(line(), s.line) << c.title << " step " << i;
        EXPECT_EQ(eof(), s.eof) << c.title << " step " << i;
        EXPECT_EQ(recno(), s.recno) << c.title << " step " << i;
        EXPECT_EQ(lastrec(), c.lines) << c.title << " step " << i;
    }
}

// In the long-line case, pieces hold at most 1023 bytes: the pieces start at 1, 1024 and 2047. The
// last piece is 2500 - 2046 = 454 bytes, "z" starts at 2502, and LASTREC counts 4.
INSTANTIATE_TEST_SUITE_P(
    Files, NanForWalk,
    ::testing::Values(
        FileCase{
            "two lines", "a\nb\n", {{0, "a", false, 1}, {1, "b", false, 3}, {1, "", true, 5}}, 2},
        FileCase{"no last line feed",
                 "a\nb",
                 {{0, "a", false, 1}, {1, "b", false, 3}, {1, "", true, 4}},
                 2},
        FileCase{"carriage returns",
                 "a\r\nb\r\n",
                 {{0, "a", false, 1}, {1, "b", false, 4}, {1, "", true, 7}},
                 2},
        FileCase{"empty file", "", {{0, "", true, 1}}, 0},
        FileCase{"skip past the end", "x\ny\n", {{0, "x", false, 1}, {5, "", true, 5}}, 2},
        FileCase{"long line in pieces",
                 std::string(2500, 'L') + "\nz\n",
                 {{0, std::string(1023, 'L'), false, 1},
                  {1, std::string(1023, 'L'), false, 1024},
                  {1, std::string(454, 'L'), false, 2047},
                  {1, "z", false, 2502},
                  {1, "", true, 2504}},
                 4},
        FileCase{"byte-order mark",
                 "\xEF\xBB\xBF"
                 "first\nsecond\n",
                 {{0, "first", false, 1}, {1, "second", false, 10}},
                 2},
        // A NUL byte ends the line scan: the whole piece read counts as the line.
        FileCase{"NUL inside a line",
                 std::string("ab\0cd\nef\n", 9),
                 {{0, "ab", false, 1}, {1, "", true, 10}},
                 1}));

TEST_F(NanForTest, GotoReturnsToTheLineOfARecordNumber) {
    writeFile(dir.file("t.txt"), "line one\nline two\nline three\n");
    open(dir.file("t.txt"));
    skip(2);
    const int third = recno();
    // "line one\n" and "line two\n" are 9 bytes each, so the third line starts at offset 18, which
    // is record 19.
    EXPECT_EQ(third, 19);
    top();
    EXPECT_EQ(line(), "line one");
    EXPECT_EQ(recno(), 1);
    go(third);
    EXPECT_EQ(line(), "line three");
    EXPECT_EQ(recno(), third);
    // Record 10 is offset 9, the start of "line two".
    go64(10);
    EXPECT_EQ(line(), "line two");
    EXPECT_FALSE(eof());
    // A record past the end reads an empty line with the end flag set, and RECNO answers the 1000
    // it was given.
    go(1000);
    EXPECT_EQ(line(), "");
    EXPECT_TRUE(eof());
    EXPECT_EQ(recno(), 1000);
}

TEST_F(NanForTest, GotoBeforeTheStartKeepsTheFileWhereItWas) {
    writeFile(dir.file("t.txt"), "a\nb\nc\n");
    open(dir.file("t.txt"));
    skip(1);
    // After skip(1) the file sits past "b", so RECNO answers the refused 0 while the read returns
    // "c".
    go(0); // the system refuses the position; the next line is read from where the file is
    EXPECT_EQ(recno(), 0);
    EXPECT_EQ(line(), "c");
    go(-5);
    EXPECT_EQ(recno(), -5);
}

// The record number comes from the wire: its extremes stay record numbers (RECNO answers what
// GOTO was given) and leave the line where the file is, without arithmetic overflow.
TEST_F(NanForTest, GotoToTheExtremeRecordNumbersAnswersThemBack) {
    writeFile(dir.file("t.txt"), "a\nb\n");
    open(dir.file("t.txt"));
    // The narrow RECNO answers the value cast to 32 bits, while RECNO64 answers the full value.
    for (int64_t record : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min() + 1}) {
        go64(record);
        auto wide = make<MESSAGE_VX_NANFORRECNO64>();
        text.exec(wide.get());
        EXPECT_EQ(wide->nRecno64, record);
        auto narrow = make<MESSAGE_VX_NANFORRECNO>();
        text.exec(narrow.get());
        EXPECT_EQ(narrow->nRecno, static_cast<int32_t>(record));
    }
    // After the extremes, GOTOP still reads the first line at record 1.
    top();
    EXPECT_EQ(line(), "a");
    EXPECT_EQ(recno(), 1);
}

TEST_F(NanForTest, ByteOrderMarkIsDroppedFromTheFirstLineOnly) {
    writeFile(dir.file("bom.txt"), "\xEF\xBB\xBF"
                                   "first\nsecond\n");
    // Only two of the mark's three bytes, so they are not a byte-order mark and stay in the line.
    writeFile(dir.file("plain.txt"), "\xEF\xBB"
                                     "x\nplain\n");
    open(dir.file("bom.txt"));
    EXPECT_EQ(line(), "first");
    skip(1);
    EXPECT_EQ(line(), "second");
    top();
    EXPECT_EQ(line(), "first");
    // The mark is dropped whenever the first line is read: after the open, after GOTOP and after
    // GOTO 1.
    go(1);
    EXPECT_EQ(line(), "first");
    go(10);
    EXPECT_EQ(line(), "second");
    open(dir.file("plain.txt"));
    EXPECT_EQ(line(), "\xEF\xBB"
                      "x");
}

TEST_F(NanForTest, CountingLinesLeavesTheCursorAlone) {
    writeFile(dir.file("t.txt"), "1\n2\n3\n4\n");
    open(dir.file("t.txt"));
    skip(2);
    EXPECT_EQ(lastrec(), 4);
    EXPECT_EQ(line(), "3");
    // LASTREC counted 4 lines, yet the cursor stays on "3" at record 5.
    EXPECT_EQ(recno(), 5);
    skip(1);
    EXPECT_EQ(line(), "4");
}

TEST_F(NanForTest, NamesAreNormalisedAndLowerCased) {
    ASSERT_EQ(::mkdir(dir.file("dados").c_str(), 0755), 0);
    writeFile(dir.file("dados/texto.txt"), "found\n");
    // The drive prefix and backslashes are normalised and the name is lower-cased, so
    // "Dados/Texto.TXT" opens dados/texto.txt.
    std::string name = "C:" + dir.path() + "/Dados/Texto.TXT";
    std::replace(name.begin(), name.end(), '/', '\\');
    open(name);
    EXPECT_EQ(line(), "found");
}

TEST_F(NanForTest, WithoutAFileNothingMoves) {
    // With no file, skip answers 0, LASTREC 0, the line is empty, the end flag is false and RECNO
    // is 1.
    EXPECT_EQ(skip(1), 0);
    EXPECT_EQ(lastrec(), 0);
    EXPECT_EQ(line(), "");
    EXPECT_FALSE(eof());
    EXPECT_EQ(recno(), 1);

    writeFile(dir.file("t.txt"), "a\nb\n");
    open(dir.file("t.txt"));
    skip(1);
    close();
    // Closing keeps the cursor's last answers but ends reading.
    EXPECT_EQ(recno(), 3);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(skip(1), 0);

    open(dir.file("t.txt"));
    EXPECT_EQ(line(), "a");
    open(dir.file("missing.txt")); // closes the open file first
    EXPECT_EQ(line(), "");
    EXPECT_EQ(recno(), 1); // left by the file before
    EXPECT_EQ(lastrec(), 0);
    EXPECT_EQ(skip(0), 0);
}

TEST_F(NanForTest, TakesExactlyItsMessages) {
    // Checks both ends of each accepted range and the ids just outside them.
    for (unsigned short id : {431, 432, 433, 434, 435, 436, 437, 438, 439, 8788, 41555})
        EXPECT_TRUE(text.canExec(id)) << id;
    for (unsigned short id : {430, 440, 8789, 41554, 33118, 0})
        EXPECT_FALSE(text.canExec(id)) << id;
}

// Once installed in the NanFor slot, the terminal hands NANFOR messages to the text-file hook.
TEST(NanForInTerminal, TerminalHandsItsMessagesToTheTextFileHook) {
    filehooks::TempDir dir;
    writeFile(dir.file("t.txt"), "hello\n");
    TTerminalMessageHook terminal;
    terminal.installSubHook(TTerminalMessageHook::SubHookSlot::NanFor,
                            std::make_unique<TNanFor>(&terminal));
    auto open = make<MESSAGE_VX_NANFOROPEN>();
    open->cFile = dir.file("t.txt").c_str();
    terminal.exec(open.get());
    auto read = make<MESSAGE_VX_NANFORREADLN>();
    terminal.exec(read.get());
    EXPECT_EQ(str(read->cLine), "hello");
}

} // namespace
