/*
 * Tests three wildcard matchers that share the arguments text, text start, pattern, pattern start
 * and stop out-pointer, plus the two-argument Match. Elike uses '%', '_' and a backslash escape,
 * Ematch adds bracket sets and lets ']' end the match, and Rmatch ignores case and has no escape.
 * A table names each matcher by a string, runs it with and without the out-pointer, and compares
 * the stop position when the row gives one. A pattern ending in '%' or '*' stops where that
 * wildcard begins, so "ab%" on "abcdef" stops at 2.
 */
#include "wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Matcher = int (*)(char const*, int, char const*, int, int*);

struct MatchCase {
    char const* matcher;
    char const* text;
    char const* pattern;
    int result;
    int stop; // where matching stopped, -1 when not compared
};

// Any name other than "Elike" or "Ematch" gives Rmatch.
Matcher matcherNamed(std::string const& name) {
    if (name == "Elike")
        return Elike;
    if (name == "Ematch")
        return Ematch;
    return Rmatch;
}

// With this overload, a failing row prints as the matcher name with its text and pattern.
std::ostream& operator<<(std::ostream& os, MatchCase const& c) {
    return os << c.matcher << "('" << c.text << "', '" << c.pattern << "')";
}

class Wildcard : public testing::TestWithParam<MatchCase> {};

TEST_P(Wildcard, Matches) {
    MatchCase const& c = GetParam();
    // Starting at -99 means a matcher that never writes stop fails every check against 0 or more.
    int stop = -99;
    EXPECT_EQ(matcherNamed(c.matcher)(c.text, 0, c.pattern, 0, &stop), c.result);
    if (c.stop >= 0) {
        // The stop value is compared only when the row gives one.
        EXPECT_EQ(stop, c.stop);
    }
    // The out-pointer is optional.
    EXPECT_EQ(matcherNamed(c.matcher)(c.text, 0, c.pattern, 0, nullptr), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wildcard,
    testing::Values(
        // Elike: '%', '_', '\'
        MatchCase{"Elike", "abc", "a%", 1, 1}, MatchCase{"Elike", "abc", "a_c", 1, 3},
        MatchCase{"Elike", "abc", "%c", 1, 3}, MatchCase{"Elike", "abc", "%", 1, 0},
        MatchCase{"Elike", "abc", "a_", 0, -1}, MatchCase{"Elike", "a%c", "a\\%c", 1, 3},
        MatchCase{"Elike", "abc", "a\\%c", 0, -1}, MatchCase{"Elike", "abc", "", 1, 0},
        MatchCase{"Elike", "", "", 1, 0}, MatchCase{"Elike", "abcdef", "ab%", 1, 2},
        MatchCase{"Elike", "ABC", "abc", 0, -1}, MatchCase{"Elike", "ab", "a_c", 0, -1},
        MatchCase{"Elike", "abc", "a%b%c", 1, 3}, MatchCase{"Elike", "", "_", 0, -1},
        MatchCase{"Elike", "", "%", 1, 0}, MatchCase{"Elike", "a*c", "a*c", 1, 3},
        // Ematch: '*', '?', '\', sets, and ']' ending the match
        MatchCase{"Ematch", "b", "[abc]", 1, 1}, MatchCase{"Ematch", "d", "[abc]", 0, -1},
        MatchCase{"Ematch", "bx", "[abc]x", 1, 2}, MatchCase{"Ematch", "bz", "[abc]x", 0, -1},
        MatchCase{"Ematch", "q", "[a-z]", 1, 1}, MatchCase{"Ematch", "Q", "[a-z]", 0, -1},
        MatchCase{"Ematch", "Q", "[^a-z]", 1, 1}, MatchCase{"Ematch", "x", "[^abc]", 1, 1},
        MatchCase{"Ematch", "b", "[^abc]", 0, -1}, MatchCase{"Ematch", "y", "[a-cx-z]", 1, 1},
        MatchCase{"Ematch", "m", "[a-cx-z]", 0, -1}, MatchCase{"Ematch", "abc", "a*c", 1, 3},
        MatchCase{"Ematch", "abc", "a?c", 1, 3}, MatchCase{"Ematch", "a*c", "a\\*c", 1, 3},
        MatchCase{"Ematch", "abc", "a\\*c", 0, -1}, MatchCase{"Ematch", "xy", "x]", 1, 1},
        MatchCase{"Ematch", "a", "[]", 0, -1}, MatchCase{"Ematch", "", "[a]", 0, -1},
        MatchCase{"Ematch", "-", "[a\\-]", 1, 1}, MatchCase{"Ematch", "]", "[\\]]", 1, 1},
        MatchCase{"Ematch", "a", "[a", 0, -1}, MatchCase{"Ematch", "file.txt", "*.txt", 1, 8},
        MatchCase{"Ematch", "File.TXT", "*.txt", 0, -1}, MatchCase{"Ematch", "abcdef", "ab*", 1, 2},
        // Rmatch: '*', '?', case ignored, no escape
        MatchCase{"Rmatch", "ReadMe.TXT", "*.txt", 1, 10}, MatchCase{"Rmatch", "ab", "a?c", 0, -1},
        MatchCase{"Rmatch", "ab", "ab?", 0, -1}, MatchCase{"Rmatch", "ABC", "a?c", 1, 3},
        MatchCase{"Rmatch", "a\\b", "a\\b", 1, 3}, MatchCase{"Rmatch", "[x]", "[x]", 1, 3},
        MatchCase{"Rmatch", "abcdef", "AB*", 1, 2}, MatchCase{"Rmatch", "anything", "", 1, 0}),
    [](testing::TestParamInfo<MatchCase> const& info) {
        // Test names may hold only letters, digits and underscores, so they are built from the
        // matcher name and row index instead of from the texts.
        return std::string(info.param.matcher) + "_" + std::to_string(info.index);
    });

TEST(Wildcard, StartPositionsAndMatch) {
    int stop = -1;
    // Both starts are absolute indexes. Matching "a%" from text index 2 stops at 3, counted from
    // the start of "xxabc".
    EXPECT_EQ(Elike("xxabc", 2, "a%", 0, &stop), 1);
    EXPECT_EQ(stop, 3);
    // The pattern read from index 2 is "b*". Against "abc" from 0 the 'a' fails, while from 1 it
    // matches and stops at 2.
    EXPECT_EQ(Ematch("abc", 0, "zzb*", 2, &stop), 0);
    EXPECT_EQ(Ematch("abc", 1, "zzb*", 2, &stop), 1);
    EXPECT_EQ(stop, 2);
    // A text start beyond the text fails even with a bare '*'. A null text or null pattern also
    // gives 0.
    EXPECT_EQ(Rmatch("abc", 5, "*", 0, nullptr), 0); // beyond the text
    EXPECT_EQ(Rmatch(nullptr, 0, "*", 0, nullptr), 0);
    EXPECT_EQ(Rmatch("abc", 0, nullptr, 0, nullptr), 0);
    // Match ignores case here, as the Rmatch rows do.
    EXPECT_EQ(Match("ReadMe.TXT", "*.txt"), 1);
    EXPECT_EQ(Match("ReadMe.TXT", "*.doc"), 0);
}

} // namespace
