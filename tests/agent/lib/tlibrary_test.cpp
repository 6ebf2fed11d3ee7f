// Loaded libraries: the plug-in name normaliser fixPath, the private copy of a library, and
// what a load teaches the loader. Loading and calling plug-ins is tested over the wire
// (tests/e2e/plugins_e2e_test.cpp).
#include "tlibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string kPlugins = ONDREL_TEST_PLUGINS;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

struct FixPathCase {
    const char* name;
    std::vector<std::string> files; // made below the folder before the call
    std::string given;              // "{dir}" the folder, "{win}" it as C:\...\...
    bool fits;
    std::string expected; // "{dir}" the folder
};

class FixPath : public ::testing::TestWithParam<FixPathCase> {};

TEST_P(FixPath, NormalisesTheNameAsTheLoaderWillSeeIt) {
    const FixPathCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.file("plugins"));
    for (const std::string& file : c.files)
        writeFile(dir.file(file), "x");
    const std::string windows = "C:" + replaceAll(dir.path(), "/", "\\");
    std::string path = replaceAll(replaceAll(c.given, "{dir}", dir.path()), "{win}", windows);
    const std::string before = path;

    EXPECT_EQ(fixPath(path), c.fits);
    EXPECT_EQ(path, c.fits ? replaceAll(c.expected, "{dir}", dir.path()) : before);
}

const std::string k255(255, 'e');
const std::string k32767(32767, 'n');

INSTANTIATE_TEST_SUITE_P(
    Names, FixPath,
    ::testing::Values(
        FixPathCase{"DriveDropped", {}, "C:\\tools\\calc.so", true, "/tools/calc.so"},
        FixPathCase{"DriveOfAFile", {"name.so"}, "{win}\\name.so", true, "{dir}/name.so"},
        FixPathCase{
            "RelativeBackslashes", {}, "no-such-folder\\calc.so", true, "no-such-folder/calc.so"},
        FixPathCase{"LibPrefixWhenOnlyItOpens",
                    {"plugins/libcalc.so"},
                    "{win}\\plugins\\calc.so",
                    true,
                    "{dir}/plugins/libcalc.so"},
        FixPathCase{"NameKeptWhenItOpens",
                    {"plugins/calc.so", "plugins/libcalc.so"},
                    "{dir}/plugins/calc.so",
                    true,
                    "{dir}/plugins/calc.so"},
        FixPathCase{
            "NameKeptWhenNeitherOpens", {}, "{dir}/plugins/calc.so", true, "{dir}/plugins/calc.so"},
        FixPathCase{"BareName", {}, "no-such-calc.so", true, "no-such-calc.so"},
        // The folder "." is dropped: the loader then searches the bare name.
        FixPathCase{"DotFolder", {}, "./no-such-calc.so", true, "no-such-calc.so"},
        FixPathCase{"DotsInFolders", {}, "a.b\\c.d\\name", true, "a.b/c.d/name"},
        FixPathCase{"HiddenName", {}, "{dir}/.hidden", true, "{dir}/.hidden"},
        FixPathCase{"LongestExtension", {}, "x." + k255.substr(1), true, "x." + k255.substr(1)},
        FixPathCase{"ExtensionTooLong", {}, "x." + k255, false, ""},
        FixPathCase{"LongestName", {}, k32767 + ".so", true, k32767 + ".so"},
        FixPathCase{"NameTooLong", {}, k32767 + "n.so", false, ""},
        FixPathCase{
            "LongestFolder", {}, k32767.substr(1) + "/x.so", true, k32767.substr(1) + "/x.so"},
        FixPathCase{"FolderTooLong", {}, k32767 + "/x.so", false, ""}),
    [](const ::testing::TestParamInfo<FixPathCase>& info) { return info.param.name; });

TEST(FixPath, AFifoUnderTheNameIsNotWaitedFor) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("calc.so").c_str(), 0600), 0);
    writeFile(dir.file("libcalc.so"), "x");
    std::string path = dir.file("calc.so");
    EXPECT_TRUE(fixPath(path));
    EXPECT_EQ(path, dir.file("calc.so"));
    // Nor by the loader: a FIFO is no library, and is refused at once.
    TLibrary library(path.c_str(), false);
    EXPECT_FALSE(library.load());
}

// The closed descriptor numbers below 1024 whose names ("/proc/self/fd/N") the loader knows
// for a library. Only closed numbers are asked: through an open one the loader would look at
// the file, and take the name for it when it holds that file.
std::vector<int> namesTheLoaderKnows() {
    std::vector<int> known;
    for (int number = 0; number < 1024; ++number) {
        if (::fcntl(number, F_GETFD) != -1 || errno != EBADF)
            continue;
        const std::string name = "/proc/self/fd/" + std::to_string(number);
        if (void* library = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            known.push_back(number);
            ::dlclose(library);
        } else {
            ::dlerror();
        }
    }
    return known;
}

// A library the loader holds for good (one the program links) is shared by the name the loader
// took it by: through a new name it would keep that name, and answer it for whatever file came
// later under it.
TEST(LibraryLoad, AFileTheLoaderHoldsIsSharedWithoutANewName) {
    void* linked = ::dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(linked, nullptr) << "the tests link libz.so.1 through the archive library";
    const std::vector<int> before = namesTheLoaderKnows();
    {
        TLibrary library("libz.so.1", false);
        ASSERT_TRUE(library.load());
        EXPECT_EQ(library.resolve("zlibVersion"), ::dlsym(linked, "zlibVersion"));
    }
    EXPECT_EQ(namesTheLoaderKnows(), before);
    ::dlclose(linked);
}

class PrivateCopy : public ::testing::Test {
protected:
    TempDir temp;
    ScopedEnv tmpdir{"TMPDIR", temp.path() + "/"};

    // The private copies in the temporary folder (other test folders live there too).
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            if (entry.path().filename().string().rfind("ondrel-library-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }
};

TEST_F(PrivateCopy, IsAPrivateFileOfTheTemporaryFolderLoadedInsteadAndDeletedWithTheLibrary) {
    const std::string original = kPlugins + "/textplugin.so";
    std::string copy;
    {
        TLibrary library(original.c_str(), true);
        ASSERT_TRUE(library.hasPrivateCopy());
        copy = library.getCopyPath();
        EXPECT_EQ(library.getPath(), copy);
        EXPECT_EQ(tempFiles(), std::vector<std::string>{copy});
        EXPECT_EQ(readFile(copy), readFile(original));
        struct stat status {};
        ASSERT_EQ(::stat(copy.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, ::geteuid());

        ASSERT_TRUE(library.load());
        EXPECT_NE(library.resolve("ExecInClientDLL"), nullptr);
        EXPECT_EQ(library.resolve("EXECINCLIENTDLL"), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(PrivateCopy, OfAFileThatCannotBeReadIsNotMade) {
    TempDir other;
    ASSERT_EQ(::mkfifo(other.file("fifo.so").c_str(), 0600), 0);
    for (const std::string& path :
         {other.file("missing.so"), other.file("fifo.so"), other.path()}) {
        TLibrary library(path.c_str(), true);
        EXPECT_FALSE(library.hasPrivateCopy()) << path;
        EXPECT_EQ(library.getPath(), path);
        EXPECT_EQ(library.getCopyPath(), "");
        EXPECT_FALSE(library.createCopy()) << path;
    }
    EXPECT_TRUE(tempFiles().empty());
}

} // namespace
