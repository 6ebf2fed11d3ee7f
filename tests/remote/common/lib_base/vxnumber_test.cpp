/*
 * Tests the number helpers in vxnumber.h: vxatof parsing with a chosen decimal separator, vxmod
 * and vxround15 rounding, vxdblinfinite, the seeded Random, the fcvt-style digit converters, and
 * the picture formatters edt and edtCharDec. Most behaviour sits in parameter tables, where each
 * row runs through one TEST_P body that prints the input when it fails. Standalone tests cover
 * limits such as the 34-entry power table, small destination buffers and null inputs. Failures
 * raised by the library are compared as the string failureOf returns for the failing call.
 */
#include "vxnumber.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "failureof.h"
#include "vxbase.h"

namespace {

using basetest::failureOf;

// One vxatof row: the text, the character limit n, the separator, the expected return, and the
// value and digit and decimal counts, which are checked only when ok is 1.
struct AtofCase {
    char const* text;
    int n;
    char separator;
    int ok;
    double value;
    int digits;
    int decimals;
};

class VxNumberVxatofTest : public testing::TestWithParam<AtofCase> {};

TEST_P(VxNumberVxatofTest, ReadsOrRejects) {
    AtofCase const& c = GetParam();
    // Both sentinels are there so a missing write shows: 99 must survive a failed read, and -1 in
    // both info fields cannot pass for a count of 0.
    double result = 99;
    _dblInfo info{-1, -1};
    EXPECT_EQ(c.ok, vxatof(c.text, result, c.n, &info, c.separator)) << c.text;
    if (c.ok) {
        EXPECT_DOUBLE_EQ(c.value, result) << c.text;
        EXPECT_EQ(c.digits, info.digits) << c.text;
        EXPECT_EQ(c.decimals, info.decimals) << c.text;
    } else {
        EXPECT_EQ(99, result) << "a failed read leaves the result alone: " << c.text;
    }
}

// With ',' as the separator a '.' is also read (123.45), and with '.' a ',' is read (3,5). With
// ';' a ',' is read but a '.' is not. Only one separator may appear, so "1,2,3" and "1.234,5"
// fail. Decimals counts the digits after the separator, and "0,25" gives 2 digits and 2 decimals.
INSTANTIATE_TEST_SUITE_P(
    Table, VxNumberVxatofTest,
    testing::Values(AtofCase{"123,45", 0, ',', 1, 123.45, 5, 2},
                    AtofCase{"123.45", 0, ',', 1, 123.45, 5, 2},
                    AtofCase{"1.234,5", 0, ',', 0, 0, 0, 0}, AtofCase{"-,5", 0, ',', 1, -0.5, 1, 1},
                    AtofCase{"12a", 0, ',', 0, 0, 0, 0}, AtofCase{"", 0, ',', 0, 0, 0, 0},
                    AtofCase{",5", 0, ',', 1, 0.5, 1, 1},
                    // The partner separator is no sign position: only the separator itself.
                    AtofCase{".5", 0, ',', 0, 0, 0, 0}, AtofCase{"+7", 0, ',', 1, 7, 1, 0},
                    AtofCase{"0,25", 0, ',', 1, 0.25, 2, 2}, AtofCase{"-12", 0, '.', 1, -12, 2, 0},
                    AtofCase{"1,2,3", 0, ',', 0, 0, 0, 0}, AtofCase{"1 2", 0, ',', 0, 0, 0, 0},
                    AtofCase{"a1", 0, ',', 0, 0, 0, 0}, AtofCase{"3,5", 0, '.', 1, 3.5, 2, 1},
                    AtofCase{"3;5", 0, ';', 1, 3.5, 2, 1}, AtofCase{"3,5", 0, ';', 1, 3.5, 2, 1},
                    AtofCase{"3.5", 0, ';', 0, 0, 0, 0},
                    // n counts the characters read from the left.
                    AtofCase{"12345", 3, ',', 1, 123, 3, 0},
                    // n beyond the text stops at its end.
                    AtofCase{"12", 10, ',', 1, 12, 2, 0}, AtofCase{"12", -1, ',', 1, 0, 0, 0}));

// The powers of ten come from precArr, which is checked below for indexes 0 through 33.
// Thirty-four digits on either side of the separator still parse, and thirty-five on either side
// fail.
TEST(VxNumberVxatof, AtMostThirtyFourDigitsOnASide) {
    double result = 0;
    _dblInfo info{};
    EXPECT_EQ(1, vxatof(std::string(34, '7').c_str(), result, 0, &info, ','));
    // Near 7.8e33 the spacing of doubles is about 1.2e18, so 1e21 allows roughly a thousand steps
    // of rounding across 34 digits.
    EXPECT_NEAR(7.7777777777777777e33, result, 1e21);
    EXPECT_EQ(34, info.digits);
    // 34 decimals divide by 10^34, one power beyond the table.
    EXPECT_EQ(1, vxatof(("-0," + std::string(34, '7')).c_str(), result, 0, &info, ','));
    EXPECT_NEAR(-0.77777777777777777, result, 1e-15);
    EXPECT_EQ(34, info.digits);
    EXPECT_EQ(34, info.decimals);
    // A 35th digit would need a power of ten beyond the table.
    EXPECT_EQ(0, vxatof(std::string(35, '7').c_str(), result, 0, &info, ','));
    EXPECT_EQ(0, vxatof(("1," + std::string(35, '7')).c_str(), result, 0, &info, ','));
}

TEST(VxNumberVxatof, WorksWithoutInfo) {
    double result = 0;
    EXPECT_EQ(1, vxatof("2,5", result, 0, nullptr, ','));
    EXPECT_DOUBLE_EQ(2.5, result);
    // A null text is refused with 0, and the info pointer may be null as well.
    EXPECT_EQ(0, vxatof(nullptr, result, 0, nullptr, ','));
}

// Rows show that the remainder takes the sign of x: -7 mod 3 gives -1 and 7 mod -3 gives 1.
struct ModCase {
    double x;
    double y;
    double expected;
};

class VxNumberVxmodTest : public testing::TestWithParam<ModCase> {};

// Rows such as 0.3 mod 0.1, 1.1 mod 0.1 and 100.05 mod 0.01 expect exactly 0, because the binary
// values of these inputs make a plain remainder come out as noise.
TEST_P(VxNumberVxmodTest, RemainderWithoutNoise) {
    ModCase const& c = GetParam();
    EXPECT_DOUBLE_EQ(c.expected, vxmod(c.x, c.y)) << c.x << " mod " << c.y;
}

INSTANTIATE_TEST_SUITE_P(Table, VxNumberVxmodTest,
                         testing::Values(ModCase{10, 3, 1}, ModCase{0.3, 0.1, 0},
                                         ModCase{5.5, 2, 1.5}, ModCase{-7, 3, -1},
                                         ModCase{7, -3, 1}, ModCase{6, 3, 0}, ModCase{1.1, 0.1, 0},
                                         ModCase{2.5, 1, 0.5}, ModCase{0.7, 0.2, 0.1},
                                         ModCase{100.05, 0.01, 0}));

TEST(VxNumberVxmod, RemovesTheNoiseThatFmodKeeps) {
    // In binary, 0.3 is not an exact multiple of 0.1, so std::fmod returns a value just below 0.1
    // instead of 0.
    EXPECT_NE(0.0, std::fmod(0.3, 0.1));
    EXPECT_EQ(0.0, vxmod(0.3, 0.1));
}

TEST(VxNumberVxround15, RoundsToFifteenSignificantDigits) {
    EXPECT_EQ(3.0, vxround15(2.9999999999999996));
    // 0.1 + 0.2 is 0.30000000000000004 in binary, and rounding to 15 significant digits gives
    // exactly 0.3.
    EXPECT_EQ(0.3, vxround15(0.1 + 0.2));
    EXPECT_EQ(-0.3, vxround15(-(0.1 + 0.2)));
    // The fifteen digits count from the first nonzero digit, so the leading zeros do not use any
    // of them. EXPECT_DOUBLE_EQ leaves a few units in the last place.
    EXPECT_DOUBLE_EQ(0.000123456789012, vxround15(0.000123456789012345678));
    EXPECT_EQ(0.1, vxround15(0.09999999999999987));
    // An integer part of 15 digits is beyond the rounding.
    EXPECT_EQ(123456789012345.6, vxround15(123456789012345.6));
    EXPECT_EQ(42.0, vxround15(42.0));
}

TEST(VxNumberVxdblinfinite, OnlyInfinities) {
    EXPECT_TRUE(vxdblinfinite(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(vxdblinfinite(-std::numeric_limits<double>::infinity()));
    // NaN and the largest finite double are both reported as not infinite.
    EXPECT_FALSE(vxdblinfinite(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(vxdblinfinite(DBL_MAX));
    EXPECT_FALSE(vxdblinfinite(0));
}

TEST(VxNumberRandom, RangeOfOneGivesLow) {
    // Random(low, high, seed) draws from low up to but not including high, so a range of 1 to 2
    // can only give 1.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(1, Random(1, 2, 0));
}

TEST(VxNumberRandom, StaysBelowHigh) {
    for (int i = 0; i < 200; ++i) {
        int r = Random(10, 20, 0);
        EXPECT_GE(r, 10);
        EXPECT_LT(r, 20);
    }
    for (int i = 0; i < 50; ++i) {
        // The width of the full int range, 2^32-1, does not fit in an int, and the result must
        // still stay below high.
        int r = Random(INT_MIN, INT_MAX, 0);
        EXPECT_LT(r, INT_MAX);
    }
}

// Seed 42 restarts the sequence and seed 0 continues it. After reseeding with 42, the next call
// with 0 therefore repeats the second value.
TEST(VxNumberRandom, SeedRepeatsTheSequence) {
    int first = Random(0, 1000000, 42);
    int second = Random(0, 1000000, 0);
    EXPECT_EQ(first, Random(0, 1000000, 42));
    EXPECT_EQ(second, Random(0, 1000000, 0));
}

TEST(VxNumberRandom, EmptyRangeFails) {
    // Equal bounds and reversed bounds both fail with the same message.
    EXPECT_EQ("Invalid random range", failureOf([] { Random(5, 5, 0); }));
    EXPECT_EQ("Invalid random range", failureOf([] { Random(6, 5, 0); }));
}

TEST(VxNumberVxfcvt_r, DigitsPointAndSign) {
    char buffer[64];
    int point = 0;
    int sign = 0;
    // 0.00123 to 5 decimals is 0.00123. Leading zeros are dropped from the digits, and point -2
    // places the point two places left of "123".
    ASSERT_EQ(0, vxfcvt_r(0.00123, 5, &point, &sign, buffer, sizeof buffer));
    EXPECT_STREQ("123", buffer);
    EXPECT_EQ(-2, point);
    EXPECT_EQ(0, sign);

    // Negative ndigit rounds left of the point: 1234.5 to hundreds is 1200, with point 4.
    ASSERT_EQ(0, vxfcvt_r(1234.5, -2, &point, &sign, buffer, sizeof buffer));
    EXPECT_STREQ("1200", buffer);
    EXPECT_EQ(4, point);

    ASSERT_EQ(0, vxfcvt_r(-2.5, 1, &point, &sign, buffer, sizeof buffer));
    EXPECT_STREQ("25", buffer);
    EXPECT_EQ(1, point);
    EXPECT_EQ(1, sign);
}

TEST(VxNumberVxfcvt_r, FailsWithoutRoom) {
    char buffer[4];
    int point = 0;
    int sign = 0;
    // A null buffer returns -1. 1234.5 with 2 decimals needs "123450" plus its terminator, which
    // is 7 bytes, and only 4 are given.
    EXPECT_EQ(-1, vxfcvt_r(1.5, 1, &point, &sign, nullptr, 10));
    EXPECT_EQ(-1, vxfcvt_r(1234.5, 2, &point, &sign, buffer, sizeof buffer));
}

TEST(VxNumberVxfcvt, LargeValuesUseTheLargeBuffer) {
    int point = 0;
    int sign = 0;
    EXPECT_STREQ("314", vxfcvt(3.14159, 2, &point, &sign));
    EXPECT_EQ(1, point);
    // 1e300 has 301 integer digits, and with 2 decimals the result is 303 characters long.
    char const* digits = vxfcvt(1e300, 2, &point, &sign);
    EXPECT_EQ(303u, std::strlen(digits));
    EXPECT_EQ(301, point);
    EXPECT_STREQ("150", vxfcvt(1.5, 2, &point, &sign));
}

TEST(VxNumberFCVT, CopiesDigitsAndDropsTheSignOfZero) {
    char buffer[40];
    int point = 0;
    int sign = 0;
    FCVT(1234.5678, 2, &point, &sign, buffer, sizeof buffer);
    // 1234.5678 is rounded at the second decimal to 1234.57, stored as "123457" with point 4.
    EXPECT_STREQ("123457", buffer);
    EXPECT_EQ(4, point);
    EXPECT_EQ(0, sign);

    // Negative zero reports sign 0.
    FCVT(-0.0, 2, &point, &sign, buffer, sizeof buffer);
    EXPECT_EQ(0, sign);
    FCVT(-1.25, 2, &point, &sign, buffer, sizeof buffer);
    EXPECT_STREQ("125", buffer);
    EXPECT_EQ(1, sign);
}

TEST(VxNumberFCVT, KeepsAtMostThirtyDigits) {
    char buffer[64];
    int point = 0;
    int sign = 0;
    // 1e40 written out would be 41 digits, but only 30 are kept and point still reports 41.
    FCVT(1e40, 0, &point, &sign, buffer, sizeof buffer);
    EXPECT_EQ(30u, std::strlen(buffer));
    EXPECT_EQ(41, point);
}

TEST(VxNumberFCVT, StaysInsideASmallDestination) {
    char buffer[40];
    std::memset(buffer, 'X', sizeof buffer);
    int point = 0;
    int sign = 0;
    // A destination of 8 bytes holds 7 digits and the terminator. Filling with 'X' shows that
    // nothing is written past byte 7.
    FCVT(123456789.0, 2, &point, &sign, buffer, 8);
    EXPECT_EQ("1234567", std::string(buffer));
    for (size_t i = 8; i < sizeof buffer; ++i)
        EXPECT_EQ('X', buffer[i]) << "byte " << i << " lies outside the destination";
}

// In a picture, 'Z' is a digit shown as a blank when it is a leading zero, and '9' is a digit that
// is always shown. The separator character marks where the decimals begin, and other characters,
// such as '.' with ',', are copied but blanked among the leading blanks. When the value does not
// fit, every position becomes '*'. A noDecimals of 1 rounds to an integer and shows zero decimals,
// so 2.75 becomes "  3.00".
struct PictureCase {
    char const* picture;
    double value;
    char separator;
    unsigned char noDecimals;
    char const* expected;
};

class VxNumberEdtDoubleTest : public testing::TestWithParam<PictureCase> {};

TEST_P(VxNumberEdtDoubleTest, Formats) {
    PictureCase const& c = GetParam();
    tString out;
    edtCharDec(c.picture, c.value, c.separator, out, c.noDecimals);
    EXPECT_STREQ(c.expected, out.c_str()) << c.picture << " with " << c.value;
    // Every result, including the '*' overflow, is exactly as long as its picture.
    EXPECT_EQ(std::strlen(c.picture), static_cast<size_t>(out.Length()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VxNumberEdtDoubleTest,
    testing::Values(
        PictureCase{"ZZ9,99", 3.5, ',', 0, "  3,50"}, PictureCase{"ZZ9,99", -0.5, ',', 0, " -0,50"},
        PictureCase{"ZZ9,99", 999.99, ',', 0, "999,99"},
        PictureCase{"ZZ9,99", 1234.5, ',', 0, "******"},
        // Negative and filling every position leaves no room for the sign.
        PictureCase{"ZZ9,99", -999.99, ',', 0, "******"},
        PictureCase{"ZZ9,99", 0.0, ',', 0, "  0,00"}, PictureCase{"ZZ9,99", 0.05, ',', 0, "  0,05"},
        // Every digit zero: no "-0".
        PictureCase{"ZZ9,99", -0.001, ',', 0, "  0,00"},
        PictureCase{"Z.ZZ9,99", 1234.5, ',', 0, "1.234,50"},
        PictureCase{"Z.ZZ9,99", 34.5, ',', 0, "   34,50"}, PictureCase{"ZZZ9", -42, ',', 0, " -42"},
        // '9' positions only: the sign has no blank and the number does not fit.
        PictureCase{"9999", -42, ',', 0, "****"}, PictureCase{"ZZ9.99", 2.5, '.', 0, "  2.50"},
        PictureCase{"ZZ9.99", 2.75, '.', 1, "  3.00"},
        // A separator at position 0 marks no decimals.
        PictureCase{",99", 5, ',', 0, " 05"},
        // Only 8 decimals are computed; the rest show zeros.
        PictureCase{"9,9999999999", 1.5, ',', 0, "1,5000000000"},
        PictureCase{"ZZ9,99", std::numeric_limits<double>::infinity(), ',', 0, "******"}));

// Rows show that '/' is copied as a literal, and that inside a run of leading blanks it becomes a
// blank too, as in "ZZ/Z9" with 5.
struct IntPictureCase {
    char const* picture;
    int value;
    char const* expected;
};

class VxNumberEdtIntTest : public testing::TestWithParam<IntPictureCase> {};

TEST_P(VxNumberEdtIntTest, Formats) {
    IntPictureCase const& c = GetParam();
    tString out;
    edt(c.picture, c.value, out);
    EXPECT_STREQ(c.expected, out.c_str()) << c.picture << " with " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VxNumberEdtIntTest,
    testing::Values(IntPictureCase{"9999", 42, "0042"}, IntPictureCase{"ZZZ9", 42, "  42"},
                    IntPictureCase{"99", 123, "**"}, IntPictureCase{"ZZZ9", 0, "   0"},
                    // The '-' takes a digit position.
                    IntPictureCase{"9999", -42, "0-42"}, IntPictureCase{"99/99", 1234, "12/34"},
                    IntPictureCase{"99/99", 34, "00/34"}, IntPictureCase{"ZZ/Z9", 5, "    5"},
                    // A 'Z' behind the first '9' shows a zero.
                    IntPictureCase{"9ZZ9", 7, "0007"}));

TEST(VxNumberEdt, DigitTextAndDoubleForms) {
    tString out;
    // The digit-text form fills the '9' positions from the right and copies the '.', so "12"
    // becomes "0.012". A null text shows as zero.
    edt("9.999", "12", out);
    EXPECT_STREQ("0.012", out.c_str());
    edt("ZZ9", static_cast<char const*>(nullptr), out);
    EXPECT_STREQ("  0", out.c_str());
    double value = 3.5;
    // The double form reads ',' as the separator here, which gives the same text as edtCharDec
    // with ','.
    edt("ZZ9,99", value, out);
    EXPECT_STREQ("  3,50", out.c_str());
}

TEST(VxNumberEdt, NullPictureFailsWithoutMessage) {
    tString out;
    EXPECT_EQ("<null>", failureOf([&] { edt(nullptr, "1", out); }));
    EXPECT_EQ("<null>", failureOf([&] { edt(nullptr, 1, out); }));
    // Every form fails on a null picture, and failureOf reports "<null>" because the failure
    // carries no message.
    EXPECT_EQ("<null>", failureOf([&] { edtCharDec(nullptr, 1.0, ',', out, 0); }));
}

TEST(VxNumberPrecArr, PowersOfTen) {
    // precArr holds 10^i exactly for i from 0 through 33. This is the table whose end limits
    // vxatof to 34 digits on a side.
    for (int i = 0; i < 34; ++i)
        EXPECT_DOUBLE_EQ(std::pow(10.0, i), precArr[i]) << i;
    EXPECT_EQ(1, bNewArithmetic);
}

} // namespace
