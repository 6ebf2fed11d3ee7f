// JSON arrays and objects read back into texts: the members' forms, a later member of the same
// name winning, and the report of text that is not JSON.
#include "json_texts.h"

#include "forgedlines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace us = utils::string;

TEST(ParseStringlist, MembersOfArraysAndObjects) {
    EXPECT_EQ(us::parse_stringlist(R"([1, "a", true, null, [2], {}])"),
              (std::vector<std::string>{"1", "a", "true", "null", "", ""}));
    EXPECT_EQ(us::parse_stringlist(R"({"x": 0.1, "y": false, "z": "t"})"),
              (std::vector<std::string>{"0.1", "false", "t"}));
    // A scalar root has no members; text after the value is ignored.
    EXPECT_TRUE(us::parse_stringlist("5").empty());
    EXPECT_EQ(us::parse_stringlist("[1] trailing"), (std::vector<std::string>{"1"}));
}

TEST(ParseStringlist, TextThatIsNotJsonIsReportedFromWhereTheParserStopped) {
    testing::internal::CaptureStdout();
    const std::vector<std::string> list = us::parse_stringlist(R"([1, 2, x, 3])");
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(report, "Error on parse: 'x, 3]'\n\n[1, 2, x, 3]\n\n");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(us::parse_stringlist("[").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error on parse: '", 0), 0u);
}

// The report shows the text as the log shows any text from outside: its line ends escaped, so
// that a broken JSON text cannot forge a line of the log or of the console.
TEST(ParseStringlist, TheReportEscapesTheText) {
    for (const char end : {'\n', '\r'}) {
        // The parser stops at the x.
        const std::string rest = "x" + forgedlines::forged(end);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(us::parse_stringlist("[1, " + rest).empty());
        const std::string report = testing::internal::GetCapturedStdout();
        const std::string shown = forgedlines::escaped(rest);
        EXPECT_EQ(report, "Error on parse: '" + shown + "'\n\n[1, " + shown + "\n\n");
        EXPECT_TRUE(forgedlines::noForgedLine(report));
    }
}

TEST(TvariantToMap, MembersByName) {
    EXPECT_EQ(us::tvariant_to_map(R"("a": 1.5)"),
              (std::map<std::string, std::string>{{"a", "1.5"}}));
    EXPECT_EQ(us::tvariant_to_map(R"({"a": 1, "a": 2})"),
              (std::map<std::string, std::string>{{"a", "2"}}));
    EXPECT_EQ(
        us::tvariant_to_map(R"({"s": "x", "n": null, "o": {"p": 1}, "l": [1]})"),
        (std::map<std::string, std::string>{{"s", "x"}, {"n", "null"}, {"o", ""}, {"l", ""}}));
}

TEST(TvariantToMap, EmptyOrBrokenTextIsReportedAndGivesNothing) {
    for (const char* text : {"", "\"a\": ", "{\"a\" 1}"}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(us::tvariant_to_map(text).empty()) << text;
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error on parse: '", 0), 0u) << text;
    }
}

} // namespace
