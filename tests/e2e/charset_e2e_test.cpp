// The terminal's charset over the wire against the real binary: a profile file written in
// CP1251 is read back as correct UTF-8 by a terminal switched to Cyrillic, and as the Latin-1
// reading of the same bytes by a terminal left at ISO-8859-1.
#include "agentprocess.h"
#include "agentsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <string>

using agenttest::AgentProcess;
using testsupport::WsClient;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace {

// "Привет", "Ключ" and "Мир" as CP1251 bytes (in the file) and as UTF-8 (on the wire).
const std::string helloCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string helloUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string keyCp1251 = "\xCA\xEB\xFE\xF7";
const std::string keyUtf8 = "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87";
const std::string worldCp1251 = "\xCC\xE8\xF0";
const std::string worldUtf8 = "\xD0\x9C\xD0\xB8\xD1\x80";
// The same six bytes CF F0 E8 E2 E5 F2 read as Latin-1 ("Ïðèâåò"), in UTF-8.
const std::string helloAsLatin1Utf8 = "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2";

class CharsetE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
        profile = agent.file("cyrillic.ini");
        testsupport::writeFile(profile, "[Main]\nGreeting=" + helloCp1251 + "\n" + keyCp1251 + "=" +
                                            worldCp1251 + "\n");
    }

    Reply send(const Frame& request, std::uint16_t id) {
        return agenttest::sendMessage(client, request, id);
    }

    void setLanguage(const std::string& thread, char language) {
        EXPECT_EQ(
            hex(send(wireframes::message(SETLANGUAGE, 1, "S1", thread).u8(language), SETLANGUAGE)
                    .bytes()),
            hex(wireframes::messageReplyHead(1, SETLANGUAGE)));
    }

    // The value of the key in section Main, or the default.
    std::string readProfile(const std::string& thread, const std::string& key,
                            const std::string& fallback = "") {
        Reply reply = send(wireframes::message(GETPROFILESTR, 1, "S1", thread)
                               .text("Main")
                               .text(key)
                               .text(fallback)
                               .text(profile)
                               .i32(0),
                           GETPROFILESTR);
        std::string value = reply.text();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return value;
    }

    AgentProcess agent;
    WsClient client;
    std::string profile;
};

} // namespace

TEST_F(CharsetE2E, CyrillicTerminalGetsCp1251TextAsUtf8) {
    setLanguage("T1", 'R');
    EXPECT_EQ(hex(readProfile("T1", "Greeting")), hex(helloUtf8));
    // The request's texts are converted into the terminal's charset too: a Cyrillic key finds
    // its CP1251 entry, and a Cyrillic default comes back unchanged.
    EXPECT_EQ(hex(readProfile("T1", keyUtf8)), hex(worldUtf8));
    EXPECT_EQ(hex(readProfile("T1", "Missing", helloUtf8)), hex(helloUtf8));
}

TEST_F(CharsetE2E, Latin1TerminalReadsTheSameBytesAsLatin1) {
    // T1 of the same session switches; T2 keeps its own charset.
    setLanguage("T1", 'R');
    EXPECT_EQ(hex(readProfile("T2", "Greeting")), hex(helloAsLatin1Utf8));
    EXPECT_EQ(hex(readProfile("T1", "Greeting")), hex(helloUtf8));
    // Any other language letter switches back.
    setLanguage("T1", 'P');
    EXPECT_EQ(hex(readProfile("T1", "Greeting")), hex(helloAsLatin1Utf8));
}
