// No text of a request forges a line of the local log or of the console. One row per road on
// which the agent prints a text it was sent (a file, archive or entry name, a printer port, a
// profile file, ExecInClient's trace, the update check's versions and hashes), each text
// carrying a line end and a forged time stamp, once with "\n" and once with "\r". A row passes
// when its own line is there with the text escaped (so it cannot pass by printing nothing) and
// no line of the log or of the console starts with the forged stamp.
#include "agentprocess.h"
#include "agentsupport.h"
#include "archivetest.h"
#include "forgedlines.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

using agenttest::AgentProcess;
using forgedlines::escaped;
using testsupport::writeFile;
using wireframes::Frame;

namespace {

// The rows whose write must fail run the agent under this file size limit; their sources are
// twice as large.
constexpr long long kFileSizeLimit = 1024 * 1024;
constexpr std::size_t kLargeSource = 2 * 1024 * 1024;

long long writesFailPastAMebibyte() {
    return kFileSizeLimit;
}

// The first entry of the row whose second entry cannot be opened: the zip ends exactly at the
// file size limit after it (its local header of 30 bytes and its name, and its data, deflated
// as the agent deflates them), so the next local header is the first write that fails.
const std::string& firstEntryContent() {
    static const std::string content = testsupport::randomBytes(300000, 12);
    return content;
}

long long writesFailAfterTheFirstEntry() {
    return 30 + static_cast<long long>(std::string("first").size() +
                                       archivetest::rawDeflate(firstEntryContent()).size());
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// What a row works with: the client of a fresh agent whose local log is on, and a lower-case
// folder (RUDez folds every name it handles).
struct Bench {
    testsupport::WsClient& client;
    const testsupport::TempDir& dir;

    wireframes::Reply send(const Frame& request, std::uint16_t id) {
        return agenttest::sendMessage(client, request, id);
    }
    void action(const Frame& request) {
        std::string reply;
        EXPECT_TRUE(client.exchange(request.bytes(), reply)) << wireframes::hex(request);
    }
    int zzip2(const std::string& archive, const std::vector<std::string>& files) {
        Frame request =
            wireframes::message(ZZIP2).text(archive).i32(static_cast<int>(files.size()));
        for (const std::string& file : files)
            request.text(file);
        return agenttest::sendForInt(client, request.text("").text("").u8(0), ZZIP2);
    }
    bool zipFile(const std::string& archive, const std::string& file, const std::string& password) {
        return agenttest::sendForBool(
            client, wireframes::message(ZIPFILE).text(archive).text(file).text(password).u8(0),
            ZIPFILE);
    }
    bool unzipFile(const std::string& archive, const std::string& password) {
        return agenttest::sendForBool(
            client,
            wireframes::message(UNZIPFILE).text(archive).text(dir.file("out")).text(password).u8(0),
            UNZIPFILE);
    }
    void agentUpdate(const std::vector<std::string>& texts) {
        Frame request = wireframes::action("agentUpdate");
        for (const std::string& text : texts)
            request.text(text);
        action(request);
    }
};

// The lines a row must find, each holding the row's text in its escaped form.
struct Shown {
    std::vector<std::string> inLog;
    std::vector<std::string> onConsole;
};

// A console line, which the local log mirrors.
Shown printed(std::vector<std::string> lines) {
    return {lines, lines};
}
Shown logged(std::vector<std::string> lines) {
    return {lines, {}};
}

// Sends the row's requests with texts that carry `forged` and says where they must show.
using Deed = Shown (*)(Bench&, const std::string& forged);

Shown imageName(Bench& b, const std::string& forged) {
    const std::string name = "W/nope" + forged + forged[0] + ".bmp";
    b.send(wireframes::message(GETBMPBUFFER).text(name), GETBMPBUFFER);
    return printed(
        {"MESSAGE_VX_GETBMPBUFFER Error: could not open image " + escaped(name) + ".\n"});
}

Shown printerPort(Bench& b, const std::string& forged) {
    const std::string port = "LPT" + forged;
    EXPECT_FALSE(
        agenttest::sendForBool(b.client, wireframes::message(ISPRINTER).text(port), ISPRINTER));
    return logged({"VX_ISPRINTER - Could not open port (" + escaped(lower(port)) + ")\n"});
}

Shown zipSourceName(Bench& b, const std::string& forged) {
    const std::string source = b.dir.file("missing" + forged);
    EXPECT_NE(b.zzip2(b.dir.file("a.zip"), {source}), 0);
    return printed({"error in opening " + escaped(source) + " for reading errno: 2\n"});
}

Shown zipArchiveName(Bench& b, const std::string& forged) {
    const std::string archive = b.dir.file("nofolder" + forged + "/a.zip");
    EXPECT_NE(b.zzip2(archive, {}), 0);
    return printed({"error opening " + escaped(archive) + " errno: 2\n"});
}

// The zip grows past the file size limit while the entry is written.
Shown zipEntryWrite(Bench& b, const std::string& forged) {
    // An entry is stored under the text after the first ":" of its name (a drive's), so the
    // forged stamp's own colons come behind one.
    const std::string entry = "big" + forged;
    const std::string source = b.dir.file("c:" + entry);
    writeFile(source, testsupport::randomBytes(kLargeSource, 11));
    const std::string archive = b.dir.file("out" + forged + ".zip");
    EXPECT_NE(b.zzip2(archive, {source}), 0);
    return printed({"error in writing " + escaped(entry) + " in the zipfile errno: 27",
                    "error in closing " + escaped(archive) + " errno: "});
}

// The archive is at the file size limit when the second entry's local header is written.
Shown zipEntryOpening(Bench& b, const std::string& forged) {
    // Stored under the text after the first ":" of their names, as in zipEntryWrite.
    const std::string first = b.dir.file("c:first");
    writeFile(first, firstEntryContent());
    const std::string entry = "second" + forged;
    writeFile(b.dir.file("c:" + entry), "second");
    EXPECT_NE(b.zzip2(b.dir.file("two.zip"), {first, b.dir.file("c:" + entry)}), 0);
    return printed({"error in opening " + escaped(entry) + " in zipfile errno: "});
}

Shown rudezArchiveName(Bench& b, const std::string& forged) {
    const std::string archive = b.dir.file("notrudez" + lower(forged));
    writeFile(archive, std::string(64, 'x'));
    EXPECT_FALSE(b.unzipFile(archive, ""));
    return printed({"\nInvalid file signature - " + escaped(archive) + "\n"});
}

Shown rudezPassword(Bench& b, const std::string& forged) {
    writeFile(b.dir.file("a.txt"), "a");
    const std::string archive = b.dir.file("locked" + lower(forged) + ".rdz");
    EXPECT_TRUE(b.zipFile(archive, b.dir.file("a.txt"), "right"));
    EXPECT_FALSE(b.unzipFile(archive, "wrong"));
    return printed({"\nInvalid password on file " + escaped(archive) + ".\n"});
}

// The entry grows past the file size limit while it is extracted.
Shown rudezEntryWrite(Bench& b, const std::string& forged) {
    const std::string entry = "big" + lower(forged);
    writeFile(b.dir.file(entry), std::string(kLargeSource, '\0'));
    EXPECT_TRUE(b.zipFile(b.dir.file("big.rdz"), b.dir.file(entry), ""));
    EXPECT_FALSE(b.unzipFile(b.dir.file("big.rdz"), ""));
    return printed({"gzip: " + escaped(b.dir.file("out/" + entry)) + ": File too large\n"});
}

Shown profileName(Bench& b, const std::string& forged) {
    const std::string profile = b.dir.file("missing" + forged + ".ini");
    EXPECT_EQ(agenttest::sendForText(b.client,
                                     wireframes::message(GETPROFILESTR)
                                         .text("s")
                                         .text("e")
                                         .text("default")
                                         .text(profile)
                                         .i32(0),
                                     GETPROFILESTR),
              "default");
    return printed({"[ERROR] Error on load ini file " + escaped(profile) + "\n"});
}

Shown execInClientTrace(Bench& b, const std::string& forged) {
    const std::string block = "about" + forged;
    b.send(agenttest::execInClientRequest(202, {block}), EXECINCLIENT);
    return printed({"ShowAbout  - 0 -  " + escaped(block) + "\n"});
}

// The short form: the seventh text is the available version, upper-cased.
Shown updateVersion(Bench& b, const std::string& forged) {
    const std::string version = "1.0.99" + forged;
    b.agentUpdate({"1", "3", "5", "7", "9", "11", version, "22"});
    return logged({"\t* Available version | MD5 Hash: " + escaped(upper(version)) + " | \n"});
}

// The long form, after a newer web application: the agent's and the Extras' hashes.
Shown updateHashes(Bench& b, const std::string& forged) {
    b.action(wireframes::action("setWebappVersion").text("web 11.2.0 build 3.4.5"));
    std::vector<std::string> texts(22, "");
    texts[5] = "abc" + forged;
    texts[17] = "extras" + forged;
    texts[20] = "1.0.24";
    b.agentUpdate(texts);
    return logged({"\t* Available version | MD5 Hash: 1.0.24 | " + escaped(texts[5]) + "\n",
                   "\t* Available MD5 Hash: " + escaped(texts[17]) + "\n"});
}

struct ForgingRow {
    const char* name;
    Deed deed;
    // The agent's file size limit, when the row needs one.
    long long (*fileSizeLimit)();
};

const ForgingRow kRows[] = {
    {"ImageName", imageName, nullptr},
    {"PrinterPort", printerPort, nullptr},
    {"ZipSourceName", zipSourceName, nullptr},
    {"ZipArchiveName", zipArchiveName, nullptr},
    {"ZipEntryWhoseWriteFails", zipEntryWrite, writesFailPastAMebibyte},
    {"ZipEntryWhoseOpeningFails", zipEntryOpening, writesFailAfterTheFirstEntry},
    {"RudezArchiveName", rudezArchiveName, nullptr},
    {"RudezArchiveNameWithAWrongPassword", rudezPassword, nullptr},
    {"RudezEntryWhoseWriteFails", rudezEntryWrite, writesFailPastAMebibyte},
    {"ProfileName", profileName, nullptr},
    {"ExecInClientTrace", execInClientTrace, nullptr},
    {"UpdateVersion", updateVersion, nullptr},
    {"UpdateHashes", updateHashes, nullptr},
};

class LogForging : public agenttest::AgentClientTest,
                   public ::testing::WithParamInterface<std::tuple<ForgingRow, char>> {
protected:
    void SetUp() override {
        if (const auto limit = std::get<0>(GetParam()).fileSizeLimit)
            agent.fileSizeLimit = limit();
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    testsupport::TempDir dir{true};
};

TEST_P(LogForging, TheTextIsEscapedAndNoLineIsForged) {
    const auto& [row, end] = GetParam();
    Bench bench{client, dir};
    const Shown shown = row.deed(bench, forgedlines::forged(end));
    for (const std::string& line : shown.inLog)
        EXPECT_TRUE(agent.waitForLog(line)) << "not in the log: " << line << "\n" << agent.log();
    for (const std::string& line : shown.onConsole)
        EXPECT_TRUE(agent.waitForOutput(line)) << "not on the console: " << line << "\n"
                                               << agent.output();
    EXPECT_TRUE(forgedlines::noForgedLine(agent.log()));
    EXPECT_TRUE(forgedlines::noForgedLine(agent.output()));
}

INSTANTIATE_TEST_SUITE_P(Table, LogForging,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values('\n', '\r')),
                         [](const ::testing::TestParamInfo<LogForging::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == '\n' ? "AfterLineFeed"
                                                                     : "AfterCarriageReturn");
                         });

} // namespace
