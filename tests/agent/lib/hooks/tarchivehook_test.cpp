#include "tarchivehook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filehooks_fixtures.h"

using namespace filehooks;

namespace {

TEST(ArchiveHook, ArchivesAnswerFailureWithoutAnEngine) {
    TempDir dir;
    TArchiveHook archive;
    auto zip = make<MESSAGE_VX_ZZIP2>();
    zip->sOutputFile = dir.file("out.zip").c_str();
    zip->sFileList.AddString(dir.file("a").c_str());
    EXPECT_EQ(archive.exec(zip.get()), 1);
    EXPECT_EQ(zip->iErr, -1);
    EXPECT_FALSE(exists(dir.file("out.zip")));

    auto list = make<MESSAGE_VX_ZLIST>();
    list->sFileName = dir.file("out.zip").c_str();
    archive.exec(list.get());
    EXPECT_EQ(list->iErr, -1);
    EXPECT_EQ(list->sListaRet.GetCount(), 0);

    auto unzip = make<MESSAGE_VX_ZUNZIP>();
    archive.exec(unzip.get());
    EXPECT_EQ(unzip->iErr, -1);
}

TEST(ArchiveHook, TakesExactlyTheArchiveMessages) {
    for (unsigned short id : {387, 389, 41399, 41400, 41401, 41578, 41579, 41580})
        EXPECT_TRUE(TArchiveHook::canExec(id)) << id;
    for (unsigned short id : {390, 33118, 391, 0, 1})
        EXPECT_FALSE(TArchiveHook::canExec(id)) << id;
    TArchiveHook archive;
    auto other = make<MESSAGE_VX_FILEEXISTS>();
    EXPECT_EQ(archive.exec(other.get()), 0);
}

} // namespace
