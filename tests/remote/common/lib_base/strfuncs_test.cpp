/*
 * Checks the tStrFuncs helpers for line ends, directory separators, token reading and joining by
 * delimiter sets, blank and accent removal, and the cp1252 to UTF-8 converter. Each test drives a
 * helper through a table of inputs and expected results. The converter tests also capture the
 * warnings it prints, and compare its output for every high byte with Python's own cp1252 codec.
 */
#include "strfuncs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "failureof.h"
#include "stringz.h"

namespace {

using basetest::failureOf;

// A text placed right behind a guard byte that looks like a line end: a step that reaches
// before the text changes the guard.
struct Guarded {
    // The '\n' guard sits just before the text and a NUL after it, so text() is a writable C
    // string with a line end right in front.
    explicit Guarded(std::string const& text) : bytes("\n" + text) { bytes.push_back('\0'); }
    char* text() { return bytes.data() + 1; }
    bool guardIntact() const { return bytes[0] == '\n'; }
    std::string bytes;
};

TEST(StrFuncs, RemoveCRLF) {
    // The cases show that only the last two bytes are examined, and a CR or LF there cuts the
    // text: "x\ny" keeps only x, while "ab\nc\n" keeps its inner line end. One-byte inputs check
    // that nothing before the text is changed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"x", "x"},     {"\n", ""},          {"\r", ""},
        {"ab\r\n", "ab"}, {"ab\n", "ab"}, {"x\ny", "x"},       {"a\n\n", "a"},
        {"\r\n", ""},     {"abc", "abc"}, {"ab\nc\n", "ab\nc"}};
    for (auto const& [input, expected] : cases) {
        Guarded g(input);
        tStrFuncs::RemoveCRLF(g.text());
        EXPECT_EQ(std::string(g.text()), expected) << "input '" << input << "'";
        EXPECT_TRUE(g.guardIntact()) << "input '" << input << "'";
    }
    // A null text is accepted and ignored.
    tStrFuncs::RemoveCRLF(nullptr);
}

TEST(StrFuncs, IsWithCRLF) {
    EXPECT_FALSE(tStrFuncs::IsWithCRLF(nullptr));
    EXPECT_FALSE(tStrFuncs::IsWithCRLF(""));
    EXPECT_FALSE(tStrFuncs::IsWithCRLF("a"));
    // True only when the last byte is a CR or LF; a line end in the middle does not count.
    EXPECT_FALSE(tStrFuncs::IsWithCRLF("a\nb"));
    EXPECT_TRUE(tStrFuncs::IsWithCRLF("a\r"));
    EXPECT_TRUE(tStrFuncs::IsWithCRLF("a\n"));
    EXPECT_TRUE(tStrFuncs::IsWithCRLF("\n"));
}

TEST(StrFuncs, InsertDirectorySeparator) {
    struct Case {
        char const* input;
        int size;
        char const* expected;
    };
    // A separator is appended only when the text already holds one and its last component has no
    // dot. The separator copies the last kind seen, so "a\\b/c" gets '/'. "name" has no separator
    // and stays as it is.
    const std::vector<Case> cases = {
        {"/home/user", 64, "/home/user/"},
        {"/home/user/file.txt", 64, "/home/user/file.txt"},
        {"name", 64, "name"},
        {"/home/", 64, "/home/"},
        {"C:\\data", 64, "C:\\data\\"},
        {"a\\b/c", 64, "a\\b/c/"},
        {"a/b\\c", 64, "a/b\\c\\"},
        {"/a.b/c", 64, "/a.b/c/"},
        {"/home/user", 12, "/home/user"}, // length 10 is not below 12 - 2
        {"/home/user", 13, "/home/user/"},
    };
    for (Case const& c : cases) {
        char buffer[64] = {0};
        std::snprintf(buffer, sizeof buffer, "%s", c.input);
        // Returns the length after any append.
        int length = tStrFuncs::InsertDirectorySeparator(buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.input << " size " << c.size;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.input;
    }
}

TEST(StrFuncs, ParseString) {
    struct Case {
        char const* text;
        char const* delimiters;
        int index;
        int size;
        int result;
        char const* token;
    };
    // The index counts tokens from 0, runs of delimiters count as one, and every listed character
    // delimits. Result 0 means found. Result 1 leaves dest empty, for a missing token, a negative
    // index, an empty or null text or delimiter set, or a token too long for size: 9 characters
    // need size 10 for their NUL.
    const std::vector<Case> cases = {
        {"a,,b", ",", 1, 16, 0, "b"},    {"a,,b", ",", 2, 16, 1, ""},
        {" x", " ", 0, 16, 0, "x"},      {"one two", " ", 1, 16, 0, "two"},
        {"a;b,c", ",;", 2, 16, 0, "c"},  {"123456789", " ", 0, 10, 0, "123456789"},
        {"123456789", " ", 0, 9, 1, ""}, {"a b", " ", -1, 16, 1, ""},
        {"", " ", 0, 16, 1, ""},         {nullptr, " ", 0, 16, 1, ""},
        {"a b", "", 0, 16, 1, ""},       {"a b", nullptr, 0, 16, 1, ""},
    };
    for (Case const& c : cases) {
        char dest[16];
        std::memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(tStrFuncs::ParseString(c.text, c.delimiters, c.index, dest, c.size), c.result)
            << (c.text ? c.text : "(null)") << " #" << c.index;
        EXPECT_STREQ(dest, c.token) << (c.text ? c.text : "(null)") << " #" << c.index;
    }

    // The int form converts the token's leading number, taking -12 from "-12abc", and leaves out
    // untouched when the token is missing.
    int out = -7;
    EXPECT_EQ(tStrFuncs::ParseString("a 42 b", " ", 1, &out), 0);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(tStrFuncs::ParseString("a 42 b", " ", 3, &out), 1);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(tStrFuncs::ParseString("x -12abc", " ", 1, &out), 0);
    EXPECT_EQ(out, -12);
}

TEST(StrFuncs, ParseStringFull) {
    struct Case {
        char const* text;
        int first;
        int size;
        int result;
        char const* joined;
    };
    // Tokens from first onward are joined, with a space before each token whose index is 2 or
    // above, so starting at 0 gives "cmda b c". The result is 1 when token 1 cannot be read,
    // though dest still holds what was joined.
    const std::vector<Case> cases = {
        {"cmd a b c", 1, 64, 0, "a b c"},
        {"cmd a b c", 0, 64, 0, "cmda b c"},
        {"cmd a b c", 2, 64, 0, " b c"},
        {"cmd", 0, 64, 1, "cmd"},
        {"", 0, 64, 1, ""},
        {"a b", 3, 64, 0, ""},
        // A short destination: the joined text is cut, its NUL kept.
        {"cmd a b c", 1, 4, 0, "a b"},
        {"cmd alpha beta", 1, 4, 1, ""}, // "alpha" does not fit the scratch: token 1 missing
    };
    for (Case const& c : cases) {
        char dest[72];
        std::memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(tStrFuncs::ParseStringFull(c.text, " ", c.first, dest, c.size), c.result)
            << c.text << " from " << c.first;
        EXPECT_STREQ(dest, c.joined) << c.text << " from " << c.first;
        // No byte at or beyond size is ever written.
        for (int i = c.size; i < static_cast<int>(sizeof dest); ++i)
            ASSERT_EQ(dest[i], 'Z') << "byte " << i << " written for size " << c.size;
    }
}

TEST(StrFuncs, PiecesAndBlanks) {
    // Only non-empty tokens are counted; an empty delimiter set makes the whole text a single
    // piece.
    EXPECT_EQ(tStrFuncs::GetParseStringPieces("a  b c ", " "), 3);
    EXPECT_EQ(tStrFuncs::GetParseStringPieces("", " "), 0);
    EXPECT_EQ(tStrFuncs::GetParseStringPieces(nullptr, " "), 0);
    EXPECT_EQ(tStrFuncs::GetParseStringPieces("abc", ""), 1);
    EXPECT_EQ(tStrFuncs::GetParseStringPieces(",,,", ","), 0);
    EXPECT_EQ(tStrFuncs::GetParseStringPieces(",a,,b", ","), 2);

    // Only spaces are trimmed, from both ends; tabs stay.
    const std::vector<std::pair<std::string, std::string>> spaces = {
        {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {"x", "x"}};
    for (auto const& [input, expected] : spaces) {
        std::string text = input;
        tStrFuncs::RemoveSpaces(text.data());
        EXPECT_STREQ(text.c_str(), expected.c_str()) << "'" << input << "'";
    }

    char accents[] = "\xC3\xC7\xCD\xE3\xE7\xED\xE9x";
    tStrFuncs::RemoveAccent(accents);
    // The six listed bytes map to plain letters, and 0xE9 is not among the bytes mapped.
    EXPECT_STREQ(accents, "ACIaci\xE9x");
}

// ConvertUTF8 returns a new[] buffer, or null when it produced nothing. This helper frees the
// buffer with delete[] and spells null as "<null>".
std::string convert(char const* text, short& status) {
    char* result = tStrFuncs::ConvertUTF8(text, status);
    if (result == nullptr)
        return "<null>";
    std::string out(result);
    delete[] result;
    return out;
}

TEST(StrFuncs, ConvertUTF8Cases) {
    struct Case {
        char const* text;
        char const* expected;
        short status;
    };
    // Status 1 means converted. Text that is empty, null or all ASCII gives status 0 and a null
    // result, so no copy is made.
    const std::vector<Case> cases = {
        {"\x80", "\xE2\x82\xAC", 1},
        {"caf\xE9", "caf\xC3\xA9", 1},
        {"\xA0\xBF\xC0\xFF", "\xC2\xA0\xC2\xBF\xC3\x80\xC3\xBF", 1},
        {"plain ASCII", "<null>", 0},
        {"", "<null>", 0},
        {nullptr, "<null>", 0},
    };
    for (Case const& c : cases) {
        short status = 99;
        EXPECT_EQ(convert(c.text, status), c.expected);
        EXPECT_EQ(status, c.status);
    }
}

TEST(StrFuncs, ConvertUTF8RefusesUnassignedBytes) {
    // These five bytes have no cp1252 character. Each one makes the converter print two warning
    // lines, the first naming the byte in decimal, and return null with status -1.
    const std::map<int, std::string> unassigned = {
        {0x81, "129"}, {0x8D, "141"}, {0x8F, "143"}, {0x90, "144"}, {0x9D, "157"}};
    for (auto const& [byte, number] : unassigned) {
        char text[] = {'a', static_cast<char>(byte), 'b', 0};
        short status = 0;
        testing::internal::CaptureStdout();
        std::string result = convert(text, status);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, "<null>");
        EXPECT_EQ(status, -1);
        EXPECT_EQ(printed, "*** Warning - ASCII " + number +
                               " - Invalid conversion from cp1252 to utf-8\n"
                               "*** Warning - Invalid conversion from cp1252 to utf-8\n");
    }
}

// Every assigned byte converts as Python's cp1252 codec decodes it.
TEST(StrFuncs, ConvertUTF8AgreesWithPython) {
    // The script prints every byte from 0x80 to 0xFF that cp1252 decodes, each with its UTF-8
    // encoding in uppercase hex, one pair per line. The test needs python3 on the path.
    FILE* python = popen("python3 -c \"import sys\n"
                         "for b in range(0x80, 0x100):\n"
                         "    try: print('%02X %s' % (b, bytes([b]).decode('cp1252')"
                         ".encode('utf-8').hex().upper()))\n"
                         "    except UnicodeDecodeError: pass\"",
                         "r");
    ASSERT_NE(python, nullptr);
    char line[64];
    int checked = 0;
    while (std::fgets(line, sizeof line, python) != nullptr) {
        unsigned int byte = 0;
        char hex[16] = {0};
        ASSERT_EQ(std::sscanf(line, "%X %15s", &byte, hex), 2) << line;
        char text[] = {static_cast<char>(byte), 0};
        short status = 0;
        std::string utf8 = convert(text, status);
        std::string ours;
        for (unsigned char c : utf8) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", c);
            ours += pair;
        }
        EXPECT_EQ(ours, hex) << "byte " << std::hex << byte;
        ++checked;
    }
    EXPECT_EQ(pclose(python), 0);
    // 128 high bytes less the five with no character.
    EXPECT_EQ(checked, 128 - 5);
}

TEST(StrFuncs, ConvertUTF8AboveTheStringLimitFails) {
    int32_t saved = glbMaxStringSize;
    // "caf\xE9x" converts to 6 bytes before its NUL, which a limit of 6 cannot hold. The limit is
    // put back before the check.
    glbMaxStringSize = 6;
    short status = 0;
    std::string failure = failureOf([&] { convert("caf\xE9x", status); });
    glbMaxStringSize = saved;
    EXPECT_EQ(failure, "String size overflow - ExcodeUtf8 - in conversion from cp1252 to utf-8!");
}

} // namespace
