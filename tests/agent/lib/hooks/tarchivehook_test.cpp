/*
 * Tests the archive hook against files in a fresh folder. A client on another system may write
 * names with a drive prefix, back-slashes and capitals; ZZIP, ZLIST and ZUNZIP normalise those
 * names and fold them to lower case. The second forms fold only when bChangeCase is set. A missing
 * archive answers a negative iErr and an empty list, and canExec takes only the archive ids. Each
 * fixture test lays out files with writeFile, passes messages straight to archive.exec, and then
 * checks iErr, the reply list or the files left on disk.
 */
#include "tarchivehook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "diskman.h"
#include "filehooks_fixtures.h"
#include "list.h"

using namespace filehooks;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The name as a client on another system writes it: drive prefix and back-slashes.
std::string foreign(const std::string& path) {
    // "/tmp/x/a.txt" becomes "C:\tmp\x\a.txt": the hook has to strip both the prefix and the
    // back-slashes before it can find the real file.
    std::string name = "C:" + path;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Capitalises the whole path, the temporary folder included, so the hook finds the file only if it
// folds every part back to lower case. TempDir's lower-case path is what makes that fold land on a
// real folder.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// The hook keeps a pointer to disk. Members are built in declaration order and destroyed in
// reverse, so disk is built before the hook and outlives it.
class ArchiveHookTest : public ::testing::Test {
protected:
    TempDir dir;
    tDiskManLocal disk;
    TArchiveHook archive{&disk};
};

// ZZIP, ZLIST and ZUNZIP fold every name, the archive's and the folders' too; back-slashes
// and a drive prefix are taken away before the archive layer sees a name.
TEST_F(ArchiveHookTest, ZipNamesAreNormalisedAndLowerCased) {
    std::filesystem::create_directories(dir.file("sub"));
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("sub/b.txt"), "bb");
    auto zip = make<MESSAGE_VX_ZZIP>();
    zip->sOutputFile = foreign(upper(dir.file("Out.Zip"))).c_str();
    zip->sFileList.AddString(foreign(upper(dir.file("a.txt"))).c_str());
    // Here only the part below the folder is in capitals, so folding has to reach names inside
    // sub-folders as well.
    zip->sFileList.AddString(foreign(dir.file("SUB/B.TXT")).c_str());
    // The trailing separator marks the base that is cut from each entry: ZLIST later shows "a.txt"
    // and "sub/b.txt", not full paths.
    zip->sBaseDir = foreign(upper(dir.path()) + "/").c_str();
    EXPECT_EQ(archive.exec(zip.get()), 1);
    EXPECT_EQ(zip->iErr, 0);
    // The archive was asked for as OUT.ZIP; it exists as out.zip only because the output name was
    // folded too.
    ASSERT_TRUE(exists(dir.file("out.zip")));

    auto list = make<MESSAGE_VX_ZLIST>();
    list->sFileName = foreign(upper(dir.file("out.zip"))).c_str();
    EXPECT_EQ(archive.exec(list.get()), 1);
    EXPECT_EQ(list->iErr, 0);
    // The reply alternates name and size: "a.txt" holds 1 byte and "sub/b.txt" holds 2.
    EXPECT_EQ(strings(list->sListaRet), (std::vector<std::string>{"a.txt", "1", "sub/b.txt", "2"}));

    std::filesystem::create_directories(dir.file("dest"));
    auto unzip = make<MESSAGE_VX_ZUNZIP>();
    unzip->sFileName = foreign(upper(dir.file("out.zip"))).c_str();
    unzip->sOutputPath = foreign(upper(dir.file("dest"))).c_str();
    EXPECT_EQ(archive.exec(unzip.get()), 1);
    EXPECT_EQ(unzip->iErr, 0);
    EXPECT_EQ(readFile(dir.file("dest/a.txt")), "a");
    EXPECT_EQ(readFile(dir.file("dest/sub/b.txt")), "bb");
}

// The forms with a flag keep the case when it is off, and fold it when it is on.
TEST_F(ArchiveHookTest, FlagOfTheSecondFormsDecidesTheCase) {
    writeFile(dir.file("Mixed.TXT"), "mixed");
    auto zip = make<MESSAGE_VX_ZZIP2>();
    zip->sOutputFile = foreign(dir.file("Keep.zip")).c_str();
    zip->sFileList.AddString(dir.file("Mixed.TXT").c_str());
    zip->sBaseDir = (dir.path() + "/").c_str();
    zip->bChangeCase = 0;
    archive.exec(zip.get());
    EXPECT_EQ(zip->iErr, 0);
    EXPECT_TRUE(exists(dir.file("Keep.zip")));
    // On a case-sensitive file system, Keep.zip existing with keep.zip absent shows that flag 0
    // left the case alone.
    EXPECT_FALSE(exists(dir.file("keep.zip")));

    // Lists the same archive with the flag off and on. With it on, the name Keep.zip is folded to
    // keep.zip, which is not there.
    for (unsigned char lower : {0, 1}) {
        auto list = make<MESSAGE_VX_ZLIST2>();
        list->sFileName = dir.file("Keep.zip").c_str();
        list->bChangeCase = lower;
        archive.exec(list.get());
        if (lower) {
            EXPECT_EQ(list->iErr, -1); // keep.zip does not exist
            EXPECT_EQ(list->sRetList.GetCount(), 0);
        } else {
            EXPECT_EQ(list->iErr, 0);
            // The stored entry keeps its capitals, and 5 is the length of "mixed".
            EXPECT_EQ(strings(list->sRetList), (std::vector<std::string>{"Mixed.TXT", "5"}));
        }
    }

    std::filesystem::create_directories(dir.file("Dest"));
    auto unzip = make<MESSAGE_VX_ZUNZIP2>();
    unzip->sFileName = dir.file("Keep.zip").c_str();
    unzip->sOutputPath = dir.file("Dest").c_str();
    unzip->bChangeCase = 0;
    archive.exec(unzip.get());
    EXPECT_EQ(unzip->iErr, 0);
    EXPECT_EQ(readFile(dir.file("Dest/Mixed.TXT")), "mixed");

    // With the flag on the lower-cased source does not exist: nothing is archived.
    auto folded = make<MESSAGE_VX_ZZIP2>();
    folded->sOutputFile = dir.file("folded.zip").c_str();
    folded->sFileList.AddString(dir.file("Mixed.TXT").c_str());
    // With the flag on, the source Mixed.TXT is looked up as mixed.txt, which does not exist, so
    // nothing is archived and iErr is -1.
    folded->bChangeCase = 1;
    archive.exec(folded.get());
    EXPECT_EQ(folded->iErr, -1);
}

TEST_F(ArchiveHookTest, MissingArchiveAnswersNegativeAndAnEmptyList) {
    auto list = make<MESSAGE_VX_ZLIST>();
    list->sFileName = dir.file("none.zip").c_str();
    archive.exec(list.get());
    EXPECT_EQ(list->iErr, -1);
    EXPECT_EQ(list->sListaRet.GetCount(), 0);
    auto unzip = make<MESSAGE_VX_ZUNZIP>();
    unzip->sFileName = dir.file("none.zip").c_str();
    unzip->sOutputPath = dir.path().c_str();
    archive.exec(unzip.get());
    // Only the sign of the unzip error is pinned; ZLIST's exact -1 is checked above.
    EXPECT_LT(unzip->iErr, 0);
}

// Walks a fixed set of ids each way; the second set includes ids that TFileIO's own test lists as
// its own (390, 33118).
TEST(ArchiveHook, TakesExactlyTheArchiveMessages) {
    for (unsigned short id : {387, 389, 41399, 41400, 41401, 41578, 41579, 41580})
        EXPECT_TRUE(TArchiveHook::canExec(id)) << id;
    for (unsigned short id : {390, 33118, 391, 0, 1})
        EXPECT_FALSE(TArchiveHook::canExec(id)) << id;
    // The hook has a null disk manager. The test only expects the archive family's dispatch to
    // answer 0 for a FILEEXISTS message, which lies outside the family.
    TArchiveHook archive(nullptr);
    auto other = make<MESSAGE_VX_FILEEXISTS>();
    EXPECT_EQ(families::archive::exec(archive, other.get()), 0);
}

} // namespace
