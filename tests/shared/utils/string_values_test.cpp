// Texts of the base library's values: numbers, dates, typed values, lists and buffers.
#include "utils/string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "handlerexceptions.h"
#include "list.h"
#include "memstream.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "vxdatetime.h"

namespace {

namespace us = utils::string;

const std::string kLatin1 = "ISO-8859-1";
const std::string kUtf8 = "UTF-8";

// what() of the quboclient_exception that f throws, "<none>" when it throws none.
std::string thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const quboclient_exception& e) {
        return e.what();
    }
    return "<none>";
}

struct DoubleCase {
    const char* name;
    double value;
    const char* text;
};

class DoubleToString : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleToString, RoundsAndStrips) {
    const DoubleCase& c = GetParam();
    const std::string text = us::double_to_string(c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    if (text.find('.') != std::string::npos) {
        EXPECT_NE(text.back(), '0') << "a fraction keeps no trailing zero";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoubleToString,
    testing::Values(DoubleCase{"Tenth", 0.1, "0.1"}, DoubleCase{"Hundred", 100, "100"},
                    DoubleCase{"Zero", 0, "0"}, DoubleCase{"NegativeZero", -0.0, "-0"},
                    DoubleCase{"TinyNegative", -1e-20, "-0"}, DoubleCase{"Tiny", 1e-20, "0"},
                    DoubleCase{"BelowThreshold", 8.9e-14, "0"},
                    DoubleCase{"AboveThreshold", 9.1e-14, "0.000000000000091"},
                    DoubleCase{"Negative", -7.25, "-7.25"},
                    DoubleCase{"SumOfTenths", 0.1 + 0.2, "0.3"},
                    DoubleCase{"OneThird", 1.0 / 3, "0.333333333333333"},
                    DoubleCase{"TwoThirds", 2.0 / 3, "0.666666666666667"},
                    DoubleCase{"BinaryDigitsShow", 123456.789, "123456.7890000000043074"},
                    DoubleCase{"FractionDropped", 123456789012345.67, "123456789012345"},
                    DoubleCase{"Huge", 1e20, "100000000000000000000"},
                    DoubleCase{"HalfAwayFromZero", -0.5, "-0.5"},
                    DoubleCase{"Infinity", std::numeric_limits<double>::infinity(), "inf"},
                    DoubleCase{"MinusInfinity", -std::numeric_limits<double>::infinity(), "-inf"}),
    [](const testing::TestParamInfo<DoubleCase>& info) { return info.param.name; });

TEST(DoubleToString, NotANumberPrintsAsTheLibraryDoes) {
    const std::string text = us::double_to_string(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(text.find("nan"), std::string::npos) << text;
}

TEST(ValueTexts, DecimalDateAndBoolean) {
    EXPECT_EQ(us::to_decimal_string(0.5), "0.50");
    EXPECT_EQ(us::to_decimal_string(1234.5), "1234.50");
    EXPECT_EQ(us::to_decimal_string(10), "10.00");
    EXPECT_EQ(us::vxdatetime_to_string(EncodeDate(2020, 12, 25), false), "25/12/2020");
    // The time of day is not written.
    EXPECT_EQ(us::vxdatetime_to_string(EncodeDate(2020, 12, 25) + 0.75L, false), "25/12/2020");
    EXPECT_EQ(us::vxdatetime_to_string(0, false), "00/00/0000");
    EXPECT_EQ(us::vxdatetime_to_string(1, false), "31/12/1899");
    // The flag is the day base: with it, day 0 is a date.
    EXPECT_EQ(us::vxdatetime_to_string(0, true), "31/12/1899");
    EXPECT_EQ(us::vxboolean_to_string(2), "true");
    EXPECT_EQ(us::vxboolean_to_string(0), "false");
    EXPECT_EQ(us::to_string_variant('N', "5"), R"({"type": "N", "value": 5})");
    EXPECT_EQ(us::to_string_variant('C', std::string(R"("x")")), R"({"type": "C", "value": "x"})");
    EXPECT_EQ(us::to_string_variant('U', static_cast<const char*>(nullptr)),
              R"({"type": "U", "value": })");
}

TEST(ValueTexts, TypedValueByLetter) {
    TValue number;
    number.setNumeric(2.5);
    EXPECT_EQ(us::to_string(number, kLatin1, kUtf8, false), R"({"type": "N", "value": 2.5})");
    TValue logical;
    logical.setBoolean(1);
    EXPECT_EQ(us::to_string(logical, kLatin1, kUtf8, false), R"({"type": "L", "value": true})");
    TValue undefined;
    EXPECT_EQ(us::to_string(undefined, kLatin1, kUtf8, false), R"({"type": "U", "value": null})");
    TValue quoted;
    quoted.setString("a\"b");
    EXPECT_EQ(us::to_string(quoted, kLatin1, kUtf8, false), R"({"type": "C", "value": "a\"b"})");
    TValue latin1;
    latin1.setString("caf\xE9");
    EXPECT_EQ(us::to_string(latin1, kLatin1, kUtf8, false),
              "{\"type\": \"C\", \"value\": \"caf\xC3\xA9\"}");
    TValue noText;
    noText.setString(nullptr);
    EXPECT_EQ(us::to_string(noText, kLatin1, kUtf8, false), R"({"type": "C", "value": ""})");
    TValue date;
    date.setDate(EncodeDate(2020, 12, 25));
    EXPECT_EQ(us::to_string(date, kLatin1, kUtf8, false), R"({"type": "D", "value": 25/12/2020})");
}

TEST(ValueTexts, VariantByLetterAndItsRefusals) {
    tVariant text;
    text.ValueType('C');
    text.AsString() = "it's\n";
    EXPECT_EQ(us::to_string(text, kLatin1, kUtf8, false), R"({"type": "C", "value": "it\'s\n"})");
    tVariant date;
    date.ValueType('D');
    date.AsDate() = EncodeDate(2020, 12, 25);
    EXPECT_EQ(us::to_string(date, kLatin1, kUtf8, false), R"({"type": "D", "value": 25/12/2020})");
    tVariant logical;
    logical.ValueType('L');
    EXPECT_EQ(us::to_string(logical, kLatin1, kUtf8, false), R"({"type": "L", "value": false})");
    tVariant number;
    number.ValueType('N');
    number.AsNumber() = -7.25;
    EXPECT_EQ(us::to_string(number, kLatin1, kUtf8, false), R"({"type": "N", "value": -7.25})");

    const std::string refused =
        "shared/utils/string:539: The method or operation is not implemented.";
    for (char letter : {'U', 'A', 'x'}) {
        tVariant variant;
        variant.ValueType(letter);
        EXPECT_EQ(thrownBy([&] { us::to_string(variant, kLatin1, kUtf8, false); }), refused)
            << letter;
    }
    TValue undefined;
    EXPECT_EQ(thrownBy([&] { us::to_string(undefined, kLatin1, kUtf8, false); }), "<none>");
    TMemoryStream stream;
    EXPECT_EQ(thrownBy([&] { us::to_string(stream); }),
              "shared/utils/string:585: The method or operation is not implemented.");
}

TEST(ValueTexts, VariantList) {
    tVariantList list;
    EXPECT_EQ(us::to_string(list, kLatin1, kUtf8, false), "[]");
    auto* number = new tVariant;
    number->ValueType('N');
    number->AsNumber() = 1;
    list.Add(number);
    auto* logical = new tVariant;
    logical->ValueType('L');
    logical->AsLogical() = 1;
    list.Add(logical);
    EXPECT_EQ(us::to_string(list, kLatin1, kUtf8, false),
              R"([{"type": "N", "value": 1},{"type": "L", "value": true}])");
    list.Add(new tVariant); // 'U' does not convert: the whole list fails
    EXPECT_EQ(thrownBy([&] { us::to_string(list, kLatin1, kUtf8, false); }),
              "shared/utils/string:539: The method or operation is not implemented.");
}

TEST(ValueTexts, StringsAndLists) {
    tString text("say \"hi\"\r\n\xE9");
    EXPECT_EQ(us::to_string(text, kLatin1, kUtf8), "say \\\"hi\\\"\\r\\n\xC3\xA9");
    tStringList list;
    EXPECT_EQ(us::to_string(list, kLatin1, kUtf8), "[]");
    list.AddString("a");
    list.AddString("b");
    EXPECT_EQ(us::to_string(list, kLatin1, kUtf8), R"(["a","b"])");
    list.AddString("\\");
    EXPECT_EQ(us::to_string(list, kLatin1, kUtf8), R"(["a","b","\\"])");
}

TEST(ValueTexts, TextThatDoesNotConvertStaysEscaped) {
    tString text("x\xFF'"); // not UTF-8
    testing::internal::CaptureStdout();
    const std::string converted = us::to_string(text, kUtf8, kLatin1);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(converted, "x\xFF\\'");
    EXPECT_NE(report.find("Iconv Error"), std::string::npos);
}

TEST(ValueTexts, BinaryBuffersAsSignedBytes) {
    TBinaryBuffer plain;
    EXPECT_EQ(us::to_string(plain), "[]");
    unsigned char bytes[] = {1, 255, 128};
    plain.data = bytes;
    plain.length = 3;
    EXPECT_EQ(us::to_string(plain), "[1,-1,-128]");
    plain.length = -4; // a negative length holds no bytes
    EXPECT_EQ(us::to_string(plain), "[]");

    tBinaryBuffer none;
    EXPECT_EQ(us::to_string(none), "[]");
    tBinaryList list;
    EXPECT_EQ(us::to_string(list), "[]");
    for (unsigned char b : {1, 2}) {
        auto* buffer = new tBinaryBuffer;
        *buffer = tBinaryRef::Create(1);
        buffer->GetData()[0] = b;
        list.Add(buffer);
    }
    EXPECT_EQ(us::to_string(list), "[[1], [2]]");
    list.Add(new tBinaryBuffer);
    EXPECT_EQ(us::to_string(list), "[[1], [2], []]");
}

} // namespace
