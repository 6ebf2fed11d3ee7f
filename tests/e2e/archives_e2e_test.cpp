// The archive messages over the wire against the real binary, in a lower-case folder (RUDez
// folds every name it handles, the destination's too): RUDez and zip round trips checked with
// the real gzip, unzip and python3's zipfile, passwords both ways, the ZLIST reply bytes,
// missing sources and archives, the table of hostile archives, no damage when a source
// fails or cannot be read without blocking, a failed entry that keeps the file it would
// replace, archives whose entries share their data, and large legitimate archives.
#include "agentprocess.h"
#include "agentsupport.h"
#include "archivetest.h"
#include "hostilearchives.h"
#include "requiredskip.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using agenttest::AgentProcess;
using archivetest::DirEntry;
using archivetest::md5;
using archivetest::Member;
using archivetest::pythonRead;
using archivetest::quoted;
using archivetest::ZipEntry;
using testsupport::randomBytes;
using testsupport::readFile;
using testsupport::run;
using testsupport::runOutput;
using testsupport::writeFile;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace fs = std::filesystem;

namespace {

// How long a test here waits for what only a slow machine delays (the reply to a large
// extraction, an agent's threads stopping): as long as ctest lets the longest of these tests
// run (tests/e2e/heavytests.cmake), so that slowness alone never fails one of them here.
constexpr int kSlowMs = 900000;

// The names in a folder, sorted (hidden ones included: a leftover would show).
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes free for the user in the folder's file system.
unsigned long long freeBytes(const std::string& folder) {
    struct statvfs room {};
    EXPECT_EQ(::statvfs(folder.c_str(), &room), 0);
    return static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// Whether every thread of the process is stopped (state T or t), within a bound.
bool allThreadsStopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < deadline) {
        bool stopped = true;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            const std::string stat = testsupport::readProcessFile(task.path().string() + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() ||
                (stat[close + 2] != 'T' && stat[close + 2] != 't'))
                stopped = false;
        }
        if (stopped && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether the process holds an unnamed file of the folder: its descriptor's link reads
// "<folder>/#<number> (deleted)".
bool holdsUnnamedFileIn(pid_t pid, const std::string& folder) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        const std::string deleted = " (deleted)";
        if (target.rfind(folder + "/#", 0) == 0 && target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            return true;
    }
    return false;
}

// One agent in console mode with its local log on, one connected client, and a lower-case
// work folder.
class ArchivesE2E : public agenttest::AgentClientTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    // RUDez: the archive that is written comes first, the file put into it second.
    bool zipFile(const std::string& archive, const std::string& file,
                 const std::string& password = "") {
        return sendBool(wireframes::message(ZIPFILE).text(archive).text(file).text(password).u8(0),
                        ZIPFILE);
    }
    // A request that may take minutes (large archives), positioned at its first field.
    Reply sendWithin(const Frame& request, std::uint16_t id, int timeoutMs) {
        std::string bytes;
        EXPECT_TRUE(client.exchange(request.bytes(), bytes, timeoutMs))
            << "no reply to " << hex(request);
        Reply reply(bytes);
        EXPECT_EQ(reply.id(), id);
        return reply;
    }
    // The destination is made first, as zunzip does. Some archives here write 100 MiB.
    int zunzip2(const std::string& archive, const std::string& folder, int timeoutMs = kSlowMs) {
        fs::create_directories(folder);
        return sendWithin(wireframes::message(ZUNZIP2).text(archive).text(folder).text("").u8(1),
                          ZUNZIP2, timeoutMs)
            .i32();
    }
    bool unzipFile(const std::string& archive, const std::string& folder,
                   const std::string& password = "") {
        return sendBool(
            wireframes::message(UNZIPFILE).text(archive).text(folder).text(password).u8(0),
            UNZIPFILE);
    }

    int zzip(const std::string& archive, const std::vector<std::string>& files,
             const std::string& base, const std::string& password = "") {
        Frame request = wireframes::message(ZZIP).text(archive).i32(static_cast<int>(files.size()));
        for (const std::string& file : files)
            request.text(file);
        return sendInt(request.text(base).text(password), ZZIP);
    }
    // The destination is made first: a top-level entry needs its folder.
    int zunzip(const std::string& archive, const std::string& folder,
               const std::string& password = "") {
        fs::create_directories(folder);
        return sendInt(wireframes::message(ZUNZIP).text(archive).text(folder).text(password),
                       ZUNZIP);
    }
    std::pair<std::vector<std::string>, int> zlist(const std::string& archive) {
        Reply reply = send(wireframes::message(ZLIST).text(archive).text(""), ZLIST);
        std::vector<std::string> names(std::max(0, reply.i32()));
        for (std::string& name : names)
            name = reply.text();
        const int result = reply.i32();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return {names, result};
    }

    testsupport::TempDir dir{true};
};

TEST_F(ArchivesE2E, RudezDirectoryBytesForATxt) {
    writeFile(dir.file("a.txt"), "hello");
    ASSERT_TRUE(zipFile(dir.file("one.rdz"), dir.file("a.txt")));
    const std::string bytes = readFile(dir.file("one.rdz"));
    ASSERT_GT(bytes.size(), 52u);
    EXPECT_EQ(std::string("\x44\x42\x41\x40\0\0\0\0", 8), bytes.substr(0, 8));
    const std::size_t directory = bytes.size() - 44;
    EXPECT_EQ(hex(archivetest::aTxtDirectory(static_cast<uint32_t>(directory))),
              hex(bytes.substr(directory)));
    writeFile(dir.file("m.gz"), bytes.substr(8, directory - 8));
    EXPECT_EQ(run("gzip -t " + quoted(dir.file("m.gz"))), 0);
    EXPECT_EQ(runOutput("gzip -dc " + quoted(dir.file("m.gz"))), "hello");
}

// Names come in the client's spelling (drive, back-slashes, capitals) and are folded.
TEST_F(ArchivesE2E, RudezRoundTripEachMemberPassesGzip) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "first file\n"},
        {"empty.txt", ""},
        {"random.bin", randomBytes(200000, 7)},
        {"zeros.dat", std::string(100000, '\0')},
    };
    const std::string archive = dir.file("all.rdz");
    for (const auto& [name, content] : files) {
        writeFile(dir.file(name), content);
        std::string spelled = "C:" + upper(dir.file(name));
        std::replace(spelled.begin(), spelled.end(), '/', '\\');
        EXPECT_TRUE(zipFile(upper(archive), spelled)) << name;
    }
    // kept: the same file again is a further entry under the same name (the stored path is
    // the base name, never the full name that the duplicate check compares); extraction
    // writes the later one over the earlier.
    writeFile(dir.file("a.txt"), "second a\n");
    EXPECT_TRUE(zipFile(archive, dir.file("a.txt")));
    const std::string written = readFile(archive);

    std::vector<std::pair<std::string, std::string>> stored = files;
    stored.emplace_back("a.txt", "second a\n");
    const std::vector<archivetest::DirEntry> entries = archivetest::rudezEntries(written);
    ASSERT_EQ(entries.size(), stored.size());
    EXPECT_EQ(entries[0].start, 8u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].name, stored[i].first);
        EXPECT_EQ(entries[i].path, stored[i].first);
        EXPECT_EQ(entries[i].size, stored[i].second.size());
        writeFile(dir.file("m.gz"),
                  written.substr(entries[i].start, entries[i].end - entries[i].start));
        // Each ZIPFILE appends: its member is written over the old directory, and when it is
        // the shorter, its range (start to the file's end after writing) keeps the leftover
        // directory bytes, which gzip reads past as trailing garbage. Readers locate a
        // member by its start.
        std::string said;
        const int status = run("gzip -t " + quoted(dir.file("m.gz")), said);
        EXPECT_TRUE(status == 0 ||
                    (status == 2 && said.find("trailing garbage ignored") != std::string::npos))
            << status << " " << said;
        EXPECT_TRUE(runOutput("gzip -dc " + quoted(dir.file("m.gz")) + " 2>/dev/null") ==
                    stored[i].second);
    }

    ASSERT_TRUE(unzipFile(archive, upper(dir.file("out"))));
    for (const auto& [name, content] : files) {
        if (name != "a.txt") {
            EXPECT_TRUE(readFile(dir.file("out/" + name)) == content) << name;
        }
    }
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "second a\n");
}

// The RUDez password decides only whether the agent opens the archive; it is never shown.
TEST_F(ArchivesE2E, RudezPasswordsRightWrongAndEmpty) {
    const std::string password = "s3cr3t-pw";
    writeFile(dir.file("p.txt"), "protected");
    writeFile(dir.file("q.txt"), "more");
    const std::string archive = dir.file("p.rdz");
    ASSERT_TRUE(zipFile(archive, dir.file("p.txt"), password));
    const std::string before = readFile(archive);
    EXPECT_EQ(before.find(password), std::string::npos);

    for (const std::string& wrong : {std::string(""), std::string("s3cr3t-pW"), password + "x"}) {
        EXPECT_FALSE(unzipFile(archive, dir.file("no"), wrong)) << wrong;
        EXPECT_FALSE(zipFile(archive, dir.file("q.txt"), wrong)) << wrong;
    }
    EXPECT_FALSE(fs::exists(dir.file("no/p.txt")));
    EXPECT_TRUE(before == readFile(archive));

    EXPECT_TRUE(zipFile(archive, dir.file("q.txt"), password));
    ASSERT_TRUE(unzipFile(archive, dir.file("yes"), password));
    EXPECT_EQ(readFile(dir.file("yes/p.txt")), "protected");
    EXPECT_EQ(readFile(dir.file("yes/q.txt")), "more");

    // An archive without a password is refused to one who names one.
    ASSERT_TRUE(zipFile(dir.file("open.rdz"), dir.file("p.txt")));
    EXPECT_FALSE(unzipFile(dir.file("open.rdz"), dir.file("no"), "x"));
    EXPECT_TRUE(unzipFile(dir.file("open.rdz"), dir.file("open")));

    EXPECT_TRUE(agent.waitForLog("RCV (VX_UNZIPFILE)"));
    EXPECT_EQ(agent.output().find(password), std::string::npos);
    EXPECT_EQ(agent.log().find(password), std::string::npos);
}

TEST_F(ArchivesE2E, ZipRoundTripCheckedByUnzipAndPythonAndTheListReplyBytes) {
    const std::string text = std::string(50000, 't') + randomBytes(1000, 1);
    const std::string binary = randomBytes(300000, 2);
    fs::create_directories(dir.file("sub"));
    writeFile(dir.file("a.txt"), text);
    writeFile(dir.file("b.bin"), binary);
    writeFile(dir.file("empty.txt"), "");
    writeFile(dir.file("sub/c.txt"), "in a folder");
    const std::string archive = dir.file("r.zip");
    ASSERT_EQ(
        zzip(archive,
             {dir.file("a.txt"), dir.file("B.BIN"), dir.file("empty.txt"), dir.file("sub/c.txt")},
             dir.path() + "/"),
        0);
    EXPECT_EQ(run("unzip -t -q " + quoted(archive) + " > /dev/null"), 0);
    const std::string listing = runOutput("unzip -l " + quoted(archive));
    for (const char* name : {"a.txt", "b.bin", "empty.txt", "sub/c.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << listing;
    EXPECT_EQ(pythonRead(archive), "a.txt " + std::to_string(text.size()) + " " + md5(text) + "\n" +
                                       "b.bin " + std::to_string(binary.size()) + " " +
                                       md5(binary) + "\n" +
                                       "empty.txt 0 d41d8cd98f00b204e9800998ecf8427e\n" +
                                       "sub/c.txt 11 " + md5("in a folder") + "\n");

    std::string reply;
    ASSERT_TRUE(client.exchange(wireframes::message(ZLIST).text(archive).text("").bytes(), reply));
    const Frame expected = Frame(wireframes::messageReplyHead(1, ZLIST))
                               .i32(8)
                               .text("a.txt")
                               .text(std::to_string(text.size()))
                               .text("b.bin")
                               .text(std::to_string(binary.size()))
                               .text("empty.txt")
                               .text("0")
                               .text("sub/c.txt")
                               .text("11")
                               .i32(0);
    EXPECT_EQ(hex(reply), hex(expected));
    // The second form answers the same list.
    Reply second = send(wireframes::message(ZLIST2).text(archive).text("").u8(1), ZLIST2);
    EXPECT_EQ(second.bytes().substr(9), expected.bytes().substr(9));

    ASSERT_EQ(zunzip(archive, dir.file("out")), 0);
    EXPECT_TRUE(readFile(dir.file("out/a.txt")) == text);
    EXPECT_TRUE(readFile(dir.file("out/b.bin")) == binary);
    EXPECT_EQ(readFile(dir.file("out/empty.txt")), "");
    EXPECT_EQ(readFile(dir.file("out/sub/c.txt")), "in a folder");
}

TEST_F(ArchivesE2E, ZipPasswordsBothWays) {
    const std::string content = "secret content " + std::string(20000, 's');
    writeFile(dir.file("s.txt"), content);
    const std::string ours = dir.file("ours.zip");
    ASSERT_EQ(zzip(ours, {dir.file("s.txt")}, dir.path() + "/", "pw1"), 0);
    EXPECT_EQ(readFile(ours).find("secret content"), std::string::npos);
    EXPECT_EQ(run("unzip -P pw1 -t -q " + quoted(ours) + " > /dev/null"), 0);
    EXPECT_NE(run("unzip -P wrong -t -q " + quoted(ours) + " > /dev/null 2>&1"), 0);
    EXPECT_EQ(pythonRead(ours, "pw1"),
              "s.txt " + std::to_string(content.size()) + " " + md5(content) + "\n");
    ASSERT_EQ(zunzip(ours, dir.file("o1"), "pw1"), 0);
    EXPECT_TRUE(readFile(dir.file("o1/s.txt")) == content);

    // zip -P, deflated (sizes after the data) and stored.
    ASSERT_EQ(run("cd " + quoted(dir.path()) +
                  " && zip -q -P pw2 theirs.zip s.txt && zip -q -0 -P pw2 stored.zip s.txt"),
              0);
    for (const std::string name : {"theirs.zip", "stored.zip"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(zunzip(dir.file(name), dir.file("o-" + name), "pw2"), 0);
        EXPECT_TRUE(readFile(dir.file("o-" + name + "/s.txt")) == content);
        // No password: refused before the target exists. A wrong one fails at the check
        // byte, or at the CRC when that one byte matches by chance.
        EXPECT_EQ(zunzip(dir.file(name), dir.file("none-" + name), ""), -3);
        EXPECT_FALSE(fs::exists(dir.file("none-" + name + "/s.txt")));
        const int wrong = zunzip(dir.file(name), dir.file("bad-" + name), "pw3");
        EXPECT_TRUE(wrong == -3 || wrong == -105) << wrong;
    }
    EXPECT_EQ(agent.output().find("pw1"), std::string::npos);
    EXPECT_EQ(agent.log().find("pw1"), std::string::npos);
}

TEST_F(ArchivesE2E, MissingSourceOrArchive) {
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("c.txt"), "c");
    const std::string archive = dir.file("m.zip");
    EXPECT_EQ(zzip(archive, {dir.file("a.txt"), dir.file("missing.txt"), dir.file("c.txt")},
                   dir.path() + "/"),
              -1);
    // The entries before the failure, properly closed, and no empty entry for the missing one.
    EXPECT_EQ(pythonRead(archive), "a.txt 1 " + md5("a") + "\n");
    EXPECT_EQ(zunzip(dir.file("none.zip"), dir.file("o")), -102);
    EXPECT_EQ(zlist(dir.file("none.zip")), std::make_pair(std::vector<std::string>{}, -1));
    writeFile(dir.file("text.zip"), "no zip at all");
    EXPECT_EQ(zlist(dir.file("text.zip")), std::make_pair(std::vector<std::string>{}, -1));

    EXPECT_FALSE(zipFile(dir.file("new.rdz"), dir.file("missing.txt")));
    EXPECT_FALSE(fs::exists(dir.file("new.rdz")));
    ASSERT_TRUE(zipFile(dir.file("old.rdz"), dir.file("a.txt")));
    const std::string before = readFile(dir.file("old.rdz"));
    EXPECT_FALSE(zipFile(dir.file("old.rdz"), dir.file("missing.txt")));
    EXPECT_TRUE(before == readFile(dir.file("old.rdz")));
    EXPECT_FALSE(unzipFile(dir.file("none.rdz"), dir.file("o")));
}

TEST_F(ArchivesE2E, HostileArchivesChangeNothingOutsideTheDestination) {
    hostilearchives::checkEveryCase(
        [this](bool zip, const std::string& archive, const std::string& dest) {
            if (zip)
                return sendInt(wireframes::message(ZUNZIP2).text(archive).text(dest).text("").u8(1),
                               ZUNZIP2) == 0;
            return unzipFile(archive, dest);
        });
}

// A source whose reads fail midway (/proc/self/mem is a regular file whose first page is not
// mapped) leaves an archive as it was; a FIFO and a device are refused without waiting, and the
// agent answers the next request.
TEST_F(ArchivesE2E, NoDamageWhenASourceFailsOrWouldBlock) {
    writeFile(dir.file("a.txt"), "kept content");
    const std::string archive = dir.file("keep.rdz");
    ASSERT_TRUE(zipFile(archive, dir.file("a.txt")));
    const std::string before = readFile(archive);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& source :
         std::vector<std::string>{"/proc/self/mem", dir.file("fifo"), "/dev/zero"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(zipFile(archive, source));
        EXPECT_TRUE(before == readFile(archive));
        EXPECT_FALSE(zipFile(dir.file("new.rdz"), source));
        EXPECT_FALSE(fs::exists(dir.file("new.rdz")));
        EXPECT_EQ(zzip(dir.file("n.zip"), {source}, ""), -1);
    }
    // Neither is an archive either.
    EXPECT_FALSE(unzipFile(dir.file("fifo"), dir.file("o")));
    EXPECT_EQ(zunzip(dir.file("fifo"), dir.file("o")), -102);
    EXPECT_EQ(zlist("/dev/zero").second, -1);

    writeFile(dir.file("b.txt"), "next");
    EXPECT_TRUE(zipFile(archive, dir.file("b.txt")));
    ASSERT_TRUE(unzipFile(archive, dir.file("out")));
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "kept content");
    EXPECT_EQ(readFile(dir.file("out/b.txt")), "next");
}

// Each row holds a sound entry a.txt and then keep.txt, whose data fail their check; the
// folder already holds keep.txt. The answer is the format's failure, a.txt stays extracted,
// keep.txt keeps its content and nothing else is left in the folder.
TEST_F(ArchivesE2E, AFailedEntryKeepsTheFileItWouldReplace) {
    const std::string content = randomBytes(30000, 7) + std::string(30000, 'k');
    ZipEntry zipCrc = archivetest::zipDeflated("keep.txt", content);
    zipCrc.crc ^= 1;
    ZipEntry zipCut = archivetest::zipDeflated("keep.txt", content);
    zipCut.data.resize(zipCut.data.size() / 2); // the deflate stream ends early
    ZipEntry zipShort = archivetest::zipDeflated("keep.txt", content);
    zipShort.size += 1000; // the data end before the size the entry announces
    const auto size = static_cast<uint32_t>(content.size());
    Member rudezCrc{archivetest::gzipMember(content, 0), "keep.txt", "keep.txt", size};
    rudezCrc.bytes[rudezCrc.bytes.size() - 5] ^= 0x10;
    Member rudezCut{archivetest::gzipMember(content, 0), "keep.txt", "keep.txt", size};
    rudezCut.bytes.resize(rudezCut.bytes.size() / 2);
    // The directory gives 10 bytes for a member of 60,000; and more than the member holds.
    const Member rudezUnder{archivetest::gzipMember(content, 0), "keep.txt", "keep.txt", 10};
    const Member rudezOver{archivetest::gzipMember(content, 0), "keep.txt", "keep.txt",
                           size + 1000};
    const ZipEntry zipA = archivetest::zipDeflated("a.txt", "first");
    const Member rudezA{archivetest::gzipMember("first", 0), "a.txt", "a.txt", 5};

    struct Row {
        const char* what;
        bool zip;
        std::string image;
        int answer; // zip: iErr; RUDez: bRet
    };
    const std::vector<Row> rows = {
        {"zip, bad CRC", true, archivetest::zipImage({zipA, zipCrc}), -105},
        {"zip, data cut short", true, archivetest::zipImage({zipA, zipCut}), -3},
        {"zip, data short of its size", true, archivetest::zipImage({zipA, zipShort}), -105},
        {"RUDez, bad CRC", false, archivetest::rudezImage(2, "", {rudezA, rudezCrc}), 0},
        {"RUDez, cut member", false, archivetest::rudezImage(2, "", {rudezA, rudezCut}), 0},
        {"RUDez, size under its member", false,
         archivetest::rudezImage(2, "", {rudezA, rudezUnder}), 0},
        {"RUDez, size over its member", false, archivetest::rudezImage(2, "", {rudezA, rudezOver}),
         0},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string folder = dir.file("d" + std::to_string(i));
        fs::create_directories(folder);
        writeFile(folder + "/keep.txt", "precious content");
        const std::string archive = dir.file("a" + std::to_string(i) + (row.zip ? ".zip" : ".rdz"));
        writeFile(archive, row.image);
        if (row.zip)
            EXPECT_EQ(zunzip2(archive, folder), row.answer);
        else
            EXPECT_EQ(unzipFile(archive, folder), row.answer != 0);
        EXPECT_EQ(readFile(folder + "/keep.txt"), "precious content");
        EXPECT_EQ(readFile(folder + "/a.txt"), "first");
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"a.txt", "keep.txt"}));
    }
}

// The user's hidden backups, two days old, whose names have a dot and twelve letters or digits
// at their end (the form the extraction's own temporaries once had), stay where an archive of
// one entry is extracted, in each format; the entry is written beside them.
TEST_F(ArchivesE2E, TheUsersHiddenBackupsStayWhereAnArchiveIsExtracted) {
    const std::vector<std::string> backups = {
        ".bashrc.202401151230",       ".notes.backupABCDEF", ".a.txt.Zz0123456789",
        ".bash_history.backup202401", ".env.localstorage",   ".mailmap.organization",
    };
    writeFile(dir.file("a.txt"), "first");
    ASSERT_TRUE(zipFile(dir.file("one.rdz"), dir.file("a.txt")));
    writeFile(dir.file("one.zip"),
              archivetest::zipImage({archivetest::zipDeflated("a.txt", "first")}));
    const struct timespec twoDaysAgo = {::time(nullptr) - 2 * 24 * 60 * 60, 0};
    const struct timespec times[2] = {twoDaysAgo, twoDaysAgo};
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "ZUNZIP2" : "UNZIPFILE");
        const std::string folder = dir.file(zip ? "z" : "r");
        fs::create_directories(folder);
        for (const std::string& name : backups) {
            writeFile(folder + "/" + name, "the user's " + name);
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
        }
        if (zip)
            EXPECT_EQ(zunzip2(dir.file("one.zip"), folder), 0);
        else
            EXPECT_TRUE(unzipFile(dir.file("one.rdz"), folder));
        EXPECT_EQ(readFile(folder + "/a.txt"), "first");
        for (const std::string& name : backups)
            EXPECT_EQ(readFile(folder + "/" + name), "the user's " + name);
        std::vector<std::string> expected = backups;
        expected.push_back("a.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(folder), expected);
    }
}

// About 100 KB of archive over one entry of 100 MiB of zeros, named 20 times: the zip's 20
// central entries point at one local entry, the RUDez directory lists one member 20 times.
// The zip writes its first entry and refuses the second as a damaged archive; the RUDez
// directory is refused before anything is written. The agent answers at once and goes on.
TEST_F(ArchivesE2E, EntriesOverTheSameDataAreRefused) {
    const archivetest::Zeros zeros = archivetest::deflatedZeros(100u << 20);
    const auto size = static_cast<uint32_t>(zeros.size);
    std::vector<std::pair<std::size_t, std::string>> central;
    std::vector<DirEntry> directory;
    char name[24];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(name, sizeof name, "z%02d.bin", i);
        central.emplace_back(0, name);
    }
    const std::string zip =
        archivetest::zipImage({ZipEntry{"z00.bin", zeros.deflated, 8, zeros.crc, size}}, central);
    std::string rudez = archivetest::rudezImage(
        2, "", {Member{archivetest::gzipMember(zeros), "z00.bin", "z00.bin", size}});
    const std::vector<archivetest::DirEntry> one = archivetest::rudezEntries(rudez);
    ASSERT_EQ(one.size(), 1u);
    for (int i = 0; i < 20; ++i) {
        std::snprintf(name, sizeof name, "z%02d.bin", i);
        directory.push_back({name, name, one[0].start, one[0].end, one[0].size});
    }
    rudez = rudez.substr(0, one[0].end) + archivetest::rudezDirectory(2, "", directory);
    ASSERT_LT(zip.size(), 120000u);
    ASSERT_LT(rudez.size(), 120000u);
    writeFile(dir.file("bomb.zip"), zip);
    writeFile(dir.file("bomb.rdz"), rudez);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(zunzip2(dir.file("bomb.zip"), dir.file("z")), -103);
    const auto zipDone = std::chrono::steady_clock::now();
    EXPECT_FALSE(unzipFile(dir.file("bomb.rdz"), dir.file("r")));
    const auto rudezDone = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf(
        "zip refused after %lld ms, RUDez after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<ms>(zipDone - started).count()),
        static_cast<long long>(std::chrono::duration_cast<ms>(rudezDone - zipDone).count()));

    EXPECT_EQ(namesIn(dir.file("z")), std::vector<std::string>{"z00.bin"});
    EXPECT_EQ(fs::file_size(dir.file("z/z00.bin")), zeros.size);
    EXPECT_EQ(namesIn(dir.file("r")), std::vector<std::string>{});
    writeFile(dir.file("s.txt"), "sound");
    ASSERT_TRUE(zipFile(dir.file("s.rdz"), dir.file("s.txt")));
    ASSERT_TRUE(unzipFile(dir.file("s.rdz"), dir.file("r")));
    EXPECT_EQ(readFile(dir.file("r/s.txt")), "sound");
}

// 10,000 small entries in folders of 100, in each format: every one is extracted.
TEST_F(ArchivesE2E, TenThousandSmallEntriesExtract) {
    std::vector<ZipEntry> zipEntries;
    std::vector<Member> members;
    char name[32];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(name, sizeof name, "f%02d/e%05d.txt", i / 100, i);
        const std::string content = "entry " + std::to_string(i) + "\n";
        zipEntries.push_back(archivetest::zipDeflated(name, content));
        members.push_back({archivetest::gzipMember(content, 0), name + 4, name,
                           static_cast<uint32_t>(content.size())});
    }
    writeFile(dir.file("many.zip"), archivetest::zipImage(zipEntries));
    writeFile(dir.file("many.rdz"), archivetest::rudezImage(2, "", members));
    EXPECT_EQ(zunzip2(dir.file("many.zip"), dir.file("z"), kSlowMs), 0);
    EXPECT_EQ(sendWithin(wireframes::message(UNZIPFILE)
                             .text(dir.file("many.rdz"))
                             .text(dir.file("r"))
                             .text("")
                             .u8(0),
                         UNZIPFILE, kSlowMs)
                  .u8(),
              1);
    for (const char* folder : {"z", "r"}) {
        SCOPED_TRACE(folder);
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.file(folder)))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 10000u);
        EXPECT_EQ(readFile(dir.file(std::string(folder) + "/f00/e00000.txt")), "entry 0\n");
        EXPECT_EQ(readFile(dir.file(std::string(folder) + "/f99/e09999.txt")), "entry 9999\n");
    }
}

// An entry past 4 GiB over the wire: a zip of one entry of 4 GiB and 1 MiB of zeros, deflated
// over 1,000 times smaller (about 4 MB), with Zip64 sizes as writers give them (python3's
// zipfile reads them so). ZLIST lists its true size, not the 32-bit marker, and ZUNZIP2
// extracts all of it, past the output cap's floor of 4 GiB: the cap of so small an archive is
// 1,100 times its size. The fixture is made here at the cost of a few mebibytes; what our
// writer makes of such a source is checked by Zip64.AFourGiBSourceIsReadWholeByUnzipAndPython.
// Skipped only where the temporary folder has less room (a failure under ONDREL_REQUIRE_ALL=1).
TEST_F(ArchivesE2E, AnEntryPastFourGiBListsAndExtractsWhole) {
    constexpr uint64_t kSize = (4ULL << 30) + (1ULL << 20);
    const unsigned long long free = freeBytes(dir.path());
    if (free < kSize + (1ULL << 30))
        ONDREL_SKIP_UNLESS_REQUIRED()
            << "needs 5 GiB free in " << dir.path() << ", has " << (free >> 20) << " MiB";
    const archivetest::Zeros zeros = archivetest::deflatedZeros(kSize);
    const std::string archive = dir.file("big.zip");
    writeFile(archive, archivetest::zip64Image("big.bin", zeros));
    EXPECT_LT(fs::file_size(archive) * 1000, kSize);
    EXPECT_EQ(runOutput(archivetest::python3() + " -c " +
                        quoted("import sys, zipfile\n"
                               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                               "    print(i.filename, i.file_size, i.compress_size, i.CRC)\n") +
                        " " + quoted(archive) + " 2>&1"),
              "big.bin " + std::to_string(kSize) + " " + std::to_string(zeros.deflated.size()) +
                  " " + std::to_string(zeros.crc) + "\n");

    EXPECT_EQ(zlist(archive),
              std::make_pair(std::vector<std::string>{"big.bin", std::to_string(kSize)}, 0));
    EXPECT_EQ(zunzip2(archive, dir.file("out"), kSlowMs), 0);
    EXPECT_EQ(fs::file_size(dir.file("out/big.bin")), kSize);
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"big.bin"});
}

// An agent killed while it writes an entry of 1 GiB over big.bin, in each format, leaves the
// old big.bin as it was and nothing else: the entry is an unnamed file until it is complete.
// The agent is stopped (SIGSTOP) again and again and its descriptors read; it is killed while
// stopped, once it holds the entry's unnamed file.
TEST(ArchivesKilled, AKilledExtractionLeavesOnlyTheOldFile) {
    constexpr uint64_t kSize = 1ULL << 30;
    testsupport::TempDir dir(true);
    const unsigned long long free = freeBytes(dir.path());
    if (free < 2 * kSize)
        ONDREL_SKIP_UNLESS_REQUIRED() << "needs 2 GiB free in " << dir.path() << ", has "
                                      << (free >> 20) << " MiB";
    const archivetest::Zeros zeros = archivetest::deflatedZeros(kSize);
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "RUDez");
        const std::string folder = dir.file(zip ? "z" : "r");
        fs::create_directories(folder);
        writeFile(folder + "/big.bin", "old content");
        const std::string archive = dir.file(zip ? "big.zip" : "big.rdz");
        writeFile(archive, zip ? archivetest::zipImage({ZipEntry{"big.bin", zeros.deflated, 8,
                                                                 zeros.crc,
                                                                 static_cast<uint32_t>(kSize)}})
                               : archivetest::rudezImage(
                                     2, "", {Member{archivetest::gzipMember(zeros), "big.bin",
                                                    "big.bin", static_cast<uint32_t>(kSize)}}));

        AgentProcess agent;
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        testsupport::WsClient client;
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
        const Frame request =
            zip ? wireframes::message(ZUNZIP2).text(archive).text(folder).text("").u8(1)
                : wireframes::message(UNZIPFILE).text(archive).text(folder).text("").u8(0);
        ASSERT_TRUE(client.sendBinary(request.bytes()));

        bool killed = false;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
        while (!killed && !ended && std::chrono::steady_clock::now() < deadline) {
            agent.signal(SIGSTOP);
            ASSERT_TRUE(allThreadsStopped(agent.processId()));
            if (holdsUnnamedFileIn(agent.processId(), folder)) {
                agent.kill();
                killed = true;
                break;
            }
            ended = fs::file_size(folder + "/big.bin") != std::string("old content").size();
            agent.signal(SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(killed) << (ended ? "the entry was written before its unnamed file was seen"
                                      : "the unnamed file was never seen");
        EXPECT_EQ((std::vector<std::string>{"big.bin"}), namesIn(folder));
        EXPECT_EQ("old content", readFile(folder + "/big.bin"));
    }
}

} // namespace
