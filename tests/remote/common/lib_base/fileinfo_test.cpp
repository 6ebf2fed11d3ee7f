// Directory entries, listings, wildcard search, name order and tree removal, over real
// folders with files, subfolders, links (good and dangling) and a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "diskman.h"
#include "fileinfo.h"
#include "testsupport.h"
#include "vxbase.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// lstat, so a dangling link counts as present and a link is never followed.
bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A set ignores order and duplicates, for tests that check only which names are present.
std::set<std::string> names(const tFileList& list) {
    std::set<std::string> result;
    for (int i = 0; i < list.GetCount(); ++i)
        result.insert(list[i]->getName().c_str());
    return result;
}

// Keeps list order and duplicates, for the sort tests.
std::vector<std::string> orderOf(const tFileList& list) {
    std::vector<std::string> result;
    for (int i = 0; i < list.GetCount(); ++i)
        result.push_back(list[i]->getName().c_str());
    return result;
}

// Builds an entry with only name and size set, the two fields the sort tests compare.
tFileInfo* entry(const char* name, int size = 0) {
    auto* info = new tFileInfo;
    info->setName(name);
    info->setSize(size);
    return info;
}

class CwdGuard {
public:
    // Falls back to "/" when getcwd fails. The destructor aborts if it cannot return, because
    // later tests would otherwise run in the wrong directory.
    CwdGuard() {
        char buffer[4096];
        cwd = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    }
    ~CwdGuard() {
        if (chdir(cwd.c_str()) != 0)
            std::abort();
    }

private:
    std::string cwd;
};

// --------------------------------------------------------------------------------------
// tFileInfo

TEST(FileInfo, NewEntryIsEmptyAndAssignCopiesEverything) {
    // A new entry has every field zero and an empty name.
    tFileInfo info;
    EXPECT_EQ(info.getName().Length(), 0);
    EXPECT_EQ(info.getSize(), 0);
    EXPECT_EQ(info.getTime(), 0);
    EXPECT_EQ(info.getAttrib(), 0u);
    EXPECT_EQ(info.getStatusFailed(), 0);
    info.setName("name");
    info.setSize(42);
    info.setTime(1700000000);
    info.setAttrib(0x21);
    info.setStatusFailed(1);
    tFileInfo copy;
    copy.Assign(&info);
    EXPECT_STREQ(copy.getName().c_str(), "name");
    EXPECT_EQ(copy.getSize(), 42);
    EXPECT_EQ(copy.getTime(), 1700000000);
    EXPECT_EQ(copy.getAttrib(), 0x21u);
    EXPECT_EQ(copy.getStatusFailed(), 1);
    // setName(nullptr) leaves an empty name.
    copy.setName(nullptr);
    EXPECT_EQ(copy.getName().Length(), 0);
    // With attribute 0x21 the entry reads as a read-only file, and not as a folder, a hidden entry
    // or a link.
    EXPECT_TRUE(info.isFile());
    EXPECT_TRUE(info.isReadOnly());
    EXPECT_FALSE(info.isDirectory());
    EXPECT_FALSE(info.isHidden());
    EXPECT_FALSE(info.isSymbLink());
}

TEST(FileInfo, AttributeLetters) {
    struct {
        unsigned int attributes;
        const char* letters;
    } cases[] = {{0x31, "ADR"}, {0, ""},       {0x10, "D"},  {0x20, "A"}, {0x3FF7, "NHSADCREIOPZT"},
                 {0x8000, ""},  {0x10000, ""}, {0x1000, "O"}};
    for (const auto& c : cases) {
        tFileInfo info;
        info.setAttrib(c.attributes);
        // out starts as "junk", so the call must replace the text rather than append to it.
        tString out("junk");
        info.GetAttribFile(out);
        EXPECT_STREQ(out.c_str(), c.letters) << std::hex << c.attributes;
    }
}

TEST(FileInfo, SystemModesAndAttributes) {
    // Folders map to 0x10, regular files to 0x20, character devices to 0x8000 and block devices to
    // 0x10000. Pipes, sockets and links map to 0.
    EXPECT_EQ(tFileInfo::hostToFA(S_IFDIR | 0755), 0x10u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFREG | 0644), 0x20u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFCHR), 0x8000u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFBLK), 0x10000u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFIFO), 0u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFSOCK), 0u);
    EXPECT_EQ(tFileInfo::hostToFA(S_IFLNK), 0u);
    // The mapping back is not the reverse of hostToFA: 0x20 gives 0 instead of S_IFREG, and 0x4000
    // gives S_IFLNK.
    EXPECT_EQ(tFileInfo::FAToHost(0x20), 0);
    EXPECT_EQ(tFileInfo::FAToHost(0x10), S_IFDIR);
    EXPECT_EQ(tFileInfo::FAToHost(0x4000), S_IFLNK);
    EXPECT_EQ(tFileInfo::FAToHost(0x8000), S_IFCHR);
}

// --------------------------------------------------------------------------------------
// Name order

TEST(OrderbyFileName, EqualKeysAreExchangedAtEveryComparison) {
    tFileList list;
    for (const char* name : {"b", "A", "a"})
        list.Add(entry(name));
    // Equal keys are swapped whenever they meet. Starting from b,A,a, the first pass gives A,b,a
    // then A,a,b, and the second pass swaps the equal A and a, giving a,A,b.
    OrderbyFileName(list);
    EXPECT_EQ(orderOf(list), (std::vector<std::string>{"a", "A", "b"}));

    tFileList two;
    two.Add(entry("B"));
    two.Add(entry("a"));
    OrderbyFileName(two);
    EXPECT_EQ(orderOf(two), (std::vector<std::string>{"a", "B"}));
}

TEST(OrderbyFileName, BytesAboveAsciiSortByValueWithoutFolding) {
    tFileList list;
    // The bytes 0xC9 and 0xE9 are not folded. They compare as unsigned values above every ASCII
    // letter, so "Zed" ("zed" after folding) still sorts before both.
    for (const char* name : {"\xE9t\xE9", "Zed", "\xC9t\xE9", "alpha"})
        list.Add(entry(name));
    OrderbyFileName(list);
    EXPECT_EQ(orderOf(list), (std::vector<std::string>{"alpha", "Zed", "\xC9t\xE9", "\xE9t\xE9"}));
}

// The exchange sort as listings have always had it, on whole entries.
struct Row {
    // Mirrors the three entry fields that the random test checks: name, size and the failed flag.
    std::string name;
    int size;
    unsigned char flag;
};
// This is an exchange sort over the folded names, which swaps on >= so equal keys move too. Only
// name and size are exchanged, so the flag stays at its position, as the check at 787 expects of
// OrderbyFileName.
void referenceSort(std::vector<Row>& rows) {
    auto key = [](const std::string& s) {
        std::string k = s;
        for (char& c : k)
            c = static_cast<char>(tString::_toLowerASCII[static_cast<unsigned char>(c)]);
        return k;
    };
    for (int k = static_cast<int>(rows.size()) - 1; k >= 1; --k) {
        for (int i = 0; i < k; ++i) {
            if (std::strcmp(key(rows[i].name).c_str(), key(rows[i + 1].name).c_str()) >= 0) {
                std::swap(rows[i].name, rows[i + 1].name);
                std::swap(rows[i].size, rows[i + 1].size);
            }
        }
    }
}

TEST(OrderbyFileName, MatchesTheExchangeSortOnRandomListings) {
    // The fixed seed makes every round repeat identically from run to run.
    std::mt19937 random(20240601);
    const char* pool[] = {"a", "A", "b", "B", "ab", "Ab", "aB", "c.txt", "C.TXT", "_x", "Z", "z1"};
    for (int round = 0; round < 300; ++round) {
        // n runs from 0 to 11, so empty and one-entry lists are covered too.
        int n = static_cast<int>(random() % 12);
        // Even rounds append the index to make every name distinct. Odd rounds allow duplicate
        // names, so the swapping of equal keys is exercised.
        bool distinct = round % 2 == 0;
        std::vector<Row> rows;
        tFileList list;
        for (int i = 0; i < n; ++i) {
            std::string name = distinct ? std::string(pool[random() % 12]) + std::to_string(i)
                                        : pool[random() % 12];
            unsigned char flag = static_cast<unsigned char>(random() % 2);
            rows.push_back({name, i, flag});
            tFileInfo* info = entry(name.c_str(), i);
            info->setStatusFailed(flag);
            list.Add(info);
        }
        referenceSort(rows);
        OrderbyFileName(list);
        ASSERT_EQ(list.GetCount(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(std::string(list[i]->getName().c_str()), rows[i].name) << round;
            EXPECT_EQ(list[i]->getSize(), rows[i].size) << round;
            EXPECT_EQ(list[i]->getStatusFailed(), rows[i].flag) << round; // stays in place
        }
    }
}

// --------------------------------------------------------------------------------------
// Search and listings

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder holds two visible ".txt" files that differ in the case of their extension, a
        // dot file, a file without an extension, a subfolder, a link to it, a dangling link and a
        // pipe.
        d = dir.file("d");
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        writeFile(d + "/x.txt", "12345");
        writeFile(d + "/.x.txt", "hidden");
        writeFile(d + "/noext", "");
        writeFile(d + "/Upper.TXT", "up");
        ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("sub", (d + "/linkdir").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
        // The fixed time on x.txt lets getTime be compared exactly.
        struct utimbuf times = {1500000000, 1500000000};
        ASSERT_EQ(utime((d + "/x.txt").c_str(), &times), 0);
    }
    std::string pattern(const char* wildcard) const { return d + "/" + wildcard; }

    TempDir dir;
    tDiskManLocal dm;
    std::string d;
};

TEST_F(Listing, SearchFindsEveryEntryAndFlagsTheDanglingLink) {
    tFileInfo info;
    tvxDataFind* search = dm.FindFirst(pattern("*.*").c_str(), &info, 0, 0);
    ASSERT_NE(search, nullptr);
    std::set<std::string> found;
    int flagged = 0;
    // The dangling link is either returned with getStatusFailed set, leaving FileError at 161, or
    // skipped. Both outcomes are accepted, but no more than one flagged entry is.
    do {
        if (info.getStatusFailed())
            ++flagged;
        else
            found.insert(info.getName().c_str());
    } while (dm.FindNext(search, &info));
    EXPECT_TRUE(dm.FindClose(search));
    EXPECT_EQ(found, (std::set<std::string>{".", "..", "x.txt", ".x.txt", "noext", "Upper.TXT",
                                            "sub", "linkdir", "fifo"}));
    EXPECT_LE(flagged, 1);
    if (flagged == 1) {
        EXPECT_EQ(dm.FileError(), 161);
    }
}

TEST_F(Listing, WildcardsNeedALeadingDotSpelledOut) {
    tFileList list;
    // Neither the names beginning with a dot nor the dangling link are listed.
    EXPECT_EQ(dm.GetDirList(pattern("*").c_str(), "", list, 0, 0), 6);
    EXPECT_EQ(names(list),
              (std::set<std::string>{"x.txt", "noext", "Upper.TXT", "sub", "linkdir", "fifo"}));
    tFileList txt;
    // Without folding, "*.txt" misses "Upper.TXT".
    EXPECT_EQ(dm.GetDirList(pattern("*.txt").c_str(), "", txt, 0, 0), 1);
    EXPECT_EQ(names(txt), (std::set<std::string>{"x.txt"}));
    tFileList dotted;
    EXPECT_EQ(dm.GetDirList(pattern(".*.txt").c_str(), "", dotted, 0, 0), 1);
    EXPECT_EQ(names(dotted), (std::set<std::string>{".x.txt"}));
}

TEST_F(Listing, AFoldedPatternMatchesWithoutRegardToCase) {
    tFileList list;
    // The fourth argument 1 folds the pattern, so "*.TXT" matches both spellings.
    EXPECT_EQ(dm.GetDirList(pattern("*.TXT").c_str(), "", list, 1, 0), 2);
    EXPECT_EQ(names(list), (std::set<std::string>{"x.txt", "Upper.TXT"}));
}

TEST_F(Listing, ListingExShowsFoldersOnlyWhenAsked) {
    tFileList files;
    // Without letters, GetDirListEx returns the files, including the dot file and the pipe, but no
    // folders.
    EXPECT_EQ(dm.GetDirListEx(pattern("*.*").c_str(), "", files, 0, 0), 5);
    EXPECT_EQ(names(files),
              (std::set<std::string>{"x.txt", ".x.txt", "noext", "Upper.TXT", "fifo"}));
    // "D" in either case, alone or with other letters, adds ".", "..", "sub" and "linkdir".
    for (const char* letters : {"D", "d", "HSD"}) {
        tFileList all;
        EXPECT_EQ(dm.GetDirListEx(pattern("*.*").c_str(), letters, all, 0, 0), 9) << letters;
        EXPECT_EQ(names(all), (std::set<std::string>{".", "..", "x.txt", ".x.txt", "noext",
                                                     "Upper.TXT", "sub", "linkdir", "fifo"}));
    }
    tFileList hidden;
    // "H" alone gives the same five entries as no letters at all.
    EXPECT_EQ(dm.GetDirListEx(pattern("*.*").c_str(), "H", hidden, 0, 0), 5);
}

TEST_F(Listing, ListingFiltersByAttributeLetters) {
    struct {
        const char* letters;
        std::set<std::string> expected;
    } cases[] = {
        {"AD", {".", "..", "x.txt", ".x.txt", "noext", "Upper.TXT", "sub", "linkdir", "fifo"}},
        {nullptr, {".", "..", "x.txt", ".x.txt", "noext", "Upper.TXT", "sub", "linkdir", "fifo"}},
        {"D", {".", "..", "sub", "linkdir", "fifo"}},
        {"DD", {".", "..", "sub", "linkdir", "fifo"}},
        {"a", {"x.txt", ".x.txt", "noext", "Upper.TXT", "fifo"}},
        {"Q", {"fifo"}},
    };
    for (const auto& c : cases) {
        tFileList list;
        EXPECT_EQ(dm.GetDirList(pattern("*.*").c_str(), c.letters, list, 0, 0),
                  static_cast<int>(c.expected.size()))
            << (c.letters ? c.letters : "null");
        EXPECT_EQ(names(list), c.expected) << (c.letters ? c.letters : "null");
    }
}

TEST_F(Listing, EntriesCarrySizeTimeAndKind) {
    tFileList list;
    dm.GetDirListEx(pattern("*.*").c_str(), "D", list, 0, 0);
    std::map<std::string, const tFileInfo*> byName;
    for (int i = 0; i < list.GetCount(); ++i)
        byName[list[i]->getName().c_str()] = list[i];
    ASSERT_EQ(byName.count("x.txt"), 1u);
    EXPECT_EQ(byName["x.txt"]->getSize(), 5);
    EXPECT_EQ(byName["x.txt"]->getTime(), 1500000000);
    EXPECT_EQ(byName["x.txt"]->getAttrib(), 0x20u);
    EXPECT_EQ(byName["sub"]->getAttrib(), 0x10u);
    // The link reports the folder attribute of its target. The pipe maps to 0, as in
    // SystemModesAndAttributes.
    EXPECT_EQ(byName["linkdir"]->getAttrib(), 0x10u); // a link reports its target
    EXPECT_EQ(byName["fifo"]->getAttrib(), 0u);
    tString letters;
    byName["sub"]->GetAttribFile(letters);
    EXPECT_STREQ(letters.c_str(), "D");
}

TEST_F(Listing, ListingsAppendAndTheSortFlagSortsEverything) {
    tFileList list;
    // The return value counts only the entries this call adds. The list keeps the earlier x.txt,
    // so it holds 7 entries after the second call, which returns 6.
    EXPECT_EQ(dm.GetDirList(pattern("*.txt").c_str(), "", list, 0, 0), 1);
    // The sort flag orders the whole list, including the earlier entry, so both x.txt entries end
    // up together at the end. The order ignores case: "sub", "Upper.TXT", "x.txt".
    EXPECT_EQ(dm.GetDirList(pattern("*").c_str(), "", list, 0, 1), 6);
    EXPECT_EQ(orderOf(list), (std::vector<std::string>{"fifo", "linkdir", "noext", "sub",
                                                       "Upper.TXT", "x.txt", "x.txt"}));
    tFileList sorted;
    // "*" still skips "." and "..", so asking for folders adds only "sub" and "linkdir" here.
    dm.GetDirListEx(pattern("*").c_str(), "D", sorted, 0, 1);
    EXPECT_EQ(orderOf(sorted),
              (std::vector<std::string>{"fifo", "linkdir", "noext", "sub", "Upper.TXT", "x.txt"}));
}

TEST_F(Listing, AFolderOfDanglingLinksStillListsItsFile) {
    std::string only = dir.file("only");
    ASSERT_EQ(mkdir(only.c_str(), 0755), 0);
    // The six dangling links come before the real file in name order. The listing must step past
    // all of them.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(symlink("missing", (only + "/l" + std::to_string(i)).c_str()), 0);
    writeFile(only + "/real.txt", "x");
    tFileList list;
    EXPECT_EQ(dm.GetDirListEx((only + "/*.txt").c_str(), "", list, 0, 0), 1);
    EXPECT_EQ(names(list), (std::set<std::string>{"real.txt"}));
    tFileList none;
    // "l*" matches only dangling links, and none of them is listed.
    EXPECT_EQ(dm.GetDirListEx((only + "/l*").c_str(), "", none, 0, 0), 0);
}

TEST_F(Listing, APatternWithoutAFolderFindsNothing) {
    CwdGuard guard;
    ASSERT_EQ(chdir(d.c_str()), 0);
    tFileInfo info;
    // A pattern with no folder part, or with just "./", returns null even though the file exists.
    // "./sub/a.txt" is found.
    EXPECT_EQ(dm.FindFirst("x.txt", &info, 0, 0), nullptr);
    EXPECT_EQ(dm.FindFirst("./x.txt", &info, 0, 0), nullptr);
    writeFile(d + "/sub/a.txt", "a");
    tvxDataFind* search = dm.FindFirst("./sub/a.txt", &info, 0, 0);
    ASSERT_NE(search, nullptr);
    EXPECT_STREQ(info.getName().c_str(), "a.txt");
    EXPECT_FALSE(dm.FindNext(search, &info));
    dm.FindClose(search);
    // A folder that does not exist also gives null.
    EXPECT_EQ(dm.FindFirst((dir.file("missing") + "/*.*").c_str(), &info, 0, 0), nullptr);
}

TEST_F(Listing, SearchStateMisuse) {
    // Closing a null search succeeds. FindNext on null raises a tAssertException pointer, which
    // the catch must delete.
    EXPECT_TRUE(dm.FindClose(nullptr));
    bool raised = false;
    try {
        tFileInfo info;
        dm.FindNext(nullptr, &info);
    } catch (tAssertException* e) {
        raised = true;
        delete e;
    }
    EXPECT_TRUE(raised);
}

TEST_F(Listing, DeviceListTakesOnlyDevicesAndOtherSpecialFiles) {
    tFileList devices;
    // Character devices such as /dev/null are listed with attribute 0x8000.
    EXPECT_GE(dm.GetDeviceList("/dev/nul*", devices, 0), 1);
    ASSERT_TRUE(names(devices).count("null"));
    EXPECT_EQ(devices[0]->getAttrib(), 0x8000u);
    tFileList here;
    // In the listing folder only the pipe is taken. Files, folders and links are not.
    EXPECT_EQ(dm.GetDeviceList(pattern("*").c_str(), here, 0), 1);
    EXPECT_EQ(names(here), (std::set<std::string>{"fifo"}));
}

// --------------------------------------------------------------------------------------
// Tree removal

class TreeRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        // Beside the tree stand an outside folder and an outside file. The tree links to both,
        // from its top and from a deeper level, so any link that is followed would delete them.
        tree = dir.file("tree");
        outside = dir.file("outside");
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        writeFile(outside + "/keep.txt", "keep");
        writeFile(dir.file("outside.txt"), "keep too");
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
        // "..x" and the dot files check that names beginning with dots are removed and are not
        // taken for "." or "..".
        for (const char* name : {"a", ".a", "..x", "sub/b", "sub/deeper/c", "sub/.hidden"})
            writeFile(tree + "/" + name, name);
        ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0644), 0);
        ASSERT_EQ(symlink(outside.c_str(), (tree + "/to-folder").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/deeper/to-folder").c_str()), 0);
        ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), (tree + "/to-file").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);
    }
    TempDir dir;
    tDiskManLocal dm;
    std::string tree, outside;
};

TEST_F(TreeRemoval, RemovesEverythingButNeverFollowsALink) {
    // The links are removed as links, and the targets outside the tree survive.
    EXPECT_TRUE(dm.DelTree(tree.c_str(), 0, 0));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
    EXPECT_EQ(testsupport::readFile(dir.file("outside.txt")), "keep too");
}

TEST_F(TreeRemoval, ATrailingSlashNamesTheSameFolder) {
    EXPECT_TRUE(dm.DelTree((tree + "/").c_str(), 0, 0));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
}

TEST_F(TreeRemoval, ALinkAtTheTopIsRefused) {
    std::string alias = dir.file("alias");
    ASSERT_EQ(symlink(outside.c_str(), alias.c_str()), 0);
    // A link at the top is refused. Neither the link nor its target is removed.
    EXPECT_FALSE(dm.DelTree(alias.c_str(), 0, 0));
    EXPECT_TRUE(exists(alias));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
}

TEST_F(TreeRemoval, MissingFoldersAndFilesAreNoTrees) {
    EXPECT_FALSE(dm.DelTree(dir.file("missing").c_str(), 0, 0));
    // A missing folder fails with FileError 161. A regular file fails and is kept.
    EXPECT_EQ(dm.FileError(), 161);
    EXPECT_FALSE(dm.DelTree(dir.file("outside.txt").c_str(), 0, 0));
    EXPECT_TRUE(exists(dir.file("outside.txt")));
}

TEST_F(TreeRemoval, AFileHeldOpenStopsTheRemoval) {
    tDiskManLocal holder;
    // The handle is held by a different tDiskManLocal object, yet DelTree on dm still stops with
    // 699 and leaves the file in place.
    int h = holder.FileOpen((tree + "/sub/b").c_str(), 0, 0, "", 0, 1);
    ASSERT_GT(h, 0);
    EXPECT_FALSE(dm.DelTree(tree.c_str(), 0, 0));
    EXPECT_EQ(dm.FileError(), 699);
    EXPECT_TRUE(exists(tree + "/sub/b"));
    holder.FileClose(h);
    // Once the handle is closed, the same call removes the whole tree.
    EXPECT_TRUE(dm.DelTree(tree.c_str(), 0, 0));
    EXPECT_FALSE(exists(tree));
}

} // namespace
