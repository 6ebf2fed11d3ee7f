/*
 * Tests for the file-name helpers, each checked on a tString and on a plain char buffer.
 * adjFileName turns backslashes into slashes and, with flag 1, folds ASCII and accented Latin-1
 * capitals to small letters. adjFileName2Win turns slashes into backslashes and, with flag 1,
 * raises ASCII letters only. tString copies share one counted reference until one of them is
 * changed, and the tests check that sharing directly. IsFullPath, corrige_path_unix and getBinPath
 * are checked against tables and the running executable.
 */
#include "adjfilename.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One row: the input, the flag (1 folds case, 0 only turns separators) and the text expected after
// the call.
struct NameCase {
    const char* name;
    unsigned char flag;
    const char* expected;
};

// Latin-1 bytes: 0xC1 Á, 0xE1 á, 0xC7 Ç, 0xE7 ç, 0xD1 Ñ, 0xF1 ñ, 0xDF ß (no partner).
const std::vector<NameCase> adjCases = {
    {"C:\\Docs\\\xC1"
     "RVORE.TXT",
     1,
     "c:/docs/\xE1"
     "rvore.txt"},
    {"C:\\Docs\\\xC1"
     "RVORE.TXT",
     0,
     "C:/Docs/\xC1"
     "RVORE.TXT"},
    {"/Home/User/File.Txt", 1, "/home/user/file.txt"},
    {"/Home/User/File.Txt", 0, "/Home/User/File.Txt"},
    {"\\\\server\\share", 0, "//server/share"},
    {"A\xC7\xD1\xDF\xE7", 1, "a\xE7\xF1\xDF\xE7"},
    {"already/fine", 1, "already/fine"},
    {"", 1, ""},
};

TEST(AdjFileName, StringForm) {
    for (const NameCase& c : adjCases) {
        tString name(c.name);
        // The tString overload; the failure message names the input and the flag so a failing row
        // can be found.
        adjFileName(name, c.flag);
        EXPECT_EQ(std::string(name.c_str()), c.expected) << c.name << " fold " << int(c.flag);
    }
}

TEST(AdjFileName, TextForm) {
    for (const NameCase& c : adjCases) {
        std::string name = c.name;
        // The buffer overload changes the text in place, and no row changes its length.
        adjFileName(name.data(), c.flag);
        EXPECT_EQ(name, c.expected) << c.name << " fold " << int(c.flag);
    }
    // Passes only if a null buffer is returned from without a crash.
    adjFileName(static_cast<char*>(nullptr), 1);
}

TEST(AdjFileName, EveryAccentedCapitalHasItsPartner) {
    std::string capitals(reinterpret_cast<const char*>(espUpper), 24);
    std::string smalls(reinterpret_cast<const char*>(espLower), 24);
    // The two 24-byte tables pair up index by index, each small letter lying 0x20 above its
    // capital.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(espLower[i], espUpper[i] + 0x20) << i;
    std::string text = capitals;
    toloweresp(text.data());
    EXPECT_EQ(text, smalls);
    // A null pointer must simply be returned from.
    toloweresp(nullptr);

    tString name(capitals.c_str());
    // adjFileName with flag 1 must fold the same 24 capitals that toloweresp folds.
    adjFileName(name, 1);
    EXPECT_EQ(std::string(name.c_str()), smalls);
}

TEST(AdjFileName, ACopyKeepsItsText) {
    tString first("C:\\Dir\\A.TXT");
    tString second(first);
    // Changing second gives it a buffer of its own. first keeps its text, and its reference count
    // falls back to 1.
    adjFileName(second, 1);
    EXPECT_STREQ(second.c_str(), "c:/dir/a.txt");
    EXPECT_STREQ(first.c_str(), "C:\\Dir\\A.TXT");
    EXPECT_NE(first.GetRef(), second.GetRef());
    EXPECT_EQ(first.GetRef()->count.load(), 1);
}

TEST(AdjFileName, ANameThatNeedsNothingStaysShared) {
    tString first("/tmp/a.txt");
    tString second(first);
    // Nothing to change, so no private buffer is made and both still share one reference.
    adjFileName(second, 1);
    EXPECT_EQ(first.GetRef(), second.GetRef());
}

TEST(AdjFileName2Win, BothForms) {
    const std::vector<NameCase> cases = {
        {"/tmp/Dir/a.txt", 1, "\\TMP\\DIR\\A.TXT"},
        {"/tmp/Dir/a.txt", 0, "\\tmp\\Dir\\a.txt"},
        {"c:/x\xE1", 1, "C:\\X\xE1"},
        {"", 1, ""},
    };
    for (const NameCase& c : cases) {
        tString name(c.name);
        tString shared(name);
        adjFileName2Win(name, c.flag);
        EXPECT_STREQ(name.c_str(), c.expected) << c.name;
        // The copy taken before the call keeps the original text, so the change did not reach the
        // shared buffer.
        EXPECT_STREQ(shared.c_str(), c.name);

        std::string text = c.name;
        adjFileName2Win(text.data(), c.flag);
        EXPECT_EQ(text, c.expected) << c.name;
    }
    adjFileName2Win(static_cast<char*>(nullptr), 1);
}

TEST(IsFullPath, Table) {
    struct Case {
        const char* name;
        bool full;
    };
    // A letter and a colon count as a full path, as do LPT or COM with an accepted digit in any
    // case, only at the start. LPT0 and COM5 are refused, and a Unix absolute path is not full.
    const std::vector<Case> cases = {
        {"c:x", true},
        {"C:", true},
        {"x:", true},
        {"lpt2", true},
        {"LPT1", true},
        {"COM4:", true},
        {"Com1/anything", true},
        {"COM5", false},
        {"LPT0", false},
        {"SERVERLPT1", false},
        {"serverCom4", false},
        {"SERVERLPT5", false},
        {"SERVERLPT", false},
        {"SERVERCOM", false},
        {"LPT", false},
        {"COM", false},
        {"/tmp/a", false},
        {"", false},
        {":", false},
        {"relative/x", false},
        {"LP", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFullPath(c.name), c.full) << c.name;
    EXPECT_FALSE(IsFullPath(nullptr));
}

TEST(CorrigePathUnix, Table) {
    struct Case {
        const char* name;
        int result;
        const char* after;
    };
    // 0 means a c: drive with a backslash, either case, rewritten to a Unix path. -1 leaves any
    // other name unchanged, and -2 refuses a name holding ';' or ','.
    const std::vector<Case> cases = {
        {"C:\\dir\\f.txt", 0, "/dir/f.txt"},
        {"c:\\", 0, "/"},
        {"c:\\a\\b\\", 0, "/a/b/"},
        {"d:\\x", -1, "d:\\x"},
        {"c:/x", -1, "c:/x"},
        {"c:", -1, "c:"},
        {"", -1, ""},
        {"c:\\a;b", -2, "c:\\a;b"},
        {"C:\\a,b", -2, "C:\\a,b"},
    };
    for (const Case& c : cases) {
        tString name(c.name);
        EXPECT_EQ(corrige_path_unix(name), c.result) << c.name;
        EXPECT_STREQ(name.c_str(), c.after) << c.name;
    }
}

std::string executableDirectory() {
    char target[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the length it returns builds the string. On failure n
    // is -1, the path is empty, and rfind then gives npos, so the result stays empty.
    ssize_t n = readlink("/proc/self/exe", target, PATH_MAX);
    std::string path(target, n > 0 ? n : 0);
    return path.substr(0, path.rfind('/'));
}

TEST(GetBinPath, GivesTheExecutablesDirectory) {
    tString path;
    EXPECT_EQ(getBinPath(&path), 0);
    EXPECT_EQ(std::string(path.c_str()), executableDirectory());
    // The directory comes without a trailing slash.
    EXPECT_NE(path.c_str()[path.Length() - 1], '/');
}

TEST(GetBinPath, AppendsToWhatTheStringHolds) {
    tString path("prefix");
    EXPECT_EQ(getBinPath(&path), 0);
    // getBinPath appends to what the string holds instead of replacing it, and a null string gives
    // 1.
    EXPECT_EQ(std::string(path.c_str()), "prefix" + executableDirectory());
    EXPECT_EQ(getBinPath(nullptr), 1);
}

} // namespace
