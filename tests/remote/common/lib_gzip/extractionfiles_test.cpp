// The files an extraction writes, both formats: where the file system refuses unnamed files,
// entries are written under a fresh hidden name as before, and the leftovers of killed
// extractions (our marked names) go with the next extraction that writes named files into
// their folder, once they are a day old; no file of the user's goes, whatever its name.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archives.h"
#include "archivetest.h"
#include "safeextract.h"
#include "testsupport.h"

using archivetest::Member;
using testsupport::readFile;
using testsupport::writeFile;

namespace fs = std::filesystem;

namespace {

// Unnamed files refused, as on a file system without them.
safeextract::ExtractionOptions namedFallback() {
    safeextract::ExtractionOptions options;
    options.unnamedFiles = false;
    return options;
}

struct Entry {
    std::string path;
    std::string content;
};

// An archive of the entries in either format; with damaged set the last entry's CRC is wrong.
std::string imageOf(bool zip, const std::vector<Entry>& entries, bool damaged = false) {
    std::vector<archivetest::ZipEntry> zipEntries;
    std::vector<Member> members;
    for (const Entry& e : entries) {
        zipEntries.push_back(archivetest::zipDeflated(e.path, e.content));
        members.push_back({archivetest::gzipMember(e.content, 0),
                           e.path.substr(e.path.rfind('/') + 1), e.path,
                           static_cast<uint32_t>(e.content.size())});
    }
    if (damaged) {
        zipEntries.back().crc ^= 1;
        std::string& bytes = members.back().bytes;
        bytes[bytes.size() - 5] ^= 0x10;
    }
    return zip ? archivetest::zipImage(zipEntries) : archivetest::rudezImage(2, "", members);
}

bool extract(bool zip, const std::string& archive, const std::string& folder,
             const safeextract::ExtractionOptions& options = {}) {
    fs::create_directories(folder);
    if (zip)
        return zipExtractAll(nullptr, archive.c_str(), folder.c_str(), "", options) == 0;
    return rudezExtractAll(archive.c_str(), "", folder.c_str(), options);
}

// The names in a folder, sorted, hidden ones included.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a name's modification time (of a link itself, not what it points to) that many
// seconds back.
void age(const std::string& path, long seconds) {
    const struct timespec then = {::time(nullptr) - seconds, 0};
    const struct timespec times[2] = {then, then};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

} // namespace

// Without unnamed files an entry is written under a fresh hidden name and renamed: a sound
// archive replaces the file, a damaged entry keeps it, and neither leaves a name behind. An
// entry whose name has the most bytes a file name may have gets a fresh name that fits too.
TEST(ExtractionFiles, NamedFallbackWritesAndKeepsAsBefore) {
    const std::string longest(NAME_MAX, 'n');
    testsupport::TempDir dir(true);
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "RUDez");
        const std::string folder = dir.file(zip ? "z" : "r");
        fs::create_directories(folder);
        writeFile(folder + "/keep.txt", "precious content");
        const std::string archive = dir.file(zip ? "a.zip" : "a.rdz");

        writeFile(archive, imageOf(zip, {{"a.txt", "first"}, {"keep.txt", "new content"}}, true));
        EXPECT_FALSE(extract(zip, archive, folder, namedFallback()));
        EXPECT_EQ("precious content", readFile(folder + "/keep.txt"));
        EXPECT_EQ((std::vector<std::string>{"a.txt", "keep.txt"}), namesIn(folder));

        writeFile(archive, imageOf(zip, {{"a.txt", "first"},
                                         {"keep.txt", "new content"},
                                         {longest, "long name"}}));
        EXPECT_TRUE(extract(zip, archive, folder, namedFallback()));
        EXPECT_EQ("new content", readFile(folder + "/keep.txt"));
        EXPECT_EQ("long name", readFile(folder + "/" + longest));
        EXPECT_EQ((std::vector<std::string>{"a.txt", "keep.txt", longest}), namesIn(folder));
    }
}

// What a killed extraction may leave: a regular file of ours under a marked fresh hidden name.
// An extraction that writes named files into its folder removes it once it is a day old; an
// extraction whose unnamed files work looks for none. The user's hidden backups, whose names
// have a dot and twelve letters or digits as the unmarked fresh names once had, stay in
// either, and so does anything not exactly of the marked form, not a regular file, another
// user's, or in a folder the extraction does not write to.
TEST(ExtractionFiles, OnlyOurMarkedLeftoversGoAndOnlyWhereNamedFilesAreWritten) {
    constexpr long kDay = safeextract::Extraction::kLeftoverAgeSeconds;
    struct Planted {
        std::string name;
        char kind; // 'f' file, 'l' link, 'd' folder, 'o' another user's file
        long ageSeconds;
        bool ours; // goes with an extraction that writes named files into its folder
    };
    std::vector<Planted> planted = {
        {".bashrc.202401151230", 'f', 2 * kDay, false},
        {".notes.backupABCDEF", 'f', 2 * kDay, false},
        {".a.txt.Zz0123456789", 'f', 2 * kDay, false},
        {".bash_history.backup202401", 'f', 2 * kDay, false},
        {".env.localstorage", 'f', 2 * kDay, false},
        {".mailmap.organization", 'f', 2 * kDay, false},
        {"sub/.deep.txt.AbCdEfGhIj12", 'f', 2 * kDay, false},
        {".big.bin.~ondrel-AbCdEfGhIj12", 'f', 2 * kDay, true},
        {".a.txt.~ondrel-000000000000", 'f', kDay + 60, true},
        {"sub/.deep.txt.~ondrel-zzzzzzzzzzzz", 'f', 2 * kDay, true},
        // The longest a marked name can be: the entry's name cut where the whole fits.
        {"." + std::string(NAME_MAX - 22, 'n') + ".~ondrel-AbCdEfGhIj12", 'f', 2 * kDay, true},
        {".recent.bin.~ondrel-AbCdEfGhIj12", 'f', 60 * 60, false},
        {".big.bin.~ondrel-AbCdEfGhIj1", 'f', 2 * kDay, false},   // eleven letters
        {".big.bin.~ondrel-AbCdEfGhIj123", 'f', 2 * kDay, false}, // thirteen
        {".big.bin.~ondrel-AbCdEfGh-j12", 'f', 2 * kDay, false},
        {".big.bin.~ondrel_AbCdEfGhIj12", 'f', 2 * kDay, false},
        {"big.bin.~ondrel-AbCdEfGhIj12", 'f', 2 * kDay, false},
        {"..~ondrel-AbCdEfGhIj12", 'f', 2 * kDay, false},
        {".link.bin.~ondrel-AbCdEfGhIj12", 'l', 2 * kDay, false},
        {".folder.bin.~ondrel-AbCdEfGhIj12", 'd', 2 * kDay, false},
        {"untouched/.x.txt.~ondrel-AbCdEfGhIj12", 'f', 2 * kDay, false},
    };
    // Another user's file under our name (only root can make one).
    if (::geteuid() == 0)
        planted.push_back({".theirs.bin.~ondrel-AbCdEfGhIj12", 'o', 2 * kDay, false});

    testsupport::TempDir dir(true);
    fs::create_directories(dir.file("outside"));
    writeFile(dir.file("outside/target"), "target");
    age(dir.file("outside/target"), 2 * kDay);
    for (bool named : {true, false}) {
        for (bool zip : {false, true}) {
            const std::string what =
                std::string(zip ? "zip" : "RUDez") + (named ? ", named files" : ", unnamed files");
            SCOPED_TRACE(what);
            const std::string folder = dir.file(std::string(zip ? "z" : "r") + (named ? "n" : "u"));
            fs::create_directories(folder + "/sub");
            fs::create_directories(folder + "/untouched");
            for (const Planted& p : planted) {
                const std::string path = folder + "/" + p.name;
                if (p.kind == 'l')
                    fs::create_symlink(dir.file("outside/target"), path);
                else if (p.kind == 'd')
                    fs::create_directory(path);
                else
                    writeFile(path, "left");
                if (p.kind == 'o') {
                    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
                }
                age(path, p.ageSeconds);
            }
            const std::string archive = dir.file(zip ? "a.zip" : "a.rdz");
            writeFile(archive, imageOf(zip, {{"a.txt", "first"}, {"sub/deep.txt", "deep"}}));
            ASSERT_TRUE(extract(zip, archive, folder,
                                named ? namedFallback() : safeextract::ExtractionOptions{}));
            for (const Planted& p : planted) {
                SCOPED_TRACE(p.name);
                EXPECT_EQ(!(named && p.ours),
                          fs::exists(fs::symlink_status(folder + "/" + p.name)));
            }
            EXPECT_EQ("first", readFile(folder + "/a.txt"));
            EXPECT_EQ("deep", readFile(folder + "/sub/deep.txt"));
            EXPECT_EQ("target", readFile(dir.file("outside/target")));
        }
    }
}

// An ordinary user names the unnamed file through /proc/self/fd as root does: its extraction
// writes every entry and leaves nothing else.
TEST(ExtractionFiles, AnOrdinaryUserGivesTheUnnamedFileItsName) {
    testsupport::TempDir dir(true);
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "RUDez");
        const std::string folder = dir.file(zip ? "z" : "r");
        fs::create_directories(folder + "/sub");
        const std::string archive = dir.file(zip ? "a.zip" : "a.rdz");
        writeFile(archive, imageOf(zip, {{"a.txt", "first"}, {"sub/deep.txt", "deep"}}));
        for (const std::string& path : {dir.path(), folder, folder + "/sub", archive})
            ASSERT_EQ(0, ::chown(path.c_str(), testsupport::ordinaryUser(),
                                 testsupport::ordinaryGroup()));
        EXPECT_EQ(0, testsupport::statusInChild(
                         [&] { return extract(zip, archive, folder) ? 0 : 1; }, true));
        EXPECT_EQ("first", readFile(folder + "/a.txt"));
        EXPECT_EQ("deep", readFile(folder + "/sub/deep.txt"));
        EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), namesIn(folder));
        EXPECT_EQ(std::vector<std::string>{"deep.txt"}, namesIn(folder + "/sub"));
    }
}
