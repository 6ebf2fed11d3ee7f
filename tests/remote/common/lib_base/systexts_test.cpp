/*
 * Tests the helpers declared in systexts.h through their visible results: errno texts, OS
 * identity, IPv4 text conversion and lookup, time breakdown, the server edition and names,
 * elapsed-time arithmetic and the call timer's printed lines. The server-identity test changes
 * process-wide state that it cannot fully undo, so its first checks only hold if nothing earlier
 * has set the edition or the ini name. The call-timer tests capture stdout and match its exact
 * layout.
 */
#include "systexts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <regex>
#include <string>

namespace {

struct ErrnoCase {
    int value;
    char const* text;
};

class SysTextsErrnoTextTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(SysTextsErrnoTextTest, FixedText) {
    EXPECT_STREQ(GetParam().text, GetOSerrnoStr(GetParam().value)) << GetParam().value;
}

// Gaps in the table show up as unknown: 41, 58 and 123 fall outside the known codes, and so does
// -1. That text is compared exactly as the library spells it.
INSTANTIATE_TEST_SUITE_P(
    Table, SysTextsErrnoTextTest,
    testing::Values(ErrnoCase{0, "Success"}, ErrnoCase{2, "No such file or directory"},
                    ErrnoCase{13, "Permission denied"},
                    ErrnoCase{40, "Too many symbolic links encountered"},
                    ErrnoCase{41, "UNKNOW ERROR (UNIX)"}, ErrnoCase{58, "UNKNOW ERROR (UNIX)"},
                    ErrnoCase{59, "Bad font file format"},
                    ErrnoCase{81, ".lib section in a.out corrupted"},
                    ErrnoCase{111, "Connection refused"}, ErrnoCase{122, "Quota exceeded"},
                    ErrnoCase{123, "UNKNOW ERROR (UNIX)"}, ErrnoCase{-1, "UNKNOW ERROR (UNIX)"}));

TEST(SysTextsOsName, IsLinux) {
    EXPECT_EQ(5, OsType());
    EXPECT_STREQ("Linux", OsName());
}

TEST(SysTextsVxinetNtoa, BytesInMemoryOrder) {
    in_addr address{};
    unsigned char bytes[4] = {127, 0, 0, 1};
    // Copying the bytes in memory order fills s_addr in network order on any host, so the expected
    // text does not depend on endianness.
    std::memcpy(&address.s_addr, bytes, 4);
    tString out;
    EXPECT_STREQ("127.0.0.1", vxinet_ntoa(address, out).c_str());
    unsigned char other[4] = {192, 168, 10, 254};
    std::memcpy(&address.s_addr, other, 4);
    // Reusing out checks that a second call replaces the text rather than appending to it.
    vxinet_ntoa(address, out);
    EXPECT_STREQ("192.168.10.254", out.c_str());
}

TEST(SysTextsVxinetNtop, FormsTheText) {
    in_addr address{};
    inet_pton(AF_INET, "10.1.2.3", &address);
    char buffer[INET_ADDRSTRLEN];
    EXPECT_STREQ("10.1.2.3", vxinet_ntop(AF_INET, &address, buffer, sizeof buffer));
}

TEST(SysTextsVxgethostipv4byname, NumericLoopbackResolves) {
    tString out;
    EXPECT_TRUE(vxgethostipv4byname("127.0.0.1", out));
    EXPECT_STREQ("127.0.0.1", out.c_str());
}

TEST(SysTextsVxgethostipv4byname, UnresolvedNameLeavesTheTextEmpty) {
    // All digits and dots, no valid address: the resolver answers without asking anyone.
    tString out;
    EXPECT_FALSE(vxgethostipv4byname("999.999.999.999", out));
    EXPECT_STREQ("", out.c_str());
    // A null name also fails instead of crashing.
    EXPECT_FALSE(vxgethostipv4byname(nullptr, out));
}

TEST(SysTextsTimeBreakdown, GmtimeAndLocaltime) {
    long time = 784111777;
    tm fields{};
    ASSERT_NE(nullptr, vxgmtime(&time, &fields));
    // Per struct tm, tm_year counts from 1900 and tm_mon counts from zero.
    EXPECT_EQ(94, fields.tm_year);
    EXPECT_EQ(10, fields.tm_mon);
    EXPECT_EQ(6, fields.tm_mday);
    EXPECT_EQ(8, fields.tm_hour);
    EXPECT_EQ(49, fields.tm_min);
    EXPECT_EQ(37, fields.tm_sec);
    tm local{};
    // Local fields depend on the machine's time zone, so only success is checked.
    EXPECT_NE(nullptr, vxlocaltime(&time, &local));
}

TEST(SysTextsServerIdentity, FirstEditionStaysAndNamesAreBounded) {
    EXPECT_STREQ("Application Server", getDefaultServerTitle());
    EXPECT_STREQ("", getAPIniName());

    // The lower-case letter comes back upper-case.
    setAPversion('s');
    EXPECT_EQ('S', getAPversion());
    char const* iniName = getAPIniName();
    std::string prefix = getAPPrefix();
    // Only the first edition set in the process sticks, so the ini name and prefix read after it
    // must not change.
    setAPversion('q');
    EXPECT_EQ('S', getAPversion());
    EXPECT_STREQ(iniName, getAPIniName());
    EXPECT_EQ(prefix, getAPPrefix());
    EXPECT_NE(nullptr, getDisplayPrefix());
    updateDisplayPrefix();

    std::string longName(300, 'n');
    setAPIniName(longName.c_str());
    // Names longer than 255 characters are cut to 255.
    EXPECT_EQ(std::string(255, 'n'), getAPIniName());
    setAPIniName("server.ini");
    EXPECT_STREQ("server.ini", getAPIniName());
    // Restores the empty ini name so later checks in the process see it as this test found it.
    setAPIniName("");
}

struct ElapsedCase {
    timeval start;
    timeval now;
    double seconds;
};

class SysTextsElapsedTest : public testing::TestWithParam<ElapsedCase> {};

TEST_P(SysTextsElapsedTest, BorrowsASecondWhenNeeded) {
    EXPECT_DOUBLE_EQ(GetParam().seconds,
                     tVXTimer::ElapsedSeconds(GetParam().start, GetParam().now));
}

// In the first case, 400000 minus 900000 microseconds is negative, so a second is borrowed:
// 12-10-1 = 1 s plus 500000 us gives 1.5. The second case needs no borrow.
INSTANTIATE_TEST_SUITE_P(Table, SysTextsElapsedTest,
                         testing::Values(ElapsedCase{{10, 900000}, {12, 400000}, 1.5},
                                         ElapsedCase{{10, 100000}, {11, 600000}, 1.5},
                                         ElapsedCase{{5, 0}, {5, 0}, 0},
                                         ElapsedCase{{5, 999999}, {6, 0}, 0.000001}));

TEST(SysTextsCallTimer, PrintsBeginRunAndEnd) {
    testing::internal::CaptureStdout();
    {
        tCallTimer timer("work", "file.cpp", 12);
        // RUN lines keep the constructor's name but print the caller's file and line with the time
        // so far.
        timer.Run("ignored", "other.cpp", 20);
    }
    std::string output = testing::internal::GetCapturedStdout();
    // END is printed when the timer leaves scope and reuses the constructor's file and line.
    std::regex expected(R"(\[Thread \d+\]\[\d+\.\d{3}\] BEGIN \(work\)             \(file\.cpp:12\)
\[Thread \d+\]\[\d+\.\d{3}\] RUN   \(work\)    \d+\.\d{3} \(other\.cpp:20\)
\[Thread \d+\]\[\d+\.\d{3}\] END   \(work\) in \d+\.\d{3} \(file\.cpp:12\)
)");
    EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

TEST(SysTextsCallTimer, NullNameIsEmpty) {
    testing::internal::CaptureStdout();
    { tCallTimer timer(nullptr, "f.cpp", 1); }
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, output.find("BEGIN ()")) << output;
}

TEST(SysTextsCallTimer, SecondsOfTheDay) {
    double seconds = tCallTimer::seconds();
    EXPECT_GE(seconds, 0.0);
    // Seconds since midnight must stay within a single day.
    EXPECT_LT(seconds, 86401.0);
}

} // namespace
