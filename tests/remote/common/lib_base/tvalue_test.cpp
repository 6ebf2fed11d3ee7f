/*
 * Checks a value holder tagged by one letter: U undefined, C text, N numeric, D date and L
 * boolean. Text is kept as the value's own copy, cut to an optional maximum length given at
 * construction. Each reader throws a TRemoteException that carries a source path and line when the
 * letter does not match. assign copies according to the source's letter while keeping the target's
 * maximum. A table of readers drives the mismatch checks across all five letters.
 */
#include "tvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "handlerexceptions.h"

namespace {

// Every reader's exception is expected to carry this source path.
constexpr const char* kSource = "remote/common/lib_base/tvalue";

TEST(TValue, StartsUndefined) {
    TValue v;
    EXPECT_EQ(v.getType(), 'U');
    // A maximum length of -1 means the text is never cut.
    EXPECT_EQ(v.getMaximumLength(), -1);
    EXPECT_EQ(v.asPointer(), nullptr);
    EXPECT_EQ(v.getSize(), 0);
    EXPECT_TRUE(v.valid());
}

struct CutCase {
    int maximum;
    const char* text;
    const char* kept;
};

class TValueSetString : public ::testing::TestWithParam<CutCase> {};

// A maximum of 0 or -1 keeps the whole text, and a positive maximum keeps at most that many
// characters. For example, 7 on "abcdefgh" gives "abcdefg", while 3 on the shorter "ab" leaves it
// unchanged. The size follows the kept text, not the input.
TEST_P(TValueSetString, CutsToTheMaximumLength) {
    const CutCase& c = GetParam();
    TValue v(c.maximum);
    v.setString(c.text);
    EXPECT_EQ(v.getType(), 'C');
    EXPECT_STREQ(v.asString(), c.kept);
    EXPECT_EQ(v.getSize(), static_cast<int>(std::strlen(c.kept)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TValueSetString,
                         ::testing::Values(CutCase{5, "abcdefgh", "abcde"},
                                           CutCase{-1, "abcdefgh", "abcdefgh"},
                                           CutCase{0, "abcdefgh", "abcdefgh"},
                                           CutCase{8, "abcdefgh", "abcdefgh"},
                                           CutCase{7, "abcdefgh", "abcdefg"},
                                           CutCase{1, "abcdefgh", "a"}, CutCase{3, "ab", "ab"}));

// Starting from a numeric value shows that setting text replaces it. Both null and empty input end
// with letter C but a null string pointer and size 0, so callers must check asString for null.
TEST(TValue, NullOrEmptyTextGivesATextWithoutPointer) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        TValue v;
        v.setNumeric(3);
        v.setString(text);
        EXPECT_EQ(v.getType(), 'C');
        EXPECT_EQ(v.asString(), nullptr);
        EXPECT_EQ(v.asPointer(), nullptr);
        EXPECT_EQ(v.getSize(), 0);
    }
}

// A pointer into the value's own buffer must still work, including one that starts a character in.
// With maximum 4, "abcdef" is first cut to "abcd", and the tail from offset 1 then gives "bcd".
TEST(TValue, SettingItsOwnTextKeepsIt) {
    TValue v(4);
    v.setString("abcdef");
    v.setString(v.asString());
    EXPECT_STREQ(v.asString(), "abcd");
    v.setString(v.asString() + 1);
    EXPECT_STREQ(v.asString(), "bcd");
}

// Changing the caller's array after setString leaves the value's text unchanged, so the value does
// not keep the caller's pointer.
TEST(TValue, TheTextIsTheValuesOwnCopy) {
    char text[] = "abc";
    TValue v;
    v.setString(text);
    text[0] = 'X';
    EXPECT_STREQ(v.asString(), "abc");
}

// Each entry holds a name for traces, the reader call under test, the one letter that reader
// accepts, and the message and line it must raise for any other letter.
struct Reader {
    const char* name;
    std::function<void(const TValue&)> read;
    char letter;
    const char* message;
    int line;
};

// The table is static and built once, so its lambdas and strings live for the whole run.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> table = {
        {"asNumeric", [](const TValue& v) { v.asNumeric(); }, 'N',
         "ERR0021: Invalid TValue::asNumeric()", 54},
        {"asDate", [](const TValue& v) { v.asDate(); }, 'D', "ERR0022: Invalid TValue::asDate()",
         61},
        {"asBoolean", [](const TValue& v) { v.asBoolean(); }, 'L',
         "ERR0023: Invalid TValue::asBoolean()", 68},
        {"asString", [](const TValue& v) { v.asString(); }, 'C',
         "ERR0024: Invalid TValue::asString()", 89},
    };
    return table;
}

// Gives an empty value the requested letter with a fixed sample value. Any other letter, including
// U, resets the value to undefined.
void setTo(TValue& v, char letter) {
    switch (letter) {
    case 'C':
        v.setString("x");
        break;
    case 'N':
        v.setNumeric(1);
        break;
    case 'D':
        v.setDate(2);
        break;
    case 'L':
        v.setBoolean(1);
        break;
    default:
        v.reset();
        break;
    }
}

// Four readers times five letters gives 20 cases. The matching letter must not throw, and each of
// the other four must throw with the reader's own message, the shared source path and that
// reader's line. An undefined value counts as a mismatch for every reader.
TEST(TValue, EveryReaderThrowsForEveryOtherLetter) {
    for (const Reader& reader : readers()) {
        for (char letter : {'U', 'C', 'N', 'D', 'L'}) {
            TValue v;
            setTo(v, letter);
            SCOPED_TRACE(std::string(reader.name) + " on " + letter);
            if (letter == reader.letter) {
                EXPECT_NO_THROW(reader.read(v));
                continue;
            }
            try {
                reader.read(v);
                ADD_FAILURE() << "no exception";
            } catch (const TRemoteException& e) {
                EXPECT_STREQ(e.message, reader.message);
                EXPECT_STREQ(e.sourceFile, kSource);
                EXPECT_EQ(e.line, reader.line);
            }
        }
    }
}

TEST(TValue, ReadersGiveTheStoredValues) {
    TValue v;
    v.setNumeric(2.25);
    EXPECT_EQ(v.asNumeric(), 2.25);
    v.setDate(45000.75L);
    EXPECT_EQ(v.asDate(), 45000.75L);
    v.setBoolean(1);
    EXPECT_EQ(v.asBoolean(), 1);
    v.setString("text");
    EXPECT_STREQ(v.asString(), "text");
    v.reset();
    EXPECT_EQ(v.getType(), 'U');
}

// The size follows the storage for each letter: 1 for boolean, 8 for the double numeric, 16 for
// the long double date as this platform stores it, and the text length for C. For C the pointer is
// the text itself.
TEST(TValue, PointerAndSizeByLetter) {
    TValue v;
    v.setBoolean(1);
    EXPECT_EQ(v.getSize(), 1);
    EXPECT_EQ(*static_cast<const unsigned char*>(v.asPointer()), 1);
    v.setNumeric(-4.5);
    EXPECT_EQ(v.getSize(), 8);
    EXPECT_EQ(*static_cast<const double*>(v.asPointer()), -4.5);
    v.setDate(12.5L);
    EXPECT_EQ(v.getSize(), 16);
    EXPECT_EQ(*static_cast<const long double*>(v.asPointer()), 12.5L);
    v.setString("four");
    EXPECT_EQ(v.getSize(), 4);
    EXPECT_EQ(v.asPointer(), static_cast<const void*>(v.asString()));
    v.reset();
    EXPECT_EQ(v.getSize(), 0);
    EXPECT_EQ(v.asPointer(), nullptr);
}

// Validity depends only on the sign of a date: -1 and -0.5 fail, while 0 and positive dates pass.
// A negative numeric value is still valid.
TEST(TValue, OnlyANegativeDateIsInvalid) {
    struct Case {
        char letter;
        long double value;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{'D', -1, false},
                                           {'D', -0.5L, false},
                                           {'D', 0, true},
                                           {'D', 45000, true},
                                           {'N', -1, true}}) {
        TValue v;
        if (c.letter == 'D')
            v.setDate(c.value);
        else
            v.setNumeric(static_cast<double>(c.value));
        EXPECT_EQ(v.valid(), c.valid) << c.letter << " " << static_cast<double>(c.value);
    }
}

// After assign, a zero date reads back as -1, so the copy is invalid even though the source's date
// of 0 passes. Later assigns copy numeric, boolean and text, and text is duplicated into a
// separate buffer.
TEST(TValue, AssignCopiesByTheSourcesLetter) {
    TValue target;
    TValue source;

    source.setDate(0);
    target.assign(source);
    EXPECT_EQ(target.getType(), 'D');
    EXPECT_EQ(target.asDate(), -1.0L);
    EXPECT_FALSE(target.valid());

    source.setDate(45000.5L);
    target.assign(source);
    EXPECT_EQ(target.asDate(), 45000.5L);

    source.setNumeric(7);
    target.assign(source);
    EXPECT_EQ(target.asNumeric(), 7);

    source.setBoolean(1);
    target.assign(source);
    EXPECT_EQ(target.asBoolean(), 1);

    source.setString("text");
    target.assign(source);
    EXPECT_STREQ(target.asString(), "text");
    EXPECT_NE(target.asString(), source.asString());
    source.setString("other");
    EXPECT_STREQ(target.asString(), "text");

    // A null text source gives a C target with a null string, the same as setString(nullptr).
    source.setString(nullptr);
    target.assign(source);
    EXPECT_EQ(target.getType(), 'C');
    EXPECT_EQ(target.asString(), nullptr);

    // An undefined source leaves the target as it was.
    target.setNumeric(3);
    source.reset();
    target.assign(source);
    EXPECT_EQ(target.asNumeric(), 3);
}

// The target's maximum of 3 cuts the 8-character source to "abc". Assigning the value to itself
// keeps that text.
TEST(TValue, AssignKeepsTheTargetsMaximumLength) {
    TValue source;
    source.setString("abcdefgh");
    TValue target(3);
    target.assign(source);
    EXPECT_STREQ(target.asString(), "abc");
    target.assign(target);
    EXPECT_STREQ(target.asString(), "abc");
}

} // namespace
