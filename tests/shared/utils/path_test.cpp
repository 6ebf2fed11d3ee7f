/*
 * Table tests for utils::path cover several areas: choosing the temp folder from environment
 * variables, the running executable's path pieces, the home folder, splitting and joining names,
 * normalizing against the executable's folder and rewriting Windows-style names. EnvGuard and the
 * per-case setup keep the temp-folder test from depending on, or leaking into, the process
 * environment.
 */
#include "utils/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "stringz.h"
#include "testsupport.h"

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    // Records each variable's value, or that it is unset, before the test changes anything, so the
    // destructor can restore it exactly.
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // present tells an unset variable from one set to empty; the two are restored
            // differently.
            saved.push_back({name, value != nullptr, value ? value : ""});
        }
    }
    ~EnvGuard() {
        for (const auto& s : saved) {
            if (s.present)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool present;
        std::string value;
    };
    std::vector<Saved> saved;
};

// nullptr in tmpdir, tmp or temp means that variable is unset; skipTmpDir asks tempDir to pass
// TMPDIR by.
struct TempDirCase {
    const char* tmpdir;
    const char* tmp;
    const char* temp;
    bool skipTmpDir;
    const char* expected;
};

TEST(Path, TempDirTable) {
    EnvGuard guard({"TMPDIR", "TMP", "TEMP"});
    // The rows show the order TMPDIR, TMP, TEMP, then /tmp. Empty values count as unset,
    // skipTmpDir passes TMPDIR by, and a slash is added only when missing (/a/ stays /a/).
    const std::vector<TempDirCase> cases = {
        {"/var/tmp", nullptr, nullptr, false, "/var/tmp/"},
        {"/var/tmp", nullptr, nullptr, true, "/tmp/"},
        {"/a/", "/b", "/c", false, "/a/"},
        {"/a", "/b", "/c", true, "/b/"},
        {"", "", "/c", false, "/c/"},
        {nullptr, nullptr, nullptr, false, "/tmp/"},
        {"", nullptr, "", false, "/tmp/"},
    };
    for (const auto& c : cases) {
        auto put = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("TMPDIR", c.tmpdir);
        put("TMP", c.tmp);
        put("TEMP", c.temp);
        EXPECT_EQ(utils::path::tempDir(c.skipTmpDir), c.expected)
            << (c.tmpdir ? c.tmpdir : "-") << " " << c.skipTmpDir;
    }
}

TEST(Path, ExecutablePlaces) {
    char buffer[4096];
    // readlink adds no terminator, so exactly n bytes are taken into self.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    const std::string self(buffer, static_cast<size_t>(n));
    EXPECT_EQ(utils::path::executablePath(), self);
    const size_t slash = self.rfind('/');
    // The folder keeps its trailing slash; the name is what follows the last slash.
    EXPECT_EQ(utils::path::executableDir(), self.substr(0, slash + 1));
    EXPECT_EQ(utils::path::executableName(), self.substr(slash + 1));
    EXPECT_EQ(utils::path::executableName(), "test_utils");
    EXPECT_EQ(utils::path::iniPath(), self + ".ini"); // test_utils has no extension
}

TEST(Path, HomeDirFromPasswordDatabase) {
    passwd* entry = getpwuid(getuid());
    EXPECT_EQ(utils::path::homeDir(), entry && entry->pw_dir ? entry->pw_dir : "");
}

struct NameCase {
    std::string path, dir, base, stem, ext;
};

TEST(Path, NamePartsTable) {
    // Edge rows: a trailing slash gives an empty base, and "/" gives every part empty. A name
    // without a slash keeps only its extension. A leading dot is no extension (.profile), only the
    // last dot counts (.gz), and back-slashes do not separate.
    const std::vector<NameCase> cases = {
        {"/a/b", "/a", "b", "b", ""},
        {"/a", "", "a", "a", ""},
        {"/a/b/", "/a/b", "", "", ""},
        {"/", "", "", "", ""},
        {"file.txt", "", "", "", ".txt"},
        {"/x/archive.tar.gz", "/x", "archive.tar.gz", "archive.tar", ".gz"},
        {"/home/u/.profile", "/home/u", ".profile", ".profile", ""},
        {"/opt/x.y/agent", "/opt/x.y", "agent", "agent", ""},
        {"/opt/app/agent.bin", "/opt/app", "agent.bin", "agent", ".bin"},
        {"/opt/app/a.", "/opt/app", "a.", "a", "."},
        {"C:\\dir\\f.txt", "", "", "", ".txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utils::path::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(utils::path::dirname(c.path.c_str()), c.dir) << c.path;
        EXPECT_EQ(utils::path::basename(c.path), c.base) << c.path;
        EXPECT_EQ(utils::path::basename(c.path.c_str()), c.base) << c.path;
        EXPECT_EQ(utils::path::stem(c.path), c.stem) << c.path;
        EXPECT_EQ(utils::path::extname(c.path), c.ext) << c.path;
    }
}

TEST(Path, JoinTable) {
    // Back-slashes become slashes, outer blanks go, repeated separators at the joint collapse, and
    // an empty second part leaves a trailing slash. Every row's result starts with a slash, "" +
    // "x" included.
    const std::vector<std::array<std::string, 3>> cases = {
        {"/opt/app/", "/conf", "/opt/app/conf"},
        {"/opt/app\\", "conf ", "/opt/app/conf"},
        {"", "x", "/x"},
        {"  /a", "b", "/a/b"},
        {"/a//", "\\\\b", "/a/b"},
        {"\\a\\b", "c\\d", "/a/b/c/d"},
        {"/a\\/", "x", "/a//x"}, // a back-slash before a trailing slash survives
        {"/a", "", "/a/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::path::join(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
}

TEST(Path, NormalizeTable) {
    std::string exeDir = utils::path::executableDir(); // e.g. /work/main/build-utils/bin/
    // Drops the executable's last folder: searching from size()-2 skips the trailing slash, so
    // /w/b/bin/ gives /w/b/.
    std::string parent = exeDir.substr(0, exeDir.rfind('/', exeDir.size() - 2) + 1);
    // Every result ends in a slash, "." and ".." steps are folded, and "./x" and ".." resolve
    // against the executable's folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c", "/a/c/"},
        {"a/../../b", "/b/"},
        {"", "//"},
        {"/", "//"},
        {"/x//y/", "/x/y/"},
        {"./x", exeDir + "x/"},
        {"/../a", parent + "a/"},
        {"..", parent},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(utils::path::normalize(path), expected) << path;
}

TEST(Path, AdjustFileName) {
    struct Case {
        const char* name;
        bool lower;
        const char* expected;
    };
    // The rows show these rewrites: a drive letter goes along with its colon, back-slashes become
    // slashes, a leading "./" goes, and doubled slashes collapse except a leading pair. With lower
    // set, only ASCII letters fold to lower case.
    const std::vector<Case> cases = {
        {"C:\\Temp\\File.TXT", true, "/temp/file.txt"},
        {"C:\\Temp\\File.TXT", false, "/Temp/File.TXT"},
        {"./x.txt", false, "x.txt"},
        {"dir\\.bashrc", false, "dir/.bashrc"},
        {"", false, ""},
        {"C:\\data\\Report.txt", false, "/data/Report.txt"},
        {"C:\\data\\Report.txt", true, "/data/report.txt"},
        {"./a.txt", false, "a.txt"},
        {".profile", false, ".profile"},
        {"dir/.bashrc", false, "dir/.bashrc"},
        {"dir//name.txt", false, "dir/name.txt"},
        {"/x", false, "/x"},
        {"a/./b", false, "a/./b"},
        {"a.b.txt", true, "a.b.txt"},
        {"C:", false, ""},
        {"D:x.TXT", true, "x.txt"},
        {"\\\\server\\share\\F", false, "//server/share/F"},
        {"\xC4\x42", true,
         "\xC4"
         "b"}, // only ASCII letters fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utils::path::adjustFileName(c.name, c.lower), c.expected) << c.name;
        // A message's name field with its flag byte: any non-zero flag lowers.
        const unsigned char flag = c.lower ? 2 : 0;
        EXPECT_EQ(utils::path::adjustFileName(tString(c.name), flag), c.expected) << c.name;
    }
    // Never cut: the file handlers refuse names beyond their limits instead of opening a
    // shorter name.
    const std::string longName(40000, 'n');
    EXPECT_EQ(utils::path::adjustFileName("/d/" + longName + ".e", false), "/d/" + longName + ".e");
}

} // namespace
