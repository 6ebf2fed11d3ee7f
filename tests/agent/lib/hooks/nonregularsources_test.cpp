// Sources a client names for the file messages that are not regular files: a FIFO without a
// writer, a folder and an endless character device. Every message is answered at once (an
// open that waited for a writer held the only worker, and with it every client), and sources
// whose bytes are read as data are refused with the file layer's code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "filehooks_fixtures.h"
#include "testsupport.h"
#include "tfilemanagerhook.h"
#include "tnanfor.h"
#include "tterminalmessagehook.h"

using namespace filehooks;

namespace {

constexpr int kFolderCode = 52;      // EISDIR
constexpr int kNotRegularCode = 160; // EINVAL

struct SpecialFile {
    const char* name;
    // Makes the file in dir (or names an existing one) and returns its path.
    std::string (*make)(const std::string& dir);
    int code;           // the refusal of a data source
    bool opensAsHandle; // FILEOPEN gives a handle
};

const SpecialFile kSpecialFiles[] = {
    {"Fifo",
     [](const std::string& dir) {
         const std::string path = dir + "/pipe";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     },
     kNotRegularCode, true},
    {"Folder",
     [](const std::string& dir) {
         const std::string path = dir + "/folder";
         EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
         return path;
     },
     kFolderCode, false},
    {"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); }, kNotRegularCode,
     true},
};

using testsupport::Deadline;

class NonRegularSource : public ::testing::TestWithParam<SpecialFile> {
protected:
    NonRegularSource() {
        terminal.installSubHook(TTerminalMessageHook::SubHookSlot::FileManager,
                                std::make_unique<TFileManagerHook>(&terminal));
        terminal.installSubHook(TTerminalMessageHook::SubHookSlot::NanFor,
                                std::make_unique<TNanFor>(&terminal));
        source = GetParam().make(dir.path());
    }
    template <class M> void run(M& message) { terminal.exec(&message); }
    int fileError() {
        auto m = make<MESSAGE_VX_FILEERROR>();
        run(*m);
        return m->nRet;
    }

    Deadline deadline;
    filehooks::TempDir dir;
    TTerminalMessageHook terminal;
    std::string source;
};

TEST_P(NonRegularSource, CopyIsRefused) {
    auto copy = make<MESSAGE_VX_FILECOPY>();
    copy->cFullSource = source.c_str();
    copy->cFullTarget = dir.file("copy").c_str();
    run(*copy);
    EXPECT_FALSE(copy->bRet);
    EXPECT_EQ(fileError(), GetParam().code);
    struct stat status;
    EXPECT_NE(::stat(dir.file("copy").c_str(), &status), 0) << "a target was made";
}

TEST_P(NonRegularSource, Base64ReadIsRefused) {
    auto image = make<MESSAGE_VX_GETBMPBUFFER>();
    image->cName = source.c_str();
    testing::internal::CaptureStdout();
    run(*image);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytesOf(image->buffer), "");
    EXPECT_EQ(fileError(), GetParam().code);
}

TEST_P(NonRegularSource, TextFileIsNotOpened) {
    auto open = make<MESSAGE_VX_NANFOROPEN>();
    open->cFile = source.c_str();
    run(*open);
    // Not open, so the record count is not answered (counting the lines of /dev/zero never
    // ended).
    auto last = make<MESSAGE_VX_NANFORLASTREC>();
    last->nLastRec = -7;
    run(*last);
    EXPECT_EQ(last->nLastRec, -7);
}

TEST_P(NonRegularSource, HandleOpensAtOnceAndItsChecksumIsRefused) {
    auto open = make<MESSAGE_VX_FILEOPEN>();
    open->cFileName = source.c_str();
    open->nMode = 0;
    run(*open);
    if (!GetParam().opensAsHandle) {
        EXPECT_EQ(open->handle, -1);
        EXPECT_EQ(fileError(), GetParam().code);
        return;
    }
    ASSERT_GE(open->handle, 1);
    // Reading what is not there answers at once as well.
    auto read = make<MESSAGE_VX_FILEREAD>();
    read->handle = open->handle;
    read->nBuffSize = 16;
    run(*read);
    auto sum = make<MESSAGE_VX_CHKSUM32>();
    sum->handle = open->handle;
    run(*sum);
    EXPECT_EQ(sum->nRet, 0u);
    EXPECT_EQ(fileError(), GetParam().code);
    auto close = make<MESSAGE_VX_FILECLOSE>();
    close->handle = open->handle;
    run(*close);
}

INSTANTIATE_TEST_SUITE_P(Table, NonRegularSource, ::testing::ValuesIn(kSpecialFiles),
                         [](const testing::TestParamInfo<SpecialFile>& info) {
                             return info.param.name;
                         });

} // namespace
