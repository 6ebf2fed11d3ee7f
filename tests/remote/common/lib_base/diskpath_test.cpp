// Path texts and directories of the file-system layer: splitting and joining, expansion
// against the root and current directories, directory operations, temporary names and
// the case correction of names folded to lower case.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "diskman.h"
#include "diskmanlocal.h"
#include "diskpath.h"
#include "testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Folds each byte through std::tolower after casting it to unsigned char, so bytes above 127 are
// never passed as negative values; the tests use it to build the fully lower-cased paths that
// folding produces.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Uses lstat, so a link counts as present even when it dangles, and a link is never followed to
// its target.
bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Uses stat, so a link to a folder counts as a folder, unlike exists above.
bool isDir(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Restores the working directory and the temporary-directory variables when it goes away.
class ProcessState {
public:
    // Falls back to "/" when getcwd fails, for example on a path longer than the 4096-byte buffer.
    // Each variable is saved with a set flag, so an unset variable can be told apart from one set
    // to the empty text.
    ProcessState() {
        char buffer[4096];
        cwd = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            const char* value = std::getenv(name);
            saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
    // Aborts rather than carrying on, because every later test in the process would otherwise run
    // in whatever directory this test left behind. Variables that were unset at construction are
    // removed again, not set to empty.
    ~ProcessState() {
        if (chdir(cwd.c_str()) != 0)
            std::abort();
        for (const auto& v : saved) {
            if (v.set)
                setenv(v.name, v.value.c_str(), 1);
            else
                unsetenv(v.name);
        }
    }

private:
    // name points at one of the string literals in the constructor's list, so it stays valid for
    // the whole run.
    struct Variable {
        const char* name;
        bool set;
        std::string value;
    };
    std::string cwd;
    std::vector<Variable> saved;
};

// --------------------------------------------------------------------------------------
// SplitPath, MakePath, PathEqual, CorrectPath

struct SplitCase {
    const char* path;
    // Passed as SplitPath's sixth argument. The rows show that 1 lower-cases the parts and turns
    // backslashes into slashes, while 0 leaves both alone.
    unsigned char adjust;
    const char* drive; // null: no drive output given
    const char* dir;
    const char* name;
    const char* ext;
};

class SplitPathTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTable, CutsThePathIntoItsParts) {
    const SplitCase& c = GetParam();
    // Every buffer is prefilled with 'q', so a part that SplitPath fails to write or to terminate
    // shows up as a mismatch instead of matching by chance.
    std::vector<char> drive(VX_MAX_PATH, 'q'), dir(VX_MAX_PATH, 'q'), name(VX_MAX_PATH, 'q'),
        ext(VX_MAX_PATH, 'q');
    // When a row gives no drive, the drive pointer is null, and the second row shows that "D:"
    // then stays at the front of dir.
    SplitPath(c.path, c.drive != nullptr ? drive.data() : nullptr, dir.data(), name.data(),
              ext.data(), c.adjust, 1);
    if (c.drive != nullptr) {
        EXPECT_STREQ(drive.data(), c.drive) << c.path;
    }
    EXPECT_STREQ(dir.data(), c.dir) << c.path;
    EXPECT_STREQ(name.data(), c.name) << c.path;
    EXPECT_STREQ(ext.data(), c.ext) << c.path;
}

// The cut is made at the last dot of the name, so "..x" splits into "." and ".x", while a lone
// leading dot, as in ".bashrc", belongs to the name. A leading "./" is dropped only when no folder
// follows it ("./x" but not "./sub/a.txt"). "a//b" keeps a single slash, and with adjust 0
// backslashes are not separators, so "\\Dir\\File" stays in the name.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitPathTable,
    ::testing::Values(SplitCase{"D:/tmp/a.b.txt", 0, "D:", "/tmp/", "a.b", ".txt"},
                      SplitCase{"D:/tmp/a.b.txt", 0, nullptr, "D:/tmp/", "a.b", ".txt"},
                      SplitCase{"D:x", 0, "D:", "", "x", ""}, SplitCase{"./x", 0, "", "", "x", ""},
                      SplitCase{"/x", 0, "", "/", "x", ""}, SplitCase{"x", 0, "", "", "x", ""},
                      SplitCase{"dir/.bashrc", 0, "", "dir/", ".bashrc", ""},
                      SplitCase{".profile", 0, "", "", ".profile", ""},
                      SplitCase{"..x", 0, "", "", ".", ".x"},
                      SplitCase{"a//b", 0, "", "a/", "b", ""},
                      SplitCase{"./sub/a.txt", 0, "", "./sub/", "a", ".txt"},
                      SplitCase{"/a.b/c", 0, "", "/a.b/", "c", ""},
                      SplitCase{"noext", 0, "", "", "noext", ""},
                      SplitCase{"dir/", 0, "", "dir/", "", ""}, SplitCase{"", 0, "", "", "", ""},
                      SplitCase{"C:\\Dir\\File.TXT", 1, "c:", "/dir/", "file", ".txt"},
                      SplitCase{"C:\\Dir\\File.TXT", 0, "C:", "", "\\Dir\\File", ".TXT"}));

// A null path clears every output that is given to empty. Null outputs are skipped, here drive and
// ext.
TEST(SplitPath, NullPathAndNullOutputs) {
    char dir[8] = "x", name[8] = "x";
    SplitPath(nullptr, nullptr, dir, name, nullptr, 1, 1);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(name, "");
    tSplitPath parts;
    // The overload that takes a tSplitPath fills its tString members instead of caller buffers.
    SplitPath("/a/b.c", parts, true, 0, 0);
    EXPECT_EQ(parts.dir, "/a/");
    EXPECT_EQ(parts.name, "b");
    EXPECT_EQ(parts.ext, ".c");
}

TEST(SplitPath, PartsAreCutToTheBufferSize) {
    // The name part alone is VX_MAX_PATH + 100 characters. The expected length of VX_MAX_PATH - 1
    // means one byte is left for the terminator, and index VX_MAX_PATH must still hold the fill
    // byte.
    std::string huge = "/d/" + std::string(VX_MAX_PATH + 100, 'n') + ".e";
    std::vector<char> name(VX_MAX_PATH + 200, 'q');
    SplitPath(huge.c_str(), nullptr, nullptr, name.data(), nullptr, 0, 0);
    EXPECT_EQ(std::strlen(name.data()), static_cast<size_t>(VX_MAX_PATH - 1));
    EXPECT_EQ(name[VX_MAX_PATH], 'q'); // nothing written beyond the buffer
}

TEST(SplitPath, SmallCallerBuffersHoldWhatTheTextHolds) {
    const char* path = "/ab/c.d";
    // Each buffer is 10 bytes, far below VX_MAX_PATH, so SplitPath must write no more than each
    // part plus its terminator.
    std::vector<char> dir(10), name(10), ext(10);
    SplitPath(path, nullptr, dir.data(), name.data(), ext.data(), 1, 0);
    EXPECT_STREQ(dir.data(), "/ab/");
    EXPECT_STREQ(name.data(), "c");
    EXPECT_STREQ(ext.data(), ".d");
}

// The rows show that a slash is added between dir and name only when dir lacks one, and that
// "/home/u/" does not become doubled. A null dir still gives a leading "/", backslashes in dir
// become slashes even with caseOpt 0, and all-null parts give an empty text.
TEST(MakePathFree, JoinsPartsAndCollapsesDoubleSlashes) {
    struct Case {
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
        unsigned char caseOpt;
        const char* expected;
    } cases[] = {
        {"", "/home/u", "f", ".txt", 0, "/home/u/f.txt"},
        {nullptr, "/home/u/", "f", ".txt", 0, "/home/u/f.txt"},
        {"C:", "Dir", "F", ".TXT", 1, "c:/dir/f.txt"},
        {"C:", "Dir", "F", ".TXT", 0, "C:/Dir/F.TXT"},
        {nullptr, nullptr, "f", nullptr, 0, "/f"},
        {"", "a\\b", "c", "", 0, "/a/b/c"},
        {nullptr, nullptr, nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // The 'q' fill catches a missing terminator.
        std::vector<char> out(VX_MAX_PATH, 'q');
        MakePath(out.data(), c.drive, c.dir, c.name, c.ext, c.caseOpt);
        EXPECT_STREQ(out.data(), c.expected);
    }
}

TEST(PathEqual, OneTextBeginningWithTheOtherIsEqual) {
    tDiskManLocalAbs m(nullptr, nullptr);
    // The shorter text is compared case-insensitively against the start of the longer one.
    // "/Home/U" therefore equals "/home/user/x", even though "U" is not a whole folder name there.
    EXPECT_TRUE(m.PathEqual("/Home/U", "/home/user/x"));
    EXPECT_FALSE(m.PathEqual("/a", "/b"));
    EXPECT_TRUE(m.PathEqual("", "/anything"));
    EXPECT_TRUE(m.PathEqual("/a b", "/a b/c"));
    EXPECT_FALSE(m.PathEqual("/a b", "/a_b")); // a blank only meets a blank or the end
    EXPECT_TRUE(m.PathEqual("/x/", "/X/"));
}

// Each "/\/" sequence is removed whole and its neighbours joined. For example, "/x/\/y/\/z" loses
// both triplets and becomes "/xyz".
TEST(CorrectPath, RemovesSlashBackslashSlash) {
    tDiskManLocal dm;
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"a/\\/b", "ab"}, {"/x/\\/y/\\/z", "/xyz"}, {"a/b", "a/b"}, {"", ""}};
    for (const auto& c : cases) {
        tString path(c.in);
        EXPECT_TRUE(dm.CorrectPath(path));
        EXPECT_STREQ(path.c_str(), c.out) << c.in;
    }
}

// --------------------------------------------------------------------------------------
// Root, current directory and expansion

class Expansion : public ::testing::Test {
protected:
    // SetRootDir must come before SetCurDir, because setting a root resets the current text to "/"
    // (see RootDirectory below). The folder "c" has to exist under the root for SetCurDir to
    // accept "/c/".
    void SetUp() override {
        root = dir.file("r");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/c").c_str(), 0755), 0);
        ASSERT_TRUE(m.SetRootDir(root.c_str(), 0));
        ASSERT_EQ(m.SetCurDir("/c/", 0), 0);
    }
    std::string expand(const char* name, unsigned char caseOpt = 0) {
        // The result starts as "junk", so a result that is appended to instead of replaced fails
        // every comparison.
        tString full("junk");
        EXPECT_TRUE(m.ExpandPath(name, full, 0, caseOpt));
        return full.c_str();
    }
    TempDir dir;
    std::string root;
    tDiskManLocalAbs m{nullptr, nullptr};
};

TEST_F(Expansion, PlacesNamesInTheRootAndCurrentDirectory) {
    EXPECT_STREQ(m.GetRootDir(), root.c_str());
    EXPECT_STREQ(m.GetCurDir(), "/c/");
    // A bare name goes under root plus the current text, while a name with a folder part or a
    // leading slash goes under the root alone. "serverlpt2" and "servercom4.txt" pass unchanged
    // but "serverlpt5" and "serverlpt" do not. Drive names, "LPT1", "//host/share" and the empty
    // text also pass through untouched.
    struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"f.txt", root + "/c/f.txt"},
        {"  f.txt  ", root + "/c/f.txt"},
        {"sub/f.txt", root + "/sub/f.txt"},
        {"sub\\f.txt", root + "/sub/f.txt"},
        {"/x/y", root + "/x/y"},
        {"serverlpt2", "serverlpt2"},
        {"serverlpt5", root + "/c/serverlpt5"},
        {"serverlpt", root + "/c/serverlpt"},
        {"servercom4.txt", "servercom4.txt"},
        {"C:\\Dir\\F.txt", "C:/Dir/F.txt"},
        {"LPT1", "LPT1"},
        {"//host/share", "//host/share"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.name), c.expected) << "'" << c.name << "'";
    // A name that already begins with the root text does not get the root placed before it a
    // second time.
    std::string inside = root + "/x";
    EXPECT_EQ(expand(inside.c_str()), inside);
}

TEST_F(Expansion, FoldingLowerCasesTheResult) {
    // Folding applies to the whole result, including the root text itself, hence lower(root).
    EXPECT_EQ(expand("C:\\Dir\\F.TXT", 1), "c:/dir/f.txt");
    EXPECT_EQ(expand("F.TXT", 1), lower(root) + "/c/f.txt");
}

// A tDiskManLocal built without arguments has no root or current text. ExpandPath then only trims
// blanks, turns backslashes into slashes and folds when asked.
TEST(ExpansionWithoutDirectories, OnlyTrimsAndNormalises) {
    tDiskManLocal dm;
    tString full;
    EXPECT_TRUE(dm.ExpandPath("  A\\B.TXT ", full, 0, 1));
    EXPECT_STREQ(full.c_str(), "a/b.txt");
    EXPECT_TRUE(dm.ExpandPath("  A\\B.TXT ", full, 0, 0));
    EXPECT_STREQ(full.c_str(), "A/B.TXT");
}

TEST(ExpansionForTheFileHandlers, ABareNameLandsInTheExecutableFolderOnce) {
    TempDir dir;
    std::string app = dir.file("app");
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    std::string given = app + "/";
    // The same folder is given for both constructor arguments. The expectations check that a bare
    // name lands in it once, not with the folder text repeated.
    tDiskManLocal dm(given.c_str(), given.c_str());
    tString full;
    // The expanded text is folded, so the folder part can differ in case from the real folder.
    // FileCreate with its last argument 1 is expected to reach the real folder anyway.
    dm.ExpandPath("F.TXT", full, 0, 1);
    EXPECT_EQ(std::string(full.c_str()), lower(app) + "/f.txt");
    dm.ExpandPath("Sub\\F.txt", full, 0, 1);
    EXPECT_EQ(std::string(full.c_str()), lower(app) + "/sub/f.txt");
    // The expanded name reaches the real folder even though its path has capitals.
    int h = dm.FileCreate(full.c_str(), 0, 0, 1);
    EXPECT_EQ(h, -1); // "sub" does not exist
    dm.ExpandPath("new.txt", full, 0, 1);
    h = dm.FileCreate(full.c_str(), 0, 0, 1);
    ASSERT_GT(h, 0);
    dm.FileClose(h);
    EXPECT_TRUE(exists(app + "/new.txt"));
}

TEST(RootDirectory, SlashIsRefusedAndAnExistingFolderResetsTheCurrentText) {
    TempDir dir;
    tDiskManLocalAbs m(nullptr, nullptr);
    // Both refusals leave the root text empty, so a failed SetRootDir does not keep a partial
    // value.
    EXPECT_FALSE(m.SetRootDir("/", 0));
    EXPECT_STREQ(m.GetRootDir(), "");
    EXPECT_FALSE(m.SetRootDir(dir.file("missing").c_str(), 0));
    EXPECT_STREQ(m.GetRootDir(), "");
    // The trailing slash of the given folder is dropped from the stored root text.
    EXPECT_TRUE(m.SetRootDir((dir.path() + "/").c_str(), 0));
    EXPECT_EQ(std::string(m.GetRootDir()), dir.path());
    EXPECT_STREQ(m.GetCurDir(), "/");
}

TEST(CurrentDirectory, UpOneLevelStopsAtTheRoot) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0755), 0);

    // Without a root the text is the folder itself.
    tDiskManLocalAbs plain(nullptr, nullptr);
    // With no root, SetCurDir stores the absolute folder text, and ".." removes its last folder
    // name.
    ASSERT_EQ(plain.SetCurDir(dir.file("a/b").c_str(), 0), 0);
    ASSERT_EQ(plain.SetCurDir("..", 0), 0);
    EXPECT_EQ(std::string(plain.GetCurDir()), dir.file("a"));

    // Below a root: what remains is no longer than the root text, so it becomes "/".
    tDiskManLocalAbs rooted(nullptr, nullptr);
    ASSERT_TRUE(rooted.SetRootDir(dir.path().c_str(), 0));
    ASSERT_EQ(rooted.SetCurDir("/a/b", 0), 0);
    EXPECT_STREQ(rooted.GetCurDir(), "/a/b");
    ASSERT_EQ(rooted.SetCurDir("..", 0), 0);
    EXPECT_STREQ(rooted.GetCurDir(), "/");
    // A relative name goes behind the current text.
    ASSERT_EQ(rooted.SetCurDir("a", 0), 0);
    EXPECT_STREQ(rooted.GetCurDir(), "/a");
    ASSERT_EQ(rooted.SetCurDir("b", 0), 0);
    EXPECT_STREQ(rooted.GetCurDir(), "/a/b");
    // A missing folder returns -1 and leaves the current text as it was. The empty name is refused
    // as well.
    EXPECT_EQ(rooted.SetCurDir("missing", 0), -1);
    EXPECT_STREQ(rooted.GetCurDir(), "/a/b");
    EXPECT_EQ(rooted.SetCurDir("", 0), -1);
}

TEST(MakePathMember, PutsTheCurrentTextBeforeAnAbsoluteName) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("c").c_str(), 0755), 0);
    tDiskManLocalAbs m(nullptr, nullptr);
    ASSERT_TRUE(m.SetRootDir(dir.path().c_str(), 0));
    ASSERT_EQ(m.SetCurDir("/c/", 0), 0);
    tString out;
    // The current text "/c/" and the absolute "/x" are joined with one slash, giving "/c/x". A
    // relative name comes back unchanged.
    EXPECT_TRUE(m.MakePath(out, "/x"));
    EXPECT_STREQ(out.c_str(), "/c/x");
    EXPECT_TRUE(m.MakePath(out, "y"));
    EXPECT_STREQ(out.c_str(), "y");
}

// --------------------------------------------------------------------------------------
// Directories

TEST(Directories, MakeRemoveAndTest) {
    TempDir dir;
    tDiskManLocal dm;
    std::string made = dir.file("made");
    // The blanks around the name are trimmed before the folder is made.
    EXPECT_EQ(dm.MakeDir(("  " + made + "  ").c_str(), 0), 0);
    EXPECT_EQ(dm.FileError(), 0);
    EXPECT_TRUE(isDir(made));
    // An existing folder and a missing parent each give their own pair of return value and
    // FileError, and both pairs are checked.
    EXPECT_EQ(dm.MakeDir(tString(made.c_str()), 0), 5);
    EXPECT_EQ(dm.FileError(), 159);
    EXPECT_EQ(dm.MakeDir(dir.file("x/y").c_str(), 0), 3);
    EXPECT_EQ(dm.FileError(), 161);
    // A trailing slash is accepted, and so are the system folders "/tmp/" and "/".
    EXPECT_TRUE(dm.ExistDir((made + "/").c_str()));
    EXPECT_TRUE(dm.ExistDir("/tmp/"));
    EXPECT_TRUE(dm.ExistDir("/"));
    writeFile(dir.file("file"), "x");
    EXPECT_FALSE(dm.ExistDir(dir.file("file").c_str()));
    // A regular file fails ExistDir with FileError 0, while a missing name fails with 161, so
    // callers can tell "not a folder" from "not there".
    EXPECT_EQ(dm.FileError(), 0);
    EXPECT_FALSE(dm.ExistDir(dir.file("missing").c_str()));
    EXPECT_EQ(dm.FileError(), 161);
    EXPECT_EQ(dm.RemoveDir(made.c_str()), 0);
    EXPECT_FALSE(exists(made));
}

TEST(Directories, ALinkToAFolderIsAFolder) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    tDiskManLocal dm;
    EXPECT_TRUE(dm.ExistDir(dir.file("link").c_str()));
}

TEST(Directories, WorkingDirectoryIsChangedAndRead) {
    // ChangeDir moves the working directory of the whole process, so restore puts it back even if
    // an assertion stops the test early.
    ProcessState restore;
    TempDir dir;
    tDiskManLocal dm;
    tString before, previous, now;
    ASSERT_TRUE(dm.GetDir(before));
    // previous receives the working directory as it was before the change.
    EXPECT_TRUE(dm.ChangeDir(tString(dir.path().c_str()), previous));
    EXPECT_STREQ(previous.c_str(), before.c_str());
    ASSERT_TRUE(dm.GetDir(now));
    char real[4096];
    // GetDir reports the directory with links resolved, so the expectation goes through realpath.
    // The temporary folder may itself be reached through a link.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_STREQ(now.c_str(), real);
    EXPECT_TRUE(dm.ChangeDir(previous));
}

// --------------------------------------------------------------------------------------
// Temporary directory and names

TEST(TemporaryPath, ComesFromTheEnvironmentOrIsTmp) {
    ProcessState restore;
    tDiskManLocal dm;
    struct {
        const char* tmpdir;
        const char* tmp;
        const char* temp;
        const char* expected;
    } cases[] = {
        {"/var/tmp/", nullptr, nullptr, "/var/tmp"},
        {nullptr, nullptr, nullptr, "/tmp"},
        {nullptr, "/x/y", "/z", "/x/y"},
        {"", "", "/t/", "/t"},
        {"/", nullptr, "/w", "/w"},
    };
    for (const auto& c : cases) {
        // Every row sets or removes all three variables, so no value carries over from an earlier
        // row.
        for (auto [name, value] :
             {std::pair{"TMPDIR", c.tmpdir}, std::pair{"TMP", c.tmp}, std::pair{"TEMP", c.temp}}) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        tString out("junk");
        EXPECT_EQ(dm.getTempPath(out), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(out.c_str(), c.expected);
    }
}

TEST(TemporaryPath, DoesNotNeedAWritableWorkingDirectory) {
    ProcessState restore;
    unsetenv("TMPDIR");
    unsetenv("TMP");
    unsetenv("TEMP");
    TempDir dir;
    std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // After rmdir the working directory no longer exists. getTempPath must therefore produce
    // "/tmp" without creating or testing anything in it.
    ASSERT_EQ(rmdir(gone.c_str()), 0); // nothing can be created here any more
    tDiskManLocal dm;
    tString out;
    EXPECT_EQ(dm.getTempPath(out), 4);
    EXPECT_STREQ(out.c_str(), "/tmp");
}

TEST(TemporaryName, ReservesAPrivateFileInTheWorkingDirectory) {
    ProcessState restore;
    TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    tDiskManLocal dm;
    tString first, second, third("unchanged");
    // The folder argument is ignored, and the name is placed in the working directory. With prefix
    // "abcd" the name is 6 characters long, and with "ab" it is 8 characters and begins with "ab".
    ASSERT_TRUE(dm.getTempFileName("/ignored", "abcd", 1, first));
    EXPECT_EQ(first.Length(), 6);
    ASSERT_TRUE(dm.getTempFileName(nullptr, "ab", 1, second));
    EXPECT_EQ(second.Length(), 8);
    EXPECT_EQ(std::string(second.c_str()).substr(0, 2), "ab");
    EXPECT_STRNE(first.c_str(), second.c_str());
    // Each name is reserved by an empty file with mode 0600, which is why two calls never return
    // the same name.
    for (const tString* name : {&first, &second}) {
        struct stat status;
        ASSERT_EQ(stat(dir.file(name->c_str()).c_str(), &status), 0) << name->c_str();
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, 0);
    }
    // The reserved name is taken over by the create that follows, as the data sources do.
    int h = dm.FileCreate(first.c_str(), 0, 0, 0);
    EXPECT_GT(h, 0);
    dm.FileClose(h);
    ASSERT_EQ(chdir("/"), 0);
    // A prefix with a slash puts the name into folder "ab" under "/". Creating it fails, and the
    // output is left untouched.
    EXPECT_FALSE(dm.getTempFileName(nullptr, "ab/", 1, third)); // no folder "ab" in "/"
    EXPECT_STREQ(third.c_str(), "unchanged");
}

// --------------------------------------------------------------------------------------
// Names folded to lower case reach folders that have capitals

class MixedCase : public ::testing::Test {
protected:
    void SetUp() override {
        // The files on disk have capitals in "Documents", "Reports" and "Q1.txt". folded is the
        // same folder spelled all in lower case.
        docs = dir.file("Documents");
        ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((docs + "/Reports").c_str(), 0755), 0);
        writeFile(docs + "/Reports/Q1.txt", "first quarter");
        folded = lower(dir.path()) + "/documents";
    }
    TempDir dir;
    tDiskManLocal dm;
    std::string docs;
    std::string folded; // the whole path as the web application's folding leaves it
};

TEST_F(MixedCase, OpenAndTestReachTheRealNames) {
    // The folder names and the extension are spelled with the wrong case. FileExists and FileOpen
    // with last argument 1 must still find the file, 13 being the length of "first quarter".
    std::string name = dir.path() + "/DOCUMENTS/reports/q1.TXT";
    EXPECT_TRUE(dm.FileExists(name.c_str(), 0, 1));
    int h = dm.FileOpen(name.c_str(), 0, 0, "", 1, 1);
    ASSERT_GT(h, 0);
    char buffer[32] = {};
    EXPECT_EQ(dm.FileRead(h, buffer, sizeof buffer - 1), 13);
    EXPECT_STREQ(buffer, "first quarter");
    // GetFileName returns the corrected path with the real capitals, not the spelling that was
    // passed in.
    EXPECT_EQ(std::string(dm.GetFileName(h).c_str()), docs + "/Reports/Q1.txt");
    EXPECT_TRUE(dm.ExistDir((folded + "/reports").c_str()));
}

TEST_F(MixedCase, NewNamesKeepTheFoldedFormInTheRealFolder) {
    // The existing folders are matched to their real names, while the new last name is folded.
    // "New.TXT" is created as "new.txt" in "Reports", "Archive" as "archive", and the rename
    // target "Moved.txt" as "moved.txt".
    int h = dm.FileCreate((folded + "/reports/New.TXT").c_str(), 0, 0, 1);
    ASSERT_GT(h, 0);
    dm.FileClose(h);
    EXPECT_TRUE(exists(docs + "/Reports/new.txt"));
    EXPECT_EQ(dm.MakeDir((folded + "/Archive").c_str(), 1), 0);
    EXPECT_TRUE(isDir(docs + "/archive"));
    EXPECT_EQ(dm.FileRename((folded + "/reports/new.txt").c_str(),
                            (folded + "/archive/Moved.txt").c_str(), 1, 1),
              0);
    EXPECT_TRUE(exists(docs + "/archive/moved.txt"));
}

TEST_F(MixedCase, CreatingAnExistingNameTakesThatFile) {
    // Because q1.txt matches the existing Q1.txt, the create truncates and reuses that file
    // instead of making a second one beside it.
    int h = dm.FileCreate((folded + "/reports/q1.txt").c_str(), 0, 0, 1);
    ASSERT_GT(h, 0);
    dm.FileWriteString(h, "rewritten");
    dm.FileClose(h);
    EXPECT_EQ(readFile(docs + "/Reports/Q1.txt"), "rewritten");
    EXPECT_FALSE(exists(docs + "/Reports/q1.txt"));
}

TEST_F(MixedCase, ListingsDeletesAndTreesReachTheRealFolder) {
    tFileList list;
    // The folded pattern reaches the real folder, and the entry keeps its name as spelled on disk.
    EXPECT_EQ(dm.GetDirListEx((folded + "/reports/*.*").c_str(), "", list, 1, 1), 1);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_STREQ(list[0]->getName().c_str(), "Q1.txt");
    EXPECT_EQ(dm.FileDelete((folded + "/reports/q1.txt").c_str(), 1), 0);
    EXPECT_FALSE(exists(docs + "/Reports/Q1.txt"));
    // DelTree with a fully folded path still removes the real "Documents" folder and all it holds.
    EXPECT_TRUE(dm.DelTree(folded.c_str(), 0, 1));
    EXPECT_FALSE(exists(docs));
}

TEST_F(MixedCase, AnExactNameWinsOverACaselessMatch) {
    // Both "documents" and "Documents" now exist. A path that matches one exactly is kept as given
    // and is not moved to the other.
    ASSERT_EQ(mkdir(dir.file("documents").c_str(), 0755), 0);
    writeFile(dir.file("documents/q1.txt"), "lower");
    tString name((dir.path() + "/documents/q1.txt").c_str());
    EXPECT_EQ(GetFileNameCorrect(name), 0);
    EXPECT_EQ(std::string(name.c_str()), dir.path() + "/documents/q1.txt");
}

// Every folder name that exists is corrected, and the rest is kept as given. A missing last name
// still returns 0, a missing middle folder returns ENOENT, and a file used as a folder returns
// ENOTDIR.
TEST_F(MixedCase, GetFileNameCorrectResults) {
    struct {
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {docs + "/Reports/Q1.txt", 0, docs + "/Reports/Q1.txt"},
        {dir.path() + "/documents/reports/q1.txt", 0, docs + "/Reports/Q1.txt"},
        {dir.path() + "/documents/reports/new.txt", 0, docs + "/Reports/new.txt"},
        {dir.path() + "/documents/nothing/x.txt", ENOENT, docs + "/nothing/x.txt"},
        {dir.path() + "/documents/reports/q1.txt/x", ENOTDIR, docs + "/Reports/Q1.txt/x"},
    };
    for (const auto& c : cases) {
        tString name(c.in.c_str());
        EXPECT_EQ(GetFileNameCorrect(name), c.result) << c.in;
        EXPECT_EQ(std::string(name.c_str()), c.out) << c.in;
    }
}

TEST_F(MixedCase, ARootWithCapitalsIsFoundAfterFolding) {
    std::string app = docs + "/App";
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    std::string given = app + "/";
    tDiskManLocal handlers(given.c_str(), given.c_str());
    // A root given with capitals is stored folded. The create that follows still lands in the real
    // "App" folder.
    EXPECT_EQ(std::string(handlers.GetRootDir()), lower(app));
    tString full;
    handlers.ExpandPath("Report.TXT", full, 0, 1);
    int h = handlers.FileCreate(full.c_str(), 0, 0, 1);
    ASSERT_GT(h, 0);
    handlers.FileClose(h);
    EXPECT_TRUE(exists(app + "/report.txt"));
}

} // namespace
