// The clipboard over the wire against the real binary: a tray agent on a private X server
// (Xvfb) reads what xclip holds, in the terminal's charset; a frozen owner costs one bounded
// wait; COPYTOCLIPBOARD changes nothing; a console agent on the same display reads nothing.
#include "agentprocess.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "testdesktop.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using agenttest::AgentProcess;
using testsupport::ScopedEnv;
using testsupport::WsClient;
using traytest::ClipboardOwner;
using traytest::TestDesktop;
using wireframes::hex;
using wireframes::Reply;

namespace {

const char* const kLatin = "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
                           "e";
const char* const kCyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

TestDesktop& desktop() {
    static TestDesktop shared;
    return shared;
}

// An agent on the test desktop, in the mode asked for, and one connected client.
class ClipboardE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop().ok())
            ONDREL_SKIP_UNLESS_REQUIRED() << desktop().error();
    }

    // Connected the moment the port answers: the agent may still be starting (in tray mode
    // its toolkit and indicator come after the server).
    void startAgent(const std::string& mode) {
        std::filesystem::copy_file(ONDREL_EXECUTABLE ".png", agent.file("ondrel.png"));
        ScopedEnv display("DISPLAY", desktop().display());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop().busAddress());
        ScopedEnv noAccessibility("NO_AT_BRIDGE", "1");
        ScopedEnv localFiles("GIO_USE_VFS", "local");
        ScopedEnv settings("GSETTINGS_BACKEND", "memory");
        agent.port = testsupport::freeLoopbackPort();
        agent.start({mode, "--port", std::to_string(agent.port), "--locallog", "1"});
        for (int i = 0; i < 10000 && !client.connect(agent.port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(client.isOpen()) << agent.output();
    }

    std::string paste() {
        return agenttest::sendForText(client, wireframes::message(PASTEFROMCLIPBOARD),
                                      PASTEFROMCLIPBOARD);
    }
    // Asks again until the text comes. A read made during the tray's start waits for the loop
    // only within its own 2 s, so a slower start still answers empty; so does a read that an
    // owner just thawed answers too late.
    std::string pasteOnceServed(const std::string& expected) {
        std::string text;
        for (int i = 0; i < 200 && (text = paste()) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return text;
    }
    void copy(const std::string& text) {
        Reply reply = agenttest::sendMessage(
            client, wireframes::message(COPYTOCLIPBOARD).text(text), COPYTOCLIPBOARD);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    void setLanguage(char language) {
        agenttest::sendMessage(client, wireframes::message(SETLANGUAGE).u8(language), SETLANGUAGE);
    }
    // What another client of the display reads from the clipboard.
    std::string clipboardAsSeenByXclip() {
        std::string text;
        testsupport::run("DISPLAY=" + desktop().display() +
                             " timeout 5 xclip -selection clipboard -o 2>/dev/null",
                         text);
        return text;
    }

    AgentProcess agent;
    WsClient client;
};

TEST_F(ClipboardE2E, TrayModeReadsTheClipboardInTheTerminalsCharset) {
    startAgent("--tray");
    {
        ClipboardOwner latin(desktop().display(), kLatin);
        ASSERT_TRUE(latin.ready());
        EXPECT_EQ(pasteOnceServed(kLatin), kLatin);

        // COPYTOCLIPBOARD puts its text nowhere, and never into the log.
        copy("copied-text-never-logged");
        EXPECT_EQ(clipboardAsSeenByXclip(), kLatin);
        EXPECT_EQ(paste(), kLatin);
    }
    ClipboardOwner cyrillic(desktop().display(), kCyrillic);
    ASSERT_TRUE(cyrillic.ready());
    EXPECT_EQ(paste(), "??????"); // ISO-8859-1 has no Cyrillic letters
    setLanguage('R');
    EXPECT_EQ(paste(), kCyrillic);
    cyrillic.end();
    EXPECT_EQ(paste(), ""); // no owner

    ASSERT_TRUE(agent.waitForLog("SND"));
    const std::string log = agent.log();
    for (const std::string& secret : {std::string("copied-text-never-logged"), std::string(kLatin),
                                      std::string(kCyrillic), std::string("cr\xe8me")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(agent.output().find(secret), std::string::npos) << secret;
    }
}

TEST_F(ClipboardE2E, AReadDuringTheTraysStartWaitsForItsLoop) {
    ClipboardOwner owner(desktop().display(), "h\xc3\xa9llo");
    ASSERT_TRUE(owner.ready());
    startAgent("--tray");
    // Sent the moment the port answers, before the tray loop runs: it waits for the loop
    // (within the read's own bound) and gets the text, not an empty answer.
    EXPECT_EQ(paste(), "h\xc3\xa9llo");
    EXPECT_EQ(paste(), "h\xc3\xa9llo");
}

TEST_F(ClipboardE2E, FrozenOwnerCostsOneBoundedWaitAndTheNextRequestIsAnswered) {
    startAgent("--tray");
    ClipboardOwner owner(desktop().display(), "thawed");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(pasteOnceServed("thawed"), "thawed");

    owner.freeze();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paste(), "");
    // The worker's own bound of 2 s, waited out, not the toolkit's much longer time-out.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2000)) << agent.output() << agent.log();
    EXPECT_LT(waited, std::chrono::milliseconds(2000 + 4000));
    EXPECT_TRUE(agenttest::sendForBool(client, wireframes::message(ISRMT64), ISRMT64));
    EXPECT_EQ(paste(), ""); // still frozen: another bounded wait, nothing stuck

    owner.thaw();
    // On failure: whether the owner still answers another client, and what the agent said.
    EXPECT_EQ(pasteOnceServed("thawed"), "thawed")
        << "xclip reads: \"" << clipboardAsSeenByXclip() << "\"; agent: " << agent.output();
}

TEST_F(ClipboardE2E, ConsoleModeOnTheSameDisplayReadsNothing) {
    ClipboardOwner owner(desktop().display(), kLatin);
    ASSERT_TRUE(owner.ready());
    startAgent("--console");
    // No toolkit loop runs in console mode, display or not.
    EXPECT_EQ(paste(), "");
    EXPECT_EQ(paste(), "");
}

} // namespace
