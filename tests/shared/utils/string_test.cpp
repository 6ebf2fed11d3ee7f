#include "utils/string.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <stdexcept>
#include <thread>

#include "stringz.h"
#include "testsupport.h"

namespace {

using utils::string::convert;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

struct ConvertCase {
    const char* name;
    std::string input;
    const char* from;
    const char* to;
    std::string expected;
};

class ConvertOk : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertOk, ConvertsAndReportsNothing) {
    const ConvertCase& c = GetParam();
    std::string text = c.input;
    testing::internal::CaptureStdout();
    bool ok = convert(text, c.from, c.to);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, ConvertOk,
    testing::Values(
        ConvertCase{"AsciiLatin1ToUtf8", "abc", "ISO-8859-1", "UTF-8", "abc"},
        ConvertCase{"Latin1ToUtf8", bytes({'c', 'a', 'f', 0xE9}), "ISO-8859-1", "UTF-8",
                    bytes({'c', 'a', 'f', 0xC3, 0xA9})},
        ConvertCase{"Utf8ToLatin1", bytes({'c', 'a', 'f', 0xC3, 0xA9}), "UTF-8", "ISO-8859-1",
                    bytes({'c', 'a', 'f', 0xE9})},
        ConvertCase{"Latin1AllHighBytes", bytes({0xA0, 0xFF}), "ISO-8859-1", "UTF-8",
                    bytes({0xC2, 0xA0, 0xC3, 0xBF})},
        // "Привет" in CP1251 and in UTF-8
        ConvertCase{
            "Cp1251ToUtf8", bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), "CP1251", "UTF-8",
            bytes({0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8, 0xD0, 0xB2, 0xD0, 0xB5, 0xD1, 0x82})},
        ConvertCase{"Utf8ToCp1251",
                    bytes({0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8, 0xD0, 0xB2, 0xD0, 0xB5, 0xD1, 0x82}),
                    "UTF-8", "CP1251", bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
        // The euro sign is one byte in CP1251 and three in UTF-8.
        ConvertCase{"Cp1251EuroToUtf8", bytes({'1', 0x88}), "CP1251", "UTF-8",
                    bytes({'1', 0xE2, 0x82, 0xAC})},
        ConvertCase{"MixedAsciiAndCyrillic", bytes({'I', 'D', ':', ' ', 0xC0}), "CP1251", "UTF-8",
                    bytes({'I', 'D', ':', ' ', 0xD0, 0x90})},
        ConvertCase{"EmptyText", "", "ISO-8859-1", "UTF-8", ""},
        ConvertCase{"EmptyTextNotAsciiCompatible", "", "UTF-8", "UTF-16LE", ""},
        // Not ASCII-compatible, so converted; the output ends at its first NUL.
        ConvertCase{"AsciiToUtf16", "ab", "UTF-8", "UTF-16LE", "a"},
        ConvertCase{"AsciiTextCutAtNul", std::string("ab\0cd", 5), "ISO-8859-1", "UTF-8", "ab"},
        ConvertCase{"NonAsciiTextCutAtNul", std::string("\xE9\0x", 3), "ISO-8859-1", "UTF-8",
                    bytes({0xC3, 0xA9})},
        ConvertCase{"SuffixedAsciiTarget", "plain", "UTF-8", "ISO-8859-1//TRANSLIT", "plain"},
        ConvertCase{"Utf8ToUtf8Validates", bytes({0xC3, 0xA9}), "UTF-8", "UTF-8",
                    bytes({0xC3, 0xA9})}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

struct FailCase {
    const char* name;
    std::string input;
    const char* from;
    const char* to;
    const char* errorLine;
};

class ConvertFails : public testing::TestWithParam<FailCase> {};

TEST_P(ConvertFails, LeavesTextAndReportsWithoutItsBytes) {
    const FailCase& c = GetParam();
    std::string text = c.input;
    testing::internal::CaptureStdout();
    bool ok = convert(text, c.from, c.to);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.input);
    EXPECT_EQ(printed, std::string(c.errorLine) + "\nFrom: " + c.from + " To: " + c.to + "\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ConvertFails,
    testing::Values(
        FailCase{"NotInTarget", bytes({0xC3, 0xA9}), "UTF-8", "ASCII", "Iconv Error: EILSEQ"},
        FailCase{"CyrillicNotInLatin1", bytes({0xD0, 0x9F}), "UTF-8", "ISO-8859-1",
                 "Iconv Error: EILSEQ"},
        FailCase{"InvalidUtf8Byte", bytes({'a', 0xFF, 'b'}), "UTF-8", "ISO-8859-1",
                 "Iconv Error: EILSEQ"},
        FailCase{"InvalidUtf8IntoCp1251", bytes({0xE9, 'x'}), "UTF-8", "CP1251",
                 "Iconv Error: EILSEQ"},
        FailCase{"TruncatedUtf8", bytes({'a', 0xC3}), "UTF-8", "ISO-8859-1", "Iconv Error: EINVAL"},
        FailCase{"UnknownCharset", "abc", "NO-SUCH-CHARSET", "UTF-8", "Iconv Error: EINVAL"},
        FailCase{"UnknownCharsetEmptyText", "", "UTF-8", "NO-SUCH-CHARSET", "Iconv Error: EINVAL"},
        // CP1251 has no character at 0x98.
        FailCase{"UnassignedCp1251Byte", bytes({0x98}), "CP1251", "UTF-8", "Iconv Error: EILSEQ"}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST(Convert, ReportNeverHoldsTheText) {
    std::string secret = "p\xC3\xA4ss";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(convert(secret, "UTF-8", "ASCII"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("-61"), std::string::npos);
    EXPECT_EQ(printed.find("ss"), std::string::npos);
}

TEST(Convert, FailureDoesNotSpoilTheNextConversionOfThePair) {
    std::string bad = bytes({'a', 0xC3}); // leaves the decoder in the middle of a character
    testing::internal::CaptureStdout();
    EXPECT_FALSE(convert(bad, "UTF-8", "ISO-8859-1"));
    testing::internal::GetCapturedStdout();
    std::string good = bytes({0xC3, 0xA9});
    EXPECT_TRUE(convert(good, "UTF-8", "ISO-8859-1"));
    EXPECT_EQ(good, bytes({0xE9}));
}

TEST(Convert, RoundTripOfEveryLatin1Byte) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    std::string text = all;
    ASSERT_TRUE(convert(text, "ISO-8859-1", "UTF-8"));
    EXPECT_EQ(text.size(), 127u + 2u * 128u);
    ASSERT_TRUE(convert(text, "UTF-8", "ISO-8859-1"));
    EXPECT_EQ(text, all);
}

TEST(Convert, StringFormsForwardInOrder) {
    std::string from = "ISO-8859-1", to = "UTF-8";
    std::string a = bytes({0xE9}), b = a, c = a;
    EXPECT_TRUE(convert(a, from, to));
    EXPECT_TRUE(convert(b, from, "UTF-8"));
    EXPECT_TRUE(convert(c, "ISO-8859-1", to));
    EXPECT_EQ(a, bytes({0xC3, 0xA9}));
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
}

TEST(Convert, ManyPairsOnOneThreadStayCorrect) {
    // More pairs than the per-thread cache holds, visited twice.
    const char* sets[] = {"ISO-8859-1", "ISO-8859-5", "CP1251", "CP1252",
                          "KOI8-R",     "ISO-8859-2", "CP1250", "ISO-8859-15"};
    for (int round = 0; round < 2; ++round) {
        for (const char* set : sets) {
            std::string text = "plain";
            ASSERT_TRUE(convert(text, set, "UTF-8")) << set;
            EXPECT_EQ(text, "plain");
            std::string utf8 = bytes({0xC3, 0xA9, 'x'}); // é exists in each but KOI8-R, 8859-5
            std::string back = utf8;
            testing::internal::CaptureStdout();
            bool ok = convert(back, "UTF-8", set);
            testing::internal::GetCapturedStdout();
            if (ok) {
                ASSERT_TRUE(convert(back, set, "UTF-8"));
                EXPECT_EQ(back, utf8) << set;
            }
        }
    }
}

TEST(Convert, ThreadsConvertConcurrently) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                std::string text = bytes({0xCF, 0xF0, 'x', '0' + t});
                if (!convert(text, "CP1251", "UTF-8") ||
                    text != bytes({0xD0, 0x9F, 0xD1, 0x80, 'x', '0' + t}) ||
                    !convert(text, "UTF-8", "CP1251") || text != bytes({0xCF, 0xF0, 'x', '0' + t}))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

std::string callFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = utils::string::format(fmt, args);
    va_end(args);
    return out;
}

int callVscprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vscprintf(fmt, args);
    va_end(args);
    return n;
}

TEST(ConvertFromUtf8, MissingCharactersBecomeQuestionMarks) {
    struct Case {
        std::string text;
        const char* to;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"caf\xc3\xa9", "ISO-8859-1", "caf\xe9"},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {"\xd0\x9f\xd1\x80\xd0\xb8 ok", "ISO-8859-1", "??? ok"},
        {"a\xe2\x82\xac"
         "b",
         "ISO-8859-1", "a?b"}, // the euro sign
        {"a\xe2\x82\xac"
         "b",
         "CP1251",
         "a\x88"
         "b"},                                   // CP1251 has it
        {"a\xf0\x9f\x98\x80z", "CP1251", "a?z"}, // outside the basic plane
        {"a\xffz", "ISO-8859-1", "a?z"},         // no UTF-8 at all
        {"a\xc3", "ISO-8859-1", "a?"},           // cut short at the end
        {"a\xe2\x82z", "ISO-8859-1", "a?z"},     // cut short before an ASCII byte
        {std::string("x\0\xc3\xa9", 4), "ISO-8859-1", "x"},
        {"plain", "CP1251", "plain"},
        {"", "ISO-8859-1", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_TRUE(utils::string::convertFromUtf8(text, c.to)) << c.expected;
        EXPECT_EQ(text, c.expected);
    }
}

TEST(ConvertFromUtf8, LongTextAndUnknownSet) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += i % 2 ? "\xc3\xa9" : "\xe2\x82\xac";
    ASSERT_TRUE(utils::string::convertFromUtf8(text, "ISO-8859-1"));
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += i % 2 ? "\xe9" : "?";
    EXPECT_EQ(text, expected);

    std::string kept = "caf\xc3\xa9";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(utils::string::convertFromUtf8(kept, "NO-SUCH-SET"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Iconv Error: "), std::string::npos);
    EXPECT_EQ(kept, "caf\xc3\xa9");
}

TEST(Format, SprintfFormatAndLength) {
    std::string dest = "old";
    EXPECT_EQ(utils::string::sprintf(dest, "%d-%s", 7, "x"), 4);
    EXPECT_EQ(dest, "7-x");
    EXPECT_EQ(utils::string::sprintf(dest, "%s", ""), 1);
    EXPECT_EQ(dest, "");
    EXPECT_EQ(callFormat("%05d|%s", 42, "ab"), "00042|ab");
    EXPECT_EQ(callVscprintf("%d%%", 100), 4);
    std::string big(5000, 'z');
    EXPECT_EQ(utils::string::sprintf(dest, "[%s]", big.c_str()), 5003);
    EXPECT_EQ(dest, "[" + big + "]");
}

TEST(Join, Forms) {
    std::vector<std::string> abc{"a", "b", "c"};
    EXPECT_EQ(utils::string::join(abc, '/'), "a/b/c");
    EXPECT_EQ(utils::string::join(abc, ", "), "a, b, c");
    EXPECT_EQ(utils::string::join(abc, std::string("--")), "a--b--c");
    EXPECT_EQ(utils::string::join(abc), "abc");
    EXPECT_EQ(utils::string::join({"a"}, '/'), "a");
    EXPECT_EQ(utils::string::join({}, '/'), "");
    EXPECT_EQ(utils::string::join({"", ""}, '/'), "/");
}

TEST(Case, LowerAndUpperInPlace) {
    std::string text = "MiXeD 123 \xC9";
    utils::string::to_lower(text);
    EXPECT_EQ(text, "mixed 123 \xC9"); // the "C" locale leaves bytes above 127 alone
    utils::string::to_upper(text);
    EXPECT_EQ(text, "MIXED 123 \xC9");
}

struct ReplaceCase {
    std::string text, pattern, replacement, expected;
};

TEST(ReplaceAll, Table) {
    const std::vector<ReplaceCase> cases = {
        {"a.b.c", ".", "..", "a..b..c"},
        {"aaa", "aa", "b", "ba"},
        {"banana", "a", "aa", "baanaanaa"},
        {"xaaa", "aa", "ba", "xbaa"},
        {"abc", "x", "y", "abc"},
        {"abc", "abc", "", ""},
        {"C:\\dir\\file", "\\", "/", "C:/dir/file"},
        {"<p> and <p>", "<p>", "\"HP 1\"", "\"HP 1\" and \"HP 1\""},
        {"abc", "", "x", "abc"}, // an empty pattern changes nothing
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        utils::string::replace_all(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(ReplaceAll, BaseString) {
    tString text;
    text = "a\\b\\c";
    tString shared = text;
    utils::string::replace_all(text, "\\", "/");
    EXPECT_STREQ(text.c_str(), "a/b/c");
    EXPECT_STREQ(shared.c_str(), "a\\b\\c");
    utils::string::replace_all(text, "a/b/c", "");
    EXPECT_EQ(text.GetRef(), &tStrRef::nullref);
}

TEST(Escape, EveryEscapedCharacter) {
    EXPECT_EQ(utils::string::escape("a\"b'c\\d"), "a\\\"b\\'c\\\\d");
    EXPECT_EQ(utils::string::escape("1\r\n2\t"), "1\\r\\n2\t");
    EXPECT_EQ(utils::string::escape(""), "");
}

struct TrimCase {
    std::string text;
    char left, right;
    std::string expected;
};

TEST(Trim, Table) {
    const std::vector<TrimCase> cases = {
        {"  a b  ", ' ', ' ', "a b"}, {"\ta ", ' ', ' ', "\ta"},     {"xxx", 'x', 'x', ""},
        {"", ' ', ' ', ""},           {"{a}", '{', '}', "a"},        {"}a{", '{', '}', "}a{"},
        {"{{a}}}", '{', '}', "a"},    {" /a/b//", ' ', '/', "/a/b"}, {"////", ' ', '/', ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::string::trim(c.text, c.left, c.right), c.expected) << c.text;
    EXPECT_EQ(utils::string::trim("  a \n "), "a \n");
    EXPECT_EQ(utils::string::trim("--a--", '-'), "a");
}

TEST(Split, TextAndCharacterForms) {
    using V = std::vector<std::string>;
    EXPECT_EQ(utils::string::split("a,,b", std::string(",")), (V{"a", "", "b"}));
    EXPECT_EQ(utils::string::split("a,b,", std::string(",")), (V{"a", "b"}));
    EXPECT_EQ(utils::string::split(",a", std::string(",")), (V{"", "a"}));
    EXPECT_EQ(utils::string::split("abc", std::string("b")), (V{"a", "c"}));
    EXPECT_EQ(utils::string::split("b", std::string("b")), (V{""}));
    EXPECT_EQ(utils::string::split("", std::string(",")), V{});
    EXPECT_EQ(utils::string::split("a::b::", std::string("::")), (V{"a", "b"}));
    EXPECT_EQ(utils::string::split("a,,b", ','), (V{"a", "b"}));
    EXPECT_EQ(utils::string::split(",a,,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(utils::string::split(",,,", ','), V{});
}

TEST(Numbers, LibraryParsing) {
    EXPECT_EQ(utils::string::stoi("12abc"), 12);
    EXPECT_EQ(utils::string::stoi("abc"), 0);
    EXPECT_EQ(utils::string::stoi(" -7"), -7);
    EXPECT_EQ(utils::string::stoi("4294967297"), 1); // cut to 32 bits
    EXPECT_DOUBLE_EQ(utils::string::stod(" 1.5e3"), 1500.0);
    EXPECT_FLOAT_EQ(utils::string::stof("2.25x"), 2.25f);
    EXPECT_EQ(utils::string::stol("-9000000000"), -9000000000L);
    EXPECT_EQ(utils::string::stoul("18446744073709551615"), 18446744073709551615UL);
}

TEST(ToWstring, DecodesUtf8) {
    EXPECT_EQ(utils::string::to_wstring("\xC3\xA9"), std::wstring(1, L'\u00E9'));
    EXPECT_EQ(utils::string::to_wstring("a\xE2\x82\xAC\xF0\x9F\x98\x80"),
              (std::wstring{L'a', L'\u20AC', static_cast<wchar_t>(0x1F600)}));
    EXPECT_EQ(utils::string::to_wstring("\xEF\xBB\xBFx"), (std::wstring{L'\uFEFF', L'x'}));
    EXPECT_EQ(utils::string::to_wstring("ab\xE2\x82"), L"ab"); // incomplete end dropped
    EXPECT_EQ(utils::string::to_wstring(""), L"");
}

TEST(ToWstring, MalformedThrows) {
    for (std::string bad :
         {"\xE9"
          "a",
          "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xE2\x28\xA1"}) {
        try {
            utils::string::to_wstring(bad);
            ADD_FAILURE() << "no throw for " << testing::PrintToString(bad);
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
        }
    }
}

TEST(MapTexts, ArrayFromMapAndToMap) {
    using V = std::vector<std::string>;
    const std::string text = "{angle: 45, color: rgba(1, 2, 3, 0.5)}";
    EXPECT_EQ(utils::string::array_from_map(text, "color"), V{"rgba(1,  2,  3,  0.5)"});
    auto map = utils::string::to_map(text);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["angle"], " 45");
    EXPECT_EQ(map["color"], " rgba(1,  2,  3,  0.5)");

    EXPECT_EQ(utils::string::to_map("{a: 1, a: 2}")["a"], " 2");
    EXPECT_EQ(utils::string::array_from_map("{a: 1, a: 2}", "a"), (V{"1", "2"}));
    EXPECT_EQ(utils::string::array_from_map("{x: rgb(1,2,3)}", "x"), V{"rgb(1, 2, 3)"});
    EXPECT_EQ(utils::string::array_from_map("{\"x\":\"1\"}", "x"), V{"1"});
    // The quote trim comes before the blank trim: a blank before the quote keeps the quote.
    EXPECT_EQ(utils::string::array_from_map("{\"x\": \"1\"}", "x"), V{"\"1"});
    // A quoted name after a comma and a blank keeps its opening quote.
    EXPECT_EQ(utils::string::array_from_map("{a: 1, \"color\": red}", "color"), V{});
}

TEST(MapTexts, MisshapenInputDoesNotFail) {
    using V = std::vector<std::string>;
    EXPECT_EQ(utils::string::array_from_map("{x}", "x"), V{""});
    EXPECT_EQ(utils::string::array_from_map("{:::}", "x"), V{});
    EXPECT_EQ(utils::string::array_from_map("{x: rgba(1, 2}", "x"), V{"rgba(1,  2"});
    EXPECT_TRUE(utils::string::to_map("").empty());
}

TEST(ShellQuote, ShellTakesTheValueLiterally) {
    testsupport::TempDir dir;
    const std::vector<std::string> values = {"plain",
                                             "",
                                             "it's",
                                             "'",
                                             "''",
                                             "a b\tc",
                                             "$(touch " + dir.file("pwned") + ")",
                                             "`id`;rm -rf x",
                                             "\"dq\" \\ back",
                                             "new\nline",
                                             "*?[a]~",
                                             "-n"};
    for (const std::string& value : values) {
        std::string out = dir.file("out");
        std::string line = "printf '%s' " + utils::string::shellQuote(value) + " > " +
                           utils::string::shellQuote(out);
        ASSERT_EQ(testsupport::run(line), 0) << line;
        EXPECT_EQ(testsupport::readFile(out), value);
    }
    EXPECT_EQ(utils::string::shellQuote("it's"), "'it'\\''s'");
    EXPECT_NE(testsupport::run("test -e " + utils::string::shellQuote(dir.file("pwned"))), 0);
}

} // namespace
