// The archive messages over the wire against the real binary, in a lower-case folder (RUDez
// folds every name it handles, the destination's too): RUDez and zip round trips checked with
// the real gzip, unzip and python3's zipfile, passwords both ways, the ZLIST reply bytes,
// missing sources and archives, the table of hostile archives, and no damage when a source
// fails or cannot be read without blocking.
#include "agentprocess.h"
#include "agentsupport.h"
#include "archivetest.h"
#include "hostilearchives.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using agenttest::AgentProcess;
using archivetest::md5;
using archivetest::pythonRead;
using archivetest::quoted;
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

enum : std::uint16_t {
    UNZIPFILE = 0x0183,
    ZIPFILE = 0x0185,
    ZZIP = 0xA1B7,
    ZUNZIP = 0xA1B8,
    ZLIST = 0xA1B9,
    ZZIP2 = 0xA26A,
    ZUNZIP2 = 0xA26B,
    ZLIST2 = 0xA26C,
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// One agent in console mode with its local log on, one connected client, and a lower-case
// work folder.
class ArchivesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    Reply send(const Frame& request, std::uint16_t id) {
        return agenttest::sendMessage(client, request, id);
    }
    std::int32_t sendInt(const Frame& request, std::uint16_t id) {
        return agenttest::sendForInt(client, request, id);
    }
    bool sendBool(const Frame& request, std::uint16_t id) {
        return agenttest::sendForBool(client, request, id);
    }

    // RUDez: the archive that is written comes first, the file put into it second.
    bool zipFile(const std::string& archive, const std::string& file,
                 const std::string& password = "") {
        return sendBool(wireframes::message(ZIPFILE).text(archive).text(file).text(password).u8(0),
                        ZIPFILE);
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

    AgentProcess agent;
    testsupport::WsClient client;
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

} // namespace
