// Zip archives: what we write is read by unzip and python3's zipfile, what zip writes we
// read, with and without passwords.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "archivetest.h"
#include "filecompress.h"
#include "list.h"
#include "testsupport.h"

using archivetest::md5;
using archivetest::pythonRead;
using archivetest::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::runOutput;
using testsupport::writeFile;

namespace {

// Builds the list in vector order; RoundTripCheckedByUnzipAndPython then expects the archive's
// entries in that same order.
tStringList listOf(const std::vector<std::string>& names) {
    tStringList list;
    for (const std::string& name : names)
        list.AddString(name.c_str());
    return list;
}

// Copies the list back into a vector so a whole listing compares in one EXPECT_EQ. zipListFiles
// fills it with pairs: each name, then its size as decimal text.
std::vector<std::string> strings(const tStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetString(i));
    return out;
}

// Extraction into a folder that exists: a top-level file into a missing one fails.
int extract(const std::string& archive, const std::string& folder,
            const std::string& password = "") {
    // Every level of the folder is created first. FoldersAndDestinations calls zipExtractAll
    // directly where it needs a destination that does not exist.
    std::filesystem::create_directories(folder);
    // A missing password reaches the library as "" rather than null. On an encrypted entry the
    // tests then expect -3.
    return zipExtractAll(nullptr, archive.c_str(), folder.c_str(), password.c_str());
}

int compress(const std::string& archive, const std::vector<std::string>& files,
             const std::string& base = "", const std::string& password = "") {
    // The base text is cut from each stored name. With dir.path() + "/" as base,
    // "/tmp/…/sub/c.txt" is stored as "sub/c.txt". The temporary list lives until the call
    // returns.
    return zipCompressFiles(nullptr, archive.c_str(), listOf(files), base.c_str(),
                            password.c_str());
}

} // namespace

TEST(Zip, RoundTripCheckedByUnzipAndPython) {
    testsupport::TempDir dir(true);
    // One entry mixes 1000 random bytes with 50000 identical ones, so it has both incompressible
    // and highly compressible data. The binary entry gets its own 300000 random bytes from a
    // different second argument.
    const std::string text = testsupport::randomBytes(1000, 1) + std::string(50000, 't');
    const std::string binary = testsupport::randomBytes(300000, 2);
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("a.txt"), text);
    writeFile(dir.file("b.bin"), binary);
    writeFile(dir.file("empty.txt"), "");
    writeFile(dir.file("sub/c.txt"), "in a folder");
    const std::string archive = dir.file("r.zip");
    ASSERT_EQ(0, compress(archive,
                          {dir.file("a.txt"), dir.file("b.bin"), dir.file("empty.txt"),
                           dir.file("sub/c.txt")},
                          dir.path() + "/"));
    // unzip -t checks every entry against its stored CRC. Only the exit status counts here,
    // because the output goes to /dev/null.
    EXPECT_EQ(0, run("unzip -t -q " + quoted(archive) + " > /dev/null"));
    const std::string listing = runOutput("unzip -l " + quoted(archive));
    for (const char* name : {"a.txt", "b.bin", "empty.txt", "sub/c.txt"})
        EXPECT_NE(std::string::npos, listing.find(name)) << listing;
    // pythonRead answers one line per entry, "name size md5", in archive order. An empty entry
    // still needs its line with size 0.
    EXPECT_EQ("a.txt " + std::to_string(text.size()) + " " + md5(text) + "\n" + "b.bin " +
                  std::to_string(binary.size()) + " " + md5(binary) + "\n" +
                  "empty.txt 0 d41d8cd98f00b204e9800998ecf8427e\n" + "sub/c.txt 11 " +
                  md5("in a folder") + "\n",
              pythonRead(archive));

    tStringList list;
    // Our own listing must match, name by name and size by size, in the order the files were
    // given.
    EXPECT_EQ(0, zipListFiles(nullptr, archive.c_str(), list, ""));
    EXPECT_EQ((std::vector<std::string>{"a.txt", std::to_string(text.size()), "b.bin",
                                        std::to_string(binary.size()), "empty.txt", "0",
                                        "sub/c.txt", "11"}),
              strings(list));

    // Extracting sub/c.txt must create "sub" inside the destination.
    ASSERT_EQ(0, extract(archive, dir.file("out"), ""));
    EXPECT_TRUE(text == readFile(dir.file("out/a.txt")));
    EXPECT_TRUE(binary == readFile(dir.file("out/b.bin")));
    EXPECT_EQ("", readFile(dir.file("out/empty.txt")));
    EXPECT_EQ("in a folder", readFile(dir.file("out/sub/c.txt")));
}

TEST(Zip, StoredNamesLoseBaseDirectoryDriveAndLeadingSlashes) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("n.txt"), "n");
    const std::string archive = dir.file("names");
    // "ondrel-test-" is not a prefix of the file's path. It is found and removed where it sits
    // inside the temp directory's name.
    ASSERT_EQ(0, compress(archive, {dir.file("n.txt")}, "ondrel-test-"));
    EXPECT_TRUE(std::filesystem::exists(archive + ".zip")); // no "." anywhere: ".zip" added
    tStringList list;
    ASSERT_EQ(0, zipListFiles(nullptr, (archive + ".zip").c_str(), list, ""));
    // "/tmp/ondrel-test-xxxxxxxx/n.txt" less the base text in its middle, less leading "/".
    const std::string expected =
        dir.file("n.txt").substr(1).replace(dir.file("n.txt").find("ondrel-test-") - 1, 12, "");
    EXPECT_EQ(expected, list.GetString(0));
    // An empty file list still gives an archive that python opens, with no entries.
    EXPECT_EQ(0, compress(dir.file("empty.zip"), {}));
    EXPECT_EQ("", pythonRead(dir.file("empty.zip")));
}

TEST(Zip, PasswordsBothWays) {
    testsupport::TempDir dir(true);
    const std::string content = "secret content " + std::string(20000, 's');
    writeFile(dir.file("s.txt"), content);
    const std::string ours = dir.file("ours.zip");
    ASSERT_EQ(0, compress(ours, {dir.file("s.txt")}, dir.path() + "/", "pw1"));
    EXPECT_EQ(0, run("unzip -P pw1 -t -q " + quoted(ours) + " > /dev/null"));
    // The stderr of unzip is discarded; only its failing status matters.
    EXPECT_NE(0, run("unzip -P wrong -t -q " + quoted(ours) + " > /dev/null 2>&1"));
    EXPECT_EQ("s.txt " + std::to_string(content.size()) + " " + md5(content) + "\n",
              pythonRead(ours, "pw1"));
    // Our own reader must take our own encrypted entry with the right password.
    EXPECT_EQ(0, extract(ours, dir.file("o1"), "pw1"));
    EXPECT_TRUE(content == readFile(dir.file("o1/s.txt")));

    // Archives of zip -P, deflated (sizes after the data) and stored.
    ASSERT_EQ(0, run("cd " + quoted(dir.path()) +
                     " && zip -q -P pw2 theirs.zip s.txt && zip -q "
                     "-0 -P pw2 stored.zip s.txt"));
    for (const char* name : {"theirs.zip", "stored.zip"}) {
        const std::string archive = dir.file(name);
        const std::string out = dir.file(std::string("o-") + name);
        EXPECT_EQ(0, extract(archive, out, "pw2")) << name;
        EXPECT_TRUE(content == readFile(out + "/s.txt")) << name;
        // A missing password fails at once; a wrong one at the check byte, except when its
        // one byte matches by chance (1 in 256): then the CRC catches it.
        const std::string none = dir.file(std::string("none-") + name);
        // Both readers, a missing password and a wrong one, run against both fixtures. Each gets
        // its own destination folder so one outcome cannot mask another.
        EXPECT_EQ(-3, extract(archive, none, "")) << name;
        EXPECT_FALSE(std::filesystem::exists(none + "/s.txt")) << name;
        const std::string bad = dir.file(std::string("bad-") + name);
        const int wrong = extract(archive, bad, "pw3");
        EXPECT_TRUE(wrong == -3 || wrong == -105) << name << " " << wrong;
    }
    // A password for a plain entry is ignored.
    const std::string plain = dir.file("plain.zip");
    ASSERT_EQ(0, compress(plain, {dir.file("s.txt")}, dir.path() + "/"));
    // Our extraction of an unencrypted archive succeeds with any password.
    EXPECT_EQ(0, extract(plain, dir.file("o2"), "anything"));
    EXPECT_EQ(std::string::npos, readFile(ours).find("secret content"));
}

TEST(Zip, MissingSourceOrArchive) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("c.txt"), "c");
    const std::string archive = dir.file("m.zip");
    // A missing middle source answers -1. c.txt, which comes after it, is not added (see the next
    // check).
    EXPECT_EQ(-1, compress(archive, {dir.file("a.txt"), dir.file("missing.txt"), dir.file("c.txt")},
                           dir.path() + "/"));
    // A properly closed archive with the entries before the failure, and no empty entry.
    EXPECT_EQ("a.txt 1 " + md5("a") + "\n", pythonRead(archive));
    // A missing archive answers -102 when extracting. Listing answers -1 both for a missing file
    // and for a file that is no zip, and leaves the list empty.
    EXPECT_EQ(-102,
              zipExtractAll(nullptr, dir.file("none.zip").c_str(), dir.file("o").c_str(), ""));
    tStringList list;
    EXPECT_EQ(-1, zipListFiles(nullptr, dir.file("none.zip").c_str(), list, ""));
    writeFile(dir.file("text.zip"), "no zip at all");
    EXPECT_EQ(-1, zipListFiles(nullptr, dir.file("text.zip").c_str(), list, ""));
    EXPECT_EQ(0, list.GetCount());
}

TEST(Zip, PatchedCrcFailsTheEntry) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("c.txt"), "checked content");
    const std::string archive = dir.file("crc.zip");
    ASSERT_EQ(0, compress(archive, {dir.file("c.txt")}, dir.path() + "/"));
    std::string bytes = readFile(archive);
    // The CRC in the local header (offset 14) and in the central directory entry.
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(std::string::npos, central);
    // Both copies are flipped alike, so the two headers still agree. Only the check of the
    // inflated data against its CRC can fail, and extract answers -105.
    bytes[14] ^= 1;
    bytes[central + 16] ^= 1;
    writeFile(archive, bytes);
    EXPECT_EQ(-105, extract(archive, dir.file("o"), ""));
}

TEST(Zip, NameOf300BytesListsAndExtractsWhole) {
    testsupport::TempDir dir(true);
    std::string relative;
    // Worked example: the loop adds 91-character segments (90 'n' plus "/") while the size is
    // under 200. That gives 91, 182, then 273. The remaining 27 'f' characters bring the name to
    // exactly 300: three folders and one file name.
    while (relative.size() < 200)
        relative += std::string(90, 'n') + "/";
    relative += std::string(300 - relative.size(), 'f');
    ASSERT_EQ(300u, relative.size());
    // rfind('/') cuts off the file name, leaving the three folder levels to create.
    std::filesystem::create_directories(dir.file(relative.substr(0, relative.rfind('/'))));
    writeFile(dir.file(relative), "long");
    const std::string archive = dir.file("long.zip");
    ASSERT_EQ(0, compress(archive, {dir.file(relative)}, dir.path() + "/"));
    // unzip must list the whole 300-byte name, not a shortened one.
    EXPECT_NE(std::string::npos, runOutput("unzip -l " + quoted(archive)).find(relative));
    tStringList list;
    ASSERT_EQ(0, zipListFiles(nullptr, archive.c_str(), list, ""));
    EXPECT_EQ(relative, list.GetString(0));
    ASSERT_EQ(0, extract(archive, dir.file("o"), ""));
    EXPECT_EQ("long", readFile(dir.file("o/" + relative)));
}

TEST(Zip, FoldersAndDestinations) {
    testsupport::TempDir dir(true);
    std::filesystem::create_directories(dir.file("src/d"));
    writeFile(dir.file("src/top.txt"), "top");
    writeFile(dir.file("src/d/in.txt"), "in");
    ASSERT_EQ(0, run("cd " + quoted(dir.file("src")) + " && zip -q -r ../tree.zip d top.txt"));
    ASSERT_EQ(0, run("cd " + quoted(dir.file("src")) + " && zip -q ../top.zip top.txt"));
    // A folder entry makes one level; a name with folders makes the destination itself.
    ASSERT_EQ(0,
              zipExtractAll(nullptr, dir.file("tree.zip").c_str(), dir.file("new/x").c_str(), ""));
    EXPECT_EQ("in", readFile(dir.file("new/x/d/in.txt")));
    EXPECT_EQ("top", readFile(dir.file("new/x/top.txt")));
    // kept: a top-level file into a missing destination fails.
    EXPECT_EQ(
        -1, zipExtractAll(nullptr, dir.file("top.zip").c_str(), dir.file("missing/y").c_str(), ""));
    // Existing files are overwritten.
    writeFile(dir.file("new/x/top.txt"), "old");
    ASSERT_EQ(0, extract(dir.file("top.zip"), dir.file("new/x"), ""));
    EXPECT_EQ("top", readFile(dir.file("new/x/top.txt")));
}

TEST(Zip, SourcesThatAreNoRegularFilesAreRefusedAtOnce) {
    testsupport::TempDir dir(true);
    // Opening a FIFO for reading with no writer would block, so these sources must be refused
    // before they are read.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo.zip").c_str(), 0600));
    ::alarm(20);
    const std::string archive = dir.file("s.zip");
    // Four sources are tried: a FIFO, the endless /dev/zero, a directory, and the archive being
    // written itself. Each must make compress answer -1.
    for (const std::string& source :
         {dir.file("fifo"), std::string("/dev/zero"), dir.path(), archive})
        EXPECT_EQ(-1, compress(archive, {source})) << source;
    EXPECT_EQ(-1, compress(dir.file("fifo.zip"), {})); // a FIFO is no archive either
    // A FIFO as archive fails on extraction with -102, as a missing archive does.
    EXPECT_EQ(-102, extract(dir.file("fifo.zip"), dir.file("o")));
    writeFile(dir.file("a.txt"), "a");
    // Reading /proc/self/mem from offset 0 fails. The error therefore comes while its entry is
    // being written, after a.txt was stored.
    EXPECT_EQ(-1, compress(archive, {dir.file("a.txt"), "/proc/self/mem"}, dir.path() + "/"));
    ::alarm(0);
    // The failed source's entry can never pass as the file: unzip and python reject it.
    EXPECT_NE(0, run("unzip -t -q " + quoted(archive) + " > /dev/null 2>&1"));
}

TEST(Zip, Helpers) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("crc.txt"), "123456789");
    char buffer[4];
    // crc starts at 1 so the checks show that the call overwrites it. On success it holds the
    // file's CRC; on a missing file it is set to 0.
    unsigned long crc = 1;
    // The buffer is smaller than the 9-byte file.
    EXPECT_EQ(0, getFileCrc(dir.file("crc.txt").c_str(), buffer, sizeof buffer, &crc));
    // The standard CRC-32 check value for "123456789".
    EXPECT_EQ(0xCBF43926ul, crc);
    EXPECT_EQ(-1, getFileCrc(dir.file("none").c_str(), buffer, sizeof buffer, &crc));
    EXPECT_EQ(0ul, crc);
    EXPECT_EQ(1, tZip::check_exist_file(dir.file("crc.txt").c_str()));
    EXPECT_EQ(0, tZip::check_exist_file(dir.file("none").c_str()));
    std::string deep = dir.file("m/k/d/");
    // data() gives the writable char* that makedir takes. The trailing slash still yields all
    // three levels and an answer of 1; an empty path answers 0.
    EXPECT_EQ(1, tZip::makedir(deep.data()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("m/k/d")));
    std::string empty;
    EXPECT_EQ(0, tZip::makedir(empty.data()));
    tFileCompress zip(nullptr);
    EXPECT_EQ(0, zip.CompressMethod("x.zip"));
}

TEST(Zip, MemoryEntriesReadFixtures) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "alpha");
    ASSERT_EQ(
        0, run("cd " + quoted(dir.path()) + " && zip -q -P pw p.zip a.txt && zip -q z.zip a.txt"));
    const std::string plain = readFile(dir.file("z.zip"));
    const std::string secret = readFile(dir.file("p.zip"));
    // Views a string's bytes as the unsigned char pointer that the memory functions take.
    auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    tStringList list;
    // The memory listing uses the same name-then-size pairs as zipListFiles.
    EXPECT_EQ(0, zipListMemory(bytes(plain), plain.size(), &list));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "5"}), strings(list));
    EXPECT_EQ(0, zipTestMemory(bytes(plain), plain.size(), nullptr));
    EXPECT_EQ(0, zipTestMemory(bytes(secret), secret.size(), "pw"));
    EXPECT_EQ(-3, zipTestMemory(bytes(secret), secret.size(), nullptr));
    const int wrong = zipTestMemory(bytes(secret), secret.size(), "no");
    EXPECT_TRUE(wrong == -3 || wrong == -105) << wrong; // -105: the check byte matched by chance
    // Ten bytes are too few to hold the archive's directory, so the listing fails with -1.
    EXPECT_EQ(-1, zipListMemory(bytes(plain), 10, &list));
    // A null buffer of length zero must answer a nonzero code.
    EXPECT_NE(0, zipTestMemory(nullptr, 0, nullptr));
}
