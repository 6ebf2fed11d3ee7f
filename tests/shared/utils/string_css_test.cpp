// Style sheets in the toolkit's syntax rewritten into CSS.
#include "utils/string.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace css = utils::string::css;

// Runs one in-place rewriting step on a copy and returns it, so table rows can name the step as a
// plain function pointer.
std::string applied(void (*step)(std::string*), std::string text) {
    step(&text);
    return text;
}

struct SheetCase {
    const char* name;
    void (*step)(std::string*);
    std::string input;
    std::string expected;
};

class StyleSheet : public testing::TestWithParam<SheetCase> {};

TEST_P(StyleSheet, Rewrites) {
    const SheetCase& c = GetParam();
    EXPECT_EQ(applied(c.step, c.input), c.expected);
}

// The last argument turns each row's name into the test name, so names must be unique identifiers.
// The rows show several rewrites: gradients become linear-gradient or radial-gradient, rgba alpha
// becomes a fraction with two decimals, and comments are removed without nesting. "rpo: " is
// closed up, and a gradient without ";" takes the rest of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, StyleSheet,
    testing::Values(
        SheetCase{"FixWholeExample", css::fix,
                  "/* main */ QWidget { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                  "stop:0 rgba(255, 0, 0, 255), stop:1 rgba(0,0,0,0)); }",
                  " QWidget { background: linear-gradient(180deg, rgba(255, 0, 0, 1.00) "
                  "0%,rgba(0, 0, 0, 0.00) 100%); }"},
        SheetCase{"FixRadialWithRpo", css::fix,
                  "a { rpo: 1; b: qradialgradient(cx:0.5, cy:0.25, radius:1, fx:0.5, fy:0.5, "
                  "stop:0 #fff, stop:1 rgba(0,0,0,50%)); }",
                  "a { rpo:1; b: radial-gradient(farthest-corner at 50% 25% , #fff 0%,rgba(0, "
                  "0, 0, 0.50) 100%); }"},
        SheetCase{"UnterminatedComment", css::remove_comments, "a /* x */ b /* y", "a  b "},
        SheetCase{"StrayCloseBeforeComment", css::remove_comments, "a */ b /* c */ d", "a */ b  d"},
        SheetCase{"CommentsDoNotNest", css::remove_comments, "/* a /* b */ c */", " c */"},
        SheetCase{
            "TwoLinearGradients", css::change_qt_gradient,
            "a: qlineargradient(x2:1, y2:1, stop:0 red); b: qlineargradient(y2:1, stop:1 blue);",
            "a: linear-gradient(135deg, red 0%); b: linear-gradient(180deg, blue 100%);"},
        SheetCase{"LinearAfterRadial", css::change_qt_gradient,
                  "a: qradialgradient(cx:0, cy:1, stop:0 red); b: qlineargradient(stop:1 blue);",
                  "a: radial-gradient(farthest-corner at 0% 100% , red 0%); b: "
                  "linear-gradient(90deg, blue 100%);"},
        SheetCase{"RgbStopColourClosedUp", css::change_qt_gradient,
                  "qlineargradient(stop:0.5 rgb(1, 2, 3));",
                  "linear-gradient(90deg, rgb(1,2,3) 50%);"},
        SheetCase{"GradientWithoutSemicolonTakesTheRest", css::change_qt_gradient,
                  "x qlineargradient(stop:0 red) y", "x linear-gradient(90deg, red 0%);"},
        // A name directly followed by ";" or the end of the text has empty arguments.
        SheetCase{"NameThenSemicolon", css::change_qt_gradient, "a: qlineargradient; b",
                  "a: linear-gradient(90deg, ); b"},
        SheetCase{"NameAtEnd", css::change_qt_gradient, "a: qradialgradient",
                  "a: radial-gradient(farthest-corner at 0% 0% , );"},
        SheetCase{"StopWithoutColourDropped", css::change_qt_gradient,
                  "qlineargradient(stop:0, stop:1 red);", "linear-gradient(90deg, red 100%);"},
        SheetCase{"ColourWithoutCloseTakesTheRest", css::change_qt_rgba, "c: rgba(1,2,3",
                  "c: rgba(1, 2, 3, 1.00)"},
        SheetCase{"RgbLeftAlone", css::change_qt_rgba, "rgb(1,2,3)", "rgb(1,2,3)"},
        SheetCase{"FewerThanThreePiecesStayAsWritten", css::change_qt_rgba,
                  "rgba(1,2) rgba(3) rgba() rgba(", "rgba(1,2) rgba(3) rgba() rgba("},
        // A shorter replacement must not make the next colour be skipped.
        SheetCase{"ShorterReplacementThenNextColour", css::change_qt_rgba,
                  "rgba(255,   0,   0,   255)rgba(1,2,3)",
                  "rgba(255, 0, 0, 1.00)rgba(1, 2, 3, 1.00)"},
        SheetCase{"RpoClosedUp", css::fix_rpo_token, "rpo: 1", "rpo:1"},
        SheetCase{"RpoAlreadyClosed", css::fix_rpo_token, "rpo:1", "rpo:1"}),
    [](const testing::TestParamInfo<SheetCase>& info) { return info.param.name; });

TEST(StyleSheetParts, GradientDegrees) {
    struct Case {
        std::map<std::string, std::string> arguments;
        const char* expected;
    };
    // Angles follow the x1, y1, x2, y2 values, with missing ones taken as 0. An end point of (1,
    // 0) gives 90deg, (0, 1) gives 180deg and (1, 1) gives 135deg, and y1 1 alone gives 0deg.
    const Case cases[] = {
        {{{"x1", "0"}, {"y1", "0"}, {"x2", "0"}, {"y2", "1"}}, "180deg"},
        {{{"x1", "0"}, {"y1", "0"}, {"x2", "1"}, {"y2", "0"}}, "90deg"},
        {{{"x1", "0"}, {"y1", "0"}, {"x2", "1"}, {"y2", "1"}}, "135deg"},
        {{}, "90deg"},
        {{{"x2", " 0.5 "}}, "90deg"}, // read as a whole number: 0
        {{{"y1", "1"}}, "0deg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(css::get_gradient_degrees(c.arguments), c.expected);
}

TEST(StyleSheetParts, GradientStops) {
    EXPECT_EQ(css::get_gradient_stop({}), "");
    EXPECT_EQ(css::get_gradient_stop({"0 #fff", "1 #000"}), "#fff 0%,#000 100%");
    // Single precision: 0.53 * 100 lies just below 53.
    EXPECT_EQ(css::get_gradient_stop({"0.53 a", "0.59 b", "0.5 c"}), "a 52%,b 58%,c 50%");
    // Blanks inside the colour are removed.
    EXPECT_EQ(css::get_gradient_stop({"0 rgba(255,  0,  0,  255)"}), "rgba(255,0,0,255) 0%");
    // Stops without a colour, such as "0" or an empty one, are dropped.
    EXPECT_EQ(css::get_gradient_stop({"0", "", "1 red"}), "red 100%");
    // Out of range positions stop at the int bounds.
    EXPECT_EQ(css::get_gradient_stop({"1e30 a", "-1e30 b", "nan c"}),
              "a 2147483647%,b -2147483648%,c 0%");
}

TEST(StyleSheetParts, GradientPositionIsTheCentre) {
    // Only cx and cy set the position, trimmed and turned into percentages (0.5 gives 50%); fy has
    // no effect.
    EXPECT_EQ(css::get_gradient_position({{"cx", " 0.5"}, {"cy", "0.25 "}, {"fy", "0.9"}}),
              "farthest-corner at 50% 25% ");
    // Missing keys count as 0.
    EXPECT_EQ(css::get_gradient_position({}), "farthest-corner at 0% 0% ");
}

TEST(StyleSheetParts, StandardColoursAndAlpha) {
    // Three pieces get alpha 1.00, and a fourth goes through get_standard_alpha. Pieces past the
    // fourth are ignored (" 1 ,2,3,0,9" gives 0.00), and fewer than three come back inside rgba( )
    // unchanged.
    EXPECT_EQ(css::get_standard_rgba("10,20,30"), "rgba(10, 20, 30, 1.00)");
    EXPECT_EQ(css::get_standard_rgba("10, 20, 30, 50%"), "rgba(10, 20, 30, 0.50)");
    EXPECT_EQ(css::get_standard_rgba(" 1 ,2,3,0,9"), "rgba(1, 2, 3, 0.00)");
    EXPECT_EQ(css::get_standard_rgba("1,2"), "rgba(1,2)");
    // A percentage is divided by 100 and a plain number by 255, printed with two decimals. 128/255
    // is about 0.502, shown as 0.50, and 510 gives 2.00 with no upper bound. "0.5" is read as the
    // whole number 0.
    EXPECT_EQ(css::get_standard_alpha("50%"), "0.50");
    EXPECT_EQ(css::get_standard_alpha("128"), "0.50");
    EXPECT_EQ(css::get_standard_alpha("255"), "1.00");
    EXPECT_EQ(css::get_standard_alpha("0.5"), "0.00");
    EXPECT_EQ(css::get_standard_alpha("510"), "2.00");
}

// Text of any shape is converted as far as the rules reach; no index may leave the text.
TEST(StyleSheet, MisshapenSheetsEnd) {
    // Each sheet is malformed in some way; the loop passes when css::fix returns and no
    // "qlineargradient(" is left.
    const char* sheets[] = {
        "",
        "/*",
        "*/",
        "qlineargradient",
        "qlineargradient(",
        "qlineargradient)",
        "qradialgradient(;",
        "qlineargradient(stop:0 qlineargradient(stop:0 qlineargradient));",
        "qlineargradient(stop:0 rgbqlinear gradient);",
        "rgba(",
        "rgba()",
        "rgba(,,,)",
        "rgba(1,2,3)rgba(",
        "x: qlineargradient(stop:0 rgba(1, 2, stop:1 rgba(;",
        "rpo: rpo: ",
    };
    for (const char* sheet : sheets) {
        std::string text = sheet;
        css::fix(&text);
        EXPECT_EQ(text.find("qlineargradient("), std::string::npos) << sheet << " -> " << text;
    }
}

} // namespace
