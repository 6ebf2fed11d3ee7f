/*
 * Tests the command-line helpers in utils::args against tables of expected results. Options are
 * looked up in separate ("--port 21022") or joined ("--port=21023") form, giving text and a
 * number, and switches are found by substring. Arguments are joined with blanks, and a line is
 * split into a program and its arguments with quotes kept in the words. The console calls must
 * leave the streams and descriptors untouched. Each parameterized table names its cases by their
 * first field, which gtest appends to the test name.
 */
#include "utils/args.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "testsupport.h"

namespace {

using Args = std::vector<std::string>;

// One row of the option table: text is what getStrArgValue must return and number what
// getIntArgValue must return, with "" and -1 when the option is absent, has no value or is not a
// number.
struct OptionCase {
    const char* name;
    Args args;
    std::string option;
    std::string text;
    int number;
};

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, TextAndNumber) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(utils::args::getStrArgValue(c.args, c.option), c.text);
    EXPECT_EQ(utils::args::getIntArgValue(c.args, c.option), c.number);
}

// The first occurrence of either form wins, and a separate value is taken as written even when it
// starts with dashes. The name must match exactly and case matters. The number is read from
// leading digits, so "  5" gives 5 and "12ab" gives 12. Letters give -1, and so does 2147483648,
// one past the int range.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    testing::Values(
        OptionCase{"NextArgument", {"ondrel", "--port", "21022"}, "--port", "21022", 21022},
        OptionCase{"Joined", {"ondrel", "--port=21023"}, "--port", "21023", 21023},
        OptionCase{"JoinedEmpty", {"--port="}, "--port", "", -1},
        OptionCase{"OnlyTheName", {"--port"}, "--port", "", -1},
        OptionCase{"Missing", {"ondrel", "-c"}, "--port", "", -1},
        OptionCase{"EmptyList", {}, "--port", "", -1},
        OptionCase{"NextIsJoinedForm", {"--port", "--port=5"}, "--port", "--port=5", -1},
        OptionCase{"FirstFormWins", {"--port=1", "--port", "2"}, "--port", "1", 1},
        OptionCase{"FirstSeparateWins", {"--port", "2", "--port=1"}, "--port", "2", 2},
        OptionCase{"CaseMatters", {"--PORT", "5"}, "--port", "", -1},
        OptionCase{"LongerNameNoMatch", {"--portx", "5", "--portx=6"}, "--port", "", -1},
        OptionCase{"LeadingBlanks", {"--port", "  5"}, "--port", "  5", 5},
        OptionCase{"TrailingLetters", {"--port", "12ab"}, "--port", "12ab", 12},
        OptionCase{"Letters", {"--port", "abc"}, "--port", "abc", -1},
        OptionCase{"Negative", {"--locallog=-3"}, "--locallog", "-3", -3},
        OptionCase{"BeyondInt", {"--port", "2147483648"}, "--port", "2147483648", -1},
        OptionCase{"IntMax", {"--port", "2147483647"}, "--port", "2147483647", 2147483647},
        OptionCase{"LastNameWithoutValue", {"x", "--url"}, "--url", "", -1},
        OptionCase{"ValueWithDashes", {"--url", "--kiosk"}, "--url", "--kiosk", -1},
        OptionCase{"ValueWithEquals", {"--url=http://h/?a=b"}, "--url", "http://h/?a=b", -1}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// The name counts as present when it appears anywhere inside any argument, even as part of a
// longer word, but case matters. An empty name is found in any one-element list.
TEST(Switches, SubstringAnywhere) {
    EXPECT_FALSE(utils::args::checkArgExists({}, "--kiosk"));
    EXPECT_TRUE(utils::args::checkArgExists({"--kiosk"}, "--kiosk"));
    EXPECT_TRUE(utils::args::checkArgExists({"a", "--no-tray=0"}, "--no-tray"));
    EXPECT_TRUE(utils::args::checkArgExists({"--headlessly"}, "--headless"));
    EXPECT_TRUE(utils::args::checkArgExists({"x--kiosky"}, "--kiosk"));
    EXPECT_FALSE(utils::args::checkArgExists({"--KIOSK"}, "--kiosk"));
    EXPECT_TRUE(utils::args::checkArgExists({"a"}, ""));
}

// Arguments are appended after one blank each with no quoting, so "b c" cannot be told from two
// arguments. An empty program and one empty argument leave a single blank.
TEST(Join, FirstThenBlankSeparated) {
    EXPECT_EQ(utils::args::join("prog", {"a", "b c"}), "prog a b c");
    EXPECT_EQ(utils::args::join("prog", {}), "prog");
    EXPECT_EQ(utils::args::join("", {""}), " ");
}

struct SplitCase {
    const char* name;
    std::string line;
    std::string program;
    Args args;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, ProgramAndArguments) {
    const SplitCase& c = GetParam();
    // Both outputs start non-empty so that the test shows split replaces them rather than
    // appending.
    std::string program = "stale";
    Args args = {"stale"};
    utils::args::split(c.line, program, args);
    EXPECT_EQ(program, c.program);
    EXPECT_EQ(args, c.args);
}

// Only spaces separate words, and tabs are ordinary characters. A leading blank leaves the program
// empty and makes the first word an argument. A quote at the start of a word groups it up to the
// closing quote, which ends the word, and the quotes are kept. An unclosed quote runs to the end
// of the line, and a quote inside a word is ordinary.
INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    testing::Values(SplitCase{"ThreeWords", "prog a  b", "prog", {"a", "b"}},
                    SplitCase{"LeadingBlank", " prog a", "", {"prog", "a"}},
                    SplitCase{"Empty", "", "", {}}, SplitCase{"OnlyBlanks", "   ", "", {}},
                    SplitCase{"TrailingBlanks", "prog a  ", "prog", {"a"}},
                    SplitCase{
                        "SingleQuotedProgram", "'/opt/my app/run' -x", "'/opt/my app/run'", {"-x"}},
                    SplitCase{"DoubleQuotedArgument", "prog \"a b\" c", "prog", {"\"a b\"", "c"}},
                    SplitCase{"UnclosedQuote", "prog a \"b c", "prog", {"a", "\"b c"}},
                    SplitCase{"QuoteThenText", "prog \"a b\"c", "prog", {"\"a b\"", "c"}},
                    SplitCase{"InnerQuoteIsOrdinary", "prog a\"b c\"", "prog", {"a\"b", "c\""}},
                    SplitCase{"TabIsOrdinary", "prog a\tb", "prog", {"a\tb"}},
                    SplitCase{"EmptyQuotes", "prog '' x", "prog", {"''", "x"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Nothing reaches the standard streams and no descriptor is opened or left behind.
TEST(Console, DoesNothing) {
    const std::set<std::string> before = testsupport::descriptorsOf(::getpid());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Capturing the streams changes the descriptor table, so the console calls are compared with
    // this snapshot rather than with the first one.
    const std::set<std::string> captured = testsupport::descriptorsOf(::getpid());
    utils::args::abreConsole();
    const std::set<std::string> opened = testsupport::descriptorsOf(::getpid());
    utils::args::fechaConsole();
    const std::set<std::string> after = testsupport::descriptorsOf(::getpid());
    // Flushing first means that anything the console calls left buffered would appear in the
    // captured text.
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(opened, captured);
    EXPECT_EQ(after, captured);
    // Once the captures are released, the table must match the one from before the test.
    EXPECT_EQ(testsupport::descriptorsOf(::getpid()), before);
}

} // namespace
